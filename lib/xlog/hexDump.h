#pragma once
// Hex and character dump of binary data, as the message log writes it.

#include <cstddef>
#include <ostream>

namespace xlog {

// One row per 16 bytes: prefix, the offset as 8 upper-case hex digits, ": ",
// sixteen "xx " columns (".. " past the end), "| ", then the bytes as
// characters ('.' outside 32-126, blank past the end) and a line end.
// Nothing is written for a null pointer or a length of 0. The stream's
// width, fill and flags are left as they were; the stream is flushed.
void hexDump(std::ostream& out, const void* bytes, std::size_t length, const char* prefix);

}  // namespace xlog
