/*
 * Checks the text helpers in misc: turning bytes of unknown encoding into UTF-8, writing
 * hexadecimal and printable forms, dumping text under a ruler, and expanding strftime formats.
 * Most tests walk a table of inputs and wanted results, so a new case is usually one more row. The
 * encoding tests compare pointers as well as contents, because whether a result refers to the
 * input or to a separate buffer is part of what they check. The strftime tests share one
 * process-wide string of accepted letters, so a test that changes it must put it back.
 */
#include "misc/textRenderings.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Text of unknown encoding

TEST(TextAsUtf8, RecognisesUtf16AndNeverWritesTheInput) {
    // Where the returned view must point: at the caller's bytes, at those bytes past a three-byte
    // UTF-8 mark, or into the holder string that receives converted text.
    enum class From { Input, AfterMark, Holder };
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        From from;
    };
    // The s suffix keeps embedded NULs, which a plain literal would end at. Without a mark, UTF-16
    // needs at least 8 bytes and NULs on one side only: h 0 i 0 * 0 ! 0 converts, but replacing
    // the last NUL with x leaves the input alone. An odd last byte is dropped. In the 18-byte row
    // the first 16 bytes settle the encoding, so "ij" is read as the unit 0x6A69 and becomes E6 A9
    // A9. D834 DD1E is a surrogate pair that joins into one four-byte character.
    const Case cases[] = {
        {"little-endian by NULs", "h\0i\0*\0!\0"s, "hi*!", From::Holder},
        {"big-endian by NULs", "\0h\0i\0*\0!"s, "hi*!", From::Holder},
        {"fewer than 8 bytes", "h\0i\0*\0"s, "h\0i\0*\0"s, From::Input},
        {"UTF-8 mark", "\xEF\xBB\xBF" "A", "A", From::AfterMark},
        {"UTF-8 mark only", "\xEF\xBB\xBF", "", From::AfterMark},
        {"little-endian mark", "\xFF\xFE" "A\0\x34\xD8\x1E\xDD"s, "A\xF0\x9D\x84\x9E", From::Holder},
        {"big-endian mark", "\xFE\xFF\0A\0\xE9"s, "A\xC3\xA9", From::Holder},
        {"big-endian mark, odd last byte", "\xFE\xFF\0A\0"s, "A", From::Holder},
        {"little-endian mark only", "\xFF\xFE", "", From::Holder},
        {"odd length, 9 bytes", "h\0i\0*\0!\0X"s, "hi*!", From::Holder},
        {"NULs on both sides", "h\0\0\0i\0j\0"s, "h\0\0\0i\0j\0"s, From::Input},
        {"one byte short of UTF-16", "h\0i\0*\0!x"s, "h\0i\0*\0!x"s, From::Input},
        {"8-bit text", "plain 8-bit text", "plain 8-bit text", From::Input},
        {"half a UTF-8 mark", "\xEF\xBB", "\xEF\xBB", From::Input},
        {"only the first 16 bytes count", "a\0b\0c\0d\0e\0f\0g\0h\0ij"s, "abcdefgh\xE6\xA9\xA9",
         From::Holder},
        {"empty", "", "", From::Input},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = c.bytes;
        // The old content shows whether the call touched the holder: it must survive when the
        // input is returned as is, and be replaced, even by an empty string, when UTF-16 is
        // converted.
        std::string holder = "stale";
        std::string_view result = misc::textAsUtf8(c.bytes, holder);
        EXPECT_EQ(result, c.text);
        EXPECT_EQ(c.bytes, original);
        switch (c.from) {
        case From::Input:
            // Equal text would not tell a view from a copy; equal addresses do. The view therefore
            // lives only as long as the bytes it was made from.
            EXPECT_EQ(result.data(), c.bytes.data());
            EXPECT_EQ(holder, "stale");
            break;
        case From::AfterMark:
            EXPECT_EQ(result.data(), c.bytes.data() + 3);
            break;
        case From::Holder:
            EXPECT_EQ(result.data(), holder.data());
            EXPECT_EQ(holder, c.text);
            break;
        }
    }
}

TEST(TextAsUtf8, StripByteOrderMark) {
    struct Case {
        std::string bytes;
        std::size_t markLength;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFx", 3}, {"\xEF\xBB\xBF", 3}, {"\xFE\xFF" "ab", 2}, {"\xFF\xFE", 2},
        {"\xFF\xFF", 0},      {"\xEF\xBB", 0},     {"abc", 0},        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Both views are changed by the call. "junk" has four characters, a length no row expects,
        // so a mark view left unset when there is no mark would fail the size check.
        std::string_view text = c.bytes, bom = "junk";
        misc::stripByteOrderMark(text, bom);
        EXPECT_EQ(bom.size(), c.markLength);
        EXPECT_EQ(bom, std::string_view(c.bytes).substr(0, c.markLength));
        EXPECT_EQ(text.data(), c.bytes.data() + c.markLength);
        EXPECT_EQ(text.size(), c.bytes.size() - c.markLength);
    }
}

// ---------------------------------------------------------------------------
// Hexadecimal text

TEST(TextRenderingsHex, FixedWidthsAndPadding) {
    struct Case {
        std::string got, want;
    };
    // The first argument is a minimum width, and a negative one selects the full width of the
    // type: 8 digits for toHex, 4 for toHexShort. Pointers get at least two digits per byte
    // whatever smaller width is asked for, so with 8-byte pointers 0xABC becomes 13 zeros and
    // "ABC", while a width of 20 still widens it.
    const Case cases[] = {
        {misc::toHex(-1, 255), "000000FF"},
        {misc::toHex(2, 4096), "1000"},  // never cut
        {misc::toHex(-1, -1), "FFFFFFFF"},
        {misc::toHex(0, 0), "0"},
        {misc::toHex(3, 0xAB), "0AB"},
        {misc::toHex(-7, INT32_MIN), "80000000"},
        {misc::toHexUnsigned(-1, 0xDEADBEEFu), "DEADBEEF"},
        {misc::toHexUnsigned(10, 1), "0000000001"},
        {misc::toHexShort(-1, -1), "FFFF"},
        {misc::toHexShort(2, 0x7F), "7F"},
        {misc::toHexShort(-1, INT16_MIN), "8000"},
        {misc::toHexUpper(1), "0001"},
        {misc::toHexUpper(0xABCDE), "ABCDE"},
        {misc::toHexByte(10), "0A"},
        {misc::toHexByte(255), "FF"},
        {misc::toHexLong(-2), "FFFFFFFE"},
        {misc::toHexLong(0x1F), "0000001F"},
        {misc::toHexPointer(-1, nullptr), std::string(2 * sizeof(void*), '0')},
        {misc::toHexPointer(2, reinterpret_cast<const void*>(uintptr_t(0xABC))),
         std::string(2 * sizeof(void*) - 3, '0') + "ABC"},
        {misc::toHexPointer(20, reinterpret_cast<const void*>(uintptr_t(0xFE))),
         std::string(18, '0') + "FE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// ---------------------------------------------------------------------------
// Printable renderings

TEST(TextRenderingsPrintable, EscapesBytesOutsidePrintableAscii) {
    struct Case {
        std::string bytes, text;
    };
    // Bytes 0x20 to 0x7E pass unchanged and others become two hex digits in angle brackets. Since
    // "<" itself is not escaped, the output cannot be turned back into bytes without ambiguity: a
    // literal "<0D>" looks like a carriage return.
    const Case cases[] = {
        {"A\r\n", "A<0D><0A>"},
        {" ~", " ~"},
        {"\0\x1F\x7F\x80\xFF"s, "<00><1F><7F><80><FF>"},
        {"<>", "<>"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(misc::printableString(c.bytes.data(), c.bytes.size()), c.text);
        std::ostringstream out;
        misc::writePrintable(out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out.str(), c.text);
    }
    // A null pointer gives empty text even when the length is not zero.
    EXPECT_EQ(misc::printableString(nullptr, 4), "");

    // Wide text is escaped per 16-bit unit with four digits, so even the line feed becomes <000A>.
    const std::u16string units = u"A\u00E9\n~\uFFFF";
    EXPECT_EQ(misc::printableStringWide(units.data(), units.size()), "A<00E9><000A>~<FFFF>");
    std::ostringstream out;
    // The length counts units, not bytes: 2 covers "A" and U+00E9 and stops before the line feed.
    misc::writePrintableWide(out, units.data(), 2);
    EXPECT_EQ(out.str(), "A<00E9>");
    EXPECT_EQ(misc::printableStringWide(nullptr, 3), "");

    // Written out plainly, the last two question marks and the ">" would form a trigraph for "}"
    // on compilers that honour trigraphs; the hex escapes avoid that.
    EXPECT_STREQ(misc::unknownValueText(), "<\x3F\x3F\x3F>");
}

TEST(TextRenderingsRuler, RowsAndRuler) {
    struct Case {
        const char* prefix;
        std::string text;
        int width;
        bool ruler;
        std::string out;
    };
    // Width limits the text columns and does not include the prefix. With width 12, 17 letters
    // split into rows of 12 and 5, and the number line ends exactly after "10". A null prefix acts
    // like an empty one, empty text adds no rows below the ruler, and a width of zero or less
    // prints nothing at all, not even the ruler.
    const Case cases[] = {
        {"> ", "abcdefghijklmnopq", 12, true,
         "> 0         10\n"
         "> |----+----|-\n"
         "> abcdefghijkl\n"
         "> mnopq\n"},
        {nullptr, "", 11, true, "0         1\n|----+----|\n"},  // a number cut at the width
        {nullptr, "abc", 2, false, "ab\nc\n"},
        {"#", "abcd", 2, false, "#ab\n#cd\n"},
        {"", "abc", 0, true, ""},
        {"", "abc", -3, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " width " + std::to_string(c.width));
        std::ostringstream out;
        misc::dumpTextRuler(out, c.prefix, c.text, c.width, c.ruler);
        EXPECT_EQ(out.str(), c.out);
    }

    std::ostringstream wide;
    misc::dumpTextRuler(wide, "", "", 105, true);
    const std::string numbers = wide.str().substr(0, wide.str().find('\n'));
    // Must stop the test on failure, because substr(90, 15) throws if the line is shorter than 90
    // characters.
    ASSERT_EQ(numbers.size(), 105u);
    // Numbers start at the column they name, so "100" fills columns 100 to 102 and two spaces pad
    // the line to 105.
    EXPECT_EQ(numbers.substr(90, 15), "90        100  ");
}

// ---------------------------------------------------------------------------
// strftime expansion

namespace {

// Tuesday 2024-03-05 07:08:09, day 65 of the year.
struct tm sampleTime() {
    // Years count from 1900, and months and days of the year from 0, so 31 + 29 + 5 = 65 is stored
    // as 64. Nothing normalises the struct, so weekday and day of year must be kept in step with
    // the date by hand.
    struct tm t {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    t.tm_wday = 2;
    t.tm_yday = 64;
    return t;
}

// Leaves the process-wide letters as it found them.
struct ValidCharsGuard {
    // Copied when the guard is constructed, so the guard has to be declared before the first
    // change to the letters.
    std::string saved = misc::strftimeValidChars;
    // Runs on every way out of the test's scope, and assigns directly because
    // setStrftimeValidChars ignores an empty string.
    ~ValidCharsGuard() { misc::strftimeValidChars = saved; }
};

}  // namespace

TEST(StrftimeText, GuardsUnknownLettersAndUnderstandsTheHashFlag) {
    struct Case {
        std::string format;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"%Y-%m-%d %q%", "2024-03-05 %q%", true},
        {"%#d", "5", true},
        {"%d", "05", true},
        {"%#m/%#d/%#y %#H:%#M:%#S", "3/5/24 7:8:9", true},
        {"%#I %#j %#w", "7 65 2", true},
        {"%#U %#W %#Y", "9 10 2024", true},
        {"%#x", "Tuesday, 05 March 2024", true},
        {"%#c", "Tuesday, 05 March 2024 07:08:09", true},
        {"%#a %#B %#p", "Tue March AM", true},  // '#' is not glibc's case swap here
        {"%#q", "%#q", true},                     // '#' before an unknown letter
        {"%#", "%#", true},                       // '#' at the end
        {"%E %O %-d %e", "%E %O %-d %e", true},   // glibc extensions stay literal
        {"100%", "100%", true},
        {"%%", "%", true},
        {"%%d", "%d", true},
        {"%a %A %b %B", "Tue Tuesday Mar March", true},
        {"%H:%M:%S %I%p %j %U %W %w %y %Y", "07:08:09 07AM 065 09 10 2 24 2024", true},
        {"", "", true},
        {"plain", "plain", true},
        {std::string(1023, 'x'), std::string(1023, 'x'), true},
        {std::string(1024, 'x'), "???", false},  // no room left for the terminator
        {[] {
             std::string f;
             for (int i = 0; i < 200; ++i)
                 f += "%A";
             return f;
         }(),
         "???", false},
    };
    const struct tm time = sampleTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.substr(0, 40));
        char buffer[1024];
        // The fill leaves no zero byte behind, so the terminator that ends the compared string has
        // to come from the call.
        std::fill(std::begin(buffer), std::end(buffer), '@');
        EXPECT_EQ(misc::strftimeText(buffer, c.format, time), c.ok);
        EXPECT_EQ(std::string(buffer), c.text);
    }
}

TEST(StrftimeText, AcceptedLettersAreConfigurable) {
    ValidCharsGuard guard;
    EXPECT_EQ(misc::strftimeValidChars, "aAbBcdHIjmMpSUwWxXyYzZ%");
    misc::setStrftimeValidChars("");  // ignored
    EXPECT_EQ(misc::strftimeValidChars, "aAbBcdHIjmMpSUwWxXyYzZ%");

    // With this set 'm' is no longer accepted and stays literal, with or without '#', while 'e'
    // now reaches strftime and pads with a space. That space explains the two blanks before the
    // first 5 in the expected text.
    misc::setStrftimeValidChars("dYe%");
    const struct tm time = sampleTime();
    char buffer[1024];
    EXPECT_TRUE(misc::strftimeText(buffer, "%Y %m %e %#d %#m", time));
    EXPECT_STREQ(buffer, "2024 %m  5 5 %#m");
}

TEST(StrftimeText, OutOfRangeFieldsDoNotCrash) {
    // Month, weekday, day of year and hour are set outside their ranges, and the zeroed day of the
    // month is below 1. The resulting text is not specified, so only success and a non-empty
    // result are checked.
    struct tm odd {};
    odd.tm_mon = 40;
    odd.tm_wday = -3;
    odd.tm_yday = 9999;
    odd.tm_hour = 99;
    char buffer[1024];
    EXPECT_TRUE(misc::strftimeText(buffer, "%a %A %b %B %#c %#x %p %j %U", odd));
    EXPECT_GT(std::string(buffer).size(), 0u);
}
