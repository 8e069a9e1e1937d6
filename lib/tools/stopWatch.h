#pragma once
// A high-resolution stopwatch and a small elapsed-time counter. Ticks are
// nanoseconds of the monotonic clock; times are reported in whole
// milliseconds, as seconds.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tools {

using TickSource = int64_t (*)();

// The ticks now. Tests put a clock of their own in place (null restores
// the monotonic clock); set it before any watch runs.
int64_t ticksNow();
void setTickSource(TickSource source);
inline constexpr int64_t kTicksPerSecond = 1'000'000'000;

// Whole milliseconds of the ticks, as seconds.
float secondsFromTicks(int64_t ticks);

}  // namespace tools

class CStopWatch {
public:
    CStopWatch() = default;
    virtual ~CStopWatch();
    CStopWatch(const CStopWatch&) = default;
    CStopWatch& operator=(const CStopWatch&) = default;

    // Starts afresh: the accumulated time is cleared, the watch unpaused.
    virtual void start();
    // Returns the seconds accumulated.
    virtual float stop();
    // true holds the watch, false goes on; both return the seconds so far.
    virtual float pause(bool paused);
    // The seconds so far; the watch keeps running.
    virtual float elapsed() const;
    // "[1.250]"
    virtual std::string toString() const;

    bool isRunning() const { return start_ > 0; }
    bool isPaused() const { return paused_; }

private:
    int64_t start_ = 0;
    int64_t accumulated_ = 0;
    bool paused_ = false;
};

std::ostream& operator<<(std::ostream& os, const CStopWatch& watch);

namespace tools {

// How often something ran and for how long; the owner guards it.
struct ElapsedTimeCounter {
    uint32_t count = 0;
    float totalSeconds = 0;
    float average() const { return count == 0 ? 0.0f : totalSeconds / static_cast<float>(count); }
};

// "[count:average]"
std::ostream& operator<<(std::ostream& os, const ElapsedTimeCounter& counter);

class ElapsedTimeCounterTimer {
public:
    explicit ElapsedTimeCounterTimer(ElapsedTimeCounter* counter);
    ~ElapsedTimeCounterTimer();
    ElapsedTimeCounterTimer(const ElapsedTimeCounterTimer&) = delete;
    ElapsedTimeCounterTimer& operator=(const ElapsedTimeCounterTimer&) = delete;

private:
    ElapsedTimeCounter* counter_;
    CStopWatch watch_;
};

}  // namespace tools
