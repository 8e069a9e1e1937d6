// Every test program ends itself when one test case runs far longer than
// any case should, naming the case: the test runner registers a whole suite
// as one process, and its own time-out would only say which suite hung.
// The limit is RIVNO_TEST_CASE_TIMEOUT seconds (300 unless set; 0 turns the
// watchdog off, for a debugger).
//
// A timer signal rather than a thread of its own: the tests that fork
// without exec must not inherit locks that a second thread might hold at
// the fork, and a pending alarm does not pass to a forked child.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

extern "C" void rivno_testing_case_watchdog() {}

namespace {

// What the signal handler writes, made before the case starts.
char message[1024];
size_t messageLength = 0;

void onAlarm(int) {
    if (messageLength > 0 && ::write(STDERR_FILENO, message, messageLength) < 0) {
        // Nothing more can be said: the program ends all the same.
    }
    ::_exit(124);
}

class CaseWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit CaseWatchdog(unsigned seconds) : seconds_(seconds) {}

    void OnTestStart(const ::testing::TestInfo& info) override {
        const int length = std::snprintf(message, sizeof message,
                                         "\n*** The test %s.%s did not end within %u s and was stopped.\n",
                                         info.test_suite_name(), info.name(), seconds_);
        messageLength = length > 0 ? std::min(size_t(length), sizeof message - 1) : 0;
        struct sigaction action {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, nullptr);
        ::alarm(seconds_);
    }

    void OnTestEnd(const ::testing::TestInfo&) override { ::alarm(0); }

private:
    const unsigned seconds_;
};

struct Installer {
    Installer() {
        long seconds = 300;
        if (const char* text = std::getenv("RIVNO_TEST_CASE_TIMEOUT"); text && *text) seconds = std::strtol(text, nullptr, 10);
        if (seconds <= 0) return;
        ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatchdog(unsigned(seconds)));
    }
};

Installer installer;

}  // namespace
