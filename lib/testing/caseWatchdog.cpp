// Every test program ends itself when one test case runs far longer than
// any case should, naming the case: the test runner registers a whole suite
// as one process, and its own time-out would only say which suite hung.
// The limit is RIVNO_TEST_CASE_TIMEOUT seconds (300 unless set; 0 turns the
// watchdog off, for a debugger).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern "C" void rivno_testing_case_watchdog() {}

namespace {

class CaseWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit CaseWatchdog(std::chrono::seconds limit) : limit_(limit) {}

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) return;
        stopping_ = false;
        thread_ = std::thread([this] { watch(); });
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        {
            std::lock_guard lock(mutex_);
            current_ = std::string(info.test_suite_name()) + "." + info.name();
            deadline_ = std::chrono::steady_clock::now() + limit_;
            ++generation_;
        }
        changed_.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        {
            std::lock_guard lock(mutex_);
            current_.clear();
            ++generation_;
        }
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (current_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const auto generation = generation_;
            if (changed_.wait_until(lock, deadline_, [&] { return stopping_ || generation_ != generation; }))
                continue;
            std::fprintf(stderr, "\n*** The test %s did not end within %lld s and was stopped.\n", current_.c_str(),
                         static_cast<long long>(limit_.count()));
            std::fflush(stderr);
            ::_exit(124);
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::string current_;
    std::chrono::steady_clock::time_point deadline_;
    unsigned long long generation_ = 0;
    bool stopping_ = false;
};

struct Installer {
    Installer() {
        long seconds = 300;
        if (const char* text = std::getenv("RIVNO_TEST_CASE_TIMEOUT"); text && *text) seconds = std::strtol(text, nullptr, 10);
        if (seconds <= 0) return;
        ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatchdog(std::chrono::seconds(seconds)));
    }
};

Installer installer;

}  // namespace
