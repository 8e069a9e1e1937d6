// Every test program runs on a profile of its own: before main, HOME, the
// XDG data folders and the application lock's folder are pointed at a fresh
// temporary folder, so no test can read or change the real user's files,
// and parallel test programs do not share one. The folder goes at exit.
// Once main runs, the process log takes the writers' lock, as the programs
// do before they start threads: a module's threads log while its test does.

#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" void rivno_testing_environment() {}

namespace {

struct TestEnvironment {
    std::string home;

    TestEnvironment() {
        // A death test run in a fresh copy of the program (the thread-safe
        // style) works in its parent's folder, as a forked one does; a
        // folder of its own would never be removed, since the child dies.
        if (isDeathTestChild()) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rivno-test-home-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        home = pattern;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("RIVNO_SOURCE_DIR", RIVNO_PROJECT_SOURCE_DIR, 0);
        // The application lock too: the programs a test starts take the
        // same one as the test, not the machine's.
        const std::string lockDir = home + "/lock";
        if (::mkdir(lockDir.c_str(), 0700) == 0) ::setenv("RIVNO_LOCK_DIR", lockDir.c_str(), 1);
        owner = ::getpid();
    }
    ~TestEnvironment() {
        // A forked child (death tests) must not remove its parent's folder.
        if (owner == 0 || ::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    pid_t owner = 0;

    static bool isDeathTestChild() {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(cmdline, arg, '\0'))
            if (arg.rfind("--gtest_internal_run_death_test", 0) == 0) return true;
        return false;
    }
};

TestEnvironment environment;

struct LockedProcessLog : ::testing::Environment {
    void SetUp() override { testing_support::lockProcessLogWriters(); }
};

[[maybe_unused]] ::testing::Environment* const lockedLog = ::testing::AddGlobalTestEnvironment(new LockedProcessLog);

}  // namespace
