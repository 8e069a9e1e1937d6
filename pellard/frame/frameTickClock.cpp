/*
 * Simulates time: after start(250) at 0, advance(600) ticks at 250 and 500, then rests at 600.
 */
#include "pellard/frame/frameTickClock.h"

void ManualTickClock::start(int intervalMs, std::function<void()> tick) {
    tick_ = std::move(tick);
    interval_ = intervalMs > 0 ? intervalMs : 1;
    next_ = now_ + interval_;
    running_ = true;
}

void ManualTickClock::advance(int64_t ms) {
    const int64_t end = now_ + (ms > 0 ? ms : 0);
    while (running_ && next_ <= end) {
        // A tick sees its own due time.
        now_ = next_;
        next_ += interval_;
        if (tick_) tick_();
    }
    now_ = end;
}
