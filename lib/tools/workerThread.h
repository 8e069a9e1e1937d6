#pragma once
// Long-lived background threads that work off a priority queue of requests.
// A worker is a named object owning one thread, the queue and a few events;
// subclasses change what it does through the hooks.
//
// A thread cannot be killed safely here (its locks and heap would be left
// in whatever state they were in), so a stop that times out leaves the
// thread running and says so; the thread ends on its own after the request
// in hand.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "misc/threadSafety.h"
#include "platform/event.h"

class MessageGroup;

namespace tools {

// Thread priorities as the owners pass them. Below normal and lowest lower
// the thread's nice value (+5, +10), idle puts it in the idle class; raising
// a priority needs privileges we do not ask for, so those values leave the
// thread as it is.
inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityAboveNormal = 1;
inline constexpr int kThreadPriorityHighest = 2;

// The calling thread's priority, by the same rules.
void setCurrentThreadPriority(int priority);

class WorkerThread;

class WorkerThreadRequest {
public:
    WorkerThreadRequest(std::string name, int32_t priority);
    WorkerThreadRequest(const WorkerThreadRequest& other) = default;
    WorkerThreadRequest& operator=(const WorkerThreadRequest& other) = default;
    virtual ~WorkerThreadRequest();

    // The work; runs on the worker thread.
    virtual void process() = 0;
    virtual std::string name() const { return name_; }
    // One line: the prefix (none when null) and the name.
    virtual void dump(std::ostream& log, const char* prefix) const;

    int32_t priority() const { return priority_; }
    uint32_t sequenceNumber() const { return sequence_; }
    // The worker that holds the request: set while it is queued and being
    // processed, null otherwise.
    WorkerThread* owner() const { return owner_; }

    // Serving order: higher priority first, then the older request.
    static bool servedBefore(const WorkerThreadRequest& a, const WorkerThreadRequest& b) {
        if (a.priority_ != b.priority_) return a.priority_ > b.priority_;
        return a.sequence_ < b.sequence_;
    }

private:
    friend class WorkerThread;
    std::string name_;
    int32_t priority_;
    uint32_t sequence_;
    WorkerThread* owner_ = nullptr;
};

// Queued to wake the thread so that a subclass's processRequest runs.
class NullWorkerThreadRequest : public WorkerThreadRequest {
public:
    NullWorkerThreadRequest() : WorkerThreadRequest("NullWorkerThreadRequest", 0) {}
    void process() override {}
};

class WorkerThread {
public:
    explicit WorkerThread(std::string name);
    // Normally the owner has stopped the thread. One that still runs (a
    // stop that timed out) is told to stop and waited for: freeing the
    // object under it would be worse than a slow shut-down.
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Does nothing while the thread runs. Otherwise starts the thread: what
    // was queued before the first start waits for it and is served, what a
    // stop left in the queue is discarded. The external stop event (may be
    // null) ends the thread like stop() and is never set or freed by the
    // worker. Throws RuntimeError
    // when the thread cannot be created, and (14026) while a thread told to
    // stop is still finishing, as after a stop that timed out: the caller
    // tries again once threadHandle() is set.
    virtual void start(platform::Event* externalStopEvent, int priority, bool startSuspended);
    // Signals the stop and waits up to timeoutSeconds (negative: no limit).
    // True when the thread is not running any more; false when it still
    // runs after the time-out. terminate is accepted for the callers' sake
    // but cannot be honoured: the thread is left to end on its own.
    virtual bool stop(float timeoutSeconds, bool terminate);
    virtual void setSuspended(bool suspended);
    // Seconds of no requests after which onIdleTimeout runs; 0 or less: never.
    virtual void setIdleTimeout(int32_t seconds);
    // Takes the request and queues it; any thread. True when queued. A
    // worker that has been stopped (by stop(), its external event or a
    // failure that ended its thread, also while that thread still finishes)
    // serves nothing until it is started again: the request is refused with
    // a warning in the log, deleted, and false comes back. A null request is
    // ignored (false).
    virtual bool queueRequest(std::unique_ptr<WorkerThreadRequest> request);
    virtual void clearQueue();
    // One line per queued request in serving order, written in one piece.
    virtual void dump(std::ostream& log, const char* prefix);

    bool isRunning() const;
    const std::string& name() const { return name_; }
    // Set when the thread function has returned; null before the first start.
    std::shared_ptr<platform::Event> threadHandle() const;
    // Long requests wait on these to end early.
    platform::Event& stopEvent() { return *stopEvent_; }
    platform::Event* externalStopEvent() const;
    size_t queueSize() const;

protected:
    // Called only by the thread itself.
    virtual void onRequestEvent();
    virtual void processNextRequest();
    virtual void processRequest(WorkerThreadRequest& request);
    // Takes every request still queued and runs those the test keeps, in
    // the queue's order (from onThreadStop: work that must not be lost).
    void processQueuedRequests(const std::function<bool(const WorkerThreadRequest&)>& keep);
    virtual void onThreadStart() {}
    virtual void onThreadStop() {}
    virtual void onIdleTimeout() {}
    virtual void threadLoop();

private:
    // What outlives the object's view of its thread: the end-of-thread
    // event is set by the thread as its very last step.
    struct ThreadState {
        platform::Event ended{platform::Event::Reset::Manual, false};
    };
    enum class Wake { ExternalStop, Stop, Request, Timeout, Failed };

    static void threadProcedure(WorkerThread* self, std::shared_ptr<ThreadState> state, int priority);
    // The waits of the loop. The flags below mirror the worker's own events
    // so that a busy thread decides without a system call; only the external
    // event needs one.
    void waitUntilRunnable();
    Wake waitForWork(int64_t timeoutMs);
    void setRequestEventLocked();
    void resetRequestEventLocked();

    mutable CThreadSafetyEx lock_;
    std::string name_;
    std::shared_ptr<ThreadState> thread_;
    std::unique_ptr<platform::Event> requestEvent_;
    std::unique_ptr<platform::Event> stopEvent_;
    std::unique_ptr<platform::Event> runEvent_;
    platform::Event* externalStopEvent_ = nullptr;
    // A heap in serving order. The keys sit beside the pointer so that the
    // heap's comparisons do not chase pointers into the requests.
    struct Slot {
        int32_t priority;
        uint32_t sequence;
        std::unique_ptr<WorkerThreadRequest> request;
    };
    static bool below(const Slot& a, const Slot& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.sequence > b.sequence;
    }
    std::unique_ptr<WorkerThreadRequest> popFirstLocked();
    // The next request off the queue, or null; the request event follows.
    std::unique_ptr<WorkerThreadRequest> takeNextRequest();
    std::vector<Slot> queue_;
    std::atomic<int32_t> idleTimeout_{-1};
    // A stop through the owner's event is seen within this time while
    // requests keep the thread from waiting.
    static constexpr int64_t kExternalCheckNanos = 100'000;
    int64_t lastExternalCheck_ = 0;  // the thread's own
    std::atomic<bool> requestPending_{false};
    std::atomic<bool> stopPending_{false};
    std::atomic<bool> runnable_{false};
    std::mutex runMutex_;  // keeps runnable_ and the run event in step
};

}  // namespace tools
