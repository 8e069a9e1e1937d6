// The gzip body decoder on members whose trailer or surroundings are odd:
// the whole-member decode takes its size from the trailer, and whatever it
// cannot vouch for must come out as the streaming decoder has it.

#include "gzipTestSupport.h"
#include "net/gzipDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using net_test::le32;
using net_test::rawDeflate;

// Starts from 0, the initial value zlib's crc32 expects for a new checksum.
uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// A member with the CRC and length given (the right ones unless told).
std::string member(const std::string& data, uint32_t crc, uint32_t length) {
    // The length 10 is spelled out because the header contains zero bytes, at which a plain string
    // literal would end. The raw deflate data follows, then the eight trailer bytes: the CRC and
    // the length, both little-endian. Passing them in separately lets a test make a trailer that
    // contradicts its data.
    return std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + rawDeflate(data) + le32(crc) + le32(length);
}
std::string member(const std::string& data) {
    return member(data, crcOf(data), static_cast<uint32_t>(data.size()));
}

// Text that does not compress to nothing: feed-like words in a random order.
std::string feedLikeText(size_t size) {
    static const char* const kWords[] = {"<item>", "<title>", "news ", "of the ", "day</title>", "<link>https://",
                                         "example.org/", "</item>\n", "&amp; ", "caf\xC3\xA9 "};
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) text += kWords[random() % std::size(kWords)];
    // The loop stops only after reaching the size and may overshoot by part of a word; this cuts
    // the text to the exact length.
    text.resize(size);
    return text;
}

struct Result {
    std::string body;
    std::string error;
};

// Works on a copy, because the decoder replaces the buffer in place. After an exception the body
// stays empty, which is why the failing rows expect "" there.
Result decode(const std::string& body, uint64_t limit) {
    std::vector<char> buffer(body.begin(), body.end());
    Result result;
    try {
        net::internal::decompressHttpResponse(buffer, limit);
        result.body.assign(buffer.begin(), buffer.end());
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

TEST(GzipDecoderTest, TrailersAndSurroundingsDecodeAsTheStreamHasThem) {
    const std::string small = "<rss version=\"2.0\"><channel><title>T</title></channel></rss>";
    // Larger than the stream decoder's step, so that it grows its output.
    const std::string large = feedLikeText(300 * 1000);
    // 2 MiB of zeros, twice the limit of 1 << 20 = 1048576 bytes used by the last rows. One of
    // those rows claims only 1000 bytes in its trailer and must still be stopped by the limit, so
    // the claimed length cannot be what the limit is checked against.
    const std::string zeros(2 << 20, '\0');
    const uint32_t largeSize = static_cast<uint32_t>(large.size());
    const uint64_t kLimit = 64ull << 20;
    const std::string kCorrupt = "Gzip decompression failure: rc=-3";
    const std::string kTooLarge = "The decompressed HTTP response exceeds the limit of 1048576 bytes.";
    struct Case {
        const char* name;
        std::string body;
        uint64_t limit;
        std::string expectedBody;
        std::string expectedError;
    };
    // A trailer that disagrees with the data ends in zlib's data error, -3, whether the length is
    // off by one, zero or far too large. Data that stops early ends in -5, the buffer error. Bytes
    // after the first member do not count as a fault, and a body of exactly 1 << 20 bytes still
    // passes the limit.
    const std::vector<Case> cases = {
        {"small member", member(small), kLimit, small, ""},
        {"large member", member(large), kLimit, large, ""},
        {"an empty document", member(""), kLimit, "", ""},
        {"bytes after the member are left alone", member(large) + "garbage after", kLimit, large, ""},
        {"a second member is not read", member(small) + member(large), kLimit, small, ""},
        {"trailer claims one byte less", member(large, crcOf(large), largeSize - 1), kLimit, "", kCorrupt},
        {"trailer claims one byte more", member(large, crcOf(large), largeSize + 1), kLimit, "", kCorrupt},
        {"trailer claims nothing", member(large, crcOf(large), 0), kLimit, "", kCorrupt},
        {"wrong CRC", member(large, crcOf(large) ^ 1, largeSize), kLimit, "", kCorrupt},
        {"a length the bytes cannot hold", member(small, crcOf(small), 0x7FFFFFFF), kLimit, "", kCorrupt},
        {"cut in the trailer", member(large).substr(0, member(large).size() - 3), kLimit, "",
         "Gzip decompression failure: rc=-3"},
        {"cut in the data", member(large).substr(0, 2000), kLimit, "", "Gzip decompression failure: rc=-5"},
        {"exactly at the limit", member(std::string(1 << 20, 'a')), 1 << 20, std::string(1 << 20, 'a'), ""},
        {"over the limit, said so", member(zeros), 1 << 20, "", kTooLarge},
        {"over the limit, trailer claims little", member(zeros, crcOf(zeros), 1000), 1 << 20, "", kTooLarge},
    };
    for (const Case& c : cases) {
        const Result result = decode(c.body, c.limit);
        EXPECT_EQ(result.error, c.expectedError) << c.name;
        // Compares inside EXPECT_TRUE so that a failure prints the size and not 300000 bytes of
        // text.
        EXPECT_TRUE(result.body == c.expectedBody) << c.name << ": " << result.body.size() << " bytes";
    }
}

}  // namespace
