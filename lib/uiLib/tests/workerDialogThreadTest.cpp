/*
 * Runs worker bodies on a real second thread and checks which messages reach the dialog, in what
 * order, and how the run ends. The worker sends through the fixture's message bus, and FakeDialog
 * handles and records a message when the test's thread dispatches the bus. A test therefore starts
 * the worker, keeps pumping until it has ended, and only then compares the records. The line
 * splitter is tested alone, without a thread.
 */
#include "uiLib/workerDialogThread.h"

#include "uiLib/messageSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace uiLib;

// The dialog's side: records what the worker sends, answers message boxes.
struct FakeDialog : IMessageTarget {
    // Runs on the test's thread, from within a dispatch, so the plain vectors need no lock. The
    // return value travels back to the worker and becomes the result of its showMessageBox call.
    // The reference casts throw if a message carries the wrong kind of payload.
    int64_t onMessage(MessageId id, int64_t wParam, std::unique_ptr<MessagePayload>& payload) override {
        ids.push_back(id);
        if (id == kWorkerShowMessageBox) {
            boxes.push_back(dynamic_cast<TPayload<std::string>&>(*payload).value);
            boxTypes.push_back(static_cast<uint32_t>(wParam));
            return answer;
        }
        if (id == kWorkerProgress) {
            auto& p = dynamic_cast<WorkerProgressPayload&>(*payload);
            // Bar and line are independent: a report out of range still brings its text but no bar
            // position.
            if (p.bar) bars.push_back(p.bar->position);
            if (p.line) lines.push_back(*p.line);
        }
        if (id == kWorkerEndDialog) endResult = static_cast<int>(wParam);
        return 0;
    }
    std::vector<MessageId> ids;
    std::vector<std::string> boxes, lines;
    std::vector<uint32_t> boxTypes;
    std::vector<int> bars;
    int answer = IDOK;
    // Stays 0 when no end message arrives, which the cancel test relies on.
    int endResult = 0;
};

struct Fixture {
    // The thread that builds the fixture becomes the bus's GUI thread, so the same thread has to
    // do the pumping.
    Fixture() {
        bus.attachGuiThread();
        window = bus.addWindow(&dialog, "worker dialog");
        worker.setWindow(window);
    }
    // The GUI thread's loop until the worker has ended.
    void runUntilEnded() {
        while (!worker.hasEnded()) {
            bus.waitForMessages(20);
            bus.dispatchPending();
        }
        // Picks up messages that arrived between the last dispatch and the moment the worker was
        // seen to have ended.
        bus.dispatchPending();
    }
    // The order matters. The worker is declared last and so destroyed first, and its destructor
    // waits for a thread that may still be using the bus and the dialog.
    MessageBus bus;
    FakeDialog dialog;
    WindowHandle window = 0;
    WorkerDialogThread worker{bus};
};

// The bar takes 10 from the percentage and 3 from "3/5", the plain position and not a percentage.
// 101 percent and 9 of 5 lie outside their ranges and arrive as text only.
TEST(WorkerDialogThreadTest, ReportsReachTheDialogInOrderAndTheEndSaysOk) {
    Fixture f;
    ASSERT_TRUE(f.worker.start([&] {
        f.worker.logMessage(CTextPercentageProgress("first", 10));
        f.worker.logMessage(CTextPercentageProgress("too far", 101));  // text only
        CRangeProgress outside(5);
        outside.setCurrent(9);
        f.worker.logMessage(outside);  // text only
        CRangeProgress inside(5);
        inside.setCurrent(3);
        f.worker.logMessage(inside);
        f.worker.logProgress("plain");
        EXPECT_EQ(IDNO, f.worker.showMessageBox("Go on?", MB_YESNO));
    }));
    // Setting this after the start is no race: the dialog reads it only while dispatching, which
    // begins on the next line.
    f.dialog.answer = IDNO;
    f.runUntilEnded();
    EXPECT_EQ((std::vector<std::string>{"first", "too far", "9/5", "3/5", "plain"}), f.dialog.lines);
    EXPECT_EQ((std::vector<int>{10, 3}), f.dialog.bars);
    EXPECT_EQ((std::vector<std::string>{"Go on?"}), f.dialog.boxes);
    EXPECT_EQ(IDOK, f.dialog.endResult);
    EXPECT_EQ(kWorkerEndDialog, f.dialog.ids.back());
    EXPECT_EQ("", f.worker.resultMessage());
    EXPECT_EQ(0, f.worker.exitCode());
}

// The quiet setting suppresses only the box. Result message, exit code and the cancel result are
// the same either way, so a caller can still learn the reason. Something thrown that is not a
// standard exception has no text of its own and is reported as "Unknown error."
TEST(WorkerDialogThreadTest, AFailureIsShownOnceUnlessQuietAndEndsWithCancel) {
    struct Case {
        bool quiet;
        bool standard;
        std::string text;
    };
    for (const Case& c :
         {Case{false, true, "Disk full"}, Case{true, true, "Disk full"}, Case{false, false, "Unknown error."}}) {
        Fixture f;
        f.worker.setQuietErrors(c.quiet);
        f.worker.start([&] {
            if (c.standard) throw std::runtime_error("Disk full");
            throw 42;
        });
        f.runUntilEnded();
        EXPECT_EQ(c.quiet ? 0u : 1u, f.dialog.boxes.size()) << c.text;
        if (!c.quiet) {
            EXPECT_EQ(c.text, f.dialog.boxes[0]);
            EXPECT_EQ(MB_ICONWARNING, f.dialog.boxTypes[0]);
        }
        // The animation stops first, the dialog ends last.
        ASSERT_FALSE(f.dialog.ids.empty());
        EXPECT_EQ(kWorkerStopAnimation, f.dialog.ids.front());
        EXPECT_EQ(kWorkerEndDialog, f.dialog.ids.back());
        EXPECT_EQ(IDCANCEL, f.dialog.endResult);
        EXPECT_EQ(c.text, f.worker.resultMessage());
        EXPECT_EQ(-1, f.worker.exitCode());
    }
}

TEST(WorkerDialogThreadTest, CancelStopsReportsButNotLogLinesAndSendsNoEnd) {
    Fixture f;
    // Set from inside the worker's loop, so that the cancel below is certain to meet a body that
    // is already running.
    std::atomic<bool> looping{false};
    f.worker.start([&] {
        while (!f.worker.isCancelled()) {
            looping = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        f.worker.logMessage(CTextPercentageProgress("ignored", 50));
        f.worker.logProgress("ignored too");
        f.worker.addLogLine("still shown");
    });
    while (!looping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.worker.cancel();
    // The body still sends a log line after the cancel, so the wait is given a function that
    // dispatches while waiting.
    EXPECT_TRUE(f.worker.waitForEnd(30000, [&] { f.bus.dispatchPending(); }));
    f.bus.dispatchPending();
    EXPECT_EQ((std::vector<std::string>{"still shown"}), f.dialog.lines);
    EXPECT_TRUE(f.dialog.bars.empty());
    EXPECT_EQ(0, f.dialog.endResult);
    EXPECT_EQ("The operation was cancelled.", f.worker.resultMessage());
}

// Starting must not reset an earlier cancel. The body still runs and sees the flag. No pump is
// passed, so this wait has to finish without any dispatching.
TEST(WorkerDialogThreadTest, ACancelBeforeTheThreadRunsStillCounts) {
    Fixture f;
    f.worker.cancel();
    std::atomic<bool> seen{false};
    f.worker.start([&] { seen = f.worker.isCancelled(); });
    EXPECT_TRUE(f.worker.waitForEnd(30000, nullptr));
    EXPECT_TRUE(seen);
    EXPECT_EQ("The operation was cancelled.", f.worker.resultMessage());
}

TEST(WorkerDialogThreadTest, AWorkerThatIgnoresCancelIsLeftToFinishNeverKilled) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto f = std::make_unique<Fixture>();
    // The body uses this reference and not f: reset() empties the unique_ptr before destroying the
    // fixture, and the body is still running at that point.
    WorkerDialogThread& worker = f->worker;
    worker.start([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Its last steps still send: the window is gone by then.
        worker.addLogLine("last words");
        finished = true;
    });
    f->worker.cancel();
    int pumps = 0;
    // A limit of 0 still pumps once before giving up, and false means that the worker is still
    // running.
    EXPECT_FALSE(f->worker.waitForEnd(0, [&] { ++pumps; }));
    EXPECT_EQ(1, pumps);
    EXPECT_FALSE(finished);
    // The dialog closes; its object waits for the worker on destruction
    // (dispatching meanwhile, so a send cannot hold it).
    f->bus.removeWindow(f->window);
    // A separate thread has to release the worker, because the test's own thread is held in the
    // fixture's destructor by then.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    f.reset();
    releaser.join();
    EXPECT_TRUE(finished);
}

// Text after the last line feed is kept for the next chunk: "par" and "tial\nnext" give the line
// "partial" and leave "next". A carriage return at the end of a chunk must not show up in the line
// when its line feed comes in the next one. Empty lines are kept.
TEST(WorkerDialogThreadTest, LogLinesAreCutAtLineFeeds) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string rest;
    };
    const Case cases[] = {
        {{"a\nb\n"}, {"a", "b"}, ""},
        {{"a\r\nb\r\n"}, {"a", "b"}, ""},
        {{"a\n\rb\n"}, {"a", "b"}, ""},  // a carriage return after the line feed is skipped
        {{"par", "tial\nnext"}, {"partial"}, "next"},
        {{"a\r", "\nb"}, {"a"}, "b"},
        {{"\n\n"}, {"", ""}, ""},
    };
    for (const Case& c : cases) {
        // A new splitter for each row, since it carries unfinished text from one feed to the next.
        LogLineSplitter splitter;
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks)
            splitter.feed(chunk.data(), chunk.size(), [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(c.lines, lines) << c.chunks[0];
        EXPECT_EQ(c.rest, splitter.unfinished());
    }
}

TEST(WorkerDialogThreadTest, TheMonitorCopiesAnotherWritersLinesOnlyOnceFinished) {
    // A writable array, because mkstemp puts the final name into it. It also creates the file, so
    // the monitor finds one to open before anything is written.
    char name[] = "/tmp/rivno-progress-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Fixture f;
    std::atomic<bool> done{false};
    f.worker.start([&] {
        f.worker.startProgressLogMonitor(name);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Gives up after 500 rounds of up to 20 ms, about ten seconds, so a missing line fails the
    // comparison that follows instead of hanging the test.
    auto pumpUntil = [&](size_t count) {
        for (int i = 0; i < 500 && f.dialog.lines.size() < count; ++i) {
            f.bus.waitForMessages(20);
            f.bus.dispatchPending();
        }
    };
    {
        // Only "one" is complete here. "tw" has to be held back until the second writer adds the
        // rest and the line feed.
        std::ofstream out(name, std::ios::app);
        out << "one\r\ntw" << std::flush;
    }
    pumpUntil(1);
    EXPECT_EQ((std::vector<std::string>{"one"}), f.dialog.lines);
    {
        std::ofstream out(name, std::ios::app);
        out << "o\n" << std::flush;
    }
    pumpUntil(2);
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), f.dialog.lines);
    // The monitor is stopped while the body is still waiting; only then is the body allowed to
    // return.
    f.worker.stopMonitor();
    done = true;
    f.runUntilEnded();
    std::remove(name);

    // A file that cannot be opened says why, through the dialog.
    Fixture g;
    g.worker.start([&] { g.worker.startProgressLogMonitor("/nonexistent-folder/progress.log"); });
    g.runUntilEnded();
    ASSERT_EQ(1u, g.dialog.boxes.size());
    // Position 0 means that the text begins this way; the reason after it is left open.
    EXPECT_EQ(0u, g.dialog.boxes[0].find("Can't open the progress log file: ")) << g.dialog.boxes[0];
}

// A failed attempt is repeated up to the given number. Success at the second of three makes two
// tries and no resume. Whenever the result is false there is exactly one resume, even with no
// attempts allowed or after a cancel, where suspend is not called at all.
TEST(WorkerDialogThreadTest, SuspendingChannelUpdatesTriesAndResumesOnFailure) {
    struct Control : IChannelUpdateControl {
        bool suspend(int waitMs) override {
            EXPECT_EQ(1000, waitMs);
            return ++tries >= succeedAt;
        }
        void resume() override { ++resumes; }
        int succeedAt = 0, tries = 0, resumes = 0;
    };
    struct Case {
        int succeedAt, attempts;
        bool cancelled, result;
        int tries, resumes;
    };
    for (const Case& c : {Case{2, 3, false, true, 2, 0}, Case{5, 3, false, false, 3, 1}, Case{1, 0, false, false, 0, 1},
                          Case{1, 3, true, false, 0, 1}}) {
        Control control;
        control.succeedAt = c.succeedAt;
        setChannelUpdateControl(&control);
        Fixture f;
        if (c.cancelled) f.worker.cancel();
        // Starts as the opposite of what is expected, so a body that never ran cannot pass.
        bool result = !c.result;
        f.worker.start([&] { result = f.worker.suspendChannelUpdates(c.attempts); });
        f.runUntilEnded();
        setChannelUpdateControl(nullptr);
        EXPECT_EQ(c.result, result) << c.succeedAt << "/" << c.attempts;
        EXPECT_EQ(c.tries, control.tries);
        EXPECT_EQ(c.resumes, control.resumes);
        // One line is logged per run, even with no attempts; after a cancel it is dropped like
        // other reports.
        EXPECT_EQ(c.cancelled ? 0u : 1u, f.dialog.lines.size());
    }
}

}  // namespace
