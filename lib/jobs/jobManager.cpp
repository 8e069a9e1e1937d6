// The job manager's life cycle and queue.

#include "jobs/jobManager.h"

#include "jobs/exception.h"
#include "jobs/istring.h"
#include "jobs/job.h"
#include "jobs/jobManagerInternal.h"
#include "platform/clock.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace jobs {

namespace internal {
int64_t now() { return platform::wallClock().seconds; }
}  // namespace internal

using internal::jobManagerGroup;

namespace {
std::atomic<JobManager::ErrorNotifier> errorNotifier{nullptr};
}

JobManager& JobManager::getInstance() {
    static JobManager instance;
    return instance;
}

JobManager::JobManager() : TEventSource<Event>("JobManager") {}

JobManager::~JobManager() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    clearQueueLocked();
    // A worker still running keeps its own share of the state; it is never
    // joined from a destructor that runs at process exit.
    if (state_ && state_->thread.joinable()) state_->thread.detach();
}

void JobManager::setSleepInterval(int32_t seconds) { sleepInterval_ = seconds; }
void JobManager::addIdleFunction(IdleFunction function) { idleFunctions_.push_back(function); }
void JobManager::setErrorNotifier(ErrorNotifier notifier) { errorNotifier = notifier; }

bool JobManager::isStarted() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return state_ != nullptr;
}

bool JobManager::isWorkerRunning() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return state_ && !state_->ended.isSet();
}

size_t JobManager::getQueueSize() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return queue_.size();
}

void JobManager::start(platform::Event* externalStopEvent) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (state_) return;
    XLOG(jobManagerGroup) << "Creating the JobManager job queue semaphore." << std::endl;
    auto state = std::make_shared<internal::WorkerState>();
    state->externalStopEvent = externalStopEvent ? externalStopEvent : &state->neverSet;
    // Jobs queued while the manager was stopped are counted in, so they run
    // at once instead of each waiting for a later job to wake the worker.
    for (size_t i = 0; i < queue_.size(); ++i) state->queueSemaphore.release();
    XLOG(jobManagerGroup) << "Creating the JobManager stop event." << std::endl;
    XLOG(jobManagerGroup) << "Starting the JobManager worker thread." << std::endl;
    try {
        state->thread = std::thread(&JobManager::threadProcedure, this, state);
    } catch (const std::system_error&) {
        throw Exception(internal::istring(12855));
    }
    // Below-normal priority is not asked for: lowering it here would need the
    // platform layer's thread handle, and jobs do little work of their own.
    state_ = std::move(state);
    XLOG(jobManagerGroup) << "JobManager started OK." << std::endl;
}

void JobManager::stop(double timeoutSeconds, bool noThrow) {
    std::shared_ptr<internal::WorkerState> state;
    {
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        state = state_;
    }
    if (!state) return;
    XLOG(jobManagerGroup) << "Stopping the JobManager ; timeout=" << timeoutSeconds << std::endl;
    state->stopEvent.set();
    int64_t waitMs = timeoutSeconds < 0 ? -1 : static_cast<int64_t>(timeoutSeconds * 1000);
    bool ended = state->ended.wait(waitMs);
    XLOG(jobManagerGroup) << "- JobManager worker thread wait status: " << (ended ? "ended" : "timed out")
                          << std::endl;
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (!ended) {
        XLOG(jobManagerGroup) << "Couldn't stop the JobManager worker thread." << std::endl;
        if (!noThrow) throw Exception(internal::istring(12856));
        // The worker keeps its state alive; it ends on its own.
        if (state->thread.joinable()) state->thread.detach();
    } else if (state->thread.joinable()) {
        state->thread.join();
    }
    clearQueueLocked();
    XLOG(jobManagerGroup) << "Destroying the JobManager worker thread handle." << std::endl;
    XLOG(jobManagerGroup) << "Destroying the JobManager stop event handle." << std::endl;
    XLOG(jobManagerGroup) << "Destroying the JobManager job queue semaphore handle." << std::endl;
    if (state_ == state) state_.reset();
    XLOG(jobManagerGroup) << "JobManager stopped OK." << std::endl;
}

void JobManager::queueJob(std::unique_ptr<Job> job) {
    if (!job) return;
    XLOG(jobManagerGroup) << "Queuing job: " << *job << std::endl;
    bool released = false;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        queue_.push_back(std::move(job));
        if (state_) {
            state_->queueSemaphore.release();
            released = true;
        }
    }
    // Raised outside the lock: a listener may queue a job of its own.
    if (!released)
        fireEvent(ErrorEvent(internal::now(), internal::istring(12857).format(static_cast<int>(EBADF)), ""));
}

void JobManager::clearQueue() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    clearQueueLocked();
}

void JobManager::clearQueueLocked() {
    XLOG(jobManagerGroup) << "Clearing the job queue: #jobs=" << queue_.size() << std::endl;
    while (!queue_.empty()) {
        std::unique_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        XLOG(jobManagerGroup) << "- Destroying job: " << *job << std::endl;
    }
}

namespace internal {
void notifyIdleError(const std::string& message, const std::string& details) {
    if (JobManager::ErrorNotifier notifier = errorNotifier.load()) notifier(message, details);
}
}  // namespace internal

}  // namespace jobs
