/*
 * Checks that a background task runs on a thread of its own, reports exceptions through onError,
 * deletes itself once and can run alongside another. Each test keeps a Log on its stack, starts
 * tasks that write to it, and waits for the deletion count before looking at the other fields.
 * That count is the last thing a task writes, so by then the run and any error are already
 * recorded.
 */
#include "uiLib/backgroundTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace uiLib;

// What the tasks report, kept outside them since they delete themselves.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    int deleted = 0;
    int ran = 0;
    int errors = 0;
    int unknownErrors = 0;
    std::string message;
    std::thread::id lastThread;

    // Notifies under the lock: a waiter that wakes may destroy the log at
    // once, and the task's thread must be done with it by then.
    template <class F>
    void update(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    // The predicate runs with the mutex held, so it may read the fields directly but must not call
    // update, which would lock again. False means 20 seconds passed without it coming true.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

class Task : public BackgroundTask {
public:
    enum Kind { Return, ThrowStd, ThrowOther, Rendezvous };
    Task(Log& log, Kind kind, std::atomic<int>* arrived = nullptr) : log_(log), kind_(kind), arrived_(arrived) {}
    // Deletion is counted here, while log_ is still usable, and is this class's last access to the
    // log; a test that has seen the count may let its Log go.
    ~Task() override {
        log_.update([&] { ++log_.deleted; });
    }

protected:
    void run() override {
        log_.update([&] {
            ++log_.ran;
            log_.lastThread = std::this_thread::get_id();
        });
        switch (kind_) {
            case Return:
                return;
            case ThrowStd:
                throw std::runtime_error("M");
            case ThrowOther:
                // An int is not a std::exception, so this drives the branch of onError where error
                // is null.
                throw 42;
            case Rendezvous: {
                // Each of two tasks waits for the other: both must run at once.
                ++*arrived_;
                // The deadline turns tasks that run one after the other into a reported error
                // instead of a hang: the first would give up after 20 seconds and throw, and the
                // test's count of errors would no longer be 0.
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (arrived_->load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
                if (arrived_->load() < 2) throw std::runtime_error("not parallel");
                return;
            }
        }
    }
    void onError(const std::exception* error) noexcept override {
        log_.update([&] {
            if (error) {
                ++log_.errors;
                log_.message = error->what();
            } else {
                ++log_.unknownErrors;
            }
        });
    }

private:
    Log& log_;
    Kind kind_;
    std::atomic<int>* arrived_;
};

TEST(BackgroundTaskTest, RunsOnItsOwnThreadAndIsDeletedOnce) {
    Log log;
    // The pointer is not kept, since the task may already have deleted itself when start returns.
    EXPECT_TRUE((new Task(log, Task::Return))->start());
    ASSERT_TRUE(log.waitFor([&] { return log.deleted == 1; }));
    EXPECT_EQ(1, log.ran);
    EXPECT_NE(std::this_thread::get_id(), log.lastThread);
    EXPECT_EQ(0, log.errors + log.unknownErrors);
    // Leaves a little time for a wrong second deletion to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, log.deleted);
}

TEST(BackgroundTaskTest, ExceptionsReachOnErrorAndTheTaskStillGoes) {
    Log log;
    (new Task(log, Task::ThrowStd))->start();
    (new Task(log, Task::ThrowOther))->start();
    // The two tasks may finish in either order, so the test waits for both and checks totals, not
    // a sequence.
    ASSERT_TRUE(log.waitFor([&] { return log.deleted == 2; }));
    EXPECT_EQ(1, log.errors);
    EXPECT_EQ("M", log.message);
    EXPECT_EQ(1, log.unknownErrors);
}

TEST(BackgroundTaskTest, TwoTasksRunAtTheSameTime) {
    Log log;
    // Shared by both tasks and held on this stack, so it has to outlive them; waiting for two
    // deletions sees to that.
    std::atomic<int> arrived{0};
    (new Task(log, Task::Rendezvous, &arrived))->start();
    (new Task(log, Task::Rendezvous, &arrived))->start();
    ASSERT_TRUE(log.waitFor([&] { return log.deleted == 2; }));
    EXPECT_EQ(0, log.errors);
}

}  // namespace
