/*
 * Converts a feed to UTF-8 in memory. The encoding name is located in the XML declaration and
 * overwritten with "utf-8" in a copy, and iconv then decodes that whole copy from the named
 * encoding. The caller's string is replaced only by the final swap, so a missing name or a thrown
 * error leaves it as it was.
 */
#include "python/feedEncoding.h"

#include "python/exception.h"
#include "python/istring.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace python {

using internal::istring;

namespace {

// The length test comes first because the view has no terminating zero: strncasecmp must not read
// past its end.
bool startsNoCase(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    return strncasecmp(text.data() + at, word.data(), word.size()) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The encoding name's span inside the first one-line declaration that
// holds one; false when there is none.
bool findEncodingName(std::string_view text, size_t& begin, size_t& end) {
    // A candidate that fails one of the tests below does not end the search; a later "<?xml" can
    // still match.
    for (size_t start = 0; start < text.size(); ++start) {
        if (!startsNoCase(text, start, "<?xml")) continue;
        const size_t lineEnd = text.find_first_of("\r\n", start);
        const std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? text.npos : lineEnd - start);
        // The blank at index 5 keeps "<?xml-stylesheet" from passing as a declaration.
        if (line.size() < 6 || !isBlank(line[5])) continue;
        // The declaration must close on its line, after the name.
        for (size_t at = 6; at < line.size(); ++at) {
            if (!startsNoCase(line, at, "encoding=")) continue;
            // 9 is the length of "encoding=", so the quote has to follow the equals sign directly.
            const size_t quote = at + 9;
            if (quote >= line.size() || (line[quote] != '"' && line[quote] != '\'')) continue;
            const size_t close = line.find_first_of("\"'", quote + 1);
            if (close == std::string_view::npos) continue;
            if (line.find("?>", close + 1) == std::string_view::npos) continue;
            // Both offsets count from the start of text, not of the line. For <?xml version="1.0"
            // encoding="latin-1"?> at the start, the quote is at 29, begin is 30 and end is 37.
            begin = start + quote + 1;
            end = start + close;
            return true;
        }
    }
    return false;
}

std::string trimmed(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace

void changeFeedEncoding(std::string& output, const char* data, size_t length) {
    const std::string_view text(data, length);
    size_t begin = 0, end = 0;
    if (!findEncodingName(text, begin, end)) return;
    const std::string encoding = trimmed(text.substr(begin, end - begin));
    if (encoding.empty()) return;

    std::string source;
    source.reserve(length);
    // The new name is plain ASCII and goes in before decoding, so it passes through the conversion
    // with the rest.
    source.append(text.substr(0, begin)).append("utf-8").append(text.substr(end));

    iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        // Names such as "latin-1" or "mac_roman" are known without their
        // separators.
        std::string squeezed;
        for (char c : encoding)
            if (c != '-' && c != '_' && c != ' ') squeezed += c;
        converter = ::iconv_open("UTF-8", squeezed.c_str());
    }
    if (converter == reinterpret_cast<iconv_t>(-1)) throw PythonException(istring(13911).format(encoding));
    std::string result;
    // Four bytes per input byte plus 16 normally suffices: 100 bytes get room for 416. The loop
    // doubles it if not.
    result.resize(source.size() * 4 + 16);
    char* in = source.data();
    size_t inLeft = source.size();
    char* out = result.data();
    size_t outLeft = result.size();
    bool failed = false;
    while (inLeft > 0) {
        if (::iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) {
            // Resizing may move the buffer, so out is set again from the count of bytes written.
            // With 3 of 416 bytes left, used is 413 and outLeft becomes 419.
            const size_t used = result.size() - outLeft;
            result.resize(result.size() * 2);
            out = result.data() + used;
            outLeft = result.size() - used;
            continue;
        }
        failed = true;  // EILSEQ or EINVAL: bytes the encoding does not have
        break;
    }
    // A call without input makes the converter write out what it still holds; a failure here
    // counts like one in the loop.
    if (!failed && ::iconv(converter, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) failed = true;
    ::iconv_close(converter);
    if (failed) throw PythonException(istring(13912).format(encoding));
    result.resize(result.size() - outLeft);
    output.swap(result);
}

}  // namespace python
