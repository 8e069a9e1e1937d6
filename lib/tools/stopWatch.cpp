/*
 * Measures elapsed time from a tick source that tests can replace, and reports it in whole
 * milliseconds as float seconds. A watch keeps the start tick of the current stretch and the sum
 * of the finished ones; pausing or stopping moves the current stretch into the sum. The counter
 * timer runs such a watch over its own lifetime and adds the result to a counter.
 */
#include "tools/stopWatch.h"

#include <atomic>
#include <cstdio>
#include <ostream>

#include "platform/clock.h"

namespace tools {

namespace {
std::atomic<TickSource> tickSource{nullptr};
}  // namespace

int64_t ticksNow() {
    TickSource source = tickSource.load(std::memory_order_relaxed);
    return source ? source() : platform::monotonicNanos();
}

void setTickSource(TickSource source) { tickSource.store(source); }

float secondsFromTicks(int64_t ticks) {
    // Integer division drops the part below a millisecond: 1,999,999 ticks / 1,000,000 gives 1,
    // hence 0.001 s.
    int64_t ms = ticks / (kTicksPerSecond / 1000);
    return static_cast<float>(static_cast<double>(ms) / 1000.0);
}

std::ostream& operator<<(std::ostream& os, const ElapsedTimeCounter& counter) {
    return os << "[" << counter.count << ":" << counter.average() << "]";
}

ElapsedTimeCounterTimer::ElapsedTimeCounterTimer(ElapsedTimeCounter* counter) : counter_(counter) { watch_.start(); }

ElapsedTimeCounterTimer::~ElapsedTimeCounterTimer() {
    float seconds = watch_.stop();
    if (!counter_) return;
    ++counter_->count;
    counter_->totalSeconds += seconds;
}

}  // namespace tools

CStopWatch::~CStopWatch() {
    if (isRunning()) CStopWatch::stop();
}

void CStopWatch::start() {
    start_ = tools::ticksNow();
    accumulated_ = 0;
    paused_ = false;
}

float CStopWatch::stop() {
    // A paused watch has already added its stretch; adding it again would count the pause too.
    // With start_ cleared, a second stop returns the same total.
    if (!paused_ && isRunning()) accumulated_ += tools::ticksNow() - start_;
    start_ = 0;
    return tools::secondsFromTicks(accumulated_);
}

float CStopWatch::pause(bool paused) {
    if (paused) {
        if (!paused_ && isRunning()) accumulated_ += tools::ticksNow() - start_;
        paused_ = true;
    } else {
        start_ = tools::ticksNow();
        paused_ = false;
    }
    return tools::secondsFromTicks(accumulated_);
}

float CStopWatch::elapsed() const {
    if (!isRunning() || paused_) return tools::secondsFromTicks(accumulated_);
    return tools::secondsFromTicks(accumulated_ + (tools::ticksNow() - start_));
}

std::string CStopWatch::toString() const {
    char text[64];
    std::snprintf(text, sizeof text, "[%.3f]", static_cast<double>(elapsed()));
    return text;
}

std::ostream& operator<<(std::ostream& os, const CStopWatch& watch) { return os << watch.toString(); }
