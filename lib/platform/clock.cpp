/*
 * Turns the kernel's monotonic and real-time clocks into plain integers: elapsed time comes from
 * monotonicNanos(), dates from wallClock().
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t monotonicNanos() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

uint32_t tickCount() { return static_cast<uint32_t>(monotonicNanos() / 1'000'000); }

namespace {
// Set once during static initialisation, as the zero point of nanosSinceStart().
const int64_t processStart = monotonicNanos();
}

int64_t nanosSinceStart() { return monotonicNanos() - processStart; }

WallTime wallClock() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1000)};
}

}  // namespace platform
