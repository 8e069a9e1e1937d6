#pragma once
// What the job manager's worker thread shares with the manager. The worker
// holds its own reference, so a worker that did not stop in time never
// waits on freed events.

#include "platform/event.h"

#include <cstdint>
#include <mutex>
#include <thread>

class MessageGroup;

namespace jobs::internal {

// A counting semaphore that the event waits can watch: its event is set
// while the count is above zero.
class Semaphore {
public:
    void release() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_++ == 0) event_.set();
    }
    // After a wait reported the event: true when a unit was taken.
    bool tryTake() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_ == 0) return false;
        if (--count_ == 0) event_.reset();
        return true;
    }
    platform::Event& event() { return event_; }

private:
    std::mutex mutex_;
    uint64_t count_ = 0;
    platform::Event event_{platform::Event::Reset::Manual, false};
};

struct WorkerState {
    platform::Event stopEvent{platform::Event::Reset::Manual, false};
    platform::Event neverSet{platform::Event::Reset::Manual, false};
    platform::Event ended{platform::Event::Reset::Manual, false};
    platform::Event* externalStopEvent = nullptr;
    Semaphore queueSemaphore;
    std::thread thread;
};

extern MessageGroup jobManagerGroup;
extern MessageGroup jobsGroup;
extern MessageGroup jobManagerIdleProcessingGroup;
extern MessageGroup downloadUrlJobGroup;

int64_t now();

}  // namespace jobs::internal
