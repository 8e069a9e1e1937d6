/*
 * Runs one background thread that takes save requests from a queue guarded by lock_ and saves each
 * store by releasing its token, then commits the files of the round as one batch. queueStore adds
 * a request and sets queueEvent_, which wakes run; a stop or the extra event makes run flush what
 * is left and end. pause flushes on the caller's thread instead. processing_, under its own mutex,
 * lists stores taken from the queue but not yet committed, so that forgetStore can wait for them.
 * start has to come before queueStore, which throws while the thread is not running.
 */
#include "config/delayedSave.h"

#include "config/exception.h"
#include "config/iniFileStore.h"
#include "config/istring.h"
#include "config/store.h"
#include "config/storeStats.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/threadId.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace config {

namespace {

MessageGroup delayedSaveGroup("ConfigDelayedSave", "The delayed saving of configuration stores");

// Delay before a store that failed on the worker is due again: a failure at 1000 gives a due time
// of 1010.
constexpr int64_t kRetrySeconds = 10;

class SystemClock : public internal::DelayedSaveClock {
public:
    int64_t now() override { return platform::wallClock().seconds; }
    void pause(platform::Event& stop, platform::Event* extraWake) override {
        // A second, cut short by a stop so that stopping never waits for it.
        if (extraWake)
            platform::waitAny({&stop, extraWake}, 1000);
        else
            stop.wait(1000);
    }
};

// The number, "/" and the UTC date and time; "0" for zero.
std::string timestampText(int64_t seconds) {
    if (seconds == 0) return "0";
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Starts empty, so a failed conversion leaves just the number and the slash. 86400 gives
    // "86400/1970-01-02 00:00:00".
    char text[32] = "";
    if (gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return std::to_string(seconds) + "/" + text;
}

}  // namespace

void startDelayedSaveWorkerThread(platform::Event* extraWake) { internal::delayedSaveWorker().start(extraWake); }

std::vector<std::string> stopDelayedSaveWorkerThread(int timeoutSeconds) {
    return internal::delayedSaveWorker().stop(timeoutSeconds);
}

std::vector<std::string> pauseDelayedSaveWorkerThread(int timeoutSeconds) {
    return internal::delayedSaveWorker().pause(timeoutSeconds);
}

void resumeDelayedSaveWorkerThread() { internal::delayedSaveWorker().resume(); }

namespace internal {

DelayedSaveWorkerThread& delayedSaveWorker() {
    static DelayedSaveWorkerThread* worker = new DelayedSaveWorkerThread;
    return *worker;
}

DelayedSaveWorkerThread::DelayedSaveWorkerThread()
    : systemClock_(std::make_unique<SystemClock>()), clock_(systemClock_.get()) {}

// stop can throw, and an exception leaving a destructor would end the process. -1 waits without
// limit, because the thread uses this object's members until it ends.
DelayedSaveWorkerThread::~DelayedSaveWorkerThread() {
    try {
        stop(-1);
    } catch (...) {
    }
}

int64_t DelayedSaveWorkerThread::now() const { return clock_->now(); }

// The caller keeps ownership of the clock and must keep it alive while it is set.
void DelayedSaveWorkerThread::setClock(DelayedSaveClock* clock) { clock_ = clock ? clock : systemClock_.get(); }

size_t DelayedSaveWorkerThread::queueLength() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return queue_.size();
}

bool DelayedSaveWorkerThread::isPaused() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return paused_;
}

void DelayedSaveWorkerThread::start(platform::Event* extraWake) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    extraWake_ = extraWake;
    // A set finishedEvent_ means the thread has ended, for example through extraWake, although
    // thread_ still holds it until someone joins it.
    if (thread_ && finishedEvent_ && !finishedEvent_->isSet()) return;  // already running
    // Destroying a std::thread that is still joinable terminates the process, so the join must
    // come before the reset.
    if (thread_ && thread_->joinable()) thread_->join();                // ended on its own
    thread_.reset();
    // The events are made before the thread, since run fetches their pointers as soon as it
    // starts.
    queueEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    if (queueEvent_->fd() < 0) throw Exception(internal::istring(13406).format(std::string(std::strerror(errno))));
    stopEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    if (stopEvent_->fd() < 0) throw Exception(internal::istring(13407).format(std::string(std::strerror(errno))));
    finishedEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    paused_ = false;
    ending_ = false;
    finalFailures_.clear();
    try {
        thread_ = std::make_unique<std::thread>([this] { threadProc(); });
    } catch (const std::system_error& e) {
        // thread_ is still null here, so isRunning stays false and a later stop returns at once.
        throw Exception(internal::istring(13403).format(e.code().value()));
    }
}

std::vector<std::string> DelayedSaveWorkerThread::stop(int timeoutSeconds) {
    platform::Event* finished = nullptr;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        if (!thread_) return {};
        stopEvent_->set();
        finished = finishedEvent_.get();
    }
    // Waits without lock_, because the ending thread needs it for its last flush and for storing
    // finalFailures_. 5 seconds become 5000 ms, and a negative value becomes -1, no limit. After a
    // time-out thread_ and the events are kept, so stop can be called again.
    if (!finished->wait(timeoutSeconds < 0 ? -1 : int64_t(timeoutSeconds) * 1000))
        throw Exception(internal::istring(13404).format(258));
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Joining under the lock cannot deadlock: setting finishedEvent_ is the thread's last step,
    // after its last use of lock_. The events are freed only after the join, as the thread may
    // still be returning from that set call.
    if (thread_ && thread_->joinable()) thread_->join();
    thread_.reset();
    queueEvent_.reset();
    stopEvent_.reset();
    finishedEvent_.reset();
    // Hands the list over and leaves it empty, so a second stop does not report the same failures
    // again.
    return std::exchange(finalFailures_, {});
}

bool DelayedSaveWorkerThread::isRunning() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return thread_ && finishedEvent_ && !finishedEvent_->isSet();
}

void DelayedSaveWorkerThread::queueStore(Store* store, int64_t dueTime) {
    if (!isRunning()) throw Exception(internal::istring(13408));
    // The token first: making it takes the store's lock, which must never be
    // taken while the worker's lock is held (Store::save takes them the
    // other way round).
    DeferSave* token = store->allocDeferSave(false);
    token->setSaveOnRelease(true);
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        if (!paused_ && !ending_) {
            XLOG(delayedSaveGroup) << "Queuing Store for delayed save (now=" << timestampText(now())
                                   << "): " << timestampText(dueTime) << " " << store->getDescription()
                                   << std::endl;
            queue_.push_back({dueTime, token, platform::monotonicNanos()});
            // Set under the same lock under which takeFirst resets it, so a request cannot slip in
            // between the worker's empty check and the reset and then lie there unnoticed.
            queueEvent_->set();
            return;
        }
    }
    // Paused (or the worker is saving its last stores): the file must be
    // current at once, so save on this thread.
    store->releaseDeferSave(token);
}

bool DelayedSaveWorkerThread::takeFirst(bool dueOnly, Request& request) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (queue_.empty()) {
        if (dueOnly && queueEvent_) queueEvent_->reset();
        return false;
    }
    const Request& first = queue_.front();
    Store* store = first.token->store();
    if (dueOnly) {
        XLOG(delayedSaveGroup) << "Checking delayed save queue (now=" << timestampText(now())
                               << ", #=" << queue_.size() << "): " << first.dueTime << " "
                               << store->getDescription() << std::endl;
        // The request stays at the front and the event stays set. With a due time of 1005 it is
        // left alone at 1004 and taken at 1005.
        if (first.dueTime > now()) return false;
    } else {
        XLOG(delayedSaveGroup) << "Clearing delayed save queue (#=" << queue_.size()
                               << "): " << store->getDescription() << std::endl;
    }
    request = first;
    queue_.pop_front();
    sampleWait(request);
    // Taken while lock_ is still held, so the store is at no moment missing from both queue_ and
    // processing_, where forgetStore would overlook it. Code that needs both locks must take them
    // in this order.
    std::lock_guard<std::mutex> processing(processingMutex_);
    processing_.push_back(store);
    return true;
}

void DelayedSaveWorkerThread::commitBatch(IniFileSaveBatch& batch, std::vector<std::string>* failures) {
    std::vector<Store*> failed;
    try {
        failed = batch.commit();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't delay-save stores: " << e.what() << std::endl;
    }
    for (Store* store : failed) {
        const std::string description = store->getDescription();
        XLOG_ALWAYS() << "Can't delay-save store: " << description << std::endl;
        // With a list, the failure is only reported. Queueing the store again here would keep
        // pause from finding the queue empty for as long as the save fails.
        if (failures) {
            failures->push_back(description);
            continue;
        }
        try {
            queueStore(store, now() + kRetrySeconds);
        } catch (const std::exception& again) {
            XLOG_ALWAYS() << "Can't delay-save store: " << description << "\n- " << again.what() << std::endl;
        }
    }
}

void DelayedSaveWorkerThread::doneProcessing() {
    std::lock_guard<std::mutex> processing(processingMutex_);
    // Called only after commitBatch, since a store counts as in progress until its file is in
    // place. Several threads may be waiting for different stores, hence the wake-up of all.
    processing_.clear();
    processingDone_.notify_all();
}

bool DelayedSaveWorkerThread::flush(int timeoutSeconds, std::vector<std::string>* failures) {
    // Each request is taken out under the lock and saved after letting it
    // go, so that a save (which takes the store's lock) never waits while
    // this thread holds the worker's lock.
    // The files reach the disk together, at the end (or at the time-out).
    const int64_t deadline = timeoutSeconds >= 0 ? platform::monotonicNanos() + int64_t(timeoutSeconds) * 1000000000 : 0;
    std::vector<std::string> failed;
    bool done = false;
    {
        IniFileSaveBatch batch;
        for (;;) {
            // Looked at only between stores, so a save in progress is not cut short. Past the
            // deadline with an empty queue, the loop goes on to takeFirst, which finds nothing and
            // makes the result true.
            if (timeoutSeconds >= 0 && platform::monotonicNanos() > deadline) {
                if (queueLength() > 0) break;
            }
            Request request{};
            if (!takeFirst(false, request)) {
                done = true;
                break;
            }
            Store* store = request.token->store();
            const std::string description = store->getDescription();
            try {
                store->releaseDeferSave(request.token);
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't delay-save store: " << description << "\n- " << e.what() << std::endl;
                failed.push_back(description);
            }
        }
        commitBatch(batch, &failed);
    }
    doneProcessing();
    if (failures) failures->insert(failures->end(), failed.begin(), failed.end());
    return done;
}

std::vector<std::string> DelayedSaveWorkerThread::pause(int timeoutSeconds) {
    XLOG(delayedSaveGroup) << "Pausing the DelayedSaveWorkerThread." << std::endl;
    std::vector<std::string> failures;
    for (;;) {
        // Each round gets the full time-out again. When it runs out, the exception leaves paused_
        // as it was.
        if (!flush(timeoutSeconds, &failures)) throw Exception(internal::istring(13405));
        // The empty check and the setting of paused_ share one hold of the lock. queueStore reads
        // paused_ under it too, so a store is either seen here or saved at once by its own thread.
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // A store queued while the last one was being saved goes round again.
        if (queue_.empty()) {
            paused_ = true;
            return failures;
        }
    }
}

void DelayedSaveWorkerThread::resume() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    XLOG(delayedSaveGroup) << "Resuming the DelayedSaveWorkerThread." << std::endl;
    paused_ = false;
}

void DelayedSaveWorkerThread::forgetStore(Store* store) {
    bool onWorker = false;
    auto drop = [&] {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // On the worker itself the wait below would never end, because the same thread has to
        // reach doneProcessing.
        onWorker = thread_ && thread_->get_id() == std::this_thread::get_id();
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->token->store() == store) {
                sampleWait(*it);
                it = queue_.erase(it);  // the store frees its own tokens
            } else
                ++it;
        }
    };
    // Dropping first keeps the worker from starting another save of this store; only one already
    // taken out remains to be waited for.
    drop();
    if (!onWorker) {
        std::unique_lock<std::mutex> processing(processingMutex_);
        // The wait lets go of processingMutex_ while it sleeps, so doneProcessing can clear the
        // list.
        processingDone_.wait(processing, [&] {
            return std::find(processing_.begin(), processing_.end(), store) == processing_.end();
        });
    }
    // A save that failed while we waited has queued the store again.
    drop();
}

void DelayedSaveWorkerThread::sampleWait(const Request& request) {
    // Uses queuedAt rather than dueTime, which is wall-clock time and may jump.
    deferredSaveStat().addSample(platform::monotonicNanos() - request.queuedAt);
}

void DelayedSaveWorkerThread::threadProc() {
    platform::nameThisThread("configSave");
    // An exception that leaves a thread's function terminates the process, so both handlers log it
    // and let the thread end normally.
    try {
        run();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << internal::istring(13409).format(e) << std::endl;
    } catch (...) {
        XLOG_ALWAYS() << internal::istring(13410) << std::endl;
    }
    // Reached after a failure too; otherwise stop would wait for its whole time-out, or forever
    // with none.
    finishedEvent_->set();
}

void DelayedSaveWorkerThread::run() {
    // These plain pointers stay valid for the whole run, because the events are replaced or freed
    // only after the thread was joined.
    platform::Event* stop = stopEvent_.get();
    platform::Event* queued = queueEvent_.get();
    platform::Event* extra = extraWake_;
    for (;;) {
        const int signalled = extra ? platform::waitAny({stop, extra, queued}, -1) : platform::waitAny({stop, queued}, -1);
        if (signalled == platform::kWaitFailed || signalled == platform::kWaitTimeout) {
            stop->wait(10);  // a failed wait is tried again, without spinning
            continue;
        }
        // The result is the position in the list. With an extra event 0 is stop, 1 extra and 2
        // queued; without one, 1 means queued, so it ends the loop only when extra is set.
        if (signalled == 0 || (extra && signalled == 1)) break;
        {
            // Every store due now is saved in one batch.
            IniFileSaveBatch batch;
            Request request{};
            while (takeFirst(true, request)) {
                Store* store = request.token->store();
                XLOG(delayedSaveGroup) << "Processing delayed save request: " << store->getDescription()
                                       << std::endl;
                try {
                    store->releaseDeferSave(request.token);
                } catch (const std::exception& e) {
                    XLOG(delayedSaveGroup) << "Can't delay-save store: " << store->getDescription() << "\n- "
                                           << e.what() << std::endl;
                    try {
                        // The later due time also ends the inner loop for this store: takeFirst
                        // finds it not yet due, so a failing save is not repeated at once.
                        queueStore(store, now() + kRetrySeconds);
                    } catch (const std::exception& again) {
                        XLOG_ALWAYS() << "Can't delay-save store: " << store->getDescription() << "\n- "
                                      << again.what() << std::endl;
                    }
                }
            }
            commitBatch(batch, nullptr);
        }
        doneProcessing();
        // Empty (the event is reset) or not due yet (it stays set, so the
        // next wait returns at once after the pause).
        if (queueLength() > 0) clock_->pause(*stop, extra);
    }
    {
        // From now on queueing saves at once, so nothing is left behind in
        // the queue once it is flushed.
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        ending_ = true;
    }
    std::vector<std::string> failures;
    // No time limit here; a caller that cannot wait sets its own limit in stop.
    flush(-1, &failures);
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Stored before threadProc sets finishedEvent_, so stop finds the complete list once its wait
    // succeeds.
    finalFailures_ = std::move(failures);
}

}  // namespace internal
}  // namespace config
