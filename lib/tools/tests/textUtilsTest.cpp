/*
 * Covers the text helpers: escaping for URLs, HTML and JavaScript, hexadecimal, quoting,
 * replacing, content sniffing, UTF-8 boundaries and name tables. Most tests are tables of input
 * and expected output run through one loop. Many helpers edit their argument in place, so those
 * loops work on a copy. Where a helper must leave its output alone on failure, the test fills that
 * output with a known value first.
 */
#include "tools/textUtils.h"

#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------
// Percent-encoding

TEST(TextUtilsTest, UrlEncode) {
    struct Case {
        std::string text;
        // Further characters to encode. "%" and control characters below 0x20 are encoded in any
        // case, while a blank or "&" is encoded only if listed here.
        const char* extra;
        // Also decides about 0x7F, which stays raw when this is false and becomes %7F when it is
        // true.
        bool nonAscii;
        std::string encoded;
    } cases[] = {
        {"a b%c\x01\xC3\xA9", nullptr, false, "a b%25c%01\xC3\xA9"},
        {"a b%c\x01\xC3\xA9", nullptr, true, "a b%25c%01%C3%A9"},
        {"a b&c=d?e#f/g", nullptr, false, "a b&c=d?e#f/g"},
        {"a b&c", " &", false, "a%20b%26c"},
        {std::string("nul\0\x1F\x7F", 6), "", false, "nul%00%1F\x7F"},
        {std::string("\x7F", 1), nullptr, true, "%7F"},
        {"", nullptr, true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::urlEncode(c.text, c.extra, c.nonAscii), c.encoded) << c.text;
}

TEST(TextUtilsTest, EscapeHtml) {
    EXPECT_EQ(tools::escapeHtml(""), "");
    EXPECT_EQ(tools::escapeHtml("plain text"), "plain text");
    EXPECT_EQ(tools::escapeHtml("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    // Appending keeps what was there; a NUL and bytes above 0x7F are copied.
    std::string out = "<p>";
    // The explicit length of 4 carries the NUL into the view; without it the view would be empty.
    tools::appendEscapedHtml(out, std::string_view("\0\xc3\xa9&", 4));
    EXPECT_EQ(out, std::string("<p>\0\xc3\xa9&amp;", 11));
}

TEST(TextUtilsTest, UrlEncodeFormAndQueryValue) {
    EXPECT_EQ(tools::urlEncodeForm("a b+c"), "a+b+c");
    EXPECT_EQ(tools::urlEncodeForm("50% off\n"), "50%25+off%0A");
    // Unlike the form variant, a blank becomes %20 and "+" is encoded, so the two stay distinct
    // after decoding.
    EXPECT_EQ(tools::urlEncodeQueryValue("a b&c=d?e#f/g+h%i~j-k.l_m"), "a%20b%26c%3Dd%3Fe%23f%2Fg%2Bh%25i~j-k.l_m");
    EXPECT_EQ(tools::urlEncodeQueryValue("\xC3\xA9"), "%C3%A9");
    // whatever it holds, a value decodes back to itself
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(tools::urlDecode(tools::urlEncodeQueryValue(all)), all);
    // Encoding this little can still be undone, because "%" itself is encoded and a raw one cannot
    // be mistaken for an escape.
    EXPECT_EQ(tools::urlDecode(tools::urlEncode(all, nullptr, false)), all);
}

TEST(TextUtilsTest, UrlDecode) {
    // Malformed escapes are copied as they are, and scanning goes on right after the "%": in
    // "%%41" the first sign stays and the rest becomes "A". A "+" is not turned into a blank.
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"%41%4a%zz%", "AJ%zz%"}, {"a+b", "a+b"},   {"%4", "%4"},     {"%%41", "%A"},
        {"%C3%a9", "\xC3\xA9"},   {"%00x", std::string("\0x", 2)}, {"", ""}, {"%g1%1g", "%g1%1g"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::urlDecode(std::string_view(c.text)), c.decoded) << c.text;
        // The C string form can share the table because no input holds a NUL, only one of the
        // results does.
        EXPECT_EQ(tools::urlDecode(c.text.c_str()), c.decoded) << c.text;
    }
    // A null C string counts as empty.
    EXPECT_EQ(tools::urlDecode(static_cast<const char*>(nullptr)), "");
    // the C string form stops at its NUL, the string form does not
    const std::string withNul("a\0%41", 5);
    EXPECT_EQ(tools::urlDecode(withNul.c_str()), "a");
    EXPECT_EQ(tools::urlDecode(std::string_view(withNul)), std::string("a\0A", 3));
}

// ---------------------------------------------------------------------------
// JavaScript string literals

TEST(TextUtilsTest, EscapeJsString) {
    struct Case {
        std::string utf8;
        // These come on top of the built-in set: with "'<" listed, ">" is still escaped. Escaping
        // "<" keeps "</script>" in a string from closing the script element around it.
        const char* extra;
        // Characters beyond U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000
        // leaves 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
        std::string escaped;
    } cases[] = {
        {"a\"b\\c\n\xC3\xA9", nullptr, "a\\\"b\\\\c\\n\\u00E9"},
        {"it's <b>", "'<", "it\\u0027s \\u003Cb\\u003E"},
        {"</script><!--&", nullptr, "\\u003C/script\\u003E\\u003C!--\\u0026"},
        {"\b\t\f\r\x01\x7F", nullptr, "\\b\\t\\f\\r\\u0001\\u007F"},
        {"\xE2\x80\xA8\xE2\x80\xA9", nullptr, "\\u2028\\u2029"},
        {"\xF0\x9F\x98\x80", nullptr, "\\uD83D\\uDE00"},
        {"x\"", "\"", "x\\\""},  // a listed quote keeps its backslash form
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::escapeJsString(std::string_view(c.utf8), c.extra), c.escaped) << c.utf8;
        // The wide overload must produce the same text as the UTF-8 one, surrogate pairs included.
        EXPECT_EQ(tools::escapeJsString(misc::utf8ToWide(c.utf8), c.extra), c.escaped) << c.utf8;
    }
}

// ---------------------------------------------------------------------------
// Hexadecimal

TEST(TextUtilsTest, HexEncodeAndDecode) {
    EXPECT_EQ(tools::hexEncode({0x0A, 0xFF, 0x00, 0x9c}), "0AFF009C");
    EXPECT_EQ(tools::hexEncode({}), "");

    // Starts with three bytes and ends with two, which shows that decoding replaces the contents
    // and does not append.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_TRUE(tools::hexDecode("0aFF", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x0A, 0xFF}));
    // An odd length, a wrong character in either half of a pair, a blank and a sign all fail, and
    // the output keeps its old contents.
    for (const char* bad : {"0aF", "0g", "g0", "0a 1", "-1"}) {
        std::vector<uint8_t> kept{7};
        EXPECT_FALSE(tools::hexDecode(bad, kept)) << bad;
        EXPECT_EQ(kept, (std::vector<uint8_t>{7})) << bad;
    }
    // Empty input is valid and clears the output.
    EXPECT_TRUE(tools::hexDecode("", out));
    EXPECT_TRUE(out.empty());

    for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(tools::isHexDigit(c)) << c;
    // "/", ":", "@" and "`" are the direct neighbours of the digit and letter ranges, where an
    // off-by-one would show. The length of 7 includes the NUL.
    for (char c : std::string("gG/:@`\0", 7)) EXPECT_FALSE(tools::isHexDigit(c)) << c;
    EXPECT_EQ(tools::hexDigitValue('c'), 12);
    EXPECT_EQ(tools::hexDigitValue('C'), 12);
    EXPECT_EQ(tools::hexDigitValue('z'), -1);
}

// ---------------------------------------------------------------------------
// Words, quoting and markers

TEST(TextUtilsTest, QuoteString) {
    // Text already enclosed in a matching pair is returned as it is. Otherwise it gets single
    // quotes if it contains a double quote, and double quotes if not; quotes inside are not
    // escaped. A lone quote character is too short to be a pair, so it is wrapped.
    struct Case {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"\"", "'\"'"},
        {"'", "\"'\""},
        {"x", "\"x\""},
        {"\"done\"", "\"done\""},
        {"'done'", "'done'"},
        {"said \"hi\"", "'said \"hi\"'"},
        {"\"open", "'\"open'"},
        {"it's", "\"it's\""},
        {"'mixed\"", "''mixed\"'"},
        {"\xC3\xA9", "\"\xC3\xA9\""},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::quoteString(c.text), c.quoted) << c.text;
}

TEST(TextUtilsTest, ParseBool) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"YES", true, true},  {"on", true, true},     {"1", true, true},    {"True", true, true},
        {"no", true, false},  {"OFF", true, false},   {"0", true, false},   {"false", true, false},
        {" yes", false, true}, {"yes ", false, true}, {"", false, true},    {"y", false, true},
        {"2", false, true},   {"nope", false, true},
    };
    for (const Case& c : cases) {
        // Starts as true, so the "no" rows prove that false is written and the rejected rows that
        // nothing is. Case is ignored, but blanks are not trimmed.
        bool value = true;
        EXPECT_EQ(tools::parseBool(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(TextUtilsTest, UnescapeBackslashes) {
    // A doubled backslash is skipped as a unit and stays doubled, so the "n" after it remains a
    // letter. Unknown escapes and a backslash at the very end are kept too.
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {"a\\\\nb\\n", "a\\\\nb\n"},
        {"\\r\\t\\x", "\r\t\\x"},
        {"end\\", "end\\"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        tools::unescapeBackslashes(text);
        EXPECT_EQ(text, c.result) << c.text;
    }
}

TEST(TextUtilsTest, ReplaceAll) {
    struct Case {
        std::string text;
        // At each position the pairs are tried in list order, and scanning resumes after the
        // replacement. An empty search text matches nothing, which also avoids an endless loop.
        std::vector<tools::ReplacePair> pairs;
        std::string result;
    } cases[] = {
        {"aaa", {{"a", "aa"}}, "aaaaaa"},                // replaced text is not scanned again
        {"abcab", {{"ab", "1"}, {"abc", "2"}}, "1c1"},   // first pair in list order wins
        {"abcab", {{"abc", "2"}, {"ab", "1"}}, "21"},
        {"xyz", {{"", "!"}}, "xyz"},
        {"a.b.c", {{".", ""}}, "abc"},
        {"", {{"a", "b"}}, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        tools::replaceAll(text, c.pairs);
        EXPECT_EQ(text, c.result) << c.text;
    }
    std::string text = "one two one";
    tools::replaceAll(text, "one", "1");
    EXPECT_EQ(text, "1 two 1");

    text = "abcab";
    // "abc" is tried before "ab" despite its later place, so "abcab" splits into "abc" and "ab"
    // and gives "21". The empty entry is ignored.
    tools::replaceAllLongestFirst(text, {{"", "x"}, {"ab", "1"}, {"b", "B"}, {"abc", "2"}, {"ca", "C"}});
    EXPECT_EQ(text, "21");
    text = "abab";
    tools::replaceAllLongestFirst(text, {{"a", "1"}, {"b", "2"}, {"c", "3"}});  // equal lengths keep their order
    EXPECT_EQ(text, "1212");
}

TEST(TextUtilsTest, RemoveBlocks) {
    // A block without an end marker is removed up to the end of the text, while an end marker
    // without a start is left in place.
    struct Case {
        std::string text;
        bool found;
        std::string result;
    } cases[] = {
        {"a<x>b</x>c<x>d", true, "ac"},
        {"abc", false, "abc"},
        {"<x>1</x><x>2</x>end", true, "end"},
        {"a<x>b</x>c</x>d", true, "ac</x>d"},
        {"a<x>b<x>c</x>d", true, "ad"},  // blocks do not nest
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(tools::removeBlocks(text, "<x>", "</x>"), c.found) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }
    std::string text = "abc";
    // An empty start marker would match everywhere, so it removes nothing and reports false.
    EXPECT_FALSE(tools::removeBlocks(text, "", "c"));
    EXPECT_EQ(text, "abc");
}

// The marker is shared by the whole process. TearDown runs even after a failed expectation, so a
// changed marker does not leak into other tests.
class NewlineMarkerTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = tools::newlineMarker(); }
    void TearDown() override { tools::setNewlineMarker(saved_); }
    std::string saved_;
};

TEST_F(NewlineMarkerTest, SettingTheMarker) {
    // A decimal number or "\x" with hex digits names a character code, which is stored as UTF-8:
    // 21B5 becomes E2 86 B5. Codes outside 1 to 65535 and text that is not a number are taken
    // literally as the marker.
    struct Case {
        const char* setting;
        std::string marker;
    } cases[] = {
        {tools::kDefaultNewlineMarkerSetting, "\xE2\x86\xB5"},
        {"\\X21B5", "\xE2\x86\xB5"},
        {" 124", "|"},
        {"65", "A"},
        {"65536", "65536"},
        {"0", "0"},
        {"-5", "-5"},
        {"|", "|"},
        {"\\xZZ", "\\xZZ"},
        {"", ""},
    };
    for (const Case& c : cases) {
        tools::setNewlineMarker(c.setting);
        EXPECT_EQ(tools::newlineMarker(), c.marker) << c.setting;
    }
}

TEST_F(NewlineMarkerTest, EncodingAndDecodingLineEnds) {
    // An empty marker switches the encoding off, so the text still has its line end for the next
    // step.
    tools::setNewlineMarker("");
    std::string text = "one\ntwo";
    tools::encodeNewlines(text);
    EXPECT_EQ(text, "one\ntwo");

    tools::setNewlineMarker(tools::kDefaultNewlineMarkerSetting);
    tools::encodeNewlines(text);
    EXPECT_EQ(text, "one\xE2\x86\xB5two");
    // Decoding looks for the marker set at that moment, so the setting must not change between
    // encoding and decoding.
    tools::decodeNewlines(text);
    EXPECT_EQ(text, "one\ntwo");
}

TEST(TextUtilsTest, ParseNumberOrHex) {
    // Leading blanks are skipped and text after the digits is ignored. Hex needs the backslash, as
    // "x1F" fails, and a number that does not fit an int is refused, not clipped. The lowest int
    // is written as a subtraction because 2147483648 does not fit an int.
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},          {"  42abc", true, 42}, {"-7", true, -7},       {"\\x1F", true, 31},
        {"\\Xff", true, 255},      {"x1F", false, 0},     {"\\x", false, 0},      {"", false, 0},
        {"abc", false, 0},         {"2147483647", true, 2147483647},               {"2147483648", false, 0},
        {"-2147483648", true, -2147483647 - 1},                                    {"\\xFFFFFFFFF", false, 0},
    };
    for (const Case& c : cases) {
        int value = 0;
        EXPECT_EQ(tools::parseNumberOrHex(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(TextUtilsTest, NormaliseLineEnds) {
    // Only a CR directly before an LF is dropped. In "\r\r\n\n" the first CR is followed by
    // another CR, so it stays.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nbc", "a\nbc"}, {"a\rb\r", "a\rb\r"}, {"\r\r\n\n", "\r\n\n"}, {"", ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.in.begin(), c.in.end());
        tools::normaliseLineEnds(bytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.out);
    }
}

// ---------------------------------------------------------------------------
// Sniffing

TEST(TextUtilsTest, LooksLikeHtml) {
    EXPECT_TRUE(tools::looksLikeHtml("<!DOCTYPE html><html>"));
    EXPECT_TRUE(tools::looksLikeHtml("plain text with <em>emphasis</em>"));
    EXPECT_FALSE(tools::looksLikeHtml("<HTML><BODY>"));
    EXPECT_FALSE(tools::looksLikeHtml("<?xml version='1.0'?><rss>"));
    EXPECT_FALSE(tools::looksLikeHtml(""));

    std::string padded(1021, ' ');
    EXPECT_FALSE(tools::looksLikeHtml(padded + "<body>"));  // would end beyond byte 1024
    // "<body" ends exactly at byte 1024 here (1019 + 5) and is found, although the ">" lies beyond
    // it.
    EXPECT_TRUE(tools::looksLikeHtml(std::string(1019, ' ') + "<body>"));
    const std::string cutShort = padded + "<body";
    // The view stops right after "<" while the buffer goes on with "body", so a search that
    // ignored the view's length would read past its end.
    EXPECT_FALSE(tools::looksLikeHtml(std::string_view(cutShort.data(), 1022)));
}

TEST(TextUtilsTest, LooksLikeXml) {
    // The signature must be at the very first byte, so a leading blank is enough to fail. A
    // complete byte order mark counts by itself, but part of one does not.
    struct Case {
        std::string bytes;
        bool xml;
    } cases[] = {
        {"<?xml version='1.0'?>", true}, {"  <?xml", false},        {"\xEF\xBB\xBF<rss", true},
        {"\xFE\xFF", true},              {"\xFF\xFE\x3C\x00", true}, {"\xFE", false},
        {"\xEF\xBB", false},             {"<?xm", false},           {"<rss>", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::looksLikeXml(c.bytes), c.xml) << c.bytes;
}

// ---------------------------------------------------------------------------
// misc byte helpers and C-string paths

TEST(TextUtilsTest, Utf8Boundaries) {
    // Byte offsets used below: "a" at 0, "é" at 1 and 2, "€" at 3 to 5, end at 6.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é, €
    const char* begin = text.data();
    const char* end = begin + text.size();
    EXPECT_EQ(misc::utf8CharStart(begin + 2, begin), begin + 1);
    EXPECT_EQ(misc::utf8CharStart(begin + 5, begin), begin + 3);
    EXPECT_EQ(misc::utf8CharStart(begin + 1, begin), begin + 1);
    const std::string stray = "\x80\x80";
    // With no lead byte to find, the search stops at the start of the text and does not run in
    // front of it.
    EXPECT_EQ(misc::utf8CharStart(stray.data() + 1, stray.data()), stray.data());
    EXPECT_EQ(misc::utf8NextCharStart(begin + 2, end), begin + 3);
    EXPECT_EQ(misc::utf8NextCharStart(begin + 4, end), end);
    EXPECT_EQ(misc::utf8NextCharStart(begin + 4, nullptr), end);  // stops at the NUL
    // The given end wins even when it falls inside a character.
    EXPECT_EQ(misc::utf8NextCharStart(begin + 4, begin + 5), begin + 5);

    struct Case {
        // An index inside a character moves back to its start, so 2 keeps only "a" and 5 drops the
        // whole "€". An index past the end changes nothing.
        std::size_t index;
        std::string result;
    } cases[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, text}, {99, text}};
    for (const Case& c : cases) {
        std::string cut = text;
        misc::eraseFrom(cut, c.index);
        EXPECT_EQ(cut, c.result) << c.index;
    }

    struct Lead {
        unsigned char byte;
        int length;
    } leads[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC3, 2}, {0xE2, 3},
                 {0xF0, 4}, {0xF8, 5}, {0xFC, 6}, {0xFE, 0}, {0xFF, 0}};
    // Zero marks bytes that cannot begin a character: the continuation bytes 0x80 to 0xBF, and
    // 0xFE and 0xFF.
    for (const Lead& l : leads) EXPECT_EQ(misc::utf8SequenceLength(l.byte), l.length) << int(l.byte);
}

TEST(TextUtilsTest, ByteSearches) {
    // The result is an ordering like that of strncmp, so zero means a match. The fourth characters
    // differ but lie outside the count.
    EXPECT_EQ(misc::startsWith("abcx", "abcy", 3), 0);
    EXPECT_LT(misc::startsWith("abbx", "abcy", 3), 0);
    // Lengths are explicit on both sides, so a NUL is searched like any other byte.
    EXPECT_EQ(misc::findRef(std::string_view("abc\0def", 7), "\0d", 2), 3);
    EXPECT_EQ(misc::findRef("abc", "x", 1), -1);
    EXPECT_EQ(misc::findRef("abc", "", 0), 0);
}

TEST(TextUtilsTest, SeparatorsInCStrings) {
    // A writable array, since the separators are replaced in place.
    char narrow[] = "a\\b/c\\";
    tools::toForwardSlashes(narrow);
    EXPECT_STREQ(narrow, "a/b/c/");
    tools::toForwardSlashes(nullptr);
    wchar_t wide[] = L"a\\b/c";
    // Both kinds of separator are replaced, the forward slash as well.
    tools::replacePathSeparatorsWide(wide, L'|');
    EXPECT_STREQ(wide, L"a|b|c");
}

// ---------------------------------------------------------------------------
// Enumeration names

TEST(TextUtilsTest, IdNameTable) {
    // The entry with the null name ends the table, so neither id 4 nor the entry after it can be
    // found.
    static const tools::IdNameEntry entries[] = {
        {1, "One"}, {2, "Two"}, {3, "two"}, {1, "Uno"}, {4, nullptr}, {5, "after the end"},
    };
    tools::IdNameTable table(entries);
    int id = -1;
    EXPECT_TRUE(table.findId("ONE", id));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(table.findId("Two", id));
    EXPECT_EQ(id, 3);  // the later entry of the same name wins
    EXPECT_TRUE(table.findId("uno", id));
    EXPECT_EQ(id, 1);
    id = -1;
    // The whole name has to match; a prefix is not enough.
    EXPECT_FALSE(table.findId("On", id));
    EXPECT_FALSE(table.findId("after the end", id));
    EXPECT_EQ(id, -1);

    std::string name = "unchanged";
    EXPECT_TRUE(table.findName(1, name));
    EXPECT_EQ(name, "Uno");  // the later entry of the same id wins
    EXPECT_TRUE(table.findName(2, name));
    // Lookup by id is separate from lookup by name: "Two" leads to id 3, yet id 2 still has its
    // own name.
    EXPECT_EQ(name, "Two");
    name = "unchanged";
    EXPECT_FALSE(table.findName(4, name));
    EXPECT_EQ(name, "unchanged");
}

}  // namespace
