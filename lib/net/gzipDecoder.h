#pragma once
// Decoding of gzip-coded HTTP bodies (RFC 1952).

#include <cstdint>
#include <vector>

namespace net::internal {

// Replaces the buffer's gzip member by its decoded bytes; an empty buffer
// stays as it is. The trailer's CRC-32 and length must match, and the
// output may not grow beyond maxOutput bytes. Errors: RuntimeError 11510 to
// 11514, or 11591 for a body that decodes to more than the limit.
void decompressHttpResponse(std::vector<char>& buffer, uint64_t maxOutput);

}  // namespace net::internal
