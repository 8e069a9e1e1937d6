#pragma once
// The two checksums of the program's own file formats: CRC-16 in the sync
// data file's header, CRC-32 inside enciphered configuration values.

#include <cstddef>
#include <cstdint>

namespace tools {

// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0, no
// final XOR. "123456789" gives 0xBB3D.
uint16_t crc16(size_t length, const void* bytes);

// CRC-32 of IEEE 802.3 and zlib: polynomial 0x04C11DB7 reflected
// (0xEDB88320), initial value 0xFFFFFFFF, final complement. "123456789"
// gives 0xCBF43926.
uint32_t crc32(size_t length, const void* bytes);

}  // namespace tools
