/*
 * Shows a channel store as a tree of temporary channels, lets the user tick some and turns the
 * ticked ones into a new store for a background import task. OnInitDialog builds the controls, and
 * postInit then fills the tree on the next event loop turn. Box changes come back through the tree
 * callbacks, which ask isChannelAlreadyPresent and refresh the counts. The URL index has to exist
 * before the tree is loaded, and it passes to the task when the import starts. entries_ links the
 * temporary channels to their source entries, so that item states can be copied into the new
 * store.
 */
#include "pellard/syncDialogs/eSyncImportDlg2.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "channels/channelUrlIndex.h"
#include "config/iniFileStore.h"
#include "esync/channelStore.h"
#include "esync/esyncManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/syncDialogs/eSyncImportOptionsMiniDlg.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "shared/channelFolders.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <sstream>

using syncDialogs::format1;
using syncDialogs::text;

namespace {

// The tree's context menu; each command checks that it applies.
const bool kMenuRegistered = [] {
    // Runs during static initialisation, so the menu is registered before a page is constructed.
    // The entries with id 0 carry no command, and the menu preparer in OnInitDialog skips them.
    registerContextMenu(CESyncImportDlg2::kContextMenu,
                        {{CESyncImportDlg2::kCmdOpenAllFolders, "&Open all folders"},
                         {CESyncImportDlg2::kCmdCloseAllFolders, "&Close all folders"},
                         {CESyncImportDlg2::kCmdCloseOtherFolders, "Close all o&ther folders"},
                         {0, ""},
                         {CESyncImportDlg2::kCmdSelectFolder, "&Select all channels in folder"},
                         {CESyncImportDlg2::kCmdUnselectFolder, "&Unselect all channels in folder"},
                         {0, ""},
                         {CESyncImportDlg2::kCmdPreviewChannel, "&Preview channel"}});
    return true;
}();

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ESyncImportDlg2 = CESyncImportDlg2;

// The tree entry is only a placeholder that OnInitDialog swaps for a CAppTreeCtrl. The Import
// button has its own id, 3, so it is handled in OnCommand and not in OnOK, which only beeps.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ESyncImportDlg2::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    250,
    "Import",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ESyncImportDlg2::kIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", ESyncImportDlg2::kCaption, "", 34, 10, 219, 14, kChild},
        {"BUTTON", ESyncImportDlg2::kGroup, "&Channels", 7, 32, 246, 188, kChild | uiLib::BS_GROUPBOX},
        {"BUTTON", ESyncImportDlg2::kOptions, "", 14, 44, 16, 14, kTab},
        {"BUTTON", ESyncImportDlg2::kPreview, "&Preview", 34, 44, 50, 14, kTab},
        {"BUTTON", ESyncImportDlg2::kSelectAll, "", 215, 45, 14, 12, kTab},
        {"BUTTON", ESyncImportDlg2::kSelectNone, "", 231, 45, 14, 12, kTab},
        {"SysTreeView32", ESyncImportDlg2::kTree, "", 14, 62, 232, 150, kTab | uiLib::WS_BORDER},
        {"BUTTON", ESyncImportDlg2::kHelp, "&Help", 7, 229, 50, 14, kTab},
        {"BUTTON", ESyncImportDlg2::kImport, "&Import", 149, 229, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Close", 203, 229, 50, 14, kTab},
    }}};

MessageGroup eSyncImportDlg2EsyncImportGroup("ESyncImport");

// One record for the whole process: OnCancel writes it and the next page's OnInitDialog reads it.
// As a local static it is created on first use.
WindowPlacementRecord& eSyncImportDlg2Placement() {
    static WindowPlacementRecord record;
    return record;
}

// Takes its argument by value because toLower works in place; the folder names passed in stay as
// they are.
std::string eSyncImportDlg2Lowered(std::string text) {
    misc::toLower(text);
    return text;
}

}  // namespace

// service and store are kept as references, so both must outlive the page. Null options are
// replaced by defaults, which is why the rest of the class dereferences options_ unchecked.
// manager_ receives the address of source_, so source_ must stay declared before manager_ in the
// class.
CESyncImportDlg2::CESyncImportDlg2(esync::ESyncService& service, const esync::ChannelStore& store,
                                   std::unique_ptr<ESyncImportOptions> options, bool askBeforeClosing, int pageIcon,
                                   SyncDialogContext context, QWidget* parent)
    : CAppDialog(kTemplateId, parent),
      service_(service),
      store_(store),
      options_(options ? std::move(options) : std::make_unique<ESyncImportOptions>()),
      askBeforeClosing_(askBeforeClosing),
      pageIcon_(pageIcon),
      context_(std::move(context)),
      manager_(this, &source_) {
    (void)kMenuRegistered;
}

// The items are deleted in the destructor body, while the tree widget, source_ and this class's
// overrides still exist. Left to the base class, the tree would go only after the members had been
// destroyed.
CESyncImportDlg2::~CESyncImportDlg2() {
    // The temporary channels go with the tree's items.
    manager_.deleteAllItems();
}

bool CESyncImportDlg2::OnInitDialog() {
    CAppDialog::OnInitDialog();
    // Done before the stored placement is restored, so the template's size is the lower limit. The
    // other way round, a page once enlarged could not be made smaller again.
    setMinimumSize(size());
    restoreOrPositionWindow(this, parentWidget(), eSyncImportDlg2Placement());
    const std::string caption = format1(20517, service_.getConfig().name);
    setWindowTitle(QString::fromStdString(caption));
    if (QWidget* label = GetDlgItem(kCaption)) {
        setWindowText(label, caption);
        // Works on a copy, so the shared bold font keeps its size. A font of 8 points gives a
        // caption of 12.
        QFont font = *getBoldFont();
        font.setPointSizeF(font.pointSizeF() * 1.5);
        label->setFont(font);
    }
    // A pageIcon_ of zero or less means no icon, and the control then stays empty.
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon)); icon && pageIcon_ > 0) {
        const QIcon picture = loadGroupIcon(pageIcon_);
        if (!picture.isNull()) icon->setPixmap(picture.pixmap(32, 32));
    }
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kSelectAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kSelectNone)));
    if (auto* options = qobject_cast<QAbstractButton*>(GetDlgItem(kOptions)))
        options->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    if (QWidget* plain = GetDlgItem(kTree)) {
        // tree_ must be set before the manager is initialised, because the manager is given no
        // tree here and gets it from this page through getTreeCtrl().
        tree_ = replaceControl(plain, new CAppTreeCtrl(this, this));
        tree_->create();
        manager_.setShowFolderChannelCounts(uiLib::getDebugBool("ShowFolderChannelCountsInESyncDlg", false));
        manager_.initTreeCtrl();
        tickChannelsByTheirBoxes(tree_, manager_);
        tree_->setContextMenu(kContextMenu, 0);
        // Uses the same test as onTreeCommand, so what the menu shows as enabled and what a
        // command will do cannot drift apart.
        tree_->setContextMenuPreparer([this](QMenu* menu) {
            for (QAction* action : menu->actions())
                if (const uint32_t id = action->data().toUInt()) action->setEnabled(treeCommandApplies(id));
        });
        // The counts do not depend on the current item, but the Preview button does, and
        // updateCounts sets its state too.
        QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { updateCounts(); });
    }
    // Loading waits until OnInitDialog has returned, since postInit may show a message and end the
    // dialog. With this as the timer's context object, the call is dropped if the page is
    // destroyed first.
    QTimer::singleShot(0, this, [this] { postInit(); });
    return true;
}

// Loads the store into the tree and applies the options that act at once: ticking all channels and
// starting the import without a click.
void CESyncImportDlg2::postInit() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::ostringstream dump;
    store_.dump(dump, "  ");
    XLOG(eSyncImportDlg2EsyncImportGroup) << "Importing ChannelStore:\n" << dump.str() << std::flush;
    // Built before the load because inserting an item already asks for its image, and thus
    // isChannelAlreadyPresent. Without an index that method answers false, and channels the user
    // already has would show as new.
    urlIndex_ = std::make_unique<channels::ChannelUrlIndex>();
    channels::ChannelManager* manager =
        context_.channelManager ? context_.channelManager : feedEngine::FeedEngine::instance().getChannelManager();
    if (manager) urlIndex_->build(*manager);
    // Also fills entries_, the map from temporary channel to store entry that onImport needs
    // later.
    manager_.load(store_, &entries_);
    if (uiLib::getDebugBool("AutoSelectAllChannelsForESyncImport", false)) checkAll(true);
    if (tree_) {
        tree_->expandAll();
        if (tree_->topLevelItem(0)) tree_->setCurrentItem(tree_->topLevelItem(0));
    }
    QApplication::restoreOverrideCursor();
    // An empty store ends the page directly and not through OnCancel, so no closing question
    // appears and no placement is stored. The wait cursor is already gone when the message shows.
    if (store_.getChannelCount() == 0) {
        uiLib::appMessageBox(text(20520), uiLib::MB_OK);
        EndDialog(uiLib::IDCANCEL);
        return;
    }
    if (options_->allFeedsSelected) checkAll(true);
    updateCounts();
    // Goes through OnCommand like a click on the button, one event loop turn later, so postInit
    // has finished by then.
    if (options_->autoStartImport) QTimer::singleShot(0, this, [this] { OnCommand(kImport); });
}

// Changes everything under the first top level item, the store's root. Box changes report back
// through onChannelItemChecked, so counting is suppressed meanwhile and done once at the end.
void CESyncImportDlg2::checkAll(bool checked) {
    if (!tree_ || !tree_->topLevelItem(0)) return;
    suppressCounts_ = true;
    manager_.checkChannelItemsUnder(tree_->topLevelItem(0), checked, true);
    suppressCounts_ = false;
    updateCounts();
}

void CESyncImportDlg2::updateCounts() {
    if (suppressCounts_) return;
    // The true argument includes the channels already present. With 10 channels, 2 present and 3
    // ticked by the user, %1 becomes 5 and %2 becomes 10.
    const size_t selected = manager_.countCheckedChannelItems(true);
    const size_t all = manager_.countChannelInstances();
    std::string label = text(20519);
    if (size_t at = label.find("%1"); at != std::string::npos) label.replace(at, 2, std::to_string(selected));
    if (size_t at = label.find("%2"); at != std::string::npos) label.replace(at, 2, std::to_string(all));
    if (QWidget* group = GetDlgItem(kGroup)) setWindowText(group, label);
    if (QWidget* preview = GetDlgItem(kPreview))
        preview->setEnabled(tree_ && manager_.getChannelItemInfo(tree_->currentItem()) != nullptr);
}

// Tells whether the user already has this feed in the very folder the import would file it in. The
// feed URL finds the candidates, the item's parents give the folder path, the options give the
// starting folder, and a candidate must then belong to the folder reached. The same feed in
// another folder does not count.
bool CESyncImportDlg2::isChannelAlreadyPresent(QTreeWidgetItem* item) {
    const ChannelsTreeCtrlManager::ChannelItemInfo* info = manager_.getChannelItemInfo(item);
    if (!info || !urlIndex_) return false;
    std::set<channels::Channel*> found;
    if (!urlIndex_->findChannels(source_.feedUrl(info->channel), found) || found.empty()) return false;
    std::vector<std::string> path;
    // Asked before the item's insertion too, for its first image.
    for (QTreeWidgetItem* up = manager_.parentItem(item); up; up = up->parent()) {
        const ChannelsTreeCtrlManager::FolderItemInfo* folder = manager_.getFolderItemInfo(up);
        if (!folder) return false;
        // The walk runs from the item upwards, so names go in at the front. A channel in Tech
        // inside News gives root, News, Tech, and News, Tech once the root is erased below.
        path.insert(path.begin(), folder->folder->getData().second);
    }
    if (path.empty()) return false;
    path.erase(path.begin());  // the store's root
    shared::ChannelFolders* folders = source_.folders();
    if (!folders) return false;
    std::string target;
    {
        // Held only while folder nodes are walked. The target's id is copied out as a string, so
        // this lock is released before the channel settings are locked further down.
        CThreadSafetyExSharedLock lock(&folders->getLock());
        // An empty guid stands for the root folder. A guid that finds no folder makes the method
        // answer false.
        tools::ChannelFolderNode* node =
            options_->baseFolderGuid.empty() ? folders->getRootFolder() : folders->findFolder(options_->baseFolderGuid);
        if (!node) return false;
        // When the structure is ignored, the path is not followed and the base folder itself is
        // the target for every channel.
        if (!options_->ignoreFolderStructure)
            for (const std::string& name : path) {
                tools::ChannelFolderNode* next = nullptr;
                // Names are compared without regard to case and the first match wins, so News in
                // the store meets an existing folder news.
                for (tools::ChannelFolderNode* child : node->getChildren())
                    if (eSyncImportDlg2Lowered(child->getData().second) == eSyncImportDlg2Lowered(name)) {
                        next = child;
                        break;
                    }
                // A missing folder on the path means that nothing can be filed there yet.
                if (!next) return false;
                node = next;
            }
        target = node->getData().first;
    }
    for (channels::Channel* channel : found) {
        const channels::ChannelSettings& settings = channel->getSettings();
        CThreadSafetyExSharedLock guard(&settings.getLock());
        if (settings.isInFolderOrRoot(target)) return true;
    }
    return false;
}

// Refuses a change in either direction for a channel already present, whether or not it comes from
// the user.
bool CESyncImportDlg2::canCheckChannelItem(QTreeWidgetItem* item, bool) { return !isChannelAlreadyPresent(item); }

// The image for a present channel takes precedence over its check state. After a change of options
// the images must be fetched again, as onOptions does.
bool CESyncImportDlg2::getChannelItemImage(QTreeWidgetItem* item, int& image, bool& bold) {
    if (isChannelAlreadyPresent(item))
        image = kImagePresent;
    else
        image = manager_.isChannelItemChecked(item) ? ChannelsTreeCtrlManager::kImageChecked
                                                    : ChannelsTreeCtrlManager::kImageUnchecked;
    bold = true;
    return true;
}

void CESyncImportDlg2::onChannelItemChecked(channels::Channel*, bool) { updateCounts(); }

// Used for greying the menu and again before a command runs. It only reads the tree, so it may be
// called at any time, also before the tree exists.
bool CESyncImportDlg2::treeCommandApplies(uint32_t id) const {
    if (!tree_) return false;
    const QTreeWidgetItem* selected = tree_->currentItem();
    switch (id) {
        case kCmdOpenAllFolders:
        case kCmdCloseAllFolders: {
            size_t folders = 0;
            // Stops at the second folder, which is enough for the answer. The store's root is a
            // folder item too, so a tree with only the root gives 1 and the command does not
            // apply.
            for (QTreeWidgetItemIterator it(tree_); *it && folders < 2; ++it)
                if (manager_.getFolderItemInfo(*it)) ++folders;
            return folders > 1;
        }
        case kCmdCloseOtherFolders:
            return manager_.getFolderItemInfo(selected) != nullptr;
        case kCmdSelectFolder:
        case kCmdUnselectFolder:
            return manager_.countChannelInstances() > 0;
        case kCmdPreviewChannel:
            return manager_.getChannelItemInfo(selected) != nullptr;
        default:
            return false;
    }
}

bool CESyncImportDlg2::onTreeCommand(CAppTreeCtrl* tree, uint32_t id) {
    if (!tree || tree != tree_) return false;
    // Sorts out foreign ids first. treeCommandApplies answers false for them as well, so without
    // this step they would beep and be reported as handled.
    switch (id) {
        case kCmdOpenAllFolders:
        case kCmdCloseAllFolders:
        case kCmdCloseOtherFolders:
        case kCmdSelectFolder:
        case kCmdUnselectFolder:
        case kCmdPreviewChannel:
            break;
        default:
            return false;
    }
    // The menu shows these disabled; a command that comes another way and
    // does not apply only beeps.
    if (!treeCommandApplies(id)) {
        QApplication::beep();
        return true;
    }
    switch (id) {
        case kCmdOpenAllFolders:
            tree->expandAll();
            break;
        case kCmdCloseAllFolders:
            tree->collapseAll();
            break;
        case kCmdCloseOtherFolders: {
            QTreeWidgetItem* selected = tree->currentItem();
            tree->collapseAll();
            // Opens the chosen folder and its parents again after everything was closed. With Tech
            // inside News selected, Tech, News and the root end up open and the other folders
            // closed.
            for (QTreeWidgetItem* up = selected; up; up = up->parent()) up->setExpanded(true);
            tree->scrollToItem(selected);
            break;
        }
        case kCmdSelectFolder:
        case kCmdUnselectFolder:
            // Counting is held back for the whole batch, as in checkAll.
            suppressCounts_ = true;
            manager_.checkSelectedFolderItems(id == kCmdSelectFolder, 0);
            suppressCounts_ = false;
            updateCounts();
            break;
        case kCmdPreviewChannel:
            previewSelected();
            break;
    }
    return true;
}

void CESyncImportDlg2::previewSelected() {
    const ChannelsTreeCtrlManager::ChannelItemInfo* info =
        tree_ ? manager_.getChannelItemInfo(tree_->currentItem()) : nullptr;
    if (!info) {
        QApplication::beep();
        return;
    }
    channels::Channel* channel = info->channel;
    CSafeWaitCursor wait;
    try {
        tools::TextVal title;
        previewer_.preview(net::Url(source_.feedUrl(channel)), this, &title);
        // A feed without a title leaves the channel's name unchanged.
        if (title.text().empty()) return;
        // The feed's own title names the channel from now on, here and in
        // the import.
        channels::ChannelConfig& config = channel->getConfig();
        {
            // The block ends the lock before updateChannel runs, so the tree is refreshed without
            // the configuration being held.
            CThreadSafetyExLock guard(&config.getLock());
            channels::ChannelDisplayInfo shown = config.getPreferredDisplayInfo();
            shown.displayName = title;
            config.setPreferredInfo(shown);
        }
        manager_.updateChannel(channel);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK);
    }
}

// Toggles a channel's box. For a folder it returns false, which leaves the activation unhandled.
bool CESyncImportDlg2::onTreeItemActivated(CAppTreeCtrl*, QTreeWidgetItem* item) {
    if (!manager_.getChannelItemInfo(item)) return false;
    manager_.toggleChannelItemChecked(item);
    return true;
}

// Space takes the same path as activation; other keys are reported as unhandled.
bool CESyncImportDlg2::onTreeKey(CAppTreeCtrl* tree, int key, uint32_t) {
    if (key != Qt::Key_Space || !tree) return false;
    return onTreeItemActivated(tree, tree->currentItem());
}

// Neither imports nor closes, so a stray OK cannot start an import.
void CESyncImportDlg2::OnOK() { QApplication::beep(); }

// Also the way out after an import, so IDCANCEL as the result does not mean that nothing was
// imported. The placement is stored only once closing is certain.
void CESyncImportDlg2::OnCancel() {
    if (askBeforeClosing_) {
        uiLib::MessageRequest request;
        request.text = text(20504);
        request.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION | 0x100 /* Cancel is the default */;
        if (uiLib::showMessage(request) != uiLib::IDOK) return;
    }
    storeWindowPlacement(this, parentWidget(), eSyncImportDlg2Placement());
    EndDialog(uiLib::IDCANCEL);
}

bool CESyncImportDlg2::OnCommand(int32_t id) {
    switch (id) {
        case kSelectAll:
        case kSelectNone:
            checkAll(id == kSelectAll);
            if (tree_) tree_->setFocus();
            return true;
        case kOptions:
            onOptions();
            return true;
        case kImport:
            onImport();
            return true;
        case kPreview:
            previewSelected();
            return true;
        default:
            return false;
    }
}

void CESyncImportDlg2::onOptions() {
    CESyncImportOptionsMiniDlg panel(*options_, this);
    if (panel.popupBelow(GetDlgItem(kOptions), 2) != uiLib::IDOK) return;
    // The base folder and the folder structure option decide which channels count as present, so
    // both images and counts may change with them.
    manager_.updateAllChannelItemImages();
    updateCounts();
}

// Builds a new store from the checked channels, completes its entries, saves the options, hands
// the store over and closes the page.
void CESyncImportDlg2::onImport() {
    std::map<const esync::ChannelEntry*, channels::Channel*> made;
    std::unique_ptr<esync::ChannelStore> chosen = manager_.getCheckedChannels("", nullptr, &made, true);
    // The channels already present come along with what the user ticked
    // (their item states); alone they are an import only when the user
    // had nothing to tick. Unticking everything imports nothing: the
    // import would still file, and for a synchronising service drop from
    // the target folder, channels the user did not choose.
    const size_t ticked = manager_.countCheckedChannelItems(false);
    // Checked including present ones, less those the user ticked. With 10 channels, 3 present and
    // none ticked, 3 is less than 10 and the import is refused; if all 10 are present, it goes
    // ahead.
    const size_t present = manager_.countCheckedChannelItems(true) - ticked;
    if (!chosen || chosen->getChannelCount() == 0 || (ticked == 0 && present < manager_.countChannelInstances())) {
        uiLib::appMessageBox(text(20509), uiLib::MB_OK);
        if (tree_) tree_->setFocus();
        return;
    }
    // The new entries were made from the tree's channels, so item states and home URL are taken
    // from the entries first read, found through the channel. The keys of made point into chosen,
    // so this must happen before the store is moved away.
    for (auto& [entry, channel] : made) {
        auto from = entries_.find(channel);
        if (from == entries_.end()) continue;
        auto* target = const_cast<esync::ChannelEntry*>(entry);
        target->readItems = from->second->readItems;
        target->unreadItems = from->second->unreadItems;
        target->homeUrl = from->second->homeUrl;
    }
    // Present channels count on both sides: 4 ticked and 2 present out of 6 gives true. The next
    // page with these saved options then starts with everything ticked. It is set before saving
    // and before the task gets its copy.
    options_->allFeedsSelected = manager_.countCheckedChannelItems(true) == manager_.countChannelInstances();
    if (context_.profile)
        if (config::Store* store = context_.profile->getUserConfigStore()) options_->save(*store, service_);
    startImport(std::move(chosen));
    // Cleared first so that OnCancel does not ask. The timer lets this handler return before the
    // page closes.
    askBeforeClosing_ = false;
    QTimer::singleShot(0, this, [this] { OnCancel(); });
}

void CESyncImportDlg2::startImport(std::unique_ptr<esync::ChannelStore> store) {
    if (uiLib::getDebugBool("DisableESyncImportProcessing", false)) {
        uiLib::appMessageBox("ESync import processing has been disabled.", uiLib::MB_OK);
        return;
    }
    // One import at a time: both would share the local channel table.
    if (ImportChannelsBackgroundTask::isRunning()) {
        QApplication::beep();
        return;
    }
    if (CHintDlg("ExternalSyncQuickSubscribe", this).DoModal() != uiLib::IDOK) return;
    // Together with the dump in postInit, the log shows both what was read and what was chosen.
    std::ostringstream dump;
    store->dump(dump, "  ");
    XLOG(eSyncImportDlg2EsyncImportGroup) << "Processing ChannelStore:\n"
                                          << dump.str() << "UI Settings:\n"
                                          << options_->logLines() << std::flush;
    ImportChannelsBackgroundTask::Context context;
    context.manager = context_.channelManager;
    context.archive = context_.archive;
    // Only a service that does more than add channels needs the table of local channels. It is
    // built for the chosen base folder before the task starts, and after the running check above,
    // since a running import would still be using it.
    const bool synchronising = !ImportChannelsBackgroundTask::addsOnly(service_);
    if (synchronising) {
        ImportChannelsBackgroundTask::buildLocalChannelTable(options_->baseFolderGuid, context);
        XLOG(eSyncImportDlg2EsyncImportGroup) << "Local channel table:\n"
                                              << ImportChannelsBackgroundTask::dumpLocalChannelTable() << std::flush;
    }
    // The index moves to the task, leaving urlIndex_ null, so isChannelAlreadyPresent answers
    // false from here on; nothing may rely on it afterwards. The options are copied, so the page's
    // own stay valid until it closes. The page keeps no pointer to the task.
    auto* task = new ImportChannelsBackgroundTask(service_, std::move(store), std::move(urlIndex_),
                                                  std::make_unique<ESyncImportOptions>(*options_), context);
    task->start();
}
