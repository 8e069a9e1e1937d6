/*
 * Shortens text in two independent ways. truncateText walks forward and counts word starts: once
 * the smaller count is reached it stops at the next sentence or clause end, and at the larger
 * count it stops regardless. shortenText cuts at a byte limit, then searches the last few bytes
 * backwards for a place to break.
 */
#include "tools/shortenText.h"

#include "misc/stringHelpers.h"
#include "tools/textUtils.h"

#include <algorithm>

namespace tools {

namespace {

constexpr bool isSpace(char c) { return misc::isSpaceChar(c); }

// The "C" locale's ispunct: printable ASCII that is neither a letter, a
// digit nor a blank.
constexpr bool isPunct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

constexpr bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

constexpr bool isSentenceEnd(char c) { return c == '.' || c == '!' || c == '?'; }
constexpr bool isClauseEnd(char c) { return c == ';' || c == ':'; }
constexpr bool isCutPunctuation(char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '?' || c == '!' || c == '&';
}

}  // namespace

std::string truncateText(const std::string& text, int countA, int countB, bool* truncated) {
    if (countA == 0 || countB == 0) return text;
    const int minWords = std::min(countA, countB);
    const int maxWords = std::max(countA, countB);
    std::string out;
    out.reserve(text.size());
    int wordStarts = 0;
    bool stopped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool nextEndsWord = i + 1 == text.size() || isSpace(text[i + 1]);
        if (i > 0 && !isSpace(c)) {
            char before = text[i - 1];
            if (isSpace(before) || (isPunct(before) && !isQuote(before))) {
                // A word at index 0 is not counted, so n starts mean n words before this one: with
                // a larger count of 2, "a b c" stops at 'c'. Punctuation other than quotes also
                // parts words, so "well-known" counts as two and "don't" as one.
                if (++wordStarts == maxWords) {
                    out += " ...";
                    stopped = true;
                    break;
                }
            }
        }
        if (wordStarts >= minWords && isClauseEnd(c) && nextEndsWord) {
            out += " ...";
            stopped = true;
            break;
        }
        out += c;
        if (wordStarts >= minWords && isSentenceEnd(c) && nextEndsWord) {
            stopped = true;
            break;
        }
    }
    if (truncated) *truncated = stopped;
    misc::trim(out);
    return out;
}

bool shortenText(std::string& text, std::size_t maxLength) {
    if (text.size() <= maxLength) return false;
    std::size_t cut = maxLength;
    // A break character right at the limit shows that the last word is whole; keeping it lets the
    // search find it at once. "Hello, world again" with limit 12 becomes "Hello, world ...".
    if (isSpace(text[maxLength]) || isCutPunctuation(text[maxLength])) cut = maxLength + 1;
    misc::eraseFrom(text, cut);
    std::size_t window = cut / 10 > 3 ? cut / 10 : 3;
    window = std::min(window + 1, text.size());

    std::size_t position = std::string::npos;
    // White space ends the search at once, while punctuation is just remembered and gives way to a
    // break farther left.
    for (std::size_t k = 0; k < window; ++k) {
        std::size_t i = text.size() - 1 - k;
        if (isSpace(text[i])) {
            position = i;
            break;
        }
        if (isCutPunctuation(text[i])) position = i;
    }
    if (position == std::string::npos) {
        text += "...";
        return true;
    }
    text.erase(position);
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    if (!text.empty()) text += ' ';
    text += "...";
    return true;
}

}  // namespace tools
