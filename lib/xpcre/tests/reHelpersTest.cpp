/*
 * Checks the helpers around compiled expressions: validity, escaping, span texts, list filtering,
 * stream output and the match dump. Escaped text is also compiled and matched, since its spelling
 * alone would not prove that it is literal. The dump tests compare whole outputs, so a change to a
 * blank, label or line end in the layout must be made here too.
 */
#include "xpcre/compiledRe.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using xpcre::Span;
using xpcre::Spans;

TEST(ReHelpers, IsValidRe) {
    struct Case {
        const char* pattern;
        bool valid;
    };
    // An empty pattern is valid. "*a" fails because the quantifier has nothing to repeat, and
    // "\xFF" because it is not UTF-8.
    const Case cases[] = {
        {"a+b", true}, {"(?i)abc", true}, {"", true}, {"a(", false}, {"*a", false}, {"\xFF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xpcre::isValidRe(c.pattern), c.valid) << c.pattern;
        EXPECT_EQ(xpcre::isValidRe(std::string(c.pattern)), c.valid) << c.pattern;
    }
    EXPECT_FALSE(xpcre::isValidRe(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(xpcre::isValidReW(L"\\x{1F600}+"));
    EXPECT_FALSE(xpcre::isValidReW(std::wstring(L"[a")));
    EXPECT_FALSE(xpcre::isValidReW(static_cast<const wchar_t*>(nullptr)));
}

TEST(ReHelpers, EscapedTextMatchesItselfLiterally) {
    std::string text = "a.b(c)";
    xpcre::escapeRe(text);
    EXPECT_EQ(text, "a\\.b\\(c\\)");

    const std::string special = "()[]{}.^$*+?\\|";
    std::string escaped = special;
    xpcre::escapeRe(escaped);
    // All 14 characters are special, so each gains a backslash and the size goes to 28.
    EXPECT_EQ(escaped.size(), special.size() * 2);
    // The anchors demand a match of the whole text; without them a part of it would be enough.
    EXPECT_TRUE(xpcre::CompiledRe("^" + escaped + "$", 0, true).match(special));

    std::wstring wide = L"\u00E9.x|y";
    xpcre::escapeReW(wide);
    EXPECT_EQ(wide, L"\u00E9\\.x\\|y");
    EXPECT_TRUE(xpcre::CompiledReW(wide, 0).match(std::wstring(L"\u00E9.x|y")));
    // Unescaped, the dot would accept the 'a' and the bar would make "y" alone a match.
    EXPECT_FALSE(xpcre::CompiledReW(wide, 0).match(std::wstring(L"\u00E9axy")));
}

TEST(ReHelpers, SpanText) {
    const std::string text = "hello";
    EXPECT_EQ(xpcre::spanText(text, Span(1, 3)), "el");
    EXPECT_EQ(xpcre::spanText(text, Span(-1, -1)), "");
    EXPECT_EQ(xpcre::spanText(text, Span(3, 9)), "");
    EXPECT_EQ(xpcre::spanText(text, Span(4, 2)), "");
    // Wide offsets count characters: the accented letter is one unit here, but would be two in
    // UTF-8.
    EXPECT_EQ(xpcre::spanText(std::wstring(L"h\u00E9llo"), Span(1, 2)), L"\u00E9");
}

TEST(ReHelpers, FilterMatching) {
    const std::vector<std::string> list = {"Channel 1", "", "other", "CHANNEL 2"};
    // Starts with an entry that does not match the pattern, to show that the filter appends and
    // leaves earlier entries alone.
    std::vector<const std::string*> out = {&list[2]};
    xpcre::filterMatching(out, *xpcre::getCompiledRe("^channel \\d$", xpcre::Caseless), list);
    EXPECT_EQ(out, (std::vector<const std::string*>{&list[2], &list[0], &list[3]}));

    const std::vector<std::wstring> wide = {L"a1", L"b2", L"a3"};
    std::vector<const std::wstring*> wideOut;
    xpcre::filterMatching(wideOut, xpcre::CompiledReW(L"^a", 0), wide);
    EXPECT_EQ(wideOut, (std::vector<const std::wstring*>{&wide[0], &wide[2]}));

    // The second item does contain an x, but its invalid UTF-8 makes the match throw instead of
    // succeed.
    const std::vector<std::string> bad = {"ok", "x\xFF"};
    out.clear();
    EXPECT_THROW(xpcre::filterMatching(out, xpcre::CompiledRe("x", 0, true), bad), xpcre::Exception);
}

TEST(ReHelpers, StreamWritesThePattern) {
    std::ostringstream os;
    os << xpcre::CompiledRe("a+", 0, false) << '|' << xpcre::CompiledReW(L"\u00E9+", 0);
    EXPECT_EQ(os.str(), "a+|\xC3\xA9+");
    // A type that adds nothing to the base has no pattern to show and prints the placeholder.
    struct Other : xpcre::CompiledReBase {};
    std::ostringstream other;
    other << Other();
    EXPECT_EQ(other.str(), "???");
}

namespace {
// Repeated here in full, so that an accidental change to the ruler in the dump makes these tests
// fail.
const std::string kRuler =
    "       0----+----1----+----2----+----3----+----4----+----5----+----6----+----7----+----8----+----9----+----";
}

TEST(ReHelpers, DumpOfASubjectWithoutMatches) {
    std::ostringstream os;
    xpcre::dumpMatches(os, "hello", {}, true, nullptr);
    EXPECT_EQ(os.str(), kRuler + "\n    0: hello\n\nNo matches.\n");
}

TEST(ReHelpers, DumpLayout) {
    struct Case {
        const char* name;
        std::string subject;
        Spans spans;
        bool showSubject;
        const char* prefix;
        std::string expected;
    };
    // 1001 characters fill ten rows, offsets 0 to 900, and leave the "y" alone in a row at 1000,
    // where the ruler is due again.
    const std::string longSubject = std::string(1000, 'x') + "y";
    std::string longDump;
    for (int row = 0; row < 10; ++row) {
        if (row == 0) longDump += "> " + kRuler + "\n";
        char number[16];
        std::snprintf(number, sizeof number, "%5d: ", row * 100);
        longDump += std::string("> ") + number + std::string(100, 'x') + "\n";
    }
    // The span takes the last x and the y, so it crosses from one row into the next.
    longDump += "> " + kRuler + "\n>  1000: y\n\n> [999,1001] -> xy\n";
    // In the first case a tab is a dot in the subject but <09> in the span text, and the two bytes
    // of the accented letter take two columns. The unset span leaves nothing after its arrow.
    const Case cases[] = {
        {"spans and non-printables",
         "a\tb\xC3\xA9",
         {{0, 3}, {-1, -1}, {3, 5}},
         true,
         "",
         kRuler + "\n    0: a.b..\n\n[0,3] -> a<09>b\n[-1,-1] -> \n[3,5] -> <C3><A9>\n"},
        {"spans only, with a prefix", "abc", {{1, 2}}, false, "  ", "  [1,2] -> b\n"},
        {"empty subject", "", {}, true, "", "\n\nNo matches.\n"},
        {"rows of 100, ruler every 1000", longSubject, {{999, 1001}}, true, "> ", longDump},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        xpcre::dumpMatches(os, c.subject, c.spans, c.showSubject, c.prefix);
        EXPECT_EQ(os.str(), c.expected) << c.name;
    }
}

TEST(ReHelpers, WideDump) {
    std::ostringstream os;
    // The accented letter takes one column here, and the span (0,2) covers "h" and that letter.
    xpcre::dumpMatchesW(os, L"h\u00E9llo", {{0, 2}}, true, "");
    EXPECT_EQ(os.str(), kRuler + "\n    0: h.llo\n\n[0,2] -> h<00E9>\n");
}
