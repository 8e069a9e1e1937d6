#include "platform/threadId.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

TEST(ThreadIdTest, ThreadStateTellsLiveFromEndedThreads) {
    EXPECT_EQ(platform::threadState(platform::currentThreadId()), platform::ThreadState::running);

    uint32_t workerId = 0;
    platform::ThreadState whileRunning = platform::ThreadState::unknown;
    std::thread worker([&] {
        workerId = platform::currentThreadId();
        whileRunning = platform::threadState(workerId);
    });
    worker.join();
    EXPECT_NE(workerId, platform::currentThreadId());
    EXPECT_EQ(whileRunning, platform::ThreadState::running);
    // A joined thread may stay listed for a moment while the kernel finishes
    // its exit.
    platform::ThreadState afterJoin = platform::threadState(workerId);
    for (int i = 0; i < 5000 && afterJoin == platform::ThreadState::running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        afterJoin = platform::threadState(workerId);
    }
    EXPECT_EQ(afterJoin, platform::ThreadState::ended);

    // No thread ever gets an id above the kernel's limit.
    long pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    EXPECT_EQ(platform::threadState(static_cast<uint32_t>(pidMax) + 1), platform::ThreadState::ended);
}

}  // namespace
