// Every test program runs on a profile of its own: before main, HOME and
// the XDG data folders are pointed at a fresh temporary folder, so no test
// can read or change the real user's files, and parallel test programs do
// not share one. The folder goes at exit.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" void rivno_testing_environment() {}

namespace {

struct TestEnvironment {
    std::string home;

    TestEnvironment() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rivno-test-home-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        home = pattern;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("RIVNO_SOURCE_DIR", RIVNO_PROJECT_SOURCE_DIR, 0);
        owner = ::getpid();
    }
    ~TestEnvironment() {
        // A forked child (death tests) must not remove its parent's folder.
        if (::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    pid_t owner = 0;
};

TestEnvironment environment;

}  // namespace
