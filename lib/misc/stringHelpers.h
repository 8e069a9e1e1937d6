#pragma once
// Small text helpers used everywhere: trimming, blank and number tests,
// case-insensitive comparison and search, case conversion, UTF-8/UTF-32/
// UTF-16 codecs, a pool of stable string copies and bounded formatting.
//
// Narrow text is UTF-8. Narrow case folding only touches 'A'-'Z'/'a'-'z', so
// results never depend on the process locale (the GUI calls setlocale) and
// multi-byte UTF-8 sequences pass through unchanged. Wide text (UTF-32 here)
// folds with towlower/towupper.

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace misc {

// ---------------------------------------------------------------------------
// Character classes

// ' ', '\t', '\n', '\v', '\f' and '\r': the "C" locale's isspace.
constexpr bool isSpaceChar(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isSpaceCharWide(wchar_t c);

// Only '/' separates path components on Linux; '\' is an ordinary character
// in a file name.
constexpr bool isPathSeparator(char c) { return c == '/'; }
constexpr bool isPathSeparatorWide(wchar_t c) { return c == L'/'; }

constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// ---------------------------------------------------------------------------
// Trimming and blank tests

void trim(std::string& text);
void trimWide(std::wstring& text);
void trimRef(std::string_view& text);
void trimRefWide(std::wstring_view& text);
std::string_view trimmedRef(std::string_view text);
std::wstring_view trimmedRefWide(std::wstring_view text);

// Returns text itself when there is nothing to trim, else holder holding the
// trimmed text; saves a copy in the common case.
const std::string& trimmed(const std::string& text, std::string& holder);

bool isBlank(std::string_view text);
// Each line of text behind two blanks, ending with a line feed: how the
// logs show a block of output under its heading.
std::string indentedBlock(const std::string& text);
bool isBlankWide(std::wstring_view text);

// Pointer to the first non-space character (null stays null).
const char* skipSpaces(const char* text);
const wchar_t* skipSpacesWide(const wchar_t* text);

// Advances pos over spaces, never beyond the end of text.
void skipSpacesAt(std::size_t& pos, std::string_view text);
void skipSpacesAtWide(std::size_t& pos, std::wstring_view text);

void skipStreamSpaces(std::istream& in);
void skipStreamSpacesWide(std::wistream& in);

// Pointer past leading '/' (and '\' for the wide one when asked).
const char* skipSlashes(const char* text);
const wchar_t* skipSlashesWide(const wchar_t* text, bool alsoBackslash);

// ---------------------------------------------------------------------------
// Number and ASCII tests

// Optional '+'/'-', digits with at most one '.', at least one digit.
bool isNumber(std::string_view text);
bool isNumberWide(std::wstring_view text, bool allowPoint, bool allowSign);

bool isAscii(std::string_view text);
bool isAsciiWide(std::wstring_view text);

// ---------------------------------------------------------------------------
// Case-insensitive comparison (strcmp-like results: <0, 0, >0)

// chars ends after maxLength characters or at its first NUL, whichever comes
// first; a negative maxLength means NUL-terminated. A null chars is empty.
int compareNoCase(std::string_view text, const char* chars, std::ptrdiff_t maxLength);
int compareNoCaseWide(std::wstring_view text, const wchar_t* chars, std::ptrdiff_t maxLength);

bool lessNoCase(const std::string& a, const std::string& b);
bool lessNoCaseRef(std::string_view a, std::string_view b);
bool lessNoCaseRefWide(std::wstring_view a, std::wstring_view b);

// Comparators for case-insensitive maps and sets; transparent so that
// lookups by view need no temporary string.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return lessNoCaseRef(a, b); }
};
struct LessNoCaseWide {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const {
        return lessNoCaseRefWide(a, b);
    }
};

// Whole-string comparisons; a null b is empty.
int compareNoCaseStr(const std::string& a, const char* b);
int compareNoCaseStr(const std::string& a, const std::string& b);
int compareNoCaseStrWide(const std::wstring& a, const std::wstring& b);

bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool startsWithNoCaseRef(std::string_view text, std::string_view prefix);
bool startsWithNoCaseRef(std::string_view text, const char* prefix, std::size_t length);
bool endsWithNoCaseRef(std::string_view text, std::string_view suffix);
bool endsWithNoCaseRef(std::string_view text, const char* suffix, std::size_t length);
bool startsWithNoCaseRefWide(std::wstring_view text, std::wstring_view prefix);
bool startsWithNoCaseRefWide(std::wstring_view text, const wchar_t* prefix, std::size_t length);
bool endsWithNoCaseRefWide(std::wstring_view text, std::wstring_view suffix);
bool endsWithNoCaseRefWide(std::wstring_view text, const wchar_t* suffix, std::size_t length);

// -1, 0 or 1 after folding.
int charLessNoCase(char a, char b);
int charLessNoCaseWide(wchar_t a, wchar_t b);

// ---------------------------------------------------------------------------
// Case-sensitive helpers

bool equalsRef(std::string_view text, const char* cString);
bool startsWithRef(std::string_view text, const char* bytes, std::size_t length);
int compareStr(const std::string& a, const char* b);           // unsigned bytes
bool equalsWide(const std::wstring& a, const wchar_t* b);
// Pointer to the first occurrence of needle inside text, or null.
const char* findSubstring(const std::string& text, const char* needle);

// ---------------------------------------------------------------------------
// Case-insensitive search

// needles: NUL-terminated strings ended by a null pointer. Returns the first
// position of text at which some needle matches, trying the needles in order
// at each position. A negative length means text is NUL-terminated; otherwise
// exactly length characters are scanned and no needle may run past them.
const char* findAnyNoCase(const char* text, std::ptrdiff_t length, const char* const* needles);
const wchar_t* findAnyNoCaseWide(const wchar_t* text, const wchar_t* const* needles);

const char* findNoCase(const std::string& text, const char* needle);
const char* findNoCase(const char* text, const char* needle);
const char* findNoCase(const char* text, std::ptrdiff_t length, const char* needle);

// ---------------------------------------------------------------------------
// Case conversion

void toUpper(std::string& text);
void toLower(std::string& text);
void toUpper(char* chars, std::size_t length);
void toLower(char* chars, std::size_t length);
void toUpperWide(std::wstring& text);
void toLowerWide(std::wstring& text);
void toUpperWide(wchar_t* chars, std::size_t length);
void toLowerWide(wchar_t* chars, std::size_t length);
std::string upperCopy(std::string_view text);
std::string lowerCopy(std::string_view text);
std::wstring upperCopyWide(std::wstring_view text);
std::wstring lowerCopyWide(std::wstring_view text);

// ---------------------------------------------------------------------------
// UTF-8, wide (UTF-32) and UTF-16 text
//
// None of these throw. Malformed input becomes U+FFFD, one per maximal
// subpart of an ill-formed sequence; code points that cannot be encoded
// (surrogates, values above U+10FFFF) become U+FFFD as well.
// For the (pointer, count) forms a null pointer or a count of 0 gives an
// empty result and a negative count means NUL-terminated.

std::string wideToUtf8(const wchar_t* chars, std::ptrdiff_t count);
std::string wideToUtf8(std::wstring_view text);
std::wstring utf8ToWide(const char* bytes, std::ptrdiff_t count);
std::wstring utf8ToWide(std::string_view text);

std::string utf16ToUtf8(const char16_t* units, std::size_t count);
std::u16string utf8ToUtf16(std::string_view text);
// UTF-16 held as raw bytes in the given order; an odd last byte is ignored.
std::string utf16BytesToUtf8(std::string_view bytes, bool bigEndian);

// Appends the UTF-8 form of one code point (U+FFFD for one that has none).
void appendUtf8(std::string& out, char32_t codePoint);

// ---------------------------------------------------------------------------
// String pool: hands out views of copies that live as long as the pool.
// Every intern makes a new copy, even of equal text. No lock: one thread at
// a time.

template <class CharT>
class BasicStringPool {
public:
    using String = std::basic_string<CharT>;
    using View = std::basic_string_view<CharT>;

    BasicStringPool() = default;
    BasicStringPool(const BasicStringPool&) = delete;
    BasicStringPool& operator=(const BasicStringPool&) = delete;
    // Moving keeps every handed-out view valid: the copies stay where they are.
    BasicStringPool(BasicStringPool&&) noexcept = default;
    BasicStringPool& operator=(BasicStringPool&&) noexcept = default;

    View intern(View text) {
        copies_.push_back(std::make_unique<String>(text));
        return View(*copies_.back());
    }
    View intern(const String& text) { return intern(View(text)); }
    View intern(const CharT* text) { return text ? intern(View(text)) : intern(View()); }
    View intern(const CharT* text, std::size_t length) {
        return text ? intern(View(text, length)) : intern(View());
    }

    std::size_t size() const { return copies_.size(); }

private:
    std::vector<std::unique_ptr<String>> copies_;
};

using StringPool = BasicStringPool<char>;
using StringPoolWide = BasicStringPool<wchar_t>;

// ---------------------------------------------------------------------------
// Bounded formatting: a longer result is cut (always NUL-terminated).
// Returns the number of characters in buffer, or -1 on a format error (the
// buffer then holds an empty string).

int formatBounded(char* buffer, std::size_t size, const char* format, std::va_list args)
    __attribute__((format(printf, 3, 0)));

template <std::size_t N>
__attribute__((format(printf, 2, 3))) int sprintf_s(char (&buffer)[N], const char* format, ...) {
    static_assert(N > 0);
    std::va_list args;
    va_start(args, format);
    int written = formatBounded(buffer, N, format, args);
    va_end(args);
    return written;
}

// ---------------------------------------------------------------------------
// Byte order

constexpr uint16_t swapBytes16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}
constexpr uint32_t swapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

// ---------------------------------------------------------------------------
// Minimum-score choices of the search dialogs (percent).

inline constexpr std::array<int, 9> minScoreChoices{10, 20, 30, 40, 50, 60, 70, 80, 90};
// The nearest entry; the smaller one on a tie.
int nearestMinScoreChoice(int percent);

// ---------------------------------------------------------------------------
// Views

inline std::string_view toStringRef(const std::string& text) { return text; }
std::string_view toStringRef(std::string&&) = delete;  // would dangle
inline std::string_view toStringRef(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}
inline std::wstring_view toStringRefWide(const std::wstring& text) { return text; }
std::wstring_view toStringRefWide(std::wstring&&) = delete;
inline std::wstring_view toStringRefWide(const wchar_t* text) {
    return text ? std::wstring_view(text) : std::wstring_view();
}

}  // namespace misc
