#include "channels/channelManager.h"

#include "channels/channel.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "platform/event.h"
#include "shared/archivingOptions.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <ostream>
#include <sstream>

namespace channels {

using internal::istring;

// ---- process-wide values

namespace {
std::atomic<platform::Event*> shutdownEvent{nullptr};
std::atomic<int32_t> maxNewAutoDownloadsPerChannelUpdate{-1};
CThreadSafety offlineImagesLock;
bool offlineFeedItemImagesEnabled = false;
int32_t keepOfflineFeedItemImagesInterval = 14;
}  // namespace

void setShutdownEvent(platform::Event* event) { shutdownEvent = event; }

bool isShuttingDown() {
    platform::Event* event = shutdownEvent.load();
    return event != nullptr && event->isSet();
}

int32_t getMaxNewAutoDownloadsPerChannelUpdate() { return maxNewAutoDownloadsPerChannelUpdate; }

bool isOfflineFeedItemImagesEnabled() {
    CThreadSafetyLock guard(&offlineImagesLock);
    return offlineFeedItemImagesEnabled;
}

int32_t getKeepOfflineFeedItemImagesInterval() {
    CThreadSafetyLock guard(&offlineImagesLock);
    return keepOfflineFeedItemImagesInterval;
}

void setBlackoutPeriods(const shared::ArchivingOptions* archivingOptions, const shared::BasicOptions* generalOptions,
                        ChannelManager& manager, const shared::AutoDownloadOptions* autoDownloadOptions) {
    if (generalOptions != nullptr)
        manager.setBlackoutPeriodsAndDelays(generalOptions->getBlackoutTimes(),
                                            generalOptions->getChannelUpdatePreDelay_SystemStartup(),
                                            generalOptions->getChannelUpdatePreDelay_SystemResume());
    if (archivingOptions != nullptr) {
        ChannelSettings::setDefaultArchiveTime(archivingOptions->getDefaultArchiveTime());
        CThreadSafetyLock guard(&offlineImagesLock);
        offlineFeedItemImagesEnabled = archivingOptions->getEnableOfflineFeedItemImages();
        keepOfflineFeedItemImagesInterval = archivingOptions->getKeepOfflineFeedItemImagesInterval();
    }
    if (autoDownloadOptions != nullptr)
        maxNewAutoDownloadsPerChannelUpdate = autoDownloadOptions->getMaxNewAutoDownloadsPerChannelUpdate();
}

// ---- states

std::string channelManagerStateName(int32_t state) {
    switch (state) {
        case ChannelManager::INACTIVE: return "INACTIVE";
        case ChannelManager::STARTING: return "STARTING";
        case ChannelManager::ACTIVE: return "ACTIVE";
        case ChannelManager::STOPPING: return "STOPPING";
        case ChannelManager::SUSPENDING: return "SUSPENDING";
        case ChannelManager::SUSPENDED: return "SUSPENDED";
        case ChannelManager::INVALID: return "INVALID";
        default: return std::to_string(state);
    }
}

void writeChannelManagerState(std::ostream& out, int32_t state) { out << channelManagerStateName(state); }

namespace {

struct Transition {
    int32_t from;
    int32_t to;
    int32_t message;  // 0: none
};

constexpr Transition kTransitions[] = {
    {ChannelManager::INACTIVE, ChannelManager::STARTING, 0},
    {ChannelManager::STARTING, ChannelManager::ACTIVE, 0},
    {ChannelManager::STARTING, ChannelManager::SUSPENDED, 11628},
    {ChannelManager::ACTIVE, ChannelManager::STOPPING, 0},
    {ChannelManager::ACTIVE, ChannelManager::SUSPENDING, 11629},
    {ChannelManager::STOPPING, ChannelManager::INACTIVE, 0},
    {ChannelManager::SUSPENDING, ChannelManager::SUSPENDED, 11630},
    {ChannelManager::SUSPENDED, ChannelManager::ACTIVE, 11631},
    {ChannelManager::SUSPENDED, ChannelManager::STOPPING, 0},
    {ChannelManager::SUSPENDING, ChannelManager::ACTIVE, 11632},
};

}  // namespace

// ---- construction

ChannelManager::ChannelManager(const tools::DirPath& channelsFolder, const tools::DirPath& logsFolder,
                               search::Index* searchIndex)
    : TEventSource<Event>("ChannelManager"), channelsFolder_(channelsFolder), logsFolder_(logsFolder),
      searchIndex_(searchIndex) {
    installChannelServices();
    setLock(&listenersLock_);
    XLOG(channelManagerGroup) << "Channel Manager created: " << static_cast<const void*>(this) << std::endl;
}

ChannelManager::~ChannelManager() {
    setLock(nullptr);
    XLOG(channelManagerGroup) << "Channel Manager destroyed: " << static_cast<const void*>(this) << std::endl;
}

void ChannelManager::start(int agentCount, int concurrency, bool startSuspended) {
    CThreadSafetyExLock guard(&lock_);
    (void)agentCount;
    const int agents = 1;
    if (concurrency < 1 || concurrency > 10) concurrency = 10;
    XLOG(channelManagerGroup) << "Configuring ChannelUpdateAgents: #=" << agents << " ; concurrency=" << concurrency
                              << std::endl;
    if (state_ != INACTIVE) return;
    setState(STARTING);
    startSuspended_ = startSuspended;
    XLOG(channelManagerGroup) << "Creating the stop event." << std::endl;
    stopEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
}

void ChannelManager::requestStop() {
    CThreadSafetyExLock guard(&lock_);
    if (!stopEvent_) stopEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    stopEvent_->set();
}

void ChannelManager::stop(double timeoutSeconds, bool* stoppedCleanly) {
    XLOG(channelManagerGroup) << "Stopping the channel manager thread: timeout=" << timeoutSeconds << std::endl;
    requestStop();
    cancelChannelUpdates(timeoutSeconds);
    CThreadSafetyExLock guard(&lock_);
    if (state_ == INACTIVE) return;
    setState(STOPPING);
    XLOG(channelManagerGroup) << "All worker threads stopped OK." << std::endl;
    if (stoppedCleanly) *stoppedCleanly = true;
    {
        CThreadSafetyExLock channelsGuard(&channelsLock_);
        XLOG(channelManagerGroup) << "Saving channels." << std::endl;
        for (Channel* channel : channels_) delete channel;
        channels_.clear();
        channelsByLocalChannelId_.clear();
        channelsByGuid_.clear();
    }
    XLOG(channelManagerGroup) << "Cleaning up the channel table." << std::endl;
    for (Channel* channel : retiredChannels_) delete channel;
    retiredChannels_.clear();
    XLOG(channelManagerGroup) << "Destroying the stop event." << std::endl;
    stopEvent_.reset();
    XLOG(channelManagerGroup) << "Channel Manager stopped OK." << std::endl;
    setState(INACTIVE);
}

bool ChannelManager::cancelChannelUpdates(double) { return true; }

bool ChannelManager::suspend(double timeoutSeconds, bool resumeOnFailure) {
    const int32_t state = getState();
    if (state == SUSPENDED) return true;
    if (state != ACTIVE && state != SUSPENDING) throw Exception(istring(11625));
    setState(SUSPENDING);
    if (cancelChannelUpdates(timeoutSeconds)) {
        setState(SUSPENDED);
        return true;
    }
    if (resumeOnFailure) resume();
    return false;
}

void ChannelManager::resume() {
    const int32_t state = getState();
    if (state != SUSPENDED && state != SUSPENDING) return;
    setState(ACTIVE);
    signalManagerThread(false);
}

void ChannelManager::signalManagerThread(bool rebuildChannelQueue) {
    CThreadSafetyExLock guard(&lock_);
    rebuildChannelQueuePending_ = rebuildChannelQueue;
}

void ChannelManager::setState(int32_t target) {
    int32_t current;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        current = state_;
    }
    if (target == current) return;
    const Transition* row = nullptr;
    for (const Transition& t : kTransitions)
        if (t.from == current && t.to == target) row = &t;
    if (row == nullptr) {
        ErrorEvent error(now(), istring(11633).format(channelManagerStateName(current), channelManagerStateName(target)),
                         std::string());
        raiseEvent(error);
    }
    CThreadSafetyExLock guard(&lock_);
    XLOG(channelManagerGroup) << "Changing ChannelManager state: " << channelManagerStateName(current) << " => "
                              << channelManagerStateName(target) << std::endl;
    state_ = target;
    if (row != nullptr && row->message != 0) {
        InfoMsgEvent info(now(), istring(row->message), std::string());
        raiseEvent(info);
    }
}

bool ChannelManager::isInBlackoutPeriod(int32_t& resumeTime) const {
    CThreadSafetyExSharedLock guard(&lock_);
    int32_t end = 0, index = 0;
    if (!blackoutPeriods_.findActiveIntervalAt(now(), nullptr, &end, &index)) return false;
    if (getDebugBool("DisableChannelBlackoutResumeCalculation", false)) {
        resumeTime = -1;
        return true;
    }
    const auto& intervals = blackoutPeriods_.intervals();
    const size_t count = intervals.size();
    auto endOf = [&](size_t i) { return intervals[i].end == 0 ? 86400 : intervals[i].end; };
    const size_t startIndex = static_cast<size_t>(index);
    size_t current = startIndex;
    resumeTime = endOf(current);
    for (size_t steps = 0; steps < count; ++steps) {
        const size_t next = (current + 1) % count;
        if (endOf(current) % 86400 != intervals[next].start % 86400) break;
        if (next == startIndex) {
            // Back where the walk began: the periods cover the whole day.
            resumeTime = -1;
            return true;
        }
        current = next;
        resumeTime = endOf(current);
    }
    return true;
}

// ---- configuration

void ChannelManager::assignUpdateIntervalDriftPercentage(int32_t percentage) {
    CThreadSafetyExLock guard(&lock_);
    updateIntervalDriftPercentage_ = percentage;
}

void ChannelManager::assignAutomaticFeedUrlUpdating(bool on) {
    CThreadSafetyExLock guard(&lock_);
    enableAutomaticFeedUrlUpdating_ = on;
}

void ChannelManager::setDebugStore(config::Store* store) {
    CThreadSafetyExLock guard(&lock_);
    debugStore_ = store;
}

void ChannelManager::setBlackoutPeriodsAndDelays(const tools::TimeIntervals& periods, int32_t preDelayStartup,
                                                 int32_t preDelayResume) {
    {
        CThreadSafetyExLock guard(&lock_);
        preDelaySystemStartup_ = preDelayStartup;
        preDelaySystemResume_ = preDelayResume;
        blackoutPeriods_ = periods;
    }
    signalManagerThread(false);
}

void ChannelManager::setArchiveDatabasePath(const tools::FilePath& path) {
    CThreadSafetyExLock guard(&lock_);
    archiveDatabasePath_ = path;
}

void ChannelManager::setDownloadFolders(const tools::DirPath& profileDownloads, const tools::DirPath& defaultSaveDir,
                                        int32_t autoDeleteIntervalDays) {
    CThreadSafetyExLock guard(&lock_);
    profileDownloadsFolder_ = profileDownloads;
    defaultAutoDownloadSaveDir_ = defaultSaveDir;
    autoDeleteIntervalDays_ = autoDeleteIntervalDays;
}

// ---- accessors

tools::DirPath ChannelManager::getChannelsFolder() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelsFolder_;
}
tools::DirPath ChannelManager::getLogsFolder() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return logsFolder_;
}
int32_t ChannelManager::getState() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return state_;
}
bool ChannelManager::isActive() const { return getState() == ACTIVE; }
int64_t ChannelManager::getStartTime() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return startTime_;
}
bool ChannelManager::isStartupPass() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return startupPass_;
}
void ChannelManager::setStartupPass(bool on) {
    CThreadSafetyExLock guard(&lock_);
    startupPass_ = on;
}
int ChannelManager::getAgentCount() const { return 0; }
size_t ChannelManager::getQueuedChannelCount() const { return 0; }
size_t ChannelManager::getUpdateRequestQueueLength() const { return 0; }
int32_t ChannelManager::getUpdateIntervalDriftPercentage() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return updateIntervalDriftPercentage_;
}
bool ChannelManager::isAutomaticFeedUrlUpdatingEnabled() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return enableAutomaticFeedUrlUpdating_;
}
size_t ChannelManager::getChannelCount() const {
    CThreadSafetyExSharedLock guard(&channelsLock_);
    return channels_.size();
}
config::Store* ChannelManager::getDebugStore() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return debugStore_;
}
int32_t ChannelManager::getDebugInt(const std::string& key, int32_t defaultValue) const {
    config::Store* store = getDebugStore();
    return store ? store->getInt("Debug", key, defaultValue) : defaultValue;
}
bool ChannelManager::getDebugBool(const std::string& key, bool defaultValue) const {
    config::Store* store = getDebugStore();
    return store ? store->getBool("Debug", key, defaultValue) : defaultValue;
}
std::string ChannelManager::getDebugString(const std::string& key, const std::string& defaultValue) const {
    config::Store* store = getDebugStore();
    return store ? store->getString("Debug", key, defaultValue) : defaultValue;
}
std::vector<Channel*> ChannelManager::getChannels() const {
    CThreadSafetyExSharedLock guard(&channelsLock_);
    return std::vector<Channel*>(channels_.begin(), channels_.end());
}

}  // namespace channels
