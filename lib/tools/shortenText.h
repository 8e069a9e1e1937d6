#pragma once
// Shortening text for display: by words, preferring the end of a sentence or
// clause (titles and excerpts), or to a number of bytes, backing up to a
// word boundary (display names, cached descriptions). Dots mark what was
// dropped; a UTF-8 character is never split. Character classes are those of
// ASCII, so the bytes of non-ASCII characters are neither white space nor
// punctuation.

#include <cstddef>
#include <string>

namespace tools {

// The smaller count is the least number of words before a sentence or
// clause end may stop the text, the larger the most words kept. Either
// count 0 returns the text unchanged (truncated is not written then).
// Otherwise the result is trimmed, and truncated tells whether the text was
// cut (a sentence end that closes the text counts as a cut).
std::string truncateText(const std::string& text, int countA, int countB, bool* truncated = nullptr);

// Cuts the text to about maxLength bytes at a word boundary and appends
// " ..." (or "..." directly when the last word had to be cut inside). False
// and unchanged when the text is not longer than maxLength.
bool shortenText(std::string& text, std::size_t maxLength);

}  // namespace tools
