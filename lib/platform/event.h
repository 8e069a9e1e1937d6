#pragma once
// A waitable event in manual- or auto-reset mode, backed by an eventfd so
// that later code can poll it together with pipes and process handles.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>

namespace platform {

class Event {
public:
    enum class Reset { Manual, Auto };

    explicit Event(Reset mode = Reset::Manual, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const;  // does not consume an auto-reset signal

    // Waits up to timeoutMs (negative: forever). True when signalled; an
    // auto-reset event is reset by the successful wait.
    bool wait(int64_t timeoutMs = -1);

    Reset mode() const { return mode_; }
    int fd() const { return fd_; }

    // Consumes the signal of an auto-reset event after poll said it is
    // readable; false when another waiter took it first.
    bool tryConsume();

    // Orders what the setting thread wrote before set() before what the
    // thread that saw the event does next. The kernel's eventfd already
    // does so, but outside the C++ memory model, where race detectors
    // cannot see it; every way of seeing the event calls this.
    void acquire() const { (void)signals_.load(std::memory_order_acquire); }

private:
    int fd_;
    Reset mode_;
    std::atomic<uint64_t> signals_{0};
    // A manual-reset event's state beside its descriptor's, changed with it
    // under the lock, so that a look at it is a load and not a poll call
    // (loops look at their stop events once a row or a transfer). Only
    // set() and reset() change a manual event's descriptor.
    std::mutex change_;
    std::atomic<bool> manualSet_{false};
};

// Result of waiting on several events.
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Waits until any of the events is set; returns its index (the lowest one
// when several are set), kWaitTimeout or kWaitFailed. timeoutMs < 0 waits
// forever. An auto-reset event that is reported is reset.
int waitAny(std::span<Event* const> events, int64_t timeoutMs);
inline int waitAny(std::initializer_list<Event*> events, int64_t timeoutMs) {
    return waitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

// Waits until all events are set at once; returns 0, kWaitTimeout or
// kWaitFailed. Auto-reset events are reset when the wait succeeds.
int waitAll(std::span<Event* const> events, int64_t timeoutMs);
inline int waitAll(std::initializer_list<Event*> events, int64_t timeoutMs) {
    return waitAll(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

}  // namespace platform
