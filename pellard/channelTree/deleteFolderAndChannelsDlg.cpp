/*
 * Deletes a channel folder together with the filters and channels that the user picks from those
 * depending on it. DoModal gathers the candidates first, and from them decides between a plain
 * message, a single question and the full dialog. OnInitDialog turns the candidates into lists
 * with check boxes, OnCommand keeps the filter ticks in line with the folder box, and OnOK reads
 * the ticks back and deletes the folder, then filters, then channels. Filters travel as positions
 * in the global filter list and channels as addresses, so both must stay valid from DoModal until
 * OnOK has used them.
 */
#include "pellard/channelTree/deleteFolderAndChannelsDlg.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/deleteChannelsWorkerThreadDlg.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/imageList.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QTimer>
#include <QTreeWidget>

using uiLib::internal::istring;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using D = CDeleteFolderAndChannelsDlg;

// These positions are the starting layout; layoutControls later moves and stretches most of the
// controls. The four buttons without a caption are the select all and select none pairs that
// OnInitDialog hands to setSelectAllNoneButtons.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    D::kDialogId,
    uiLib::DS_SETFONT,
    340,
    220,
    "Delete folder",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", D::kIdDeleteFolders, "Delete &folders:", 7, 7, 120, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"SysTreeView32", D::kIdFolders, "", 7, 20, 120, 80, kTab | uiLib::WS_BORDER},
        {"STATIC", D::kIdFiltersLabel, "Delete channel fi&lters:", 7, 108, 90, 10, kChild},
        {"BUTTON", D::kIdFiltersAll, "", 97, 106, 14, 12, kTab},
        {"BUTTON", D::kIdFiltersNone, "", 113, 106, 14, 12, kTab},
        {"SysListView32", D::kIdFilters, "", 7, 120, 120, 73, kTab | uiLib::WS_BORDER},
        {"STATIC", D::kIdChannelsLabel, "Delete &channels in these folders:", 134, 9, 160, 10, kChild},
        {"BUTTON", D::kIdChannelsAll, "", 303, 7, 14, 12, kTab},
        {"BUTTON", D::kIdChannelsNone, "", 319, 7, 14, 12, kTab},
        {"SysListView32", D::kIdChannels, "", 134, 20, 199, 173, kTab | uiLib::WS_BORDER},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 199, 50, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 229, 199, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 283, 199, 50, 14, kTab},
    }}};

// One value for the whole process, empty until set. While it is empty, deleteFolder goes to the
// control center.
D::FolderDeleter& folderDeleter() {
    static D::FolderDeleter value;
    return value;
}
D::ChannelsDeleter& channelsDeleter() {
    static D::ChannelsDeleter value;
    return value;
}

// Shared by every instance, so a dialog opens where the previous one in this process was closed.
WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

// Holds a position in the filter list for filter rows and a channel's address for channel rows;
// OnOK casts each back accordingly.
constexpr int kDataRole = Qt::UserRole + 1;

void setUpList(QTreeWidget* list) { channel_organisation::setUpList(list, QAbstractItemView::ExtendedSelection); }

QTreeWidgetItem* addChecked(QTreeWidget* list, const std::string& text, qulonglong data, bool ticked) {
    // Passing the list as parent both appends the item and makes the list its owner.
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString::fromStdString(text));
    item->setData(0, kDataRole, data);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    return item;
}

void enable(const CAppDialog& d, std::initializer_list<int32_t> ids, bool on) {
    for (int32_t id : ids)
        if (QWidget* w = d.GetDlgItem(id)) w->setEnabled(on);
}

using channel_organisation::isChecked;

// The closed folder of the channel trees' strip, as My Channels draws a
// folder.
QIcon closedFolderIcon() {
    uiLib::ImageList strip;
    constexpr int kClosedFolder = 2;
    // The icon has index 2, so the strip must hold at least three images; otherwise the folders
    // are drawn without an icon.
    if (strip.load(513, 513, 514, 0xFF00FF, 16, 16) < 0 || strip.count() <= kClosedFolder) return QIcon();
    return QIcon(strip.image(kClosedFolder));
}

}  // namespace

// The setting outlives any one dialog, and passing an empty function brings the built-in deletion
// back.
void CDeleteFolderAndChannelsDlg::setFolderDeleter(FolderDeleter value) { folderDeleter() = std::move(value); }
void CDeleteFolderAndChannelsDlg::setChannelsDeleter(ChannelsDeleter value) { channelsDeleter() = std::move(value); }

CDeleteFolderAndChannelsDlg::CDeleteFolderAndChannelsDlg(tools::ChannelFolderNode* folder, QWidget* parent)
    : CAppDialog(kDialogId, parent), folder_(folder) {}

QTreeWidget* CDeleteFolderAndChannelsDlg::filterList() const {
    return qobject_cast<QTreeWidget*>(GetDlgItem(kIdFilters));
}
QTreeWidget* CDeleteFolderAndChannelsDlg::channelList() const {
    return qobject_cast<QTreeWidget*>(GetDlgItem(kIdChannels));
}

void CDeleteFolderAndChannelsDlg::deleteFolder() {
    if (folderDeleter()) return folderDeleter()(folder_);
    if (IMainFrameWorkspace* center = IMainFrameWorkspace::controlCenter()) center->deleteFolderItem(folder_);
}

int CDeleteFolderAndChannelsDlg::DoModal() {
    if (!folder_) return uiLib::IDCANCEL;
    std::set<std::string> ids;
    {
        options::GlobalOptions::ChannelFolders2& folders = options::GlobalOptions::instance().channelFolders();
        CThreadSafetyExSharedLock lock(&folders.getLock());
        // Walks the folder and everything beneath it with an explicit stack. The set of ids
        // includes the folder itself, so it is never empty.
        std::vector<const tools::ChannelFolderNode*> pending{folder_};
        while (!pending.empty()) {
            const tools::ChannelFolderNode* node = pending.back();
            pending.pop_back();
            ids.insert(node->getData().first);
            for (const tools::ChannelFolderNode* child : node->getChildren()) pending.push_back(child);
        }
    }
    // A folder without a parent is the root, which is not counted. Four ids collected from the
    // root give a count of 3, while four from an ordinary folder give 4.
    folderCount_ = ids.size() - (folder_->getParent() ? 0 : 1);
    {
        options::GlobalOptions::ChannelFilters2& list = options::GlobalOptions::instance().channelFilters();
        CThreadSafetyExSharedLock lock(&list.getLock());
        const std::vector<shared::ChannelFilter>& all = list.getFilters();
        for (size_t i = 0; i < all.size(); ++i) {
            const shared::ChannelFolderGuidSet& folders = all[i].getChannelFolders();
            // all_of is true for an empty set, so without this check a filter that names no
            // folders would be offered for deletion.
            if (folders.empty()) continue;
            // A filter qualifies only when every folder it names is going. When folder X with its
            // child Y is deleted, a filter on X and Y is listed, but one on X and an outside
            // folder Z is not.
            if (std::all_of(folders.begin(), folders.end(), [&](const std::string& id) { return ids.count(id) > 0; }))
                filters_.push_back(i);
        }
    }
    if (channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager()) {
        channels::ChannelSet filed;
        options::GlobalOptions::ChannelFolders2& folders = options::GlobalOptions::instance().channelFolders();
        // The lock is held through the call because it is given the root of the folder tree.
        CThreadSafetyExSharedLock lock(&folders.getLock());
        channels::getChannelsInFolder(*manager, folder_->getData().first, true, filed, folders.getRootFolder());
        channels_.assign(filed.begin(), filed.end());
    }
    // An ordinary folder counts at least 1, so this case is a root with no subfolders and no
    // channels.
    if (folderCount_ == 0 && channels_.empty()) {
        uiLib::appMessageBox(istring(20583));
        return uiLib::IDCANCEL;
    }
    // With no filters or channels to choose from, a single question replaces the dialog. The count
    // is at least 1 here, as 0 without channels has already returned.
    if (filters_.empty() && channels_.empty()) {
        const std::string name = tools::quoteString(folder_->getData().second);
        const std::string question =
            istring(20589, static_cast<int32_t>(folderCount_ == 1 ? 1 : 2)).format(name);
        // MB_DEFBUTTON2 makes Cancel the default, so pressing Enter by reflex deletes nothing.
        if (uiLib::appMessageBox(question, uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION | uiLib::MB_DEFBUTTON2) !=
            uiLib::IDOK)
            return uiLib::IDCANCEL;
        deleteFolder();
        return uiLib::IDOK;
    }
    return CAppDialog::DoModal();
}

bool CDeleteFolderAndChannelsDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    // Taken before the stored placement is restored, so the size as built stays the lower limit.
    setMinimumSize(size());
    restoreOrPositionWindow(this, parentWidget(), placement());
    for (int32_t id : {kIdDeleteFolders, kIdFiltersLabel, kIdChannelsLabel})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getDerivedFont(true, false, 125));
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kIdChannelsAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kIdChannelsNone)));
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kIdFiltersAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kIdFiltersNone)));
    auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(kIdFolders));
    if (tree) tree->setHeaderHidden(true);
    if (folderCount_ > 0 && tree) {
        options::GlobalOptions::ChannelFolders2& folders = options::GlobalOptions::instance().channelFolders();
        // Filling the tree walks the shared folder nodes, so the lock must cover the whole fill.
        CThreadSafetyExSharedLock lock(&folders.getLock());
        fillChannelFoldersTreeCtrl(tree, folders.getRootFolder(), folder_, closedFolderIcon(), nullptr, true);
        // Display only: the folder check boxes are not this dialog's.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) (*it)->setData(0, Qt::CheckStateRole, QVariant());
        // The box starts ticked to match the filters, which are added ticked below.
        if (auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(kIdDeleteFolders))) box->setChecked(true);
    } else {
        // Reached with the root when it has channels but no subfolders: only the channels can then
        // be chosen.
        enable(*this, {kIdDeleteFolders, kIdFolders}, false);
    }
    QTreeWidget* filters = filterList();
    setUpList(filters);
    if (!filters_.empty() && filters) {
        options::GlobalOptions::ChannelFilters2& list = options::GlobalOptions::instance().channelFilters();
        // The positions found in DoModal index the live list, so the names are read under its
        // lock.
        CThreadSafetyExSharedLock lock(&list.getLock());
        for (size_t position : filters_)
            addChecked(filters, list.getFilters()[position].formatName(false, -1), position, true);
        selectListItem(filters, 0, true);
    } else {
        enable(*this, {kIdFiltersLabel, kIdFilters, kIdFiltersAll, kIdFiltersNone}, false);
    }
    QTreeWidget* channels = channelList();
    setUpList(channels);
    if (!channels_.empty() && channels) {
        // Channels start unticked, unlike filters, so a channel is deleted only when the user asks
        // for it.
        for (channels::Channel* channel : channels_)
            addChecked(channels, channel_organisation::plainName(*channel),
                       qulonglong(reinterpret_cast<uintptr_t>(channel)), false);
        selectListItem(channels, 0, true);
    } else {
        enable(*this, {kIdChannelsLabel, kIdChannels, kIdChannelsAll, kIdChannelsNone}, false);
    }
    // Runs once control is back in the event loop, after this method has finished. With this as
    // the context object, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { layoutControls(); });
    return true;
}

bool CDeleteFolderAndChannelsDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdChannelsAll:
        case kIdChannelsNone:
            // Both buttons share one path: the comparison is true for the all button, which ticks
            // every row, and false for the none button, which clears them.
            if (QTreeWidget* list = channelList()) checkAllListItems(list, id == kIdChannelsAll);
            return true;
        case kIdFiltersAll:
        case kIdFiltersNone:
            if (QTreeWidget* list = filterList()) checkAllListItems(list, id == kIdFiltersAll);
            return true;
        case kIdDeleteFolders: {
            const bool on = isChecked(this, kIdDeleteFolders);
            enable(*this, {kIdFolders}, on);
            // Filters can be deleted only along with the folders, so they follow this box. Ticking
            // it again ticks every filter, including ones the user had cleared before. With no
            // filters the controls stay disabled as OnInitDialog left them.
            if (!filters_.empty()) {
                enable(*this, {kIdFiltersLabel, kIdFilters, kIdFiltersAll, kIdFiltersNone}, on);
                if (QTreeWidget* list = filterList()) checkAllListItems(list, on);
            }
            return true;
        }
        default:
            return false;
    }
}

void CDeleteFolderAndChannelsDlg::OnOK() {
    // The count is checked as well as the box, since the root on its own is nothing to delete.
    const bool folder = isChecked(this, kIdDeleteFolders) && folderCount_ > 0;
    std::set<size_t> filters;
    if (folder)
        if (QTreeWidget* list = filterList())
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
                    filters.insert(static_cast<size_t>(list->topLevelItem(i)->data(0, kDataRole).toULongLong()));
    std::vector<channels::Channel*> channels;
    if (QTreeWidget* list = channelList())
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
                channels.push_back(
                    reinterpret_cast<channels::Channel*>(list->topLevelItem(i)->data(0, kDataRole).toULongLong()));
    // Nothing is chosen, so the dialog stays open for another try. Filters need no check here
    // because they are gathered only when the folder goes.
    if (!folder && channels.empty()) {
        uiLib::appMessageBox(istring(20584));
        if (QWidget* tree = GetDlgItem(kIdFolders)) tree->setFocus();
        return;
    }
    // Declining returns without EndDialog, so the user comes back to the dialog with the ticks
    // intact.
    if (uiLib::appMessageBox(istring(20590), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION | uiLib::MB_DEFBUTTON2) !=
        uiLib::IDOK)
        return;
    if (folder) {
        deleteFolder();
        // All positions go in one call because removing them singly would shift the later ones:
        // with 2 and 5 chosen, taking out 2 would leave the other at 4.
        if (!filters.empty()) options::GlobalOptions::instance().channelFilters().deleteChannelFilters(filters);
    }
    if (!channels.empty()) {
        // Hidden but not yet ended, because the deletion below still uses this dialog as its
        // parent.
        hide();
        if (channelsDeleter())
            channelsDeleter()(channels, this);
        else
            CDeleteChannelsWorkerThreadDlg(channels, this).DoModal();
    }
    // The flag is shared with closeEvent, so whichever comes first stores the placement and the
    // other leaves it alone.
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    EndDialog(uiLib::IDOK);
}

void CDeleteFolderAndChannelsDlg::closeEvent(QCloseEvent* event) {
    if (!placementSaved_) {
        placementSaved_ = true;
        storeWindowPlacement(this, parentWidget(), placement());
    }
    CAppDialog::closeEvent(event);
}

void CDeleteFolderAndChannelsDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    // Resize events can arrive while the dialog is still being built; layoutControls returns early
    // then.
    layoutControls();
}

void CDeleteFolderAndChannelsDlg::layoutControls() {
    if (!isBuilt()) return;
    const QRect area = rect().adjusted(15, 15, -15, -15);
    QWidget* cancel = GetDlgItem(uiLib::kIdCancel);
    QWidget* ok = GetDlgItem(uiLib::kIdOk);
    QWidget* channels = GetDlgItem(kIdChannels);
    QWidget* filters = GetDlgItem(kIdFilters);
    QWidget* tree = GetDlgItem(kIdFolders);
    QWidget* filtersLabel = GetDlgItem(kIdFiltersLabel);
    if (!cancel || !ok || !channels || !filters || !tree || !filtersLabel) return;
    // QRect::right() is the last pixel inside, hence the + 1. In a window 600 wide the area spans
    // 15 to 584, so a button 75 wide goes to x 510 and ends exactly at 584.
    cancel->move(area.right() + 1 - cancel->width(), area.bottom() + 1 - cancel->height());
    ok->move(cancel->x() - 5 - ok->width(), cancel->y());
    if (QWidget* help = GetDlgItem(uiLib::kIdHelpCommand)) help->move(area.left(), cancel->y());
    const int gap = 7;
    // The channel list takes 60 percent of the width and is placed first, because the left column
    // is measured from it. An area 570 wide gives it 342 from x 243, which leaves the left column
    // 15 to 235.
    const int channelsWidth = area.width() * 60 / 100;
    channels->setGeometry(area.right() + 1 - channelsWidth, channels->y(), channelsWidth,
                          std::max(30, cancel->y() - gap - channels->y()));
    if (QWidget* label = GetDlgItem(kIdChannelsLabel)) label->move(channels->x(), label->y());
    if (QWidget* none = GetDlgItem(kIdChannelsNone)) none->move(area.right() + 1 - none->width(), none->y());
    if (QWidget* all = GetDlgItem(kIdChannelsAll))
        if (QWidget* none = GetDlgItem(kIdChannelsNone)) all->move(none->x() - 1 - all->width(), all->y());
    const int leftRight = channels->x() - gap;
    const int filtersHeight = channels->height() / 2;
    // Lines up the bottom edges of the two lists. A channel list at y 40 and 300 high ends at 339,
    // so the filters get 150 from y 190.
    filters->setGeometry(area.left(), channels->geometry().bottom() + 1 - filtersHeight, leftRight - area.left(),
                         filtersHeight);
    filtersLabel->setGeometry(area.left(), filters->y() - 2 - filtersLabel->height(), leftRight - area.left(),
                              filtersLabel->height());
    if (QWidget* none = GetDlgItem(kIdFiltersNone)) {
        // The buttons rest on the bottom edge of the label, so the label has to be placed before
        // them.
        none->move(filters->geometry().right() + 1 - none->width(), filtersLabel->geometry().bottom() + 1 - none->height());
        if (QWidget* all = GetDlgItem(kIdFiltersAll)) all->move(none->x() - 1 - all->width(), none->y());
    }
    // The tree keeps its top edge and takes what is left above the filter label, but at least 30
    // pixels.
    tree->setGeometry(area.left(), tree->y(), leftRight - area.left(),
                      std::max(30, filtersLabel->y() - 10 - tree->y()));
    // Done last because the column is fitted to the widths the lists have just been given.
    if (QTreeWidget* list = channelList()) fitListColumnToClient(list, 0);
    if (QTreeWidget* list = filterList()) fitListColumnToClient(list, 0);
}
