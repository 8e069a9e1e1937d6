/*
 * Exercises WorkerThread from outside: serving order, start and suspension, idle work, stopping,
 * refused requests and exceptions. A test queues requests that write to a Journal or block on a
 * Gate, then compares what the worker thread did with what the test thread expects. Suspended
 * starts and the Gate replace sleeps: both hold the worker at a known point while the queue is
 * filled or a stop is signalled. Journals, gates and events are declared before the worker, so
 * they are destroyed after it and outlive the thread that uses them.
 */
#include "tools/workerThread.h"

#include <gmock/gmock.h>
#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "platform/event.h"
#include "platform/threadId.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tools::WorkerThread;
using tools::WorkerThreadRequest;

// The worker thread writes too; its group is switched on for the test.
class WorkerLogCapture : public testing_support::LogCapture {
public:
    WorkerLogCapture() : testing_support::LogCapture("WorkerThread") {}
};

// What the requests did, in order, as seen from the worker thread.
struct Journal {
    // Guards names, which the worker thread extends while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> names;
    // Auto reset lets several entries collapse into one signal, so a waiter must count the entries
    // again and not the signals.
    platform::Event changed{platform::Event::Reset::Auto};

    void add(const std::string& name) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            names.push_back(name);
        }
        // Set after the lock is released, so a woken waiter does not run straight into the held
        // mutex.
        changed.set();
    }
    // Returns a copy, so the caller can compare it without the lock while the worker goes on
    // writing.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return names;
    }
    // Waits (without a limit a test would notice) until count entries exist.
    bool waitFor(size_t count) {
        // The entries are counted before each wait, so a signal that came earlier is not missed.
        // The loop gives up after 3000 rounds and returns false, which lets a test fail where it
        // would otherwise hang.
        for (int i = 0; i < 3000; ++i) {
            if (snapshot().size() >= count) return true;
            changed.wait(10);
        }
        return false;
    }
};

// Writes its name to the journal when served. With an expected owner given, a mismatch adds an
// extra entry, which breaks the exact list the test compares with; a null owner turns the check
// off.
class Recorded : public WorkerThreadRequest {
public:
    Recorded(std::string name, int32_t priority, Journal& journal, WorkerThread* expectedOwner = nullptr)
        : WorkerThreadRequest(std::move(name), priority), journal_(journal), expectedOwner_(expectedOwner) {}
    void process() override {
        if (expectedOwner_ && owner() != expectedOwner_) journal_.add("wrong owner");
        journal_.add(name());
    }

private:
    // Held by reference, so the journal must live until the worker has dropped or served the
    // request.
    Journal& journal_;
    WorkerThread* expectedOwner_;
};

// Holds the worker thread until the test releases it.
struct Gate {
    // Once this is set, the request has left the queue and is running, so whatever a test queues
    // next stays queued until release.
    platform::Event entered;
    platform::Event release;
    // Atomic because the worker thread writes it while the test thread may be reading.
    std::atomic<bool> finished{false};
};

class Blocking : public WorkerThreadRequest {
public:
    explicit Blocking(Gate& gate) : WorkerThreadRequest("Blocking", 0), gate_(gate) {}
    void process() override {
        gate_.entered.set();
        gate_.release.wait(-1);
        gate_.finished = true;
    }

private:
    Gate& gate_;
};

// Throws either a std::exception with a text or a plain int, which only a catch-all handler can
// catch. The two take different paths in the worker's error handling and log different lines.
class Throwing : public WorkerThreadRequest {
public:
    explicit Throwing(bool standard) : WorkerThreadRequest("Throwing", 0), standard_(standard) {}
    void process() override {
        if (standard_) throw std::runtime_error("boom");
        throw 42;
    }

private:
    bool standard_;
};

// Counts the calls of the three hooks. They run on the worker thread, hence the atomic counters.
class TestWorker : public WorkerThread {
public:
    explicit TestWorker(const char* name = "W") : WorkerThread(name) {}
    // The hooks below use this object's members, so the thread must be gone
    // before they are.
    ~TestWorker() override { stop(-1, false); }

    std::atomic<int> starts{0}, stops{0}, idles{0};
    // Auto reset makes each successful wait use up one signal, so a second wait succeeds only
    // after another idle call.
    platform::Event idled{platform::Event::Reset::Auto};

protected:
    void onThreadStart() override { ++starts; }
    void onThreadStop() override { ++stops; }
    void onIdleTimeout() override {
        ++idles;
        idled.set();
    }
};

// Starting suspended lets a test fill the queue before the first request is served, so the order
// depends on the queue and not on timing.
void startWorker(WorkerThread& worker, platform::Event& externalStop, bool suspended = false) {
    worker.start(&externalStop, tools::kThreadPriorityBelowNormal, suspended);
}

// ---- order ----

TEST(WorkerThreadOrder, HigherPriorityFirstThenOldestFirst) {
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external, /*suspended=*/true);
    struct Case {
        const char* name;
        int32_t priority;
    };
    // B and D share priority 5 and B is older, so they come first in that order; A and C follow
    // with 1, then F with 0 and E with -1.
    for (const Case& c : {Case{"A", 1}, Case{"B", 5}, Case{"C", 1}, Case{"D", 5}, Case{"E", -1}, Case{"F", 0}})
        worker.queueRequest(std::make_unique<Recorded>(c.name, c.priority, journal, &worker));
    worker.setSuspended(false);
    ASSERT_TRUE(journal.waitFor(6));
    EXPECT_THAT(journal.snapshot(), ElementsAre("B", "D", "A", "C", "F", "E"));
}

TEST(WorkerThreadOrder, DumpListsTheQueueInServingOrder) {
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external, true);
    worker.queueRequest(std::make_unique<Recorded>("low", -3, journal));
    worker.queueRequest(std::make_unique<Recorded>("high", 9, journal));
    worker.queueRequest(std::make_unique<Recorded>("mid", 2, journal));
    std::ostringstream out;
    // The prefix goes before each line, and the order is 9, 2, -3 whatever the order of queuing.
    // Dumping takes nothing out, as the queue size shows.
    worker.dump(out, "> ");
    EXPECT_EQ(out.str(), "> high\n> mid\n> low\n");
    EXPECT_EQ(worker.queueSize(), 3u);
}

TEST(WorkerThreadOrder, QueueLinesShowPrioritySequenceAndName) {
    WorkerLogCapture log;
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external, true);
    auto request = std::make_unique<Recorded>("B", 5, journal);
    // Read before the move below, after which the pointer is null.
    uint32_t sequence = request->sequenceNumber();
    worker.queueRequest(std::move(request));
    worker.setSuspended(false);
    ASSERT_TRUE(journal.waitFor(1));
    // Stopped before the log is read, since one of the expected lines is about the stop itself.
    ASSERT_TRUE(worker.stop(-1, false));
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("Starting worker thread 'W.\n"));
    EXPECT_THAT(text, HasSubstr(std::string("Queuing worker thread request  (pri=5/seq#=") + std::to_string(sequence) +
                                "): B\n"));
    EXPECT_THAT(text, HasSubstr("Processing worker thread request: B\n"));
    EXPECT_THAT(text, HasSubstr("Stopping worker thread 'W'\n"));
}

TEST(WorkerThreadOrder, ARequestMayQueueToItsOwnThread) {
    // The worker's lock is not held while a request runs.
    class Chain : public WorkerThreadRequest {
    public:
        Chain(WorkerThread& worker, Journal& journal)
            : WorkerThreadRequest("first", 0), worker_(worker), journal_(journal) {}
        void process() override {
            // The second request is queued before this one writes its entry. The journal still
            // begins with "first", because the same thread serves the next request only after this
            // process() has returned.
            worker_.queueRequest(std::make_unique<Recorded>("second", 0, journal_));
            journal_.add("first");
        }

    private:
        WorkerThread& worker_;
        Journal& journal_;
    };
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Chain>(worker, journal));
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_THAT(journal.snapshot(), ElementsAre("first", "second"));
}

// ---- start, suspend, idle ----

TEST(WorkerThreadLifecycle, StartKeepsTheQueueWhileRunningAndDiscardsWhatAStopLeft) {
    WorkerLogCapture log;
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external, true);
    EXPECT_TRUE(worker.queueRequest(std::make_unique<Recorded>("X", 0, journal)));
    startWorker(worker, external, true);  // running: nothing happens
    // The second start neither cleared the queue nor ran another thread; the count of two starts
    // at the end confirms it.
    EXPECT_EQ(worker.queueSize(), 1u);

    // A suspended thread still stops at once, and what is queued stays
    // until the next start.
    ASSERT_TRUE(worker.stop(-1, false));
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.queueSize(), 1u);
    EXPECT_TRUE(journal.snapshot().empty());

    // This start follows a stop, so the request left over is discarded and listed in the log by
    // name.
    startWorker(worker, external, true);
    EXPECT_EQ(worker.queueSize(), 0u);
    EXPECT_THAT(log.text(), HasSubstr("Clearing the request queue for worker thread 'W.\n- X\n"));
    ASSERT_TRUE(worker.stop(-1, false));
    EXPECT_EQ(worker.starts, 2);
    EXPECT_TRUE(journal.snapshot().empty());
}

TEST(WorkerThreadLifecycle, RequestsQueuedBeforeTheFirstStartAreServed) {
    Journal journal;
    platform::Event external;
    TestWorker worker;
    // A worker that was never started accepts requests, unlike a stopped one, and its first start
    // keeps them.
    EXPECT_TRUE(worker.queueRequest(std::make_unique<Recorded>("early 1", 0, journal)));
    EXPECT_TRUE(worker.queueRequest(std::make_unique<Recorded>("early 2", 0, journal)));
    startWorker(worker, external);
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_THAT(journal.snapshot(), ElementsAre("early 1", "early 2"));
}

TEST(WorkerThreadLifecycle, SuspendedThreadRunsNothingUntilResumed) {
    Journal journal;
    platform::Event external;
    {
        // Held before its first request, then ended by the stop.
        TestWorker worker;
        startWorker(worker, external, true);
        worker.queueRequest(std::make_unique<Recorded>("never", 0, journal));
        ASSERT_TRUE(worker.stop(-1, false));
        EXPECT_EQ(worker.queueSize(), 1u);
        // The stop hook runs even for a thread that was suspended all the time and served nothing.
        EXPECT_EQ(worker.stops, 1);
    }
    EXPECT_TRUE(journal.snapshot().empty());

    TestWorker worker;
    startWorker(worker, external, true);
    worker.queueRequest(std::make_unique<Recorded>("R", 0, journal));
    worker.setSuspended(false);
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_THAT(journal.snapshot(), ElementsAre("R"));
}

TEST(WorkerThreadLifecycle, IdleTimeoutRunsOncePerIdleInterval) {
    platform::Event external;
    TestWorker worker;
    worker.setIdleTimeout(1);
    startWorker(worker, external);
    ASSERT_TRUE(worker.idled.wait(20'000));
    ASSERT_TRUE(worker.idled.wait(20'000));
    // At least two, not exactly two: another interval may pass between the second wait and this
    // check.
    EXPECT_GE(worker.idles, 2);
    ASSERT_TRUE(worker.stop(-1, false));
    EXPECT_EQ(worker.stops, 1);
}

TEST(WorkerThreadLifecycle, NoIdleWorkWithoutATimeout) {
    // Zero and negative values both switch the idle hook off.
    for (int32_t seconds : {0, -1}) {
        Journal journal;
        platform::Event external;
        TestWorker worker;
        worker.setIdleTimeout(seconds);
        startWorker(worker, external);
        worker.queueRequest(std::make_unique<Recorded>("R", 0, journal));
        ASSERT_TRUE(journal.waitFor(1));
        ASSERT_TRUE(worker.stop(-1, false));
        EXPECT_EQ(worker.idles, 0) << seconds;
    }
}

TEST(WorkerThreadLifecycle, BelowNormalPriorityLowersTheThreadsNiceValue) {
    class ReadNice : public WorkerThreadRequest {
    public:
        ReadNice(std::atomic<int>& nice, platform::Event& done)
            : WorkerThreadRequest("ReadNice", 0), nice_(nice), done_(done) {}
        void process() override {
            errno = 0;
            // On Linux the nice value belongs to the thread, and PRIO_PROCESS with a thread id
            // reads that one thread. The call is made inside a request, so the id is the worker's.
            nice_ = ::getpriority(PRIO_PROCESS, platform::currentThreadId());
            done_.set();
        }

    private:
        std::atomic<int>& nice_;
        platform::Event& done_;
    };
    errno = 0;
    // The test's own nice value is the baseline, as the test program itself may have been started
    // with a lowered priority.
    int own = ::getpriority(PRIO_PROCESS, platform::currentThreadId());
    // Lies outside the nice range of -20 to 19, so a value that was never written can't pass for a
    // real one.
    std::atomic<int> nice{-100};
    platform::Event done;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external);  // below normal
    worker.queueRequest(std::make_unique<ReadNice>(nice, done));
    ASSERT_TRUE(done.wait(20'000));
    // Nice values end at 19: from 0 the thread goes to 5, from 17 it goes to 19 and not to 22.
    EXPECT_EQ(nice, std::min(own + 5, 19));
}

// The thread carries the worker's name, cut to the 15 bytes the system
// keeps, never inside a character.
TEST(WorkerThreadLifecycle, TheThreadIsNamedAfterTheWorker) {
    class ReadName : public WorkerThreadRequest {
    public:
        ReadName(std::string& name, platform::Event& done)
            : WorkerThreadRequest("ReadName", 0), name_(name), done_(done) {}
        void process() override {
            char buffer[32] = "";
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            // The string is a plain one, so it must be written before done is set; the test reads
            // it only after waiting for that event.
            name_ = buffer;
            done_.set();
        }

    private:
        std::string& name_;
        platform::Event& done_;
    };
    // The second name is cut from 18 bytes to 15. In the third, the second accented letter fills
    // bytes 14 and 15 and just fits. In the last, the accented letter would take bytes 15 and 16,
    // so it goes as a whole and 14 bytes remain.
    const struct Case {
        const char* worker;
        const char* thread;
    } cases[] = {
        {"ArchiveDb", "ArchiveDb"},
        {"ChannelUpdateAgent", "ChannelUpdateAg"},
        {"Caf\xC3\xA9 worker \xC3\xA9t\xC3\xA9", "Caf\xC3\xA9 worker \xC3\xA9"},
        {"Fourteen chars\xC3\xA9", "Fourteen chars"},
    };
    for (const Case& c : cases) {
        std::string name;
        platform::Event done;
        platform::Event external;
        TestWorker worker(c.worker);
        startWorker(worker, external);
        worker.queueRequest(std::make_unique<ReadName>(name, done));
        ASSERT_TRUE(done.wait(20'000)) << c.worker;
        EXPECT_EQ(name, c.thread) << c.worker;
    }
}

// ---- stopping ----

TEST(WorkerThreadStop, NeverStartedStopsAtOnceAndSilently) {
    WorkerLogCapture log;
    TestWorker worker;
    // With no thread to wait for, the stop succeeds at once whatever the time limit and the
    // terminate flag say.
    EXPECT_TRUE(worker.stop(0.5f, true));
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.threadHandle(), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST(WorkerThreadStop, TimeOutReturnsFalseAndLeavesTheThreadRunning) {
    WorkerLogCapture log;
    Gate gate;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Blocking>(gate));
    ASSERT_TRUE(gate.entered.wait(20'000));

    struct Case {
        bool terminate;
        const char* warning;
    };
    // Asking for termination changes only the warning: both calls return false and the thread goes
    // on.
    for (const Case& c : {Case{false, "- WARNING: Worker thread didn't stop!\n"},
                          Case{true, "- WARNING: Worker thread didn't stop - it can't be terminated"}}) {
        EXPECT_FALSE(worker.stop(0.2f, c.terminate)) << c.terminate;
        EXPECT_TRUE(worker.isRunning());
        EXPECT_THAT(log.text(), HasSubstr(c.warning));
    }
    EXPECT_FALSE(gate.finished);

    // Not killed: the request in hand runs to its end, then the stop holds.
    gate.release.set();
    EXPECT_TRUE(worker.stop(-1, false));
    EXPECT_TRUE(gate.finished);
    EXPECT_FALSE(worker.isRunning());
    // Three calls of stop, two of them timed out, still lead to one run of the stop hook.
    EXPECT_EQ(worker.stops, 1);
}

TEST(WorkerThreadStop, StopWinsOverQueuedRequestsAndLeavesThemQueued) {
    Gate gate;
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Blocking>(gate));
    ASSERT_TRUE(gate.entered.wait(20'000));
    worker.queueRequest(std::make_unique<Recorded>("after 1", 0, journal));
    worker.queueRequest(std::make_unique<Recorded>("after 2", 0, journal));
    EXPECT_FALSE(worker.stop(0, false));  // signals the stop, waits no time
    // The release must come after the stop is signalled. The other way round, the worker could
    // finish the blocking request and serve "after 1" before it sees the stop.
    gate.release.set();
    ASSERT_TRUE(worker.stop(-1, false));
    EXPECT_TRUE(journal.snapshot().empty());
    EXPECT_EQ(worker.queueSize(), 2u);
}

// A worker whose end runs the queued requests that must not be lost (the
// archive worker's read marks) and drops the others.
class KeepingWorker : public TestWorker {
protected:
    // Runs on the worker thread after its loop has ended. The predicate chooses which queued
    // requests are still processed; those it turns down are dropped, so the queue ends up empty.
    void onThreadStop() override {
        // Searching backwards from position 0 can match only there, so this tests for the prefix
        // "keep".
        processQueuedRequests([](const WorkerThreadRequest& r) { return r.name().rfind("keep", 0) == 0; });
    }
};

TEST(WorkerThreadStop, TheEndMayRunWhatIsStillQueuedAndDropTheRest) {
    Gate gate;
    Journal journal;
    platform::Event external;
    KeepingWorker worker;
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Blocking>(gate));
    ASSERT_TRUE(gate.entered.wait(20'000));
    worker.queueRequest(std::make_unique<Recorded>("keep 1", 0, journal));
    worker.queueRequest(std::make_unique<Recorded>("drop", 0, journal));
    worker.queueRequest(std::make_unique<Recorded>("keep 2", 5, journal));
    external.set();  // the program's shut-down, as the engine sets it
    gate.release.set();
    // The explicit stop matters here: in TestWorker's destructor the KeepingWorker part is already
    // gone, and a hook called then would be the base version.
    ASSERT_TRUE(worker.stop(-1, false));
    // The serving order holds at the end too: "keep 2" has priority 5 and overtakes the older
    // "keep 1".
    EXPECT_THAT(journal.snapshot(), ElementsAre("keep 2", "keep 1"));
    EXPECT_EQ(worker.queueSize(), 0u);
}

TEST(WorkerThreadStop, ExternalStopEventEndsTheLoopLikeStop) {
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external, true);  // even while suspended
    // Taken while the thread runs, so the test can wait for its end without calling stop, which
    // would hide whether the external event was enough.
    std::shared_ptr<platform::Event> ended = worker.threadHandle();
    ASSERT_NE(ended, nullptr);
    external.set();
    ASSERT_TRUE(ended->wait(20'000));
    EXPECT_FALSE(worker.isRunning());
    // Stopping a thread that has already ended succeeds and does not run the stop hook again.
    EXPECT_TRUE(worker.stop(-1, false));
    EXPECT_EQ(worker.stops, 1);
    EXPECT_TRUE(external.isSet());  // the worker never resets the owner's event
}

TEST(WorkerThreadStop, StartWhileAStoppedThreadFinishesIsRefused) {
    Gate gate;
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Blocking>(gate));
    ASSERT_TRUE(gate.entered.wait(20'000));
    // The worker is now between states: told to stop, yet still held inside its request by the
    // gate.
    EXPECT_FALSE(worker.stop(0, false));  // timed out: the thread still finishes its request
    try {
        startWorker(worker, external);
        // Reached only if the start did not throw.
        ADD_FAILURE() << "a start while the thread is still stopping went unreported";
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Can't start worker thread \"W\": it is still stopping."));
    }

    // Once the old thread has ended, a start runs a new one that serves.
    std::shared_ptr<platform::Event> ended = worker.threadHandle();
    gate.release.set();
    ASSERT_TRUE(ended->wait(20'000));
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Recorded>("served", 0, journal));
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_THAT(journal.snapshot(), ElementsAre("served"));
    // The refused start ran no thread, so only the first and the last one count.
    EXPECT_EQ(worker.starts, 2);
}

TEST(WorkerThreadStop, AStoppedWorkerRefusesRequestsUntilStartedAgain) {
    WorkerLogCapture log;
    Gate gate;
    Journal journal;
    platform::Event external;
    TestWorker worker;
    startWorker(worker, external);
    worker.queueRequest(std::make_unique<Blocking>(gate));
    ASSERT_TRUE(gate.entered.wait(20'000));

    // A timed-out stop: the thread still finishes its request, and what
    // comes now would be discarded by the next start.
    EXPECT_FALSE(worker.stop(0, false));
    // A refusal is reported by the return value and by a warning that names the request; the queue
    // stays empty.
    EXPECT_FALSE(worker.queueRequest(std::make_unique<Recorded>("while stopping", 0, journal)));
    std::shared_ptr<platform::Event> ended = worker.threadHandle();
    gate.release.set();
    ASSERT_TRUE(ended->wait(20'000));
    EXPECT_FALSE(worker.queueRequest(std::make_unique<Recorded>("after the end", 0, journal)));
    EXPECT_EQ(worker.queueSize(), 0u);
    EXPECT_THAT(log.text(), HasSubstr("WARNING: Worker thread \"W\" is stopped; request refused: while stopping\n"));
    EXPECT_THAT(log.text(), HasSubstr("WARNING: Worker thread \"W\" is stopped; request refused: after the end\n"));

    // Started again, it takes requests; a normal stop and the owner's stop
    // event refuse them again.
    startWorker(worker, external);
    EXPECT_TRUE(worker.queueRequest(std::make_unique<Recorded>("served", 0, journal)));
    ASSERT_TRUE(journal.waitFor(1));
    ASSERT_TRUE(worker.stop(-1, false));
    EXPECT_FALSE(worker.queueRequest(std::make_unique<Recorded>("after a stop", 0, journal)));
    startWorker(worker, external);
    external.set();
    // Asked right after the event is set, without waiting for the thread: the refusal must not
    // depend on whether the worker has already noticed the event.
    EXPECT_FALSE(worker.queueRequest(std::make_unique<Recorded>("after the owner's stop", 0, journal)));
    ASSERT_TRUE(worker.threadHandle()->wait(20'000));
    EXPECT_THAT(journal.snapshot(), ElementsAre("served"));
    EXPECT_EQ(worker.queueSize(), 0u);
}

TEST(WorkerThreadStop, AStoppedWorkerStartsAgain) {
    Journal journal;
    platform::Event external;
    TestWorker worker;
    for (int round = 0; round < 3; ++round) {
        startWorker(worker, external);
        worker.queueRequest(std::make_unique<Recorded>(std::string("R") + std::to_string(round), 0, journal));
        // The journal is shared by the rounds, so round 0 waits for one entry and round 2 for
        // three.
        ASSERT_TRUE(journal.waitFor(size_t(round) + 1));
        ASSERT_TRUE(worker.stop(-1, false));
    }
    EXPECT_THAT(journal.snapshot(), ElementsAre("R0", "R1", "R2"));
    EXPECT_EQ(worker.starts, 3);
    EXPECT_EQ(worker.stops, 3);
}

TEST(WorkerThreadStop, DestroyingARunningWorkerWaitsForItsThread) {
    // The base destructor must not free the object under a thread that a
    // timed-out stop left running (the sanitizer build would catch it).
    Gate gate;
    platform::Event external;
    // A plain WorkerThread is used because TestWorker stops in its own destructor, which would
    // leave the base destructor nothing to wait for.
    auto worker = std::make_unique<WorkerThread>("plain");
    worker->start(&external, tools::kThreadPriorityNormal, false);
    worker->queueRequest(std::make_unique<Blocking>(gate));
    ASSERT_TRUE(gate.entered.wait(20'000));
    EXPECT_FALSE(worker->stop(0.05f, true));
    // Destruction blocks until the request ends, and only this thread opens the gate. Calling
    // reset() here directly would therefore wait for ever.
    std::thread destroyer([&] { worker.reset(); });
    gate.release.set();
    destroyer.join();
    EXPECT_TRUE(gate.finished);
}

// ---- failures ----

TEST(WorkerThreadFailures, ThrowingRequestIsLoggedAndTheNextOneRuns) {
    WorkerLogCapture log;
    Journal journal;
    platform::Event external;
    TestWorker worker("Feeds");
    startWorker(worker, external, true);
    worker.queueRequest(std::make_unique<Throwing>(true));
    worker.queueRequest(std::make_unique<Throwing>(false));
    worker.queueRequest(std::make_unique<Recorded>("next", 0, journal));
    worker.setSuspended(false);
    // The entry shows that the same thread survived both exceptions: all three requests have
    // priority 0 and are served in the order of queuing.
    ASSERT_TRUE(journal.waitFor(1));
    ASSERT_TRUE(worker.stop(-1, false));
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("Processing exception caught in worker thread \"Feeds\": boom\n"));
    EXPECT_THAT(text, HasSubstr("Unknown processing exception caught in worker thread \"Feeds\".\n"));
    EXPECT_EQ(worker.stops, 1);
}

TEST(WorkerThreadFailures, ExceptionLeavingTheLoopIsLoggedAndEndsTheThread) {
    // Throws from the start hook, outside any request, so the exception leaves the loop instead of
    // being handled per request.
    class FailsAtStart : public WorkerThread {
    public:
        FailsAtStart() : WorkerThread("Broken") {}
        ~FailsAtStart() override { stop(-1, false); }

    protected:
        void onThreadStart() override { throw std::runtime_error("no database"); }
    };
    WorkerLogCapture log;
    platform::Event external;
    FailsAtStart worker;
    // The start itself returns normally, since the exception is raised on the worker thread. The
    // event must be set even on this path, or whoever waits for the thread would hang.
    worker.start(&external, tools::kThreadPriorityNormal, false);
    std::shared_ptr<platform::Event> ended = worker.threadHandle();
    ASSERT_TRUE(ended->wait(20'000));
    EXPECT_THAT(log.text(), HasSubstr("Exception caught in worker thread \"Broken\": no database\n"));
}

TEST(WorkerThreadFailures, NullRequestIsIgnored) {
    TestWorker worker;
    // Refused with false before anything is queued, even though a worker not yet started takes
    // real requests.
    EXPECT_FALSE(worker.queueRequest(nullptr));
    EXPECT_EQ(worker.queueSize(), 0u);
}

TEST(WorkerThreadRequest, SequenceNumbersGrowAcrossWorkersAndCopiesKeepThem) {
    Journal journal;
    // Neither request is ever queued: the number is given at construction, so the order of
    // creation decides between equal priorities.
    Recorded first("a", 0, journal);
    Recorded second("b", 0, journal);
    EXPECT_LT(first.sequenceNumber(), second.sequenceNumber());
    Recorded copy(first);
    EXPECT_EQ(copy.sequenceNumber(), first.sequenceNumber());
    EXPECT_EQ(copy.name(), "a");
    EXPECT_TRUE(WorkerThreadRequest::servedBefore(first, second));
    EXPECT_FALSE(WorkerThreadRequest::servedBefore(second, first));
    tools::NullWorkerThreadRequest null;
    EXPECT_EQ(null.name(), "NullWorkerThreadRequest");
    EXPECT_EQ(null.priority(), 0);
    std::ostringstream out;
    // A null prefix prints the name alone.
    null.dump(out, nullptr);
    EXPECT_EQ(out.str(), "NullWorkerThreadRequest\n");
}

}  // namespace
