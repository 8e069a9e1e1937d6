/*
 * Shows a copy of the download queue as a tree, channels on top and their files below, and removes
 * entries from the download manager. OnInitDialog builds the rows and fills two maps that turn a
 * tree item back into a channel id or a request, and so also tell which kind of row is selected.
 * The handlers for one file and for one channel keep the same order: find the entry, ask, call the
 * manager, then drop map entries before deleting items. The manager comes from
 * CEnclosureOptionsPropPage, so both dialogs act on the same one.
 */
#include "pellard/options/downloadedFilesQueueMiniDlg.h"

#include "pellard/common/downloadChannels.h"
#include "pellard/common/fileKindIcon.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/options/enclosureOptionsPropPage.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStyle>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using Q = CDownloadedFilesQueueMiniDlg;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{Q::kTemplateId,
                          uiLib::DS_SETFONT,
                          300,
                          170,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", Q::kIcon, "", 7, 7, 16, 16, kChild | uiLib::SS_ICON},
                              {"STATIC", Q::kLabel, "&Files queued for download", 28, 9, 200, 10, kChild},
                              {"SysTreeView32", Q::kTree, "", 7, 26, 286, 100, kTab | uiLib::WS_BORDER},
                              {"BUTTON", uiLib::kIdHelpCommand, "", 7, 149, 14, 14, kTab},
                              {"BUTTON", Q::kRemove, "&Remove", 7, 130, 60, 14, kTab},
                              {"BUTTON", Q::kRemoveChannel, "Remove all for &channel", 71, 130, 100, 14, kTab},
                              {"BUTTON", Q::kRemoveAll, "Remove &all", 175, 130, 60, 14, kTab},
                              {"BUTTON", uiLib::kIdCancel, "C&lose", 243, 149, 50, 14, kTab},
                          }}};

std::string text(int32_t id) { return uiLib::internal::istring(id); }

// Fills in the first %1; a text without it comes back unchanged.
std::string format1(int32_t id, const std::string& value) {
    std::string message = text(id);
    const size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, value);
    return message;
}

bool confirm(const std::string& question) {
    return uiLib::appMessageBox(question, uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) == uiLib::IDOK;
}

void showError(const std::exception& e) { uiLib::appMessageBox(format1(24628, e.what()), uiLib::MB_OK); }

QIcon fileIcon(int kind) {
    QStyle* style = QApplication::style();
    if (kind == 4) return style->standardIcon(QStyle::SP_MediaVolume);
    if (kind == 5) return style->standardIcon(QStyle::SP_MediaPlay);
    return style->standardIcon(QStyle::SP_FileIcon);
}

}  // namespace

CDownloadedFilesQueueMiniDlg::CDownloadedFilesQueueMiniDlg(const Queue& queue, QWidget* parent, MiniDialogSize*)
    : CMiniDialog(kTemplateId, parent), queue_(queue) {
    (void)optionsStringsRegistered();
}

CDownloadedFilesQueueMiniDlg::~CDownloadedFilesQueueMiniDlg() = default;

bool CDownloadedFilesQueueMiniDlg::OnInitDialog() {
    if (!tree_)
        if (QWidget* plain = GetDlgItem(kTree)) tree_ = replaceControl(plain, new CAppTreeCtrl(nullptr, this));
    if (!CMiniDialog::OnInitDialog()) return false;
    if (QWidget* label = GetDlgItem(kLabel)) {
        // A copy, because the font behind getBoldFont's pointer is used by other dialogs too; 8
        // points become 10.
        QFont font = *getBoldFont();
        font.setPointSizeF(font.pointSizeF() * 1.25);
        label->setFont(font);
    }
    if (!tree_) return false;
    tree_->setHeaderHidden(true);
    IDownloadChannels& source = IDownloadChannels::current();
    for (const auto& [parentId, requests] : queue_) {
        const std::optional<DownloadChannel> channel = source.find(parentId);
        // A channel that can't be found gets no folder, so its queued files aren't listed either.
        if (!channel) continue;
        auto* folder = new QTreeWidgetItem(tree_);
        folder->setText(0, QString::fromStdString(channel->name));
        folder->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        channels_[folder] = parentId;
        for (const download::DownloadRequestInfo& request : requests) {
            auto* item = new QTreeWidgetItem(folder);
            const std::string url = request.url.toString();
            item->setText(0, QString::fromStdString(url));
            item->setIcon(0, fileIcon(fileKindIconIndex(url)));
            // Points into queue_, the dialog's own copy. Its vectors must not change while the
            // dialog lives, so removals update the tree and the maps but leave queue_ alone.
            requests_[item] = &request;
        }
    }
    tree_->expandAll();
    // Connected after the tree is filled, so building the rows doesn't run the handler; the direct
    // call then sets the buttons' first state.
    QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { onSelChanged(); });
    onSelChanged();
    return true;
}

bool CDownloadedFilesQueueMiniDlg::OnCommand(int32_t id) {
    if (id == kRemove)
        onRemove();
    else if (id == kRemoveChannel)
        onRemoveAllForChannel();
    else if (id == kRemoveAll)
        onRemoveAll();
    else
        return CMiniDialog::OnCommand(id);
    return true;
}

void CDownloadedFilesQueueMiniDlg::onSelChanged() {
    QTreeWidgetItem* current = tree_ ? tree_->currentItem() : nullptr;
    // Files are keys of requests_ and folders of channels_, so at most one of these is true. A
    // file enables both Remove and Remove all for channel, a folder just the latter.
    const bool request = current && requests_.count(current);
    const bool channel = current && channels_.count(current);
    if (QWidget* b = GetDlgItem(kRemove)) b->setEnabled(request);
    if (QWidget* b = GetDlgItem(kRemoveChannel)) b->setEnabled(request || channel);
    if (QWidget* b = GetDlgItem(kRemoveAll)) b->setEnabled(tree_ && tree_->topLevelItemCount() > 0);
}

void CDownloadedFilesQueueMiniDlg::closeWhenEmpty() {
    // Waits for the event loop, so the handler that emptied the tree returns before the dialog
    // closes. Qt drops the call if the dialog is destroyed first.
    if (tree_ && tree_->topLevelItemCount() == 0) QTimer::singleShot(0, this, [this] { OnCancel(); });
}

void CDownloadedFilesQueueMiniDlg::onRemove() {
    QTreeWidgetItem* item = tree_ ? tree_->currentItem() : nullptr;
    auto it = item ? requests_.find(item) : requests_.end();
    if (it == requests_.end()) {
        QApplication::beep();
        return;
    }
    if (!confirm(text(24629))) return;
    try {
        // The manager goes first: if it throws, the tree and maps still hold the entry.
        CEnclosureOptionsPropPage::downloadManager().removeRequests(*it->second);
    } catch (const std::exception& e) {
        return showError(e);
    }
    QTreeWidgetItem* folder = item->parent();
    // The key goes before the item, since deleting the current item can move the selection and run
    // onSelChanged.
    requests_.erase(it);
    delete item;
    // The last file takes its folder along: closeWhenEmpty counts top-level items, so an empty
    // folder would keep the dialog open.
    if (folder && folder->childCount() == 0) {
        channels_.erase(folder);
        delete folder;
    }
    onSelChanged();
    closeWhenEmpty();
}

void CDownloadedFilesQueueMiniDlg::onRemoveAllForChannel() {
    QTreeWidgetItem* item = tree_ ? tree_->currentItem() : nullptr;
    // With a file selected the command means its channel, so step up to the folder, the key in
    // channels_.
    if (item && requests_.count(item)) item = item->parent();
    auto it = item ? channels_.find(item) : channels_.end();
    if (it == channels_.end()) {
        QApplication::beep();
        return;
    }
    const std::optional<DownloadChannel> channel = IDownloadChannels::current().find(it->second);
    // The name is just for the question; if the channel is gone it stays blank, and the removal
    // still works by id.
    if (!confirm(format1(24630, channel ? channel->name : std::string()))) return;
    try {
        CEnclosureOptionsPropPage::downloadManager().removeRequestsForParent(it->second);
    } catch (const std::exception& e) {
        return showError(e);
    }
    // Deleting the folder deletes its children too, so their keys must be taken out while they can
    // still be listed.
    for (int i = 0; i < item->childCount(); ++i) requests_.erase(item->child(i));
    channels_.erase(it);
    delete item;
    onSelChanged();
    closeWhenEmpty();
}

void CDownloadedFilesQueueMiniDlg::onRemoveAll() {
    if (!confirm(text(24631))) return;
    try {
        CEnclosureOptionsPropPage::downloadManager().removeAllRequests();
    } catch (const std::exception& e) {
        return showError(e);
    }
    // Tree and maps stay as they are, since the dialog closes on the next pass of the event loop.
    QTimer::singleShot(0, this, [this] { OnCancel(); });
}
