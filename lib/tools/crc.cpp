/*
 * Computes both checksums with one table-driven loop; each public function supplies its table,
 * start value and final step.
 */
#include "tools/crc.h"

#include <array>

namespace tools {

namespace {

// The standard table of a reflected CRC: entry i is i run through eight
// shifts of the polynomial.
constexpr std::array<uint32_t, 256> makeTable(uint32_t polynomial) {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc16Table = makeTable(0xA001);
constexpr std::array<uint32_t, 256> kCrc32Table = makeTable(0xEDB88320);

// The low byte of crc XORed with the input byte picks the entry that stands for eight single-bit
// shifts, so each byte costs one lookup. Null bytes leave crc as it came, whatever the length:
// crc16 then gives 0, and crc32 gives the complement of 0xFFFFFFFF, also 0.
uint32_t run(const std::array<uint32_t, 256>& table, uint32_t crc, size_t length, const void* bytes) {
    if (!bytes) return crc;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    return crc;
}

}  // namespace

uint16_t crc16(size_t length, const void* bytes) {
    return static_cast<uint16_t>(run(kCrc16Table, 0, length, bytes) & 0xFFFF);
}

uint32_t crc32(size_t length, const void* bytes) { return ~run(kCrc32Table, 0xFFFFFFFFu, length, bytes); }

}  // namespace tools
