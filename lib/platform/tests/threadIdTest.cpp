#include "platform/threadId.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <fstream>
#include <string>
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

// The name a thread shows in top and perf: cut to the kernel's 15 bytes at
// the start of a character; an empty name leaves the thread's own.
TEST(ThreadIdTest, ThreadsCarryTheirNamesCutToFifteenBytes) {
    struct Case {
        std::string given;
        std::string shown;
    };
    const Case cases[] = {
        {"channelIndex", "channelIndex"},
        {"channelSchedule", "channelSchedule"},
        {"a name longer than fifteen bytes", "a name longer t"},
        // "\xc3\xa9" (e acute) would straddle the limit: cut before it.
        {"fourteen bytes\xc3\xa9", "fourteen bytes"},
        {"", "unnamed"},
    };
    for (const Case& c : cases) {
        std::string shown;
        std::thread([&] {
            pthread_setname_np(pthread_self(), "unnamed");
            platform::nameThisThread(c.given);
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            shown = name;
        }).join();
        EXPECT_EQ(shown, c.shown) << c.given;
    }
}

}  // namespace
