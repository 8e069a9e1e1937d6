/*
 * Tests the random number, byte and string helpers through properties that hold for any draw, such
 * as ranges, lengths, permitted characters and frequencies. Where a test needs repeatable output
 * it reseeds the ordinary generator, whose state carries on from call to call. The sample sizes
 * are large enough that a correct generator practically cannot miss a bound by chance. Strings are
 * judged by a helper that knows the alphabet in both letter cases.
 */
#include "tools/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Letters in the alphabet also match in upper case: an entry 'b' accepts 'B', since 'b' - 'a' +
// 'A' is 'B'. Other entries match only themselves.
bool inAlphabet(char c) {
    for (const char* p = tools::kRandomStringAlphabet; *p; ++p)
        if (c == *p || (*p >= 'a' && *p <= 'z' && c == *p - 'a' + 'A')) return true;
    return false;
}

TEST(RandomInt, StaysInItsRangeAndReachesBothEnds) {
    struct Case {
        int32_t minimum, maximum;
    };
    for (const Case& c : {Case{5, 5}, Case{-3, 3}, Case{0, 1}, Case{100, 104}}) {
        std::set<int32_t> seen;
        for (int i = 0; i < 2000; ++i) {
            int32_t value = tools::randomInt(c.minimum, c.maximum);
            ASSERT_GE(value, c.minimum);
            ASSERT_LE(value, c.maximum);
            seen.insert(value);
        }
        // With both bounds asserted above, a full count proves that each value in the range turned
        // up: -3..3 must give 3 + 3 + 1 = 7 distinct values.
        EXPECT_EQ(seen.size(), size_t(c.maximum - c.minimum + 1)) << c.minimum << ".." << c.maximum;
    }
}

TEST(RandomInt, OddRangesDoNotBreakIt) {
    EXPECT_EQ(tools::randomInt(7, 3), 7);  // maximum below minimum
    for (int i = 0; i < 100; ++i) {
        // The difference is taken in 64 bits, because a value of zero or more minus INT32_MIN does
        // not fit in 32.
        int32_t value = tools::randomInt(INT32_MIN, INT32_MAX);
        // A value of 0..32767 taken modulo a span wider than it.
        EXPECT_LE(int64_t(value) - INT32_MIN, tools::kRandomValueMax);
    }
}

TEST(RandomBytes, RepeatAfterTheSameSeedAndVary) {
    std::vector<unsigned char> a(256), b(256), c(256);
    tools::seedRandom(42);
    tools::randomBytes(a.size(), a.data());
    tools::seedRandom(42);
    tools::randomBytes(b.size(), b.data());
    // Drawn without reseeding, so this continues the sequence after b and must differ from a.
    tools::randomBytes(c.size(), c.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::set<unsigned char> distinct(a.begin(), a.end());
    // 256 evenly spread draws would give about 162 distinct byte values, so 100 leaves a wide
    // margin.
    EXPECT_GT(distinct.size(), 100u);
    tools::randomBytes(4, nullptr);  // nothing to fill
}

TEST(RandomString, LengthsAndAlphabet) {
    std::set<size_t> lengths;
    bool upper = false, lower = false, digit = false;
    for (int i = 0; i < 2000; ++i) {
        std::string text = tools::randomString(8, nullptr, 6);
        lengths.insert(text.size());
        for (char c : text) {
            ASSERT_TRUE(inAlphabet(c)) << text;
            ASSERT_EQ(std::strchr("aeiloAEILO0uU", c), nullptr) << text;
            upper |= c >= 'A' && c <= 'Z';
            lower |= c >= 'a' && c <= 'z';
            // The range starts at 1 because the assertion above already rules out 0.
            digit |= c >= '1' && c <= '9';
        }
    }
    EXPECT_EQ(lengths, (std::set<size_t>{6, 7, 8}));
    EXPECT_TRUE(upper && lower && digit);
    EXPECT_EQ(tools::randomString(3, nullptr, 5).size(), 5u);  // maximum below minimum
    EXPECT_EQ(tools::randomString(0, nullptr, 0), "");
}

TEST(RandomString, ExtraCharactersAboutOneInTen) {
    const char* extra = ".,;:-_!@$";
    size_t total = 0, fromExtra = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string text = tools::randomString(25, extra, 15);
        ASSERT_GE(text.size(), 15u);
        ASSERT_LE(text.size(), 25u);
        for (char c : text) {
            ++total;
            if (std::strchr(extra, c)) {
                ++fromExtra;
            } else {
                ASSERT_TRUE(inAlphabet(c)) << text;
            }
        }
    }
    // At least 1000 * 15 = 15000 characters are counted, so chance moves the share by far less
    // than the 0.03 allowed on either side of one tenth.
    double share = double(fromExtra) / double(total);
    EXPECT_GT(share, 0.07);
    EXPECT_LT(share, 0.13);
    // An empty extra string behaves like none.
    for (int i = 0; i < 200; ++i)
        for (char c : tools::randomString(10, "", 10)) ASSERT_TRUE(inAlphabet(c));
}

TEST(RandomString, DoesNotFollowTheSeededGenerator) {
    // Tokens are secrets: reseeding the ordinary generator must not repeat them.
    tools::seedRandom(7);
    std::string first = tools::randomString(25, nullptr, 25);
    tools::seedRandom(7);
    std::string second = tools::randomString(25, nullptr, 25);
    EXPECT_NE(first, second);
}

}  // namespace
