#pragma once
// The stored blob form as zlib itself makes it (the 4-byte little-endian
// length, then compress2's level-9 stream under the running exclusive-or),
// and the way zlib alone reads one back: the reference for what every
// existing archive holds. A test program that includes this links zlib.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<uint8_t> zlibStoredBlob(const void* data, size_t length) {
    uLongf size = compressBound(static_cast<uLong>(length));
    std::vector<uint8_t> blob(4 + size);
    static const Bytef nothing = 0;
    if (compress2(blob.data() + 4, &size, length ? static_cast<const Bytef*>(data) : &nothing,
                  static_cast<uLong>(length), 9) != Z_OK)
        return {};
    blob.resize(4 + size);
    for (int i = 0; i < 4; ++i) blob[static_cast<size_t>(i)] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
    for (size_t k = 0; k < size; ++k) blob[4 + k] ^= static_cast<uint8_t>((blob[0] + k) & 0xFF);
    return blob;
}

template <typename Bytes>
std::vector<uint8_t> zlibStoredBlob(const Bytes& bytes) {
    return zlibStoredBlob(bytes.data(), bytes.size());
}

// The mask undone, then uncompress into the length field's bytes (with a
// byte over, so that a stream longer than its field shows). False when
// zlib refuses the blob.
inline bool zlibReadsStoredBlob(const std::vector<uint8_t>& blob, std::string& text) {
    if (blob.size() < 4) return false;
    std::vector<uint8_t> stream(blob.begin() + 4, blob.end());
    for (size_t k = 0; k < stream.size(); ++k) stream[k] ^= static_cast<uint8_t>((blob[0] + k) & 0xFF);
    const size_t length = blob[0] | (blob[1] << 8) | (blob[2] << 16) | (static_cast<size_t>(blob[3]) << 24);
    std::vector<uint8_t> out(length + 1);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK || size != length) return false;
    text.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

}  // namespace testing_support
