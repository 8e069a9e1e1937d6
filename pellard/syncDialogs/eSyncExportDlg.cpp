/*
 * Lets the user pick an export service and tick channels, then writes them out through that
 * service. Choosing a service loads its saved options, which in turn set the filter, the tree and
 * perhaps the ticks. Export turns the ticked rows into a channel store, adds read or unread items
 * from the archive, and runs the service on an OPML file or with a script's progress file. Answers
 * about error-mode and file channels are kept at file level, so they hold for later dialogs too.
 */
#include "pellard/syncDialogs/eSyncExportDlg.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelSettings.h"
#include "channels/channelState.h"
#include "channels/pluginChannel.h"
#include "channels/searchChannel.h"
#include "config/iniFileStore.h"
#include "esync/channelStore.h"
#include "esync/esyncManager.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/syncDialogs/eSyncExportWorkerThreadDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "shared/channelFilters.h"
#include "tools/tempFile.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include <ctime>
#include <mutex>
#include <shared_mutex>

using syncDialogs::format1;
using syncDialogs::text;

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using ESyncExportDlg = CESyncExportDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ESyncExportDlg::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    270,
    "Export",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ESyncExportDlg::kToLabel, "Export &to:", 7, 9, 60, 8, kChild},
        {"COMBOBOX", ESyncExportDlg::kServices, "", 70, 7, 183, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ESyncExportDlg::kNotes, "", 7, 26, 246, 24, kChild},
        {"BUTTON", ESyncExportDlg::kGroup, "&Channels", 7, 54, 246, 186, kChild | uiLib::BS_GROUPBOX},
        {"BUTTON", ESyncExportDlg::kOptions, "", 14, 66, 16, 14, kTab},
        {"STATIC", ESyncExportDlg::kFilterLabel, "&Filter:", 36, 69, 26, 8, kChild},
        {"COMBOBOX", ESyncExportDlg::kFilter, "", 64, 67, 140, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ESyncExportDlg::kSelectAll, "", 215, 67, 14, 12, kTab},
        {"BUTTON", ESyncExportDlg::kSelectNone, "", 231, 67, 14, 12, kTab},
        {"SysTreeView32", ESyncExportDlg::kTree, "", 14, 84, 232, 150, kTab | uiLib::WS_BORDER},
        {"BUTTON", ESyncExportDlg::kHelp, "&Help", 7, 249, 50, 14, kTab},
        {"BUTTON", ESyncExportDlg::kExport, "&Export", 149, 249, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Close", 203, 249, 50, 14, kTab},
    }}};

// While no chooser is set, exportChannels opens its own save dialog.
CESyncExportDlg::DestinationChooser& eSyncExportChooser() {
    static CESyncExportDlg::DestinationChooser c;
    return c;
}

// The answers of this run: error-mode and file channels go along.
bool includeErrorChannels = false;
bool includeFileChannels = false;

// Static, so the folder handed by pointer to the save dialog outlives each export dialog.
tools::DirPath& eSyncExportInitialFolder() {
    static tools::DirPath folder;
    return folder;
}

// Null without a profile; the callers then skip loading or saving and go on with the values in
// memory.
config::Store* eSyncExportUserStore(const SyncDialogContext& context) {
    return context.profile ? context.profile->getUserConfigStore() : nullptr;
}

// Anything but OK counts as a no.
bool ask(const std::string& question) {
    uiLib::MessageRequest request;
    request.text = question;
    request.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION;
    return uiLib::showMessage(request) == uiLib::IDOK;
}

}  // namespace

void CESyncExportDlg::setDestinationChooser(DestinationChooser c) { eSyncExportChooser() = std::move(c); }
// After this the next error-mode or file channel to be ticked brings its question up again.
void CESyncExportDlg::forgetAnswers() { includeErrorChannels = includeFileChannels = false; }

CESyncExportDlg::CESyncExportDlg(SyncDialogContext context, QWidget* parent)
    : CAppDialog(kTemplateId, parent), context_(std::move(context)), manager_(this, &source_), optionsPanel_(this) {}

CESyncExportDlg::~CESyncExportDlg() = default;

// The combo box stores each service's address as a number, and this turns it back into a pointer.
// The service manager owns the object, so the pointer is good only while the service stays in its
// list. Null when nothing is chosen.
esync::ESyncService* CESyncExportDlg::selectedService() const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kServices));
    if (!combo || combo->currentIndex() < 0) return nullptr;
    return reinterpret_cast<esync::ESyncService*>(combo->currentData().value<qulonglong>());
}

// The service list, the tree and the filter list must all be in place before chooseService at the
// end, which reads the first and changes the other two.
bool CESyncExportDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    setMinimumSize(size());
    if (QWidget* label = GetDlgItem(kToLabel)) label->setFont(*getBoldFont());
    setSelectAllNoneButtons(qobject_cast<QAbstractButton*>(GetDlgItem(kSelectAll)),
                            qobject_cast<QAbstractButton*>(GetDlgItem(kSelectNone)));
    if (auto* options = qobject_cast<QAbstractButton*>(GetDlgItem(kOptions)))
        options->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kServices));
    esync::ESyncManager& services = esync::ESyncManager::instance();
    int remembered = -1;
    {
        const std::string last = context_.globalOptions().esync().getLastExportESyncService();
        std::shared_lock lock(services.lock());
        for (const auto& service : services.services()) {
            if (combo) {
                // The count before the item is added is the index it will get: with two services
                // already in, a match is remembered as 2. The first match wins, ignoring case.
                if (remembered < 0 && misc::compareNoCaseStr(service->getConfig().name, last) == 0)
                    remembered = combo->count();
                combo->addItem(QString::fromStdString(service->getConfig().name),
                               qulonglong(reinterpret_cast<uintptr_t>(service.get())));
            }
            // Gives the options panel each service's current parameters; exportChannels later
            // takes the edited values back from there.
            optionsPanel_.setParameterValues(*service, service->getParameterValues());
        }
    }
    if (QWidget* plain = GetDlgItem(kTree)) {
        // The template makes an ordinary tree; it is exchanged for the program's own kind, which
        // reports activations and keys to this dialog.
        tree_ = replaceControl(plain, new CAppTreeCtrl(this, this));
        tree_->create();
        manager_.setAutoToggleFolders(uiLib::getDebugBool("AutoToggleFoldersInESyncDlg", true));
        manager_.setShowFolderChannelCounts(uiLib::getDebugBool("ShowFolderChannelCountsInESyncDlg", false));
        manager_.initTreeCtrl();
        tickChannelsByTheirBoxes(tree_, manager_);
    }
    if (auto* filter = qobject_cast<QComboBox*>(GetDlgItem(kFilter))) {
        shared::ChannelFilters& all = context_.globalOptions().channelFilters();
        {
            // The filters are copied under the lock. The combo box refers to this copy by index,
            // so later changes to the global filters don't shift what an entry means.
            CThreadSafetyExSharedLock lock(&all.getLock());
            filters_ = all.getFilters();
        }
        for (size_t i = 0; i < filters_.size(); ++i)
            filter->addItem(QString::fromStdString(filters_[i].formatName(false, -1)), static_cast<int>(i));
        // The entry without a filter carries -1 and must stay last, as chooseService takes the
        // last entry as its fallback.
        filter->addItem(QString::fromStdString(text(20148)), -1);
        // The activated signal comes from the user's choice only, so setting the index in code
        // does not rebuild the tree a second time.
        QObject::connect(filter, QOverload<int>::of(&QComboBox::activated), this, [this](int) { rebuildTree(); });
    }
    if (combo) {
        // Falls back on the first service when the remembered one is not in the list.
        combo->setCurrentIndex(remembered >= 0 ? remembered : 0);
        QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this](int) { chooseService(); });
    }
    chooseService();
    if (tree_ && tree_->topLevelItem(0)) tree_->setCurrentItem(tree_->topLevelItem(0));
    return true;
}

// An index of -1, or one outside the copied filters, gives a default-built filter.
shared::ChannelFilter CESyncExportDlg::selectedFilter() const {
    auto* filter = qobject_cast<QComboBox*>(GetDlgItem(kFilter));
    const int at = filter && filter->currentIndex() >= 0 ? filter->currentData().toInt() : -1;
    return at >= 0 && at < static_cast<int>(filters_.size()) ? filters_[static_cast<size_t>(at)]
                                                             : shared::ChannelFilter();
}

void CESyncExportDlg::rebuildTree() {
    manager_.rebuild(selectedFilter(), nullptr);
    if (tree_) tree_->expandAll();
}

// Runs at the start and after each choice of service. The order matters: options first, then the
// filter named in them, then the tree built with that filter, and the ticks last because they
// belong to the new rows.
void CESyncExportDlg::chooseService() {
    esync::ESyncService* service = selectedService();
    const bool exports = service && (service->getConfig().capabilities & esync::kExportChannels);
    if (QWidget* notes = GetDlgItem(kNotes)) {
        if (auto* label = qobject_cast<QLabel*>(notes)) label->setWordWrap(true);
        QFont font = this->font();
        font.setItalic(true);
        // For a service that can't export, the notes turn bold and say so by name, and the loop
        // below disables the channel controls and the Export button.
        if (service && !exports) {
            font.setBold(true);
            setWindowText(notes, format1(20533, service->getConfig().name));
        } else {
            setWindowText(notes, service ? service->getConfig().exportNotes : std::string());
        }
        notes->setFont(font);
    }
    for (int32_t id : {kTree, kFilter, kFilterLabel, kSelectAll, kSelectNone, kOptions, kExport})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(exports);
    // Starting from defaults keeps the former service's options from showing through when nothing
    // can be loaded.
    options_ = ESyncExportOptions();
    if (service)
        if (config::Store* store = eSyncExportUserStore(context_)) options_.load(*store, *service);
    if (auto* filter = qobject_cast<QComboBox*>(GetDlgItem(kFilter))) {
        // The search leaves out the last entry, which is the fallback. With three entries, 0 and 1
        // are compared with the saved name, and 2 is taken if neither matches.
        int chosen = filter->count() - 1;
        for (int i = 0; i + 1 < filter->count(); ++i)
            if (misc::compareNoCaseStr(filter->itemText(i).toStdString(), options_.channelFilterName) == 0) {
                chosen = i;
                break;
            }
        filter->setCurrentIndex(chosen);
    }
    rebuildTree();
    // Ticks set here don't touch selectionChanged_, so closing straight afterwards asks nothing.
    if (options_.allFeedsSelected && tree_ && tree_->topLevelItem(0))
        manager_.checkChannelItemsUnder(tree_->topLevelItem(0), true, true);
}

// Decides whether a channel row may be ticked. Questions are put only when interactive is true;
// otherwise a row that would need one is refused. The checks run in order, so a file channel in
// error mode can bring up two questions.
bool CESyncExportDlg::canCheckChannelItem(QTreeWidgetItem* item, bool interactive) {
    const ChannelsTreeCtrlManager::ChannelItemInfo* info = manager_.getChannelItemInfo(item);
    if (!info) return false;
    channels::Channel* channel = info->channel;
    if (channel->getState().isInErrorMode() && !includeErrorChannels) {
        if (!interactive || !ask(text(20510))) return false;
        includeErrorChannels = true;
        // A yes holds for the other error-mode channels as well, so the pictures of all rows are
        // refreshed and not just this one's.
        manager_.updateAllChannelItemImages();
    }
    // Plugin and search channels are settled by debug settings alone, both off by default, and
    // never reach the file question.
    if (dynamic_cast<channels::PluginChannel*>(channel))
        return uiLib::getDebugBool("AllowPluginChannelsForESyncExport", false);
    if (dynamic_cast<channels::SearchChannel*>(channel))
        return uiLib::getDebugBool("AllowSearchChannelsForESyncExport", false);
    if (channel->hasFeedUrl() && channel->getFeedUrl().scheme() == net::SchemeFile && !includeFileChannels) {
        if (!interactive || !ask(text(20511))) return false;
        includeFileChannels = true;
        manager_.updateAllChannelItemImages();
    }
    return true;
}

bool CESyncExportDlg::onTreeItemActivated(CAppTreeCtrl*, QTreeWidgetItem* item) {
    if (!manager_.getChannelItemInfo(item)) return false;
    manager_.toggleChannelItemChecked(item);
    selectionChanged_ = true;
    return true;
}

// Space does what activating the row does; other keys are left to the tree.
bool CESyncExportDlg::onTreeKey(CAppTreeCtrl* tree, int key, uint32_t) {
    if (key != Qt::Key_Space || !tree) return false;
    return onTreeItemActivated(tree, tree->currentItem());
}

// Works from the first top-level row downwards and does nothing when the tree is empty.
void CESyncExportDlg::checkAll(bool checked) {
    if (!tree_ || !tree_->topLevelItem(0)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    manager_.checkChannelItemsUnder(tree_->topLevelItem(0), checked, true);
    QApplication::restoreOverrideCursor();
    tree_->setFocus();
}

// A plain OK only beeps; the export starts from the Export command in OnCommand.
void CESyncExportDlg::OnOK() { QApplication::beep(); }

void CESyncExportDlg::OnCancel() {
    if (selectionChanged_) {
        uiLib::MessageRequest request;
        request.text = text(20504);
        request.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION | 0x100 /* Cancel is the default */;
        // Anything but OK keeps the dialog open with its ticks.
        if (uiLib::showMessage(request) != uiLib::IDOK) return;
    }
    EndDialog(uiLib::IDCANCEL);
}

bool CESyncExportDlg::OnCommand(int32_t id) {
    switch (id) {
        case kSelectAll:
        case kSelectNone:
            checkAll(id == kSelectAll);
            return true;
        case kOptions:
            onOptions();
            return true;
        case kExport:
            // The dialog closes only when the export reports success. A false result or an
            // exception, whose text is shown, leaves it open for another try.
            try {
                if (exportChannels()) EndDialog(uiLib::IDOK);
            } catch (const std::exception& e) {
                uiLib::appMessageBox(e.what(), uiLib::MB_OK);
            }
            return true;
        default:
            return false;
    }
}

void CESyncExportDlg::onOptions() {
    esync::ESyncService* service = selectedService();
    if (!service) {
        uiLib::appMessageBox(text(20507), uiLib::MB_OK);
        return;
    }
    // Unless the popup ends with OK, the ticks are left alone.
    if (optionsPanel_.popupFor(*service, options_, GetDlgItem(kOptions), 4, -30, 0) != uiLib::IDOK) return;
    if (tree_)
        for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = tree_->itemBelow(item))
            if (manager_.isChannelItemChecked(item) && !canCheckChannelItem(item, false))
                manager_.setChannelItemChecked(item, false);
    manager_.updateAllChannelItemImages();
}

// Goes through the store's folders recursively and appends each channel's items to its entry. It
// adds without clearing, so a second run on the same store would double them. The map leads from a
// store entry back to the engine channel whose archive is read.
void CESyncExportDlg::collectItems(const esync::ChannelStore& store, const tools::ChannelFolderNode* folder,
                                   const std::map<const esync::ChannelEntry*, channels::Channel*>& entries,
                                   int64_t cutOff, bool read, bool unread) {
    if (!read && !unread) return;
    // The archive in the context comes first, then the profile's. With neither, the channels go
    // out without items.
    archive2::ArchiveDb* archive = context_.archive;
    if (!archive && context_.profile) archive = archive2::getArchiveDb(context_.profile->getArchiveDbPath());
    if (const esync::ChannelEntryList* list = store.getFolderChannels(folder))
        for (const auto& entry : *list) {
            auto it = entries.find(entry.get());
            if (it == entries.end() || !archive) continue;
            channels::Channel* channel = it->second;
            std::vector<archive2::ViewedItemInfo> items;
            archive->getViewedItemInfo(channel->getLocalChannelId(), channels::getShortChannelName(channel, false),
                                       cutOff, !channel->getSettings().showRevisedItemsSeparately(), items);
            for (const archive2::ViewedItemInfo& item : items) {
                // An item travels as its id (the key) and its URL (the
                // title); without an id its URL is the key as well.
                esync::ChannelItem travelling{item.externalItemId.empty() ? item.url : item.externalItemId, item.url};
                // Viewed items go to one list and unviewed ones to the other, each only if asked
                // for. With read on and unread off, an unviewed item is dropped.
                if (item.isViewed && read) entry->readItems.push_back(travelling);
                if (!item.isViewed && unread) entry->unreadItems.push_back(travelling);
            }
        }
    for (const tools::ChannelFolderNode* child : folder->getChildren())
        collectItems(store, child, entries, cutOff, read, unread);
}

// Returns true only when the export step was reached and not cancelled. The chosen service and the
// options are saved early, so they are remembered even if no channel is ticked or the file choice
// is cancelled.
bool CESyncExportDlg::exportChannels() {
    esync::ESyncService* service = selectedService();
    if (!service) {
        uiLib::appMessageBox(text(20507), uiLib::MB_OK);
        return false;
    }
    options::GlobalOptions& globals = context_.globalOptions();
    config::Store* store = eSyncExportUserStore(context_);
    globals.esync().setLastExportESyncService(service->getConfig().name);
    if (store) globals.esync().saveWrapped(*store, false);
    auto* filter = qobject_cast<QComboBox*>(GetDlgItem(kFilter));
    // The entry for no filter carries -1 and so counts as unfiltered; an empty name is then saved.
    const bool filtered = filter && filter->currentIndex() >= 0 && filter->currentData().toInt() >= 0;
    options_.channelFilterName = filtered ? filter->currentText().toStdString() : std::string();
    // Noted so that chooseService can tick the whole tree next time: with 12 channel rows, all 12
    // must be ticked.
    options_.allFeedsSelected = manager_.countCheckedChannelItems(false) == manager_.countChannelInstances();
    if (store) options_.save(*store, *service);
    // The interval is in seconds, as it is taken from the current time: 86400 gives the moment one
    // day back.
    const int64_t cutOff = static_cast<int64_t>(std::time(nullptr)) - options_.feedItemsInterval;
    // Mode 1 takes read items, 2 unread ones and 3 both; with another value collectItems returns
    // at once.
    const bool read = options_.feedItemsMode == 1 || options_.feedItemsMode == 3;
    const bool unread = options_.feedItemsMode == 2 || options_.feedItemsMode == 3;

    std::map<std::string, tools::ChannelFolderNode*> folderMap;
    std::map<const esync::ChannelEntry*, channels::Channel*> entryMap;
    // Fills both maps along with the store. Their pointers lead into the store's entries and
    // folders, so the store has to stay alive while they are used.
    std::unique_ptr<esync::ChannelStore> channelStore =
        manager_.getCheckedChannels(service->getConfig().name, &folderMap, &entryMap, false);
    if (!channelStore || channelStore->getChannelCount() == 0) {
        uiLib::appMessageBox(text(20508), uiLib::MB_OK);
        if (tree_) tree_->setFocus();
        return false;
    }
    // Stays null unless the filter names exactly one folder and that folder is in the exported
    // store.
    const tools::ChannelFolderNode* startFolder = nullptr;
    if (filtered) {
        const shared::ChannelFilter chosen = selectedFilter();
        if (chosen.getChannelFolders().size() == 1) {
            auto it = folderMap.find(*chosen.getChannelFolders().begin());
            startFolder = it == folderMap.end() ? nullptr : it->second;
        }
    }
    collectItems(*channelStore, channelStore->getRootFolder(), entryMap, cutOff, read, unread);

    // Only these two kinds of service are carried out; another kind ends in a beep below, before
    // its data source is set.
    const bool script = dynamic_cast<esync::ESyncScriptService*>(service) != nullptr;
    const bool opml = dynamic_cast<esync::ESyncOpmlService*>(service) != nullptr;
    esync::ESyncDataSource output;
    std::unique_ptr<tools::TempFile> progress;
    if (opml) {
        tools::FilePath path;
        bool chosen = false;
        if (eSyncExportChooser()) {
            chosen = eSyncExportChooser()(text(20505), path);
        } else {
            SaveFileBrowserDlg dialog(text(20505), this, text(20733) + " (*.opml *.xml);;" + text(20722) + " (*)",
                                      ".xml", &eSyncExportInitialFolder());
            chosen = dialog.browse(path);
        }
        // Leaves before the service's parameters are touched, so cancelling the file choice
        // changes none of them.
        if (!chosen) return false;
        output.fileName = path;
    } else if (script) {
        // Held by a variable outside this branch, so the temporary file object lives until the
        // function returns, after the script has run.
        progress = std::make_unique<tools::TempFile>();
        output.fileName = progress->path();
        static_cast<esync::ESyncScriptService*>(service)->setProgressFile(output.fileName);
    } else {
        QApplication::beep();
        return false;
    }
    if (const channels::ParameterValueMap* values = optionsPanel_.getParameterValues(*service)) {
        service->setParameterValues(*values);
        if (store) service->saveParameters(*store);
    }
    if (uiLib::getDebugBool("DisableESyncExportProcessing", false)) {
        uiLib::appMessageBox("ESync export processing has been disabled.", uiLib::MB_OK);
        return false;
    }
    // The service is given a pointer to the local output, so it must be cleared before output
    // goes. Declared after output, this object is destroyed first, and that happens on an early
    // return or an exception too.
    struct Detach {
        esync::ESyncService& service;
        ~Detach() { service.setDataSource(nullptr); }
    } detach{*service};
    service->setDataSource(&output);
    CESyncExportWorkerThreadDlg worker(*service, options_, *channelStore, startFolder, this);
    // A script runs behind the modal worker window, where anything but OK counts as not exported.
    // OPML is written by a direct call without showing that window, and an exception from it ends
    // up in OnCommand's handler.
    if (script) {
        if (worker.DoModal() != uiLib::IDOK) return false;
    } else {
        worker.exportStep();
    }
    // Opens the written file only if the context supplies a way to open addresses and the debug
    // setting, off by default, is on.
    if (opml && context_.openUrl && uiLib::getDebugBool("AutoOpenESyncExportXml", false))
        context_.openUrl("file://" + output.fileName.str());
    return true;
}
