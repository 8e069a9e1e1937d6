#pragma once
// Gzip pieces for the tests of coded bodies: little-endian words and raw
// deflate data, made with zlib.

#include "testing/zlibDeflate.h"

#include <zlib.h>

#include <cstdint>
#include <string>

namespace net_test {

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::string rawDeflate(const std::string& data) { return testing_support::zlibDeflate(data, 6, -15); }

}  // namespace net_test
