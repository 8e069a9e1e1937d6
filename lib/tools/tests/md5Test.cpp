/*
 * Checks MD5 against known digests, through the one-call functions and the piecewise Md5 object.
 * The overloads for strings, byte vectors and raw pointers must agree, and update calls followed
 * by finish must give what a single call gives.
 */
#include "tools/md5.h"

#include <gtest/gtest.h>

namespace {

TEST(Md5Test, Rfc1321TestSuite) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::md5Hex(c.input), c.digest) << c.input;
        std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(tools::md5Hex(bytes), c.digest) << c.input;
        EXPECT_EQ(tools::md5Hex(c.input.data(), c.input.size()), c.digest) << c.input;
    }
}

TEST(Md5Test, DigestBytesMatchTheHexForm) {
    tools::Md5Digest digest = tools::md5Digest(std::string("abc"));
    // The hex form of this digest starts with "90" and ends with "72".
    EXPECT_EQ(digest[0], 0x90);
    EXPECT_EQ(digest[15], 0x72);
    EXPECT_EQ(tools::md5Digest(std::vector<uint8_t>{'a', 'b', 'c'}), digest);
    // A null pointer with length zero counts as empty input.
    EXPECT_EQ(tools::md5Digest(nullptr, 0), tools::md5Digest(std::string()));
}

// Padding adds one byte and an eight-byte length, so 55 bytes still fit in one block while 56 need
// a second.
TEST(Md5Test, PiecewiseUpdatesGiveTheSameDigest) {
    // Lengths around the 56- and 64-byte block edges, fed in uneven pieces.
    for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i * 7 % 26);
        tools::Md5 md5;
        // pos moves by the old step before the next one is worked out: 1, 4, 13, 6, 2, 7 and so
        // on, up to 17. substr shortens the last piece.
        for (std::size_t pos = 0, step = 1; pos < text.size(); pos += step, step = step * 3 % 17 + 1)
            md5.update(std::string_view(text).substr(pos, step));
        EXPECT_EQ(md5.finish(), tools::md5Digest(text)) << length;
    }
}

TEST(Md5Test, HexIsAlways32LowerCaseDigits) {
    for (const std::string& input : {std::string(), std::string(1, '\0'), std::string(200, '\xFF')}) {
        std::string hex = tools::md5Hex(input);
        // A digest byte below 16 must keep its leading zero, or the text comes out shorter.
        ASSERT_EQ(hex.size(), 32u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
}

}  // namespace
