/*
 * Checks the library's CRC-16 and CRC-32 against known results for one short text, and against a
 * slow reference computed here for pseudo-random bytes of several lengths.
 */
#include "tools/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Bit by bit, straight from the definition of a reflected CRC.
uint32_t slowCrc(const std::vector<unsigned char>& bytes, uint32_t polynomial, uint32_t init, uint32_t finalXor) {
    uint32_t crc = init;
    for (unsigned char b : bytes) {
        // The reflected form takes the lowest bit first, so the byte enters at the low end and the
        // register shifts right.
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    }
    return crc ^ finalXor;
}

TEST(Crc, CheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(tools::crc16(9, digits), 0xBB3D);
    EXPECT_EQ(tools::crc32(9, digits), 0xCBF43926u);
    EXPECT_EQ(tools::crc16(0, digits), 0);
    EXPECT_EQ(tools::crc32(0, digits), 0u);
    EXPECT_EQ(tools::crc16(0, nullptr), 0);
    EXPECT_EQ(tools::crc32(0, nullptr), 0u);
}

TEST(Crc, AgreesWithTheBitwiseDefinition) {
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 engine(1234);
    for (size_t length : {1u, 2u, 3u, 7u, 64u, 255u, 256u, 1000u, 4099u}) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes) b = static_cast<unsigned char>(engine());
        EXPECT_EQ(tools::crc16(bytes.size(), bytes.data()), slowCrc(bytes, 0xA001, 0, 0)) << length;
        EXPECT_EQ(tools::crc32(bytes.size(), bytes.data()), slowCrc(bytes, 0xEDB88320, 0xFFFFFFFF, 0xFFFFFFFF))
            << length;
    }
}

}  // namespace
