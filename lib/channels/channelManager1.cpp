// The scheduler: the channel manager's own thread and the queue operations
// that feed it. It keeps every automatically updated channel in the channel
// queue in the order of its next update time and moves the due ones into
// the update request queue, from which the update agent takes them.

#include "channels/autoSaveSyncDataJob.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/channelUpdateAgent.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "channels/searchChannel.h"
#include "channels/updateLogGroups.h"
#include "download/downloadEvents.h"
#include "download/downloadManager.h"
#include "jobs/jobManager.h"
#include "net/connectivity.h"
#include "net/url.h"
#include "platform/event.h"
#include "search/index.h"
#include "search/searchAgent.h"
#include "tools/dateTime.h"
#include "tools/stopWatch.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

namespace channels {

using internal::istring;

namespace internal {
// The table is built on the first call, and C++ makes that first construction happen once even
// when several threads arrive together. The three functions each own a separate table, so timing a
// channel in one leaves the other two untouched.
UpdateTimingTable& requestQueueTiming() {
    static UpdateTimingTable table;
    return table;
}
UpdateTimingTable& updateTiming() {
    static UpdateTimingTable table;
    return table;
}
UpdateTimingTable& fetchTiming() {
    static UpdateTimingTable table;
    return table;
}
}  // namespace internal

namespace {

std::string timeText(int64_t time) {
    std::ostringstream out;
    out << time;
    return out.str();
}

}  // namespace

// ---- the thread

int ChannelManager::schedulerThreadMain() {
    XLOG(channelManagerGroup) << "Channel manager worker thread started." << std::endl;
    {
        // Agents start before the channels are loaded. One that fails to start is reported as
        // number i + 1 of count, and the loop goes on to the next, so a single failure does not
        // stop the manager.
        const size_t count = agents_.size();
        XLOG(channelManagerGroup) << "Starting " << count << " channel update agents." << std::endl;
        for (size_t i = 0; i < count; ++i) {
            try {
                agents_[i]->start();
            } catch (const std::exception& e) {
                ErrorEvent error(now(), istring(11634).format(std::to_string(i + 1), std::to_string(count)), e.what());
                raiseEvent(error);
            }
        }
    }
    try {
        // A failed load is reported and the thread carries on; the queue is later built from
        // whatever channels_ then holds.
        loadChannels();
    } catch (const std::exception& e) {
        ErrorEvent error(now(), istring(11635), e.what());
        raiseEvent(error);
    }
    download::DownloadManager::getInstance().addHandler(downloadListener_.get());
    {
        CThreadSafetyExLock guard(&lock_);
        // Written under lock_ here and set back to 0 under the same lock when the thread ends.
        startTime_ = now();
    }
    if (getDebugBool("ValidateChannelQueue", false)) {
        InfoMsgEvent info(now(), istring(11636), std::string());
        raiseEvent(info);
    }
    // The state must be set before the queue is built, because rebuildChannelQueue reads it to
    // decide whether to signal this thread.
    setState(startSuspended_ ? SUSPENDED : ACTIVE);
    {
        ChannelManagerStartedEvent started(now());
        raiseEvent(started);
    }
    // The flag stays set until the first pass that reaches dispatchDueChannels. Passes that end
    // early because of a suspension, a delay, a blackout or a missing connection do not use it up.
    setStartupPass(true);
    rebuildChannelQueue(true, true);
    // From here a value other than 0 is the time at which updates may begin. With a delay of 60 at
    // time 1000 it becomes 1060, and the loop counts down to it.
    if (preDelaySystemStartup_ > 0) updatesDelayedUntil_ = now() + preDelaySystemStartup_;

    platform::Event* shutdown = getShutdownEvent();
    // The order matters: the events that end the loop come first and the wake-up event last. With
    // a shutdown event wakeIndex is 2, without one it is 1, and an index below it means stop.
    std::vector<platform::Event*> waitSet{stopEvent_.get()};
    if (shutdown) waitSet.push_back(shutdown);
    waitSet.push_back(managerThreadEvent_.get());
    const int wakeIndex = static_cast<int>(waitSet.size()) - 1;
    XLOG(channelManagerGroup) << "Starting the main channel manager loop." << std::endl;
    int64_t idleStart = 0;
    channelUpdateStats_.reset();

    for (;;) {
        try {
            // A pending delay is polled once a second so that its countdown advances; otherwise
            // the wait depends on the channel queue. The value is in seconds and waitAny gets it
            // times 1000.
            const int64_t delay = updatesDelayedUntil_.load() != 0 ? 1 : getSecondsUntilChannelQueueCheck(debugStore_);
            XLOG(channelManagerGroup) << "Waiting to check the channel queue: delay=" << delay << std::endl;
            CStopWatch waited;
            waited.start();
            const int which =
                platform::waitAny(std::span<platform::Event* const>(waitSet.data(), waitSet.size()), delay * 1000);
            setLastChannelQueueCheckTime(now());
            // Thrown inside the try, so a failed wait is reported by the handler below and tried
            // again after its pause.
            if (which == platform::kWaitFailed) throw RuntimeError("wait failed");
            if (which >= 0 && which < wakeIndex) break;
            if (which == platform::kWaitTimeout) channelManagerMainLoopTimeoutStat.addSample(waited.stop());
            if (which == wakeIndex) {
                channelManagerMainLoopSignalledStat.addSample(waited.stop());
                // Reset before the work is done: a signal that arrives during this pass stays set
                // and ends the next wait at once. A reset at the end of the pass would lose it.
                managerThreadEvent_->reset();
                bool rebuild = false;
                {
                    // The flag is read and cleared in one step, so a request made later is kept
                    // for the next pass. The rebuild runs after lock_ is released because it takes
                    // channelQueueLock_, and dispatchDueChannels takes those two locks in the
                    // opposite order, channelQueueLock_ first.
                    CThreadSafetyExLock guard(&lock_);
                    rebuild = rebuildChannelQueuePending_;
                    rebuildChannelQueuePending_ = false;
                }
                if (rebuild) rebuildChannelQueue(false, false);
            }
            const int32_t state = getState();
            // A suspended manager has already consumed the wake-up and done any pending rebuild,
            // but it sends out no channels and does no house-keeping.
            if (state == SUSPENDING || state == SUSPENDED) {
                std::this_thread::yield();
                continue;
            }
            if (const int64_t until = updatesDelayedUntil_.load(); until != 0) {
                const int64_t left = until - now();
                // An expired delay is cleared and the pass goes on below, so due channels need not
                // wait for another round.
                if (left <= 0) {
                    updatesDelayedUntil_ = 0;
                    XLOG(operationsGroup) << "Channel updates have been resumed." << std::endl;
                    InfoMsgEvent info(now(), istring(11643), std::string());
                    raiseEvent(info);
                } else {
                    // Limits the notices to multiples of five seconds. With 12 seconds left, they
                    // come at 10 and at 5, provided a pass falls in that second.
                    if (left % 5 == 0) {
                        XLOG(operationsGroup) << "Channel updates are being delayed (" << left << " "
                                              << (left == 1 ? "second" : "seconds") << " left)." << std::endl;
                        InfoMsgEvent info(now(),
                                          left == 1 ? std::string(istring(11717))
                                                    : std::string(istring(11716).format(std::to_string(left))),
                                          std::string());
                        raiseEvent(info);
                    }
                    continue;
                }
            }
            int32_t resume = 0;
            if (isInBlackoutPeriod(resume)) {
                XLOG(operationsGroup) << "Channel updates are blacked out." << std::endl;
                // Reported on every blacked out pass; the job is queued only on those for which
                // the call returns true. The first pass outside a blackout reports false further
                // down.
                if (internal::onAutoSaveSchedulerPass(true, internal::getAutoSaveSyncDataMode()))
                    jobs::JobManager::getInstance().queueJob(std::make_unique<internal::AutoSaveSyncDataJob>());
                notBlackedOutLastPass_ = false;
                const int64_t t = now();
                // The first blacked out pass gives notice at once, later ones at most every 900
                // seconds. The time goes back to 0 when the blackout is over, so the next blackout
                // is announced immediately.
                if (lastBlackoutNoticeTime_ == 0 || t - lastBlackoutNoticeTime_ >= 900) {
                    if (resume == -1) {
                        InfoMsgEvent info(t, istring(11640), std::string());
                        raiseEvent(info);
                    } else {
                        char text[8];
                        // The resume time is in seconds and is shown as hours and minutes: 23400
                        // gives 06:30. The remainder by 24 wraps a time past midnight, so 90000
                        // gives 01:00. The value -1 means that there is no time to show and is
                        // handled above.
                        std::snprintf(text, sizeof text, "%02d:%02d", (resume / 3600) % 24, (resume / 60) % 60);
                        XLOG(operationsGroup)
                            << "Channel updates are blacked out. Service will resume at " << text << "." << std::endl;
                        InfoMsgEvent info(t, istring(11639).format(text), std::string());
                        raiseEvent(info);
                    }
                    lastBlackoutNoticeTime_ = t;
                }
                runHouseKeeping(false, true);
                continue;
            }
            lastBlackoutNoticeTime_ = 0;
            notBlackedOutLastPass_ = true;
            internal::onAutoSaveSchedulerPass(false, 0);
            // Nothing is taken from the channel queue while offline, so channels that fall due
            // keep their places and go out on a later pass with a connection. Notices follow the
            // blackout scheme with 300 seconds between them.
            if (!isConnected()) {
                const int64_t t = now();
                if (lastOfflineNoticeTime_ == 0 || t - lastOfflineNoticeTime_ >= 300) {
                    XLOG(operationsGroup) << istring(11641) << std::endl;
                    InfoMsgEvent info(t, istring(11641), std::string());
                    raiseEvent(info);
                    lastOfflineNoticeTime_ = t;
                }
                runHouseKeeping(true, false);
                continue;
            }
            lastOfflineNoticeTime_ = 0;
            validateChannelQueue();
            XLOG(channelManagerGroup) << "Checking the channel queue ; now=" << timeText(now()) << std::endl;
            if (getDebugBool("DumpChannelQueue", false) && channelManagerGroup.enabled()) {
                std::ostringstream dump;
                dumpChannelQueue(dump);
                XLOG(channelManagerGroup) << dump.str();
            }
            // Dispatching comes before the idle check, so that requests queued in this pass can
            // count as work there.
            dispatchDueChannels();
            checkIdle(idleStart);
            runHouseKeeping(true, false);
            validateChannelQueue();
        } catch (const std::exception& e) {
            // A failing pass must neither end the thread nor spin.
            ErrorEvent error(now(), istring(11637).format(e.what()), std::string());
            raiseEvent(error);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    setState(STOPPING);
    download::DownloadManager::getInstance().removeHandler(downloadListener_.get());
    {
        CThreadSafetyExLock guard(&lock_);
        // Requests that no agent has taken give up their mark here, as finishChannelUpdate will
        // not be called for them. Channels already with an agent keep theirs until that agent
        // finishes.
        for (const auto& entry : channelUpdateRequestQueue_) channelsBeingUpdated_.erase(entry.first);
        channelUpdateRequestQueue_.clear();
        if (channelUpdateRequestQueueEvent_) channelUpdateRequestQueueEvent_->reset();
    }
    const int32_t timeout = getDebugInt("StopChannelUpdateAgentTimeout", 30);
    XLOG(channelManagerGroup) << "Shutting down ChannelUpdateAgents (" << agents_.size() << "): timeout=" << timeout
                              << std::endl;
    // Agents are stopped one after another, each with the full timeout. An exception from one does
    // not keep the rest from being stopped.
    for (auto& agent : agents_) {
        try {
            if (!agent->stop(timeout)) agentLeftRunning_ = true;
        } catch (const std::exception&) {
        }
    }
    {
        CThreadSafetyExLock guard(&lock_);
        startTime_ = 0;
    }
    XLOG(channelManagerGroup) << "Channel manager worker thread ending: rc=0" << std::endl;
    return 0;
}

// Remembers the channel's latest answer, so that dispatchDueChannels can tell a channel that has
// just begun to skip updates from one that already did.
void ChannelManager::noteSkippingUpdates(Channel* channel, bool skipping) {
    if (skipping)
        channelsSkippingUpdates_.insert(channel);
    else
        channelsSkippingUpdates_.erase(channel);
}

// Takes channels from the front of the queue until one is not yet due. The stored time only gives
// the order; each channel is asked again, since its time may have changed while it was queued.
// With checkTime 100 and answers of 90, 100 and 130, the first two are dispatched and the third
// ends the walk.
void ChannelManager::dispatchDueChannels() {
    // With 0 there is no limit. With a limit of 10 and 25 channels due, 10 are dispatched and 15
    // stay at the front for later passes.
    const int32_t burst = getDebugInt("MaxChannelUpdateBurstSize", 0);
    const int64_t checkTime = now();
    int n = 0;
    ChannelSet newlySkipping;
    const bool startup = isStartupPass();
    {
        CThreadSafetyExLock guard(&channelQueueLock_);
        while (!channelQueue_.empty()) {
            // Checked for every channel because onSystemResume can set a delay from another thread
            // while this walk is under way.
            if (const int64_t until = updatesDelayedUntil_.load(); until != 0 && until > now()) break;
            Channel* channel = channelQueue_.front().channel;
            const bool wasSkipping = channelsSkippingUpdates_.count(channel) != 0;
            int64_t time = 0;
            bool skipping = false;
            const bool ok = channel->getNextUpdateTime(time, skipping);
            noteSkippingUpdates(channel, skipping);
            // No next update time means the channel is not updated automatically. It leaves the
            // queue without a request and returns through addToChannelQueue or a rebuild.
            if (!ok) {
                takeOutOfChannelQueue(channelQueue_.begin());
                continue;
            }
            // Only the change is collected, so a channel that goes on skipping is not announced on
            // every pass.
            if (!wasSkipping && skipping) newlySkipping.insert(channel);
            if (time > checkTime) break;
            takeOutOfChannelQueue(channelQueue_.begin());
            // This takes lock_ while channelQueueLock_ is held. Code that needs both must take
            // them in this order, or two threads can block each other.
            queueUpdateRequest(channel, startup ? kUpdateStartupPass : 0);
            ++n;
            if (burst > 0 && n >= burst) break;
        }
    }
    // Cleared even if no channel was due: the startup flag belongs to the first dispatching pass
    // alone.
    setStartupPass(false);
    // Reported after the queue lock is released, so the event handlers do not run under it.
    if (!newlySkipping.empty()) reportSuspendedChannels(newlySkipping);
}

// Idle means no queued channel update, no waiting request and no index work in an agent. The
// caller keeps idleStart between passes: if it was set at 1000, a pass at 1030 reports 30 seconds,
// and any work sets it back to 0.
void ChannelManager::checkIdle(int64_t& idleStart) {
    if (getQueuedChannelCount() > 0 || getUpdateRequestQueueLength() > 0 || hasIndexWork()) {
        idleStart = 0;
        return;
    }
    const int64_t t = now();
    if (idleStart == 0) idleStart = t;
    const int64_t idle = t - idleStart;
    XLOG(channelManagerIdleGroup) << "Channel Manager is idle (" << idle
                                  << "s): channelUpdateStats=" << channelUpdateStats_ << std::endl;
    // Taken once, so the event and the decisions below rest on the same counts.
    const ActivityCounters counters(channelUpdateStats_);
    ChannelManagerIdleEvent event(t, this, static_cast<uint32_t>(idle), counters);
    raiseEvent(event);
    // Search channels and agents follow the updates only while the index
    // takes its updates at once; otherwise the deferred run asks for them.
    if (counters.isActive() && !getDebugBool("DisableSearchProcessingOnChannelIdle", false) &&
        searchIndex_ != nullptr && searchIndex_->getUpdatesWindowType() == search::Index::UpdatesImmediate) {
        XLOG(channelManagerIdleGroup) << "- non-search channels were updated - updating search channels & agents"
                                      << std::endl;
        updateSearchChannels();
        runSearchAgents();
    }
    // Updates that have been reported are cleared from the statistics, so the next idle pass does
    // not start the search channels and agents again for the same ones. The idle time starts over
    // as well.
    if (counters.hasAny()) {
        XLOG(channelManagerIdleGroup) << "- channels were updated - reseting the idle timer and update stats."
                                      << std::endl;
        idleStart = 0;
        channelUpdateStats_.reset();
    }
}

// ---- the queues

void ChannelManager::insertIntoChannelQueue(Channel* channel, int64_t time) {
    // The queue is ordered by time; a new entry goes after every entry with
    // the same time. Most channels re-enter with the latest time of all, so
    // the walk starts from the back.
    auto position = channelQueue_.end();
    // With times 10, 20, 20 and 30, a new 20 passes the 30 and stops at the second 20, so it lands
    // between them. In an empty queue the loop does not run and the entry becomes the first.
    while (position != channelQueue_.begin()) {
        auto before = std::prev(position);
        if (before->time <= time) break;
        position = before;
    }
    placeInChannelQueue(channel, time, position);
}

// Each channel has one list node that is reused for as long as the index knows it. Moving it with
// splice allocates nothing and keeps the iterator in the index valid. The caller holds
// channelQueueLock_ and chooses a position that keeps the time order.
void ChannelManager::placeInChannelQueue(Channel* channel, int64_t time, ChannelQueue::iterator position) {
    auto known = channelQueueIndex_.find(channel);
    if (known == channelQueueIndex_.end()) {
        channelQueueIndex_.emplace(channel, channelQueue_.insert(position, QueueEntry{channel, time}));
        return;
    }
    const ChannelQueue::iterator entry = known->second;
    // splice must be given the list that holds the node now, and the queued flag tells which one
    // that is. The flag may therefore be changed only after the move.
    channelQueue_.splice(position, entry->queued ? channelQueue_ : channelsOutOfQueue_, entry);
    entry->time = time;
    entry->queued = true;
}

// The node is parked, not erased, so the index entry stays valid for the channel's return. The
// flag and the list must change together, as placeInChannelQueue and findQueued rely on the flag.
void ChannelManager::takeOutOfChannelQueue(ChannelQueue::iterator entry) {
    entry->queued = false;
    channelsOutOfQueue_.splice(channelsOutOfQueue_.end(), channelQueue_, entry);
}

// A parked channel is still in the index but counts as absent here. Callers must test the result
// against channelQueueIndex_.end() and hold channelQueueLock_.
std::unordered_map<Channel*, ChannelManager::ChannelQueue::iterator>::iterator ChannelManager::findQueued(
    Channel* channel) {
    auto it = channelQueueIndex_.find(channel);
    return it != channelQueueIndex_.end() && it->second->queued ? it : channelQueueIndex_.end();
}

// All three containers go together, because the index holds iterators into both lists. The caller
// must hold the lock.
void ChannelManager::clearChannelQueueLocked() {
    channelQueue_.clear();
    channelsOutOfQueue_.clear();
    channelQueueIndex_.clear();
}

// Puts a channel in its place by its current update time. With addIfAbsent false it only moves a
// channel that is already queued. With skipLookup true the channel counts as absent, so the call
// does nothing unless addIfAbsent is true.
void ChannelManager::addToChannelQueue(Channel* channel, bool addIfAbsent, bool skipLookup) {
    if (channel == nullptr) return;
    {
        CThreadSafetyExLock guard(&channelQueueLock_);
        if (isStopping()) return;
        bool present = false;
        if (!skipLookup) {
            auto it = findQueued(channel);
            if (it != channelQueueIndex_.end()) {
                // Taken out before the checks below, so a channel that is deleted, retired or
                // without a next update time stays out when they return.
                takeOutOfChannelQueue(it->second);
                present = true;
            }
        }
        if (!present && !addIfAbsent) return;
        // A deleted channel stays an object until the manager stops, but it
        // is never updated again.
        if (channel->isDeleted() || isRetired(channel)) return;
        int64_t time = 0;
        bool skipping = false;
        if (!channel->getNextUpdateTime(time, skipping)) return;
        XLOG(channelManagerGroup) << "Adding a channel to the channel queue: " << time << " "
                                  << shortChannelName(channel) << std::endl;
        insertIntoChannelQueue(channel, time);
        if (getDebugBool("DumpChannelQueue", false) && channelManagerGroup.enabled()) {
            std::ostringstream dump;
            for (const QueueEntry& entry : channelQueue_)
                dump << "- " << entry.time << " " << shortChannelName(entry.channel, false) << "\n";
            XLOG(channelManagerGroup) << "Channel queue:\n" << dump.str();
        }
    }
    const int32_t state = getState();
    // The new entry may be due before the time the scheduler is waiting for, so it is woken to
    // work out its wait again. The queue lock has been released by now.
    if (state != SUSPENDING && state != SUSPENDED) signalManagerThread(false);
    validateChannelQueue();
}

// Asks for an update out of turn. The channel leaves the channel queue first, so that the
// scheduler does not dispatch it as well. The result is false for a null or retired channel, or
// when there is no request queue event.
bool ChannelManager::requestChannelUpdate(Channel* channel, uint32_t flags) {
    if (channel == nullptr) return false;
    if (isRetired(channel)) {
        XLOG(channelManagerGroup) << "Ignoring update request for deleted channel: " << shortChannelName(channel)
                                  << std::endl;
        return false;
    }
    {
        CThreadSafetyExLock guard(&channelQueueLock_);
        auto it = findQueued(channel);
        if (it != channelQueueIndex_.end()) takeOutOfChannelQueue(it->second);
    }
    return queueUpdateRequest(channel, flags);
}

// A channel has at most one request from queueing until finishChannelUpdate. A second call in that
// time returns true, but the first request keeps its place and its flags.
bool ChannelManager::queueUpdateRequest(Channel* channel, uint32_t flags) {
    CThreadSafetyExLock guard(&lock_);
    if (channelUpdateRequestQueueEvent_ == nullptr) return false;
    if (!channelsBeingUpdated_.insert(channel).second) return true;
    XLOG(channelManagerGroup) << "Queuing channel for update: " << shortChannelName(channel) << std::endl;
    // User requests go to the front, the latest first. If requests 1 and 2 are waiting and the
    // user asks for 3 and then 4, the order becomes 4, 3, 1, 2.
    if (flags & kUpdateUserRequested)
        channelUpdateRequestQueue_.emplace_front(channel, flags);
    else
        channelUpdateRequestQueue_.emplace_back(channel, flags);
    startUpdateTiming(internal::requestQueueTiming(), channel);
    // Set under lock_, the same lock under which takeUpdateRequest resets it, so the event and the
    // contents of the queue change together.
    channelUpdateRequestQueueEvent_->set();
    return true;
}

// Returns at once, and on false leaves both outputs untouched. The channel stays in
// channelsBeingUpdated_ after its request is taken, which keeps it from being queued again during
// its update.
bool ChannelManager::takeUpdateRequest(Channel*& channel, uint32_t& flags) {
    CThreadSafetyExLock guard(&lock_);
    if (channelUpdateRequestQueue_.empty()) {
        if (channelUpdateRequestQueueEvent_) channelUpdateRequestQueueEvent_->reset();
        return false;
    }
    channel = channelUpdateRequestQueue_.front().first;
    flags = channelUpdateRequestQueue_.front().second;
    channelUpdateRequestQueue_.pop_front();
    // Reset only with the last request, so the event stays set for other agents while requests
    // remain.
    if (channelUpdateRequestQueue_.empty() && channelUpdateRequestQueueEvent_) channelUpdateRequestQueueEvent_->reset();
    return true;
}

// Must follow every request that was taken. Until the mark is gone, queueUpdateRequest accepts
// further requests for the channel without queueing them. Erasing an absent channel does nothing.
void ChannelManager::finishChannelUpdate(Channel* channel) {
    CThreadSafetyExLock guard(&lock_);
    channelsBeingUpdated_.erase(channel);
}

// Works in two steps: the update times are collected under channelsLock_, then the queue is filled
// under channelQueueLock_. The two locks are not held together.
void ChannelManager::rebuildChannelQueue(bool reportSkipping, bool clearCachedTimes) {
    CStopWatch watch;
    watch.start();
    clearChannelQueue();
    ChannelSet skipping;
    std::vector<QueueEntry> entries;
    {
        CThreadSafetyExSharedLock guard(&channelsLock_);
        entries.reserve(channels_.size());
        for (Channel* channel : channels_) {
            // Makes the channel work out its time afresh. The startup build asks for this; the
            // rebuilds requested from the main loop keep the cached times.
            if (clearCachedTimes) channel->clearCachedNextUpdateTime();
            int64_t time = 0;
            bool isSkipping = false;
            if (!channel->getNextUpdateTime(time, isSkipping)) continue;
            noteSkippingUpdates(channel, isSkipping);
            if (isSkipping) skipping.insert(channel);
            entries.push_back(QueueEntry{channel, time});
        }
    }
    // One sort instead of one ordered insertion per channel; stable, so that
    // channels with the same time keep the order in which they were taken.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QueueEntry& a, const QueueEntry& b) { return a.time < b.time; });
    {
        CThreadSafetyExLock guard(&channelQueueLock_);
        if (!isStopping()) {
            for (const QueueEntry& entry : entries) {
                // Another thread may have queued this channel since the queue was cleared; that
                // entry is kept.
                if (findQueued(entry.channel) != channelQueueIndex_.end()) continue;
                placeInChannelQueue(entry.channel, entry.time, channelQueue_.end());
            }
        }
    }
    buildChannelQueueStat.addSample(watch.stop());
    const int32_t state = getState();
    // Wakes the scheduler so that its next wait is based on the new queue. When the scheduler did
    // the rebuild itself, its next wait simply ends at once.
    if (state != SUSPENDING && state != SUSPENDED && managerThreadEvent_) managerThreadEvent_->set();
    if (reportSkipping && !skipping.empty()) reportSuspendedChannels(skipping);
}

void ChannelManager::clearChannelQueue() {
    CThreadSafetyExLock guard(&channelQueueLock_);
    clearChannelQueueLocked();
}

// Returns a copy made under the lock, with the stored times. The queue may change as soon as the
// call returns.
std::vector<std::pair<Channel*, int64_t>> ChannelManager::getChannelQueue() const {
    CThreadSafetyExSharedLock guard(&channelQueueLock_);
    std::vector<std::pair<Channel*, int64_t>> out;
    for (const QueueEntry& entry : channelQueue_) out.emplace_back(entry.channel, entry.time);
    return out;
}

// Asks each channel for its time again, since the set carries only the channels. Both callers in
// this file have released their locks, so handlers of the event may call back into the manager.
void ChannelManager::reportSuspendedChannels(const ChannelSet& channels) {
    for (Channel* channel : channels) {
        int64_t time = 0;
        bool skipping = false;
        channel->getNextUpdateTime(time, skipping);
        InfoMsgEvent info(now(),
                          istring(11645).format(channel->getDisplayName(0, false, -1).asText(),
                                                tools::formatRelativeDateTime(time, true)),
                          std::string());
        raiseEvent(info);
    }
}

// Prints the times the channels give now, not the stored ones, so a channel whose time changed
// while it was queued can appear out of order.
void ChannelManager::dumpChannelQueue(std::ostream& out) {
    CThreadSafetyExSharedLock guard(&channelQueueLock_);
    out << "Channel queue:" << std::endl;
    if (channelQueue_.empty()) out << "- Empty channel queue." << std::endl;
    for (const QueueEntry& entry : channelQueue_) {
        int64_t time = 0;
        bool skipping = false;
        if (entry.channel->getNextUpdateTime(time, skipping))
            out << "- " << timeText(time) << " " << shortChannelName(entry.channel, false) << std::endl;
        else
            out << "- (disabled) " << shortChannelName(entry.channel, false) << std::endl;
    }
}

void ChannelManager::dumpChannelUpdateRequestQueue(std::ostream& out) {
    const int32_t max = getDebugInt("MaxDumpChannelUpdateRequestQueueEntries", 0);
    CThreadSafetyExSharedLock guard(&lock_);
    const auto& queue = channelUpdateRequestQueue_;
    const int32_t size = static_cast<int32_t>(queue.size());
    if (size == 0) {
        out << "- Empty channel update request queue." << std::endl;
        return;
    }
    // A limit of 0 or 1 prints the whole queue. With a limit of 5 and 20 requests, the first three
    // are printed, then the last two, beginning with the very last.
    if (max > 1 && max < size) {
        for (int32_t i = 0; i < (max + 1) / 2; ++i) out << "- " << shortChannelName(queue[i].first, false) << std::endl;
        out << "  ..." << std::endl;
        for (int32_t i = 0; i < max / 2; ++i)
            out << "- " << shortChannelName(queue[size - 1 - i].first, false) << std::endl;
        return;
    }
    for (const auto& entry : queue) out << "- " << shortChannelName(entry.first, false) << std::endl;
}

// A debugging check that the channels' current times never decrease along the queue; 10, 20, 15
// fails at the third. A channel without a next time counts as kNeverTime.
void ChannelManager::validateChannelQueue() {
    if (!getDebugBool("ValidateChannelQueue", false) || isStopping()) return;
    bool bad = false;
    {
        CThreadSafetyExSharedLock guard(&channelQueueLock_);
        int64_t previous = INT64_MIN;
        for (const QueueEntry& entry : channelQueue_) {
            int64_t time = 0;
            bool skipping = false;
            if (!entry.channel->getNextUpdateTime(time, skipping)) time = kNeverTime;
            if (time < previous) {
                bad = true;
                break;
            }
            previous = time;
        }
    }
    // The error is raised after the lock is released, and dumpChannelQueue takes it again itself,
    // so the dump may already show a later state of the queue.
    if (!bad) return;
    ErrorEvent error(now(), istring(11646), std::string());
    raiseEvent(error);
    std::ostringstream dump;
    dumpChannelQueue(dump);
    XLOG_ALWAYS() << "Channel queue error:" << std::endl << dump.str();
}

void ChannelManager::onSystemSuspend() {
    XLOG(channelManagerGroup) << "ChannelManager received system suspend notification." << std::endl;
}

void ChannelManager::onSystemResume() {
    XLOG(channelManagerGroup) << "ChannelManager received system resume notification." << std::endl;
    int32_t delay;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        delay = preDelaySystemResume_;
    }
    // Uses the same countdown as the startup delay. A delay of 0 leaves a countdown already under
    // way as it is.
    if (delay > 0) updatesDelayedUntil_ = now() + delay;
}

// Part of the idle check: one agent with index work is enough to keep the manager from counting as
// idle.
bool ChannelManager::hasIndexWork() const {
    CThreadSafetyExSharedLock guard(&lock_);
    for (const auto& agent : agents_)
        if (agent->hasIndexWork()) return true;
    return false;
}

// ---- seams to services of other modules

void ChannelManager::addItemsToSearchIndex(search::Index* searchIndex, uint32_t localChannelId,
                                           const std::vector<archive::Item*>& items) {
    // Without a search index the items are simply not indexed, and the caller need not check.
    if (searchIndex != nullptr) searchIndex->addItems(items, localChannelId);
}
void ChannelManager::addItemBatchesToSearchIndex(search::Index* searchIndex,
                                                 const std::vector<search::IndexItemBatch>& batches) {
    if (searchIndex != nullptr) searchIndex->addItemBatches(batches);
}
void ChannelManager::runSearchAgents() { search::requestRunAllSearchAgents(); }
bool ChannelManager::isCurrentDownload(const std::string& extension, const std::string& type) {
    // The question is about a kind of file, whether it is downloaded automatically, and not about
    // a transfer in progress.
    return download::DownloadManager::getInstance().isAutoDownloadFileType(extension, type);
}
void ChannelManager::requestEnclosureDownloads(const std::vector<EnclosureRequest>& requests) {
    std::vector<download::DownloadRequest> queued;
    for (const EnclosureRequest& request : requests) {
        try {
            // A URL that cannot be parsed drops only its own enclosure; the others still go to the
            // download manager in one call.
            queued.push_back({net::Url::makeTrimmed(request.url), request.localChannelId, request.itemId, request.ttl});
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't queue the enclosure <" << request.url << "> for download: " << e.what()
                          << std::endl;
        }
    }
    // The enclosures the queue cannot take fail neither the update nor
    // the channel's other enclosures.
    try {
        download::DownloadManager::getInstance().requestDownloads(queued);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't queue the channel's " << queued.size() << " enclosure(s) for download: " << e.what()
                      << std::endl;
    }
}
bool ChannelManager::isConnected() { return net::isConnected(true); }

}  // namespace channels
