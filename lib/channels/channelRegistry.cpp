// The channel manager's registry: loading the channel files, choosing a
// file's kind, adding, deleting and retiring channels, the look-ups, the
// update-all requests and the channel side of auto-downloads.

#include "channels/channelManager.h"

#include "archive/databaseConn.h"
#include "archive/metadataNode.h"
#include "archive/unmappedArchiveReads.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/istring.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/scriptEnvironment.h"
#include "channels/searchChannel.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"
#include "platform/event.h"
#include "search/index.h"
#include "tools/fileSystem.h"
#include "tools/folderListing.h"
#include "win32tools/win32Error.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace channels {

using internal::istring;

namespace {

// Lets findChannelsByUrl compare addresses whichever way their slashes lean. It works on its own
// copy, so the caller's text stays as it was.
std::string slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Folds only A to Z, independent of the locale; all other bytes must match exactly. "News.CHANNEL"
// equals "news.channel", while an accented capital differs from its small letter.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Turns a metadata tree into text so that two trees can be compared as strings. A null node gives
// empty text, so two missing trees count as equal.
std::string metadataText(const archive::MetadataNode* node) {
    std::ostringstream out;
    if (node != nullptr) node->dump(out, false, std::string());
    return out.str();
}

// When this run of the program began (as it loads).
const std::filesystem::file_time_type kRunStart = std::filesystem::file_time_type::clock::now();

// A save killed between writing a channel file's new text and renaming it
// over the file leaves that text beside it under a temporary name, which
// nothing reads. Those written before this run began go: a run killed
// during a round and started again at once left them through start after
// start while they had to be a minute old. One written since may be a save
// of this run still under way.
void removeUnfinishedChannelSaves(const tools::DirPath& folder) {
    namespace fs = std::filesystem;
    constexpr std::string_view kExtension = ".channel";
    const auto cutoff = kRunStart;
    std::error_code ec;
    // With the error code passed in, a folder that can't be opened or a failing step ends the loop
    // instead of throwing, and the load goes on.
    for (fs::directory_iterator it(folder.str(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string_view target = config::replacementTargetName(name);
        // The file qualifies by the name it was to be renamed to. That name must be longer than
        // the bare eight-character extension: "a.channel" passes with nine, ".channel" alone does
        // not.
        if (target.size() <= kExtension.size() || !target.ends_with(kExtension)) continue;
        std::error_code fileEc;
        // symlink_status looks at the link itself, so a symbolic link is not a regular file here
        // and is left alone.
        if (!fs::is_regular_file(it->symlink_status(fileEc)) || fileEc) continue;
        const auto written = it->last_write_time(fileEc);
        // When the time can't be read the file stays, as does one written at the very moment of
        // the cut-off.
        if (fileEc || written >= cutoff) continue;
        if (fs::remove(it->path(), fileEc)) {
            XLOG(channelManagerGroup) << "- Removed an unfinished save: " << name << std::endl;
        }
    }
}

}  // namespace

// The pointer is only compared, never followed, so the cast is there just to match the set's
// element type. The retired set belongs to lock_, not to channelsLock_.
bool ChannelManager::isRetired(const Channel* channel) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return retiredChannels_.count(const_cast<Channel*>(channel)) != 0;
}

// Reads the last feed metadata of all channels in one go, then loads the files one by one, and
// each channel takes its entry out of the map by its local id. What remains in the map is logged.
// Channels without an id of their own get one after the last file. An exception from one file is
// reported as an event and the next file follows.
void ChannelManager::loadChannels() {
    XLOG(channelManagerGroup) << "Loading channels..." << std::endl;

    archive::DatabaseConn* archive = nullptr;
    archive::ParentMetadataMap metadata;
    bool verifyMetadata = false;
    tools::FilePath archivePath;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        archivePath = archiveDatabasePath_;
    }
    if (!archivePath.isEmpty()) {
        archive2::ArchiveDb* db = archive2::getArchiveDb(archivePath);
        archive = db;
        {
            // One feed row for each channel, all over the file: through the
            // map, 19 MB of an archive of 4,000 feeds stayed resident.
            archive::UnmappedArchiveReads unmapped(db);
            db->loadLastFeedMetadataForAllParents(metadata);
        }
        verifyMetadata = getDebugBool("VerifyChannelLastFeedMetadata", false);
        db->preloadNewItems();
    }

    const tools::DirPath folder = getChannelsFolder();
    removeUnfinishedChannelSaves(folder);
    // The files' names in listing order, in one block, and the listing gone
    // before the first channel loads: its paths (and the parts a path keeps
    // once asked for its name) lay among the channels' lasting blocks and,
    // freed at the end of the load, left five holes a channel in this
    // thread's heap.
    std::string names;
    // Each entry is the offset just past a name. For "a.channel" and "bc.channel" the ends are 9
    // and 19, so the second name starts at 9 and is 10 long.
    std::vector<size_t> nameEnds;
    {
        tools::FileListing listing;
        tools::findFiles(folder, "*.channel", listing);
        nameEnds.reserve(listing.files().size());
        for (const tools::FilePath& file : listing.files()) {
            names += file.fileName();
            nameEnds.push_back(names.size());
        }
    }
    std::vector<Channel*> withoutId;
    for (size_t n = 0; n < nameEnds.size(); ++n) {
        // A stop leaves only the loop: the steps after it still run for the channels loaded so
        // far. The line about unassigned metadata can then also list parents whose files were not
        // reached.
        if (stopRequested() || isShuttingDown()) break;
        const size_t start = n == 0 ? 0 : nameEnds[n - 1];
        const std::string fileName = names.substr(start, nameEnds[n] - start);
        const tools::FilePath file(folder, fileName);
        XLOG(channelManagerGroup) << "- Loading channel: " << fileName << std::endl;
        try {
            uint64_t size = 0;
            // An empty file holds no channel and is deleted. The result of getFileSize is tested
            // first, because size is also 0 when the call fails.
            if (tools::getFileSize(file, size) && size == 0) {
                tools::deleteFile(file, false);
                continue;
            }
            auto store = std::make_unique<config::IniFileStore>();
            store->load(file);
            if (store->isUnreadable()) {
                ChannelErrorEvent event(now(), nullptr, istring(11616).format(fileName), std::string());
                raiseEvent(event);
                continue;
            }
            store->setAutoSave(true);
            store->setDelayedSaveInterval(true, -1);
            // The flag in the file marks a channel that was deleted earlier; its file is removed
            // here instead of being loaded.
            if (store->getBool("State", "IsDeleted", false)) {
                // The store saves by itself, so it has to be gone before the file is; otherwise a
                // later save could bring the file back.
                store.reset();
                if (!tools::deleteFile(file, false)) {
                    // errno is copied at once, since the string work below may overwrite it.
                    const int error = errno;
                    ChannelErrorEvent event(now(), nullptr,
                                            istring(11626).format(std::string("\"") + fileName + "\"",
                                                                  win32tools::formatErrno(error)),
                                            std::string());
                    raiseEvent(event);
                }
                continue;
            }
            Channel* channel = createChannel(std::move(store), archive, nullptr);
            if (channel == nullptr) continue;
            // Holds the channel until the registry has it. An exception while it is being checked
            // destroys it, and the handler below reports the file.
            std::unique_ptr<Channel> owned(channel);

            // A copied file carries another channel's identity; sharing it
            // would merge the two channels' archive content, so the later
            // file gets an identity of its own.
            bool duplicateId = false;
            {
                CThreadSafetyExSharedLock guard(&channelsLock_);
                const uint32_t id = channel->getLocalChannelId();
                // Several channels may be without an id, so 0 is not a duplicate. The GUID is
                // replaced on the spot, before it is used as a key; a duplicate local id is only
                // noted here and replaced after the loop, when the ids of all loaded files are in
                // the index.
                duplicateId = id != 0 && channelsByLocalChannelId_.count(id) != 0;
                if (channelsByGuid_.count(channel->getChannelGuid()) != 0) {
                    XLOG_ALWAYS() << "- WARNING: " << fileName << " has the channel GUID "
                                  << channel->getChannelGuid() << " of another channel; it gets a new one."
                                  << std::endl;
                    channel->replaceIdentity(false, true);
                }
            }
            if (duplicateId) {
                XLOG_ALWAYS() << "- WARNING: " << fileName << " has the local channel ID ["
                              << channel->getLocalChannelId() << "] of another channel; it gets a new one."
                              << std::endl;
            }
            // Treating a duplicate as 0 keeps it from taking the first channel's metadata or its
            // place in the index. If two files carry id 7, the first is indexed under 7 and gets
            // the metadata for 7; the second joins withoutId and is given another id at the end.
            const uint32_t id = duplicateId ? 0 : channel->getLocalChannelId();
            if (id == 0) withoutId.push_back(channel);

            auto entry = id != 0 ? metadata.find(id) : metadata.end();
            if (entry != metadata.end()) {
                std::unique_ptr<archive::MetadataNode> node = std::move(entry->second);
                metadata.erase(entry);
                // Only a group can be a channel's feed info. For a group, ownership passes from
                // node to the new pointer, so node must let go first; any other kind is freed with
                // node. The map entry is gone in both cases and won't be logged as unassigned.
                auto* group = dynamic_cast<archive::MetadataGroup*>(node.get());
                if (group != nullptr) {
                    node.release();
                    channel->getState().setLastFeedInfo(std::unique_ptr<archive::MetadataGroup>(group));
                    // A debugging aid: reads this parent's metadata again on its own and compares
                    // its text with what the channel now holds. A difference raises an event, and
                    // the channel is loaded all the same.
                    if (verifyMetadata && archive != nullptr) {
                        std::unique_ptr<archive::MetadataGroup> stored = archive->loadLastFeedMetadataForParent(id);
                        std::unique_ptr<archive::MetadataGroup> held = channel->getState().getLastFeedInfo();
                        if (metadataText(stored.get()) != metadataText(held.get())) {
                            ChannelErrorEvent event(
                                now(), channel,
                                istring(11698).format(channel->getDisplayName(0, false, -1).asText()),
                                std::string());
                            raiseAndForwardEvent(event, channel);
                        }
                    }
                }
            }
            {
                // The lock ends before ChannelLoadedEvent is raised, so a listener can call the
                // look-ups, which take the same lock.
                CThreadSafetyExLock guard(&channelsLock_);
                channels_.insert(channel);
                if (id != 0) channelsByLocalChannelId_[id] = channel;
                channelsByGuid_.set(channel->getChannelGuid(), channel);
            }
            // From here on the registry's containers hold the pointer, and the local owner must
            // not destroy the channel.
            owned.release();
            ChannelLoadedEvent loaded(now(), channel);
            raiseEvent(loaded);
        } catch (const std::exception& e) {
            ChannelErrorEvent event(now(), nullptr, istring(11616).format(fileName), e.what());
            raiseEvent(event);
        }
    }

    if (!metadata.empty()) {
        std::ostringstream line;
        line << "Unassigned channel feed metadata:";
        bool first = true;
        for (const auto& [parentId, node] : metadata) {
            if (!first) line << " ;";
            first = false;
            line << " parentId=" << parentId;
        }
        XLOG_ALWAYS() << line.str() << std::endl;
    }

    if (!withoutId.empty()) {
        CThreadSafetyExLock guard(&channelsLock_);
        for (Channel* channel : withoutId) {
            // The list holds two kinds. A channel whose id is not 0 was a duplicate and has its
            // old id replaced; one with 0 gets its first. Both are indexed only now, under the new
            // id.
            if (channel->getLocalChannelId() != 0)
                channel->replaceIdentity(true, false);
            else
                channel->assignLocalChannelId();
            channelsByLocalChannelId_[channel->getLocalChannelId()] = channel;
        }
    }
    verifyIndexes();
}

// A missing stop event counts as no request to stop.
bool ChannelManager::stopRequested() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return stopEvent_ != nullptr && stopEvent_->isSet();
}

// The first setting that isn't empty decides the kind: a feed URL wins over a script file name,
// and that over a search query. A file with both a URL and a script becomes an RssChannel. Null
// means the file is skipped and stays on disk. Otherwise the caller owns the returned channel; if
// load throws, the channel is destroyed here.
Channel* ChannelManager::createChannel(std::unique_ptr<config::IniFileStore> store, archive::DatabaseConn* archive,
                                       EventList* eventsOut) {
    std::unique_ptr<Channel> channel;
    if (!store->getString("Config", "RssChannelUrl", std::string(), true).empty()) {
        channel = std::make_unique<RssChannel>(this);
    } else if (!store->getPath("Config", "ScriptFilename", tools::Path()).isEmpty()) {
        channel = std::make_unique<PluginChannel>(this);
    } else if (!store->getString(SearchChannelConfig::kSection, "QueryString", std::string(), true).empty()) {
        XLOG(channelManagerGroup) << "Skipping search channel: " << store->getFilePath().fileName() << std::endl;
        return nullptr;
    } else {
        XLOG(channelManagerGroup) << "Can't determine the channel type: " << store->getFilePath().fileName()
                                  << std::endl;
        return nullptr;
    }
    channel->load(std::move(store), archive, eventsOut);
    return channel.release();
}

// Enters a channel that has already been built. One that has an id keeps it; one without is
// indexed by GUID alone if no id is to be assigned. The result is true in every case.
bool ChannelManager::addChannel(Channel* channel, bool assignLocalChannelId) {
    if (channel->getLocalChannelId() == 0 && assignLocalChannelId) channel->assignLocalChannelId();
    if (auto* rss = dynamic_cast<RssChannel*>(channel)) {
        const std::string serverUrl = getAppPluginServerUrl();
        const std::string url = rss->getFeedUrl().toString();
        if (!serverUrl.empty() && misc::startsWithNoCase(url, serverUrl)) {
            // Replaces the server's address in the feed URL by the fixed prefix. If the server URL
            // has 20 characters and the feed URL goes on with "//feed.xml", rest moves from 20 to
            // 22 and the prefix is followed by "feed.xml", without doubled slashes.
            size_t rest = serverUrl.size();
            while (rest < url.size() && url[rest] == '/') ++rest;
            rss->getRssConfig().setChannelUrl(net::Url(std::string(net::kAppPluginServerPrefix) + url.substr(rest)),
                                              false);
        }
    }
    const uint32_t id = channel->getLocalChannelId();
    {
        CThreadSafetyExLock guard(&channelsLock_);
        channels_.insert(channel);
        if (id != 0) channelsByLocalChannelId_[id] = channel;
        channelsByGuid_.set(channel->getChannelGuid(), channel);
    }
    // Called after the guard has ended, because the check takes channelsLock_ itself. A channel
    // with id 0 is not in the id index and would be reported as a mismatch, so the check is left
    // out for it.
    if (id != 0) verifyIndexes();
    return true;
}

// The order matters: the channel is marked first, so that isValidChannel and a running
// housekeeping round turn it down, then it leaves the indexes, and its stored data goes last. The
// object itself is not destroyed here. If purging fails, an event reports it and the channel stays
// out of the registry.
void ChannelManager::deleteChannel(Channel* channel, archive::DatabaseConn* archive, search::Index* searchIndex) {
    channel->markDeleted();
    channel->getConfig().placeholder();
    channel->getSettings().releaseChannelHooks();
    {
        CThreadSafetyExLock guard(&channelsLock_);
        channel->placeholder();
        channels_.erase(channel);
        auto byId = channelsByLocalChannelId_.find(channel->getLocalChannelId());
        // The entry goes only if it points to this channel; another channel registered under the
        // same id keeps its place. The GUID index follows the same rule.
        if (byId != channelsByLocalChannelId_.end() && byId->second == channel) channelsByLocalChannelId_.erase(byId);
        channelsByGuid_.eraseIfHeldBy(channel->getChannelGuid(), channel);
    }
    verifyIndexes();
    // Takes the manager lock, so it has to come after channelsLock_ is released: stop nests the
    // two the other way round, and mixed orders can deadlock.
    retireChannel(channel);
    try {
        purgeChannelData(channel, archive, searchIndex);
    } catch (const std::exception& e) {
        ChannelErrorEvent event(now(), nullptr, istring(11627).format(channel->getDisplayName(0, false, -1).asText()),
                                e.what());
        raiseEvent(event);
    }
}

void ChannelManager::retireChannel(Channel* channel) {
    CThreadSafetyExLock guard(&lock_);
    retiredChannels_.insert(channel);
}

// The archive comes first; if that delete throws, the search items are not touched and the
// exception reaches the caller. A null archive or index just skips its half.
void ChannelManager::purgeChannelData(Channel* channel, archive::DatabaseConn* archive, search::Index* searchIndex) {
    const uint32_t id = channel->getLocalChannelId();
    // A channel without an id has nothing archived, and id 0 must never
    // reach a delete by parent.
    if (id == 0) return;
    if (archive != nullptr) archive->deleteContentForParent(id);
    deleteSearchItemsForParent(searchIndex, id);
}

// The archive fills the set with the ids of the items it deleted, and the same ids are then
// removed from the search index, which keeps the two in step. Without an archive or a channel id
// the set stays empty and the index is left alone.
void ChannelManager::deleteOldContent(Channel* channel, archive::DatabaseConn* archive, search::Index* searchIndex,
                                      int64_t cutoffTime, bool logIt) {
    std::set<uint32_t> deleted;
    if (archive != nullptr && channel->getLocalChannelId() != 0)
        archive->deleteContentForParentWithLimits(channel->getLocalChannelId(), cutoffTime, &deleted);
    if (logIt && !deleted.empty())
        XLOG_ALWAYS() << "Deleted old content for " << shortChannelName(channel, true) << ": #items=" << deleted.size()
                      << std::endl;
    deleteSearchItems(searchIndex, deleted);
}

void ChannelManager::deleteSearchItemsForParent(search::Index* searchIndex, uint32_t localChannelId) {
    if (searchIndex != nullptr && localChannelId != 0) searchIndex->deleteItemsForParent(localChannelId);
}
void ChannelManager::deleteSearchItems(search::Index* searchIndex, const std::set<uint32_t>& itemIds) {
    if (searchIndex != nullptr && !itemIds.empty()) searchIndex->deleteItems(itemIds);
}

// The check runs before the guard because it locks channelsLock_ itself. The pointer is returned
// after the lock is released, so the channel may be deleted from the registry while the caller
// uses it.
Channel* ChannelManager::findChannelByLocalChannelId(uint32_t id) {
    verifyIndexes();
    CThreadSafetyExSharedLock guard(&channelsLock_);
    auto it = channelsByLocalChannelId_.find(id);
    return it != channelsByLocalChannelId_.end() ? it->second : nullptr;
}

Channel* ChannelManager::findChannelByGuid(const std::string& guid) {
    verifyIndexes();
    CThreadSafetyExSharedLock guard(&channelsLock_);
    return channelsByGuid_.find(guid);
}

// Only the last part of the path counts, without regard to ASCII case; the folder is ignored. Thus
// "old/News.channel" finds a channel saved as "news.channel" elsewhere.
Channel* ChannelManager::findChannelByFilename(const tools::Path& path) {
    const std::string wanted = path.fileName();
    CThreadSafetyExSharedLock guard(&channelsLock_);
    for (Channel* channel : channels_)
        if (equalsNoCase(channel->getChannelFilename().fileName(), wanted)) return channel;
    return nullptr;
}

// With a null set this is a plain test that stops at the first match; with a set it goes through
// all channels, as several can share a feed. Matches are added to what the set already holds.
// "Feeds\News" and "feeds/news" count as the same.
bool ChannelManager::findChannelsByUrl(const std::string& url, ChannelSet* out) {
    const std::string wanted = slashed(url);
    bool found = false;
    CThreadSafetyExSharedLock guard(&channelsLock_);
    for (Channel* channel : channels_) {
        if (!channel->hasFeedUrl()) continue;
        if (!equalsNoCase(slashed(channel->getFeedUrl().toString()), wanted)) continue;
        found = true;
        if (out == nullptr) break;
        out->insert(channel);
    }
    return found;
}

bool ChannelManager::isValidChannel(const Channel* channel) {
    if (channel == nullptr) return false;
    // The pointer may be a channel that has gone (a window's last channel,
    // a library's cookie): only one of ours is read, and not under this
    // lock (the channel's own comes first elsewhere).
    {
        CThreadSafetyExSharedLock guard(&channelsLock_);
        if (channels_.count(const_cast<Channel*>(channel)) == 0) return false;
    }
    return !channel->isDeleted();
}

// The channels are collected under channelsLock and asked for after it is
// released: requestChannelUpdate takes the manager lock, and stop takes
// channelsLock inside the manager lock.
void ChannelManager::updateAllChannels(bool skipChannelsInErrorMode) {
    std::vector<Channel*> due;
    {
        CThreadSafetyExSharedLock guard(&channelsLock_);
        for (Channel* channel : channels_)
            if (!(skipChannelsInErrorMode && channel->getState().isInErrorMode())) due.push_back(channel);
    }
    for (Channel* channel : due) requestChannelUpdate(channel, 8);
}

// Unlike updateAllChannels it respects each channel's auto-update setting and doesn't look at
// error mode. The requests again wait until channelsLock_ is released, for the same lock order.
void ChannelManager::updateSearchChannels() {
    std::vector<Channel*> due;
    {
        CThreadSafetyExSharedLock guard(&channelsLock_);
        for (Channel* channel : channels_)
            if (dynamic_cast<SearchChannel*>(channel) != nullptr && channel->getSettings().isAutoUpdateEnabled())
                due.push_back(channel);
    }
    for (Channel* channel : due) requestChannelUpdate(channel, 8);
}

// The manager's listeners hear the event before the channel's own. With a null channel only the
// first group is told.
void ChannelManager::raiseAndForwardEvent(const Event& event, Channel* channel) {
    // One failing listener must not keep the event from the channel's own
    // listeners, nor unwind into the update that raised it.
    try {
        raiseEvent(event);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "- ERROR: a channel manager listener failed on " << event << ": " << e.what() << std::endl;
    }
    if (channel == nullptr) return;
    try {
        channel->raiseEvent(event);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "- ERROR: a channel listener failed on " << event << ": " << e.what() << std::endl;
    }
}

// The download knows its channel only by id. If that channel has been deleted in the meantime the
// look-up gives null, and the completion passes without an event.
void ChannelManager::onAutoDownloadCompleted(const AutoDownloadInfo& download) {
    Channel* channel = findChannelByLocalChannelId(download.parentId);
    if (channel == nullptr) return;
    ChannelAutoDownloadCompletedEvent event(now(), channel, download);
    raiseAndForwardEvent(event, channel);
}

void ChannelManager::onAutoDownloadCleanup(const AutoDownloadInfo& download) {
    Channel* channel = findChannelByLocalChannelId(download.parentId);
    if (channel == nullptr) return;
    ChannelAutoDownloadCleanupEvent event(now(), channel, download);
    raiseAndForwardEvent(event, channel);
}

// Fills in what the caller left open, and returns false without touching anything if the id has no
// channel. The look-up finishes before lock_ is taken, so the two locks are not nested here.
bool ChannelManager::getAutoDownloadTarget(uint32_t localChannelId, tools::DirPath* folder, int64_t* expiry) {
    if (findChannelByLocalChannelId(localChannelId) == nullptr) return false;
    CThreadSafetyExSharedLock guard(&lock_);
    // A folder the caller has already chosen stays. An empty one becomes the default save folder
    // or, if that is unset, the profile's downloads folder.
    if (folder != nullptr && folder->isEmpty())
        *folder = defaultAutoDownloadSaveDir_.isEmpty() ? profileDownloadsFolder_ : defaultAutoDownloadSaveDir_;
    if (expiry != nullptr) {
        // Seven days give now+604800, and a negative interval gives 0. At exactly zero the
        // caller's value is left as it is, so it must be initialised beforehand.
        if (autoDeleteIntervalDays_ > 0)
            *expiry = now() + static_cast<int64_t>(autoDeleteIntervalDays_) * 86400;
        else if (autoDeleteIntervalDays_ < 0)
            *expiry = 0;
    }
    return true;
}

// Adds to the caller's set without clearing it. Unset folders are left out, and two that PathLess
// considers equal appear once.
void ChannelManager::getDownloadFolders(std::set<tools::DirPath, tools::PathLess>& out) {
    CThreadSafetyExSharedLock guard(&lock_);
    if (!profileDownloadsFolder_.isEmpty()) out.insert(profileDownloadsFolder_);
    if (!defaultAutoDownloadSaveDir_.isEmpty()) out.insert(defaultAutoDownloadSaveDir_);
}

// Works only with its debug switch on, and logs differences without repairing them. It takes
// channelsLock_, so callers must not hold that lock. Each index is checked by size, then from the
// channels to the index, then back.
void ChannelManager::verifyIndexes() {
    if (!getDebugBool("VerifyChannelManagerIndexes", false)) return;
    CThreadSafetyExSharedLock guard(&channelsLock_);
    auto report = [](const std::string& text) {
        XLOG_ALWAYS() << "CHANNEL MANAGER INDEX ERROR: " << text << std::endl;
    };
    // A channel without a local id is missing from this index, so five channels of which one has
    // id 0 are reported as "got 4, expected 5".
    if (channelsByLocalChannelId_.size() != channels_.size())
        report(std::string("Local channel ID index size mismatch: got ") + std::to_string(channelsByLocalChannelId_.size()) +
               ", expected " + std::to_string(channels_.size()) + ".");
    for (Channel* channel : channels_) {
        auto it = channelsByLocalChannelId_.find(channel->getLocalChannelId());
        if (it == channelsByLocalChannelId_.end())
            report(std::string("Can't find ") + shortChannelName(channel, true) + " in LCI index.");
        else if (it->second != channel)
            report("Channel mismatch in LCI index.");
    }
    // The way back finds what the first pass can't: an entry left under a channel's former id, or
    // one whose channel is no longer registered.
    for (const auto& [id, channel] : channelsByLocalChannelId_) {
        if (channels_.count(channel) == 0)
            report(std::string("Can't find ") + shortChannelName(channel, true) + " from LCI index.");
        else if (channel->getLocalChannelId() != id)
            report("Channel LCI mismatch from LCI index.");
    }
    if (channelsByGuid_.size() != channels_.size())
        report(std::string("GUID index size mismatch: got ") + std::to_string(channelsByGuid_.size()) + ", expected " +
               std::to_string(channels_.size()) + ".");
    // Both ways of registering enter the GUID unconditionally, so here even a channel without a
    // local id must be found.
    for (Channel* channel : channels_) {
        Channel* const found = channelsByGuid_.find(channel->getChannelGuid());
        if (found == nullptr)
            report(std::string("Can't find ") + shortChannelName(channel, true) + " in GUID index.");
        else if (found != channel)
            report("Channel mismatch in GUID index.");
    }
    channelsByGuid_.forEach([&](const std::string& guid, Channel* channel) {
        if (channels_.count(channel) == 0)
            report(std::string("Can't find ") + shortChannelName(channel, true) + " from GUID index.");
        else if (channel->getChannelGuid() != guid)
            report("Channel GUID mismatch from GUID index.");
    });
}

// First collects the ids of the wanted folders, then picks the channels that lie in one of them.
// Matches are added to out, which is not cleared. The tree is walked before the lock is taken.
void getChannelsInFolder(ChannelManager& manager, const std::string& folderId, bool includeSubfolders,
                         ChannelSet& out, const tools::ChannelFolderNode* root) {
    // The folder asked for is in the set from the start. It is the only one if there is no tree,
    // if subfolders aren't wanted, or if the tree doesn't contain the id.
    std::set<std::string> folders{folderId};
    if (includeSubfolders && root != nullptr) {
        std::vector<const tools::ChannelFolderNode*> pending{root};
        const tools::ChannelFolderNode* start = nullptr;
        // Searches the tree with a stack of its own instead of recursion. The step that finds the
        // folder still pushes its children, and others may be waiting, so pending is reset to the
        // start node before the second walk.
        while (!pending.empty() && start == nullptr) {
            const tools::ChannelFolderNode* node = pending.back();
            pending.pop_back();
            if (node->getData().first == folderId) start = node;
            for (const tools::ChannelFolderNode* child : node->getChildren()) pending.push_back(child);
        }
        if (start != nullptr) {
            pending.assign(1, start);
            while (!pending.empty()) {
                const tools::ChannelFolderNode* node = pending.back();
                pending.pop_back();
                // Every node below the start is entered, however deep: for A with child B and
                // grandchild C the set ends up with all three ids.
                folders.insert(node->getData().first);
                for (const tools::ChannelFolderNode* child : node->getChildren()) pending.push_back(child);
            }
        }
    }
    CThreadSafetyExSharedLock guard(&manager.getChannelsLock());
    for (Channel* channel : manager.getChannels())
        if (isInAnyChannelFolder(folders, channel->getSettings())) out.insert(channel);
}

}  // namespace channels
