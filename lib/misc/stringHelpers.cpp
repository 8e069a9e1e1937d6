/*
 * Trims, skips, compares, searches, re-cases and transcodes narrow and wide text, and adds a few
 * formatting helpers. Narrow and wide forms of trimming and comparing run through shared templates
 * that take the space test or the fold as an argument, while lessNoCase and lessNoCaseRef take a
 * faster path over eight-byte words. The codecs work one code point at a time: decodeUtf8 and
 * utf16Decode turn ill-formed input into U+FFFD, and appendUtf8 writes the bytes. The functions
 * keep no state between calls, and the views and pointers they return point into the caller's
 * text, which must outlive them.
 */
#include "misc/stringHelpers.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace misc {

namespace {

// towlower/towupper take any wint_t; wchar_t is signed here, so go through
// the unsigned value to keep odd values (negative, above U+10FFFF) harmless.
inline wchar_t wideLower(wchar_t c) {
    return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
}
// towupper maps one character to one and follows the current C locale, so the length never changes
// and a character whose capital form takes two letters cannot expand.
inline wchar_t wideUpper(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
}

// Unsigned, so that a byte such as 0xE9 compares as 233 and not as a negative number where char is
// signed.
inline unsigned char foldedByte(char c) { return static_cast<unsigned char>(asciiLower(c)); }
inline uint32_t foldedUnit(wchar_t c) { return static_cast<uint32_t>(wideLower(c)); }

inline int sign(long long v) { return (v > 0) - (v < 0); }

template <class View, class Pred>
View trimmedBy(View text, Pred isSpace) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    // Stops at begin, so a text of only spaces ends with begin == end == size and gives an empty
    // view.
    while (end > begin && isSpace(text[end - 1]))
        --end;
    // Still points into the caller's characters, even when empty; trim and trimWide rely on that
    // to find the start by pointer subtraction.
    return text.substr(begin, end - begin);
}

// Lexicographic comparison after folding; a proper prefix sorts first.
template <class View, class Fold>
int compareFolded(View a, View b, Fold fold) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto fa = fold(a[i]);
        auto fb = fold(b[i]);
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

// The view of chars that ends at maxLength or its first NUL.
template <class CharT>
std::basic_string_view<CharT> boundedView(const CharT* chars, std::ptrdiff_t maxLength) {
    if (!chars)
        return {};
    std::size_t n = 0;
    // A negative maxLength means the text runs to its NUL. Otherwise the length is tested before
    // the character, so chars[maxLength] is never read and the text needs no terminator.
    if (maxLength < 0) {
        while (chars[n])
            ++n;
    } else {
        while (n < static_cast<std::size_t>(maxLength) && chars[n])
            ++n;
    }
    return {chars, n};
}

template <class View, class Fold>
bool startsFolded(View text, View prefix, Fold fold) {
    return prefix.size() <= text.size() &&
           compareFolded(text.substr(0, prefix.size()), prefix, fold) == 0;
}

template <class View, class Fold>
bool endsFolded(View text, View suffix, Fold fold) {
    // The size test has to come first: for the text "ab" and the suffix "abc", 2 - 3 would wrap
    // around and substr would throw.
    return suffix.size() <= text.size() &&
           compareFolded(text.substr(text.size() - suffix.size()), suffix, fold) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

bool isSpaceCharWide(wchar_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; }

void trim(std::string& text) {
    std::string_view t = trimmedRef(text);
    if (t.size() == text.size())
        return;
    std::size_t begin = static_cast<std::size_t>(t.data() - text.data());
    // The tail goes first, because begin counts from the old front. For "  ab " begin is 2:
    // erase(4) leaves "  ab", then erase(0, 2) leaves "ab". A text of only spaces has begin ==
    // size, which erase accepts.
    text.erase(begin + t.size());
    text.erase(0, begin);
}

void trimWide(std::wstring& text) {
    std::wstring_view t = trimmedRefWide(text);
    if (t.size() == text.size())
        return;
    std::size_t begin = static_cast<std::size_t>(t.data() - text.data());
    text.erase(begin + t.size());
    text.erase(0, begin);
}

void trimRef(std::string_view& text) { text = trimmedRef(text); }
void trimRefWide(std::wstring_view& text) { text = trimmedRefWide(text); }

std::string_view trimmedRef(std::string_view text) {
    return trimmedBy(text, [](char c) { return isSpaceChar(c); });
}

std::wstring_view trimmedRefWide(std::wstring_view text) {
    return trimmedBy(text, [](wchar_t c) { return isSpaceCharWide(c); });
}

// Copies only when there is something to trim. Otherwise the result refers to text itself and
// holder keeps its old content, so the caller must keep both alive while using the result.
const std::string& trimmed(const std::string& text, std::string& holder) {
    std::string_view t = trimmedRef(text);
    if (t.size() == text.size())
        return text;
    holder.assign(t);
    return holder;
}

bool isBlank(std::string_view text) { return trimmedRef(text).empty(); }
bool isBlankWide(std::wstring_view text) { return trimmedRefWide(text).empty(); }

const char* skipSpaces(const char* text) {
    if (!text)
        return text;
    while (*text && isSpaceChar(*text))
        ++text;
    return text;
}

const wchar_t* skipSpacesWide(const wchar_t* text) {
    if (!text)
        return text;
    while (*text && isSpaceCharWide(*text))
        ++text;
    return text;
}

void skipSpacesAt(std::size_t& pos, std::string_view text) {
    while (pos < text.size() && isSpaceChar(text[pos]))
        ++pos;
}

void skipSpacesAtWide(std::size_t& pos, std::wstring_view text) {
    while (pos < text.size() && isSpaceCharWide(text[pos]))
        ++pos;
}

void skipStreamSpaces(std::istream& in) {
    using Traits = std::istream::traits_type;
    for (;;) {
        // peek leaves the character in the stream, so the first non-space is still there for the
        // next read. The end-of-file test comes before the conversion, since eof is not a
        // character value.
        Traits::int_type c = in.peek();
        if (Traits::eq_int_type(c, Traits::eof()) || !isSpaceChar(Traits::to_char_type(c)))
            return;
        in.get();
    }
}

void skipStreamSpacesWide(std::wistream& in) {
    using Traits = std::wistream::traits_type;
    for (;;) {
        Traits::int_type c = in.peek();
        if (Traits::eq_int_type(c, Traits::eof()) || !isSpaceCharWide(Traits::to_char_type(c)))
            return;
        in.get();
    }
}

const char* skipSlashes(const char* text) {
    if (!text)
        return text;
    while (*text == '/')
        ++text;
    return text;
}

const wchar_t* skipSlashesWide(const wchar_t* text, bool alsoBackslash) {
    if (!text)
        return text;
    while (*text == L'/' || (alsoBackslash && *text == L'\\'))
        ++text;
    return text;
}

// ---------------------------------------------------------------------------

namespace {

// Takes an optional sign, then digits with at most one point among them, and needs at least one
// digit: "-.5" and "5." pass when signs and points are allowed, while "", "+", "." and "1.2.3"
// fail. Spaces and exponents are refused.
template <class View>
bool isNumberImpl(View text, bool allowPoint, bool allowSign) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (!allowSign)
            return false;
        ++i;
    }
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        auto c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && allowPoint && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace

bool isNumber(std::string_view text) { return isNumberImpl(text, true, true); }

bool isNumberWide(std::wstring_view text, bool allowPoint, bool allowSign) {
    return isNumberImpl(text, allowPoint, allowSign);
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 128)
            return false;
    return true;
}

bool isAsciiWide(std::wstring_view text) {
    for (wchar_t c : text)
        if (static_cast<uint32_t>(c) >= 128)
            return false;
    return true;
}

// ---------------------------------------------------------------------------

int compareNoCase(std::string_view text, const char* chars, std::ptrdiff_t maxLength) {
    // Only chars stops at a NUL; text is compared over its full size, so a text of 'a', 'b', NUL
    // sorts after the chars "ab".
    return compareFolded(text, boundedView(chars, maxLength), foldedByte);
}

int compareNoCaseWide(std::wstring_view text, const wchar_t* chars, std::ptrdiff_t maxLength) {
    return compareFolded(text, boundedView(chars, maxLength), foldedUnit);
}

namespace {

// Eight bytes with A-Z lowered and every other byte as it was, so that a
// word compares as its bytes folded one by one do. The lanes' high bits stay
// out of the additions: no carry crosses into the next byte, and a byte
// above 127 is never taken for a capital.
inline uint64_t foldedWord(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highBits = 0x80 * ones;
    const uint64_t low = word & ~highBits;
    // Adding 0x3F sets a lane's high bit from 'A' (0x41) on, and adding 0x25 sets it only from '['
    // (0x5B) on. For 'Z' (0x5A) the sums are 0x99 and 0x7F, so it counts as a capital; for '['
    // they are 0x9A and 0x80, so it does not.
    const uint64_t fromA = low + (0x80 - 'A') * ones;
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones;
    // The ~word term drops bytes from 128 up: 0xC1 has the low part 0x41 and would otherwise be
    // taken for 'A'.
    const uint64_t capitals = fromA & ~pastZ & ~word & highBits;
    // 0x80 >> 2 is 0x20, the bit that tells lower case from upper: 0x41 becomes 0x61. Capitals
    // have that bit clear, so the or is enough.
    return word | (capitals >> 2);
}

// memcpy reads from any address, where a cast pointer would need alignment and break the aliasing
// rules. Eight bytes must be readable at bytes.
inline uint64_t loadWord(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Which of two differing folded words holds the smaller byte at their
// first difference.
inline bool wordLess(uint64_t a, uint64_t b) {
    // Integer order matches byte order only when the first byte is the most significant. On a
    // little-endian machine the bytes 61 62 load with 62 above 61, and the swap puts 61 back on
    // top.
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(a) < __builtin_bswap64(b);
    else
        return a < b;
}

// The maps of header and argument names compare through this a hundred
// times a request, so it goes a word at a time; the order is that of
// compareFolded with foldedByte for every input.
[[gnu::noinline]] bool foldedLess(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const char* pa = a.data();
    const char* pb = b.data();
    if (n >= sizeof(uint64_t)) {
        std::size_t i = 0;
        for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
            uint64_t wa = loadWord(pa + i), wb = loadWord(pb + i);
            // Identical words are also identical after folding, so the folding is saved for words
            // that differ.
            if (wa == wb)
                continue;
            wa = foldedWord(wa);
            wb = foldedWord(wb);
            if (wa != wb)
                return wordLess(wa, wb);
        }
        // The last word overlaps bytes already found equal after folding,
        // which cannot change the first difference.
        if (i < n) {
            // For n = 11 the loop stops at i = 8 and this loads bytes 3 to 10. The branch holds
            // only for n of at least 8, so the start cannot fall before the text.
            const uint64_t wa = foldedWord(loadWord(pa + n - sizeof(uint64_t)));
            const uint64_t wb = foldedWord(loadWord(pb + n - sizeof(uint64_t)));
            if (wa != wb)
                return wordLess(wa, wb);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char fa = foldedByte(pa[i]), fb = foldedByte(pb[i]);
            if (fa != fb)
                return fa < fb;
        }
    }
    // All shared bytes are equal here, so the shorter text comes first. Equal lengths give false,
    // as an ordered map needs from its comparison.
    return a.size() < b.size();
}

// Most compares of a map's walk end at the first byte: that one is decided
// here, before the word loop's setup.
inline bool foldedLessFirstByte(std::string_view a, std::string_view b) {
    // An empty side or an equal first byte falls through to foldedLess, which starts again at byte
    // 0, so the shortcut never changes the order.
    if (!a.empty() && !b.empty()) {
        const unsigned char fa = foldedByte(a[0]), fb = foldedByte(b[0]);
        if (fa != fb)
            return fa < fb;
    }
    return foldedLess(a, b);
}

}  // namespace

bool lessNoCase(const std::string& a, const std::string& b) { return foldedLessFirstByte(a, b); }

bool lessNoCaseRef(std::string_view a, std::string_view b) { return foldedLessFirstByte(a, b); }

bool lessNoCaseRefWide(std::wstring_view a, std::wstring_view b) {
    return compareFolded(a, b, foldedUnit) < 0;
}

int compareNoCaseStr(const std::string& a, const char* b) {
    // Both sides end at their first NUL, unlike in compareNoCase: a std::string of 'a', 'b', NUL,
    // 'c' equals "AB" here.
    return compareFolded(boundedView(a.c_str(), -1), boundedView(b, -1), foldedByte);
}

int compareNoCaseStr(const std::string& a, const std::string& b) {
    return compareFolded(boundedView(a.c_str(), -1), boundedView(b.c_str(), -1), foldedByte);
}

int compareNoCaseStrWide(const std::wstring& a, const std::wstring& b) {
    return compareFolded(boundedView(a.c_str(), -1), boundedView(b.c_str(), -1), foldedUnit);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return startsFolded(text, prefix, foldedByte);
}

bool startsWithNoCaseRef(std::string_view text, std::string_view prefix) {
    return startsFolded(text, prefix, foldedByte);
}

bool startsWithNoCaseRef(std::string_view text, const char* prefix, std::size_t length) {
    // A null prefix counts as the empty one when its length is 0, and then every text starts with
    // it; with any other length it matches nothing.
    if (!prefix)
        return length == 0;
    return startsFolded(text, std::string_view(prefix, length), foldedByte);
}

bool endsWithNoCaseRef(std::string_view text, std::string_view suffix) {
    return endsFolded(text, suffix, foldedByte);
}

bool endsWithNoCaseRef(std::string_view text, const char* suffix, std::size_t length) {
    if (!suffix)
        return length == 0;
    return endsFolded(text, std::string_view(suffix, length), foldedByte);
}

bool startsWithNoCaseRefWide(std::wstring_view text, std::wstring_view prefix) {
    return startsFolded(text, prefix, foldedUnit);
}

bool startsWithNoCaseRefWide(std::wstring_view text, const wchar_t* prefix, std::size_t length) {
    if (!prefix)
        return length == 0;
    return startsFolded(text, std::wstring_view(prefix, length), foldedUnit);
}

bool endsWithNoCaseRefWide(std::wstring_view text, std::wstring_view suffix) {
    return endsFolded(text, suffix, foldedUnit);
}

bool endsWithNoCaseRefWide(std::wstring_view text, const wchar_t* suffix, std::size_t length) {
    if (!suffix)
        return length == 0;
    return endsFolded(text, std::wstring_view(suffix, length), foldedUnit);
}

// Three-way in spite of the name: 'B' against 'a' gives 98 - 97 and so 1. Test the result against
// 0, since both -1 and 1 are true as a condition.
int charLessNoCase(char a, char b) { return sign(int(foldedByte(a)) - int(foldedByte(b))); }

int charLessNoCaseWide(wchar_t a, wchar_t b) {
    // Compared instead of subtracted, because a difference of unsigned values would wrap instead
    // of going negative.
    uint32_t fa = foldedUnit(a), fb = foldedUnit(b);
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

// ---------------------------------------------------------------------------

bool equalsRef(std::string_view text, const char* cString) {
    // A null cString acts as the empty string, so it equals an empty text.
    return text == boundedView(cString, -1);
}

bool startsWithRef(std::string_view text, const char* bytes, std::size_t length) {
    if (!bytes)
        return length == 0;
    return length <= text.size() && std::memcmp(text.data(), bytes, length) == 0;
}

int compareStr(const std::string& a, const char* b) {
    // char_traits<char> compares as unsigned char.
    return sign(std::string_view(a).compare(boundedView(b, -1)));
}

bool equalsWide(const std::wstring& a, const wchar_t* b) {
    return std::wstring_view(a) == boundedView(b, -1);
}

const char* findSubstring(const std::string& text, const char* needle) {
    if (!needle)
        return nullptr;
    // An empty needle is found at position 0, even in an empty text. The returned pointer is good
    // only until text is changed.
    std::size_t at = text.find(needle);
    return at == std::string::npos ? nullptr : text.data() + at;
}

// ---------------------------------------------------------------------------

const char* findAnyNoCase(const char* text, std::ptrdiff_t length, const char* const* needles) {
    if (!text || !needles || length == 0)
        return nullptr;
    const bool terminated = length < 0;
    const std::size_t size = terminated ? 0 : static_cast<std::size_t>(length);
    // Positions form the outer loop, so the earliest place in the text wins and the order of
    // needles matters only between matches at the same place: "xab" with the needles "b", "a"
    // gives the 'a'. When a length is given, a NUL inside the text does not end the scan.
    for (std::size_t pos = 0; terminated ? text[pos] != '\0' : pos < size; ++pos) {
        for (const char* const* n = needles; *n; ++n) {
            const char* needle = *n;
            std::size_t k = 0;
            // A NUL in NUL-terminated text never equals a needle character,
            // so the scan cannot pass the terminator.
            while (needle[k] && (terminated || pos + k < size) &&
                   asciiUpper(text[pos + k]) == asciiUpper(needle[k]))
                ++k;
            if (!needle[k])
                return text + pos;
        }
    }
    return nullptr;
}

const wchar_t* findAnyNoCaseWide(const wchar_t* text, const wchar_t* const* needles) {
    if (!text || !needles)
        return nullptr;
    for (std::size_t pos = 0; text[pos]; ++pos) {
        for (const wchar_t* const* n = needles; *n; ++n) {
            const wchar_t* needle = *n;
            std::size_t k = 0;
            while (needle[k] && wideUpper(text[pos + k]) == wideUpper(needle[k]))
                ++k;
            if (!needle[k])
                return text + pos;
        }
    }
    return nullptr;
}

const char* findNoCase(const std::string& text, const char* needle) {
    return findNoCase(text.data(), static_cast<std::ptrdiff_t>(text.size()), needle);
}

const char* findNoCase(const char* text, const char* needle) { return findNoCase(text, -1, needle); }

const char* findNoCase(const char* text, std::ptrdiff_t length, const char* needle) {
    // The general scan takes the cases the fast one below cannot: null pointers, an empty needle,
    // and a text that is empty or NUL-terminated (negative length). A null needle makes an empty
    // list and so finds nothing; an empty needle matches at the start of a non-empty text, but an
    // empty text always gives null.
    if (!text || !needle || !*needle || length <= 0) {
        const char* needles[] = {needle, nullptr};
        return findAnyNoCase(text, length, needles);
    }
    // A text of known length: the library finds the candidates for the
    // first character, in either case, and only those are compared.
    const std::size_t size = static_cast<std::size_t>(length);
    const std::size_t n = std::strlen(needle);
    if (n > size) return nullptr;
    const std::size_t last = size - n;  // the last place a match may start
    const char lower = asciiLower(needle[0]);
    const char upper = asciiUpper(needle[0]);
    // Not found is reported as size, which lies above last because n is at least 1. from must not
    // exceed last, or the length passed to memchr would be wrong; the calls in the loop check that
    // first.
    const auto next = [&](char c, std::size_t from) -> std::size_t {
        const void* at = std::memchr(text + from, c, last + 1 - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text) : size;
    };
    std::size_t nextLower = next(lower, 0);
    // A first character without case, such as '-', needs one search only; the other cursor stays
    // parked at size.
    std::size_t nextUpper = lower == upper ? size : next(upper, 0);
    for (;;) {
        // The nearer of the two candidates is tried first, so the leftmost match wins. For "ab" in
        // "aXAb" last is 2 and the cursors start at 0 and 2: 0 fails on 'X', the lower-case cursor
        // finds no more and goes to 4, and 2 matches.
        const std::size_t pos = std::min(nextLower, nextUpper);
        if (pos > last) return nullptr;
        std::size_t k = 1;
        while (k < n && asciiUpper(text[pos + k]) == asciiUpper(needle[k])) ++k;
        if (k == n) return text + pos;
        // Only the cursor just used moves on; the other still marks an untried place, so neither
        // search covers the same bytes twice.
        if (pos == nextLower) nextLower = pos + 1 <= last ? next(lower, pos + 1) : size;
        if (pos == nextUpper) nextUpper = pos + 1 <= last ? next(upper, pos + 1) : size;
    }
}

// ---------------------------------------------------------------------------

void toUpper(std::string& text) { toUpper(text.data(), text.size()); }
void toLower(std::string& text) { toLower(text.data(), text.size()); }

void toUpper(char* chars, std::size_t length) {
    for (std::size_t i = 0; chars && i < length; ++i)
        chars[i] = asciiUpper(chars[i]);
}

void toLower(char* chars, std::size_t length) {
    for (std::size_t i = 0; chars && i < length; ++i)
        chars[i] = asciiLower(chars[i]);
}

void toUpperWide(std::wstring& text) { toUpperWide(text.data(), text.size()); }
void toLowerWide(std::wstring& text) { toLowerWide(text.data(), text.size()); }

void toUpperWide(wchar_t* chars, std::size_t length) {
    for (std::size_t i = 0; chars && i < length; ++i)
        chars[i] = wideUpper(chars[i]);
}

void toLowerWide(wchar_t* chars, std::size_t length) {
    for (std::size_t i = 0; chars && i < length; ++i)
        chars[i] = wideLower(chars[i]);
}

std::string upperCopy(std::string_view text) {
    std::string copy(text);
    toUpper(copy);
    return copy;
}

std::string lowerCopy(std::string_view text) {
    std::string copy(text);
    toLower(copy);
    return copy;
}

std::wstring upperCopyWide(std::wstring_view text) {
    std::wstring copy(text);
    toUpperWide(copy);
    return copy;
}

std::wstring lowerCopyWide(std::wstring_view text) {
    std::wstring copy(text);
    toLowerWide(copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Codecs

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
inline bool encodable(uint32_t c) { return c <= 0x10FFFF && !isSurrogate(c); }

// Decodes one code point at text[pos], advancing pos. An ill-formed sequence
// yields U+FFFD and consumes only its maximal subpart: the lead byte and the
// continuation bytes that were still valid, so the byte that broke the
// sequence starts the next one.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    // pos must be below text.size(). At least this byte is always consumed, which is what ends the
    // callers' loops.
    const unsigned char lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;

    int more;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the 2nd byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below U+0800
        else if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // overlong below U+10000
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return kReplacement;  // continuation byte, C0, C1 or F5-FF
    }

    for (int i = 0; i < more; ++i) {
        if (pos >= text.size())
            return kReplacement;
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        // pos stays on the offending byte: E2 41 gives U+FFFD, and the next call reads 41 as 'A'.
        if (c < low || c > high)
            return kReplacement;
        // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (c & 0x3F);
        ++pos;
        // Only the second byte can have a narrowed range; those after it may be anything from 80
        // to BF.
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

template <class CharT>
std::size_t terminatedLength(const CharT* p) {
    std::size_t n = 0;
    while (p[n])
        ++n;
    return n;
}

}  // namespace

void appendUtf8(std::string& out, char32_t codePoint) {
    uint32_t c = static_cast<uint32_t>(codePoint);
    // Replaced here, so the callers can pass any value, lone surrogates included, and the output
    // stays well-formed UTF-8.
    if (!encodable(c))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1F600 becomes F0 9F 98 80, from the bit groups 0, 0x1F, 0x18 and 0.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as a whole code point and surrogate pairs are not joined: a pair held
    // in two elements comes out as two U+FFFD.
    for (wchar_t c : text)
        appendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(c)));
    return out;
}

std::string wideToUtf8(const wchar_t* chars, std::ptrdiff_t count) {
    if (!chars || count == 0)
        return {};
    std::size_t n = count < 0 ? terminatedLength(chars) : static_cast<std::size_t>(count);
    return wideToUtf8(std::wstring_view(chars, n));
}

std::wstring utf8ToWide(std::string_view text) {
    std::wstring out;
    // Enough for any input, since each decoded character uses up at least one byte.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        out += static_cast<wchar_t>(decodeUtf8(text, pos));
    return out;
}

std::wstring utf8ToWide(const char* bytes, std::ptrdiff_t count) {
    if (!bytes || count == 0)
        return {};
    std::size_t n = count < 0 ? std::strlen(bytes) : static_cast<std::size_t>(count);
    return utf8ToWide(std::string_view(bytes, n));
}

namespace {

// Shared by the unit and byte forms; unit(i) gives the i-th 16-bit unit.
template <class Unit>
std::string utf16Decode(std::size_t count, Unit unit) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
            uint32_t next = unit(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
                // without a low one after it leaves i alone, so the next unit is still decoded by
                // itself.
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, c);  // a lone surrogate comes out as U+FFFD
    }
    return out;
}

}  // namespace

std::string utf16ToUtf8(const char16_t* units, std::size_t count) {
    if (!units)
        return {};
    return utf16Decode(count, [units](std::size_t i) { return uint32_t(units[i]); });
}

std::string utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The division drops an odd last byte, so unit(i) never reads past the end.
    return utf16Decode(bytes.size() / 2, [p, bigEndian](std::size_t i) {
        uint32_t first = p[2 * i], second = p[2 * i + 1];
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    });
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = decodeUtf8(text, pos);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // The reverse of the step in utf16Decode: 0x1F600 leaves 0xF600, whose upper part 0x3D
            // gives D83D and whose low ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

int formatBounded(char* buffer, std::size_t size, const char* format, std::va_list args) {
    if (!buffer || size == 0)
        return -1;
    if (!format) {
        buffer[0] = '\0';
        return -1;
    }
    // args is used up by this call; a caller that needs it again must make a va_copy beforehand.
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length the full text would have had. Cut it to what the buffer holds:
    // "hello" in 4 bytes stores "hel" and returns 3, not 5.
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int nearestMinScoreChoice(int percent) {
    int best = minScoreChoices.front();
    long long bestDistance = -1;
    for (int choice : minScoreChoices) {
        // Computed in long long, since subtracting from a percent near the lowest int could
        // overflow an int.
        long long distance = static_cast<long long>(percent) - choice;
        if (distance < 0)
            distance = -distance;
        // Strictly closer only: the table is ascending, so a tie keeps the
        // smaller entry.
        if (bestDistance < 0 || distance < bestDistance) {
            best = choice;
            bestDistance = distance;
        }
    }
    return best;
}

std::string indentedBlock(const std::string& text) {
    std::string out = "  ";
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // A newline at the very end starts no new line, so nothing is indented after it: "a\nb"
        // and "a\nb\n" both give "  a\n  b\n". Blank lines in between do get the two spaces.
        if (text[i] == '\n' && i + 1 < text.size()) out += "  ";
    }
    // out holds at least the first two spaces, so back() is valid for an empty text too, which
    // gives "  \n".
    if (out.back() != '\n') out += '\n';
    return out;
}

}  // namespace misc
