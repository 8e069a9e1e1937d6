#include "tools/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tools {

namespace {

constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

void Md5::transform(const uint8_t* block) {
    uint32_t m[16];
    // The words are little-endian: on such a processor they are the bytes
    // as they stand (the compiler made vector shuffles of the assembly by
    // bytes, a tenth of the block's instructions).
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(m, block, sizeof m);
    } else {
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
                   (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
                   (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // One step; unrolled, its message index, constant and shift are
    // constants and the rotation of a, b, c, d is only renaming, which
    // makes the digest about twice as fast as a loop that computes them
    // (the item fingerprints hash every text of every item).
    auto step = [&](int i, uint32_t f, int g) {
        const uint32_t next = b + rotateLeft((a + kSines[i] + m[g]) + f, kShifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    auto step2 = [&](int i, uint32_t early, uint32_t late, int g) {
        const uint32_t next = b + rotateLeft((a + kSines[i] + m[g] + early) + late, kShifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    // The round functions in forms equal to the standard ones whose terms
    // without b, the value just computed, come first: the processor works
    // them out while b is still on its way (in the second round the two
    // terms have no bit in common, so their sum is their union).
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) step(i, d ^ (b & (c ^ d)), i);
#pragma GCC unroll 16
    for (int i = 16; i < 32; ++i) step2(i, c & ~d, d & b, (5 * i + 1) % 16);
#pragma GCC unroll 16
    for (int i = 32; i < 48; ++i) step(i, (c ^ d) ^ b, (3 * i + 5) % 16);
#pragma GCC unroll 16
    for (int i = 48; i < 64; ++i) step(i, c ^ (b | ~d), (7 * i) % 16);
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void* bytes, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::size_t used = static_cast<std::size_t>(length_ % 64);
    length_ += length;
    if (used) {
        std::size_t take = std::min(length, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take;
        length -= take;
        if (used + take < 64) return;
        transform(buffer_);
    }
    for (; length >= 64; p += 64, length -= 64) transform(p);
    if (length) std::memcpy(buffer_, p, length);
}

Md5Digest Md5::finish() {
    const uint64_t bits = length_ * 8;
    static constexpr uint8_t padding[64] = {0x80};
    std::size_t used = static_cast<std::size_t>(length_ % 64);
    update(padding, used < 56 ? 56 - used : 120 - used);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(lengthBytes, 8);
    Md5Digest digest;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
    return digest;
}

Md5Digest md5Digest(const void* bytes, std::size_t length) {
    Md5 md5;
    if (length) md5.update(bytes, length);
    return md5.finish();
}

Md5Digest md5Digest(const std::vector<uint8_t>& bytes) { return md5Digest(bytes.data(), bytes.size()); }
Md5Digest md5Digest(const std::string& bytes) { return md5Digest(bytes.data(), bytes.size()); }

std::string md5Hex(const void* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    Md5Digest digest = md5Digest(bytes, length);
    std::string out(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xF];
    }
    return out;
}

std::string md5Hex(const std::string& bytes) { return md5Hex(bytes.data(), bytes.size()); }
std::string md5Hex(const std::vector<uint8_t>& bytes) { return md5Hex(bytes.data(), bytes.size()); }

}  // namespace tools
