/*
 * Checks the hex dump against literal text: rows of sixteen bytes with an offset, hex columns and
 * a character column. The dump helper passes a string's data and size, so NUL bytes are dumped
 * like others. Further tests cover offsets in later rows, empty input and the stream's format
 * settings.
 */
#include "xlog/hexDump.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

std::string dump(const std::string& bytes, const char* prefix) {
    std::ostringstream out;
    xlog::hexDump(out, bytes.data(), bytes.size(), prefix);
    return out.str();
}

}  // namespace

TEST(HexDump, RowsOfSixteenBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* prefix;
        std::string out;
    };
    // Absent bytes of the last row show as ".. " in the hex part and as blanks in the text part,
    // so a 3-byte row has 13 of each.
    const Case cases[] = {
        {"short row", "AB\n", "  ",
         "  00000000: 41 42 0a " + repeat(".. ", 13) + "| AB." + std::string(13, ' ') + "\n"},
        {"exactly one row", "0123456789abcdef", nullptr,
         "00000000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 | 0123456789abcdef\n"},
        {"second row", std::string(16, ' ') + "\x7F", "",
         "00000000: " + repeat("20 ", 16) + "| " + std::string(16, ' ') + "\n" +
             "00000010: 7f " + repeat(".. ", 15) + "| ." + std::string(15, ' ') + "\n"},
        {"non-printable bytes", std::string("\0\x1f ~\x80\xff", 6), ">",
         ">00000000: 00 1f 20 7e 80 ff " + repeat(".. ", 10) + "| .. ~.." +
             std::string(10, ' ') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(c.bytes, c.prefix), c.out);
    }
}

TEST(HexDump, OffsetsAreUpperCaseHex) {
    // 0xA1 is 161 bytes: ten full rows and one more byte at offset 0xA0, which makes eleven line
    // feeds.
    const std::string bytes(0xA1, 'x');
    const std::string out = dump(bytes, "");
    EXPECT_NE(out.find("\n000000A0: 78 .. "), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11);
}

TEST(HexDump, NothingForNullOrEmpty) {
    std::ostringstream out;
    xlog::hexDump(out, nullptr, 10, "p");
    xlog::hexDump(out, "abc", 0, "p");
    EXPECT_EQ(out.str(), "");
}

TEST(HexDump, LeavesTheStreamSettingsAsTheyWere) {
    std::ostringstream out;
    // The width stays pending because nothing is inserted after setw; the dump must neither use it
    // up nor pad with it.
    out << std::hex << std::uppercase << std::left << std::setfill('*') << std::setw(7);
    const auto flags = out.flags();
    xlog::hexDump(out, "\x01", 1, "");
    EXPECT_EQ(out.str().substr(0, 13), "00000000: 01 ");  // no padding from the pending width
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.fill(), '*');
    EXPECT_EQ(out.width(), 7);
}
