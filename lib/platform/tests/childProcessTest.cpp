/*
 * Starts real /bin/sh scripts as child processes and checks how they start, how their output is
 * captured and how they end. In the usual path shell() builds the options, spawn() starts the
 * program and collect() moves its output into a StringSink until it can return an outcome; exit
 * code and text are then compared, or killGroup() ends a child still running. Several tests repeat
 * their cases with endDescendants set, since the results must not change below a keeper. Scripts
 * print the pids of what they start, so that becomesGone() can check processes that are not direct
 * children of the test.
 */
#include "platform/childProcess.h"

#include "platform/clock.h"
#include "platform/event.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

using platform::ChildProcess;
using platform::SpawnOptions;
using Outcome = ChildProcess::Outcome;

class StringSink : public platform::CaptureSink {
public:
    // Grows the text first and hands out the new tail, so the pointer holds only until the text is
    // next resized.
    char* reserve(size_t count) override {
        size_t old = text.size();
        text.resize(old + count);
        return text.data() + old;
    }
    // The delta counts from the size reserve() left, so unused room is given back as a negative
    // number: with 10 characters held, reserve(4096) makes 4106 and commit(-4000) leaves 106, of
    // which 96 are new.
    void commit(ptrdiff_t delta) override { text.resize(text.size() + delta); }
    std::string text;
};

SpawnOptions shell(const std::string& script, bool out = true, bool err = false) {
    SpawnOptions options;
    options.argv = {"sh", "-c", script};
    options.program = "/bin/sh";
    options.captureStdout = out;
    options.captureStderr = err;
    return options;
}

// Polls for about ten seconds at most, 1000 rounds of 10 ms. A zombie counts as gone, because
// kill(pid, 0) still succeeds on a process that has ended but has not been reaped by its parent.
bool becomesGone(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        char state = 0;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
            // Skips the pid and the name in parentheses to reach the state letter: "12 (sleep) S"
            // gives 'S'. If the file cannot be opened, state stays 0 and the next round tries
            // again.
            std::fscanf(f, "%*d %*s %c", &state);
            std::fclose(f);
        }
        if (state == 'Z' || state == 'X') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildProcess, ExitStatusAndStreams) {
    struct Case {
        const char* script;
        int32_t exitCode;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"exit 0", 0, "", ""},         {"printf a; printf b >&2; exit 42", 42, "a", "b"}, {"exit 255", 255, "", ""},
        {"kill -TERM $$", -1, "", ""}, {"read x; echo \"[$x]\"", 0, "[]\n", ""},  // stdin is /dev/null
    };
    // The same below a keeper.
    for (const bool keeper : {false, true}) {
        for (const Case& c : cases) {
            ChildProcess child;
            SpawnOptions options = shell(c.script, true, true);
            options.endDescendants = keeper;
            child.spawn(options);
            StringSink out, err;
            // The deadline is a point on the monotonic clock; -1 stands for none, so only the
            // child's end or the 1 MiB limit can finish this wait.
            EXPECT_EQ(child.collect(&out, &err, nullptr, -1, 1 << 20), Outcome::Exited) << c.script << keeper;
            EXPECT_EQ(child.exitCode(), c.exitCode) << c.script << keeper;
            EXPECT_EQ(out.text, c.out) << c.script << keeper;
            EXPECT_EQ(err.text, c.err) << c.script << keeper;
            EXPECT_FALSE(child.running());
        }
    }
}

TEST(ChildProcess, ChildSeesOnlyItsStandardStreams) {
    // An fd of ours without close-on-exec must not reach the program.
    int leaked = ::open("/dev/null", O_RDONLY);
    // A descriptor below 3 would fall on a standard stream, which the child has anyway, and the
    // test would show nothing. A failed open is caught here too.
    ASSERT_GE(leaked, 3);
    for (const bool keeper : {false, true}) {
        ChildProcess child;
        // Tested one by one: a listing of the folder, or a pipe to format
        // it, would itself show as an open descriptor of the shell.
        SpawnOptions options =
            shell("fd=0; while [ $fd -lt 256 ]; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; fd=$((fd+1)); done");
        options.endDescendants = keeper;
        child.spawn(options);
        StringSink out;
        EXPECT_EQ(child.collect(&out, nullptr, nullptr, -1, 1 << 20), Outcome::Exited);
        EXPECT_EQ(out.text, "0 1 2 ") << keeper;
    }
    ::close(leaked);
}

TEST(ChildProcess, ChildLeadsItsOwnProcessGroup) {
    ChildProcess child;
    child.spawn(shell("ps -o pgid= -p $$"));
    StringSink out;
    EXPECT_EQ(child.collect(&out, nullptr, nullptr, -1, 1 << 20), Outcome::Exited);
    // A group id equal to the pid makes the child the group's leader, so a signal sent to -pid
    // reaches the whole group and not the test program.
    EXPECT_EQ(std::stoi(out.text), child.pid());
    EXPECT_NE(std::stoi(out.text), ::getpgrp());
}

TEST(ChildProcess, SpawnFailuresCarryTheReason) {
    struct Case {
        SpawnOptions options;
        int error;
    };
    SpawnOptions missing;
    missing.argv = {"/no/such/file"};
    SpawnOptions notOnPath;
    notOnPath.argv = {"no-such-program-anywhere"};
    // The shell itself exists here, so ENOENT can only come from the working folder.
    SpawnOptions badFolder = shell("exit 0");
    badFolder.workingDir = "/no/such/folder";
    const Case cases[] = {{missing, ENOENT}, {notOnPath, ENOENT}, {SpawnOptions{}, ENOENT}, {badFolder, ENOENT}};
    for (const bool keeper : {false, true}) {
        // Taken by value, because the keeper flag is changed for each run while the table is
        // const.
        for (Case c : cases) {
            c.options.endDescendants = keeper;
            ChildProcess child;
            try {
                child.spawn(c.options);
                ADD_FAILURE() << "spawned";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code().value(), c.error) << keeper;
            }
            EXPECT_FALSE(child.running());
        }
    }
}

TEST(ChildProcess, DeadlineAndKillGroupEndGrandchildrenToo) {
    ChildProcess child;
    // An ignored signal stays ignored in the programs a shell starts, so SIGTERM ends neither the
    // shell nor its sleep. The printed pid is the grandchild's.
    child.spawn(shell("trap '' TERM; sleep 300 & echo $!; wait"));
    StringSink out;
    int64_t deadline = platform::monotonicNanos() + 300'000'000;
    EXPECT_EQ(child.collect(&out, nullptr, nullptr, deadline, 1 << 20), Outcome::TimedOut);
    pid_t shellPid = child.pid();
    child.killGroup(100);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.exitCode(), -1);
    EXPECT_TRUE(becomesGone(shellPid));
    // Stops here on empty output, on which std::stoi would throw.
    ASSERT_FALSE(out.text.empty());
    EXPECT_TRUE(becomesGone(std::stoi(out.text)));
}

// Below a keeper nothing the program started outlives it: not a child of
// its group, not a daemon of its own session, not an orphan, at the
// program's own end or when it is killed at a time-out (its processes
// ignoring SIGTERM). This process stays no subreaper.
TEST(ChildProcess, UnderAKeeperEveryDescendantEndsWithTheProgram) {
    struct Case {
        const char* name;
        const char* script;
        bool timesOut;
        int32_t exitCode;
    };
    // Each script starts three sleeps: one in its own session, one orphaned when its subshell
    // ends, and one plain child. A background job of a script leads no group, so setsid runs sleep
    // without forking and $! is the sleep's own pid. The second script's extra echo adds a blank
    // fourth line, which marks that all three pids are out.
    const Case cases[] = {
        {"exit", "setsid sleep 300 & echo $!; (setsid sleep 300 & echo $!); sleep 300 & echo $!; exit 3", false, 3},
        {"time-out",
         "trap '' TERM; setsid sleep 300 & echo $!; (setsid sleep 300 & echo $!); sleep 300 & echo $!; echo; wait",
         true, -1},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        SpawnOptions options = shell(c.script);
        options.endDescendants = true;
        child.spawn(options);
        const pid_t program = child.pid();
        StringSink out;
        if (c.timesOut) {
            // Until the pids are all out, then a deadline that passes.
            while (std::count(out.text.begin(), out.text.end(), '\n') < 4)
                ASSERT_EQ(child.collect(&out, nullptr, nullptr, platform::monotonicNanos() + 20'000'000, 1 << 20),
                          Outcome::TimedOut)
                    << c.name;
            child.killGroup(100);
        } else {
            EXPECT_EQ(child.collect(&out, nullptr, nullptr, -1, 1 << 20), Outcome::Exited) << c.name;
        }
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.exitCode(), c.exitCode) << c.name;
        EXPECT_TRUE(becomesGone(program));
        std::istringstream pids(out.text);
        int count = 0;
        // Extraction skips white space, so the blank line of the time-out case is not counted and
        // both cases give 3.
        for (pid_t pid; pids >> pid; ++count) {
            EXPECT_TRUE(becomesGone(pid)) << c.name << " " << pid;
            if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
        }
        EXPECT_EQ(count, 3) << c.name << ": " << out.text;
    }
    int subreaper = -1;
    // A subreaper inherits orphaned descendants, so with the flag set this process would have to
    // reap them itself.
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    EXPECT_EQ(subreaper, 0);
}

TEST(ChildProcess, CancelEventStopsTheWait) {
    for (auto mode : {platform::Event::Reset::Manual, platform::Event::Reset::Auto}) {
        // Created already set, so the wait has a reason to end at once although the child sleeps
        // on.
        platform::Event cancel(mode, true);
        ChildProcess child;
        child.spawn(shell("sleep 300", false));
        EXPECT_EQ(child.collect(nullptr, nullptr, &cancel, -1, 0), Outcome::Cancelled);
        // A manual-reset event stays set for every other waiter; an
        // auto-reset one is taken by this wait.
        EXPECT_EQ(cancel.isSet(), mode == platform::Event::Reset::Manual);
        // Cancelling ends only the wait; the child lives until killGroup().
        EXPECT_TRUE(child.running());
        pid_t pid = child.pid();
        child.killGroup(100);
        EXPECT_TRUE(becomesGone(pid));
    }
}

TEST(ChildProcess, CaptureLimitIsNotOverrun) {
    ChildProcess child;
    child.spawn(shell("while :; do echo 0123456789abcdef; done"));
    StringSink out;
    EXPECT_EQ(child.collect(&out, nullptr, nullptr, -1, 100000), Outcome::CaptureLimit);
    // One byte beyond the limit proves that there was more output than allowed, which exactly
    // 100000 bytes would not.
    EXPECT_EQ(out.text.size(), 100001u);
    child.killGroup(100);
}

TEST(ChildProcess, DataLeftInThePipeAfterTheExitIsCollected) {
    // Less than a pipe holds, so the child can end before anything is read;
    // it stays a zombie until collect reaps it.
    ChildProcess child;
    child.spawn(shell("head -c 50000 /dev/zero; printf end"));
    EXPECT_TRUE(becomesGone(child.pid()));
    StringSink out;
    EXPECT_EQ(child.collect(&out, nullptr, nullptr, -1, 1 << 20), Outcome::Exited);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(out.text.size(), 50003u);
    // The last three bytes show that the end of the output was neither lost nor reordered.
    EXPECT_EQ(out.text.substr(50000), "end");
}

TEST(ChildProcess, DetachedChildKeepsRunningAndIsReaped) {
    pid_t pid;
    {
        ChildProcess child;
        child.spawn(shell("sleep 300", false));
        pid = child.pid();
        child.detach();
        EXPECT_FALSE(child.running());
    }
    // Checked after the ChildProcess object has been destroyed: a detached child must outlive it.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(-pid, SIGKILL);
    // A zombie already satisfies this, so the loop below goes on until kill() fails, which for a
    // child of this process means that it has been reaped.
    EXPECT_TRUE(becomesGone(pid));
    // The reaper took it: no zombie of ours is left to wait for.
    for (int i = 0; i < 1000 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
