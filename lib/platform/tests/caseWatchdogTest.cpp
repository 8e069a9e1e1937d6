// The test programs' watchdog (lib/testing) ends a program whose case hangs
// and names the case: shown on this program itself, run again with a case
// that never ends and a one-second limit.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string ownProgram() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, size_t(length));
}

}  // namespace

TEST(CaseWatchdog, DISABLED_NeverEnds) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(CaseWatchdog, AHangingCaseEndsTheProgramAndIsNamed) {
    const std::string program = ownProgram();
    ASSERT_FALSE(program.empty());
    // The stopped program cannot remove its temporary home: it makes it
    // inside ours, which goes when this program ends.
    const std::string scratch = std::string(std::getenv("HOME")) + "/watchdog";
    std::filesystem::create_directories(scratch);
    const std::string command = "TMPDIR='" + scratch + "' RIVNO_TEST_CASE_TIMEOUT=1 '" + program +
                                "' --gtest_filter=CaseWatchdog.DISABLED_NeverEnds --gtest_also_run_disabled_tests 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(124, WEXITSTATUS(status)) << output;
    EXPECT_NE(std::string::npos,
              output.find("The test CaseWatchdog.DISABLED_NeverEnds did not end within 1 s and was stopped."))
        << output;
}
