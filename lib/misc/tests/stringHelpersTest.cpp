/*
 * Pins the behaviour of the text helpers mostly through tables: a row holds an input and its
 * result, and a loop sends it through the sibling forms (view, pointer with length, wide) that
 * must agree. Two parts go beyond tables. The case-insensitive order is compared with a plain
 * byte-by-byte model on random pairs, and the codecs are fed random bytes and checked by round
 * trips. Both use fixed seeds, so a failure comes back on the next run. The tests share no state
 * beyond the helper that builds wide text and the replacement constant.
 */
#include "misc/stringHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <sstream>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// Wide text from code points, so that tables can name odd values.
std::wstring wide(std::initializer_list<uint32_t> codePoints) {
    std::wstring out;
    for (uint32_t c : codePoints)
        out += static_cast<wchar_t>(c);
    return out;
}

// The replacement character, short so that the malformed-input rows can show at a glance how many
// are expected.
constexpr uint32_t R = 0xFFFD;

}  // namespace

// ---------------------------------------------------------------------------
// Trimming and blank tests

TEST(StringHelpersTrim, TrimsOnlyTheEnds) {
    // std::string rather than const char*, because a row with an embedded NUL would otherwise end
    // at that NUL and lose its trailing blank.
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"   ", ""},
        {"", ""},
        {"x", "x"},
        {"\t\r\n\v\fx y\f\v\n\r\t", "x y"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not a space byte
        {"a\0b "s, "a\0b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        misc::trim(s);
        EXPECT_EQ(s, c.out);

        // The view looks into c.in, not into s, which has already been trimmed; the address check
        // below depends on that.
        std::string_view v = c.in;
        misc::trimRef(v);
        EXPECT_EQ(v, c.out);
        EXPECT_EQ(misc::trimmedRef(c.in), c.out);
        if (!c.out.empty()) {  // the view stays inside the original text
            // Skipped for blank input, where find_first_not_of gives npos and there is no first
            // character to point at. For "  a b  " it gives 2, so the view must start two bytes
            // into the original.
            EXPECT_EQ(v.data(), c.in.data() + c.in.find_first_not_of(" \t\r\n\v\f"));
        }

        // A text is blank exactly when trimming leaves nothing, so the expected result doubles as
        // the answer here; the empty text counts as blank.
        EXPECT_EQ(misc::isBlank(c.in), c.out.empty());
    }
}

TEST(StringHelpersTrim, TrimmedReturnsTheOriginalWhenNothingToTrim) {
    std::string holder = "untouched";
    const std::string x = "x";
    // Compares addresses, not contents: the caller gets its own string back and holder must not be
    // written. The returned reference is therefore valid only as long as both x and holder are.
    EXPECT_EQ(&misc::trimmed(x, holder), &x);
    EXPECT_EQ(holder, "untouched");

    const std::string padded = " y ";
    const std::string& result = misc::trimmed(padded, holder);
    // With something to trim the result is holder itself, whose old content is replaced; a second
    // call with the same holder would change the text behind this reference.
    EXPECT_EQ(&result, &holder);
    EXPECT_EQ(holder, "y");
}

TEST(StringHelpersTrim, WideTwins) {
    std::wstring s = L" \t\u00E9 \u00E9\n";
    misc::trimWide(s);
    EXPECT_EQ(s, L"\u00E9 \u00E9");
    EXPECT_EQ(misc::trimmedRefWide(L"  ab "), L"ab");
    std::wstring_view v = L"\n";
    misc::trimRefWide(v);
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(misc::isBlankWide(L" \t"));
    EXPECT_TRUE(misc::isBlankWide(L""));
    EXPECT_FALSE(misc::isBlankWide(L" .\t"));
}

TEST(StringHelpersSkip, PointerAndPositionForms) {
    const char* text = " \t abc ";
    // Space, tab and space are skipped, so the result is 3 characters in; the blank after abc
    // plays no part.
    EXPECT_EQ(misc::skipSpaces(text), text + 3);
    EXPECT_EQ(*misc::skipSpaces("   "), '\0');
    EXPECT_EQ(misc::skipSpaces(nullptr), nullptr);
    // The pointer is turned into a view up to its NUL, so this compares the remaining text and not
    // addresses.
    EXPECT_EQ(misc::skipSpacesWide(L"  w"), std::wstring_view(L"w"));

    // The position never passes the view's end, even when the buffer goes on.
    std::string_view view("  a", 2);
    // The view covers just the two blanks of a three-character literal. Stopping at 2 shows that
    // the view's length ends the scan, and not the 'a' behind it.
    std::size_t pos = 0;
    misc::skipSpacesAt(pos, view);
    EXPECT_EQ(pos, 2u);
    pos = 7;  // beyond the end already: left alone
    misc::skipSpacesAt(pos, view);
    EXPECT_EQ(pos, 7u);
    // Starting inside the text, the two blanks at 1 and 2 are passed and the position rests on 'b'
    // at 3.
    pos = 1;
    misc::skipSpacesAtWide(pos, L"a  b");
    EXPECT_EQ(pos, 3u);
}

TEST(StringHelpersSkip, StreamSpacesStopAtTheFirstOtherCharacter) {
    std::istringstream in(" \n\t x y");
    misc::skipStreamSpaces(in);
    // The first other character must still be unread, so the next get returns it; a skip that
    // consumed it would return the blank instead.
    EXPECT_EQ(in.get(), 'x');
    std::istringstream blank("   ");
    misc::skipStreamSpaces(blank);
    // A stream of blanks alone is read to its end without finding a character to stop at.
    EXPECT_EQ(blank.peek(), std::char_traits<char>::eof());

    std::wistringstream win(L"  z");
    misc::skipStreamSpacesWide(win);
    EXPECT_EQ(win.get(), L'z');
}

TEST(StringHelpersSkip, SlashesAndSeparators) {
    EXPECT_STREQ(misc::skipSlashes("//a/b"), "a/b");
    EXPECT_STREQ(misc::skipSlashes("\\a"), "\\a");
    // The text is slash, backslash, slash, x. With the flag three characters are skipped; without
    // it the backslash ends the run after the first slash, though another slash follows.
    EXPECT_EQ(misc::skipSlashesWide(L"/\\/x", true), std::wstring_view(L"x"));
    EXPECT_EQ(misc::skipSlashesWide(L"/\\/x", false), std::wstring_view(L"\\/x"));
    EXPECT_TRUE(misc::isPathSeparator('/'));
    EXPECT_FALSE(misc::isPathSeparator('\\'));
    EXPECT_TRUE(misc::isSpaceChar('\v'));
    EXPECT_FALSE(misc::isSpaceChar('\0'));
    // 0xA0 is a no-break space in Latin-1 but a continuation byte in UTF-8. Taking it for a space
    // would let trimming cut a multi-byte character apart.
    EXPECT_FALSE(misc::isSpaceChar('\xA0'));
}

// ---------------------------------------------------------------------------
// Number and ASCII tests

TEST(StringHelpersNumber, NarrowForm) {
    struct Case {
        const char* text;
        bool number;
    };
    // One digit on either side of the point is enough, so ".5" and "1." pass while "." and "+." do
    // not. Blanks are not skipped, so a caller has to trim first.
    const Case cases[] = {
        {"12", true},   {"-1.5", true}, {".5", true},   {"1.", true},    {"007", true},
        {"+3", true},   {"", false},    {"-", false},   {".", false},    {"+.", false},
        {"1.2.3", false}, {"1e3", false}, {" 1", false}, {"1 ", false},  {"--1", false},
        {"1-", false},  {"\xD9\xA3", false},  // an Arabic-Indic digit is not a digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(misc::isNumber(c.text), c.number) << c.text;
}

TEST(StringHelpersNumber, WideFormHonoursTheFlags) {
    struct Case {
        const wchar_t* text;
        bool allowPoint, allowSign, number;
    };
    // The same text changes its answer with the flags: "-12" needs allowSign and "1.5" needs
    // allowPoint. Neither flag lifts the need for a digit, so "+" fails with both set.
    const Case cases[] = {
        {L"12", false, false, true},   {L"-12", false, false, false}, {L"-12", false, true, true},
        {L"1.5", false, true, false},  {L"1.5", true, false, true},   {L"+.5", true, true, true},
        {L"1..5", true, true, false},  {L"", true, true, false},      {L"+", true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(misc::isNumberWide(c.text, c.allowPoint, c.allowSign), c.number)
            << misc::wideToUtf8(c.text) << " point=" << c.allowPoint << " sign=" << c.allowSign;
}

TEST(StringHelpersAscii, EveryUnitBelow128) {
    EXPECT_TRUE(misc::isAscii(""));
    EXPECT_TRUE(misc::isAscii("\x7F\x01 z"));
    EXPECT_FALSE(misc::isAscii("abc\x80"));
    EXPECT_TRUE(misc::isAsciiWide(L""));
    EXPECT_FALSE(misc::isAsciiWide(L"a\u00E9"));
    // A signed wchar_t of -1 is below 128, so a plain less-than test would wrongly accept it; the
    // comparison has to be unsigned.
    EXPECT_FALSE(misc::isAsciiWide(wide({'a', 0xFFFFFFFFu})));  // negative wchar_t
}

// ---------------------------------------------------------------------------
// Case-insensitive comparison

TEST(StringHelpersCompareNoCase, ViewAgainstBoundedBuffer) {
    struct Case {
        std::string_view view;
        const char* chars;
        std::ptrdiff_t maxLength;
        int sign;
    };
    // maxLength limits the buffer and never the view: "ABC" against "abcd" is equal at 3 but
    // smaller without a limit, where the view is a proper prefix. The row with 10 is longer than
    // its literal, so the scan must stop at the NUL and not read on.
    const Case cases[] = {
        {"ABC", "abcd", -1, -1},
        {"ABC", "abc", 3, 0},
        {"ABC", "ab", -1, 1},
        {"ABC", "abcd", 3, 0},     // cut by maxLength
        {"ABC", "ab\0c", 10, 1},   // cut by the NUL before maxLength
        {"", "", -1, 0},
        {"", nullptr, 5, 0},
        {"a", nullptr, -1, 1},
        {"_", "A", -1, -1},        // folds to lower case: '_' sorts before 'a'
        {"\xC3\xA9", "z", -1, 1},  // bytes compare unsigned
        {"\xC3\x89", "\xC3\xA9", -1, -1},  // no folding beyond ASCII
    };
    for (const auto& c : cases) {
        // The contract promises just the sign, as strcmp does, so the result is reduced to -1, 0
        // or 1 before comparing. The message replaces a null pointer because streaming a null
        // const char* is undefined.
        int r = misc::compareNoCase(c.view, c.chars, c.maxLength);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.view << " vs " << (c.chars ? c.chars : "(null)");
    }
}

TEST(StringHelpersCompareNoCase, WideViewAgainstBoundedBuffer) {
    EXPECT_LT(misc::compareNoCaseWide(L"ABC", L"abcd", -1), 0);
    EXPECT_EQ(misc::compareNoCaseWide(L"ABC", L"abcd", 3), 0);
    EXPECT_GT(misc::compareNoCaseWide(L"ABC", L"ab", -1), 0);
    EXPECT_EQ(misc::compareNoCaseWide(L"", nullptr, -1), 0);
    // A value above U+10FFFF must not sort as negative.
    EXPECT_GT(misc::compareNoCaseWide(wide({0xFFFFFFFFu}), L"a", -1), 0);
}

TEST(StringHelpersCompareNoCase, WholeStringsAndComparators) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // The row with "AB\0x" is equal to "ab" because these functions stop at the first NUL even
    // when handed a std::string. The view-based comparators treat a NUL as an ordinary byte, so
    // the two families are not interchangeable for such text.
    const Case cases[] = {
        {"Hello", "hELLO", 0}, {"abc", "ABD", -1}, {"b", "A", 1},
        {"ab", "AB\0x"s, 0},  // whole NUL-terminated strings
        {"", "", 0},          {"", "a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        auto s = [](int r) { return (r > 0) - (r < 0); };
        EXPECT_EQ(s(misc::compareNoCaseStr(c.a, c.b)), c.sign);
        EXPECT_EQ(s(misc::compareNoCaseStr(c.a, c.b.c_str())), c.sign);
        // The decoder keeps the embedded NUL, so the wide form has to stop at it as well to give
        // the same sign.
        EXPECT_EQ(s(misc::compareNoCaseStrWide(misc::utf8ToWide(c.a), misc::utf8ToWide(c.b))),
                  c.sign);
    }
    // Null counts as the empty string, and a longer text sorts after its prefix.
    EXPECT_EQ(misc::compareNoCaseStr("a", nullptr), 1);

    // By raw bytes 'B' (0x42) comes before 'a' (0x61); folding turns it into 'b', so apple comes
    // first. The next check shows that equal names are not less, which a map needs to see them as
    // one key.
    EXPECT_TRUE(misc::lessNoCase("apple", "Banana"));
    EXPECT_FALSE(misc::lessNoCase("APPLE", "apple"));
    EXPECT_TRUE(misc::lessNoCaseRef("ab", "AbC"));
    EXPECT_TRUE(misc::lessNoCaseRefWide(L"ab", L"AbC"));
    EXPECT_FALSE(misc::lessNoCaseRefWide(L"AB", L"ab"));

    std::map<std::string, int, misc::LessNoCase> map;
    map["Content-Type"] = 1;
    // Finds the entry made above and overwrites its value, which leaves two entries; the stored
    // key keeps its first spelling.
    map["CONTENT-TYPE"] = 2;
    map["Accept"] = 3;
    EXPECT_EQ(map.size(), 2u);
    // A view as key works because the comparator is transparent; no std::string is built for the
    // lookup.
    EXPECT_EQ(map.find("content-type"sv)->second, 2);
    EXPECT_EQ(map.begin()->first, "Accept");

    std::map<std::wstring, int, misc::LessNoCaseWide> wmap{{L"Key", 1}};
    EXPECT_EQ(wmap.count(L"kEY"), 1u);
}

namespace {

// The comparison the maps were built on: a byte at a time, A-Z lowered,
// every byte unsigned, a proper prefix first.
bool byteByByteLessNoCase(std::string_view a, std::string_view b) {
    // Lowers first and makes the byte unsigned afterwards. Without the cast a byte such as 0xC3
    // would be negative where char is signed, and would sort before ASCII.
    auto fold = [](char c) { return static_cast<unsigned char>(misc::asciiLower(c)); };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return fold(a[i]) < fold(b[i]);
    return a.size() < b.size();
}

// True when the comparators order a and b, both ways, as a byte at a time does.
bool sameOrder(std::string_view a, std::string_view b) {
    // The second round runs with the arguments swapped, so equal texts must be not less in both
    // directions. The views are parameters by value, so the swap does not reach the caller.
    for (int way = 0; way < 2; ++way, std::swap(a, b)) {
        const bool expected = byteByByteLessNoCase(a, b);
        if (misc::lessNoCaseRef(a, b) != expected ||
            misc::lessNoCase(std::string(a), std::string(b)) != expected ||
            misc::LessNoCase{}(a, b) != expected)
            return false;
    }
    return true;
}

}  // namespace

// The names are compared several bytes at once: a difference on either side
// of a word's edge, in the last partial word, in a byte above 127 whose low
// seven bits spell a capital, or beside the capitals' range must give the
// order of one byte at a time.
TEST(StringHelpersCompareNoCase, LessNoCaseOrdersAsByteByByte) {
    struct Case {
        std::string a, b;
        int sign;  // of a against b
    };
    // The expected signs are written by hand, so an error in the byte-by-byte model cannot hide
    // one in the comparators. An example of a fold gone wrong: 0xC1 has the low seven bits 0x41,
    // 'A'. Adding 0x20 to it would give 0xE1, which sorts after 0xDB, while the unfolded 0xC1
    // sorts before it.
    const Case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"Host", "host", 0},
        {"Host", "HOSTS", -1},
        {"Content-Type", "content-type", 0},
        {"Content-Length", "Content-Type", -1},
        {"If-Modified-Since", "IF-MODIFIED-SINCE", 0},
        {"abcdefgH", "ABCDEFGh", 0},            // exactly one word
        {"abcdefgh", "abcdefgi", -1},           // last byte of the word
        {"abcdefghI", "ABCDEFGHj", -1},         // first byte after the word
        {"abcdefgh", "abcdefghi", -1},          // prefix at the word's edge
        {"abcdefghijklmnoP", "ABCDEFGHIJKLMNOq", -1},
        {"abcdefghijklmnopQ", "abcdefghijklmnopq", 0},
        {"abcdefghijkl", "abcdefghijkL\x01"s, -1},  // partial last word, then a prefix
        {"abcdefghijk\xC1", "abcdefghijka", 1},   // 0xC1's low bits are 'A'
        {"\xC1", "a", 1},
        {"abcdefgh\xC1", "ABCDEFGH\xDB", -1},  // 0xC1 taken for a capital would sort after
        {"\xDA" "bcdefghi", "zbcdefghi", 1},      // 0xDA's low bits are 'Z'
        {"\xE1xxxxxxxx", "\xC1xxxxxxxx", 1},
        {"@", "A", -1},                           // just below the capitals
        {"[", "z", -1},                           // just above them, below the small letters
        {"_xxxxxxxxx", "Axxxxxxxxx", -1},
        {"`xxxxxxxxx", "Axxxxxxxxx", -1},
        {"{xxxxxxxxx", "Zxxxxxxxxx", 1},
        {"\x7Fxxxxxxxx", "\x80xxxxxxxx", -1},
        {"ab\0cdefghij"s, "AB\0CDEFGHIJ"s, 0},   // NULs are bytes like others
        {"ab\0cdefghij"s, "ab\x01" "cdefghij"s, -1},
        {"abcdefgh\0"s, "abcdefgh"s, 1},
        {"caf\xC3\xA9-ETAG", "CAF\xC3\xA9-etag", 0},  // UTF-8 bytes compared as they are
        {"caf\xC3\xA9", "caf\xC3\x89", 1},             // no folding beyond ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
        // Asked both ways because less alone cannot tell equal from greater: a sign of 0 requires
        // false twice.
        EXPECT_EQ(misc::lessNoCaseRef(c.a, c.b), c.sign < 0);
        EXPECT_EQ(misc::lessNoCaseRef(c.b, c.a), c.sign > 0);
        EXPECT_TRUE(sameOrder(c.a, c.b));
    }

    // Pairs that share long folded prefixes, from the bytes where a fold
    // could go wrong.
    const std::string bytes = "AaZz@[`{_09\0\x7F\x80\xC1\xDA\xE1\xFA\xFF"s;
    std::mt19937 random(20261219);
    // Up to 27 bytes gives three full words of eight and a partial one of three, as well as the
    // empty text.
    std::uniform_int_distribution<std::size_t> length(0, 27), pick(0, bytes.size() - 1);
    std::uniform_int_distribution<int> change(0, 3);
    for (int round = 0; round < 10000; ++round) {
        std::string a;
        for (std::size_t i = length(random); i > 0; --i)
            a += bytes[pick(random)];
        // b starts as a copy, so three of the four changes below leave a long common part;
        // unrelated texts would mostly differ in the first bytes and seldom reach a later word.
        std::string b = a;
        switch (change(random)) {
        case 0:  // another case of every letter
            // A byte that asciiUpper leaves alone is a capital or no letter, and asciiLower
            // handles both: 'A' becomes 'a' and '_' stays. The pair must then compare equal.
            for (char& ch : b)
                ch = misc::asciiUpper(ch) == ch ? misc::asciiLower(ch) : misc::asciiUpper(ch);
            break;
        case 1:  // one byte changed
            // An empty text has no byte to change, and size() - 1 would wrap around to a huge
            // upper bound.
            if (!b.empty())
                b[std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(random)] = bytes[pick(random)];
            break;
        case 2:  // cut short
            // The new length may be the old one, so this also yields equal pairs besides proper
            // prefixes.
            b.resize(std::uniform_int_distribution<std::size_t>(0, b.size())(random));
            break;
        default:  // unrelated
            b.clear();
            for (std::size_t i = length(random); i > 0; --i)
                b += bytes[pick(random)];
        }
        if (!sameOrder(a, b)) {
            ADD_FAILURE() << testing::PrintToString(a) << " / " << testing::PrintToString(b);
            // Outside the switch, so this ends the whole loop: one printed pair is enough, and
            // thousands of like failures would bury it.
            break;
        }
    }
}

TEST(StringHelpersCompareNoCase, PrefixesAndSuffixes) {
    struct Case {
        std::string_view text, affix;
        bool starts, ends;
    };
    // The empty affix matches at both ends of everything, the empty text included. "HIGH" begins
    // like "Hi" but is longer, so the lengths must be compared before the characters.
    const Case cases[] = {
        {"Hello World", "hello", true, false},
        {"Hello World", "WORLD", false, true},
        {"Hello", "hello", true, true},
        {"Hi", "HIGH", false, false},  // affix longer than text
        {"abc", "", true, true},
        {"", "", true, true},
        {"", "a", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.affix));
        EXPECT_EQ(misc::startsWithNoCase(c.text, c.affix), c.starts);
        EXPECT_EQ(misc::startsWithNoCaseRef(c.text, c.affix), c.starts);
        EXPECT_EQ(misc::startsWithNoCaseRef(c.text, c.affix.data(), c.affix.size()), c.starts);
        EXPECT_EQ(misc::endsWithNoCaseRef(c.text, c.affix), c.ends);
        EXPECT_EQ(misc::endsWithNoCaseRef(c.text, c.affix.data(), c.affix.size()), c.ends);
        // Kept in named strings because the views and pointers passed below refer to them;
        // temporaries would be gone after their own statement.
        std::wstring wt = misc::utf8ToWide(c.text), wa = misc::utf8ToWide(c.affix);
        EXPECT_EQ(misc::startsWithNoCaseRefWide(wt, wa), c.starts);
        EXPECT_EQ(misc::startsWithNoCaseRefWide(wt, wa.data(), wa.size()), c.starts);
        EXPECT_EQ(misc::endsWithNoCaseRefWide(wt, wa), c.ends);
        EXPECT_EQ(misc::endsWithNoCaseRefWide(wt, wa.data(), wa.size()), c.ends);
    }
    // A null pointer of length 0 is the empty affix and matches. For the null suffix of length 1
    // the length check cannot decide, as "x" is long enough, so the null itself has to give false.
    EXPECT_TRUE(misc::startsWithNoCaseRef("x", nullptr, 0));
    EXPECT_FALSE(misc::endsWithNoCaseRef("x", nullptr, 1));
}

TEST(StringHelpersCompareNoCase, SingleCharacters) {
    EXPECT_EQ(misc::charLessNoCase('a', 'A'), 0);
    EXPECT_EQ(misc::charLessNoCase('a', 'B'), -1);
    EXPECT_EQ(misc::charLessNoCase('Z', 'y'), 1);
    // 0xFF is 255 as an unsigned byte and sorts after 'a'; as a signed char it would be -1 and
    // give the opposite answer.
    EXPECT_EQ(misc::charLessNoCase('\xFF', 'a'), 1);
    EXPECT_EQ(misc::charLessNoCaseWide(L'q', L'Q'), 0);
    EXPECT_EQ(misc::charLessNoCaseWide(L'a', L'b'), -1);
}

// ---------------------------------------------------------------------------
// Case-sensitive helpers

TEST(StringHelpersCaseSensitive, EqualityPrefixAndSearch) {
    EXPECT_TRUE(misc::equalsRef("abc", "abc"));
    EXPECT_FALSE(misc::equalsRef("abc", "abcd"));
    // The view has three bytes, the C string two. A comparison that stopped at the NUL would call
    // them equal.
    EXPECT_FALSE(misc::equalsRef("ab\0"sv, "ab"));  // lengths differ
    EXPECT_FALSE(misc::equalsRef("Abc", "abc"));
    EXPECT_TRUE(misc::equalsRef("", nullptr));

    EXPECT_TRUE(misc::startsWithRef("abc", "ab", 2));
    EXPECT_FALSE(misc::startsWithRef("abc", "abcd", 4));
    EXPECT_FALSE(misc::startsWithRef("abc", "aB", 2));

    EXPECT_LT(misc::compareStr("a", "\xE9"), 0);  // unsigned bytes
    EXPECT_EQ(misc::compareStr("same", "same"), 0);
    EXPECT_GT(misc::compareStr("b", "a"), 0);
    // Null is taken as the empty string, so a text with content is greater.
    EXPECT_GT(misc::compareStr("a", nullptr), 0);

    EXPECT_TRUE(misc::equalsWide(L"w\u00E9", L"w\u00E9"));
    EXPECT_FALSE(misc::equalsWide(L"w", L"W"));

    const std::string text = "one two two";
    // Of two occurrences the first is returned, as a pointer into the caller's string and not into
    // a copy; it is valid as long as that string is unchanged.
    EXPECT_EQ(misc::findSubstring(text, "two"), text.data() + 4);
    EXPECT_EQ(misc::findSubstring(text, "TWO"), nullptr);
    EXPECT_EQ(misc::findSubstring(text, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Case-insensitive search

TEST(StringHelpersFind, FindAnyNoCase) {
    struct Case {
        std::string_view text;
        std::ptrdiff_t length;  // -1: NUL-terminated
        std::vector<const char*> needles;
        std::ptrdiff_t at;      // -1: not found
    };
    // In the row with "LO" and "L", position 2 fails for the first needle and matches the second,
    // so 2 is returned although "LO" stands at 3. The rows with 0x7F and "{X}" catch folding by
    // setting bit 0x20: that would turn '_' (0x5F) into 0x7F and '[' into '{'.
    const Case cases[] = {
        {"Hello World", -1, {"WORLD", "xyz"}, 6},
        {"Hello World", 8, {"WORLD", "xyz"}, -1},   // needle may not run past length
        {"Hello World", 11, {"WORLD"}, 6},
        {"Hello World", -1, {"world", "hello"}, 0}, // earliest position wins over needle order
        {"Hello World", -1, {"LO", "L"}, 2},        // at one position the first listed needle
        {"abc", -1, {""}, 0},                       // empty needle: first position
        {"", -1, {""}, -1},                         // empty text matches nothing
        {"", -1, {"a"}, -1},
        {"abc", -1, {}, -1},
        {"a\0Bc"sv, 4, {"bc"}, 2},                  // with a length a NUL is scanned over
        {"a\0Bc"sv, -1, {"bc"}, -1},                // without, the NUL ends the text
        {"xx_", -1, {"\x7F"}, -1},
        {"[x]", -1, {"{X}"}, -1},                   // only letters fold
        {"aAbaaBAB", 8, {"ab"}, 1},                 // candidates of both cases, in order
        {"xXYxxy", 6, {"XY"}, 1},
        {"bbbAbA", 6, {"ab"}, 3},                   // the upper-case candidate comes first
        {"</P> and </p>", 13, {"</p>"}, 0},
        {"aaaa", 4, {"aaaaa"}, -1},                 // a needle longer than the text
        {"xyzab", 5, {"AB"}, 3},                    // a match that ends the text
        {"xyzab", 4, {"AB"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.length));
        std::vector<const char*> needles = c.needles;
        // The search stops at a null entry instead of taking a count, so without this it would
        // read past the array. The rows leave it out so that their size is the true number of
        // needles.
        needles.push_back(nullptr);
        // The copy keeps an embedded NUL, which the row with length 4 scans over, and c_str()
        // supplies the end that a length of -1 relies on.
        const std::string buffer(c.text);  // NUL-terminated copy
        const char* found = misc::findAnyNoCase(buffer.c_str(), c.length, needles.data());
        if (c.at < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, buffer.c_str() + c.at);
        // One needle: the single-needle form finds the same.
        if (c.needles.size() == 1) {
            // Same buffer and same length, so even the pointers must be equal, and both are null
            // when nothing is found.
            EXPECT_EQ(misc::findNoCase(buffer.c_str(), c.length, c.needles[0]), found);
        }
    }
    // A list holding just its end mark offers nothing to match; a null text and a null list must
    // give null as well.
    const char* none[] = {nullptr};
    EXPECT_EQ(misc::findAnyNoCase(nullptr, -1, none), nullptr);
    EXPECT_EQ(misc::findAnyNoCase("abc", -1, nullptr), nullptr);
}

TEST(StringHelpersFind, WideAndSingleNeedleForms) {
    const wchar_t* commandLine = L"rivno.exe /FastStart /x";
    const wchar_t* switches[] = {L"/faststart", nullptr};
    // "rivno.exe " is ten characters long, so the switch starts at offset 10.
    EXPECT_EQ(misc::findAnyNoCaseWide(commandLine, switches), commandLine + 10);
    const wchar_t* longer[] = {L"/xyz", nullptr};
    // The text ends in "/x", which is how the needle begins. The match has to fail at the text's
    // NUL and not look for "yz" behind it.
    EXPECT_EQ(misc::findAnyNoCaseWide(commandLine, longer), nullptr);

    const std::string text = "Content-Type: TEXT/html";
    EXPECT_EQ(misc::findNoCase(text, "text/HTML"), text.data() + 14);
    EXPECT_EQ(misc::findNoCase(text.c_str(), "type"), text.data() + 8);
    // "Type" starts at 8 and needs 8 + 4 = 12 characters. A length of 10 cuts it after "Ty", while
    // 12 just suffices.
    EXPECT_EQ(misc::findNoCase(text.c_str(), 10, "type"), nullptr);
    EXPECT_EQ(misc::findNoCase(text.c_str(), 12, "type"), text.data() + 8);
}

// ---------------------------------------------------------------------------
// Case conversion

TEST(StringHelpersCase, ConvertsOnlyAsciiLettersOfNarrowText) {
    // The two bytes of the accented letter must come through both conversions unchanged, or the
    // text would no longer be valid UTF-8.
    std::string s = "abc-XYZ-\xC3\xA9-z";
    misc::toUpper(s);
    EXPECT_EQ(s, "ABC-XYZ-\xC3\xA9-Z");
    misc::toLower(s);
    EXPECT_EQ(s, "abc-xyz-\xC3\xA9-z");

    char buffer[] = "mIxEd";
    // The first three characters become "MIX" and the rest stays "Ed", as the length is the limit
    // and not the NUL.
    misc::toUpper(buffer, 3);  // only the characters inside the range
    EXPECT_STREQ(buffer, "MIXEd");
    misc::toLower(buffer, 5);
    EXPECT_STREQ(buffer, "mixed");

    // '[' and '{' directly follow 'Z' and 'z', and '@' directly precedes 'A', so a range that is
    // one too wide shows up here.
    EXPECT_EQ(misc::upperCopy("a[b]{c}"), "A[B]{C}");
    EXPECT_EQ(misc::lowerCopy("A@Z"), "a@z");

    std::wstring w = L"wide Text";
    misc::toUpperWide(w);
    EXPECT_EQ(w, L"WIDE TEXT");
    misc::toLowerWide(w);
    EXPECT_EQ(w, L"wide text");
    wchar_t wbuf[] = L"abc";
    misc::toUpperWide(wbuf, 2);
    EXPECT_EQ(std::wstring(wbuf), L"ABc");
    misc::toLowerWide(wbuf, 3);
    EXPECT_EQ(std::wstring(wbuf), L"abc");
    EXPECT_EQ(misc::upperCopyWide(L"x1"), L"X1");
    EXPECT_EQ(misc::lowerCopyWide(L"X1"), L"x1");
}

// ---------------------------------------------------------------------------
// UTF-8, wide and UTF-16 codecs

TEST(StringHelpersUtf8, ValidTextRoundTrips) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // The values sit on both sides of the points where the encoded length grows: 0x7F and 0x80,
    // 0x7FF and 0x800, 0xFFFF and 0x10000. 0xD7FF and 0xE000 enclose the surrogates and 0x10FFFF
    // is the last code point. U+20AC, for example, splits into the bits 0010, 000010 and 101100,
    // giving E2 82 AC.
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"a\0b"s, wide({'a', 0, 'b'})},
        {"\x7F", wide({0x7F})},
        {"\xC2\x80", wide({0x80})},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xDF\xBF", wide({0x7FF})},
        {"\xE0\xA0\x80", wide({0x800})},
        {"\xE2\x82\xAC", wide({0x20AC})},
        {"\xED\x9F\xBF", wide({0xD7FF})},
        {"\xEE\x80\x80", wide({0xE000})},
        {"\xEF\xBF\xBF", wide({0xFFFF})},
        {"\xF0\x90\x80\x80", wide({0x10000})},
        {"\xF0\x9D\x84\x9E clef", wide({0x1D11E, ' ', 'c', 'l', 'e', 'f'})},
        {"\xF4\x8F\xBF\xBF", wide({0x10FFFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(misc::utf8ToWide(c.utf8), c.wide);
        EXPECT_EQ(misc::wideToUtf8(c.wide), c.utf8);
        // The count is passed explicitly because a negative one would end the row with the
        // embedded NUL after its first character.
        EXPECT_EQ(misc::utf8ToWide(c.utf8.data(), static_cast<std::ptrdiff_t>(c.utf8.size())),
                  c.wide);
        EXPECT_EQ(misc::wideToUtf8(c.wide.data(), static_cast<std::ptrdiff_t>(c.wide.size())),
                  c.utf8);
        // The trip through UTF-16 also covers code points above 0xFFFF, which take two units
        // there.
        std::u16string u16 = misc::utf8ToUtf16(c.utf8);
        EXPECT_EQ(misc::utf16ToUtf8(u16.data(), u16.size()), c.utf8);
    }
}

// One U+FFFD for each maximal subpart of an ill-formed sequence.
TEST(StringHelpersUtf8, MalformedInputGivesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring wide;
    };
    // How many replacements appear depends on how far a sequence could still be valid. E2 82 is a
    // good beginning, so both bytes share one. After E0 the second byte must be at least A0, so in
    // E0 80 AF the lead is given up alone and the other two bytes count singly. ED allows 80 to 9F
    // and F4 80 to 8F, which shuts out surrogates and values above 10FFFF in the same way.
    const Case cases[] = {
        {"overlong slash", "\xC0\xAF", wide({R, R})},
        {"overlong slash, 3 bytes", "\xE0\x80\xAF", wide({R, R, R})},
        {"overlong slash, 4 bytes", "\xF0\x80\x80\xAF", wide({R, R, R, R})},
        {"overlong C1", "\xC1\xBF", wide({R, R})},
        {"lone continuation", "\x80", wide({R})},
        {"continuations", "a\x80\xBF" "b", wide({'a', R, R, 'b'})},
        {"truncated 2-byte at end", "x\xC3", wide({'x', R})},
        {"truncated 3-byte at end", "\xE2\x82", wide({R})},
        {"truncated 3-byte before ASCII", "\xE2\x82" "A", wide({R, 'A'})},
        {"truncated 4-byte at end", "\xF0\x9D\x84", wide({R})},
        {"broken lead then ASCII", "a\xE2\x28\xA1", wide({'a', R, '(', R})},
        {"encoded surrogate", "\xED\xA0\x80", wide({R, R, R})},
        {"encoded low surrogate", "\xED\xBF\xBF", wide({R, R, R})},
        {"F5 byte", "\xF5", wide({R})},
        {"F5 sequence", "\xF5\x80\x80\x80", wide({R, R, R, R})},
        {"FE and FF", "\xFE\xFF", wide({R, R})},
        {"above 10FFFF", "\xF4\x90\x80\x80", wide({R, R, R, R})},
        {"lead bytes in a row", "\xC3\xC3\xA9", wide({R, 0xE9})},
        // The example of the Unicode Standard's chapter 3 (U+FFFD substitution).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         wide({'a', R, R, R, 'b', R, 'c', R, R, 'd'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(misc::utf8ToWide(c.bytes), c.wide);
        // The same rule through UTF-16, and the result is valid UTF-8.
        std::u16string u16 = misc::utf8ToUtf16(c.bytes);
        // The two decoders are compared through their UTF-8 output, so they have to place the same
        // number of replacements at the same spots.
        EXPECT_EQ(misc::utf16ToUtf8(u16.data(), u16.size()), misc::wideToUtf8(c.wide));
    }
}

TEST(StringHelpersUtf8, PointerCountForms) {
    EXPECT_EQ(misc::utf8ToWide(nullptr, 5), L"");
    // The null check must come before the meaning of a negative count, which would otherwise look
    // for a NUL behind a null pointer.
    EXPECT_EQ(misc::utf8ToWide(nullptr, -1), L"");
    EXPECT_EQ(misc::utf8ToWide("abc", 0), L"");
    EXPECT_EQ(misc::utf8ToWide("abc\0def", -1), L"abc");
    // The count is in bytes, not characters; this is why a count of 1 in the next check splits a
    // two-byte letter and yields a replacement.
    EXPECT_EQ(misc::utf8ToWide("abcdef", 2), L"ab");
    EXPECT_EQ(misc::utf8ToWide("\xC3\xA9", 1), wide({R}));  // count cuts a character

    EXPECT_EQ(misc::wideToUtf8(L"text", 0), "");
    EXPECT_EQ(misc::wideToUtf8(nullptr, 3), "");
    EXPECT_EQ(misc::wideToUtf8(L"ab\0c", -1), "ab");
    EXPECT_EQ(misc::wideToUtf8(L"abc", 2), "ab");
}

TEST(StringHelpersUtf8, UnencodableWideValuesBecomeReplacement) {
    const std::string replacement = "\xEF\xBF\xBD";
    // First and last value of the high and the low surrogates, the first value past the Unicode
    // range, and two extremes; the last is negative as a signed wchar_t. The angle brackets show
    // that the neighbours survive.
    for (uint32_t v : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(misc::wideToUtf8(wide({'<', v, '>'})), "<" + replacement + ">");
    }
    std::string out;
    // Appends without clearing, so the second call must leave the first one's bytes in place.
    misc::appendUtf8(out, 0xD800);
    misc::appendUtf8(out, U'\u00E9');
    EXPECT_EQ(out, replacement + "\xC3\xA9");
}

// Whatever the bytes, decoding then encoding gives valid UTF-8 that decodes
// to the same text again, and valid input is kept as it is.
TEST(StringHelpersUtf8, RandomBytesNeverBreakTheCodecs) {
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 24);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        for (int i = length(random); i > 0; --i) {
            // Odd rounds use the full byte range. Even rounds force the top bit, so they hold no
            // ASCII at all and consist of lead, continuation and invalid bytes.
            int b = byte(random);
            // Lean towards bytes that form or break multi-byte sequences.
            bytes += static_cast<char>(round % 2 ? b : 0x80 | (b & 0x7F));
        }
        std::wstring w = misc::utf8ToWide(bytes);
        std::string clean = misc::wideToUtf8(w);
        // Once cleaned, the text must be stable: decoding it again gives the same code points, and
        // the next line checks that encoding adds no further change.
        ASSERT_EQ(misc::utf8ToWide(clean), w) << "round " << round;
        ASSERT_EQ(misc::wideToUtf8(misc::utf8ToWide(clean)), clean);
        // No replacement in the result means that nothing was malformed, so the input has to come
        // back byte for byte. Input that itself contains an encoded U+FFFD is left out, as it
        // cannot be told from a replaced error.
        if (w.find(static_cast<wchar_t>(R)) == std::wstring::npos &&
            bytes.find("\xEF\xBF\xBD") == std::string::npos) {
            ASSERT_EQ(clean, bytes);
        }
        std::u16string u16 = misc::utf8ToUtf16(bytes);
        ASSERT_EQ(misc::utf16ToUtf8(u16.data(), u16.size()), clean);
        // The random bytes are now read as UTF-16, big-endian in every third round. There is no
        // expected text, but whatever comes out must be valid UTF-8, which the round trip below
        // would otherwise alter.
        std::string fromBytes = misc::utf16BytesToUtf8(bytes, round % 3 == 0);
        ASSERT_EQ(misc::wideToUtf8(misc::utf8ToWide(fromBytes)), fromBytes);
    }
}

TEST(StringHelpersUtf16, SurrogatesAndOddLengths) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string utf8;
    };
    // A pair joins ten bits from each half: D834 gives 0x34 << 10 = 0xD000, DD1E adds 0x11E, and
    // with 0x10000 the result is U+1D11E. In the row with two highs the first is replaced alone
    // and the second must still be free to pair with the low one.
    const Case cases[] = {
        {"empty", u"", ""},
        {"BMP", u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {"pair", {0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},
        {"highest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {"lone high before ASCII", {0xD834, 'A'}, "\xEF\xBF\xBD" "A"},
        {"lone high at end", {'A', 0xD834}, "A\xEF\xBF\xBD"},
        {"lone low", {0xDD1E, 'A'}, "\xEF\xBF\xBD" "A"},
        {"reversed pair", {0xDD1E, 0xD834}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs then low", {0xD834, 0xD834, 0xDD1E}, "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
        {"NUL inside", {'a', 0, 'b'}, "a\0b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(misc::utf16ToUtf8(c.units.data(), c.units.size()), c.utf8);

        std::string le, be;
        // Writes each unit out by shifts, so the test bytes do not depend on the byte order of the
        // machine.
        for (char16_t u : c.units) {
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
            be += static_cast<char>(u >> 8);
            be += static_cast<char>(u & 0xFF);
        }
        EXPECT_EQ(misc::utf16BytesToUtf8(le, false), c.utf8);
        EXPECT_EQ(misc::utf16BytesToUtf8(be, true), c.utf8);
        // The appended byte leaves half a unit at the end, which must be dropped and not turned
        // into a replacement.
        EXPECT_EQ(misc::utf16BytesToUtf8(le + 'Z', false), c.utf8);  // odd last byte ignored
    }
    EXPECT_EQ(misc::utf16ToUtf8(nullptr, 4), "");
    EXPECT_EQ(misc::utf16BytesToUtf8("A", false), "");
    EXPECT_EQ(misc::utf8ToUtf16("\xF0\x9D\x84\x9E"), std::u16string({0xD834, 0xDD1E}));
    EXPECT_EQ(misc::utf8ToUtf16("\xED\xA0\x80"), std::u16string({0xFFFD, 0xFFFD, 0xFFFD}));
}

// ---------------------------------------------------------------------------
// String pool

TEST(StringHelpersPool, EqualTextsGetSeparateCopiesThatOutliveLaterInterns) {
    std::string source = "shared text that is longer than any small-string buffer";
    misc::StringPool pool;
    std::string_view first = pool.intern(source);
    std::string_view second = pool.intern(source);
    // Equal text is not shared: the pool does not look for duplicates, so repeated interning of
    // the same text keeps growing it.
    EXPECT_NE(first.data(), second.data());
    EXPECT_NE(first.data(), source.data());
    EXPECT_EQ(first, second);

    std::string_view shortOne = pool.intern("ab", 2);
    source.assign("changed");  // the pool holds its own copies
    // Enough entries to make the pool's vector reallocate several times. The short text is the
    // critical one: its characters typically lie inside the string object, so its view survives
    // only because the objects are allocated singly and never move.
    for (int i = 0; i < 1000; ++i)
        pool.intern(std::to_string(i));
    EXPECT_EQ(first, "shared text that is longer than any small-string buffer");
    EXPECT_EQ(shortOne, "ab");
    // Null gives an empty text, but it is still stored as an entry and so counts in the size
    // checked at the end.
    EXPECT_EQ(pool.intern(nullptr), "");
    EXPECT_EQ(pool.intern(static_cast<const char*>(nullptr), 3), "");
    EXPECT_EQ(pool.intern("c-string"), "c-string");
    EXPECT_EQ(pool.intern(std::string_view("view!", 4)), "view");

    // Moving the pool hands over the pointers and not the strings, so the views stay good, but
    // from here on they depend on the lifetime of moved.
    misc::StringPool moved = std::move(pool);
    EXPECT_EQ(first, "shared text that is longer than any small-string buffer");
    // Three texts before the loop, 1000 in it and four after it; duplicates and the two nulls are
    // counted too.
    EXPECT_EQ(moved.size(), 1007u);
}

TEST(StringHelpersPool, WidePool) {
    misc::StringPoolWide pool;
    std::wstring_view a = pool.intern(L"x");
    // The argument is a temporary that dies at the end of this statement; the view stays usable
    // because it refers to the pool's copy.
    std::wstring_view b = pool.intern(std::wstring(L"x"));
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(a, L"x");
    EXPECT_EQ(pool.intern(L"abc", 2), L"ab");
}

// ---------------------------------------------------------------------------
// Formatting, byte order, score choices, views

TEST(StringHelpersFormat, BoundedSprintfCutsAndTerminates) {
    char buffer[80];
    // Eight digits, two brackets, a blank and "id" make 13 characters; the NUL is not counted.
    EXPECT_EQ(misc::sprintf_s(buffer, "<%08x> %s", 0x1234u, "id"), 13);
    EXPECT_STREQ(buffer, "<00001234> id");

    char small[8];
    // Eight bytes leave room for seven characters and the NUL. The return value is what was
    // stored, unlike snprintf, which would report the full 17.
    EXPECT_EQ(misc::sprintf_s(small, "%s", "longer than eight"), 7);
    EXPECT_STREQ(small, "longer ");

    const std::string huge(500, 'q');
    EXPECT_EQ(misc::sprintf_s(buffer, "%s", huge.c_str()), 79);
    EXPECT_EQ(std::string(buffer), huge.substr(0, 79));
}

TEST(StringHelpersBytes, SwapBytes) {
    EXPECT_EQ(misc::swapBytes16(0x1234), 0x3412);
    EXPECT_EQ(misc::swapBytes16(0xFF00), 0x00FF);
    EXPECT_EQ(misc::swapBytes32(0x12345678u), 0x78563412u);
    // Unlike bytes at the two ends show a mask or shift gone wrong: FF moves from the top to the
    // bottom and 01 from the bottom to the top.
    EXPECT_EQ(misc::swapBytes32(0xFF000001u), 0x010000FFu);
    EXPECT_EQ(misc::swapBytes32(misc::swapBytes32(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST(StringHelpersScore, NearestChoiceTakesTheSmallerOnATie) {
    struct Case {
        int percent, choice;
    };
    // 25, 15, 55 and 85 lie halfway between two choices and go down, while 56 goes up to 60.
    // Values outside 10 to 90 end at the nearer end. With INT_MIN a distance such as 10 - INT_MIN
    // does not fit an int, so the search must not compute it that way.
    const Case cases[] = {
        {25, 20}, {96, 90}, {3, 10},  {50, 50},  {55, 50},       {56, 60},
        {0, 10},  {15, 10}, {85, 80}, {100, 90}, {-100, 10},     {INT_MAX, 90},
        {INT_MIN, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(misc::nearestMinScoreChoice(c.percent), c.choice) << c.percent;
    EXPECT_EQ(misc::minScoreChoices.size(), 9u);
    EXPECT_EQ(misc::minScoreChoices.front(), 10);
    EXPECT_EQ(misc::minScoreChoices.back(), 90);
}

TEST(StringHelpersViews, ToStringRef) {
    const std::string s("a\0b", 3);
    EXPECT_EQ(misc::toStringRef(s).size(), 3u);
    EXPECT_EQ(misc::toStringRef(s).data(), s.data());
    // A string literal takes the const char* overload, so its length ends at the first NUL; the
    // std::string above keeps all three characters.
    EXPECT_EQ(misc::toStringRef("a\0b").size(), 1u);
    EXPECT_TRUE(misc::toStringRef(static_cast<const char*>(nullptr)).empty());
    EXPECT_EQ(misc::toStringRefWide(L"wide").size(), 4u);
    EXPECT_TRUE(misc::toStringRefWide(static_cast<const wchar_t*>(nullptr)).empty());
    // substr accepts a position up to the size, which is 3 here, and throws beyond it; with 4 this
    // confirms that the view really ends where the string does.
    EXPECT_THROW((void)misc::toStringRef(s).substr(4), std::out_of_range);
}
