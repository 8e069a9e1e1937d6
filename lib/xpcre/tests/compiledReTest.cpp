#include "xpcre/compiledRe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using xpcre::CompiledRe;
using xpcre::CompiledReW;
using xpcre::Span;
using xpcre::Spans;

namespace {

// Restores the process-wide limits when a test has narrowed them.
class LimitsGuard {
public:
    LimitsGuard() : saved_(xpcre::matchLimits()) {}
    ~LimitsGuard() { xpcre::setMatchLimits(saved_); }
    LimitsGuard(const LimitsGuard&) = delete;
    LimitsGuard& operator=(const LimitsGuard&) = delete;

private:
    xpcre::MatchLimits saved_;
};

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const xpcre::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace

TEST(CompiledRe, OptionBitsAndNewlines) {
    struct Case {
        const char* pattern;
        int options;
        const char* subject;
        bool matches;
    };
    const Case cases[] = {
        {"abc", 0, "xABCx", false},
        {"abc", xpcre::Caseless, "xABCx", true},
        {"a.c", 0, "a\nc", false},
        {"a.c", xpcre::DotAll, "a\nc", true},
        {"^b", 0, "a\nb", false},
        {"^b", xpcre::Multiline, "a\nb", true},
        // Any Unicode line ending counts: CR, CR LF, NEL, LINE SEPARATOR.
        {"^b", xpcre::Multiline, "a\rb", true},
        {"^b", xpcre::Multiline, "a\r\nb", true},
        {"^b", xpcre::Multiline,
         "a\xC2\x85"
         "b",
         true},
        {"^b", xpcre::Multiline,
         "a\xE2\x80\xA8"
         "b",
         true},
        {"a.b", 0, "a\rb", false},
        // UTF-8 mode: a dot is one character, not one byte.
        {"^.$", 0, "\xC3\xA9", true},
        // Ungreedy swaps the meaning of * and *?.
        {"<.+>", xpcre::Ungreedy, "<a><b>", true},
        // Bits outside the table are ignored.
        {"abc", 0x100, "abc", true},
    };
    for (const Case& c : cases) {
        CompiledRe re(c.pattern, c.options, true);
        EXPECT_EQ(re.match(c.subject), c.matches) << c.pattern << " options " << c.options;
    }
    Spans spans;
    ASSERT_TRUE(CompiledRe("<.+>", xpcre::Ungreedy, false).match(std::string("<a><b>"), &spans));
    EXPECT_EQ(spans[0], Span(0, 3));
}

TEST(CompiledRe, InvalidPatternThrowsWithLibraryMessage) {
    const std::string message = errorOf([] { CompiledRe("a(b", 0, true); });
    EXPECT_EQ(message.rfind("Invalid RE: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Invalid RE: ").size());
    EXPECT_EQ(errorOf([] { CompiledReW(L"[z-a]", 0); }).rfind("Invalid RE: ", 0), 0u);
    // A pattern that is not valid UTF-8 does not compile either.
    EXPECT_EQ(errorOf([] { CompiledRe("\xFF", 0, true); }).rfind("Invalid RE: ", 0), 0u);
}

TEST(CompiledRe, EmptySubjectNeverMatches) {
    CompiledRe re("x*", 0, true);
    EXPECT_FALSE(re.match(std::string()));
    EXPECT_FALSE(re.match(nullptr, 5, nullptr));
    EXPECT_FALSE(re.match("abc", 0, nullptr));
    EXPECT_FALSE(re.match("abc", -3, nullptr));
    EXPECT_TRUE(re.match(std::string("y")));  // matches the empty string before y
    CompiledReW wide(L"x*", 0);
    EXPECT_FALSE(wide.match(std::wstring()));
    EXPECT_FALSE(wide.match(nullptr, 3));
}

TEST(CompiledRe, SpansFollowTheLibraryCount) {
    struct Case {
        const char* pattern;
        const char* subject;
        Spans expected;
    };
    const Case cases[] = {
        // The second group did not take part: only the whole match and group 1.
        {"(a)(b)?", "a", {{0, 1}, {0, 1}}},
        // A group that did not take part before one that did: (-1, -1).
        {"(a)|(b)", "b", {{0, 1}, {-1, -1}, {0, 1}}},
        {"x(\\d+)-(\\d+)", "ab x12-345", {{3, 10}, {4, 6}, {7, 10}}},
    };
    for (const Case& c : cases) {
        CompiledRe re(c.pattern, 0, true);
        Spans spans{{99, 99}};
        ASSERT_TRUE(re.match(std::string(c.subject), &spans)) << c.pattern;
        EXPECT_EQ(spans, c.expected) << c.pattern;
    }
}

TEST(CompiledRe, ManyGroupsStillMatch) {
    // Twelve groups: more than the ten spans reserved by default.
    std::string pattern;
    std::string subject;
    for (char c = 'a'; c < 'a' + 12; ++c) {
        pattern += std::string("(") + c + ")";
        subject += c;
    }
    Spans spans;
    ASSERT_TRUE(CompiledRe(pattern, 0, true).match(subject, &spans));
    ASSERT_EQ(spans.size(), 13u);
    EXPECT_EQ(spans[12], Span(11, 12));
    ASSERT_TRUE(CompiledRe(pattern, 0, false).match(subject, &spans, 20));
    EXPECT_EQ(spans.size(), 13u);
}

TEST(CompiledRe, StartOffset) {
    CompiledRe re("a", 0, true);
    Spans spans;
    ASSERT_TRUE(re.match(std::string("a-a"), &spans, 0, 1));
    EXPECT_EQ(spans[0], Span(2, 3));
    EXPECT_FALSE(re.match(std::string("a-a"), &spans, 0, 3));
    EXPECT_EQ(errorOf([&] { re.match(std::string("a-a"), &spans, 0, 4); }).rfind("RE Error -", 0), 0u);
    EXPECT_EQ(errorOf([&] { re.match(std::string("a-a"), &spans, 0, -1); }).rfind("RE Error -", 0), 0u);
    // An offset inside a UTF-8 character is a library error as well.
    EXPECT_EQ(errorOf([&] {
                  re.match(std::string("\xC3\xA9"
                                       "a"),
                           &spans, 0, 1);
              }).rfind("RE Error -", 0),
              0u);
}

TEST(CompiledRe, LibraryErrorsThrowReError) {
    CompiledRe re("a", 0, true);
    // Invalid UTF-8 in the subject is an error, not a failed match.
    EXPECT_EQ(errorOf([&] { re.match(std::string("x\xFFy")); }).rfind("RE Error -", 0), 0u);
    Spans spans;
    EXPECT_EQ(errorOf([&] { re.findAll(std::string("a\xFF"), spans); }).rfind("RE Error -", 0), 0u);
    // A wide subject with a value that is no Unicode character.
    CompiledReW wide(L"a", 0);
    std::wstring bad = L"xa";
    bad[0] = static_cast<wchar_t>(0x110000);
    EXPECT_EQ(errorOf([&] { wide.match(bad); }).rfind("RE Error -", 0), 0u);
}

TEST(CompiledRe, SuccessiveSearchesCheckTheSubjectOnce) {
    CompiledRe re("a(.)", 0, true);
    Spans spans;
    // Invalid UTF-8 is still found by the first search, however far on.
    bool checked = false;
    EXPECT_EQ(errorOf([&] { re.match(std::string("ab\xFF"), &spans, 0, 0, checked); }).rfind("RE Error -", 0), 0u);
    EXPECT_FALSE(checked);
    // A search that does not start at 0 checks for itself and proves
    // nothing about the text before it.
    EXPECT_EQ(errorOf([&] { re.match(std::string("ab\xFF"), &spans, 0, 1, checked); }).rfind("RE Error -", 0), 0u);
    EXPECT_FALSE(checked);
    const std::string text = "ab-a\xC3\xA9-ac";
    std::vector<std::string> found;
    int offset = 0;
    while (re.match(text, &spans, 2, offset, checked)) {
        EXPECT_TRUE(checked);
        found.push_back(xpcre::spanText(text, spans[1]));
        offset = spans[0].second;
    }
    EXPECT_EQ(found, (std::vector<std::string>{"b", "\xC3\xA9", "c"}));
    // An offset inside a character still goes to the library's check.
    EXPECT_EQ(errorOf([&] { re.match(text, &spans, 0, 5, checked); }).rfind("RE Error -", 0), 0u);
}

TEST(CompiledRe, RunawayMatchesStopAtTheLimits) {
    LimitsGuard guard;
    xpcre::MatchLimits limits;
    limits.matchLimit = 100'000;
    limits.heapLimitKiB = 256;
    limits.jitStackBytes = 32 * 1024;
    xpcre::setMatchLimits(limits);
    // Exponential backtracking: without a limit this would run for hours.
    const std::string catastrophic = std::string(40, 'a') + "b";
    // Deep nesting: one backtracking frame per character.
    const std::string deep = std::string(200'000, 'a') + "c";
    for (bool jit : {false, true}) {
        CompiledRe exponential("(a+)+$", 0, jit);
        EXPECT_EQ(errorOf([&] { exponential.match(catastrophic); }), "RE Error -47") << "jit " << jit;
        CompiledRe nested("(a|b)*c", 0, jit);
        const std::string message = errorOf([&] { nested.match(deep); });
        EXPECT_EQ(message.rfind("RE Error -", 0), 0u) << "jit " << jit << ": " << message;
    }
    CompiledReW wide(L"(a+)+$", 0);
    EXPECT_EQ(errorOf([&] { wide.match(std::wstring(40, L'a') + L"b"); }), "RE Error -47");
}

TEST(CompiledRe, DefaultLimitsLeaveRoomForLongSubjects) {
    const std::string long_text = std::string(100'000, 'a') + "c";
    for (bool jit : {false, true}) EXPECT_TRUE(CompiledRe("(a|b)*c", 0, jit).match(long_text)) << "jit " << jit;
}

TEST(CompiledRe, FindAll) {
    struct Case {
        const char* pattern;
        const char* text;
        Spans expected;
    };
    const Case cases[] = {
        {"a*", "baaa", {}},  // the first match is empty: nothing reported
        {"a*", "aaab", {{0, 3}}},
        {"\\d+", "1 22 333", {{0, 1}, {2, 4}, {5, 8}}},
        {"x", "", {}},
        {"\xC3\xA9",
         "a\xC3\xA9"
         "b\xC3\xA9",
         {{1, 3}, {4, 6}}},  // byte offsets
    };
    for (const Case& c : cases) {
        Spans spans;
        CompiledRe(c.pattern, 0, true).findAll(c.text, spans);
        EXPECT_EQ(spans, c.expected) << c.pattern << " over " << c.text;
    }
    // The list is appended to, not emptied.
    Spans spans{{7, 8}};
    CompiledRe("b", 0, true).findAll("abab", spans);
    EXPECT_EQ(spans, (Spans{{7, 8}, {1, 2}, {3, 4}}));
}

TEST(CompiledRe, ReplaceIsLiteral) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* expected;
        int count;
    };
    const Case cases[] = {
        {"(o)", "foo", "$1", "f$1$1", 2}, {"o", "foo", "\\1", "f\\1\\1", 2},
        {"z", "foo", "y", "foo", 0},      {"<[^>]*>", "<b>bold</b> and <i>it</i>", "", "bold and it", 4},
        {"^", "abc", "x", "abc", 0},  // an empty match replaces nothing
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(CompiledRe(c.pattern, 0, true).replace(text, c.replacement), c.count) << c.pattern;
        EXPECT_EQ(text, c.expected) << c.pattern;
    }
}

TEST(CompiledRe, WideFormsCountCodePoints) {
    // U+1F600 is one code point (two UTF-16 units, four UTF-8 bytes).
    const std::wstring text = L"\U0001F600ab\U0001F600ab";
    CompiledReW re(L"ab", 0);
    EXPECT_TRUE(re.match(text));
    Spans spans;
    re.findAll(text, spans);
    EXPECT_EQ(spans, (Spans{{1, 3}, {4, 6}}));
    spans.clear();
    re.findAll(text, spans, 2);
    EXPECT_EQ(spans, (Spans{{4, 6}}));
    std::wstring replaced = text;
    EXPECT_EQ(re.replace(replaced, L"-", 2), 1);
    EXPECT_EQ(replaced, L"\U0001F600ab\U0001F600-");
    EXPECT_TRUE(CompiledReW(L"^\\x{1F600}.$", xpcre::Caseless).match(std::wstring(L"\U0001F600\u00E9")));
    EXPECT_TRUE(CompiledReW(L"\u00C9", xpcre::Caseless).match(std::wstring(L"x\u00E9")));
}

TEST(CompiledRe, FreedObjectMatchesNothing) {
    CompiledRe re("a", 0, true);
    re.free();
    EXPECT_FALSE(re.isCompiled());
    EXPECT_FALSE(re.match(std::string("a")));
    Spans spans;
    re.findAll("aaa", spans);
    EXPECT_TRUE(spans.empty());
    re.free();  // a second time is harmless
}

TEST(CompiledRe, JitIsUsedWhenStudied) {
    CompiledRe studied("a+b", 0, true);
    CompiledRe plain("a+b", 0, false);
    EXPECT_FALSE(plain.isJitCompiled());
    // JIT is part of the library build on this system.
    EXPECT_TRUE(studied.isJitCompiled());
    EXPECT_TRUE(CompiledReW(L"a+b", 0).isJitCompiled());
    EXPECT_EQ(studied.match(std::string("xaab")), plain.match(std::string("xaab")));
}
