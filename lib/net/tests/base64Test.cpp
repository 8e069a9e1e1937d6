/*
 * Checks the base64 encoder and decoder through the free functions and through the reusable coder
 * object. Fixed texts are encoded, compared and decoded back, then the decoder gets line breaks,
 * short tails and foreign characters. The decoder reports validity separately from the bytes it
 * hands over, so the tests compare both. The last test calls one coder repeatedly, because its
 * buffer and length carry over between calls.
 */
#include "net/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns the decoded bytes even when the decoder reports failure, since several rows expect
// partial output together with valid == false.
std::string decodedText(std::string_view text, bool pad, bool* valid = nullptr) {
    std::vector<uint8_t> out;
    const bool ok = net::base64Decode(text, out, pad);
    if (valid) *valid = ok;
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(Base64, EncodesTheStandardVectors) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x01", 1), "AQ=="},
        {std::string("\x01\x02", 2), "AQI="},
        {std::string("\x01\x02\x03", 3), "AQID"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::base64Encode(c.in), c.out) << c.in;
        bool valid = false;
        EXPECT_EQ(decodedText(c.out, false, &valid), c.in) << c.out;
        EXPECT_TRUE(valid) << c.out;
    }
}

TEST(Base64, DecodingSkipsWhitespaceAndHandlesPadding) {
    struct Case {
        const char* in;
        bool pad;
        const char* out;
        bool valid;
    } cases[] = {
        {"Zm9v\r\nYmFy", false, "foobar", true},
        {" Zm9v\tYg==\n", false, "foob", true},
        {"Zm9vYg", true, "foob", true},
        {"Zm9vYmE", true, "fooba", true},
        {"Zm9vYg=", true, "foob", true},
        // Without padding a short tail cannot be decoded: it is dropped and
        // reported, never read past.
        {"Zm9vYg", false, "foo", false},
        {"Z", false, "", false},
        {"Zm9v!!!!", false, nullptr, false},
        {"", true, "", true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a result that was not written fails the
        // row.
        bool valid = !c.valid;
        const std::string got = decodedText(c.in, c.pad, &valid);
        // Characters outside the alphabet count as 0 bits.
        EXPECT_EQ(got, c.out ? std::string(c.out) : std::string("foo\0\0\0", 6)) << c.in;
        EXPECT_EQ(valid, c.valid) << c.in;
    }
}

TEST(Base64, CharactersWithTheTopBitDecodeLikeTheirSevenBitForm) {
    std::string text = "Zm9v";
    // Turns 'm' (0x6D) into 0xED. The expected "foo" requires the decoder to look at the low seven
    // bits only.
    text[1] = static_cast<char>(text[1] | 0x80);
    EXPECT_EQ(decodedText(text, false), "foo");
}

TEST(Base64, LongBinaryDataRoundTripsAcrossBufferSteps) {
    std::vector<uint8_t> data(10000);
    // i * 7 alone repeats after 256 bytes; adding i >> 8 shifts each block of 256, so swapped or
    // repeated blocks show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const std::string text = net::base64Encode(data.data(), data.size());
    // 10000 bytes make 3334 groups, the last one padded: 13336 characters.
    EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    std::vector<uint8_t> back;
    EXPECT_TRUE(net::base64Decode(text, back, false));
    EXPECT_EQ(back, data);
}

TEST(Base64, CoderReusedForShorterInputKeepsItsTextTerminated) {
    net::Base64Coder coder;
    // These 36 characters encode to 48, so a missing terminator after "YWI=" would expose the rest
    // of the older text.
    coder.encodeText("a much longer text than the next one");
    coder.encodeText("ab");
    EXPECT_STREQ(coder.encoded(), "YWI=");
    EXPECT_EQ(coder.encodedLength(), 4u);
    // Every group adds three bytes, padding or not; the caller trims them.
    coder.decodeText("YWI=");
    EXPECT_EQ(coder.decodedLength(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(coder.decoded()), 2), "ab");
    net::Base64Coder empty;
    EXPECT_STREQ(empty.encoded(), "");
    empty.encodeText("");
    EXPECT_EQ(empty.encodedLength(), 0u);
}
