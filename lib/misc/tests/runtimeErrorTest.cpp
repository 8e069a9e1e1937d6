/*
 * Checks that building a RuntimeError adds one prefixed line to the exception log when a stream is
 * installed, and checks the wording of abort and assertion reports. The log stream, string lookup
 * and hooks are process-wide, so a test that installs one in this process also takes it out again,
 * through a scope object or a call with null. The abort test runs in a child process, since the
 * abort ends the process with code 1.
 */
#include "misc/istring.h"
#include "misc/runtimeError.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

// The stream is a member, so it exists before the constructor body installs it and is still alive
// when the destructor body removes it.
struct ExceptionLogCapture {
    std::ostringstream out;
    ExceptionLogCapture() { misc::setExceptionLogStream(&out); }
    ~ExceptionLogCapture() { misc::setExceptionLogStream(nullptr); }
};

}  // namespace

TEST(RuntimeError, WritesNothingWithoutExceptionLog) {
    misc::setExceptionLogStream(nullptr);
    RuntimeError e("quiet");
    EXPECT_STREQ(e.what(), "quiet");
}

TEST(RuntimeError, EachConstructionAddsOneLogLine) {
    ExceptionLogCapture log;
    RuntimeError a("x");
    RuntimeError b;
    EXPECT_EQ(log.out.str(), "EXCEPTION: x\nEXCEPTION: \n");
}

TEST(RuntimeError, TranslatedPrefixReplacesOnlyThePrefix) {
    ExceptionLogCapture log;
    misc::setStringLookup([](int id, std::string& text) {
        if (id != 10103) return false;
        text = "AUSNAHME";
        return true;
    });
    RuntimeError e("y");
    misc::setStringLookup(nullptr);
    EXPECT_EQ(log.out.str(), "AUSNAHME: y\n");
}

TEST(RuntimeError, LinesOfManyThreadsStayWhole) {
    ExceptionLogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) RuntimeError e("0123456789abcdef");
        });
    for (auto& t : threads) t.join();
    // Read after the joins, as a string stream has no lock of its own; 8 threads times 200 errors
    // make 1600 lines.
    std::istringstream lines(log.out.str());
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line, "EXCEPTION: 0123456789abcdef");
        ++n;
    }
    EXPECT_EQ(n, 1600);
}

TEST(RuntimeError, StreamsItsMessage) {
    std::ostringstream os;
    os << static_cast<const std::exception&>(std::runtime_error("boom"));
    EXPECT_EQ(os.str(), "boom");
}

TEST(ProgramAbort, ReportTexts) {
    struct Case {
        const char *function, *message;
        std::string expected;
    } cases[] = {
        {nullptr, nullptr, "PROGRAM ABORT\n- FILE:     f.cpp:12\n"},
        {"A::b(int)", "gone", "PROGRAM ABORT: gone\n- FUNCTION: A::b()\n- FILE:     f.cpp:12\n"},
        {"plain", "", "PROGRAM ABORT\n- FUNCTION: plain()\n- FILE:     f.cpp:12\n"},
    };
    // A::b(int) must lose its parameter list and plain must gain an empty one; an empty message
    // counts as none.
    for (const Case& c : cases) EXPECT_EQ(misc::formatProgramAbort(c.function, c.message, "f.cpp", 12), c.expected);
}

TEST(ProgramAbort, AssertionReportTexts) {
    EXPECT_EQ(misc::formatAssertionFailure("m", "x > 0", "f(int)", "a.cpp", 3),
              "ASSERTION FAILURE: m\n- EXPRESSION: x > 0\n- FUNCTION:   f()\n- FILE:       a.cpp:3");
    EXPECT_EQ(misc::formatAssertionFailure(nullptr, nullptr, nullptr, nullptr, 0),
              "ASSERTION FAILURE\n- FILE:       <unknown>");
}

TEST(ProgramAbort, AssertionGoesToHookOnly) {
    // Static, because the hook is a lambda without captures and could not reach a local variable.
    static std::string seen;
    misc::setAssertionFailureHook([](const char* text) { seen = text; });
    misc::reportAssertionFailure("bad", "a == b", nullptr, "z.cpp", 9);
    misc::setAssertionFailureHook(nullptr);
    EXPECT_EQ(seen, "ASSERTION FAILURE: bad\n- EXPRESSION: a == b\n- FILE:       z.cpp:9");
    misc::reportAssertionFailure("dropped", nullptr, nullptr, nullptr, 0);  // no hook: nothing happens
}

TEST(ProgramAbortDeathTest, HookAndBoxThenExitCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's stderr, so the parentheses of X::y() are escaped.
    EXPECT_EXIT(
        {
            misc::setProgramAbortHook([](const char* text) { fprintf(stderr, "HOOK<%s>", text); });
            misc::programAbort("X::y(int)", "it broke", "src.cpp", 77);
        },
        testing::ExitedWithCode(1),
        "HOOK<PROGRAM ABORT: it broke\n- FUNCTION: X::y\\(\\)\n- FILE:     src.cpp:77\n>"
        "\\[PROGRAM ABORT\\]\nPROGRAM ABORT: it broke");
}
