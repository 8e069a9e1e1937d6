#include "tools/workerThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <ostream>
#include <thread>

#include "misc/runtimeError.h"
#include "platform/clock.h"
#include "platform/threadId.h"
#include "tools/istring.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

namespace tools {

namespace {

MessageGroup workerThreadGroup("WorkerThread", "Worker threads: starting, stopping and their request queues");

// Shared by the requests of every worker, so that requests of equal
// priority are served in the order in which they were made.
std::atomic<uint32_t> nextSequenceNumber{0};

std::unique_ptr<platform::Event> makeEvent(int failureMessage) {
    try {
        return std::make_unique<platform::Event>(platform::Event::Reset::Manual, false);
    } catch (const std::exception&) {
        throw RuntimeError(internal::istring(failureMessage));
    }
}

// Runs on the new thread. Only lowering is attempted: raising the priority
// of a thread needs privileges, and a refusal leaves the thread as it is.
void applyPriority(int priority) {
    if (priority <= kThreadPriorityIdle) {
        sched_param param{};
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        return;
    }
    int offset = 0;
    if (priority <= kThreadPriorityLowest)
        offset = 10;
    else if (priority == kThreadPriorityBelowNormal)
        offset = 5;
    else
        return;
    id_t tid = platform::currentThreadId();
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, tid, std::min(current + offset, 19));
}

}  // namespace

void setCurrentThreadPriority(int priority) { applyPriority(priority); }

namespace {

int64_t timeoutMillis(float seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds < 0) return -1;
    double ms = static_cast<double>(seconds) * 1000.0;
    if (ms >= 9.0e15) return -1;  // far beyond any real wait
    return static_cast<int64_t>(ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

WorkerThreadRequest::WorkerThreadRequest(std::string name, int32_t priority)
    : name_(std::move(name)), priority_(priority), sequence_(nextSequenceNumber.fetch_add(1)) {}

WorkerThreadRequest::~WorkerThreadRequest() = default;

void WorkerThreadRequest::dump(std::ostream& log, const char* prefix) const {
    log << (prefix ? prefix : "") << name() << std::endl;
}

// ---------------------------------------------------------------------------
// The worker

WorkerThread::WorkerThread(std::string name)
    : name_(std::move(name)),
      requestEvent_(makeEvent(14023)),
      stopEvent_(makeEvent(14024)),
      runEvent_(std::make_unique<platform::Event>(platform::Event::Reset::Manual, false)) {}

WorkerThread::~WorkerThread() {
    std::shared_ptr<ThreadState> state;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        state = thread_;
    }
    if (state && !state->ended.isSet()) {
        XLOG_ALWAYS() << "WARNING: Worker thread " << quoteString(name_)
                      << " is still running while it is destroyed; waiting for it to end." << std::endl;
        stopPending_.store(true);
        stopEvent_->set();
        state->ended.wait(-1);
    }
    CThreadSafetyExLock guard(&lock_);
    clearQueue();
}

void WorkerThread::start(platform::Event* externalStopEvent, int priority, bool startSuspended) {
    CThreadSafetyExLock guard(&lock_);
    if (thread_ && !thread_->ended.isSet()) {
        // A thread told to stop (by a stop that timed out, or by its
        // external event) is about to end: doing nothing would leave the
        // caller believing it runs, and what it queues would never be served.
        const bool stopping = stopPending_.load() || (externalStopEvent_ && externalStopEvent_->isSet());
        if (!stopping) return;
        if (!thread_->ended.isSet()) throw RuntimeError(internal::istring(14026).format(quoteString(name_)));
    }
    XLOG(workerThreadGroup) << "Starting worker thread '" << name_ << "." << std::endl;
    // A stop leaves the requests it cut off in the queue; they belong to the
    // session that ended. Nothing is queued after a stop, so what is queued
    // before the first start was meant for this thread.
    if (thread_) clearQueue();
    setSuspended(startSuspended);
    // Kept requests keep the request event set for the new thread.
    if (queue_.empty()) resetRequestEventLocked();
    stopPending_.store(false);
    stopEvent_->reset();
    externalStopEvent_ = externalStopEvent;
    lastExternalCheck_ = 0;  // the new thread looks at it at once

    auto state = std::make_shared<ThreadState>();
    try {
        // Detached from the start: the end of the thread is seen through
        // the state's event, and a thread that does not stop in time can
        // simply be left to finish.
        std::thread(&WorkerThread::threadProcedure, this, state, priority).detach();
    } catch (const std::exception&) {
        throw RuntimeError(internal::istring(14025).format(quoteString(name_)));
    }
    thread_ = std::move(state);
}

void WorkerThread::threadProcedure(WorkerThread* self, std::shared_ptr<ThreadState> state, int priority) {
    applyPriority(priority);
    platform::nameThisThread(self->name_);
    try {
        self->threadLoop();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << internal::istring(14027).format(quoteString(self->name_), e.what()) << std::endl;
    } catch (...) {
        XLOG_ALWAYS() << internal::istring(14028).format(quoteString(self->name_)) << std::endl;
    }
    // The last step: from here on the object may be gone.
    state->ended.set();
}

bool WorkerThread::stop(float timeoutSeconds, bool terminate) {
    std::shared_ptr<ThreadState> state;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        state = thread_;
    }
    if (!state || state->ended.isSet()) return true;
    XLOG(workerThreadGroup) << "Stopping worker thread '" << name_ << "'" << std::endl;
    stopPending_.store(true);
    stopEvent_->set();
    platform::Event* ended = &state->ended;
    int rc = platform::waitAny(std::span<platform::Event* const>(&ended, 1), timeoutMillis(timeoutSeconds));
    if (rc == 0) return true;
    if (rc == platform::kWaitTimeout) {
        // Killing the thread would leave its locks held and its heap half
        // changed; it is told to stop and ends after the request in hand.
        if (terminate)
            XLOG(workerThreadGroup)
                << "- WARNING: Worker thread didn't stop - it can't be terminated, leaving it to end on its own!"
                << std::endl;
        else
            XLOG(workerThreadGroup) << "- WARNING: Worker thread didn't stop!" << std::endl;
        return false;
    }
    XLOG(workerThreadGroup) << "WARNING: Couldn't stop the worker thread: unexpected retCode: "
                            << static_cast<uint32_t>(rc) << std::endl;
    return true;
}

void WorkerThread::setSuspended(bool suspended) {
    std::lock_guard<std::mutex> guard(runMutex_);
    runnable_.store(!suspended);
    if (suspended)
        runEvent_->reset();
    else
        runEvent_->set();
}

void WorkerThread::setIdleTimeout(int32_t seconds) {
    CThreadSafetyExLock guard(&lock_);
    idleTimeout_.store(seconds);
}

bool WorkerThread::queueRequest(std::unique_ptr<WorkerThreadRequest> request) {
    if (!request) return false;
    XLOG(workerThreadGroup) << "Queuing worker thread request "
                            << " (pri=" << request->priority() << "/seq#=" << request->sequenceNumber()
                            << "): " << request->name() << std::endl;
    CThreadSafetyExLock guard(&lock_);
    // A stopped worker's queue is discarded by its next start, and a worker
    // may never start again: queuing would lose the request without a word.
    const bool stopped = thread_ && (thread_->ended.isSet() || stopPending_.load() ||
                                     (externalStopEvent_ && externalStopEvent_->isSet()));
    if (stopped) {
        XLOG_ALWAYS() << "WARNING: Worker thread " << quoteString(name_)
                      << " is stopped; request refused: " << request->name() << std::endl;
        return false;
    }
    request->owner_ = this;
    int32_t priority = request->priority_;
    uint32_t sequence = request->sequence_;
    queue_.push_back(Slot{priority, sequence, std::move(request)});
    std::push_heap(queue_.begin(), queue_.end(), below);
    setRequestEventLocked();
    return true;
}

void WorkerThread::clearQueue() {
    CThreadSafetyExLock guard(&lock_);
    XLOG(workerThreadGroup) << "Clearing the request queue for worker thread '" << name_ << "." << std::endl;
    while (!queue_.empty()) {
        std::unique_ptr<WorkerThreadRequest> request = popFirstLocked();
        XLOG(workerThreadGroup) << "- " << request->name() << std::endl;
    }
    resetRequestEventLocked();
}

void WorkerThread::dump(std::ostream& log, const char* prefix) {
    // The buffer is written out when it goes, after the lock is released.
    xlog::LogLineBuffer buffer(log);
    CThreadSafetyExLock guard(&lock_);
    std::vector<const WorkerThreadRequest*> inOrder;
    inOrder.reserve(queue_.size());
    for (const Slot& slot : queue_) inOrder.push_back(slot.request.get());
    std::sort(inOrder.begin(), inOrder.end(), [](const WorkerThreadRequest* a, const WorkerThreadRequest* b) {
        return WorkerThreadRequest::servedBefore(*a, *b);
    });
    for (const WorkerThreadRequest* request : inOrder) request->dump(buffer.stream(), prefix);
}

bool WorkerThread::isRunning() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return thread_ && !thread_->ended.isSet();
}

std::shared_ptr<platform::Event> WorkerThread::threadHandle() const {
    CThreadSafetyExSharedLock guard(&lock_);
    if (!thread_) return nullptr;
    return std::shared_ptr<platform::Event>(thread_, &thread_->ended);
}

platform::Event* WorkerThread::externalStopEvent() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return externalStopEvent_;
}

size_t WorkerThread::queueSize() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return queue_.size();
}

// ---------------------------------------------------------------------------
// The thread's side

void WorkerThread::threadLoop() {
    onThreadStart();
    for (;;) {
        // Holds a suspended thread here, between requests.
        waitUntilRunnable();
        int32_t idle = idleTimeout_.load(std::memory_order_relaxed);
        switch (waitForWork(idle > 0 ? int64_t(idle) * 1000 : -1)) {
            case Wake::ExternalStop:
            case Wake::Stop:
                onThreadStop();
                return;
            case Wake::Request:
                onRequestEvent();
                break;
            case Wake::Timeout:
                onIdleTimeout();
                break;
            case Wake::Failed:
                // An event that cannot be waited on fails every later wait
                // at once; going round again would only spin.
                XLOG_ALWAYS() << "WARNING: Worker thread " << quoteString(name_)
                              << " can't wait for its events any more; ending it." << std::endl;
                onThreadStop();
                return;
        }
    }
}

void WorkerThread::waitUntilRunnable() {
    if (runnable_.load(std::memory_order_acquire)) return;
    platform::Event* events[3];
    size_t count = 0;
    if (externalStopEvent_) events[count++] = externalStopEvent_;
    events[count++] = stopEvent_.get();
    events[count++] = runEvent_.get();
    platform::waitAny(std::span<platform::Event* const>(events, count), -1);
}

WorkerThread::Wake WorkerThread::waitForWork(int64_t timeoutMs) {
    // The order of a wait on all three: the external stop, the own stop,
    // then requests, so a pending stop wins over queued requests. The own
    // events are mirrored in flags; the owner's event costs a system call,
    // which would dominate a stream of short requests, so while requests
    // keep coming it is looked at once per check interval.
    if (externalStopEvent_) {
        int64_t now = platform::monotonicNanos();
        if (now - lastExternalCheck_ >= kExternalCheckNanos) {
            lastExternalCheck_ = now;
            if (externalStopEvent_->isSet()) return Wake::ExternalStop;
        }
    }
    if (stopPending_.load(std::memory_order_acquire)) return Wake::Stop;
    if (requestPending_.load(std::memory_order_acquire)) return Wake::Request;

    platform::Event* events[3];
    Wake meaning[3];
    size_t count = 0;
    if (externalStopEvent_) {
        events[count] = externalStopEvent_;
        meaning[count++] = Wake::ExternalStop;
    }
    events[count] = stopEvent_.get();
    meaning[count++] = Wake::Stop;
    events[count] = requestEvent_.get();
    meaning[count++] = Wake::Request;
    int rc = platform::waitAny(std::span<platform::Event* const>(events, count), timeoutMs);
    lastExternalCheck_ = platform::monotonicNanos();  // the wait looked at it too
    if (rc == platform::kWaitTimeout) return Wake::Timeout;
    if (rc < 0 || static_cast<size_t>(rc) >= count) return Wake::Failed;
    return meaning[rc];
}

void WorkerThread::onRequestEvent() {
    try {
        processNextRequest();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << internal::istring(14029).format(quoteString(name_), e.what()) << std::endl;
    } catch (...) {
        XLOG_ALWAYS() << internal::istring(14030).format(quoteString(name_)) << std::endl;
    }
}

std::unique_ptr<WorkerThreadRequest> WorkerThread::takeNextRequest() {
    CThreadSafetyExLock guard(&lock_);
    if (queue_.empty()) {
        resetRequestEventLocked();
        return nullptr;
    }
    std::unique_ptr<WorkerThreadRequest> request = popFirstLocked();
    if (queue_.empty()) resetRequestEventLocked();
    return request;
}

void WorkerThread::processNextRequest() {
    // Not under the lock: a request may queue further requests.
    if (std::unique_ptr<WorkerThreadRequest> request = takeNextRequest()) processRequest(*request);
}

void WorkerThread::processRequest(WorkerThreadRequest& request) {
    XLOG(workerThreadGroup) << "Processing worker thread request: " << request.name() << std::endl;
    request.process();
    request.owner_ = nullptr;
}

void WorkerThread::processQueuedRequests(const std::function<bool(const WorkerThreadRequest&)>& keep) {
    while (std::unique_ptr<WorkerThreadRequest> request = takeNextRequest()) {
        if (!keep(*request)) continue;
        try {
            processRequest(*request);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << internal::istring(14029).format(quoteString(name_), e.what()) << std::endl;
        }
    }
}

std::unique_ptr<WorkerThreadRequest> WorkerThread::popFirstLocked() {
    std::pop_heap(queue_.begin(), queue_.end(), below);
    std::unique_ptr<WorkerThreadRequest> request = std::move(queue_.back().request);
    queue_.pop_back();
    return request;
}

// The flag and the event change together under the worker's lock, so a
// request queued between a pop and the reset cannot be lost.
void WorkerThread::setRequestEventLocked() {
    if (requestPending_.load(std::memory_order_relaxed)) return;
    requestPending_.store(true, std::memory_order_release);
    requestEvent_->set();
}

void WorkerThread::resetRequestEventLocked() {
    if (!requestPending_.load(std::memory_order_relaxed)) return;
    requestPending_.store(false, std::memory_order_release);
    requestEvent_->reset();
}

}  // namespace tools
