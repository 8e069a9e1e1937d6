/*
 * Runs real child processes through ExternalCommand and launchProcess and checks what comes back:
 * captured output, exit codes, failure messages, and whether processes really end. Small scripts
 * print their own process ids, and the helpers read those and poll until the processes are gone.
 * The tests need a POSIX shell and Linux's /proc. The cancel event and the capture limit are
 * static settings shared by all commands, so a test that changes one puts it back.
 */
#include "tools/externalCommand.h"

#include "misc/runtimeError.h"
#include "platform/childProcess.h"
#include "platform/event.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using tools::ExternalCommand;

// Leaves the return code check as a new command has it, which accepts nonzero codes; tests that
// want a code rejected set the rule themselves.
ExternalCommand command(const std::string& line, const std::string& name = std::string(), int32_t timeout = -1) {
    ExternalCommand c;
    c.setCommand(line);
    c.setDisplayName(name);
    c.setTimeout(timeout);
    return c;
}

// Turns the outcome into text that can be compared. The sinks are filled during the run, so output
// captured before a failure is still there for the caller. A run that wrongly succeeds gives "no
// failure", which matches none of the expected messages, and an exception of another type escapes
// and fails the test.
std::string failureOf(const ExternalCommand& c, std::string* out = nullptr, std::string* err = nullptr) {
    try {
        ExternalCommand::runCapture(err, out, c, tools::NORMAL_PRIORITY_CLASS);
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "no failure";
}

// Gone: no such process, or only a zombie left for its new parent to reap.
bool processGone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
    // does not; another error, such as missing permission, still leads to the look at its state.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string text;
    try {
        // Opening a missing file does not throw but leaves the text empty; the search for ')' then
        // finds nothing, which also counts as gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return true;  // it ended while its stat file was being read
    }
    // The program name stands in parentheses and may itself contain ')' or spaces, so the last ')'
    // is the one to trust. In "123 (sh) Z" it is at index 7 and the state letter at 9.
    size_t close = text.rfind(')');
    return close == std::string::npos ||
           (close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'));
}

// A signalled process takes a moment to end; wait for that, not longer.
bool becomesGone(pid_t pid) {
    // A thousand rounds of 10 ms give up after about ten seconds, so a process that survives fails
    // the test instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
        if (processGone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Stops at the first thing that is not a number; empty text gives an empty list, which the callers
// catch by checking for two ids.
std::vector<pid_t> pidsIn(const std::string& text) {
    std::istringstream in(text);
    std::vector<pid_t> pids;
    pid_t pid;
    while (in >> pid) pids.push_back(pid);
    return pids;
}

// The closing newline shows that the writer has finished the line. If it does not come within
// about ten seconds, the result is empty.
std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = testing_support::readFile(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

// Attaches the event for one scope and detaches it at the end, also when a fatal assertion leaves
// early. It does not own the event, which must outlive the guard.
class CancelEventGuard {
public:
    CancelEventGuard(platform::Event* event, bool terminate) { ExternalCommand::setCancelEvent(event, terminate); }
    ~CancelEventGuard() { ExternalCommand::setCancelEvent(nullptr, false); }
};

TEST(ExternalCommand, CapturesBothStreamsAndReturnsTheExitCode) {
    std::string out = "kept:", err;
    int32_t rc = ExternalCommand::runCapture(&err, &out, command(R"(/bin/sh -c "printf out; printf err >&2; exit 3")"),
                                             tools::NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(rc, 3);
    // Captured text is added to what the string already holds, so a caller that reuses a string
    // has to clear it first.
    EXPECT_EQ(out, "kept:out");
    EXPECT_EQ(err, "err");

    // Without sinks the run still waits for the child.
    EXPECT_EQ(ExternalCommand::run(nullptr, command("/bin/sh -c \"exit 7\""), nullptr, tools::NORMAL_PRIORITY_CLASS),
              7);
    // A child killed by a signal has the code of a terminated process.
    EXPECT_EQ(
        ExternalCommand::run(nullptr, command("/bin/sh -c \"kill -9 $$\""), nullptr, tools::NORMAL_PRIORITY_CLASS), -1);
}

TEST(ExternalCommand, ArgumentsReachTheProgramUnchangedAndNoShellIsInvolved) {
    std::string out;
    // printf repeats its format for each argument, so the bars show where the arguments end.
    // Double quotes group words and \" gives a plain quote inside them, while single quotes,
    // $HOME, the semicolon, backquotes and * arrive as written.
    ExternalCommand::runCapture(nullptr, &out, command(R"(printf "%s|" "a b" "c\"d" "" 'x' $HOME;echo `id` *)"),
                                tools::NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(out, "a b|c\"d||'x'|$HOME;echo|`id`|*|");
}

TEST(ExternalCommand, CapturesTenMegabytesWhole) {
    std::string out;
    EXPECT_EQ(
        ExternalCommand::runCapture(nullptr, &out, command("head -c 10000000 /dev/zero"), tools::NORMAL_PRIORITY_CLASS),
        0);
    EXPECT_EQ(out.size(), 10000000u);
    // The size alone would not show damaged content; this checks that each byte is still zero.
    EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);

    // Both streams at once, each far beyond a pipe's buffer.
    std::vector<uint8_t> outBytes, errBytes;
    // The background head fills stderr while the other fills stdout. A reader that emptied one
    // pipe before the other could leave the child blocked for good. The final wait keeps the shell
    // alive until both writers are done.
    ExternalCommand::runCaptureBytes(
        &errBytes, command(R"(/bin/sh -c "head -c 3000000 /dev/zero >&2 & head -c 5000000 /dev/zero; wait")"),
        &outBytes);
    EXPECT_EQ(outBytes.size(), 5000000u);
    EXPECT_EQ(errBytes.size(), 3000000u);
}

TEST(ExternalCommand, FailuresNameTheCommand) {
    testing_support::TempDir dir;
    struct Case {
        ExternalCommand command;
        const char* message;
    };
    // The program itself exists, so only the missing folder can make this launch fail.
    ExternalCommand inMissingFolder = command("/bin/true", "helper");
    inMissingFolder.setWorkingDir(tools::DirPath(dir.file("missing")));
    // Prints before it exits with a code outside the accepted list, which allows the later check
    // that its output is kept.
    ExternalCommand rejected = command("/bin/sh -c \"printf partial; exit 3\"", "script");
    rejected.setReturnCodeCheckType(ExternalCommand::equalTo);
    rejected.setReturnCodes({0});
    // A launch failure puts the display name in front of the launch error, as in "Can't run the
    // helper: ...", while a rejected code gives "The script failed: return code 3." A folder given
    // as the program exists but cannot be executed, hence the different reason.
    const Case cases[] = {
        {command("/nonexistent/program -x"),
         "Can't run the external command: Can't launch process: No such file or directory"},
        {command("no-such-program-on-the-path"),
         "Can't run the external command: Can't launch process: No such file or directory"},
        {command(""), "Can't run the external command: Can't launch process: No such file or directory"},
        {command(dir.path()), "Can't run the external command: Can't launch process: Permission denied"},
        {inMissingFolder, "Can't run the helper: Can't launch process: No such file or directory"},
        {rejected, "The script failed: return code 3."},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.command), c.message) << c.command;

    // Output captured before a rejection stays.
    std::string out;
    failureOf(rejected, &out);
    EXPECT_EQ(out, "partial");
}

TEST(ExternalCommand, TimeOutKillsTheChildAndEverythingItStarted) {
    // The grandchild ignores SIGTERM, so only the SIGKILL that follows ends it.
    std::string out;
    // An ignored signal stays ignored in the processes a shell starts, so the trap covers the
    // sleep as well as the shell. The script prints both ids, its own and the sleep's, before it
    // waits.
    std::string message =
        failureOf(command(R"(/bin/sh -c "trap '' TERM; sleep 300 & echo $$ $!; wait")", "script", 1), &out);
    EXPECT_EQ(message, "The script timed out.");
    std::vector<pid_t> pids = pidsIn(out);
    // Fatal, because with no ids the loop below would check nothing and pass.
    ASSERT_EQ(pids.size(), 2u) << out;
    for (pid_t pid : pids) EXPECT_TRUE(becomesGone(pid)) << pid;
}

TEST(ExternalCommand, CancelFailsTheRunAndTerminatesWhenAsked) {
    testing_support::TempDir dir;
    for (bool terminate : {true, false}) {
        // A manual-reset event stays set once signalled, so each round needs a new one. It is
        // declared before the guard and therefore destroyed after it, when it is no longer
        // attached.
        platform::Event stop(platform::Event::Reset::Manual);
        CancelEventGuard guard(&stop, terminate);
        // Separate names keep the second round from reading the ids left by the first.
        std::string pidFile = dir.file(terminate ? "pids1" : "pids2");
        // The ids go to a temporary name and are then renamed, so the file appears under its final
        // name only when it is complete.
        ExternalCommand c = command("/bin/sh -c \"sleep 300 & echo $$ $! > " + pidFile + ".tmp && mv " + pidFile +
                                    ".tmp " + pidFile + "; wait\"");
        std::string message;
        // The run blocks until it is cancelled, so it needs a thread of its own while the test
        // waits and signals.
        std::thread runner([&] { message = failureOf(c); });
        // Waiting for the file first makes sure that both processes are running when the cancel
        // arrives.
        std::vector<pid_t> pids = pidsIn(waitForFile(pidFile));
        stop.set();
        // Joining comes before message is read, as the thread writes it, and before the fatal
        // assertion, since destroying a thread that is still joinable ends the program.
        runner.join();
        EXPECT_EQ(message, "ExternalCommand cancelled - shutting down.");
        ASSERT_EQ(pids.size(), 2u);
        if (terminate) {
            for (pid_t pid : pids) EXPECT_TRUE(becomesGone(pid)) << pid;
        } else {
            // Without terminate only the run ends and both processes live on, so the test has to
            // end them. The negative id below signals the whole process group led by the shell,
            // which takes the sleep with it.
            for (pid_t pid : pids) EXPECT_FALSE(processGone(pid)) << pid;
            ::kill(-pids[0], SIGKILL);
            for (pid_t pid : pids) EXPECT_TRUE(becomesGone(pid)) << pid;
        }
    }
}

TEST(ExternalCommand, OutputBeyondTheCaptureLimitStopsTheChild) {
    size_t old = ExternalCommand::captureLimit();
    ExternalCommand::setCaptureLimit(1 << 20);
    std::string out;
    // Bounded by a time-out too, so a broken limit fails instead of hanging.
    std::string message = failureOf(command("yes endless", "writer", 120), &out);
    // Restored before the expectations, so the tests that follow get the usual limit whatever
    // happens here.
    ExternalCommand::setCaptureLimit(old);
    EXPECT_EQ(message, "The writer wrote more than 1048576 bytes of output; it was stopped.");
    // The output kept is the limit of 1048576 bytes or one more, the byte that shows it was
    // passed.
    EXPECT_LE(out.size(), (1u << 20) + 1);
    EXPECT_GE(out.size(), 1u << 20);
}

TEST(ExternalCommand, Utf8SignatureIsRemovedFromCapturedText) {
    struct Case {
        const char* printed;
        const char* captured;
    };
    // The signature goes only when all three bytes stand at the very start. Two of the three stay,
    // and so does a whole signature after other text.
    const Case cases[] = {
        {R"(\357\273\277)", ""},
        {R"(\357\273\277abc)", "abc"},
        {R"(\357\273)", "\xEF\xBB"},
        {R"(a\357\273\277)", "a\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // Both streams get the same bytes, so each is checked on its own. The single quotes keep
        // the shell from touching the backslashes, which printf has to read as octal escapes.
        std::string script = std::string("printf '") + c.printed + "'; printf '" + c.printed + "' >&2";
        ExternalCommand::runCapture(&err, &out, command("/bin/sh -c \"" + script + "\""), tools::NORMAL_PRIORITY_CLASS);
        EXPECT_EQ(out, c.captured) << c.printed;
        EXPECT_EQ(err, c.captured) << c.printed;
    }
    std::vector<uint8_t> bytes;
    // Capturing as bytes keeps the signature. No shell is involved, so the backslashes reach
    // printf without quotes.
    ExternalCommand::runCaptureBytes(nullptr, command(R"(printf \357\273\277)"), &bytes);
    EXPECT_EQ(bytes.size(), 3u);
}

TEST(ExternalCommand, WorkingFolderPriorityAndWindowFlag) {
    testing_support::TempDir dir;
    char resolved[PATH_MAX];
    // pwd may print the path with its links resolved, so the expected path is resolved too in case
    // the temporary folder lies behind a link.
    ASSERT_TRUE(::realpath(dir.path().c_str(), resolved));
    ExternalCommand inFolder = command("/bin/pwd");
    inFolder.setWorkingDir(tools::DirPath(dir.path()));
    inFolder.setShowWindow(true);  // has no effect here beyond a log line
    std::string out;
    ExternalCommand::runCapture(nullptr, &out, inFolder, tools::NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(out, std::string(resolved) + "\n");

    // The priority is set just after the start; the child looks until it sees it.
    out.clear();
    // Field 19 of the stat file is the nice value, and 19 is the lowest priority. The script looks
    // up to 500 times with a short sleep between and prints the last value seen, so a wrong
    // priority shows up in the failure. Inside $(...) the $$ is still the id of the outer shell.
    ExternalCommand::runCapture(
        nullptr, &out,
        command(
            R"(/bin/sh -c "for i in $(seq 500); do n=$(cut -d' ' -f19 /proc/$$/stat); [ $n = 19 ] && break; sleep 0.01; done; echo $n")"),
        tools::IDLE_PRIORITY_CLASS);
    EXPECT_EQ(out, "19\n");
    // A class that cannot be set is logged and the command runs anyway.
    EXPECT_EQ(ExternalCommand::run(nullptr, command("/bin/true"), nullptr, 0x12345), 0);
}

TEST(ExternalCommand, ReturnCodeRules) {
    struct Case {
        ExternalCommand::ReturnCodeCheckType type;
        std::vector<int32_t> codes;
        int32_t exitCode;
        bool ok;
    };
    // With an empty list equalTo rejects even 0, while notEqualTo accepts any code. Codes are
    // compared as signed 32-bit values, so an exit code of 0xFFFFFFFF matches -1.
    const Case cases[] = {
        {ExternalCommand::noCheck, {}, 5, true},
        {ExternalCommand::equalTo, {}, 0, false},
        {ExternalCommand::equalTo, {0, 2}, 2, true},
        {ExternalCommand::equalTo, {0, 2}, 1, false},
        {ExternalCommand::equalTo, {-1}, static_cast<int32_t>(0xFFFFFFFFu), true},
        {ExternalCommand::notEqualTo, {}, 9, true},
        {ExternalCommand::notEqualTo, {1}, 1, false},
        {ExternalCommand::notEqualTo, {1}, 0, true},
    };
    for (const Case& c : cases) {
        ExternalCommand cmd;
        cmd.setReturnCodeCheckType(c.type);
        cmd.setReturnCodes(c.codes);
        EXPECT_EQ(cmd.isReturnCodeOk(c.exitCode), c.ok) << c.type << " " << c.exitCode;
    }
}

TEST(ExternalCommand, ValueBehaviour) {
    ExternalCommand a = command("prog -x", "", -1);
    EXPECT_EQ(a.getTimeout(), -1);
    EXPECT_EQ(a.displayName(), "external command");
    a.setDisplayName("script");
    EXPECT_EQ(a.displayName(), "script");
    EXPECT_TRUE(a.setReturnCodesText("0, 1 2"));
    EXPECT_EQ(a.getReturnCodes(), (std::vector<int32_t>{0, 1, 2}));
    // Reading stops at the bad entry, but the list has already been replaced: the 1 before it is
    // kept and the earlier 0, 1, 2 are lost.
    EXPECT_FALSE(a.setReturnCodesText("1,x,3"));
    EXPECT_EQ(a.getReturnCodes(), (std::vector<int32_t>{1}));
    // -2 is refused, whereas the next call accepts -1 and also allows a comma at the end.
    EXPECT_FALSE(a.setReturnCodesText("1 -2"));
    EXPECT_TRUE(a.setReturnCodesText("-1,2,"));
    EXPECT_EQ(tools::formatIntList(a.getReturnCodes()), "-1,2");
    EXPECT_EQ(tools::formatIntList({}), "");

    ExternalCommand b;
    b = a;
    // Assigning an object to itself must not lose its command or codes; the checks below read them
    // afterwards.
    b = b;
    EXPECT_EQ(b.getCommand(), "prog -x");
    EXPECT_EQ(b.getReturnCodes(), a.getReturnCodes());
    std::ostringstream out;
    out << b;
    EXPECT_EQ(out.str(), "prog -x");

    struct Name {
        ExternalCommand::ReturnCodeCheckType type;
        const char* name;
    };
    for (const Name& n : {Name{ExternalCommand::noCheck, "noCheck"}, Name{ExternalCommand::equalTo, "equalTo"},
                          Name{ExternalCommand::notEqualTo, "notEqualTo"}}) {
        EXPECT_EQ(tools::lookupIdName(n.type), n.name);
        ExternalCommand::ReturnCodeCheckType parsed = ExternalCommand::noCheck;
        std::string upper = n.name;
        // toupper is undefined for negative values, which a plain char can have, hence the cast to
        // unsigned char.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(tools::parseIdName(upper, parsed));
        EXPECT_EQ(parsed, n.type);
    }
    EXPECT_EQ(tools::lookupIdName(static_cast<ExternalCommand::ReturnCodeCheckType>(3)), "???");
    // Starts with a value other than noCheck, so a failed parse that reset its output would be
    // noticed.
    ExternalCommand::ReturnCodeCheckType untouched = ExternalCommand::equalTo;
    EXPECT_FALSE(tools::parseIdName("always", untouched));
    EXPECT_EQ(untouched, ExternalCommand::equalTo);
}

TEST(ExternalCommand, LaunchProcessStartsWithoutWaiting) {
    std::unique_ptr<platform::ChildProcess> child;
    // With the program given separately, the first word of the command line is only the name the
    // child sees as its own; /bin/sh is what runs.
    int32_t pid = tools::launchProcess("ignored -c \"exit 4\"", "/bin/sh", tools::Path(), &child);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->pid(), pid);
    // The exit code is read only after collect has reported that the child exited.
    EXPECT_EQ(child->collect(nullptr, nullptr, nullptr, -1, 0), platform::ChildProcess::Outcome::Exited);
    EXPECT_EQ(child->exitCode(), 4);

    // Left alone, the child is reaped when it ends.
    pid = tools::launchProcess("/bin/sh -c \"exit 0\"", "", tools::Path());
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(becomesGone(pid));

    try {
        tools::launchProcess("/nonexistent", "", tools::Path());
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& e) {
        // Called directly, the launch error comes without the "Can't run the ..." text that
        // ExternalCommand puts before it.
        EXPECT_STREQ(e.what(), "Can't launch process: No such file or directory");
    }
}

}  // namespace
