#pragma once
// Byte-level text transformations shared by the whole system: percent-
// encoding for URLs, forms and stored values, escaping for JavaScript string
// literals, hexadecimal, quoting of names in messages, yes/no words, bulk
// replacement, marked-block removal, the newline marker of one-line
// displays, line-end normalisation, HTML and XML sniffing and tables
// between enumeration numbers and their names. Narrow text is UTF-8; none of
// these throws for ordinary input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "misc/stringHelpers.h"

namespace misc {

// strncmp of text against str over length bytes (0 when equal).
int startsWith(const char* text, const std::string& str, std::size_t length);
// Position of the first occurrence of the bytes in text, or -1.
std::ptrdiff_t findRef(std::string_view text, const char* bytes, std::size_t length);
// pos moved back over UTF-8 continuation bytes (0x80-0xBF), not before begin.
const char* utf8CharStart(const char* pos, const char* begin);
// pos moved forward over continuation bytes, not beyond end (null: up to the
// first byte that is not one, such as a terminating NUL).
const char* utf8NextCharStart(const char* pos, const char* end);
// Cuts text at index moved back to the start of its UTF-8 character; an
// index at or past the end changes nothing.
void eraseFrom(std::string& text, std::size_t index);
// The length (1-6) of the sequence a UTF-8 lead byte announces; 0 for a
// continuation byte, 0xFE and 0xFF.
int utf8SequenceLength(unsigned char lead);

}  // namespace misc

namespace tools {

// ---------------------------------------------------------------------------
// Percent-encoding

// Writes "%XX" for bytes below 0x20, for '%', for bytes in extraChars (null:
// none) and, with encodeNonAscii, for 0x7F and above; copies all others.
// Blanks, '&', '=', '?', '#' and '/' pass unless listed: query values
// should use urlEncodeQueryValue instead.
std::string urlEncode(std::string_view text, const char* extraChars, bool encodeNonAscii);
// urlEncode (text, "%", false), then every blank as '+'.
std::string urlEncodeForm(std::string_view text);
// For a value placed into a URL query or path segment: only the unreserved
// characters A-Z a-z 0-9 '-' '.' '_' '~' are copied, every other byte is
// written as "%XX", whatever it is.
std::string urlEncodeQueryValue(std::string_view text);
// "%XX" with two hex digits (either case) becomes that byte; any other '%'
// is copied. '+' stays '+'. The C string form stops at its NUL.
std::string urlDecode(const char* text);
std::string urlDecode(std::string_view text);

// Text for an HTML page or attribute: '&', '<', '>', '"' and '\'' become
// their entities ("&#39;" for the apostrophe); all else is copied.
void appendEscapedHtml(std::string& out, std::string_view text);
std::string escapeHtml(std::string_view text);

// ---------------------------------------------------------------------------
// JavaScript string literals

// Escapes for a double- or single-quoted literal in a generated page: '\'
// and '"' get a backslash; control characters use \b \t \n \f \r or \uXXXX;
// everything above 126 is written as \uXXXX per UTF-16 unit (surrogate
// pairs above U+FFFF). '<', '>' and '&' are always written as \u003C,
// \u003E and \u0026 so that no "</script>" or "<!--" can end the script;
// extraChars (null: none) names further printable characters to write as
// \uXXXX. The result is plain ASCII.
std::string escapeJsString(std::wstring_view text, const char* extraChars);
std::string escapeJsString(std::string_view utf8, const char* extraChars);

// ---------------------------------------------------------------------------
// Hexadecimal

constexpr bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// 0-15 for a hex digit; -1 otherwise.
constexpr int hexDigitValue(char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                    : -1;
}

// Two upper-case digits per byte, no separators.
std::string hexEncode(const std::vector<uint8_t>& bytes);
// Replaces out with the bytes of text's digit pairs and returns true; on a
// bad pair (or an odd length) returns false and leaves out unchanged.
bool hexDecode(std::string_view text, std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------
// Words, quoting and markers

// The text between quotes for a message: "" for an empty text; unchanged
// when already between a pair of double or single quotes; between single
// quotes when it starts or ends with a double quote; else between double
// quotes.
std::string quoteString(std::string_view text);

// "1", "on", "true", "yes" and "0", "off", "false", "no", whole text, any
// case. False (value unchanged) for anything else.
bool parseBool(std::string_view text, bool& value);

// "\r", "\n" and "\t" become their characters; a backslash before anything
// else is kept with that character.
void unescapeBackslashes(std::string& text);

using ReplacePair = std::pair<std::string, std::string>;
// One left-to-right scan; at each position the first pair whose from text
// matches is replaced, and replaced text is not scanned again. Pairs with
// an empty from text match nothing.
void replaceAll(std::string& text, const std::vector<ReplacePair>& pairs);
void replaceAll(std::string& text, std::string_view from, std::string_view to);
// replaceAll with the non-empty pairs ordered by from length, longest first
// (stable), so "abc" wins over "ab".
void replaceAllLongestFirst(std::string& text, const std::vector<ReplacePair>& pairs);

// Removes every block from startMarker to the following endMarker (both
// included); a start marker without an end marker drops the rest. False,
// text unchanged, when there is no start marker (or it is empty).
bool removeBlocks(std::string& text, std::string_view startMarker, std::string_view endMarker);

// The marker that stands for a line end in one-line texts. Empty at
// start-up (encoding and decoding then change nothing). A text that reads
// as a number 1-65535 (decimal, or hexadecimal after "\x") sets the
// character with that UTF-16 value; any other text sets itself.
void setNewlineMarker(std::string_view text);
const std::string& newlineMarker();
// What the configuration step passes when "LfReplacementVal" is not set:
// the text \x21b5, giving U+21B5.
inline constexpr const char* kDefaultNewlineMarkerSetting = "\\x21b5";
void encodeNewlines(std::string& text);
void decodeNewlines(std::string& text);

// After leading white space: a decimal number, or a hexadecimal one after
// "\x" or "\X"; trailing characters are ignored.
bool parseNumberOrHex(std::string_view text, int& value);

// Drops every CR that is directly followed by LF.
void normaliseLineEnds(std::vector<uint8_t>& bytes);

// ---------------------------------------------------------------------------
// Sniffing

// An HTML tag ("<html", "<body", "<p>", ... in lower case) in the first 1024
// bytes.
bool looksLikeHtml(std::string_view bytes);
// A UTF-16 or UTF-8 byte-order mark or "<?xml" at the very start.
bool looksLikeXml(std::string_view bytes);

// ---------------------------------------------------------------------------
// Paths in C strings

// Every '\' becomes '/'; a null text is left alone.
void toForwardSlashes(char* text);
// Every '/' and '\' becomes c.
void replacePathSeparatorsWide(wchar_t* text, wchar_t c);

// ---------------------------------------------------------------------------
// Enumeration names

struct IdNameEntry {
    int id;
    const char* name;  // null ends a list
};

// Built once from a static list that outlives the table (the names are not
// copied); a later entry with the same name or id replaces the earlier
// mapping. Names are looked up ignoring ASCII case.
class IdNameTable {
public:
    explicit IdNameTable(const IdNameEntry* entries);

    bool findId(std::string_view name, int& id) const;
    bool findName(int id, std::string& name) const;

private:
    std::map<std::string_view, int, misc::LessNoCase> ids_;
    std::map<int, std::string_view> names_;
};

}  // namespace tools
