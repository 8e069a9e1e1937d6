/*
 * Pins how time intervals in seconds become words and how words become seconds again. Two tables
 * cover the writers, one giving a single unit and one giving weeks, days and clock time; a third
 * covers the reader with accepted and refused texts. The last test joins both directions by
 * reading back what the single-unit writer produced.
 */
#include "tools/dateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

constexpr int32_t day = 86400;

TEST(DateTimeInterval, ElapsedTimeInItsLargestWholeUnit) {
    struct Case {
        int32_t seconds;
        const char* counted;  // omitSingleCount false
        const char* bare;     // omitSingleCount true
    };
    // A unit is used only when it divides the interval exactly: 5400 s is no whole number of
    // hours, so it becomes 90 minutes, and 10 days stay days because they are not whole weeks. A
    // month counts as 30 days and a year as 365, so 360 days are 12 months. Quarter and half hours
    // have names of their own, but only when positive.
    const Case cases[] = {
        {0, "", ""},
        {1, "1 second", "second"},
        {59, "59 seconds", "59 seconds"},
        {61, "61 seconds", "61 seconds"},
        {60, "1 minute", "minute"},
        {900, "quarter hour", "quarter hour"},
        {1800, "half hour", "half hour"},
        {5400, "90 minutes", "90 minutes"},
        {3600, "1 hour", "hour"},
        {7200, "2 hours", "2 hours"},
        {day, "1 day", "day"},
        {10 * day, "10 days", "10 days"},
        {7 * day, "1 week", "week"},
        {14 * day, "2 weeks", "2 weeks"},
        {21 * day, "3 weeks", "3 weeks"},
        {30 * day, "1 month", "month"},
        {60 * day, "2 months", "2 months"},
        {360 * day, "12 months", "12 months"},
        {365 * day, "1 year", "year"},
        {730 * day, "2 years", "2 years"},
        // Negative intervals keep their sign in the count.
        {-60, "-1 minutes", "-1 minutes"},
        {-900, "-15 minutes", "-15 minutes"},
        {-1, "-1 seconds", "-1 seconds"},
        {INT32_MIN, "-2147483648 seconds", "-2147483648 seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::formatElapsedTime(c.seconds, false), c.counted) << c.seconds;
        EXPECT_EQ(tools::formatElapsedTime(c.seconds, true), c.bare) << c.seconds;
    }
}

TEST(DateTimeInterval, DurationsInWeeksDaysAndClockTime) {
    struct Case {
        int32_t seconds;
        const char* text;
    };
    // INT32_MAX is 3550 weeks (2,147,040,000 s) plus 443,647 s, which is 5 days and 11,647 s, or
    // 03:14:07. INT32_MIN is one second longer in magnitude, and that magnitude does not fit in 32
    // signed bits.
    const Case cases[] = {
        {59, "00:00:59"},
        {3600, "01:00:00"},
        {-3600, "- 01:00:00"},
        {90061, "1 day, 01:01:01"},
        {3 * day, "3 days, 00:00:00"},
        {7 * day, "1 week, 00:00:00"},
        {15 * day + 3661, "2 weeks, 1 day, 01:01:01"},
        {INT32_MAX, "3550 weeks, 5 days, 03:14:07"},
        {INT32_MIN, "- 3550 weeks, 5 days, 03:14:08"},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::formatDuration(c.seconds, "never"), c.text) << c.seconds;
    EXPECT_EQ(tools::formatDuration(0, "never"), "never");
    EXPECT_EQ(tools::formatDuration(0, ""), "");
}

TEST(DateTimeInterval, ReadingIntervals) {
    struct Case {
        const char* text;
        std::optional<int32_t> seconds;
    };
    // A unit without a count means one of it and must be singular, while after a count both forms
    // pass. The limit lies between 68 years (2,144,448,000 s) and 69 years (2,175,984,000 s), as
    // INT32_MAX is 2,147,483,647.
    const Case cases[] = {
        {"Hour", 3600},
        {"second", 1},
        {"MINUTE", 60},
        {"week", 604800},
        {"year", 31536000},
        {"2 hours", 7200},
        {"2  Hours", 7200},
        {"1 hour", 3600},
        {"2 HOUR", 7200},
        {"+2 hours", 7200},
        {"3 Weeks", 3 * 604800},
        {"1 month", 2592000},
        {"10 days", 10 * day},
        {"45 seconds", 45},
        {"2x minutes", 120},
        {"quarter hour", 900},
        {"Half Hour", 1800},
        {"quarter hours", 900},
        {"half hours", 1800},
        {"68 years", 68 * 31536000},
        {"2147483647 seconds", INT32_MAX},

        {"hours", std::nullopt},
        {"0 hours", std::nullopt},
        {"-2 hours", std::nullopt},
        {"3 fortnights", std::nullopt},
        {"2 hours ", std::nullopt},
        {" 2 hours", std::nullopt},
        {"2\thours", std::nullopt},
        {"quarter minutes", std::nullopt},
        {"half days", std::nullopt},
        {"many hours", std::nullopt},
        {"quarter", std::nullopt},
        {"", std::nullopt},
        // Beyond 32 bits: refused rather than wrapped.
        {"69 years", std::nullopt},
        {"2147483648 seconds", std::nullopt},
        {"99999999999999999999 hours", std::nullopt},
    };
    for (const auto& c : cases) {
        // No accepted text yields -7, so finding it afterwards shows that a refused text left the
        // output alone.
        int32_t seconds = -7;
        const bool accepted = tools::parseTimeInterval(c.text, &seconds);
        EXPECT_EQ(accepted, c.seconds.has_value()) << "'" << c.text << "'";
        EXPECT_EQ(seconds, c.seconds.value_or(-7)) << "'" << c.text << "'";
        // The output pointer may be omitted to test a text only; the verdict must be the same.
        EXPECT_EQ(tools::parseTimeInterval(c.text), accepted) << "'" << c.text << "'";
    }
}

TEST(DateTimeInterval, WordsWrittenAreWordsRead) {
    // Each value has an exact wording, including the count-free forms such as "hour", so reading
    // it back loses nothing.
    for (int32_t seconds : {1, 45, 60, 900, 1800, 5400, 3600, 7200, day, 3 * day, 7 * day, 30 * day, 365 * day}) {
        for (bool omitSingleCount : {false, true}) {
            const std::string text = tools::formatElapsedTime(seconds, omitSingleCount);
            int32_t read = 0;
            EXPECT_TRUE(tools::parseTimeInterval(text, &read)) << text;
            EXPECT_EQ(read, seconds) << text;
        }
    }
}

}  // namespace
