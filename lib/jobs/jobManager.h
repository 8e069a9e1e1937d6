#pragma once
// The job manager: one worker thread that runs background jobs one at a
// time, in the order they were queued, and reports them as job events. Its
// queue lives in memory only and is emptied when the manager stops. When
// no job arrives for a whole idle interval, the registered idle functions
// run.

#include "jobs/jobEvents.h"
#include "misc/threadSafety.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Event;
}

namespace jobs {

class Job;

namespace internal {
struct WorkerState;
}

class JobManager : public TEventSource<Event> {
public:
    using IdleFunction = void (*)();
    // How a failing idle function reaches the user (the feed engine's error
    // notification); unset, the failure is only logged.
    using ErrorNotifier = void (*)(const std::string& message, const std::string& details);

    static JobManager& getInstance();

    JobManager();
    ~JobManager() override;

    // Both are set before start and not changed while the worker runs.
    void setSleepInterval(int32_t seconds);
    void addIdleFunction(IdleFunction function);
    static void setErrorNotifier(ErrorNotifier notifier);

    // The external stop event ends the worker like stop(); null stands for
    // an event that is never set. Nothing happens when the worker runs.
    virtual void start(platform::Event* externalStopEvent);
    // Negative time-out: wait for ever. Throws 12856 on a time-out unless
    // noThrow is set; then the worker is left to end on its own and keeps
    // what it waits on.
    virtual void stop(double timeoutSeconds, bool noThrow);
    // Takes the job (never null) and wakes the worker.
    virtual void queueJob(std::unique_ptr<Job> job);
    void queueJob(Job* job) { queueJob(std::unique_ptr<Job>(job)); }
    virtual void clearQueue();

    bool isStarted() const;
    // Started and its worker thread has not ended (by stop or by the
    // external stop event).
    bool isWorkerRunning() const;
    size_t getQueueSize() const;
    void fireEvent(const Event& event) { raiseEvent(event); }

protected:
    // Worker thread only.
    virtual void runNextJob();
    virtual void doIdleProcessing();
    virtual int32_t threadLoop();

private:
    static void threadProcedure(JobManager* self, std::shared_ptr<internal::WorkerState> state);
    void clearQueueLocked();

    mutable CThreadSafetyEx lock_;
    int32_t sleepInterval_ = -1;
    std::vector<IdleFunction> idleFunctions_;
    std::shared_ptr<internal::WorkerState> state_;
    std::deque<std::unique_ptr<Job>> queue_;
};

}  // namespace jobs
