#include "tools/commandLine.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ArgumentsFollowTheCrtRules) {
    struct Case {
        const char* text;
        Args expected;
    };
    const Case cases[] = {
        // The rule table of the Microsoft C run-time, after a program path.
        {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
        {R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
        {R"(p a\\\b d"e f"g h)", {"p", "a\\\\\\b", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", "a\\\"b", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", "a\\\\b c", "d", "e"}},
        {R"(p a"b"" c d)", {"p", "ab\" c d"}},
        // Blanks and tabs separate; runs of them count once.
        {"p \t a\t\tb  ", {"p", "a", "b"}},
        // Empty quoted arguments are arguments.
        {R"(p "" x "")", {"p", "", "x", ""}},
        // A quote opened and never closed runs to the end.
        {R"(p "a b)", {"p", "a b"}},
        // Backslashes not before a quote are literal, also at the end.
        {R"(p a\b\ c\\)", {"p", "a\\b\\", "c\\\\"}},
        // A quoted part embedded in a word.
        {R"(p --name="x y"z)", {"p", "--name=x yz"}},
        // Shell syntax means nothing here.
        {R"(p $HOME;rm 'x' `y` | >z)", {"p", "$HOME;rm", "'x'", "`y`", "|", ">z"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::splitCommandLine(c.text), c.expected) << c.text;
}

TEST(CommandLine, ProgramPathKeepsBackslashesAndLosesQuotes) {
    struct Case {
        const char* text;
        Args expected;
    };
    const Case cases[] = {
        {R"("C:\Program Files\x.exe" -v)", {R"(C:\Program Files\x.exe)", "-v"}},
        {R"(C:\tools\a\"b c)", {R"(C:\tools\a\b c)"}},
        {R"(/usr/bin/python3 "/opt/my scripts/run.py")", {"/usr/bin/python3", "/opt/my scripts/run.py"}},
        {R"(  "/opt/a b/prog")", {"/opt/a b/prog"}},
        {R"("/opt/a"b x)", {"/opt/ab", "x"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::splitCommandLine(c.text), c.expected) << c.text;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
    const char* arguments[] = {"plain",   "",         "a b",          "tab\there",
                               "q\"uote", "\\\"",     "ends with \\", "\\\\server\\share",
                               "\"\"",    "a\\\\\"b", "trailing\\\\"};
    std::string line = "prog";
    Args expected = {"prog"};
    for (const char* a : arguments) {
        line += ' ';
        line += tools::quoteCommandLineArgument(a);
        expected.push_back(a);
    }
    EXPECT_EQ(tools::splitCommandLine(line), expected) << line;
    EXPECT_EQ(tools::quoteCommandLineArgument("plain\\path"), "plain\\path");
}

}  // namespace
