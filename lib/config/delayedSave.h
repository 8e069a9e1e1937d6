#pragma once
// Delayed saving: one background thread writes auto-saved stores a few
// seconds after they change, so a burst of changes costs one file write,
// and the INI files it writes at one time reach the disk together (one
// IniFileSaveBatch: a flush for all of them, not two for each).
// A queued store holds a DeferSave token, which keeps every unforced save
// of it from doing anything until the worker releases the token.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "misc/threadSafety.h"

namespace platform {
class Event;
}

namespace config {

class Store;
class DeferSave;
class IniFileSaveBatch;

// Starts the process-wide worker; extraWake (may be null) ends it like a
// stop, normally the application's shutdown event.
void startDelayedSaveWorkerThread(platform::Event* extraWake);
// Both return the descriptions of the stores whose save failed on the way
// (those stay dirty in memory, so a later save can still write them).
std::vector<std::string> stopDelayedSaveWorkerThread(int timeoutSeconds);
std::vector<std::string> pauseDelayedSaveWorkerThread(int timeoutSeconds);
void resumeDelayedSaveWorkerThread();

namespace internal {

// Time as the worker sees it; tests put in a clock they move by hand.
class DelayedSaveClock {
public:
    virtual ~DelayedSaveClock() = default;
    // Seconds since 1970.
    virtual int64_t now() = 0;
    // Waits about a second, or less when stop or extraWake (may be null) is
    // signalled.
    virtual void pause(platform::Event& stop, platform::Event* extraWake) = 0;
};

class DelayedSaveWorkerThread {
public:
    DelayedSaveWorkerThread();
    ~DelayedSaveWorkerThread();
    DelayedSaveWorkerThread(const DelayedSaveWorkerThread&) = delete;
    DelayedSaveWorkerThread& operator=(const DelayedSaveWorkerThread&) = delete;

    void start(platform::Event* extraWake);
    // Negative: no limit. Nothing happens when the thread was never started.
    std::vector<std::string> stop(int timeoutSeconds);
    bool isRunning() const;
    // Queues the store for a save at dueTime (seconds since 1970); while
    // paused the store is saved at once on the calling thread.
    void queueStore(Store* store, int64_t dueTime);
    // Saves every queued store, then makes queueing save at once.
    std::vector<std::string> pause(int timeoutSeconds);
    void resume();
    // Saves every queued store on the calling thread; false when the
    // time-out (negative: none) ran out first. Failed saves are logged and
    // their descriptions added to failures (may be null).
    bool flush(int timeoutSeconds, std::vector<std::string>* failures);

    int64_t now() const;
    // Null puts the system clock back. Set while the worker is stopped.
    void setClock(DelayedSaveClock* clock);
    size_t queueLength() const;
    bool isPaused() const;
    // Drops the store's requests without saving and waits for a save of it
    // in progress on the worker to end; a store calls it as it is destroyed.
    void forgetStore(Store* store);

private:
    // When it was queued rides with the request: a node of a map of its
    // own, made by the queueing thread and freed by the worker, cost each
    // queued save a block and left it in another thread's heap.
    struct Request {
        int64_t dueTime;
        DeferSave* token;
        int64_t queuedAt;  // monotonic nanoseconds
    };

    void threadProc();
    void run();
    // Takes the next request out under the lock; false when the queue is
    // empty (or, with dueOnly, when the first request is not due yet).
    bool takeFirst(bool dueOnly, Request& request);
    // Puts the batch's files in place; failures is null for the worker's
    // own saves, which are queued again for a later try.
    void commitBatch(IniFileSaveBatch& batch, std::vector<std::string>* failures);
    void doneProcessing();
    // Adds how long the request waited to the deferred-save statistics.
    static void sampleWait(const Request& request);

    mutable CThreadSafetyEx lock_;
    platform::Event* extraWake_ = nullptr;
    std::unique_ptr<std::thread> thread_;
    std::deque<Request> queue_;
    std::unique_ptr<platform::Event> queueEvent_;
    std::unique_ptr<platform::Event> stopEvent_;
    std::unique_ptr<platform::Event> finishedEvent_;
    bool paused_ = false;
    bool ending_ = false;
    std::vector<std::string> finalFailures_;

    // The stores whose tokens are being released outside the lock, and
    // whose new files wait for their batch to be put in place.
    std::mutex processingMutex_;
    std::condition_variable processingDone_;
    std::vector<Store*> processing_;

    std::unique_ptr<DelayedSaveClock> systemClock_;
    DelayedSaveClock* clock_;
};

// The process-wide worker (built on first use and never destroyed, so that
// stores destroyed late at exit can still ask it).
DelayedSaveWorkerThread& delayedSaveWorker();

}  // namespace internal
}  // namespace config
