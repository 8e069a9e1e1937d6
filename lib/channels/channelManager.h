#pragma once
// The one owner of every channel of the user's profile: the set of live
// channels with its indexes, the retired (deleted) channels, the state of
// the channel side, the blackout periods and the option copies the
// channels read. Its scheduler, update agents, archive update thread and
// offline downloader come with the scheduling side; until then start and
// stop only move the state.

#include "channels/activityCounters.h"
#include "channels/channelEvents.h"
#include "misc/threadSafety.h"
#include "tools/channelFolderTree.h"
#include "tools/folderListing.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace archive {
class DatabaseConn;
class Item;
}  // namespace archive
namespace config {
class IniFileStore;
class Store;
}  // namespace config
namespace platform {
class Event;
}
namespace search {
class Index;
}
namespace shared {
class ArchivingOptions;
class AutoDownloadOptions;
class BasicOptions;
}  // namespace shared

namespace channels {

class Channel;

using ChannelSet = std::set<Channel*>;

// The shutdown event of the engine (not owned); null: none.
void setShutdownEvent(platform::Event* event);
bool isShuttingDown();

class ChannelManager : public TEventSource<Event> {
public:
    enum State : int32_t {
        INVALID = -1,
        INACTIVE = 0,
        STARTING = 1,
        ACTIVE = 2,
        STOPPING = 3,
        SUSPENDING = 4,
        SUSPENDED = 5,
    };

    ChannelManager(const tools::DirPath& channelsFolder, const tools::DirPath& logsFolder, search::Index* searchIndex);
    ~ChannelManager() override;
    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    // ---- life (the threads come with the scheduling side)
    virtual void start(int agentCount, int concurrency, bool startSuspended);
    // Destroys the channels and the retired channels.
    virtual void stop(double timeoutSeconds, bool* stoppedCleanly);
    // Throws 11625 outside ACTIVE, SUSPENDING and SUSPENDED.
    virtual bool suspend(double timeoutSeconds, bool resumeOnFailure);
    virtual void resume();
    virtual void signalManagerThread(bool rebuildChannelQueue);
    // True once no update runs (none can run before the update agents come).
    virtual bool cancelChannelUpdates(double timeoutSeconds);

    // Set by stop; loadChannels ends early when it is set.
    void requestStop();

    // ---- registry
    virtual bool addChannel(Channel* channel, bool assignLocalChannelId);
    virtual void deleteChannel(Channel* channel, archive::DatabaseConn* archive, search::Index* searchIndex);
    virtual void purgeChannelData(Channel* channel, archive::DatabaseConn* archive, search::Index* searchIndex);
    virtual void deleteOldContent(Channel* channel, archive::DatabaseConn* archive, search::Index* searchIndex,
                                  int64_t cutoffTime, bool logIt);
    virtual void retireChannel(Channel* channel);
    virtual bool requestUpdate(Channel* channel, uint32_t flags) { return requestChannelUpdate(channel, flags); }
    virtual void updateAllChannels(bool skipChannelsInErrorMode);
    virtual void updateSearchChannels();
    virtual Channel* findChannelByLocalChannelId(uint32_t id);
    virtual bool findChannelsByUrl(const std::string& url, ChannelSet* out);
    virtual Channel* findChannelByGuid(const std::string& guid);
    virtual Channel* findChannelByFilename(const tools::Path& path);
    virtual bool isValidChannel(const Channel* channel);
    // A new, loaded channel of the store's kind, or null (search channels
    // and files of no kind). The channel takes the store over.
    virtual Channel* createChannel(std::unique_ptr<config::IniFileStore> store, archive::DatabaseConn* archive,
                                   EventList* eventsOut);
    virtual void loadChannels();
    // The manager's listeners first, then the channel's own.
    virtual void raiseAndForwardEvent(const Event& event, Channel* channel);
    // The scheduler's queue operations: nothing happens until it exists.
    virtual void addToChannelQueue(Channel* channel, bool addIfAbsent, bool skipLookup);
    virtual bool requestChannelUpdate(Channel* channel, uint32_t flags);

    // The download manager's news of an enclosure of a channel.
    void onAutoDownloadCompleted(const AutoDownloadInfo& download);
    void onAutoDownloadCleanup(const AutoDownloadInfo& download);
    // folder and expiry may be null.
    bool getAutoDownloadTarget(uint32_t localChannelId, tools::DirPath* folder, int64_t* expiry);
    void getDownloadFolders(std::set<tools::DirPath, tools::PathLess>& out);
    void verifyIndexes();

    // ---- configuration
    void assignUpdateIntervalDriftPercentage(int32_t percentage);
    void assignAutomaticFeedUrlUpdating(bool on);
    void setDebugStore(config::Store* store);
    void setBlackoutPeriodsAndDelays(const tools::TimeIntervals& periods, int32_t preDelayStartup,
                                     int32_t preDelayResume);
    // The archive database whose connection loadChannels uses; empty: none.
    void setArchiveDatabasePath(const tools::FilePath& path);
    // The downloads folders of the profile and the options.
    void setDownloadFolders(const tools::DirPath& profileDownloads, const tools::DirPath& defaultSaveDir,
                            int32_t autoDeleteIntervalDays);

    // ---- accessors
    tools::DirPath getChannelsFolder() const;
    tools::DirPath getLogsFolder() const;
    search::Index* getSearchIndex() const { return searchIndex_; }
    int32_t getState() const;
    bool isActive() const;
    int64_t getStartTime() const;
    bool isStartupPass() const;
    void setStartupPass(bool on);
    int getAgentCount() const;
    size_t getQueuedChannelCount() const;
    size_t getUpdateRequestQueueLength() const;
    int32_t getUpdateIntervalDriftPercentage() const;
    bool isAutomaticFeedUrlUpdatingEnabled() const;
    size_t getChannelCount() const;
    config::Store* getDebugStore() const;
    int32_t getDebugInt(const std::string& key, int32_t defaultValue) const;
    bool getDebugBool(const std::string& key, bool defaultValue) const;
    std::string getDebugString(const std::string& key, const std::string& defaultValue) const;
    ActivityCounters& getChannelUpdateStats() { return channelUpdateStats_; }
    // A copy of the live channels.
    std::vector<Channel*> getChannels() const;
    CThreadSafetyEx& getChannelsLock() const { return channelsLock_; }

    // resumeTime: seconds after local midnight, or -1 when none can be given.
    bool isInBlackoutPeriod(int32_t& resumeTime) const;
    // The only writer of the state.
    void setState(int32_t target);

protected:
    // The search index's part of purging a channel and of deleting old
    // items; nothing until the search side exists.
    virtual void deleteSearchItemsForParent(search::Index* searchIndex, uint32_t localChannelId);
    virtual void deleteSearchItems(search::Index* searchIndex, const std::set<uint32_t>& itemIds);

private:
    bool isRetired(const Channel* channel) const;
    bool stopRequested() const;

    mutable CThreadSafetyEx lock_;
    // Serialises the registration of listeners with the raising of events.
    CThreadSafetyEx listenersLock_;
    tools::DirPath channelsFolder_;
    tools::DirPath logsFolder_;
    tools::TimeIntervals blackoutPeriods_{tools::TimeIntervals::Empty{}};
    int32_t updateIntervalDriftPercentage_ = 0;
    bool startSuspended_ = false;
    int32_t preDelaySystemStartup_ = 0;
    int32_t preDelaySystemResume_ = 0;
    bool enableAutomaticFeedUrlUpdating_ = true;
    mutable CThreadSafetyEx channelsLock_;
    ChannelSet channels_;
    ChannelSet retiredChannels_;
    search::Index* const searchIndex_;
    std::map<uint32_t, Channel*> channelsByLocalChannelId_;
    std::map<std::string, Channel*> channelsByGuid_;
    int32_t state_ = INACTIVE;
    int64_t startTime_ = 0;
    bool startupPass_ = false;
    ActivityCounters channelUpdateStats_;
    bool rebuildChannelQueuePending_ = false;
    config::Store* debugStore_ = nullptr;
    tools::FilePath archiveDatabasePath_;
    std::unique_ptr<platform::Event> stopEvent_;
    tools::DirPath profileDownloadsFolder_;
    tools::DirPath defaultAutoDownloadSaveDir_;
    int32_t autoDeleteIntervalDays_ = 0;
};

// "INACTIVE", "STARTING", ... and any other value as its number.
void writeChannelManagerState(std::ostream& out, int32_t state);
std::string channelManagerStateName(int32_t state);

// Copies the blackout periods and pre-delays into the manager and the
// archiving values into the process-wide values; any option group may be
// null (its values are then left alone).
void setBlackoutPeriods(const shared::ArchivingOptions* archivingOptions, const shared::BasicOptions* generalOptions,
                        ChannelManager& manager, const shared::AutoDownloadOptions* autoDownloadOptions);
int32_t getMaxNewAutoDownloadsPerChannelUpdate();
bool isOfflineFeedItemImagesEnabled();
int32_t getKeepOfflineFeedItemImagesInterval();

// The channels filed in the folder (and below it, when asked).
void getChannelsInFolder(ChannelManager& manager, const std::string& folderId, bool includeSubfolders,
                         ChannelSet& out, const tools::ChannelFolderNode* root = nullptr);

}  // namespace channels
