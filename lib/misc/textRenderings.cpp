#include "misc/textRenderings.h"

#include "misc/stringHelpers.h"

#include <algorithm>

namespace misc {

namespace {

std::string hexDigits(uint64_t value, int minWidth) {
    static const char digits[] = "0123456789ABCDEF";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string out;
    if (minWidth > n)
        out.assign(static_cast<std::size_t>(minWidth - n), '0');
    while (n > 0)
        out += reversed[--n];
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

void stripByteOrderMark(std::string_view& text, std::string_view& bom) {
    std::size_t size = 0;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        size = 3;
    else if (text.size() >= 2 && (text.substr(0, 2) == "\xFE\xFF" || text.substr(0, 2) == "\xFF\xFE"))
        size = 2;
    bom = text.substr(0, size);
    text.remove_prefix(size);
}

std::string_view textAsUtf8(std::string_view bytes, std::string& holder) {
    std::string_view rest = bytes;
    std::string_view bom;
    stripByteOrderMark(rest, bom);

    bool bigEndian;
    if (bom.size() == 3) {
        return rest;
    } else if (bom.size() == 2) {
        bigEndian = bom[0] == '\xFE';
    } else {
        // ASCII-range text in UTF-16 has a NUL in every unit, on one side.
        const std::size_t n = std::min<std::size_t>(bytes.size(), 16) & ~std::size_t(1);
        if (n < 8)
            return bytes;
        std::size_t evenNuls = 0, oddNuls = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (bytes[i] == '\0')
                ++(i % 2 == 0 ? evenNuls : oddNuls);
        if (evenNuls == 0 && oddNuls == n / 2)
            bigEndian = false;
        else if (evenNuls == n / 2 && oddNuls == 0)
            bigEndian = true;
        else
            return bytes;
    }
    holder = utf16BytesToUtf8(rest, bigEndian);
    return holder;
}

// ---------------------------------------------------------------------------

std::string toHex(int width, int32_t value) {
    return hexDigits(static_cast<uint32_t>(value), width < 0 ? 8 : width);
}

std::string toHexUnsigned(int width, uint32_t value) {
    return hexDigits(value, width < 0 ? 8 : width);
}

std::string toHexShort(int width, int16_t value) {
    return hexDigits(static_cast<uint16_t>(value), width < 0 ? 4 : width);
}

std::string toHexPointer(int width, const void* value) {
    constexpr int pointerDigits = static_cast<int>(2 * sizeof(void*));
    std::string digits = hexDigits(reinterpret_cast<uintptr_t>(value), pointerDigits);
    if (width > pointerDigits)
        digits.insert(0, static_cast<std::size_t>(width - pointerDigits), '0');
    return digits;
}

std::string toHexUpper(uint32_t value) { return hexDigits(value, 4); }
std::string toHexByte(uint8_t value) { return hexDigits(value, 2); }
std::string toHexLong(int32_t value) { return hexDigits(static_cast<uint32_t>(value), 8); }

// ---------------------------------------------------------------------------

std::string printableString(const void* bytes, std::size_t length) {
    std::string out;
    if (!bytes)
        return out;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        if (p[i] >= 32 && p[i] <= 126) {
            out += static_cast<char>(p[i]);
        } else {
            out += '<';
            out += toHex(2, p[i]);
            out += '>';
        }
    }
    return out;
}

void writePrintable(std::ostream& out, const void* bytes, std::size_t length) {
    out << printableString(bytes, length);
}

std::string printableStringWide(const char16_t* units, std::size_t count) {
    std::string out;
    if (!units)
        return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (units[i] >= 32 && units[i] <= 126) {
            out += static_cast<char>(units[i]);
        } else {
            out += '<';
            out += toHex(4, units[i]);
            out += '>';
        }
    }
    return out;
}

void writePrintableWide(std::ostream& out, const char16_t* units, std::size_t count) {
    out << printableStringWide(units, count);
}

// Split so that "??>" is not read as a trigraph.
const char* unknownValueText() { return "<??" "?>"; }

void dumpTextRuler(std::ostream& out, const char* prefix, const std::string& text, int width,
                   bool withRuler) {
    if (width < 1)
        return;
    const std::string_view lead = prefix ? prefix : "";
    const std::size_t columns = static_cast<std::size_t>(width);
    if (withRuler) {
        std::string numbers(columns, ' ');
        std::string ticks(columns, '-');
        for (std::size_t c = 0; c < columns; c += 5) {
            if (c % 10 == 0) {
                std::string n = std::to_string(c);
                numbers.replace(c, std::min(n.size(), columns - c), n, 0, columns - c);
                ticks[c] = '|';
            } else {
                ticks[c] = '+';
            }
        }
        out << lead << numbers << '\n' << lead << ticks << '\n';
    }
    for (std::size_t at = 0; at < text.size(); at += columns)
        out << lead << std::string_view(text).substr(at, columns) << '\n';
}

// ---------------------------------------------------------------------------

std::string strftimeValidChars = "aAbBcdHIjmMpSUwWxXyYzZ%";

void setStrftimeValidChars(const std::string& letters) {
    if (!letters.empty())
        strftimeValidChars = letters;
}

namespace {

// Guards against conversions the run-time library would reject: a letter
// after '%' that is not accepted is escaped so it prints literally. Only the
// character just before counts, so the second '%' of "%%" marks the next one.
std::string escapeUnknownConversions(const std::string& format, const std::string& valid) {
    auto accepted = [&valid](char c) { return valid.find(c) != std::string::npos; };
    std::string out;
    out.reserve(format.size() + 8);
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (i == 0 || format[i - 1] != '%') {
            out += c;
        } else if (c == '#') {
            if (i + 1 < format.size() && accepted(format[i + 1]))
                out += '#';
            else
                out += "%#";  // with the earlier '%': a literal percent sign, then '#'
        } else if (!accepted(c)) {
            out += '%';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// glibc reads '#' as "swap case"; the formats here use it for "no leading
// zero" and the long date forms, which glibc spells differently.
std::string toGlibcFlags(const std::string& format) {
    std::string out;
    out.reserve(format.size() + 16);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const char next = format[++i];
        if (next != '#') {
            out += '%';
            out += next;
            continue;
        }
        if (i + 1 == format.size()) {
            out += "%%#";
            continue;
        }
        const char letter = format[++i];
        switch (letter) {
        case 'd': case 'H': case 'I': case 'j': case 'm': case 'M':
        case 'S': case 'U': case 'w': case 'W': case 'y': case 'Y':
            out += "%-";
            out += letter;
            break;
        case 'c':
            out += "%A, %d %B %Y %H:%M:%S";
            break;
        case 'x':
            out += "%A, %d %B %Y";
            break;
        default:
            out += '%';
            out += letter;
            break;
        }
    }
    return out;
}

}  // namespace

bool strftimeText(char (&buffer)[1024], const std::string& format, const struct tm& time) {
    std::string rewritten = escapeUnknownConversions(format, strftimeValidChars);
    if (rewritten.empty()) {
        buffer[0] = '\0';
        return true;
    }
    std::size_t trailing = 0;
    for (auto it = rewritten.rbegin(); it != rewritten.rend() && *it == '%'; ++it)
        ++trailing;
    if (trailing % 2 == 1)
        rewritten += '%';

    const std::string glibcFormat = toGlibcFlags(rewritten);
    const std::size_t n = std::strftime(buffer, sizeof buffer, glibcFormat.c_str(), &time);
    if (n == 0 || n > sizeof buffer) {
        std::copy_n("???", 4, buffer);
        return false;
    }
    return true;
}

}  // namespace misc
