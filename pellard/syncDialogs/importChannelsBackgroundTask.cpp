/*
 * Walks a store's folder tree and brings the local channels in line with it: each entry gets a
 * local target folder, is matched to a known channel or made into a new one, and passes on its
 * read states. The file-level table has to be built before start(). importChannel strikes out what
 * the store lists, and run() unfiles whatever remains. During the walk, folder and tree changes
 * are only flagged; saving the folders and telling the windows happens once, near the end of
 * run(). The table is shared without a lock, so one import runs at a time.
 */
#include "pellard/syncDialogs/importChannelsBackgroundTask.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelUrlIndex.h"
#include "config/iniFileStore.h"
#include "esync/channelStore.h"
#include "esync/esyncManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/deleteChannelsDlg.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/mainFrameServices.h"
#include "shared/channelFolders.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <sstream>

using uiLib::internal::istring;

namespace {

MessageGroup esyncImportGroup("ESyncImport", "the e-sync import: the store, the options and every channel handled");

// A key without channels still matters: it says that the folder belongs to the target tree. Leave
// the table alone while isRunning() is true, since run() iterates over it on the task's thread.
LocalChannelTable table;
bool rootTarget = false;
std::atomic<bool> running{false};
// Counts failed starts as well as completed runs, so it rises once for each start() call that has
// been dealt with.
std::atomic<int> finished{0};

// Windows live on the GUI thread: the task waits there for what it asks.
void onGuiThread(const std::function<void()>& work) {
    // A blocking queued call to the caller's own thread would wait for itself forever, so work on
    // the GUI thread is called directly. Because the other path blocks until the work is done,
    // callers may capture their locals by reference.
    if (!qApp || QThread::currentThread() == qApp->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

// May give null when the engine has no manager; each caller here tests for that before using it.
channels::ChannelManager* managerOf(const ImportChannelsBackgroundTask::Context& c) {
    return c.manager ? c.manager : feedEngine::FeedEngine::instance().getChannelManager();
}

// Never null, so callers use the result untested. The context's folders win, then the engine's if
// it has a channel manager, and last those of the global options.
shared::ChannelFolders* foldersOf(const ImportChannelsBackgroundTask::Context& c) {
    if (c.folders) return c.folders;
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    if (engine.getChannelManager())
        if (shared::ChannelFolders* folders = engine.getChannelFolders()) return folders;
    return &options::GlobalOptions::instance().channelFolders();
}

std::string lowered(std::string text) {
    misc::toLower(text);
    return text;
}

bool beginsWithScheme(const std::string& name) {
    const std::string lower = lowered(name.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("file://", 0) == 0;
}

// A failed save is logged and swallowed, so one channel that can't be written doesn't end the
// import; its change in memory stays. Callers let go of the settings or config lock before they
// come here.
void storeSettings(channels::Channel& channel) {
    try {
        channel.save(true);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save channel " << channels::getShortChannelName(&channel, false) << ": " << e.what()
                      << std::endl;
    }
}

// Looks at the preferred name alone, not at the name the channel shows: a channel showing its
// feed's title still counts as having none of its own.
bool hasNameOfItsOwn(channels::Channel& channel) {
    channels::ChannelConfig& config = channel.getConfig();
    CThreadSafetyExSharedLock guard(&config.getLock());
    return !config.getPreferredDisplayInfo().displayName.isEmpty();
}

void setDisplayName(channels::Channel& channel, const std::string& name, bool save) {
    channels::ChannelConfig& config = channel.getConfig();
    {
        CThreadSafetyExLock guard(&config.getLock());
        // When the channel already shows this name, nothing is stored, so no preferred name gets
        // pinned that merely repeats the shown one. The return skips the save too.
        if (channel.getDisplayName(tools::DisplayNameMode::singleLine, false, -1).asText() == name) return;
        // The info is read, changed in one field and set back whole, which keeps the other
        // preferred values. The exclusive lock spans all of it, so no other writer can slip in
        // between.
        channels::ChannelDisplayInfo info = config.getPreferredDisplayInfo();
        std::string text = name;
        tools::decodeNewlines(text);
        info.displayName = tools::TextVal(text, tools::textValUnknown);
        config.setPreferredInfo(info);
    }
    if (save) storeSettings(channel);
}

}  // namespace

ImportChannelsBackgroundTask::ImportChannelsBackgroundTask(const esync::ESyncService& service,
                                                           std::unique_ptr<esync::ChannelStore> store,
                                                           std::unique_ptr<channels::ChannelUrlIndex> urlIndex,
                                                           std::unique_ptr<ESyncImportOptions> options, Context context)
    : service_(service),
      store_(std::move(store)),
      urlIndex_(std::move(urlIndex)),
      options_(std::move(options)),
      context_(context),
      synchronising_(!addsOnly(service)) {
    // Replacing null here lets the rest of the task use both members untested. The store gets no
    // such default: it must not be null, because run() reads its root folder at once.
    if (!urlIndex_) urlIndex_ = std::make_unique<channels::ChannelUrlIndex>();
    if (!options_) options_ = std::make_unique<ESyncImportOptions>();
}

ImportChannelsBackgroundTask::~ImportChannelsBackgroundTask() = default;

bool ImportChannelsBackgroundTask::addsOnly(const esync::ESyncService& service) {
    // Both built-in services carry the built-in bit; of them only the
    // channel pack service adds without synchronising.
    return (service.getConfig().capabilities & esync::kBuiltInService) != 0 &&
           dynamic_cast<const esync::ESyncChannelPackService*>(&service) != nullptr;
}

LocalChannelTable& ImportChannelsBackgroundTask::localChannelTable() { return table; }
bool ImportChannelsBackgroundTask::targetIsRoot() { return rootTarget; }
bool ImportChannelsBackgroundTask::isRunning() { return running.load(); }
int ImportChannelsBackgroundTask::finishedCount() { return finished.load(); }

void ImportChannelsBackgroundTask::buildLocalChannelTable(const std::string& baseFolderGuid, const Context& context) {
    // Cleared before the base is looked up, so an empty or unknown GUID leaves an empty table and
    // a false root flag. A synchronising run then finds nothing to take out.
    table.clear();
    rootTarget = false;
    shared::ChannelFolders* folders = foldersOf(context);
    const FolderNode* base = nullptr;
    {
        CThreadSafetyExSharedLock lock(&folders->getLock());
        // Once this block has released the folder lock, base is only compared by address and not
        // dereferenced any more.
        base = baseFolderGuid.empty() ? nullptr : folders->findFolder(baseFolderGuid);
        if (!base) return;
        rootTarget = base == folders->getRootFolder();
        std::vector<const FolderNode*> stack{base};
        while (!stack.empty()) {
            const FolderNode* node = stack.back();
            stack.pop_back();
            // The bare index creates an empty set for the folder. Without it importChannel would
            // not find a folder that had no channels and would log an error for it.
            table[node->getData().first];
            for (const FolderNode* child : node->getChildren()) stack.push_back(child);
        }
    }
    channels::ChannelManager* manager = managerOf(context);
    if (!manager) return;
    // The locks nest as channel list, channel settings, folders. Code that holds two of them in
    // another order could deadlock with this loop.
    CThreadSafetyExSharedLock listLock(&manager->getChannelsLock());
    for (channels::Channel* channel : manager->getChannels()) {
        channels::ChannelSettings& settings = channel->getSettings();
        CThreadSafetyExSharedLock guard(&settings.getLock());
        const std::set<std::string>& ids = settings.getChannelFolderSet();
        // A channel with an empty folder set lies in the root, so it belongs to the target tree
        // only when the base is the root itself.
        if (ids.empty()) {
            if (rootTarget) table[channels::ChannelSettings::kRootFolderId].insert(channel);
            continue;
        }
        CThreadSafetyExSharedLock folderLock(&folders->getLock());
        // Climbs from each folder of the channel towards the root and files the channel under its
        // own folder, not under the base. With base A, its child B and a folder C elsewhere, a
        // channel in B and C is entered under B only: the climb from C ends at null, as does an id
        // that findFolder doesn't know.
        for (const std::string& id : ids)
            for (const FolderNode* node = folders->findFolder(id); node; node = node->getParent())
                if (node == base) {
                    table[id].insert(channel);
                    break;
                }
    }
}

std::string ImportChannelsBackgroundTask::dumpLocalChannelTable() {
    std::string out;
    for (const auto& [guid, members] : table) {
        out += "- Folder: " + guid + "\n";
        for (channels::Channel* channel : members) out += "  - " + channels::getShortChannelName(channel, false) + "\n";
    }
    return out;
}

bool ImportChannelsBackgroundTask::start() {
    // Set before the thread exists: a short run could otherwise call finish() first and have its
    // false overwritten by a late true.
    running = true;
    if (BackgroundTask::start()) return true;
    running = false;
    // With no run there is no finish(), so the count goes up here and a waiter on finishedCount()
    // is not left hanging.
    ++finished;
    return false;
}

void ImportChannelsBackgroundTask::finish() {
    // Cleared before the count rises, so whoever sees the new count no longer sees this task as
    // running.
    running = false;
    ++finished;
}

void ImportChannelsBackgroundTask::run() {
    // The destructor calls finish() on a normal return and also while an exception unwinds run().
    // Otherwise isRunning() could stay true and block later imports.
    struct End {
        ImportChannelsBackgroundTask* task;
        ~End() { task->finish(); }
    } end{this};
    // An exception from the walk, such as a missing base folder, leaves run() here. The removal
    // below is then skipped, and a store walked only in part takes no channel out of its folders.
    processFolder(store_->getRootFolder());

    if (synchronising_) {
        XLOG(esyncImportGroup) << "Local channel table (to delete):\n" << dumpLocalChannelTable() << std::flush;
        std::set<channels::Channel*> toDelete;
        // Takes each leftover channel out of the folder it is listed under. A channel left over in
        // B and C loses B first (count 1), then C (count 0), and only then is unfiled; one that is
        // also in a folder outside the tree keeps that folder and is not offered for deletion.
        for (auto& [guid, members] : table)
            for (channels::Channel* channel : members) {
                channels::ChannelSettings& settings = channel->getSettings();
                bool unfiled = false;
                {
                    CThreadSafetyExLock guard(&settings.getLock());
                    if (guid != channels::ChannelSettings::kRootFolderId) settings.removeChannelFolder(guid);
                    unfiled = settings.getChannelFolderCount() == 0;
                }
                if (guid != channels::ChannelSettings::kRootFolderId) {
                    storeSettings(*channel);
                    treeChanged_ = true;
                }
                // With the root as base, a channel in no folder simply lies in the root, so it is
                // not offered. The set keeps a channel from being offered twice.
                if (unfiled && !rootTarget) toDelete.insert(channel);
            }
        if (!toDelete.empty())
            onGuiThread([&] {
                // Offered unticked: a store that lost its channels on the
                // way must not delete everything at one key press.
                CDeleteChannelsDlg dialog(toDelete, qApp ? QApplication::activeWindow() : nullptr, false);
                dialog.DoModal();
            });
    }
    // Set only when findTargetFolder created a folder. The global options' own folders know how to
    // save themselves; others need the user's config store, and without a profile or a store
    // nothing is written.
    if (foldersChanged_) {
        shared::ChannelFolders* folders = foldersOf(context_);
        if (auto* own = dynamic_cast<options::GlobalOptions::ChannelFolders2*>(folders))
            own->save(false);
        else if (users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile())
            if (config::Store* store = profile->getUserConfigStore()) folders->save(*store, false);
    }
    if (treeChanged_ || !created_.empty())
        onGuiThread([this] {
            if (feedEngine::IUiCallback* ui = appUiCallback())
                for (channels::Channel* channel : created_) ui->onChannelAdded(channel);
            if (!treeChanged_ || !qApp) return;
            for (QWidget* top : QApplication::topLevelWidgets())
                for (QWidget* widget : top->findChildren<QWidget*>())
                    if (auto* workspace = dynamic_cast<IMainFrameWorkspace*>(widget)) workspace->reloadMyChannels();
        });
    if (channels::ChannelManager* manager = managerOf(context_)) manager->rebuildChannelQueue(false, false);
}

void ImportChannelsBackgroundTask::onError(const std::exception* error) noexcept {
    try {
        // A null error stands for an exception that isn't a std::exception: there is no text to
        // show, so it only goes to the log.
        if (!error) {
            XLOG_ALWAYS() << "Unexpected exception while importing channels." << std::endl;
            return;
        }
        uiLib::MessageRequest request;
        request.text = error->what();
        request.caption = istring(20003);
        request.type = uiLib::MB_OK | uiLib::MB_ICONWARNING;
        // Showing the message can throw in turn, and an exception leaving a noexcept function ends
        // the program; hence the catch-all below.
        uiLib::showMessage(request);
    } catch (...) {
    }
}

// Handles a folder's own entries before its subfolders, so for a feed listed at both levels the
// outer listing may create the channel and the inner one then files it. A false result stops the
// whole recursion.
bool ImportChannelsBackgroundTask::processFolder(const FolderNode* folder) {
    XLOG(esyncImportGroup) << "Processing channel in folder: " << folder->getData().second << std::endl;
    if (const esync::ChannelEntryList* entries = store_->getFolderChannels(folder))
        for (const auto& entry : *entries)
            if (!importChannel(*entry, folder)) return false;
    for (const FolderNode* child : folder->getChildren())
        if (!processFolder(child)) return false;
    return true;
}

ImportChannelsBackgroundTask::FolderNode* ImportChannelsBackgroundTask::findTargetFolder(
    const FolderNode* storeFolder) {
    shared::ChannelFolders* folders = foldersOf(context_);
    CThreadSafetyExLock lock(&folders->getLock());
    if (options_->ignoreFolderStructure) {
        XLOG(esyncImportGroup) << "Putting the channel into the base folder: " << options_->baseFolderGuid << std::endl;
        FolderNode* base = options_->baseFolderGuid.empty() ? nullptr : folders->findFolder(options_->baseFolderGuid);
        if (!base) throw std::runtime_error(istring(20522));
        return base;
    }
    XLOG(esyncImportGroup) << "Checking the folder structure for the channel..." << std::endl;
    std::vector<std::string> names;
    // Climbs from the entry's folder and inserts at the front, so the names run from the top down
    // without the store's root. A folder Tech inside News gives "News", "Tech"; an entry in the
    // root gives no names and ends up in the base folder.
    for (const FolderNode* n = storeFolder; n && n != store_->getRootFolder(); n = n->getParent())
        names.insert(names.begin(), n->getData().second);
    FolderNode* current =
        options_->baseFolderGuid.empty() ? folders->getRootFolder() : folders->findFolder(options_->baseFolderGuid);
    if (!current) throw std::runtime_error(istring(20522));
    for (const std::string& name : names) {
        FolderNode* next = nullptr;
        // Names match without regard to case, so a store's "tech" reuses a local "Tech" instead of
        // adding a second folder beside it.
        for (FolderNode* child : current->getChildren())
            if (lowered(child->getData().second) == lowered(name)) {
                next = child;
                break;
            }
        if (!next) {
            XLOG(esyncImportGroup) << "- Creating new folder: " << name << std::endl;
            next = folders->createFolder(current, name, nullptr);
            // Two flags for two jobs in run(): the first has the folders saved, the second has My
            // Channels reloaded.
            foldersChanged_ = true;
            treeChanged_ = true;
        }
        current = next;
    }
    return current;
}

bool ImportChannelsBackgroundTask::importChannel(const esync::ChannelEntry& entry, const FolderNode* storeFolder) {
    XLOG(esyncImportGroup) << "Processing channel: " << esync::ChannelStore::formatChannelEntry(entry) << std::endl;
    const std::string target = findTargetFolder(storeFolder)->getData().first;
    // An entry's name is used only if it has one that isn't merely an address; the debug setting
    // turns renaming off altogether.
    const bool rename = !uiLib::getDebugBool("DisableESyncImportPreferredChannelDisplayNameOverride", false) &&
                        !entry.name.empty() && !beginsWithScheme(entry.name);
    const bool toRoot = target == channels::ChannelSettings::kRootFolderId;
    std::set<channels::Channel*> found;
    channels::Channel* channel = nullptr;
    const std::string url = channels::ChannelUrlIndex::normalise(entry.feedUrl.toString());
    // A feed listed twice (in two folders) is one channel filed in both:
    // the index knows only the channels from before the import, so those
    // this run made are looked up too.
    if (auto made = createdByUrl_.find(url); made != createdByUrl_.end()) found = {made->second};
    if (!found.empty() || (urlIndex_->findChannels(entry.feedUrl.toString(), found) && !found.empty())) {
        channel = *found.begin();
        XLOG(esyncImportGroup) << "Channel already exists - putting it into the target folder (" << target << ")"
                               << std::endl;
        channels::ChannelSettings& settings = channel->getSettings();
        bool changed = false;
        {
            CThreadSafetyExLock guard(&settings.getLock());
            if (!toRoot) {
                if (!settings.isInChannelFolder(target)) {
                    XLOG(esyncImportGroup) << "- Channel is not in the target folder - adding it." << std::endl;
                    // Adds to the folder set, so the channel keeps the other folders it is in.
                    settings.addChannelFolder(target);
                    changed = true;
                }
            } else if (settings.getChannelFolderCount() != 0) {
                XLOG(esyncImportGroup) << "- Clearing the channel's folder set." << std::endl;
                // The root is not a folder id in the set but the empty set, so filing a channel
                // there means clearing it.
                settings.setChannelFolders({});
                changed = true;
            }
        }
        if (changed) storeSettings(*channel);
        // A channel already where the import files it was shown to the
        // user as present, never ticked: it keeps its name. Of the others,
        // a name the user gave stays too; the file's name is only the name
        // of a channel that has none of its own.
        if (changed && rename && !hasNameOfItsOwn(*channel)) setDisplayName(*channel, entry.name, true);
        if (synchronising_) {
            // Struck out under the target folder only. A channel in B and C that the store lists
            // just in B stays in the table under C, and run() takes it out of C; it still has B
            // and is not offered for deletion. A folder made during this run has no key.
            auto it = table.find(target);
            if (it == table.end())
                XLOG(esyncImportGroup) << "ERROR: Can't find the target folder in the local channel table."
                                       << std::endl;
            else
                it->second.erase(channel);
        }
    } else {
        XLOG(esyncImportGroup) << "Creating the new channel." << std::endl;
        std::set<std::string> folderIds;
        if (!toRoot) folderIds.insert(target);
        channels::ChannelManager* manager = managerOf(context_);
        try {
            // Thrown inside the try block so that a missing manager is reported in the same
            // message box as a feed that can't be created.
            if (!manager) throw std::runtime_error(istring(20522));
            channel = channels::createChannelForUrl(*manager, entry.feedUrl.toString(), nullptr, &folderIds);
            if (!channel) throw std::runtime_error(entry.feedUrl.toString());
        } catch (const std::exception& e) {
            std::string text = istring(20521);
            if (size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, entry.feedUrl.toString());
            if (size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, e.what());
            uiLib::appMessageBox(text, uiLib::MB_OK);
            // True although no channel was made: one bad feed is reported and the walk goes on
            // with the next entry.
            return true;
        }
        if (rename) setDisplayName(*channel, entry.name, false);
        created_.insert(channel);
        createdByUrl_[url] = channel;
    }
    importViewedItems(entry, *channel, options_->feedItemsMode);
    treeChanged_ = true;
    return true;
}

void ImportChannelsBackgroundTask::importViewedItems(const esync::ChannelEntry& entry, channels::Channel& channel,
                                                     int mode) {
    archive2::SyncedViewedStates states;
    states.parentId = channel.getLocalChannelId();
    // An item travels as its id (its key) and its URL (its title); an item
    // without an id has its URL as the key as well.
    const auto split = [](const std::vector<esync::ChannelItem>& items, archive2::TextSet& ids,
                          archive2::TextSet& urls) {
        for (const esync::ChannelItem& item : items) {
            const std::string url = item.title.empty() ? item.key : item.title;
            // An item with key "id7" and a URL as its title goes in by its id. One with no title,
            // or whose key equals its title, goes in by URL, and one with neither is dropped.
            if (!item.key.empty() && item.key != url)
                ids.insert(item.key);
            else if (!url.empty())
                urls.insert(url);
        }
    };
    // Mode 1 passes only this test and mode 2 only the next one. Mode 3 passes both, as does -1
    // (not chosen), and 0 passes neither.
    if (mode != 0 && mode != 2) split(entry.readItems, states.viewedIds, states.viewedUrls);
    if (mode != 0 && mode != 1) split(entry.unreadItems, states.unviewedIds, states.unviewedUrls);
    if (states.viewedIds.empty() && states.viewedUrls.empty() && states.unviewedIds.empty() &&
        states.unviewedUrls.empty())
        return;
    // Looked up only when there are states to hand over. Without an archive in the context and
    // without a profile, the states are dropped quietly.
    archive2::ArchiveDb* archive = context_.archive;
    if (!archive)
        if (users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile())
            archive = archive2::getArchiveDb(profile->getArchiveDbPath());
    if (archive) archive->applySyncedViewedStates({states});
}
