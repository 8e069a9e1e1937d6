/*
 * Tests scheduled run times: their compact stored text, their display text, and the search for the
 * next moment at which one falls due. The calendar cases are written as local wall-clock text,
 * turned into seconds by one helper and back into text by another, so both conversions depend on
 * the time zone in force. A test therefore sets its zone before it converts anything. The expected
 * texts carry the zone abbreviation and weekday, which exposes a result that is an hour or a day
 * off.
 */
#include "tools/scheduledRunTime.h"

#include "testing/scopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

using testing_support::ScopedTimeZone;

using tools::ScheduledRunTime;

// "YYYY-MM-DD HH:MM:SS" local time; the zone's first reading when ambiguous.
int64_t localTime(const char* text) {
    tm t{};
    if (!strptime(text, "%Y-%m-%d %H:%M:%S", &t)) ADD_FAILURE() << "bad fixture time " << text;
    // With -1, mktime works out for itself whether summer time applies. Left at 0, 06:00 on a June
    // day in Berlin would be read as winter time and come out as 07:00 CEST.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string localText(int64_t value) {
    time_t t = static_cast<time_t>(value);
    tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    // The zone abbreviation tells apart two moments with the same clock reading, such as 02:30
    // CEST and 02:30 CET on the night the clocks go back.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %Z %a", &local);
    return buffer;
}

// Gives "null" for text that does not parse, so one table can hold accepted and rejected input
// alike.
std::string parsedBack(const std::string& text) {
    auto runTime = ScheduledRunTime::parse(text);
    return runTime ? runTime->toString() : "null";
}

TEST(ScheduledRunTime, StoredForm) {
    EXPECT_EQ(ScheduledRunTime(1, 540, 1).toString(), "*1/540");
    EXPECT_EQ(ScheduledRunTime(5, 1110, 2).toString(), "*5^/1110");
    EXPECT_EQ(ScheduledRunTime(6, 0, 3).toString(), "*6$/0");
    EXPECT_EQ(ScheduledRunTime(8, 435, 1).toString(), "*8/435");
    EXPECT_EQ(ScheduledRunTime(15, 360).toString(), "15/360");
    EXPECT_EQ(ScheduledRunTime(999, 1380).toString(), "$/1380");
    EXPECT_EQ(ScheduledRunTime(1, 540, 4).toString(), "???");
    EXPECT_EQ(ScheduledRunTime(1, 540, 0).toString(), "???");
}

TEST(ScheduledRunTime, Parse) {
    struct Case {
        const char* text;
        const char* storedBack;
    };
    // Letters after a day of the month are dropped ("15th" becomes 15), but after a weekday only
    // "^" or "$" is accepted. A day of the month must be 1 to 31, so an overlong one is rejected,
    // while an overlong minute count is capped at 2147483647. Minutes may exceed a day, as 5000
    // does.
    const Case cases[] = {
        {"*1/540", "*1/540"},
        {"*5^/1110", "*5^/1110"},
        {"*3$/60", "*3$/60"},
        {"15/360", "15/360"},
        {"$/1380", "$/1380"},
        {"*1^/0", "*1^/0"},
        {"15th/360", "15/360"},
        {"31/5000", "31/5000"},
        {"*1x/540", "null"},
        {"0/360", "null"},
        {"32/360", "null"},
        {"*1/abc", "null"},
        {"15", "null"},
        {"", "null"},
        {"*/540", "null"},
        {"*", "null"},
        {"$x/5", "null"},
        {"15/", "null"},
        {"*1/ 0", "null"},
        {"99999999999/5", "null"},
        {"1/99999999999", "1/2147483647"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsedBack(c.text), c.storedBack) << c.text;
    auto firstMonday = ScheduledRunTime::parse("*1^/0");
    ASSERT_TRUE(firstMonday);
    int32_t occurrence = 0;
    EXPECT_EQ(firstMonday->getDay(&occurrence), 1);
    // Occurrence 2 stands for the first such weekday of the month, not the second.
    EXPECT_EQ(occurrence, 2);
    EXPECT_EQ(firstMonday->getKind(), ScheduledRunTime::weekly);
    EXPECT_EQ(ScheduledRunTime::parse("$/5")->getDay(), 999);
}

TEST(ScheduledRunTime, ListsSkipWhatDoesNotParse) {
    // The list starts with an entry so that the test shows parsing replaces old contents instead
    // of appending to them.
    std::vector<ScheduledRunTime> list{ScheduledRunTime(3, 3)};
    tools::parseScheduledRunTimes("*1/540, bad ,$/1380,,", list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(tools::scheduledRunTimesToString(list), "*1/540,$/1380");
    tools::parseScheduledRunTimes("", list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(tools::scheduledRunTimesToString(list), "");
}

TEST(ScheduledRunTime, DisplayForm) {
    struct Case {
        ScheduledRunTime runTime;
        const char* text;
    };
    // Weekly days run from 0 for Sunday to 6 for Saturday, then 7 for daily, 8 for weekdays and 9
    // for weekends. The two kinds have different ranges: day 0 is valid weekly but not monthly,
    // and 12 is valid monthly but not weekly. For the time, 1110 is 18 * 60 + 30, hence 18:30.
    const Case cases[] = {
        {ScheduledRunTime(1, 540, 1), "Every Monday at 09:00"},
        {ScheduledRunTime(5, 1110, 2), "First Friday of each month at 18:30"},
        {ScheduledRunTime(0, 5, 3), "Last Sunday of each month at 00:05"},
        {ScheduledRunTime(7, 60, 1), "Daily at 01:00"},
        {ScheduledRunTime(8, 435, 1), "Weekdays at 07:15"},
        {ScheduledRunTime(9, 1439, 1), "Weekends at 23:59"},
        {ScheduledRunTime(999, 1380), "Last day of each month at 23:00"},
        {ScheduledRunTime(1, 360), "1st of each month at 06:00"},
        {ScheduledRunTime(22, 360), "22nd of each month at 06:00"},
        {ScheduledRunTime(13, 360), "13th of each month at 06:00"},
        {ScheduledRunTime(31, 360), "31st of each month at 06:00"},
        {ScheduledRunTime(1, 540, 4), "???"},
        {ScheduledRunTime(0, 540), "???"},
        {ScheduledRunTime(12, 540, 1), "???"},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::scheduledRunTimeText(c.runTime), c.text) << c.runTime.toString();
}

struct NextCase {
    const char* runTime;
    const char* from;
    const char* expected;
};

void checkNext(const NextCase& c) {
    auto runTime = ScheduledRunTime::parse(c.runTime);
    // This must come before the dereference below. A failure leaves only this helper, so the
    // caller's loop goes on with its next case.
    ASSERT_TRUE(runTime) << c.runTime;
    int64_t from = localTime(c.from);
    int64_t next = runTime->nextRunTime(from);
    // Equality is allowed: a start exactly on a run time yields that same moment, and one second
    // later yields the following run.
    EXPECT_GE(next, from) << c.runTime << " from " << c.from;
    EXPECT_EQ(localText(next), c.expected) << c.runTime << " from " << c.from;
}

TEST(ScheduledRunTime, NextRunAcrossDaysMonthsAndYears) {
    ScopedTimeZone zone("Europe/Berlin");
    // A day the month lacks falls back to its last day, so 31 gives 30 April and 28 February. Once
    // this month's run has passed, the search moves on a month: the first Friday of May 2025 is
    // the 2nd at 18:30, so a start at 20:00 that evening gives 6 June. The last row crosses the
    // end of February 2100, which is not a leap year.
    const NextCase cases[] = {
        {"31/720", "2025-04-02 10:00:00", "2025-04-30 12:00:00 CEST Wed"},
        {"*1/540", "2025-03-03 09:00:00", "2025-03-03 09:00:00 CET Mon"},
        {"*1/540", "2025-03-03 09:00:01", "2025-03-10 09:00:00 CET Mon"},
        {"*1/540", "2025-03-03 08:59:59", "2025-03-03 09:00:00 CET Mon"},
        {"*5^/1110", "2025-05-09 08:00:00", "2025-06-06 18:30:00 CEST Fri"},
        {"*5^/1110", "2025-05-02 20:00:00", "2025-06-06 18:30:00 CEST Fri"},
        {"*5^/1110", "2025-05-01 08:00:00", "2025-05-02 18:30:00 CEST Fri"},
        {"*5^/1110", "2025-12-12 08:00:00", "2026-01-02 18:30:00 CET Fri"},
        {"*5$/1110", "2025-01-01 00:00:00", "2025-01-31 18:30:00 CET Fri"},
        {"*5$/1110", "2025-01-31 19:00:00", "2025-02-28 18:30:00 CET Fri"},
        {"*8/435", "2025-03-07 08:00:00", "2025-03-10 07:15:00 CET Mon"},
        {"*8/435", "2025-03-05 07:00:00", "2025-03-05 07:15:00 CET Wed"},
        {"*9/600", "2025-03-03 12:00:00", "2025-03-08 10:00:00 CET Sat"},
        {"*9/600", "2025-03-08 12:00:00", "2025-03-09 10:00:00 CET Sun"},
        {"*7/0", "2025-12-31 00:00:01", "2026-01-01 00:00:00 CET Thu"},
        {"$/1380", "2024-02-10 00:00:00", "2024-02-29 23:00:00 CET Thu"},
        {"$/1380", "2025-02-10 00:00:00", "2025-02-28 23:00:00 CET Fri"},
        {"$/1380", "2025-12-31 23:30:00", "2026-01-31 23:00:00 CET Sat"},
        {"31/360", "2025-01-31 07:00:00", "2025-02-28 06:00:00 CET Fri"},
        {"29/360", "2024-02-01 00:00:00", "2024-02-29 06:00:00 CET Thu"},
        {"15/360", "2025-12-20 00:00:00", "2026-01-15 06:00:00 CET Thu"},
        {"15/360", "2025-06-15 06:00:00", "2025-06-15 06:00:00 CEST Sun"},
        {"1/0", "2100-02-28 12:00:00", "2100-03-01 00:00:00 CET Mon"},
    };
    for (const NextCase& c : cases) checkNext(c);
}

TEST(ScheduledRunTime, NextRunKeepsItsWallClockTimeAcrossDaylightSavingChanges) {
    {
        // Each zone object lives in its own block, so the Berlin one is destroyed before the New
        // York one is created.
        ScopedTimeZone zone("Europe/Berlin");
        // Adding fixed 24-hour days would miss these times. From 10:00 CET on 29 March to 09:00
        // CEST the next day is 22 hours, not 23.
        const NextCase cases[] = {
            // Planned in winter time for a moment in summer time and back.
            {"*0/540", "2025-03-29 10:00:00", "2025-03-30 09:00:00 CEST Sun"},
            {"*7/540", "2025-10-25 12:00:00", "2025-10-26 09:00:00 CET Sun"},
            {"1/540", "2025-03-15 12:00:00", "2025-04-01 09:00:00 CEST Tue"},
            {"*0$/180", "2025-10-01 00:00:00", "2025-10-26 03:00:00 CET Sun"},
            // 02:30 does not exist on 30 March: the moment after the gap.
            {"*7/150", "2025-03-30 01:00:00", "2025-03-30 03:30:00 CEST Sun"},
            // 02:30 occurs twice on 26 October: the first one.
            {"*7/150", "2025-10-26 00:00:00", "2025-10-26 02:30:00 CEST Sun"},
        };
        for (const NextCase& c : cases) checkNext(c);

        // From the second 02:15 (01:15 UTC) the next 02:30 is the second one,
        // not the first, which lies before it.
        auto runTime = ScheduledRunTime::parse("*7/150");
        // Given as a number because the local text 02:15 is ambiguous on this night. The expected
        // result is 900 seconds later, while the first 02:30 lies 45 minutes before the start.
        int64_t secondQuarterPast = 1761441300;  // 2025-10-26 01:15:00 UTC
        int64_t next = runTime->nextRunTime(secondQuarterPast);
        EXPECT_EQ(next, 1761442200);  // 01:30 UTC
        EXPECT_EQ(localText(next), "2025-10-26 02:30:00 CET Sun");
    }
    {
        ScopedTimeZone zone("America/New_York");
        // The clocks go back here on 2 November 2025, so midnight on the 1st is still EDT and
        // 01:30 on the 2nd occurs twice, with the EDT reading expected.
        const NextCase cases[] = {
            {"*0/540", "2025-03-08 12:00:00", "2025-03-09 09:00:00 EDT Sun"},
            {"*0/540", "2025-11-01 12:00:00", "2025-11-02 09:00:00 EST Sun"},
            {"1/0", "2025-10-15 00:00:00", "2025-11-01 00:00:00 EDT Sat"},
            {"*0^/90", "2025-10-06 00:00:00", "2025-11-02 01:30:00 EDT Sun"},
            {"$/1380", "2025-03-01 00:00:00", "2025-03-31 23:00:00 EDT Mon"},
        };
        for (const NextCase& c : cases) checkNext(c);
    }
}

TEST(ScheduledRunTime, RunTimesThatNeverFallGiveZero) {
    ScopedTimeZone zone("Europe/Berlin");
    int64_t from = localTime("2025-03-03 09:00:00");
    // Zero means that no run exists, so a caller has to check for it before using the result as a
    // time. The causes here are a weekly day above 9, a negative day, day 0 of a month and a
    // negative minute count.
    EXPECT_EQ(ScheduledRunTime(12, 540, 1).nextRunTime(from), 0);
    EXPECT_EQ(ScheduledRunTime(-1, 540, 1).nextRunTime(from), 0);
    EXPECT_EQ(ScheduledRunTime(0, 540).nextRunTime(from), 0);
    EXPECT_EQ(ScheduledRunTime(1, -5, 1).nextRunTime(from), 0);
}

TEST(ScheduledRunTime, MonthHelpers) {
    EXPECT_EQ(tools::daysInMonth(2024, 2), 29);
    EXPECT_EQ(tools::daysInMonth(1900, 2), 28);
    EXPECT_EQ(tools::daysInMonth(2000, 2), 29);
    EXPECT_EQ(tools::daysInMonth(2025, 4), 30);
    // Both arguments are changed in place, and December must carry into the year.
    int32_t year = 2025, month = 12;
    tools::advanceMonth(year, month);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 1);
}

}  // namespace
