/*
 * Text helpers on bytes: UTF-8 boundaries, percent, JavaScript, HTML and hexadecimal encoding,
 * quoting, marker replacement, number parsing, type sniffing and enumeration names. The percent
 * and JavaScript encoders share one pattern: a 256-entry table says which bytes need escaping, and
 * one pass writes the result. The replacing functions build a new string and swap it in at the
 * end, so output is not searched again. The newline marker is the one piece of changeable state
 * kept between calls; encodeNewlines and decodeNewlines undo each other only while it stays the
 * same.
 */
#include "tools/textUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace misc {

// Returns the result of strncmp, so 0 means that the first length bytes agree and any other value
// that they differ. A terminator met in both strings ends the comparison early.
int startsWith(const char* text, const std::string& str, std::size_t length) {
    return std::strncmp(text, str.c_str(), length);
}

// The length is given apart, so the bytes searched for may include zeros. Not found is -1; a
// length of 0 is found at position 0.
std::ptrdiff_t findRef(std::string_view text, const char* bytes, std::size_t length) {
    std::size_t pos = text.find(std::string_view(bytes, length));
    return pos == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(pos);
}

namespace {
// Continuation bytes have the form 10xxxxxx, so the two top bits decide.
constexpr bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

// Steps back from the middle of a character to its lead byte: in C3 A9 a pointer to A9 moves to
// C3. It stops at begin even if that is a continuation byte too.
const char* utf8CharStart(const char* pos, const char* begin) {
    while (pos > begin && isContinuation(*pos)) --pos;
    return pos;
}

// Stays put if pos is already on a lead or ASCII byte, so a caller who wants the next character
// must step past the lead first. With a null end the text must be zero-terminated; the terminator
// is no continuation byte and ends the loop.
const char* utf8NextCharStart(const char* pos, const char* end) {
    while ((end == nullptr || pos < end) && isContinuation(*pos)) ++pos;
    return pos;
}

// Cuts at the start of the character that index falls into, so no half character is left: "aé" has
// 3 bytes, and index 2 leaves "a". An index at or past the end changes nothing.
void eraseFrom(std::string& text, std::size_t index) {
    if (index >= text.size()) return;
    const char* begin = text.data();
    text.erase(static_cast<std::size_t>(utf8CharStart(begin + index, begin) - begin));
}

// Counts the leading one bits by mask: 0xC3 & 0xE0 is 0xC0, so the length is 2. The 5- and 6-byte
// forms that today's UTF-8 no longer allows are recognised too. A continuation byte, 0xFE and 0xFF
// match no row and give 0.
int utf8SequenceLength(unsigned char lead) {
    static constexpr unsigned char masks[][2] = {{0x80, 0x00}, {0xE0, 0xC0}, {0xF0, 0xE0},
                                                 {0xF8, 0xF0}, {0xFC, 0xF8}, {0xFE, 0xFC}};
    for (int i = 0; i < 6; ++i)
        if ((lead & masks[i][0]) == masks[i][1]) return i + 1;
    return 0;
}

}  // namespace misc

namespace tools {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

using ByteSet = std::array<bool, 256>;

// Percent-encodes the bytes marked in encode. The output is sized for the
// worst case once and cut to length at the end.
std::string percentEncode(std::string_view text, const ByteSet& encode) {
    std::string out;
    out.resize(text.size() * 3);
    // Stays valid through the loop because the string is not resized until the writing is done.
    char* o = out.data();
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (encode[c]) {
            o[0] = '%';
            o[1] = kHexUpper[c >> 4];
            o[2] = kHexUpper[c & 0xF];
            o += 3;
        } else {
            *o++ = ch;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// Marks control bytes, the percent sign and the caller's extra characters; 0x7F and above only on
// request. The percent sign is always in, or text such as "%41" would come back from urlDecode as
// "A". A space stays as it is unless it is listed.
ByteSet makeUrlEncodeSet(const char* extraChars, bool encodeNonAscii) {
    ByteSet set{};
    for (int c = 0; c < 0x20; ++c) set[c] = true;
    if (encodeNonAscii)
        for (int c = 0x7F; c < 256; ++c) set[c] = true;
    set['%'] = true;
    if (extraChars)
        for (const char* p = extraChars; *p; ++p) set[static_cast<unsigned char>(*p)] = true;
    return set;
}

// Works the other way round: everything is encoded except the unreserved characters of RFC 3986.
// Thus "a b&c" becomes "a%20b%26c".
ByteSet makeQueryValueSet() {
    ByteSet set;
    set.fill(true);
    for (int c = 'A'; c <= 'Z'; ++c) set[c] = false;
    for (int c = 'a'; c <= 'z'; ++c) set[c] = false;
    for (int c = '0'; c <= '9'; ++c) set[c] = false;
    for (char c : {'-', '.', '_', '~'}) set[static_cast<unsigned char>(c)] = false;
    return set;
}

void appendJsUnit(std::string& out, char16_t unit, const ByteSet& extra) {
    // Tested first, because both characters are printable and would otherwise pass through the
    // next branch unescaped.
    if (unit == u'\\' || unit == u'"') {
        out += '\\';
        out += static_cast<char>(unit);
        return;
    }
    // The range check must come before the lookup: a unit may be as large as 0xFFFF, while the
    // table has 256 entries.
    if (unit >= 32 && unit <= 126 && !extra[unit]) {
        out += static_cast<char>(unit);
        return;
    }
    switch (unit) {
    case u'\b': out += "\\b"; return;
    case u'\t': out += "\\t"; return;
    case u'\n': out += "\\n"; return;
    case u'\f': out += "\\f"; return;
    case u'\r': out += "\\r"; return;
    default: break;
    }
    char buffer[6] = {'\\', 'u', kHexUpper[(unit >> 12) & 0xF], kHexUpper[(unit >> 8) & 0xF],
                      kHexUpper[(unit >> 4) & 0xF], kHexUpper[unit & 0xF]};
    out.append(buffer, 6);
}

ByteSet makeJsExtraSet(const char* extraChars) {
    ByteSet set{};
    // Always escaped: with these a value can neither close the script
    // element nor open a comment in it, whatever the caller lists.
    set['<'] = set['>'] = set['&'] = true;
    if (extraChars)
        for (const char* p = extraChars; *p; ++p) set[static_cast<unsigned char>(*p)] = true;
    return set;
}

}  // namespace

// ---------------------------------------------------------------------------
// Percent-encoding

std::string urlEncode(std::string_view text, const char* extraChars, bool encodeNonAscii) {
    // The two common tables are built once and kept; with extra characters a table is built for
    // each call.
    if (!extraChars || !*extraChars) {
        static const ByteSet plain = makeUrlEncodeSet(nullptr, false);
        static const ByteSet nonAscii = makeUrlEncodeSet(nullptr, true);
        return percentEncode(text, encodeNonAscii ? nonAscii : plain);
    }
    return percentEncode(text, makeUrlEncodeSet(extraChars, encodeNonAscii));
}

std::string urlEncodeForm(std::string_view text) {
    std::string out = urlEncode(text, "%", false);
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

std::string urlEncodeQueryValue(std::string_view text) {
    static const ByteSet set = makeQueryValueSet();
    return percentEncode(text, set);
}

void appendEscapedHtml(std::string& out, std::string_view text) {
    // One table test per byte instead of five comparisons.
    static constexpr auto escaped = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : {'&', '<', '>', '"', '\''}) table[c] = true;
        return table;
    }();
    // Runs without a character to escape go in whole.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!escaped[static_cast<unsigned char>(c)]) continue;
        out.append(text.data() + from, i - from);
        from = i + 1;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // The table lets through only five characters, so what is left here is the single
            // quote.
            default: out += "&#39;"; break;
        }
    }
    // The run after the last escaped character, or the whole text if nothing was escaped.
    out.append(text.data() + from, text.size() - from);
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedHtml(out, text);
    return out;
}

std::string urlDecode(const char* text) { return text ? urlDecode(std::string_view(text)) : std::string(); }

std::string urlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // memchr with a length is used because a string_view need not be zero-terminated.
        const char* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
        if (!percent) {
            out.append(p, end);
            break;
        }
        out.append(p, percent);
        // Two more bytes must follow the percent sign. If they don't, or the first is no digit,
        // the second is not read.
        int high = end - percent > 2 ? hexDigitValue(percent[1]) : -1;
        int low = high >= 0 ? hexDigitValue(percent[2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            p = percent + 3;
        } else {
            // A malformed escape is kept as text, and only the percent sign is passed over, so an
            // escape right behind it still counts: "%%41" gives "%A".
            out += '%';
            p = percent + 1;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// JavaScript string literals

std::string escapeJsString(std::wstring_view text, const char* extraChars) {
    const ByteSet extra = makeJsExtraSet(extraChars);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (wchar_t wc : text) {
        auto cp = static_cast<uint32_t>(wc);
        // Values above the Unicode range have no UTF-16 form and become the replacement character.
        if (cp > 0x10FFFF) cp = 0xFFFD;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            appendJsUnit(out, static_cast<char16_t>(0xD800 + (cp >> 10)), extra);
            appendJsUnit(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)), extra);
        } else {
            appendJsUnit(out, static_cast<char16_t>(cp), extra);
        }
    }
    return out;
}

std::string escapeJsString(std::string_view utf8, const char* extraChars) {
    const ByteSet extra = makeJsExtraSet(extraChars);
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 2);
    // ASCII bytes are units of their own; only the runs of other bytes go
    // through the converter (an ASCII byte always ends a UTF-8 sequence, so
    // the runs convert as the whole text would).
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            appendJsUnit(out, static_cast<char16_t>(utf8[i]), extra);
            ++i;
            continue;
        }
        // The byte at i is known to be non-ASCII, so the run has at least one byte and the outer
        // loop moves on.
        std::size_t end = i;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
        for (char16_t unit : misc::utf8ToUtf16(utf8.substr(i, end - i))) appendJsUnit(out, unit, extra);
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Hexadecimal

std::string hexEncode(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.resize(bytes.size() * 2);
    char* o = out.data();
    for (uint8_t b : bytes) {
        *o++ = kHexUpper[b >> 4];
        *o++ = kHexUpper[b & 0xF];
    }
    return out;
}

// Decodes into a local vector and swaps it in at the end, so out keeps its old content when the
// length is odd or a character is no digit. Empty text succeeds and gives an empty vector.
bool hexDecode(std::string_view text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    out.swap(bytes);
    return true;
}

// ---------------------------------------------------------------------------
// Words, quoting and markers

std::string quoteString(std::string_view text) {
    if (text.empty()) return "\"\"";
    // A single character is handled apart, because a lone quote would count as both first and last
    // below and be taken for text already quoted.
    if (text.size() == 1) {
        if (text[0] == '"') return "'\"'";
        return std::string("\"") + text[0] + '"';
    }
    char first = text.front(), last = text.back();
    if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) return std::string(text);
    // Single quotes are chosen if a double quote stands at either end, so say "hi" becomes 'say
    // "hi"'. Quotes further inside are neither looked at nor escaped.
    char quote = (first == '"' || last == '"') ? '\'' : '"';
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    out.append(text);
    out += quote;
    return out;
}

// Both length and letters must match, case aside, so "ON" is true while "tru" and "on " are not
// recognised. In that case the function returns false and leaves value alone.
bool parseBool(std::string_view text, bool& value) {
    static constexpr const char* falseWords[] = {"0", "off", "false", "no"};
    static constexpr const char* trueWords[] = {"1", "on", "true", "yes"};
    for (const char* word : falseWords)
        if (text.size() == std::strlen(word) && misc::startsWithNoCaseRef(text, word, text.size())) {
            value = false;
            return true;
        }
    for (const char* word : trueWords)
        if (text.size() == std::strlen(word) && misc::startsWithNoCaseRef(text, word, text.size())) {
            value = true;
            return true;
        }
    return false;
}

void unescapeBackslashes(std::string& text) {
    if (text.find('\\') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        default:
            // An unknown pair is kept whole, and both its characters are used up. Two backslashes
            // followed by n therefore stay as they are, and the second one does not start a line
            // feed.
            out += '\\';
            out += next;
            break;
        }
    }
    text.swap(out);
}

void replaceAll(std::string& text, const std::vector<ReplacePair>& pairs) {
    std::string out;
    bool replaced = false;
    std::size_t copied = 0;  // text before this position is in out already
    std::size_t i = 0;
    while (i < text.size()) {
        const ReplacePair* match = nullptr;
        // The first pair that matches at this place wins, so the order of the list matters. An
        // empty pattern would match everywhere without moving on, hence the check.
        for (const ReplacePair& pair : pairs)
            if (!pair.first.empty() && text.compare(i, pair.first.size(), pair.first) == 0) {
                match = &pair;
                break;
            }
        if (!match) {
            ++i;
            continue;
        }
        if (!replaced) {
            out.reserve(text.size());
            replaced = true;
        }
        out.append(text, copied, i - copied);
        out += match->second;
        // Goes on behind the matched text, so what was put in is not replaced again: with a to b
        // and b to a, "ab" becomes "ba".
        i += match->first.size();
        copied = i;
    }
    if (!replaced) return;
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern would be found at the same place again and again, and the loop below would
    // not end.
    if (from.empty()) return;
    size_t at = text.find(from);
    if (at == std::string::npos) return;
    // One pattern: found by the library's search, not compared at every
    // place of the text.
    std::string out;
    // Leaves room for eight growing replacements; more of them only cost a reallocation.
    out.reserve(text.size() + (to.size() > from.size() ? 8 * (to.size() - from.size()) : 0));
    size_t copied = 0;
    do {
        out.append(text, copied, at - copied);
        out += to;
        copied = at + from.size();
        at = text.find(from, copied);
    } while (at != std::string::npos);
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

void replaceAllLongestFirst(std::string& text, const std::vector<ReplacePair>& pairs) {
    std::vector<ReplacePair> ordered;
    ordered.reserve(pairs.size());
    for (const ReplacePair& pair : pairs)
        if (!pair.first.empty()) ordered.push_back(pair);
    // Longer patterns go first so that a short one can't take their beginning: with "a" and "ab"
    // listed, "ab" is matched whole. The stable sort keeps the caller's order among equal lengths,
    // so of two equal patterns the first still wins.
    std::stable_sort(ordered.begin(), ordered.end(), [](const ReplacePair& a, const ReplacePair& b) {
        return a.first.size() > b.first.size();
    });
    replaceAll(text, ordered);
}

// Cuts out each block with its markers; blocks do not nest, the next end marker closes one. With
// "[" and "]", "a[x]b[y" becomes "ab", the unclosed block taking the rest with it. The result
// tells whether a start marker was found.
bool removeBlocks(std::string& text, std::string_view startMarker, std::string_view endMarker) {
    if (startMarker.empty()) return false;
    std::size_t start = text.find(startMarker);
    if (start == std::string::npos) return false;
    std::string out(text, 0, start);
    while (start != std::string::npos) {
        std::size_t end = text.find(endMarker, start + startMarker.size());
        if (end == std::string::npos) break;  // the rest is dropped
        std::size_t resume = end + endMarker.size();
        start = text.find(startMarker, resume);
        out.append(text, resume, start == std::string::npos ? std::string::npos : start - resume);
    }
    text.swap(out);
    return true;
}

namespace {
// Created on first use, so the marker is ready even if another static object's constructor asks
// for it.
std::string& markerStorage() {
    static std::string marker;
    return marker;
}
}  // namespace

// A number from 1 to 65535 names a character, anything else is the marker itself: "182" gives the
// two UTF-8 bytes of U+00B6, while "<br>" is stored as it stands.
void setNewlineMarker(std::string_view text) {
    int number = 0;
    if (parseNumberOrHex(text, number) && number >= 1 && number <= 65535) {
        std::string marker;
        misc::appendUtf8(marker, static_cast<char32_t>(number));
        markerStorage() = marker;
    } else {
        markerStorage() = std::string(text);
    }
}

const std::string& newlineMarker() { return markerStorage(); }

void encodeNewlines(std::string& text) {
    const std::string& marker = newlineMarker();
    // An empty marker switches the encoding off and leaves the line feeds in place.
    if (!marker.empty()) replaceAll(text, "\n", marker);
}

void decodeNewlines(std::string& text) {
    const std::string& marker = newlineMarker();
    // Any marker in the text becomes a line feed, even one that was there before encoding. The
    // round trip therefore needs a marker that the text itself doesn't contain.
    if (!marker.empty()) replaceAll(text, marker, "\n");
}

// Reads white space, an optional \x for hexadecimal, an optional sign and digits, and ignores what
// follows the digits: "12px" gives 12 and "\x-1F" gives -31. On failure value is left alone.
bool parseNumberOrHex(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && misc::isSpaceChar(text[i])) ++i;
    int base = 10;
    if (text.size() - i >= 2 && text[i] == '\\' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The negative side reaches one further: 2147483648 is accepted only with a minus sign.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long number = 0;
    std::size_t digitsStart = i;
    for (; i < text.size(); ++i) {
        int digit = base == 16 ? hexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) break;
        number = number * base + digit;
        // Checked after each digit, so number stays small enough that the next step can't overflow
        // long long.
        if (number > limit) return false;  // as stream extraction, out of range fails
    }
    // A sign or a \x without any digit after it is no number.
    if (i == digitsStart) return false;
    value = static_cast<int>(negative ? -number : number);
    return true;
}

// Turns CR LF into LF within the same buffer; kept is never ahead of i, so no unread byte is
// overwritten. A CR not followed by LF stays, so CR CR LF becomes CR LF.
void normaliseLineEnds(std::vector<uint8_t>& bytes) {
    std::size_t kept = 0;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') continue;
        bytes[kept++] = bytes[i];
    }
    bytes.resize(kept);
}

// ---------------------------------------------------------------------------
// Sniffing

bool looksLikeHtml(std::string_view bytes) {
    // Tags that often carry attributes are listed without the closing bracket. The search minds
    // case, so "<HTML>" is not found.
    static constexpr std::string_view tags[] = {"<html", "<style", "<head", "<body", "<p>",
                                                "<b>",   "<i>",    "<strong>", "<em>"};
    // Only the first 1024 bytes count, which bounds the cost for large input; a tag further down
    // is not seen.
    std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024));
    for (std::string_view tag : tags)
        if (head.find(tag) != std::string_view::npos) return true;
    return false;
}

bool looksLikeXml(std::string_view bytes) {
    // A byte order mark is enough by itself: UTF-16 in either byte order here, UTF-8 on the next
    // line. Without one the text must begin with the XML declaration, with no blank before it.
    if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFE\xFF" || bytes.substr(0, 2) == "\xFF\xFE")) return true;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return true;
    return bytes.substr(0, 5) == "<?xml";
}

// ---------------------------------------------------------------------------
// Paths in C strings

void toForwardSlashes(char* text) {
    if (!text) return;
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
}

void replacePathSeparatorsWide(wchar_t* text, wchar_t c) {
    if (!text) return;
    for (; *text; ++text)
        if (*text == L'/' || *text == L'\\') *text = c;
}

// ---------------------------------------------------------------------------
// Enumeration names

IdNameTable::IdNameTable(const IdNameEntry* entries) {
    if (!entries) return;
    // The list ends at the entry with a null name. The names are kept as views, so the strings
    // must outlive the table.
    for (const IdNameEntry* e = entries; e->name; ++e) {
        std::string_view name(e->name);
        // Replace the key as well, so that the stored view is the latest
        // entry's spelling.
        ids_.erase(name);
        ids_.emplace(name, e->id);
        // If several names share an id, each can be looked up, but the id leads back to the last
        // one listed.
        names_[e->id] = name;
    }
}

// On a miss id keeps its old value, so a caller may set a default beforehand; findName treats name
// the same way.
bool IdNameTable::findId(std::string_view name, int& id) const {
    auto it = ids_.find(name);
    if (it == ids_.end()) return false;
    id = it->second;
    return true;
}

bool IdNameTable::findName(int id, std::string& name) const {
    auto it = names_.find(id);
    if (it == names_.end()) return false;
    name.assign(it->second);
    return true;
}

}  // namespace tools
