/*
 * Formats binary data as rows of hexadecimal and characters. Each row is built completely in a
 * string and then written in one piece, so the stream's number formatting plays no part. The
 * caller's stream settings are put back before the final flush.
 */
#include "xlog/hexDump.h"

#include <string>

namespace xlog {

namespace {

constexpr std::size_t kRowBytes = 16;

// Collects the digits from the lowest up, pads to eight with zeros, then appends them in reverse:
// 0x1A0 is collected as "0A1" and becomes "000001A0". A larger offset simply takes more digits.
void appendOffset(std::string& row, std::size_t offset) {
    static const char digits[] = "0123456789ABCDEF";
    char reversed[2 * sizeof(std::size_t)];
    int n = 0;
    // The body runs at least once, so offset 0 still yields a digit.
    do {
        reversed[n++] = digits[offset & 0xF];
        offset >>= 4;
    } while (offset != 0);
    for (int i = n; i < 8; ++i)
        row += '0';
    while (n > 0)
        row += reversed[--n];
}

}  // namespace

void hexDump(std::ostream& out, const void* bytes, std::size_t length, const char* prefix) {
    if (!bytes || length == 0)
        return;
    static const char digits[] = "0123456789abcdef";
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 rather than a negative
    // one.
    const unsigned char* data = static_cast<const unsigned char*>(bytes);

    // Rows go out as plain strings, so only the width could disturb them;
    // the rest is saved because a caller's stream settings are its own.
    const std::streamsize width = out.width(0);
    const char fill = out.fill();
    const std::ios_base::fmtflags flags = out.flags();

    std::string row;
    for (std::size_t k = 0; k < length; k += kRowBytes) {
        row.clear();
        if (prefix)
            row += prefix;
        appendOffset(row, k);
        row += ": ";
        // Runs over all 16 columns even in a short last row, to keep the character part aligned:
        // for 17 bytes, the second row has one value and fifteen fillers.
        for (std::size_t i = k; i < k + kRowBytes; ++i) {
            if (i < length) {
                row += digits[data[i] >> 4];
                row += digits[data[i] & 0xF];
                row += ' ';
            } else {
                row += ".. ";
            }
        }
        row += "| ";
        for (std::size_t i = k; i < k + kRowBytes; ++i) {
            if (i >= length)
                row += ' ';
            else if (data[i] >= 32 && data[i] <= 126)
                row += static_cast<char>(data[i]);
            else
                row += '.';
        }
        row += '\n';
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }

    out.width(width);
    out.fill(fill);
    out.flags(flags);
    out.flush();
}

}  // namespace xlog
