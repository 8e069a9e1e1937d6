/*
 * Gathers feed packs from index and OPML files, lists them, and hands the address of the chosen
 * one to an importer. DoModal fills one static list before the window opens, and OnInitDialog
 * makes a row per pack that carries the pack's index, so the list must not change while rows
 * exist. Double click, Space, Enter and the Open button end in onOpen, which leaves the dialog up.
 * The folder source and the importer can be replaced through static setters, and the window
 * placement is kept in file-level variables shared by later instances.
 */
#include "pellard/syncDialogs/channelPacksDlg.h"

#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/syncDialogCommands.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/listTreeHelpers.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ChannelPacksDlg = CChannelPacksDlg;

// These positions are only a start: resizeEvent moves the list, the buttons, the group and the
// description, but keeps the list's top edge and the heights of the buttons and the group. The
// icon and heading stay where they are put here.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ChannelPacksDlg::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    190,
    "Channel packs",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ChannelPacksDlg::kIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", ChannelPacksDlg::kHeading, "Channel packs", 34, 10, 150, 14, kChild},
        {"SysListView32", ChannelPacksDlg::kList, "", 7, 32, 246, 90, kTab | uiLib::WS_BORDER},
        {"BUTTON", ChannelPacksDlg::kOpen, "&Open", 7, 126, 50, 14, kTab},
        {"BUTTON", ChannelPacksDlg::kGroup, "", 7, 142, 246, 26, kChild | uiLib::BS_GROUPBOX},
        {"STATIC", ChannelPacksDlg::kDescription, "*** DESCRIPTION ***", 13, 151, 234, 14, kChild},
        {"BUTTON", uiLib::kIdHelpCommand, "", 7, 171, 14, 14, kTab},
        {"BUTTON", uiLib::kIdCancel, "C&lose", 203, 171, 50, 14, kTab},
    }}};

// A function-local static, built at first use and handed out by reference so that setFolders can
// assign through it. While it is empty it tests false, and DoModal turns to the user profile.
std::function<std::pair<tools::DirPath, tools::DirPath>()>& folders() {
    static std::function<std::pair<tools::DirPath, tools::DirPath>()> f;
    return f;
}

// Works like folders(): while nothing has been set, onOpen falls back on the e-sync import dialog.
std::function<void(QWidget*, const std::string&)>& importer() {
    static std::function<void(QWidget*, const std::string&)> i;
    return i;
}

// Where the dialog was last closed over the main window, for this run.
bool gPlacementSaved = false;
// Holds a usable rectangle only while gPlacementSaved is true; done() sets the two together.
QRect gChannelPacksPlacement;

std::string channelPacksText(int32_t id) { return uiLib::internal::istring(id); }

// For "  a b \n" the first kept character is at 2 and the last at 4, so three characters, "a b",
// are returned. Text of nothing but white space must leave early, as substr would throw on npos.
std::string channelPacksTrimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The main window: a top-level window that is no dialog.
bool channelPacksParentIsMainWindow(const QWidget* parent) {
    return parent && parent->isWindow() && !qobject_cast<const QDialog*>(parent);
}

// Item data role under which a row keeps its pack's index in packs().
constexpr int kPackRole = Qt::UserRole + 1;

}  // namespace

// One list shared by all instances and the static readers; DoModal empties it before each fill.
// The readers themselves only append.
std::vector<ChannelPack>& CChannelPacksDlg::packs() {
    static std::vector<ChannelPack> list;
    return list;
}

void CChannelPacksDlg::setFolders(std::function<std::pair<tools::DirPath, tools::DirPath>()> f) {
    folders() = std::move(f);
}

void CChannelPacksDlg::setImporter(std::function<void(QWidget*, const std::string&)> i) { importer() = std::move(i); }

CChannelPacksDlg::CChannelPacksDlg(QWidget* parent) : CAppDialog(kTemplateId, parent) {
    (void)optionsStringsRegistered();
}

CChannelPacksDlg::~CChannelPacksDlg() = default;

// Sections are numbered from 1 without gaps: with "Channel Pack 1", "2" and "4" present, the
// fourth is not reached. Each pack is appended as soon as it is read, so those before an exception
// stay in the list.
void CChannelPacksDlg::readChannelPackIndex(const tools::FilePath& path) {
    config::IniFileStore store;
    store.load(path);
    for (int n = 1;; ++n) {
        const std::string section = "Channel Pack " + std::to_string(n);
        ChannelPack pack;
        pack.OpmlUrl = store.getVal(section, "OpmlUrl", true, std::string());
        if (pack.OpmlUrl.empty()) break;
        pack.Title = store.getVal(section, "Title", true, std::string());
        pack.Description = store.getVal(section, "Description", true, std::string());
        // Sorting is on unless told otherwise: a missing key reads as "1" and an empty value
        // counts as true. Otherwise atoi decides, so "0" and also text without a leading number
        // turn it off.
        const std::string sort = store.getVal(section, "SortChannels", true, std::string("1"));
        pack.SortChannels = sort.empty() || std::atoi(sort.c_str()) != 0;
        packs().push_back(pack);
    }
}

// The title is the file name with its extension: "data/feeds.opml" gives "feeds.opml". The
// description stays empty, so onItemChanged shows its stock text for such a pack.
void CChannelPacksDlg::addOpmlFilePack(const tools::FilePath& path) {
    ChannelPack pack;
    pack.OpmlUrl = "file:///" + path.str();
    const std::string& full = path.str();
    const size_t slash = full.find_last_of('/');
    pack.Title = slash == std::string::npos ? full : full.substr(slash + 1);
    pack.SortChannels = true;
    packs().push_back(pack);
}

// The order of the sources matters: the installed index is considered before the user's OPML files
// are added, so having OPML files does not keep the installed packs out.
int CChannelPacksDlg::DoModal() {
    packs().clear();
    tools::DirPath data, install;
    // Folders that were set win over the profile's. With neither, both paths stay empty and the
    // installed index is skipped.
    if (folders()) {
        std::tie(data, install) = folders()();
    } else if (users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile()) {
        data = profile->getUserDataDir();
        install = tools::DirPath(profile->getInstallPath("").str());
    }
    tools::FileListing indexes;
    tools::findFiles(data, "*.cp", indexes);
    std::vector<tools::FilePath> paths(indexes.files().begin(), indexes.files().end());
    // The downloaded index is saved under its address's last name, which
    // need not end in ".cp".
    const std::string downloaded =
        downloadFileName(userResourceUrl(feedEngine::FeedEngine::instance().getUserProfile(), "ChannelPackIndexUrl",
                                         AppUrlSettings::instance().channelPackIndexUrl));
    // A name such as "packs.cp" is already found by the "*.cp" search and would be listed twice,
    // while "packs.txt" has to be added here. The size test comes first because size() - 3 would
    // wrap round for shorter names.
    if (!downloaded.empty() && !data.isEmpty() &&
        (downloaded.size() < 3 || downloaded.compare(downloaded.size() - 3, 3, ".cp") != 0)) {
        const tools::FilePath path(data.str() + downloaded);
        if (tools::fileExists(path)) paths.push_back(path);
    }
    // Each file has its own try, so one unreadable index is logged and the rest are still read.
    for (const tools::FilePath& path : paths) {
        try {
            readChannelPackIndex(path);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't read the channel pack index " << path.str() << ": " << e.what() << std::endl;
        }
    }
    if (packs().empty() && !install.isEmpty()) {
        const tools::FilePath installed(install.str() + "Resources/ChannelPacks.cp");
        if (tools::fileExists(installed)) {
            try {
                readChannelPackIndex(installed);
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't read the channel pack index " << installed.str() << ": " << e.what()
                              << std::endl;
            }
        }
    }
    tools::FileListing opml;
    tools::findFiles(data, "*.opml", opml);
    for (const tools::FilePath& path : opml.files()) addOpmlFilePack(path);
    if (packs().empty()) {
        uiLib::appMessageBox(channelPacksText(20110), uiLib::MB_OK);
        return uiLib::IDCANCEL;
    }
    return CAppDialog::DoModal();
}

bool CChannelPacksDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    // The size at this point becomes the smallest one allowed, so it has to be taken before a
    // saved, possibly larger, geometry is restored.
    minimum_ = size();
    setMinimumSize(minimum_);
    if (gPlacementSaved && channelPacksParentIsMainWindow(parentWidget()))
        setGeometry(gChannelPacksPlacement);
    else
        positionWindowOverParent(this);
    if (QWidget* heading = GetDlgItem(kHeading)) {
        // Works on a copy, so the shared bold font keeps its size; an 8 point font becomes 12
        // points here.
        QFont font = *getBoldFont();
        font.setPointSizeF(font.pointSizeF() * 1.5);
        heading->setFont(font);
    }
    if (QWidget* description = GetDlgItem(kDescription)) {
        QFont font = description->font();
        font.setItalic(true);
        description->setFont(font);
        if (auto* label = qobject_cast<QLabel*>(description)) {
            // Pack descriptions come from files; plain text makes the label show something like
            // "<b>" as it stands instead of treating it as markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
        }
    }
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon)))
        icon->setPixmap(style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(32, 32));
    list_ = qobject_cast<QTreeWidget*>(GetDlgItem(kList));
    if (!list_) return false;
    list_->setColumnCount(1);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->installEventFilter(this);
    const std::vector<ChannelPack>& all = packs();
    for (size_t i = 0; i < all.size(); ++i) {
        // Passing the list as parent appends the row and gives the list ownership of it.
        auto* row = new QTreeWidgetItem(list_);
        row->setText(0, QString::fromStdString(all[i].Title));
        row->setToolTip(0, plainToolTip(QString::fromStdString(all[i].Title)));
        row->setData(0, kPackRole, static_cast<int>(i));
    }
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { onItemChanged(); });
    // The zero timer lets the tree finish its own double click handling before a pack is opened.
    // With the dialog as context, the call is dropped if the dialog is gone by then.
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this,
                     [this] { QTimer::singleShot(0, this, [this] { OnCommand(kOpen); }); });
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
        list_->topLevelItem(0)->setSelected(true);
        ensureListItemVisible(list_, 0, false);
    }
    list_->setFocus();
    // Called directly as well, so the description and the Open button are right even if selecting
    // the first row sent no signal.
    onItemChanged();
    // resizeEvent does nothing until list_ is set, so a resize during creation left the controls
    // unplaced. This runs the layout once, with the current size, when the event loop is reached.
    QTimer::singleShot(0, this, [this] {
        QResizeEvent event(size(), size());
        resizeEvent(&event);
    });
    return true;
}

// With no selected row the description is blanked and Open disabled. A description that is empty
// after trimming is replaced by a stock string.
void CChannelPacksDlg::onItemChanged() {
    QTreeWidgetItem* current = list_ && !list_->selectedItems().isEmpty() ? list_->selectedItems().front() : nullptr;
    std::string description;
    if (current) {
        const int index = current->data(0, kPackRole).toInt();
        description = channelPacksTrimmed(packs().at(static_cast<size_t>(index)).Description);
        if (description.empty()) description = channelPacksText(20111);
    }
    if (QWidget* label = GetDlgItem(kDescription)) setWindowText(label, description);
    if (QWidget* open = GetDlgItem(kOpen)) open->setEnabled(current != nullptr);
}

void CChannelPacksDlg::onOpen() {
    QTreeWidgetItem* current = list_ && !list_->selectedItems().isEmpty() ? list_->selectedItems().front() : nullptr;
    if (!current) {
        QApplication::beep();
        return;
    }
    // A reference into the shared list, whose address string is passed on from there: the list
    // must not be refilled until the import call has returned.
    const ChannelPack& pack = packs().at(static_cast<size_t>(current->data(0, kPackRole).toInt()));
    if (importer())
        importer()(this, pack.OpmlUrl);
    else
        showESyncImportDlg(this, pack.OpmlUrl, true, syncDialogContextFromEngine(nullptr));
}

bool CChannelPacksDlg::OnCommand(int32_t id) {
    if (id != kOpen) return CAppDialog::OnCommand(id);
    onOpen();
    return true;
}

// Does not call the base, so an OK opens the selected pack instead of closing the dialog.
void CChannelPacksDlg::OnOK() {
    QTimer::singleShot(0, this, [this] { OnCommand(kOpen); });
}

bool CChannelPacksDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QTimer::singleShot(0, this, [this] { OnCommand(kOpen); });
            // Reports the key as handled, so neither the tree nor the dialog acts on it a second
            // time.
            return true;
        }
    }
    return CAppDialog::eventFilter(watched, event);
}

// Lays out from the bottom up, each step reading the position the step before has set, so the
// order must stay. With height 300 and a Close button 23 high, Close goes to y 262; a group 42
// high goes to 214, and an Open button 23 high to 187. A list starting at 50 then gets 133 pixels.
void CChannelPacksDlg::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    // Inside a 15-pixel margin: the list takes what the buttons leave.
    const int margin = 15;
    QWidget* open = GetDlgItem(kOpen);
    QWidget* group = GetDlgItem(kGroup);
    QWidget* description = GetDlgItem(kDescription);
    QWidget* close = GetDlgItem(uiLib::kIdCancel);
    QWidget* help = GetDlgItem(uiLib::kIdHelpCommand);
    if (!list_ || !open || !group || !description || !close) return;
    const int w = width() - 2 * margin;
    const int bottom = height() - margin;
    close->move(width() - margin - close->width(), bottom - close->height());
    if (help) help->move(margin, bottom - help->height());
    group->setGeometry(margin, close->y() - 6 - group->height(), w, group->height());
    description->setGeometry(group->x() + 8, group->y() + 12, w - 16, group->height() - 16);
    open->move(margin, group->y() - 4 - open->height());
    // The height never drops below 20, even where the window leaves less or a negative amount.
    list_->setGeometry(margin, list_->y(), w, std::max(20, open->y() - 4 - list_->y()));
    fitListColumnToClient(list_, 0);
}

// Notes the geometry before the base ends the dialog. A dialog opened over another dialog leaves
// the saved placement alone.
void CChannelPacksDlg::done(int result) {
    if (channelPacksParentIsMainWindow(parentWidget())) {
        gChannelPacksPlacement = geometry();
        gPlacementSaved = true;
    }
    CAppDialog::done(result);
}
