/*
 * Runs the life of a channel manager: it starts one update agent and two worker threads, moves
 * through a table of states, and ends the workers again before it frees what they use. Options
 * from outside are copied in under a lock and read back through small locked accessors. A stop or
 * a suspend first signals the workers, then waits for a limited time, and the result of that wait
 * decides the next state. Manager fields are guarded by lock_, the channel list by channelsLock_
 * and the channel queue by channelQueueLock_; where two are held together here, lock_ is taken
 * first. A few process-wide values sit outside the manager, as atomics or under a lock of their
 * own.
 */
#include "channels/channelManager.h"

#include "channels/channel.h"
#include "channels/channelHook.h"
#include "channels/channelHookLibrary.h"
#include "channels/channelUpdateAgent.h"
#include "channels/channelServices.h"
#include "channels/exception.h"
#include "channels/istring.h"
#include "download/downloadEvents.h"
#include "download/downloadManager.h"
#include "platform/event.h"
#include "platform/threadId.h"
#include "shared/archivingOptions.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "tools/stopWatch.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <ostream>
#include <sstream>

namespace channels {

using internal::istring;

// ---- process-wide values

namespace {
// Held by address and not owned: whoever calls setShutdownEvent must keep the event alive for as
// long as this points to it. Null means that no shutdown can be seen.
std::atomic<platform::Event*> shutdownEvent{nullptr};
std::atomic<int32_t> maxNewAutoDownloadsPerChannelUpdate{-1};
// Guards the two values below, which setBlackoutPeriods writes in one hold of the lock.
CThreadSafety offlineImagesLock;
bool offlineFeedItemImagesEnabled = false;
int32_t keepOfflineFeedItemImagesInterval = 14;
}  // namespace

void setShutdownEvent(platform::Event* event) { shutdownEvent = event; }
platform::Event* getShutdownEvent() { return shutdownEvent.load(); }

bool isShuttingDown() {
    // Loaded once into a local, so that the null test and the isSet call work on the same pointer
    // even if setShutdownEvent runs in between.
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

// Spreads the option groups over the manager and the process-wide values. A group passed as null
// leaves its own settings as they were, apart from the housekeeping call, which takes values from
// two groups.
void setBlackoutPeriods(const shared::ArchivingOptions* archivingOptions, const shared::BasicOptions* generalOptions,
                        ChannelManager& manager, const shared::AutoDownloadOptions* autoDownloadOptions) {
    if (generalOptions != nullptr)
        manager.setBlackoutPeriodsAndDelays(generalOptions->getBlackoutTimes(),
                                            generalOptions->getChannelUpdatePreDelay_SystemStartup(),
                                            generalOptions->getChannelUpdatePreDelay_SystemResume());
    // One call carries fields of both groups, so a missing group contributes zeros: with
    // archivingOptions alone, both intervals are set to 0 along with the new history length.
    if (generalOptions != nullptr || archivingOptions != nullptr) {
        manager.setHouseKeepingOptions(generalOptions ? generalOptions->getChannelHouseKeepingInterval() : 0,
                                       generalOptions ? generalOptions->getChannelHouseKeepingOverdueInterval() : 0,
                                       archivingOptions ? archivingOptions->getMaxArchiveItemHistory() : 0);
    }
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
        // A number outside the known states is printed as digits, so logs and error texts still
        // show it.
        default: return std::to_string(state);
    }
}

void writeChannelManagerState(std::ostream& out, int32_t state) { out << channelManagerStateName(state); }

namespace {

// One permitted change of state. A message other than 0 is the text number that setState puts into
// an information event when the change is made.
struct Transition {
    int32_t from;
    int32_t to;
    int32_t message;  // 0: none
};

// Looked up by setState. A pair of from and to may appear once, because the search there keeps the
// last match. A successful suspend from ACTIVE uses two rows, ACTIVE to SUSPENDING with 11629 and
// then SUSPENDING to SUSPENDED with 11630, while a resume before the agents are idle takes the
// last row.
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

namespace {

// The download manager's end and clean-up of a file, told to the channel
// that asked for it.
class AutoDownloadListener : public download::EventListener {
public:
    // Keeps a reference to the manager, so the listener must not outlive it; the manager owns it
    // through downloadListener_ and unregisters it in its destructor.
    explicit AutoDownloadListener(ChannelManager& manager) : download::EventListener("ChannelManager"), manager_(manager) {}
    void onDownloadEnd(const download::DownloadEndEvent& event) override {
        manager_.onAutoDownloadCompleted(
            {event.getUrl().toString(), event.getSaveFilename(), event.getItemId(), event.getParentId()});
    }
    void onDownloadCleanup(const download::DownloadCleanupEvent& event) override {
        // The third field, which carries the item id when a download ends, is filled with 0 here.
        manager_.onAutoDownloadCleanup({event.getUrl().toString(), event.getSaveFilename(), 0, event.getParentId()});
    }

private:
    ChannelManager& manager_;
};

}  // namespace

ChannelManager::ChannelManager(const tools::DirPath& channelsFolder, const tools::DirPath& logsFolder,
                               search::Index* searchIndex)
    : TEventSource<Event>("ChannelManager"), channelsFolder_(channelsFolder), logsFolder_(logsFolder),
      searchIndex_(searchIndex), downloadListener_(std::make_unique<AutoDownloadListener>(*this)) {
    installChannelServices();
    // The event source base gets a lock separate from lock_, so work on the listeners does not
    // compete with the manager's own fields.
    setLock(&listenersLock_);
    XLOG(channelManagerGroup) << "Channel Manager created: " << static_cast<const void*>(this) << std::endl;
}

ChannelManager::~ChannelManager() {
    // A scheduler thread that was killed never unregistered.
    download::DownloadManager::getInstance().removeHandler(downloadListener_.get());
    // Members are destroyed before the base class, so the base has to let go of listenersLock_
    // while that lock still exists.
    setLock(nullptr);
    XLOG(channelManagerGroup) << "Channel Manager destroyed: " << static_cast<const void*>(this) << std::endl;
}

// ---- threads

ManagedThread::~ManagedThread() {
    // Destroying a std::thread that is still joinable terminates the process, so it is joined or
    // detached here. The join is chosen when the body has already ended, which keeps the
    // destructor from waiting on a long-running thread.
    if (thread_.joinable()) {
        if (ended_ && ended_->isSet())
            thread_.join();
        else
            thread_.detach();
    }
}

void ManagedThread::start(std::function<int()> body, const std::string& name) {
    ended_ = std::make_shared<platform::Event>(platform::Event::Reset::Manual, false);
    // The thread holds its own share of the event. After a detach the ManagedThread may be gone,
    // and the thread can still set the event as its last act.
    std::shared_ptr<platform::Event> ended = ended_;
    thread_ = std::thread([body = std::move(body), ended, name] {
        platform::nameThisThread(name);
        // An exception that left the thread function would terminate the process. It is logged
        // instead, and the event below is set in either case, so a waiter does not mistake a
        // failed thread for a running one.
        try {
            body();
        } catch (...) {
            XLOG_ALWAYS() << "- ERROR: a channel thread ended with an exception." << std::endl;
        }
        ended->set();
    });
}

// False before start, after the body has ended, and also after abandon, since a detached thread is
// no longer joinable even if it still runs.
bool ManagedThread::isRunning() const { return thread_.joinable() && ended_ && !ended_->isSet(); }

// Waits for the body to end and then joins, returning false on a time-out with the thread left
// joinable for a later wait. A time of 2.5 becomes 2500 ms, and a negative one is passed on as -1.
bool ManagedThread::wait(double timeoutSeconds) {
    // With no thread started, or one already joined or abandoned, there is nothing to wait for.
    // This also keeps ended_ from being used before start has created it.
    if (!thread_.joinable()) return true;
    const int64_t ms = timeoutSeconds < 0 ? -1 : static_cast<int64_t>(timeoutSeconds * 1000);
    if (!ended_->wait(ms)) return false;
    // Short, because setting the event is the last statement of the thread.
    thread_.join();
    return true;
}

// Gives up the handle while the thread goes on. From here wait returns true and isRunning returns
// false, so neither can tell whether the thread has really ended.
void ManagedThread::abandon() {
    if (thread_.joinable()) thread_.detach();
}

platform::Event* ManagedThread::endedEvent() { return ended_.get(); }

// ---- start and stop

void ChannelManager::start(int agentCount, int concurrency, bool startSuspended) {
    // Held for the whole start, while setState and the debug getters called below take lock_
    // again; the lock therefore has to be re-entrant.
    CThreadSafetyExLock guard(&lock_);
    (void)agentCount;
    // The system runs exactly one agent; its concurrency gives parallelism.
    const int agents = 1;
    // A value outside 1 to 10 becomes 10 and is not moved to the nearer bound: both 0 and 25 give
    // 10, while 3 stays 3.
    if (concurrency < 1 || concurrency > 10) concurrency = 10;
    XLOG(channelManagerGroup) << "Configuring ChannelUpdateAgents: #=" << agents << " ; concurrency=" << concurrency
                              << std::endl;
    // A second start has no effect until the manager is INACTIVE again.
    if (state_ != INACTIVE) return;
    setState(STARTING);
    startSuspended_ = startSuspended;
    XLOG(channelManagerGroup) << "Creating the stop event." << std::endl;
    // The events, the emptied queues and the agent are set up before the threads below are
    // started, so neither thread can find them half built.
    stopEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    archiveUpdateRequestEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    archiveUpdateRequestCompleteEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    managerThreadEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    // Resets itself once a waiter has been released, unlike the other events here. That is why
    // cancelChannelUpdates sets it again on each pass of its loop.
    cancelChannelUpdateAgentsEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Auto, false);
    XLOG(channelManagerGroup) << "Creating the channel queue." << std::endl;
    {
        CThreadSafetyExLock queueGuard(&channelQueueLock_);
        clearChannelQueueLocked();
    }
    channelsBeingUpdated_.clear();
    channelUpdateRequestQueue_.clear();
    XLOG(channelManagerGroup) << "Creating the channel update request queue semaphore." << std::endl;
    channelUpdateRequestQueueEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    XLOG(channelManagerGroup) << "Initializing the channel update agents (" << agents << ")." << std::endl;
    agentConcurrency_ = concurrency;
    agents_.clear();
    const bool reserved = agents > 1 && !getDebugBool("DisableReservedChannelUpdateAgent", false);
    for (int i = 0; i < agents; ++i)
        agents_.push_back(std::make_unique<ChannelUpdateAgent>(this, concurrency, reserved && i == 0));
    XLOG(channelManagerGroup) << "Starting the archive update thread." << std::endl;
    try {
        archiveUpdateThread_ = std::make_unique<ManagedThread>();
        // The body captures the manager itself, so the manager has to outlive the thread. The hook
        // setting is made inside the body, so it runs on the new thread before its main loop.
        archiveUpdateThread_->start([this] {
            setHookEventsDeliveredLater(true);
            return archiveUpdateThreadMain();
        }, "channelArchive");
    } catch (const std::exception&) {
        throw Exception(istring(11623));
    }
    // The downloader is optional; stop makes the same null test before it asks it to end.
    if (IOfflineContentDownloader* downloader = getOfflineContentDownloader())
        downloader->start(*this, getDebugInt("DownloadOfflineFeedItemsIdleWakeUpInterval", 300));
    XLOG(channelManagerGroup) << "Starting the channel manager thread." << std::endl;
    try {
        schedulerThread_ = std::make_unique<ManagedThread>();
        schedulerThread_->start([this] {
            setHookEventsDeliveredLater(true);
            return schedulerThreadMain();
        }, "channelSchedule");
    } catch (const std::exception&) {
        throw Exception(istring(11624));
    }
    XLOG(channelManagerGroup) << "Channel manager started OK." << std::endl;
}

void ChannelManager::requestStop() {
    CThreadSafetyExLock guard(&lock_);
    // A stop may be requested before start has made the event. Creating it here lets the request
    // be recorded; a later start replaces it with an unset one.
    if (!stopEvent_) stopEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    stopEvent_->set();
}

// True for a stop of this manager as well as for a shutdown of the whole process.
bool ChannelManager::isStopping() const { return stopRequested() || isShuttingDown(); }

// Signals first, waits second, frees last. The waits run without lock_, since a worker that needs
// the lock to finish would otherwise hold up its own end. Channels, agents and events are freed
// when the workers have ended in time; otherwise they stay in place. The caller learns which case
// it was through stoppedCleanly, which may be null.
void ChannelManager::stop(double timeoutSeconds, bool* stoppedCleanly) {
    XLOG(channelManagerGroup) << "Stopping the channel manager thread: timeout=" << timeoutSeconds << std::endl;
    requestStop();
    // A hook library that hangs in a call would hold the update agent past
    // its stop's time-out, and the agent would then go on with channels
    // freed below: its calls end now, and new ones fail while the stop
    // runs.
    internal::abandonLibraryCalls();
    // Its destructor lets library calls through again on each way out of the function, including
    // the early returns and an exception.
    struct AllowCallsAtTheEnd {
        ~AllowCallsAtTheEnd() { internal::allowLibraryCalls(); }
    } allowCallsAtTheEnd;
    clearChannelQueue();
    // Takes at most 2 seconds: a timeout of 10 gives 2, a timeout of 0.5 gives 0.5. The result is
    // not needed, as the waits below decide. The watch starts afterwards, so this time comes on
    // top of timeoutSeconds.
    cancelChannelUpdates(std::min(timeoutSeconds, 2.0));
    IOfflineContentDownloader* downloader = getOfflineContentDownloader();
    if (downloader != nullptr) downloader->requestStop();

    // The scheduler stops the agent as it ends; the archive update thread
    // ends at the stop event.
    bool allEnded = true;
    CStopWatch watch;
    watch.start();
    // The three waits share one budget: of 10 seconds, a scheduler that takes 7 leaves 3 for the
    // others. The floor of 0 matters because ManagedThread::wait turns a negative time into -1
    // instead of returning at once.
    auto left = [&] { return std::max(0.0, timeoutSeconds - watch.elapsed()); };
    if (schedulerThread_ && !schedulerThread_->wait(left())) allEnded = false;
    if (archiveUpdateThread_ && !archiveUpdateThread_->wait(left())) allEnded = false;
    if (downloader != nullptr && !downloader->waitForStop(left())) allEnded = false;
    // The scheduler ends once it has given up on an agent's thread; that
    // thread still runs on the manager's channels.
    if (agentLeftRunning_.exchange(false)) allEnded = false;

    CThreadSafetyExLock guard(&lock_);
    // Nothing was running, or another stop got here first. The caller's stoppedCleanly keeps the
    // value it had.
    if (state_ == INACTIVE) return;
    setState(STOPPING);
    if (!allEnded) {
        // Threads are never killed here: the one that did not end is left to
        // end by itself, and nothing it may still touch is freed below.
        XLOG_ALWAYS() << "Couldn't stop the worker threads (rc=timeout) - leaving them to end." << std::endl;
        if (stoppedCleanly) *stoppedCleanly = false;
    } else {
        XLOG(channelManagerGroup) << "All worker threads stopped OK." << std::endl;
        if (stoppedCleanly) *stoppedCleanly = true;
    }
    // Threads that ended were already joined in wait, so their objects can go. In the other case
    // both are detached, whichever of them was late.
    if (allEnded) {
        schedulerThread_.reset();
        archiveUpdateThread_.reset();
    } else {
        if (schedulerThread_) schedulerThread_->abandon();
        if (archiveUpdateThread_) archiveUpdateThread_->abandon();
        // Kept: a thread still running holds the manager, its channels and
        // its events.
        XLOG_ALWAYS() << "- channels, agents and events are kept for the threads still running." << std::endl;
        // Set directly, without setState. The row from STOPPING to INACTIVE has no message, so no
        // event is lost by this.
        state_ = INACTIVE;
        return;
    }
    {
        // The lookup tables are emptied in the same hold of the lock as the deletes, so code that
        // reads them under channelsLock_ does not come upon a deleted channel.
        CThreadSafetyExLock channelsGuard(&channelsLock_);
        XLOG(channelManagerGroup) << "Saving channels." << std::endl;
        for (Channel* channel : channels_) delete channel;
        channels_.clear();
        channelsByLocalChannelId_.clear();
        channelsByGuid_.clear();
    }
    XLOG(channelManagerGroup) << "Cleaning up the channel table." << std::endl;
    // Retired channels are kept apart from channels_, so they need a delete of their own.
    for (Channel* channel : retiredChannels_) delete channel;
    retiredChannels_.clear();
    channelsSkippingUpdates_.clear();
    channelsBeingUpdated_.clear();
    channelUpdateRequestQueue_.clear();
    XLOG(channelManagerGroup) << "Destroying the channel update agents." << std::endl;
    agents_.clear();
    XLOG(channelManagerGroup) << "Destroying the CancelChannelUpdateAgents event." << std::endl;
    // Still under lock_, as are the resets below. Methods such as signalManagerThread and
    // cancelChannelUpdates test the pointer under the same lock, and so find either a live event
    // or null.
    cancelChannelUpdateAgentsEvent_.reset();
    XLOG(channelManagerGroup) << "Destroying the channel manager thread event." << std::endl;
    managerThreadEvent_.reset();
    XLOG(channelManagerGroup) << "Destroying the channel update request queue semaphore." << std::endl;
    channelUpdateRequestQueueEvent_.reset();
    XLOG(channelManagerGroup) << "Destroying the stop event." << std::endl;
    stopEvent_.reset();
    archiveUpdateRequestEvent_.reset();
    archiveUpdateRequestCompleteEvent_.reset();
    XLOG(channelManagerGroup) << "Channel Manager stopped OK." << std::endl;
    setState(INACTIVE);
}

// Asks the agents to cancel and polls until they are idle. With no agents it returns true at once.
// The time is tested at the end of a pass, so even a timeout of 0 gives one signal, a pause of 50
// ms and a second look.
bool ChannelManager::cancelChannelUpdates(double timeoutSeconds) {
    CStopWatch watch;
    watch.start();
    for (;;) {
        bool allIdle = true;
        {
            CThreadSafetyExSharedLock guard(&lock_);
            if (cancelChannelUpdateAgentsEvent_) cancelChannelUpdateAgentsEvent_->set();
            for (const auto& agent : agents_)
                if (!agent->isIdle()) allIdle = false;
        }
        if (allIdle) return true;
        // Sleeps with lock_ released, so that the agents and other callers can take it meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            CThreadSafetyExSharedLock guard(&lock_);
            allIdle = true;
            for (const auto& agent : agents_)
                if (!agent->isIdle()) allIdle = false;
        }
        if (allIdle) return true;
        if (watch.elapsed() >= timeoutSeconds) return false;
    }
}

bool ChannelManager::suspend(double timeoutSeconds, bool resumeOnFailure) {
    const int32_t state = getState();
    if (state == SUSPENDED) return true;
    // SUSPENDING is accepted so that a suspend that timed out can be tried again; setState then
    // finds the state unchanged and raises no second event.
    if (state != ACTIVE && state != SUSPENDING) throw Exception(istring(11625));
    setState(SUSPENDING);
    if (cancelChannelUpdates(timeoutSeconds)) {
        setState(SUSPENDED);
        return true;
    }
    // Without resumeOnFailure the state stays SUSPENDING after a time-out, and the caller has to
    // call suspend again or resume.
    if (resumeOnFailure) resume();
    return false;
}

void ChannelManager::resume() {
    const int32_t state = getState();
    // Accepts SUSPENDING too, which is how a failed suspend is taken back. In other states the
    // call does nothing.
    if (state != SUSPENDED && state != SUSPENDING) return;
    setState(ACTIVE);
    // Wakes the scheduler, so that it need not sit out its current wait before it sees the new
    // state.
    signalManagerThread(false);
}

void ChannelManager::signalManagerThread(bool rebuildChannelQueue) {
    CThreadSafetyExLock guard(&lock_);
    rebuildChannelQueuePending_ = rebuildChannelQueue;
    // The event is missing before start and after a clean stop. The options can be set at those
    // times too, and they end in this call.
    if (managerThreadEvent_) managerThreadEvent_->set();
}

// Changes the state and reports it. A change to the current state is dropped silently. One that is
// not in the table raises an error event but is still carried out, so the table governs the
// messages and does not block a change.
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
    // Held through the assignment and the information event, so that event is raised with lock_
    // held.
    CThreadSafetyExLock guard(&lock_);
    XLOG(channelManagerGroup) << "Changing ChannelManager state: " << channelManagerStateName(current) << " => "
                              << channelManagerStateName(target) << std::endl;
    state_ = target;
    if (row != nullptr && row->message != 0) {
        InfoMsgEvent info(now(), istring(row->message), std::string());
        raiseEvent(info);
    }
}

// Tells whether now lies in a blackout period and when the blackout ends. Periods that touch are
// treated as one. resumeTime is a second of the day from 1 to 86400, or -1 when no end is worked
// out; it is written only when the result is true.
bool ChannelManager::isInBlackoutPeriod(int32_t& resumeTime) const {
    CThreadSafetyExSharedLock guard(&lock_);
    int32_t end = 0, index = 0;
    if (!blackoutPeriods_.findActiveIntervalAt(now(), nullptr, &end, &index)) return false;
    if (getDebugBool("DisableChannelBlackoutResumeCalculation", false)) {
        resumeTime = -1;
        return true;
    }
    // A reference into blackoutPeriods_, valid because the shared lock above is held until the
    // function returns.
    const auto& intervals = blackoutPeriods_.intervals();
    const size_t count = intervals.size();
    // An end of 0 stands for midnight at the close of the day and is counted as 86400.
    auto endOf = [&](size_t i) { return intervals[i].end == 0 ? 86400 : intervals[i].end; };
    const size_t startIndex = static_cast<size_t>(index);
    size_t current = startIndex;
    resumeTime = endOf(current);
    // Follows periods that join end to start. Take 79200 to 0 followed by 0 to 21600, with now in
    // the first: the end is 86400, which modulo 86400 equals the next start 0, so resumeTime
    // becomes 21600. The first period's start, 79200, does not match that, and the walk breaks
    // off. The count of steps bounds the loop.
    for (size_t steps = 0; steps < count; ++steps) {
        const size_t next = (current + 1) % count;
        if (endOf(current) % 86400 != intervals[next].start % 86400) break;
        // A single period from 0 to 0 gets here on the first step, as it is its own neighbour.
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
    // Called after the block has released lock_, and needed so that the scheduler takes note of
    // the new periods without waiting for its next wake-up.
    signalManagerThread(false);
}

void ChannelManager::setHouseKeepingOptions(int32_t intervalHours, int32_t overdueHours,
                                            int32_t maxArchiveItemHistoryDays) {
    CThreadSafetyExLock guard(&lock_);
    houseKeepingInterval_ = intervalHours;
    houseKeepingOverdueInterval_ = overdueHours;
    maxArchiveItemHistory_ = maxArchiveItemHistoryDays;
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
    // This getter and those below return copies or plain values taken under the lock, so a caller
    // may go on using the result after a setter has run.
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
int ChannelManager::getAgentCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return static_cast<int>(agents_.size());
}
int ChannelManager::getAgentConcurrency() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return agentConcurrency_;
}
ChannelUpdateAgent* ChannelManager::getAgent(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_);
    // Null past the end. The agent stays owned by agents_, so the pointer is good until a start or
    // a clean stop empties that list.
    return index < agents_.size() ? agents_[index].get() : nullptr;
}
tools::FilePath ChannelManager::getArchiveDatabasePath() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return archiveDatabasePath_;
}
size_t ChannelManager::getQueuedChannelCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelsBeingUpdated_.size();
}
size_t ChannelManager::getUpdateRequestQueueLength() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelUpdateRequestQueue_.size();
}
int32_t ChannelManager::getUpdateIntervalDriftPercentage() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return updateIntervalDriftPercentage_;
}
bool ChannelManager::isAutomaticFeedUrlUpdatingEnabled() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return enableAutomaticFeedUrlUpdating_;
}
size_t ChannelManager::getChannelCount() const {
    // The channel list has its own lock, so counting or copying it does not wait for holders of
    // lock_ alone.
    CThreadSafetyExSharedLock guard(&channelsLock_);
    return channels_.size();
}
config::Store* ChannelManager::getDebugStore() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return debugStore_;
}
int32_t ChannelManager::getDebugInt(const std::string& key, int32_t defaultValue) const {
    // The pointer is fetched under lock_ but used after its release, so the store must stay alive
    // while it is set here. Without a store the default is returned, as in the two getters below.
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
    // Copies the pointers and not the channels. A caller can walk the result without the lock, but
    // the channels remain the manager's and are deleted by a clean stop.
    return std::vector<Channel*>(channels_.begin(), channels_.end());
}

}  // namespace channels
