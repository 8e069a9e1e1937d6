// The job manager's worker: order, events, refusals, failures, idle work
// and the life cycle.

#include "jobs/jobManager.h"

#include "jobs/downloadUrlJob.h"
#include "jobs/exception.h"
#include "jobs/job.h"
#include "jobs/jobEvents.h"
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records every event as its description and wakes the test.
class Recorder : public jobs::EventListener {
public:
    // Runs on the thread that raises the event: the worker, or the caller of queueJob() when the
    // manager is stopped. The event is turned into text at once, so no reference to it is kept.
    // The base call passes it on to the operation for its kind, such as onJobEnd.
    void onEvent(const jobs::Event& event) override {
        std::ostringstream text;
        event.describe(text);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(text.str());
        }
        changed_.notify_all();
        jobs::EventListener::onEvent(event);
    }
    // Waits (bounded, so a fault fails instead of hanging) for n events.
    std::vector<std::string> waitFor(size_t n) {
        // After ten seconds this returns what there is, so the result can be shorter than n; it
        // can also be longer when events come quickly.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
        return lines_;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Counts the calls a job receives. It lives outside the job because the manager owns and destroys
// the job, and it is atomic because the worker writes while the test reads.
struct Hooks {
    std::atomic<int> begun{0}, ended{0}, failed{0};
    std::atomic<bool> failedWithStd{false};
};

// A job whose outcome is chosen by its constructor: it succeeds, throws, blocks or refuses to run.
class TestJob : public jobs::Job {
public:
    // Block needs a non-null release event, since run() uses the pointer unchecked.
    enum class Kind { Ok, ThrowStd, ThrowOther, Block };
    // refuse is separate from refusal, so that a job can refuse without giving a reason.
    TestJob(std::string description, Kind kind, Hooks* hooks, std::string refusal = {}, bool refuse = false,
            platform::Event* release = nullptr)
        : Job(std::move(description)), kind_(kind), hooks_(hooks), refusal_(std::move(refusal)), refuse_(refuse),
          release_(release) {}
    void run() override {
        if (kind_ == Kind::ThrowStd) throw std::runtime_error("disk on fire");
        if (kind_ == Kind::ThrowOther) throw 42;
        // The wait ends after ten seconds even if the event is never set, so a failing test does
        // not hang here.
        if (kind_ == Kind::Block) release_->wait(10000);
        // Reached only by Ok and Block; the 7 is what the end event is later checked for.
        setStatus(7, "done");
    }
    // The copy shares the Hooks and the release event with its source, so both must outlive every
    // copy.
    std::unique_ptr<Job> clone() const override { return std::make_unique<TestJob>(*this); }
    const std::string& getJobType() const override {
        // Static, because the method returns a reference that must stay valid after the call.
        static const std::string type = "Test";
        return type;
    }
    bool isRunnable(std::string& reason) override {
        if (!refuse_) return true;
        reason = refusal_;
        return false;
    }
    void onBegin() override { ++hooks_->begun; }
    void onEnd() override { ++hooks_->ended; }
    void onException(const std::exception* e) override {
        ++hooks_->failed;
        // The manager calls onException() before it raises the exception event, so a test that has
        // waited for that event sees both values set.
        hooks_->failedWithStd = e != nullptr;
    }

private:
    Kind kind_;
    Hooks* hooks_;
    std::string refusal_;
    bool refuse_;
    platform::Event* release_;
};

// Gives each test its own manager with a recorder attached; a test starts the worker itself.
class JobManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager.addHandler(&recorder); }
    void TearDown() override {
        // The wait has no limit, so the worker has ended before its recorder is removed. It is
        // also needed because recorder and hooks are destroyed before manager, whose destructor
        // would only detach a running worker.
        manager.stop(-1, false);
        manager.removeHandler(&recorder);
    }
    jobs::JobManager manager;
    Recorder recorder;
    Hooks hooks;
};

TEST_F(JobManagerTest, JobsRunInQueueOrderWithBeginAndEndEvents) {
    manager.start(nullptr);
    manager.queueJob(new TestJob("first", TestJob::Kind::Ok, &hooks));
    manager.queueJob(new TestJob("second", TestJob::Kind::Ok, &hooks));
    // Two events for each job make four. onBegin() and onEnd() run before the matching event is
    // raised, at the latest before the end event, so the counts below are final.
    EXPECT_EQ(recorder.waitFor(4), (std::vector<std::string>{"[JobBegin:[Test:first]]", "[JobEnd:[Test:first]]",
                                                             "[JobBegin:[Test:second]]", "[JobEnd:[Test:second]]"}));
    EXPECT_EQ(hooks.begun, 2);
    EXPECT_EQ(hooks.ended, 2);
}

TEST_F(JobManagerTest, EndEventCarriesTheFinalStatusOfTheJob) {
    struct StatusListener : jobs::EventListener {
        // Starts at -1, so that a status never received can't pass for a real one.
        std::atomic<int> code{-1};
        platform::Event seen;
        void onJobEnd(const jobs::JobEndEvent& e) override {
            // The code is stored before the event is set, so the test thread reads it only after
            // it has its value.
            code = e.getJob().getStatusCode();
            seen.set();
        }
    } listener;
    manager.addHandler(&listener);
    manager.start(nullptr);
    manager.queueJob(new TestJob("x", TestJob::Kind::Ok, &hooks));
    ASSERT_TRUE(listener.seen.wait(10000));
    EXPECT_EQ(listener.code, 7);
    // The listener is a local of this test, so the worker is stopped before the listener is
    // removed and goes out of scope.
    manager.stop(-1, false);
    manager.removeHandler(&listener);
}

TEST_F(JobManagerTest, RefusedJobsTellTheirReasonOnlyWhenTheyGiveOne) {
    struct Case {
        std::string description, reason;
        std::vector<std::string> events;
    } cases[] = {
        {"Downloading the latest image blacklist.", "Not connected.",
         {"[InfoMsg:Downloading the latest image blacklist: Not connected.]"}},
        {"Waiting...", "later", {"[InfoMsg:Waiting: later]"}},
        {"Quiet refusal", "", {}},
    };
    manager.start(nullptr);
    for (const Case& c : cases) {
        size_t before = recorder.lines().size();
        manager.queueJob(new TestJob(c.description, TestJob::Kind::Ok, &hooks, c.reason, true));
        // A marker job shows that the refused one has been dealt with.
        manager.queueJob(new TestJob("marker", TestJob::Kind::Ok, &hooks));
        // The 2 stands for the marker's begin and end. The rows start at 0, 3 and 6 lines and wait
        // for 3, 6 and 8. Waiting for the marker's end also means that no late event can upset the
        // next row's starting count.
        std::vector<std::string> lines = recorder.waitFor(before + c.events.size() + 2);
        std::vector<std::string> got(lines.begin() + static_cast<long>(before),
                                     lines.begin() + static_cast<long>(before + c.events.size()));
        EXPECT_EQ(got, c.events) << c.description;
        EXPECT_EQ(lines[before + c.events.size()], "[JobBegin:[Test:marker]]") << c.description;
    }
    EXPECT_EQ(hooks.begun, 3);  // only the markers ran
}

TEST_F(JobManagerTest, FailingJobsGiveExceptionEventsAndNoEnd) {
    manager.start(nullptr);
    manager.queueJob(new TestJob("std", TestJob::Kind::ThrowStd, &hooks));
    // A failed job gives a begin and an exception event, so the lines are: 0 and 1 for "std", 2
    // and 3 for "other", 4 and 5 for "after".
    std::vector<std::string> lines = recorder.waitFor(2);
    EXPECT_EQ(lines.at(1), "[JobException:[Test:std]:disk on fire]");
    // Read before the next job is queued, because that job overwrites the flag.
    EXPECT_TRUE(hooks.failedWithStd);
    manager.queueJob(new TestJob("other", TestJob::Kind::ThrowOther, &hooks));
    lines = recorder.waitFor(4);
    EXPECT_EQ(lines.at(3), "[JobException:[Test:other]:Unknown error.]");
    EXPECT_FALSE(hooks.failedWithStd);
    EXPECT_EQ(hooks.failed, 2);
    EXPECT_EQ(hooks.ended, 0);
    // The worker goes on after a failure.
    manager.queueJob(new TestJob("after", TestJob::Kind::Ok, &hooks));
    EXPECT_EQ(recorder.waitFor(6).at(5), "[JobEnd:[Test:after]]");
}

TEST_F(JobManagerTest, StopWaitsForTheCurrentJobAndDropsTheQueuedOnes) {
    platform::Event release;
    manager.start(nullptr);
    manager.start(nullptr);  // a second start changes nothing
    manager.queueJob(new TestJob("blocking", TestJob::Kind::Block, &hooks, {}, false, &release));
    manager.queueJob(new TestJob("never", TestJob::Kind::Ok, &hooks));
    // Once the begin event is seen, the blocking job has left the queue. Without this wait, stop()
    // could end the worker before the job starts.
    recorder.waitFor(1);
    // The delay lets stop() begin waiting while the job is still blocked, so the test covers a
    // stop during a running job.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.set();
    });
    // When the blocking job ends, the stop event and the queue are both ready. The expected lines
    // need the wait to report the stop event, so that "never" is left for stop() to clear.
    manager.stop(-1, false);
    releaser.join();
    EXPECT_FALSE(manager.isStarted());
    EXPECT_EQ(manager.getQueueSize(), 0u);
    EXPECT_EQ(recorder.lines(),
              (std::vector<std::string>{"[JobBegin:[Test:blocking]]", "[JobEnd:[Test:blocking]]"}));
    manager.stop(-1, false);  // stopped already: returns at once
}

TEST_F(JobManagerTest, StopThatTimesOutThrowsAndKeepsTheManager) {
    platform::Event release;
    manager.start(nullptr);
    manager.queueJob(new TestJob("blocking", TestJob::Kind::Block, &hooks, {}, false, &release));
    recorder.waitFor(1);
    try {
        // Gives a wait of 50 ms, far less than the ten seconds the job may block.
        manager.stop(0.05, false);
        ADD_FAILURE() << "no exception";
    } catch (const jobs::Exception& e) {
        EXPECT_STREQ(e.what(), "Can't stop the job manager thread.");
    }
    // stop() throws before it clears the queue or lets go of the state. The stop event stays set,
    // so the worker ends as soon as the job does.
    EXPECT_TRUE(manager.isStarted());
    release.set();
    // The job still waits on the event of this frame: it ends before the
    // frame does.
    manager.stop(-1, false);
}

TEST_F(JobManagerTest, ExternalStopEventEndsTheWorker) {
    platform::Event shutdown;
    manager.start(&shutdown);
    EXPECT_TRUE(manager.isWorkerRunning());
    shutdown.set();
    // Polls for up to ten seconds, 1000 times 10 ms, because the worker notices the event in its
    // own time.
    for (int i = 0; i < 1000 && manager.isWorkerRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(manager.isWorkerRunning());
    // Only stop() resets the state, so a manager whose worker has ended by itself still counts as
    // started.
    EXPECT_TRUE(manager.isStarted());
    // The job is accepted without an error event because the state still exists, but no worker is
    // left to take it.
    manager.queueJob(new TestJob("late", TestJob::Kind::Ok, &hooks));
    // Gives a worker that is wrongly still alive time to begin the job before the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(hooks.begun, 0);
    EXPECT_EQ(manager.getQueueSize(), 1u);
    manager.stop(-1, false);
    EXPECT_EQ(manager.getQueueSize(), 0u);
}

TEST_F(JobManagerTest, JobQueuedWhileStoppedIsReportedAndRunsOnceStarted) {
    manager.queueJob(new TestJob("early", TestJob::Kind::Ok, &hooks));
    // The error is raised by queueJob() on this thread, and the job stays in the queue all the
    // same.
    std::vector<std::string> lines = recorder.waitFor(1);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the number after "rc=" is left out because it is
    // the platform's own EBADF.
    EXPECT_EQ(lines[0].rfind("[Error:Can't release the JobManager worker thread: rc=", 0), 0u) << lines[0];
    manager.start(nullptr);
    EXPECT_EQ(recorder.waitFor(3).at(2), "[JobEnd:[Test:early]]");
}

// These are at namespace level because an idle function is a plain function pointer and can't
// carry a reference to the test.
std::atomic<int> idleCalls{0};
std::atomic<int> idleAfterFailure{0};
std::mutex notified;
std::vector<std::string> notifications;
void countIdle() { ++idleCalls; }
void failIdle() { throw std::runtime_error("idle broke"); }
void afterFailure() { ++idleAfterFailure; }
// Called on the worker thread, hence the mutex around the list.
void recordNotification(const std::string& message, const std::string& details) {
    std::lock_guard<std::mutex> guard(notified);
    notifications.push_back(message + "|" + details);
}

TEST_F(JobManagerTest, IdleFunctionsRunInOrderAndAFailureDoesNotStopTheOthers) {
    jobs::JobManager::setErrorNotifier(&recordNotification);
    // One second is the smallest whole interval above zero, and it keeps the test short; unset,
    // the worker would wait a minute before its first idle round.
    manager.setSleepInterval(1);
    manager.addIdleFunction(&countIdle);
    manager.addIdleFunction(&failIdle);
    manager.addIdleFunction(&afterFailure);
    manager.start(nullptr);
    // Waits up to a minute for the last of the three functions; once it has run, the two before it
    // have had their turn in the same round.
    for (int i = 0; i < 1200 && idleAfterFailure == 0; ++i) std::this_thread::sleep_for(50ms);
    // The worker is stopped before the notifier is taken away, so every failure up to then is
    // recorded.
    manager.stop(-1, false);
    jobs::JobManager::setErrorNotifier(nullptr);
    // At least one, not exactly one: further idle rounds may run before the stop takes effect.
    EXPECT_GE(idleCalls, 1);
    EXPECT_GE(idleAfterFailure, 1);
    std::lock_guard<std::mutex> guard(notified);
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications[0], "JobManager idle processing error.|idle broke");
}

TEST(JobEventsTest, CopiesOwnTheirOwnJobs) {
    // The address is never contacted, since the test does not call run().
    jobs::DownloadUrlJob job("Fetching.", net::Url("http://127.0.0.1:1/x.xml"), "", "", tools::FilePath());
    EXPECT_EQ(job.summary(), "DownloadUrl:<http://127.0.0.1:1/x.xml>");
    std::ostringstream begin;
    job.makeBeginEvent(1).describe(begin);
    EXPECT_EQ(begin.str(), "[JobBegin:DownloadUrl:<http://127.0.0.1:1/x.xml>]");

    jobs::JobExceptionEvent first = job.makeExceptionEvent(5, "boom", "");
    // Two copies of one event must each hold a job of their own, different from each other and
    // from the job in the source event.
    std::unique_ptr<jobs::Event> a = first.clone();
    std::unique_ptr<jobs::Event> b = first.clone();
    const auto& ea = dynamic_cast<const jobs::JobExceptionEvent&>(*a);
    const auto& eb = dynamic_cast<const jobs::JobExceptionEvent&>(*b);
    EXPECT_NE(&ea.getJob(), &eb.getJob());
    EXPECT_NE(&ea.getJob(), &first.getJob());
    // The copied job keeps its full type; copying only the base part would make this cast give
    // null.
    EXPECT_NE(dynamic_cast<const jobs::DownloadUrlJob*>(&eb.getJob()), nullptr);
    EXPECT_EQ(ea.getTime(), 5);
    EXPECT_EQ(ea.getMsg(), "boom");

    // Only the overridden operation hears its kind.
    struct EndOnly : jobs::EventListener {
        int ends = 0;
        void onJobEnd(const jobs::JobEndEvent&) override { ++ends; }
    } listener;
    // Four events of different kinds go in, and only the last is a job's end, so the count must be
    // 1.
    listener.onEvent(first);
    listener.onEvent(job.makeBeginEvent(1));
    listener.onEvent(jobs::InfoMsgEvent(1, "m", ""));
    listener.onEvent(job.makeEndEvent(2));
    EXPECT_EQ(listener.ends, 1);

    std::ostringstream dump;
    // The second argument is put before each line. The empty save path is shown as {}, and the
    // empty validators give no line.
    job.dump(dump, "  ");
    EXPECT_EQ(dump.str(),
              "  JobName = DownloadUrl\n  JobDescription = Fetching.\n  Url = <http://127.0.0.1:1/x.xml>\n"
              "  SaveFilename = {}\n");
}

}  // namespace
