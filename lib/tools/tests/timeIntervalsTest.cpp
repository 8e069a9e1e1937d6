/*
 * Checks lists of time spans within a day, given in seconds since midnight: which span covers a
 * moment, how stored text is read and written, and how the list is displayed. Most cases build a
 * list from text and query it with a second of the day or with an absolute time. Absolute times
 * are converted in the local time zone, so the test that uses them fixes the zone first and keeps
 * it for as long as it runs.
 */
#include "tools/timeIntervals.h"

#include "testing/scopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

namespace {

using testing_support::ScopedTimeZone;

using tools::TimeIntervals;

// mktime reads the fields in the current local zone, so a ScopedTimeZone must already be in force.
// tm counts years from 1900 and months from 0: July 2025 becomes 125 and 6. The -1 lets mktime
// work out whether summer time applies.
int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Drops the result of parse(), so malformed text silently gives the spans read before the error.
TimeIntervals parsed(const std::string& text) {
    TimeIntervals intervals;
    intervals.parse(text);
    return intervals;
}

// Both bounds belong to the span: 10800-14400 is active at 14400 and not at 14401. An end of 0
// stands for midnight at the end of the day. Any other end below the start does not wrap round:
// 79200-3600 is inactive at both 80000 and 1000.
TEST(TimeIntervals, ActiveIntervalIncludesBothBoundsAndEndZeroIsMidnight) {
    struct Case {
        const char* intervals;
        int32_t seconds;
        bool active;
    };
    const Case cases[] = {
        {"0-86400", 0, true},
        {"0-86400", 86399, true},
        {"0-0", 0, true},
        {"0-0", 86399, true},
        {"3600-0", 3599, false},
        {"3600-0", 3600, true},
        {"3600-0", 86399, true},
        {"79200-3600", 80000, false},
        {"79200-3600", 1000, false},
        {"10800-14400", 14400, true},
        {"10800-14400", 14401, false},
        {"10800-14400", 10799, false},
        {"", 0, false},
    };
    // The three output pointers are optional and may be null.
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.intervals).findActiveIntervalForSeconds(c.seconds, nullptr, nullptr, nullptr), c.active)
            << c.intervals << " at " << c.seconds;
}

TEST(TimeIntervals, FirstMatchingIntervalIsReported) {
    // The spans overlap on purpose. Second 160 lies in all three and 250 in the last two; list
    // order decides, not the narrowest fit, so the indexes are 0 and 1.
    TimeIntervals intervals = parsed("100-200,0-0,150-300");
    int32_t start = -1, end = -1, index = -1;
    ASSERT_TRUE(intervals.findActiveIntervalForSeconds(160, &start, &end, &index));
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 200);
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(intervals.findActiveIntervalForSeconds(250, &start, &end, &index));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 86400);  // reported as the end of the day, held as 0
    EXPECT_EQ(index, 1);
    EXPECT_EQ(intervals.getEnd(1), 0);
}

TEST(TimeIntervals, DefaultIsTheWholeDayInLocalTime) {
    ScopedTimeZone zone("Europe/Berlin");
    TimeIntervals whole;
    EXPECT_EQ(whole.getCount(), 1u);
    EXPECT_TRUE(whole.findActiveIntervalAt(localSeconds(2025, 7, 1, 0, 0, 0), nullptr, nullptr, nullptr));
    EXPECT_TRUE(whole.findActiveIntervalAt(localSeconds(2025, 7, 1, 23, 59, 59), nullptr, nullptr, nullptr));
    // Independent of the clock, because the default list covers the whole day.
    EXPECT_TRUE(whole.isActiveNow());
    TimeIntervals none{TimeIntervals::Empty{}};
    EXPECT_FALSE(none.isActiveNow());

    // 03:00 to 04:00 local time, in summer and in winter.
    TimeIntervals blackout = parsed("10800-14400");
    // In July this zone is two hours ahead of UTC, so 03:30 is 01:30 UTC, or second 5400. Using
    // UTC would miss the span.
    EXPECT_TRUE(blackout.findActiveIntervalAt(localSeconds(2025, 7, 1, 3, 30, 0), nullptr, nullptr, nullptr));
    EXPECT_TRUE(blackout.findActiveIntervalAt(localSeconds(2025, 1, 15, 4, 0, 0), nullptr, nullptr, nullptr));
    EXPECT_FALSE(blackout.findActiveIntervalAt(localSeconds(2025, 1, 15, 4, 0, 1), nullptr, nullptr, nullptr));
    EXPECT_FALSE(blackout.findActiveIntervalAt(localSeconds(2025, 7, 1, 2, 30, 0), nullptr, nullptr, nullptr));
}

// Reading stops at the first place where no number can start, and this still counts as well
// formed: "abc" and a trailing comma pass. Once a start has been read, a '-' must follow directly
// and then an end, or the result is false, with earlier spans kept. Spaces are accepted before a
// number but not before the '-'. A number too large to hold is treated like no number at all.
TEST(TimeIntervals, StoredTextIsReadAsFarAsItIsWellFormed) {
    struct Case {
        const char* text;
        const char* storedBack;
        bool wellFormed;
    };
    const Case cases[] = {
        {"10800-14400", "10800-14400", true},
        {"0-3600,79200-0", "0-3600,79200-0", true},
        {" 0- 3600, 79200-0", "0-3600,79200-0", true},
        {"10800-14400,junk", "10800-14400", true},
        {"10800-14400,", "10800-14400", true},
        {"abc", "", true},
        {"", "", true},
        {"100", "", false},
        {"100-", "", false},
        {"100 -200", "", false},
        {"100-200;300-400", "100-200", true},
        {"100-200,300+400", "100-200", false},
        {"79200-3600", "79200-3600", true},
        {"99999999999-1", "", true},
    };
    for (const Case& c : cases) {
        // Starts with the default whole-day span, so the empty results also show that parse()
        // replaces the old contents even when it fails.
        TimeIntervals intervals;
        EXPECT_EQ(intervals.parse(c.text), c.wellFormed) << c.text;
        EXPECT_EQ(intervals.storedText(), c.storedBack) << c.text;
    }
}

// Seconds are shown when they are not zero: 5430 is 01:30:30, while 3600 is 01:00. An end added as
// 0 prints as 00:00, but the default span prints its end as 24:00.
TEST(TimeIntervals, DisplayForm) {
    TimeIntervals intervals{TimeIntervals::Empty{}};
    EXPECT_EQ(intervals.toString(), "[]");
    intervals.addInterval(3600, 5430);
    intervals.addInterval(86399, 0);
    EXPECT_EQ(intervals.toString(), "[[01:00-01:30:30],[23:59:59-00:00]]");
    std::ostringstream out;
    out << TimeIntervals();
    EXPECT_EQ(out.str(), "[[00:00-24:00]]");
    EXPECT_EQ(tools::secondsOfDayText(86400), "24:00");
    EXPECT_EQ(tools::secondsOfDayText(59), "00:00:59");
    // clear() leaves no spans, which means never active, not the whole day of a new object.
    intervals.clear();
    EXPECT_EQ(intervals.getCount(), 0u);
}

}  // namespace
