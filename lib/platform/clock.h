#pragma once
// Monotonic ticks and the wall clock.

#include <cstdint>

namespace platform {

// Nanoseconds on the monotonic clock (arbitrary origin).
int64_t monotonicNanos();

// Milliseconds on the monotonic clock, wrapping at 2^32 like a tick count;
// differences are taken as unsigned 32-bit values.
uint32_t tickCount();

// Nanoseconds since the process loaded this library (monotonic).
int64_t nanosSinceStart();

// The wall clock: seconds since 1970-01-01 UTC and the microseconds within.
struct WallTime {
    int64_t seconds;
    int32_t micros;
};
WallTime wallClock();

}  // namespace platform
