#pragma once
// A whole buffer through zlib's deflate with the caller's framing: raw
// deflate (window bits -15), zlib (15) or gzip (31). For tests that need
// coded bodies made by zlib itself; a test program that includes this
// links zlib.

#include <zlib.h>

#include <string>

namespace testing_support {

inline std::string zlibDeflate(const std::string& data, int level, int windowBits, int memLevel = 8) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace testing_support
