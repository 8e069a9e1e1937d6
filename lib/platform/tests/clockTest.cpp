/*
 * Checks that the nanosecond clock and the tick counter advance across a real sleep, and that a
 * thread id is nonzero, stable and not shared.
 */
#include "platform/clock.h"
#include "platform/threadId.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Clock, MonotonicAndTicksAdvance) {
    int64_t a = platform::monotonicNanos();
    uint32_t t = platform::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(platform::monotonicNanos() - a, 20'000'000);
    // Subtracting as uint32_t survives a counter wrap.
    EXPECT_GE(static_cast<uint32_t>(platform::tickCount() - t), 19u);
    EXPECT_GE(platform::nanosSinceStart(), 0);
}

TEST(ThreadId, DistinctPerThreadAndStable) {
    uint32_t mine = platform::currentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, platform::currentThreadId());
    uint32_t other = 0;
    std::thread([&] { other = platform::currentThreadId(); }).join();
    EXPECT_NE(other, mine);
}
