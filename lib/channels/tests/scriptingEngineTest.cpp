/*
 * Runs real shell scripts through the engine and checks what comes back: page text or raw bytes,
 * exit codes, exceptions, and which processes are left. The tests differ in the entry point they
 * use, as runScript turns failures into HTML pages while the runScriptCommand functions return the
 * exit code and both outputs. Where a process has to end, the script writes its pid to a file and
 * the test then polls /proc, because a kill takes effect with a delay.
 */
#include "channels/exception.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "testing/tempDir.h"
#include "tools/tempFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace channels;
using Argv = std::vector<std::string>;

namespace {

// An engine of its own, so a test's time-out never leaks into others.
class TestEngine : public ScriptingEngine {
public:
    // Public, so that each test can make an engine with fresh settings instead of changing the
    // shared ScriptingEngine::instance().
    TestEngine() = default;
};

// The script is one argument for the shell named here. Shell syntax in these tests is interpreted
// by this /bin/sh and not by the engine.
Argv sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

}  // namespace

TEST(ScriptingEngine, RunScriptPages) {
    testing_support::TempDir dir;
    TestEngine engine;
    // The failure pages begin with this text, and a successful page does not: "hello" comes back
    // as it was printed.
    const std::string head =
        "<head>\n<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\n</head>\n<html><body>\n";
    // The octal bytes are the UTF-8 signature EF BB BF, which is removed from a page. Output
    // followed by exit 3 is replaced by the failure text, and no output is a failure even with
    // exit 0. Text on the error stream also gives -1, although that script ends with 0.
    struct Case {
        const char* script;
        int32_t rc;
        std::string page;
    } cases[] = {
        {"printf hello", 0, "hello"},
        {"printf '\\357\\273\\277abc'", 0, "abc"},
        {"echo some; exit 3", -1, head + "<p>The script failed: rc=3</p>\n</body></html>\n"},
        {"exit 3", -1, head + "<p>The script didn't generate any output.</p>\n</body></html>"},
        {"exit 0", -1, head + "<p>The script didn't generate any output.</p>\n</body></html>"},
        {"echo out; echo bad >&2", -1,
         head + "<p>The script caused an error:\n<pre style='margin-left:30px'>\nbad\n\n</pre></p>\n</body></html>"},
    };
    for (const Case& c : cases) {
        std::string page;
        EXPECT_EQ(c.rc, engine.runScript(sh(c.script), tools::DirPath(dir.path()), page, 0)) << c.script;
        EXPECT_EQ(c.page, page) << c.script;
    }
}

// The counterpart to the pages above: here the signature stays in the bytes and the script's own
// exit code 4 is returned, not -1.
TEST(ScriptingEngine, BytesKeepSignatureAndWorkingDirIsTheScriptsFolder) {
    testing_support::TempDir dir;
    TestEngine engine;
    std::vector<uint8_t> out, err;
    EXPECT_EQ(4, runScriptCommand(tools::DirPath(dir.path()), sh("printf '\\357\\273\\277'; pwd; exit 4"), engine, out,
                                  err, 0));
    const std::string text(out.begin(), out.end());
    EXPECT_EQ("\xEF\xBB\xBF" + dir.path() + "\n", text);
    EXPECT_TRUE(err.empty());
}

TEST(ScriptingEngine, ArgumentsReachTheScriptUnchanged) {
    testing_support::TempDir dir;
    TestEngine engine;
    const std::string marker = dir.file("marker");
    // Blanks, quotes, separators and command substitutions would each be changed by a shell on the
    // way. The last, empty argument must survive as well and is printed as "[]".
    const Argv odd = {"with blank",      "quo\"te", "semi;colon", "$(touch " + marker + ")", "`touch " + marker + "`",
                      "back\\\\\"slash", ""};
    // With -c, the first argument after the script becomes $0. The extra "sh" fills that place, or
    // the first odd argument would be missing from "$@".
    Argv argv = {"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    argv.insert(argv.end(), odd.begin(), odd.end());
    std::string out, err;
    EXPECT_EQ(0, runScriptCommandText(tools::DirPath(dir.path()), argv, engine, out, err, 0));
    std::string expected;
    for (const std::string& a : odd) expected += "[" + a + "]";
    EXPECT_EQ(expected, out);
    // The file would exist if either of the two touch commands had been carried out.
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(ScriptingEngine, TimeoutKillsTheWholeGroup) {
    testing_support::TempDir dir;
    TestEngine engine;
    // The run below passes 0 as its time-out, which leaves this default of one second in force.
    engine.setDefaultScriptTimeout(1);
    const std::string pidFile = dir.file("pid");
    std::string out, err;
    try {
        // The shell starts a sleep in the background, stores its pid and waits, so both are alive
        // at the time-out. Killing the shell alone would leave the sleep running.
        runScriptCommandText(tools::DirPath(dir.path()), sh("sleep 600 & echo $! > '" + pidFile + "'; wait"), engine,
                             out, err, 0);
        FAIL() << "no time-out";
    } catch (const std::exception& e) {
        EXPECT_STREQ("The script timed out.", e.what());
    }
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    // Must stop the test when no pid was read, because kill() with pid 0 addresses the test's own
    // process group.
    ASSERT_GT(pid, 0);
    // The grandchild went with its group (a zombie at most, reaped by init);
    // the signal lands a moment after the kill.
    auto isGone = [pid] {
        // Signal 0 sends nothing and just asks whether the process exists. A zombie still answers,
        // so the third field of its stat file, the state, is read as well.
        if (::kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string skip, state;
        stat >> skip >> skip >> state;
        return state == "Z";
    };
    bool gone = isGone();
    // Up to 200 waits of 10 ms, about two seconds, with an early end once the process is gone.
    for (int i = 0; i < 200 && !gone; ++i) {
        ::usleep(10'000);
        gone = isGone();
    }
    EXPECT_TRUE(gone);
}

TEST(ScriptingEngine, ProgramsThatCannotStart) {
    testing_support::TempDir dir;
    TestEngine engine;
    std::string out, err;
    // A missing file, a program name with a quote in it, and an empty vector without any program.
    // Each must throw instead of returning an exit code.
    for (const Argv& argv : {Argv{dir.file("missing program")}, Argv{"/bin/x\"y"}, Argv{}})
        EXPECT_THROW(runScriptCommandText(tools::DirPath(dir.path()), argv, engine, out, err, 0), RuntimeError);
}

TEST(ScriptingEngine, SystemValuesKeepOneEntryPerName) {
    TestEngine engine;
    engine.setSystemValue("AppName", "A");
    engine.setSystemValue("AppName", "Rivno");
    EXPECT_EQ((std::map<std::string, std::string>{{"AppName", "Rivno"}}), engine.getSystemValues());
    // An engine whose time-out was not set reports -1.
    EXPECT_EQ(-1, engine.getDefaultScriptTimeout());
}

TEST(ScriptingEngine, WhatAScriptLeavesRunningEndsWithIt) {
    testing_support::TempDir dir;
    TestEngine engine;
    const std::string pidFile = dir.file("daemon.pid");
    // The daemon closes its outputs, so the run does not wait for it.
    const std::string script = "( exec >/dev/null 2>&1 </dev/null; sleep 60 & echo $! > '" + pidFile +
                               "'; wait ) & while [ ! -s '" + pidFile + "' ]; do sleep 0.01; done; echo started";
    std::string out, err;
    // The script ends by itself once the pid file has content, so this is the normal end with code
    // 0 and not a time-out.
    EXPECT_EQ(0, runScriptCommandText(tools::DirPath(dir.path()), sh(script), engine, out, err, 0));
    EXPECT_EQ("started\n", out);
    std::string pidText;
    std::ifstream(pidFile) >> pidText;
    // stol throws on empty text, so a missing pid ends the test here before it looks at a wrong
    // process.
    const pid_t daemon = static_cast<pid_t>(std::stol(pidText));
    // Killed, then reaped by whoever adopted it: gone, or a zombie until then.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::string state;
        std::ifstream stat("/proc/" + std::to_string(daemon) + "/stat");
        std::string pidPart, name;
        // A stat file that can no longer be opened or read means the process is gone. Otherwise
        // the third field decides, and "Z" counts as ended.
        gone = !(stat >> pidPart >> name >> state) || state == "Z";
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone);
    // Keeps a failed test from leaving the sleep behind.
    if (!gone) ::kill(daemon, SIGKILL);
}

TEST(ScriptingEngine, InvocationFilesHoldWhatASaveWrites) {
    testing_support::TempDir dir;
    config::IniFileStore store;
    store.setString("System", "Command", "ProcessRequest");
    // The leading blank, the equals sign, the quotes and the semicolon can all have a meaning in
    // an INI file, so both ways of writing must treat them alike.
    store.setString("Parameters", "Odd value", " spaced = \"q\" ; x");
    store.saveAs(tools::FilePath(dir.file("saved.ini")), true);
    tools::TempFile invocation(".ini");
    writeInvocationFile(store, invocation.path());
    EXPECT_EQ(testing_support::readFile(dir.file("saved.ini")), testing_support::readFile(invocation.path().str()));
    // Writing the invocation file also makes it the store's own file, in place of saved.ini.
    EXPECT_EQ(invocation.path().str(), store.getFilePath().str());
    struct stat st {};
    ASSERT_EQ(0, ::stat(invocation.path().str().c_str(), &st));
    // The mask keeps the bits of group and others. Mode 0600 gives 0, while 0644 would give 044
    // and fail.
    EXPECT_EQ(0u, st.st_mode & 077u);  // values may be secret
    // A file that is not there is an error, not an empty run.
    EXPECT_THROW(writeInvocationFile(store, tools::FilePath(dir.file("gone/x.ini"))), Exception);
}

// A daemon that a script starts in a session of its own ends with the
// script too, whether the script ends by itself or at its time-out.
TEST(ScriptingEngine, ADaemonOfItsOwnSessionEndsWithTheScript) {
    for (const bool timesOut : {false, true}) {
        testing_support::TempDir dir;
        TestEngine engine;
        // One second is less than the final sleep of the script, and 60 leaves the other run ample
        // time to end by itself.
        engine.setDefaultScriptTimeout(timesOut ? 1 : 60);
        const std::string pidFile = dir.file("daemon.pid");
        // The pid is written to a second file and then renamed, so the waiting script cannot read
        // half of it. The exec at the end keeps the process, and so the pid, when the shell turns
        // into sleep.
        const std::string daemon = "exec >/dev/null 2>&1 </dev/null; echo $$ > " + pidFile + ".tmp; mv " + pidFile +
                                   ".tmp " + pidFile + "; exec sleep 60";
        // setsid takes the daemon out of the script's process group, so a signal to that group
        // does not reach it. The wait for the pid file makes sure it is running before the script
        // ends or times out.
        const std::string script = "setsid sh -c '" + daemon + "' & while [ ! -s " + pidFile +
                                   " ]; do sleep 0.01; done; echo started" + (timesOut ? "; sleep 60" : "");
        std::string out, err;
        if (timesOut) {
            EXPECT_THROW(runScriptCommandText(tools::DirPath(dir.path()), sh(script), engine, out, err, 0),
                         RuntimeError);
        } else {
            EXPECT_EQ(0, runScriptCommandText(tools::DirPath(dir.path()), sh(script), engine, out, err, 0));
            EXPECT_EQ("started\n", out);
        }
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0) << timesOut;
        bool gone = false;
        // Waits up to five seconds, 500 times 10 ms, in both cases.
        for (int i = 0; i < 500 && !gone; ++i) {
            std::string pidPart, name, state;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            gone = !(stat >> pidPart >> name >> state) || state == "Z";
            if (!gone) ::usleep(10000);
        }
        EXPECT_TRUE(gone) << timesOut;
        if (!gone) ::kill(pid, SIGKILL);
    }
}
