#pragma once
// What drives the main frame's tick: a Qt timer in the program; a clock a
// test moves by hand, which fires one tick for every whole interval that
// passed, so the rules that count ticks (every eighth one) can be shown
// without waiting on the wall clock.

#include <cstdint>
#include <functional>

class FrameTickClock {
public:
    virtual ~FrameTickClock() = default;
    virtual void start(int intervalMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

class ManualTickClock : public FrameTickClock {
public:
    void start(int intervalMs, std::function<void()> tick) override;
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    // Moves the clock on; the ticks that fall due run in order.
    void advance(int64_t ms);
    int64_t now() const { return now_; }
    int intervalMs() const { return interval_; }

private:
    std::function<void()> tick_;
    int interval_ = 0;
    int64_t now_ = 0;
    int64_t next_ = 0;
    bool running_ = false;
};
