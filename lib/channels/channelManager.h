#pragma once
// The one owner of every channel of the user's profile: the set of live
// channels with its indexes, the retired (deleted) channels, the state of
// the channel side, the blackout periods and the option copies the
// channels read, and the threads of the channel side: the scheduler
// (channelManager1.cpp), the update agent (channelUpdateAgent.cpp), the
// archive update thread (channelManager2.cpp) and housekeeping
// (channelManager3.cpp), which runs on the scheduler thread.

#include "channels/activityCounters.h"
#include "channels/channelEvents.h"
#include "channels/channelGuid.h"
#include "misc/threadSafety.h"
#include "tools/channelFolderTree.h"
#include "tools/folderListing.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace archive {
class DatabaseConn;
class Item;
}  // namespace archive
namespace archive2 {
class ArchiveDb;
}
namespace config {
class IniFileStore;
class Store;
}  // namespace config
namespace platform {
class Event;
}
namespace search {
class Index;
struct IndexItemBatch;
}
namespace shared {
class ArchivingOptions;
class AutoDownloadOptions;
class BasicOptions;
}  // namespace shared

namespace download {
class EventListener;
}

namespace channels {

class Channel;
class ChannelUpdateAgent;
namespace internal {
class ArchiveUpdateRequest;
}

using ChannelSet = std::set<Channel*>;

// The update request flags.
inline constexpr uint32_t kUpdateStartupPass = 0x01;
inline constexpr uint32_t kUpdateForceImageDownload = 0x02;
inline constexpr uint32_t kUpdateUserRequested = 0x04;
inline constexpr uint32_t kUpdateDuringBlackout = 0x08;
inline constexpr uint32_t kUpdateWhileSuspended = 0x10;
inline constexpr uint32_t kUpdateClearHttpCache = 0x20;

// A thread of the channel side that can be waited for with a time-out: a
// thread that does not end in time is left to end by itself (never
// killed); it owns what it shares with its starter.
class ManagedThread {
public:
    ManagedThread() = default;
    ~ManagedThread();
    ManagedThread(const ManagedThread&) = delete;
    ManagedThread& operator=(const ManagedThread&) = delete;

    // body's result is the thread's exit code; the thread carries the name
    // (15 bytes at most) in top, perf and /proc.
    void start(std::function<int()> body, const std::string& name = std::string());
    bool isRunning() const;
    // True when the thread has ended (or never ran) within the time; the
    // thread is then joined.
    bool wait(double timeoutSeconds);
    // Leaves a thread that did not end to end by itself.
    void abandon();
    platform::Event* endedEvent();

private:
    std::thread thread_;
    std::shared_ptr<platform::Event> ended_;
};

// The shutdown event of the engine (not owned); null: none.
void setShutdownEvent(platform::Event* event);
platform::Event* getShutdownEvent();
bool isShuttingDown();

// An enclosure an update asks the download manager for.
struct EnclosureRequest {
    std::string url;
    uint32_t localChannelId = 0;
    uint32_t itemId = 0;
    int32_t ttl = 0;  // days; 0: the queue's default
};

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
    // True once every agent is idle within the time.
    virtual bool cancelChannelUpdates(double timeoutSeconds);
    virtual void onSystemSuspend();
    virtual void onSystemResume();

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
    // ---- the scheduler (channelManager1.cpp)
    // skipLookup: the caller knows the channel is not in the queue.
    virtual void addToChannelQueue(Channel* channel, bool addIfAbsent, bool skipLookup);
    virtual bool requestChannelUpdate(Channel* channel, uint32_t flags);
    virtual void rebuildChannelQueue(bool reportSkipping, bool clearCachedTimes);
    virtual void clearChannelQueue();
    virtual void reportSuspendedChannels(const ChannelSet& channels);
    virtual void dumpChannelQueue(std::ostream& out);
    virtual void dumpChannelUpdateRequestQueue(std::ostream& out);
    virtual void validateChannelQueue();
    // The channels of the queue in order, with their times.
    std::vector<std::pair<Channel*, int64_t>> getChannelQueue() const;
    int64_t getUpdatesDelayedUntil() const { return updatesDelayedUntil_.load(); }

    // ---- the archive update thread (channelManager2.cpp)
    // Runs the request on the archive update thread and waits for it; its
    // failure is thrown here.
    virtual void queueArchiveUpdateRequest(internal::ArchiveUpdateRequest& request);

    // ---- housekeeping (channelManager3.cpp)
    virtual void runHouseKeeping(bool normalMode, bool stopAtBlackoutEnd);
    virtual void doChannelHouseKeeping(Channel* channel, bool overdue);

    // The search index's part of purging a channel and of deleting old
    // items (nothing without an index).
    virtual void deleteSearchItemsForParent(search::Index* searchIndex, uint32_t localChannelId);
    virtual void deleteSearchItems(search::Index* searchIndex, const std::set<uint32_t>& itemIds);

    // ---- what the update agent hands on to services of other modules;
    // nothing until they are plugged in.
    // The items of a saved feed for the search index (may throw).
    virtual void addItemsToSearchIndex(search::Index* searchIndex, uint32_t localChannelId,
                                       const std::vector<archive::Item*>& items);
    // The items of several saved feeds in one add (may throw; then none of
    // them is in the index).
    virtual void addItemBatchesToSearchIndex(search::Index* searchIndex,
                                             const std::vector<search::IndexItemBatch>& batches);
    // The search agents, after a round of updates has ended: asks the
    // search manager of the process, when there is one.
    virtual void runSearchAgents();
    // Whether the download manager takes files of that extension or type.
    virtual bool isCurrentDownload(const std::string& extension, const std::string& type);
    // The enclosures of one update, queued together.
    virtual void requestEnclosureDownloads(const std::vector<EnclosureRequest>& requests);
    // Whether the Internet can be reached (the scheduler's offline test).
    virtual bool isConnected();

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
    // Hours (0: 24, negative: never), extra hours outside blackouts (0: 48,
    // negative: none), and days of item history kept (0 or less: all).
    void setHouseKeepingOptions(int32_t intervalHours, int32_t overdueHours, int32_t maxArchiveItemHistoryDays);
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
    // Saved items of an update still on their way to the search index: the
    // search channels and agents wait for them.
    bool hasIndexWork() const;
    int getAgentConcurrency() const;
    // The agent of this manager, or null before start and after stop.
    ChannelUpdateAgent* getAgent(size_t index) const;
    tools::FilePath getArchiveDatabasePath() const;
    platform::Event* getStopEvent() const { return stopEvent_.get(); }
    // Stop or the engine's shutdown.
    bool isStopping() const;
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


private:
    friend class ChannelUpdateAgent;
    struct QueueEntry {
        Channel* channel;
        int64_t time;
        bool queued = true;  // in channelQueue_, else in channelsOutOfQueue_
    };
    using ChannelQueue = std::list<QueueEntry>;

    bool isRetired(const Channel* channel) const;
    bool stopRequested() const;
    // channelManager1.cpp
    int schedulerThreadMain();
    void dispatchDueChannels();
    void checkIdle(int64_t& idleStart);
    void insertIntoChannelQueue(Channel* channel, int64_t time);
    // Puts the channel's entry (its own node when it has one) before
    // position. Callers hold channelQueueLock_, as for the three below.
    void placeInChannelQueue(Channel* channel, int64_t time, ChannelQueue::iterator position);
    // Moves a queued entry out of the queue, keeping its node.
    void takeOutOfChannelQueue(ChannelQueue::iterator entry);
    // The entry of a queued channel, else channelQueueIndex_.end().
    std::unordered_map<Channel*, ChannelQueue::iterator>::iterator findQueued(Channel* channel);
    void clearChannelQueueLocked();
    void noteSkippingUpdates(Channel* channel, bool skipping);
    bool queueUpdateRequest(Channel* channel, uint32_t flags);
    // channelManager2.cpp
    int archiveUpdateThreadMain();
    void processArchiveUpdateRequest();
    // channelUpdateAgent.cpp takes requests through these.
    bool takeUpdateRequest(Channel*& channel, uint32_t& flags);
    void finishChannelUpdate(Channel* channel);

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
    GuidIndex<Channel> channelsByGuid_;
    int32_t state_ = INACTIVE;
    int64_t startTime_ = 0;
    bool startupPass_ = false;
    ActivityCounters channelUpdateStats_;
    bool rebuildChannelQueuePending_ = false;
    config::Store* debugStore_ = nullptr;
    tools::FilePath archiveDatabasePath_;
    // Hears the download manager's news of auto-downloaded files while the
    // scheduler thread runs.
    std::unique_ptr<download::EventListener> downloadListener_;
    std::unique_ptr<platform::Event> stopEvent_;
    std::unique_ptr<platform::Event> archiveUpdateRequestEvent_;
    std::unique_ptr<platform::Event> archiveUpdateRequestCompleteEvent_;
    std::unique_ptr<platform::Event> managerThreadEvent_;
    std::unique_ptr<platform::Event> cancelChannelUpdateAgentsEvent_;
    // Set while the request queue holds entries: the agent's counting
    // semaphore, one entry per release.
    std::unique_ptr<platform::Event> channelUpdateRequestQueueEvent_;
    std::vector<std::unique_ptr<ChannelUpdateAgent>> agents_;
    // An agent's thread outlived its stop: the manager's stop then keeps
    // the channels and agents it would free.
    std::atomic<bool> agentLeftRunning_{false};
    int agentConcurrency_ = 10;
    std::unique_ptr<ManagedThread> schedulerThread_;
    std::unique_ptr<ManagedThread> archiveUpdateThread_;

    // The scheduler's queues. The channel queue keeps each channel's time
    // beside it, so that an insertion compares numbers, not channels.
    mutable CThreadSafetyEx channelQueueLock_;
    ChannelQueue channelQueue_;
    // The entries of the channels taken out of the queue (due, or never to
    // be updated), with their index entries: a channel that comes back
    // after its update takes its own nodes again instead of new ones, made
    // on the update thread among its passing buffers while the old ones
    // left holes in the scheduler's room.
    ChannelQueue channelsOutOfQueue_;
    std::unordered_map<Channel*, ChannelQueue::iterator> channelQueueIndex_;
    std::deque<std::pair<Channel*, uint32_t>> channelUpdateRequestQueue_;
    ChannelSet channelsBeingUpdated_;
    std::atomic<int64_t> updatesDelayedUntil_{0};
    // The scheduler's own values, touched on its thread (and by housekeeping,
    // which runs there). Only the channels whose updates are skipped: a
    // channel missing is one that updates, as nearly all do, so the set
    // costs nothing per channel.
    ChannelSet channelsSkippingUpdates_;
    int64_t lastBlackoutNoticeTime_ = 0;
    int64_t lastOfflineNoticeTime_ = 0;
    bool notBlackedOutLastPass_ = true;
    int32_t houseKeepingInterval_ = 0;
    int32_t houseKeepingOverdueInterval_ = 0;
    int32_t maxArchiveItemHistory_ = 0;
    int64_t lastHouseKeepingRunTime_ = 0;
    int64_t lastHouseKeepingDelayNoticeTime_ = 0;

    // The archive update hand-off: one slot, one caller at a time.
    CThreadSafety archiveUpdateRequestsLock_;
    internal::ArchiveUpdateRequest* currentArchiveUpdateRequest_ = nullptr;
    bool archiveUpdateRequestFailed_ = false;
    std::string archiveUpdateRequestError_;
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
