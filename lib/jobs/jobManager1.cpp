// The job manager's worker thread.

#include "jobs/exception.h"
#include "jobs/istring.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "jobs/jobManagerInternal.h"
#include "platform/threadId.h"
#include "xlog/messageLog.h"

#include <cerrno>

namespace jobs {

namespace internal {
// The definition is in jobManager.cpp, next to the notifier pointer that only that file can reach.
void notifyIdleError(const std::string& message, const std::string& details);
}

using internal::jobManagerGroup;
using internal::jobManagerIdleProcessingGroup;
using internal::jobsGroup;

// The shared state is taken by value, so the events stay alive for a worker that stop() has given
// up on and detached.
void JobManager::threadProcedure(JobManager* self, std::shared_ptr<internal::WorkerState> state) {
    platform::nameThisThread("jobs");
    XLOG(jobManagerGroup) << "JobManager worker thread started." << std::endl;
    int32_t rc = 0;
    try {
        rc = self->threadLoop();
    } catch (...) {
        // A listener's failure outside a job's turn ends the loop, not the
        // process.
        rc = -1;
    }
    XLOG(jobManagerGroup) << "JobManager worker thread ending: rc=" << rc << std::endl;
    // This comes last: stop() waits for it before it joins the thread, and isWorkerRunning() turns
    // false with it.
    state->ended.set();
}

int32_t JobManager::threadLoop() {
    std::shared_ptr<internal::WorkerState> state;
    {
        // start() holds the lock until state_ is assigned, so a worker that gets here first waits
        // instead of finding null and ending at once.
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        state = state_;
    }
    if (!state) return 0;
    XLOG(jobManagerGroup) << "Starting the main JobManager loop." << std::endl;
    for (;;) {
        int32_t interval = sleepInterval_;
        // An interval of 1 gives 1000 ms and a negative one a minute. The cast comes before the
        // multiplication, which would overflow 32 bits from 2,147,484 seconds on.
        int64_t timeoutMs = interval < 0 ? 60000 : static_cast<int64_t>(interval) * 1000;
        // The result is a position in this list: 0 and 1 are the stop events, 2 is the queue.
        // Reordering the list means changing the tests below.
        int result = platform::waitAny(
            {&state->stopEvent, state->externalStopEvent, &state->queueSemaphore.event()}, timeoutMs);
        if (result == 0 || result == 1) return 0;
        if (result == 2) {
            if (state->queueSemaphore.tryTake()) runNextJob();
        } else if (result == platform::kWaitTimeout) {
            doIdleProcessing();
        } else {
            fireEvent(ErrorEvent(internal::now(), internal::istring(12858).format(errno), ""));
        }
    }
}

void JobManager::runNextJob() {
    std::unique_ptr<Job> job;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // clearQueue() drops jobs but leaves their semaphore units. After three jobs are cleared,
        // the worker can wake three times and find nothing here.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    // The job runs without the lock, so it or a listener may call queueJob() meanwhile.
    XLOG(jobsGroup) << "Dequeued job: " << *job << std::endl;
    try {
        std::string reason;
        if (!job->isRunnable(reason)) {
            std::string text = job->getDescription();
            while (!text.empty() && text.back() == '.') text.pop_back();
            text += ": " + reason;
            XLOG(jobsGroup) << "Job is not runnable: " << text << std::endl;
            if (!reason.empty()) fireEvent(InfoMsgEvent(internal::now(), text, ""));
            return;
        }
        fireEvent(job->makeBeginEvent(internal::now()));
        job->onBegin();
        XLOG(jobsGroup) << "Executing job: " << *job << std::endl;
        job->run();
        XLOG(jobsGroup) << "Job finished OK: statusCode=" << job->getStatusCode()
                        << " ; statusMsg=" << job->getStatusMsg() << std::endl;
        job->onEnd();
        // The event is made after run() and onEnd(), so it shows the job's final status.
        fireEvent(job->makeEndEvent(internal::now()));
    } catch (const std::exception& e) {
        XLOG(jobsGroup) << "Job exception: " << e.what() << std::endl;
        job->onException(&e);
        fireEvent(job->makeExceptionEvent(internal::now(), e.what(), ""));
    } catch (...) {
        XLOG(jobsGroup) << "Unknown job exception caught." << std::endl;
        // Null tells the job that what was thrown is not a std::exception. A throw from either
        // handler leaves this method and ends the worker's loop.
        job->onException(nullptr);
        fireEvent(job->makeExceptionEvent(internal::now(), internal::istring(12859), ""));
    }
}

void JobManager::doIdleProcessing() {
    XLOG(jobManagerIdleProcessingGroup) << "Doing JobManager idle processing." << std::endl;
    // Each function has its own try, so one that fails does not keep the later ones from running.
    for (IdleFunction function : idleFunctions_) {
        try {
            function();
        } catch (const std::exception& e) {
            internal::notifyIdleError(internal::istring(12863), e.what());
        } catch (...) {
            internal::notifyIdleError(internal::istring(12864), "");
        }
    }
}

}  // namespace jobs
