/*
 * Checks the date readers and writers of tools against fixed moments while the process runs in
 * different time zones. Expected values come from utc(), which ignores TZ, so a result that leans
 * on the local zone shows up as a difference. The parser tables go through checkParser, which
 * repeats them in the three zones and also looks at what a failed parse leaves behind. The
 * formatting tests set one zone per row or per test, and many of their moments lie within seconds
 * or hours of a clock change or a New Year, where the offset or the calendar day is easiest to get
 * wrong.
 */
#include "tools/dateTime.h"

#include "testing/scopedTimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using testing_support::ScopedTimeZone;

// Sets TZ for one scope and puts the previous value back afterwards.
const char* const allZones[] = {"UTC", "Europe/Berlin", "America/New_York"};

// Holds no state for the tests; it exists for the check that runs once before the first of them.
// Tests that set Berlin or New York belong on this fixture, because the C library takes a TZ name
// it can't find for UTC without any error. Parser tests would then pass without having tried
// another zone, and formatting tests would fail by whole hours with no hint of the cause.
class DateTimeZones : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
            struct stat info {};
            // A fatal assertion returns from this function, so when both zone files are missing
            // the first one alone is reported. UTC is not looked up, since it needs no file.
            ASSERT_EQ(stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &info), 0)
                << "zone file of " << zone << " missing: the tzdata package is needed";
        }
    }
};

// A UTC calendar time as a time value, by the C library's own conversion.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Zeroed first, so that the fields not set below hold no random values.
    struct tm fields {};
    // struct tm counts years from 1900 and months from 0: 29 March 2026 goes in as year 126, month
    // 2, day 29.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would read them in the zone TZ names and move
    // the expected values along with the zone under test. It also carries fields that are out of
    // range: day 32 of December would quietly become 1 January, so a mistyped row gives a wrong
    // number and not an error.
    return static_cast<int64_t>(timegm(&fields));
}

// What the output variable holds before each parse. It is a moment in November 1973, a year no
// table uses, so it can't be mistaken for a parsed result.
constexpr int64_t untouched = 123456789;

// One text and the moment it stands for. The result is optional because no number is free to mean
// failure: dates before 1970 are negative, as in the 1960 and 1969 rows, and 0 is a moment too.
struct ParseCase {
    const char* text;
    std::optional<int64_t> expected;  // nullopt: the parse fails
};

// Runs one table against one parser in each zone. Texts without a zone are the sharpest test here:
// "10 Jun 2003 04:00:59" has to be 04:00:59 UTC everywhere, while a parser that took it for local
// time would be two hours off in Berlin. The checks don't stop the loop, so one bad row doesn't
// hide the next, and each message names zone and text because the rows have no names.
void checkParser(bool (*parse)(std::string_view, int64_t&), const std::vector<ParseCase>& cases) {
    for (const char* zone : allZones) {
        // Lives for one turn of the outer loop, so the whole table is read in this zone before the
        // next one is set.
        ScopedTimeZone tz(zone);
        for (const auto& c : cases) {
            // Set anew for each row; otherwise the result of an earlier successful row would be
            // compared with the untouched mark.
            int64_t value = untouched;
            const bool ok = parse(c.text, value);
            if (c.expected) {
                EXPECT_TRUE(ok) << zone << ": '" << c.text << "'";
                EXPECT_EQ(value, *c.expected) << zone << ": '" << c.text << "'";
            } else {
                EXPECT_FALSE(ok) << zone << ": '" << c.text << "'";
                // A failed parse must not write its output, not even a part of the date it had
                // already read.
                EXPECT_EQ(value, untouched) << zone << ": '" << c.text << "'";
            }
        }
    }
}

// The offset is taken away from the written time: 04:00 at +0530 is 22:30 UTC of the day before,
// and 04:00 pdt, seven hours behind, is 11:00. On 1 November 2026 New York's clock shows 01:30
// twice, and the zone name alone tells 05:30 UTC (EDT) from 06:30 UTC (EST).
TEST_F(DateTimeZones, Rfc822DatesReadTheSameInEveryZone) {
    const std::vector<ParseCase> cases = {
        {"Tue, 10 Jun 2003 04:00:00 GMT", utc(2003, 6, 10, 4)},
        {"10 Jun 03 04:00 +0100", utc(2003, 6, 10, 3)},
        {"tue,10 jun 2003 04:00:00 pdt", utc(2003, 6, 10, 11)},
        {"  Tue , 10 Jun 2003 0400 GMT", utc(2003, 6, 10, 4)},
        {"10 Jun 2003 04:00:00 EST", utc(2003, 6, 10, 9)},
        {"10 Jun 2003 04:00:00 CDT", utc(2003, 6, 10, 9)},
        {"10 Jun 2003 04:00:00 -0500", utc(2003, 6, 10, 9)},
        {"10 Jun 2003 04:00:00 +0530", utc(2003, 6, 9, 22, 30)},
        {"10 Jun 2003 04:00:59", utc(2003, 6, 10, 4, 0, 59)},
        // Zone names match as prefixes; unknown ones and military letters are UTC.
        {"10 Jun 2003 04:00:00 UTC", utc(2003, 6, 10, 4)},
        {"10 Jun 2003 04:00:00 XYZ", utc(2003, 6, 10, 4)},
        {"10 Jun 2003 04:00:00 Z", utc(2003, 6, 10, 4)},
        {"10 Jun 2003 04:00:00 A", utc(2003, 6, 10, 4)},
        // Short years: 00-49 are 20xx, 50-99 19xx, three digits have 1900 added.
        {"01 Jan 99 00:00 GMT", utc(1999, 1, 1)},
        {"01 Jan 50 00:00 GMT", utc(1950, 1, 1)},
        {"01 Jan 49 00:00 GMT", utc(2049, 1, 1)},
        {"01 Jan 00 00:00 GMT", utc(2000, 1, 1)},
        {"01 Jan 103 00:00 GMT", utc(2003, 1, 1)},
        {"01 Jan 1960 12:00 GMT", utc(1960, 1, 1, 12)},
        // A day the month does not have is no date.
        {"31 Feb 2003 00:00 GMT", std::nullopt},
        {"31 Feb 2004 00:00 GMT", std::nullopt},
        // Around the clock changes of 2026.
        {"Sun, 29 Mar 2026 03:30:00 +0200", utc(2026, 3, 29, 1, 30)},
        {"Sun, 29 Mar 2026 00:59:59 GMT", utc(2026, 3, 29, 0, 59, 59)},
        {"Sun, 01 Nov 2026 01:30:00 EDT", utc(2026, 11, 1, 5, 30)},
        {"Sun, 01 Nov 2026 01:30:00 EST", utc(2026, 11, 1, 6, 30)},
        {"Sun, 08 Mar 2026 03:00:00 -0400", utc(2026, 3, 8, 7)},

        // A zone with a colon, as many feeds write it.
        {"Tue, 10 Jun 2003 04:00:00 +05:30", utc(2003, 6, 9, 22, 30)},
        {"Tue, 10 Jun 2003 04:00:00 -03:30", utc(2003, 6, 10, 7, 30)},
        {"Tue, 10 Jun 2003 04:00 +0530", utc(2003, 6, 9, 22, 30)},

        {"Tue, 10 Jun 2003 04:00:00 +05:", std::nullopt},
        {"Tuesday, 10 Jun 2003 04:00:00 GMT", utc(2003, 6, 10, 4)},
        {"10 June 2003 04:00 GMT", utc(2003, 6, 10, 4)},
        {"10 Jun 2003 24:00 GMT", std::nullopt},
        {"10 Jun 2003 04:60 GMT", std::nullopt},
        {"10 Jun 2003 04:00:60 GMT", std::nullopt},
        {"10 Jun 2003 04:00:", std::nullopt},
        {"10 Jun 2003 04:00:00 +05", std::nullopt},
        {"10 Jun 2003 04:00:00 -", std::nullopt},
        {"0 Jun 2003 04:00 GMT", std::nullopt},
        {"32 Jun 2003 04:00 GMT", std::nullopt},
        {"10 Jun 0000 04:00 GMT", std::nullopt},
        {"10 Jux 2003 04:00 GMT", std::nullopt},
        {"10 Jun 2003", std::nullopt},
        {"10 Jun", std::nullopt},
        {"10 Ju", std::nullopt},
        {"Tue,", std::nullopt},
        {"", std::nullopt},
        {"2003-12-13T18:30:02Z", std::nullopt},
    };
    checkParser(tools::parseRfc822Date, cases);
}

// Parts left out at the end count from their start, so "1997" is midnight of 1 January 1997. A
// two-digit year is taken in a full date ("99-01-01") but not in a shorter form ("03-12", "03").
// Time 24:00:00 moves to the next day before the zone is applied: 2003-12-31T24:00:00+01:00 is
// midnight of 1 January 2004 there, hence 23:00 UTC on 31 December. A fraction is cut, not
// rounded, so 02.999 stays second 2.
TEST_F(DateTimeZones, Iso8601DatesReadTheSameInEveryZone) {
    const std::vector<ParseCase> cases = {
        {"2003-12-13T18:30:02Z", utc(2003, 12, 13, 18, 30, 2)},
        {"2003-12-13T18:30:02+01:00", utc(2003, 12, 13, 17, 30, 2)},
        {"20031213T183002-0500", utc(2003, 12, 13, 23, 30, 2)},
        {"  2003-12-13", utc(2003, 12, 13)},
        {"2003-12-13T18:30:02", utc(2003, 12, 13, 18, 30, 2)},
        // Every form of the W3C profile: year, month, day, minutes with a
        // zone, seconds, a fraction.
        {"1997", utc(1997, 1, 1)},
        {"1997-07", utc(1997, 7, 1)},
        {"1997-07-16", utc(1997, 7, 16)},
        {"1997-07-16T19:20+01:00", utc(1997, 7, 16, 18, 20)},
        {"1997-07-16T19:20:30+01:00", utc(1997, 7, 16, 18, 20, 30)},
        {"1997-07-16T19:20:30.45+01:00", utc(1997, 7, 16, 18, 20, 30)},
        {"2001-01-01T00:00+00:00", utc(2001, 1, 1)},
        {"2003-12-13T18:30Z", utc(2003, 12, 13, 18, 30)},
        {"2003-12-13T18:30-05:00", utc(2003, 12, 13, 23, 30)},
        // The forms of RFC 3339: a lower-case 't' or 'z', a blank for the
        // 'T', a leap second, an unknown local offset.
        {"2024-01-01t10:20:30z", utc(2024, 1, 1, 10, 20, 30)},
        {"2024-01-01T10:20:30z", utc(2024, 1, 1, 10, 20, 30)},
        {"2024-01-01 10:20:30+02:00", utc(2024, 1, 1, 8, 20, 30)},
        {"2024-01-01 10:20:30.5Z", utc(2024, 1, 1, 10, 20, 30)},
        {"2003-12-13t18:30:02Z", utc(2003, 12, 13, 18, 30, 2)},
        {"2003-12-13 18:30:02Z", utc(2003, 12, 13, 18, 30, 2)},
        // A minute has seconds 0-59: a leap second is no date either.
        {"2016-12-31T23:59:60Z", std::nullopt},
        {"2024-01-01T10:20:30-00:00", utc(2024, 1, 1, 10, 20, 30)},
        // Blanks may follow the date, and stand before its zone.
        {"2003-12-13 ", utc(2003, 12, 13)},
        {"2003-12-13 Z", utc(2003, 12, 13)},
        {"1997 ", utc(1997, 1, 1)},
        {"2003-12-13T18:30:02 +01:00", utc(2003, 12, 13, 17, 30, 2)},
        // The fraction is dropped and the zone after it still read.
        {"2003-12-13T18:30:02.25+01:00", utc(2003, 12, 13, 17, 30, 2)},
        {"2003-12-13T18:30:02.999Z", utc(2003, 12, 13, 18, 30, 2)},
        {"2003-12-13T18:30:02.123456789-05:00", utc(2003, 12, 13, 23, 30, 2)},
        {"2003-12-13T18:30:02,5+01:00", utc(2003, 12, 13, 17, 30, 2)},
        // 24:00:00 is the end of the day.
        {"2003-12-13T24:00:00Z", utc(2003, 12, 14)},
        {"2003-12-31T24:00:00+01:00", utc(2003, 12, 31, 23)},
        {"2004-02-30", std::nullopt},
        {"99-01-01", utc(1999, 1, 1)},
        {"1969-07-20T20:17:40Z", utc(1969, 7, 20, 20, 17, 40)},
        // Around the clock changes of 2026.
        {"2026-03-29T03:30:00+02:00", utc(2026, 3, 29, 1, 30)},
        {"2026-03-29T01:59:59+01:00", utc(2026, 3, 29, 0, 59, 59)},
        {"2026-10-25T02:30:00+02:00", utc(2026, 10, 25, 0, 30)},
        {"2026-10-25T02:30:00+01:00", utc(2026, 10, 25, 1, 30)},
        {"2026-11-01T01:30:00-04:00", utc(2026, 11, 1, 5, 30)},
        {"2026-11-01T01:30:00-05:00", utc(2026, 11, 1, 6, 30)},

        {"2003-12-13T24:00:01Z", std::nullopt},
        {"2003-12-13T18:30:Z", std::nullopt},
        {"2003-12-13T18:30:61Z", std::nullopt},
        {"2003-12-13T18Z", std::nullopt},
        {"2003-12-13 18", std::nullopt},
        {"2003-12-13T24:01:00Z", std::nullopt},
        {"2003-12-13T25:00:00Z", std::nullopt},
        {"2003-12-13T18:60:00Z", std::nullopt},
        {"2003-12-13T18:30:02+01", std::nullopt},
        {"2003-12-13T18:30:02-", std::nullopt},
        {"2003-12-13T", std::nullopt},
        {"2003-13-01", std::nullopt},
        {"2003-00-01", std::nullopt},
        {"2003-12-32", std::nullopt},
        {"2003-12-00", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2003-12 and more", std::nullopt},
        {"2003 and more", std::nullopt},
        {"200312", std::nullopt},
        {"03", std::nullopt},
        {"03-12", std::nullopt},
        {"1997-7", std::nullopt},
        {"Tue, 10 Jun 2003 04:00:00 GMT", std::nullopt},
        {"", std::nullopt},
    };
    // Each of the two tables holds a text of the other format as a failure, so neither parser may
    // grow to accept it unnoticed.
    checkParser(tools::parseIso8601Date, cases);
}

// What the feed parsers read from every date element of a feed.
TEST_F(DateTimeZones, FeedDatesAreReadInEitherFormAndImpossibleOnesAreNone) {
    // The accepted day and month names are beginnings of the full name with three letters or more
    // ("Sept", "Thurs"); "Tu" is too short, and "Juni" and "Tuesdays" leave the full name. For
    // leap days the century rule counts: 1900 has no 29 February, 2000 has one. The largest offset
    // taken is 23:59, which is 86340 seconds, so 10:20:30 on 1 January becomes 10:21:30 on 31
    // December; 24:00 is refused, as are offset minutes of 60 or more.
    const std::vector<ParseCase> cases = {
        // Month and day names written whole or cut to four letters.
        {"10 June 2003 04:00 GMT", utc(2003, 6, 10, 4)},
        {"Wed, 10 September 2003 04:00:00 GMT", utc(2003, 9, 10, 4)},
        {"10 Sept 2003 04:00 GMT", utc(2003, 9, 10, 4)},
        {"10 sep 2003 04:00 GMT", utc(2003, 9, 10, 4)},
        {"Tues, 10 Jun 2003 04:00:00 GMT", utc(2003, 6, 10, 4)},
        {"Thurs, 12 Jun 2003 04:00:00 GMT", utc(2003, 6, 12, 4)},
        {"Tuesday, 10 Jun 2003 04:00:00 GMT", utc(2003, 6, 10, 4)},
        {"WEDNESDAY,11 JUNE 2003 04:00 +0100", utc(2003, 6, 11, 3)},
        {"Tu, 10 Jun 2003 04:00:00 GMT", std::nullopt},
        {"10 Ju 2003 04:00 GMT", std::nullopt},
        {"10 Junes 2003 04:00 GMT", std::nullopt},
        {"10 Juni 2003 04:00 GMT", std::nullopt},
        {"Tuesdays, 10 Jun 2003 04:00:00 GMT", std::nullopt},
        // RFC 850, as HTTP dates still write it.
        {"Monday, 01-Jan-2024 10:20:30 GMT", utc(2024, 1, 1, 10, 20, 30)},
        {"Monday, 01-Jan-24 10:20:30 GMT", utc(2024, 1, 1, 10, 20, 30)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
        {"Monday, 01-Jan 2024 10:20:30 GMT", std::nullopt},
        {"Monday, 32-Jan-2024 10:20:30 GMT", std::nullopt},
        // ISO 8601 wherever it is written.
        {"2024-01-01T10:20:30Z", utc(2024, 1, 1, 10, 20, 30)},
        {"2024-01-01T10:20:30+02:00", utc(2024, 1, 1, 8, 20, 30)},
        {"2024-01-01", utc(2024, 1, 1)},
        // Days the month does not have, in either form; the leap days that
        // are.
        {"2024-02-30T10:00:00Z", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-02-29", utc(2024, 2, 29)},
        {"2000-02-29T12:00:00Z", utc(2000, 2, 29, 12)},
        {"2024-12-31T23:59:59Z", utc(2024, 12, 31, 23, 59, 59)},
        {"Tue, 31 Jun 2003 04:00:00 GMT", std::nullopt},
        {"29 Feb 2023 04:00 GMT", std::nullopt},
        {"29 Feb 1900 04:00 GMT", std::nullopt},
        {"31 Nov 2003 04:00 GMT", std::nullopt},
        {"Mon, 30 Jun 2003 04:00:00 GMT", utc(2003, 6, 30, 4)},
        {"29 Feb 2024 04:00 GMT", utc(2024, 2, 29, 4)},
        {"31 Dec 2003 23:59:59 GMT", utc(2003, 12, 31, 23, 59, 59)},
        // Seconds 0-59, hours 0-23 (ISO's 24:00:00 aside).
        {"2024-01-01T10:20:60Z", std::nullopt},
        {"10 Jun 2003 10:20:60 GMT", std::nullopt},
        {"2024-01-01T10:20:59Z", utc(2024, 1, 1, 10, 20, 59)},
        // Offsets no zone has.
        {"2024-01-01T10:20:30+24:00", std::nullopt},
        {"2024-01-01T10:20:30+25:00", std::nullopt},
        {"2024-01-01T10:20:30+05:99", std::nullopt},
        {"2024-01-01T10:20:30-0560", std::nullopt},
        {"10 Jun 2003 04:00:00 +2400", std::nullopt},
        {"10 Jun 2003 04:00:00 +9999", std::nullopt},
        {"10 Jun 2003 04:00:00 +05:99", std::nullopt},
        {"10 Jun 2003 04:00:00 -2500", std::nullopt},
        {"2024-01-01T10:20:30+23:59", utc(2024, 1, 1, 10, 20, 30) - (23 * 60 + 59) * 60},
        {"2024-01-01T10:20:30-12:00", utc(2024, 1, 1, 22, 20, 30)},
        {"10 Jun 2003 04:00:00 +1400", utc(2003, 6, 9, 14)},
        // Anything after an ISO date but blanks.
        {"2024-01-01T10:20:30Zjunk", std::nullopt},
        {"2024-01-01T10:20:30+01:00junk", std::nullopt},
        {"2024-01-01T10:20:30junk", std::nullopt},
        {"2024-01-01T10:20:30Z junk", std::nullopt},
        {"2024-01-01T10:20:30ZZ", std::nullopt},
        {"2024-01-01T10:20:30.Z", std::nullopt},
        {"2024-01-01junk", std::nullopt},
        {"2024-01-01 junk", std::nullopt},
        {"2024-01-01T10:20:30Z \t\n", utc(2024, 1, 1, 10, 20, 30)},
        // Every ISO field but the year has two digits.
        {"2024-1-1T10:00:00Z", std::nullopt},
        {"2024-01-1", std::nullopt},
        {"2024-1-01", std::nullopt},
        {"2024-01-01T1:00:00Z", std::nullopt},
        {"2024-01-01T10:0:00Z", std::nullopt},
        {"2024-01-01T10:00:0Z", std::nullopt},
        {"2024-01-01T10:00:00+1:00", std::nullopt},
        {"2024-01-01T10:00:00+01:0", std::nullopt},
        {"not a date", std::nullopt},
        {"", std::nullopt},
    };
    checkParser(tools::parseFeedDate, cases);
}

// One moment together with what its zone's clock shows then. The offset is written out as a
// number, so the conversions of seconds are checked by plain arithmetic and don't depend on the
// text functions.
struct LocalCase {
    const char* zone;
    int64_t value;
    // Berlin has 3600 in winter and 7200 in summer, New York -18000 and -14400.
    int64_t offset;          // seconds east of UTC at that moment
    const char* dateTime;    // formatDateTime with seconds
    // The day has two digits here and not in dateTime: "Wed Jul 01" against "1 Jul".
    const char* localTime;   // localTimeOf
    // Set for moments in the hour that the autumn change runs through twice. Such a local time has
    // two right answers in UTC, so the way back can't be tested for one value.
    bool repeatedLocalTime;  // the wall-clock time occurs twice that night
};

// Several rows stand one second apart on either side of a change. In Berlin 00:59:59 UTC on 29
// March is 01:59:59, and the next second is 03:00:00; on 25 October 02:59:59 is followed by
// 02:00:00. A function that used today's offset for other dates would fail the winter rows or the
// summer rows, whichever season it runs in.
const LocalCase localCases[] = {
    {"UTC", utc(2026, 3, 29, 1, 30), 0, "29 Mar 2026 01:30:00", "Sun Mar 29 01:30:00 2026", false},
    {"UTC", utc(1969, 12, 31, 23, 59, 59), 0, "31 Dec 1969 23:59:59", "Wed Dec 31 23:59:59 1969", false},
    {"Europe/Berlin", utc(2026, 3, 29, 0, 59, 59), 3600, "29 Mar 2026 01:59:59", "Sun Mar 29 01:59:59 2026", false},
    {"Europe/Berlin", utc(2026, 3, 29, 1, 0), 7200, "29 Mar 2026 03:00:00", "Sun Mar 29 03:00:00 2026", false},
    {"Europe/Berlin", utc(2026, 3, 29, 1, 30), 7200, "29 Mar 2026 03:30:00", "Sun Mar 29 03:30:00 2026", false},
    {"Europe/Berlin", utc(2026, 7, 1, 12), 7200, "1 Jul 2026 14:00:00", "Wed Jul 01 14:00:00 2026", false},
    {"Europe/Berlin", utc(2026, 10, 25, 0, 59, 59), 7200, "25 Oct 2026 02:59:59", "Sun Oct 25 02:59:59 2026", true},
    {"Europe/Berlin", utc(2026, 10, 25, 1, 0), 3600, "25 Oct 2026 02:00:00", "Sun Oct 25 02:00:00 2026", true},
    {"Europe/Berlin", utc(2026, 12, 31, 23, 30), 3600, "1 Jan 2027 00:30:00", "Fri Jan 01 00:30:00 2027", false},
    {"America/New_York", utc(2026, 3, 8, 6, 59, 59), -18000, "8 Mar 2026 01:59:59", "Sun Mar 08 01:59:59 2026", false},
    {"America/New_York", utc(2026, 3, 8, 7, 0), -14400, "8 Mar 2026 03:00:00", "Sun Mar 08 03:00:00 2026", false},
    {"America/New_York", utc(2026, 11, 1, 5, 59, 59), -14400, "1 Nov 2026 01:59:59", "Sun Nov 01 01:59:59 2026", true},
    {"America/New_York", utc(2026, 11, 1, 6, 0), -18000, "1 Nov 2026 01:00:00", "Sun Nov 01 01:00:00 2026", true},
    {"America/New_York", utc(2026, 11, 1, 6, 30), -18000, "1 Nov 2026 01:30:00", "Sun Nov 01 01:30:00 2026", true},
    {"America/New_York", utc(2026, 11, 1, 12), -18000, "1 Nov 2026 07:00:00", "Sun Nov 01 07:00:00 2026", false},
};

TEST_F(DateTimeZones, LocalTextsUseTheOffsetOfTheDateItself) {
    for (const auto& c : localCases) {
        ScopedTimeZone tz(c.zone);
        // The checks below carry no message of their own, so this adds zone and local time to
        // their failures.
        SCOPED_TRACE(std::string(c.zone) + " " + c.localTime);
        EXPECT_EQ(tools::formatDateTime(c.value, true), c.dateTime);
        EXPECT_EQ(tools::localTimeOf(c.value), c.localTime);
        // Local seconds are the moment plus the offset, a number that reads as the wall-clock time
        // when it is taken for UTC.
        EXPECT_EQ(tools::toLocalSeconds(c.value), c.value + c.offset);
        const int64_t back = tools::toUtcSeconds(c.value + c.offset);
        // Either pass through the repeated hour will do. Wall time 02:59:59 in Berlin on 25
        // October is 00:59:59 UTC or 01:59:59 UTC; the row may hold the earlier or the later of
        // the two, so the other lies 3600 seconds to one side or the other.
        if (c.repeatedLocalTime)
            EXPECT_TRUE(back == c.value || back == c.value + 3600 || back == c.value - 3600) << back;
        else
            EXPECT_EQ(back, c.value);
    }
}

TEST_F(DateTimeZones, LocalTimeInADaylightSavingGapStillConverts) {
    ScopedTimeZone tz("Europe/Berlin");
    // 02:30 does not exist on 29 Mar 2026 there; either neighbour will do.
    const int64_t back = tools::toUtcSeconds(utc(2026, 3, 29, 2, 30));
    // 02:30 less the summer offset is 00:30 UTC, which the clock there shows as 01:30; less the
    // winter offset it is 01:30 UTC, shown as 03:30.
    EXPECT_TRUE(back == utc(2026, 3, 29, 0, 30) || back == utc(2026, 3, 29, 1, 30)) << back;
}

TEST_F(DateTimeZones, DateAndTimePictures) {
    // Early enough in the UTC day that New York is still on 4 December, so date and time have to
    // be taken from the same local moment. The one-digit day shows where a zero is put in front:
    // "5 Dec 2026" but "05dec26".
    const int64_t value = utc(2026, 12, 5, 1, 45, 7);
    struct Case {
        const char* zone;
        const char* date;
        const char* time;
        const char* shortTime;
        const char* shortDate;
    };
    const Case cases[] = {
        {"UTC", "5 Dec 2026", "01:45:07", "01:45", "05dec26 01:45:07"},
        {"Europe/Berlin", "5 Dec 2026", "02:45:07", "02:45", "05dec26 02:45:07"},
        {"America/New_York", "4 Dec 2026", "20:45:07", "20:45", "04dec26 20:45:07"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(tools::formatDate(value), c.date) << c.zone;
        EXPECT_EQ(tools::formatTimeOfDay(value, true), c.time) << c.zone;
        EXPECT_EQ(tools::formatTimeOfDay(value, false), c.shortTime) << c.zone;
        EXPECT_EQ(tools::formatShortDate(value), c.shortDate) << c.zone;
        // Without seconds the combined text is the date, one blank and the short time, so a change
        // to either picture has to be made in formatDateTime as well.
        EXPECT_EQ(tools::formatDateTime(value, false), std::string(c.date) + " " + c.shortTime) << c.zone;
    }
}

// The zone is fixed because the part after the slash is a calendar text, while the number in front
// is the raw value.
TEST_F(DateTimeZones, TimestampsForLogs) {
    ScopedTimeZone tz("UTC");
    // Zero gets no date after it.
    EXPECT_EQ(tools::formatTimestamp(0), "0");
    EXPECT_EQ(tools::formatTimestamp(utc(2026, 12, 14, 1, 45)), "1797212700/14 Dec 2026 01:45:00");
    // A negative value is an ordinary moment, here the last second of 1969, and not a mark for a
    // missing date.
    EXPECT_EQ(tools::formatTimestamp(-1), "-1/31 Dec 1969 23:59:59");
}

TEST_F(DateTimeZones, LocalTimeOfNowHasTheFixedLayout) {
    ScopedTimeZone tz("Europe/Berlin");
    const std::string text = tools::localTimeOf(0);
    // Fatal, since the lines below index up to position 19 and a shorter text, such as the empty
    // one given for a failed conversion, has no such characters.
    ASSERT_EQ(text.size(), 24u) << text;
    // Positions as in "Sun Mar 29 01:30:00 2026": blanks after weekday, month, day and time, and
    // colons at 13 and 16 inside the time.
    for (std::size_t blank : {3, 7, 10, 19}) EXPECT_EQ(text[blank], ' ') << text;
    EXPECT_EQ(text[13], ':') << text;
    EXPECT_EQ(text[16], ':') << text;
}

TEST_F(DateTimeZones, ValuesBeyondTheCalendarGiveEmptyTexts) {
    ScopedTimeZone tz("UTC");
    // About 146 billion years, more than the int that holds the year in struct tm can take, so the
    // C library's conversion fails. It is still far enough from the end of int64_t that adding an
    // offset would not overflow.
    const int64_t huge = int64_t{1} << 62;
    EXPECT_EQ(tools::localTimeOf(huge), "");
    EXPECT_EQ(tools::formatRelativeDateTime(huge, true, utc(2026, 1, 1)), "");
    EXPECT_EQ(tools::formatDate(huge), "");
    // With no calendar date there is no offset to add, and the value comes back as it was.
    EXPECT_EQ(tools::toLocalSeconds(huge), huge);
    // Year 10000 does not fit the fixed four-digit layout.
    EXPECT_EQ(tools::localTimeOf(utc(10000, 1, 1)), "");
}

// Today, yesterday and tomorrow are decided by the local calendar date, not by spans of 24 hours.
// From 00:10 in Berlin on 29 March to 00:05 the next day is 22 hours 55 minutes, yet that is
// tomorrow; from 00:30 to 23:45 in New York on 1 November is 24 hours 15 minutes, yet that is
// today. Other days get weekday and date, with the year added when it differs from that of now: 30
// December 2024 seen from 1 January 2025 shows 2024, while the day before now stays "Yesterday"
// across the New Year.
TEST_F(DateTimeZones, RelativeTextsCountCalendarDays) {
    struct Case {
        const char* zone;
        int64_t now;
        int64_t value;
        const char* capitalised;
        // Differs from the capitalised text in the words for yesterday and tomorrow; weekday and
        // month names keep their capitals.
        const char* lowerCase;
    };
    // Berlin is UTC+1 in winter and UTC+2 from 29 Mar 2026 01:00 UTC; New
    // York is UTC-4 until 1 Nov 2026 06:00 UTC, then UTC-5.
    const Case cases[] = {
        // Same day, across the spring change.
        {"Europe/Berlin", utc(2026, 3, 29, 10), utc(2026, 3, 28, 23, 30), "00:30", "00:30"},
        {"Europe/Berlin", utc(2026, 3, 29, 10), utc(2026, 3, 28, 22, 59), "Yesterday 23:59", "yesterday 23:59"},
        // The short day: less than 23 hours ahead is already tomorrow.
        {"Europe/Berlin", utc(2026, 3, 28, 23, 10), utc(2026, 3, 29, 22, 5), "Tomorrow 00:05", "tomorrow 00:05"},
        {"Europe/Berlin", utc(2026, 3, 29, 10), utc(2026, 3, 27, 9), "Fri Mar 27 10:00", "Fri Mar 27 10:00"},
        {"Europe/Berlin", utc(2026, 3, 29, 10), utc(2025, 3, 27, 9), "Thu Mar 27 10:00 2025", "Thu Mar 27 10:00 2025"},
        // New Year after a leap year, 40 seconds apart.
        {"Europe/Berlin", utc(2024, 12, 31, 23, 0, 30), utc(2024, 12, 31, 22, 59, 50), "Yesterday 23:59",
         "yesterday 23:59"},
        {"UTC", utc(2025, 1, 1, 0, 0, 30), utc(2024, 12, 31, 23, 59, 50), "Yesterday 23:59", "yesterday 23:59"},
        {"UTC", utc(2024, 12, 31, 23, 59, 50), utc(2025, 1, 1, 0, 0, 30), "Tomorrow 00:00", "tomorrow 00:00"},
        {"UTC", utc(2025, 1, 1, 12), utc(2024, 12, 30, 12), "Mon Dec 30 12:00 2024", "Mon Dec 30 12:00 2024"},
        // The long day: more than 24 hours later is still today.
        {"America/New_York", utc(2026, 11, 1, 4, 30), utc(2026, 11, 2, 4, 45), "23:45", "23:45"},
        {"America/New_York", utc(2026, 11, 1, 4, 30), utc(2026, 11, 1, 3, 59), "Yesterday 23:59", "yesterday 23:59"},
        {"America/New_York", utc(2026, 11, 1, 4, 30), utc(2026, 11, 2, 5, 0), "Tomorrow 00:00", "tomorrow 00:00"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(tools::formatRelativeDateTime(c.value, true, c.now), c.capitalised) << c.zone;
        EXPECT_EQ(tools::formatRelativeDateTime(c.value, false, c.now), c.lowerCase) << c.zone;
    }
}

TEST_F(DateTimeZones, RelativeTextOfANumberInText) {
    ScopedTimeZone tz("UTC");
    const int64_t value = utc(2003, 6, 10, 4);
    // No time for now is passed. The expected text still holds on whatever day the test runs,
    // because 2003 is a past year and so the full date with its year is due.
    const std::string expected = tools::formatRelativeDateTime(value, true);
    EXPECT_EQ(expected, "Tue Jun 10 04:00 2003");
    EXPECT_EQ(tools::formatRelativeDateTimeText("1055217600", true), expected);
    // Blanks in front are skipped and whatever follows the digits is ignored, unlike the ISO
    // parser, which refuses trailing words.
    EXPECT_EQ(tools::formatRelativeDateTimeText("  1055217600 seconds", true), expected);
    EXPECT_EQ(tools::formatRelativeDateTimeText("", true), "");
    EXPECT_EQ(tools::formatRelativeDateTimeText("  ", true), "");
    // A text without a number gives an empty text; treating it as 0 would show a date nobody
    // wrote.
    EXPECT_EQ(tools::formatRelativeDateTimeText("yesterday", true), "");
    // Twenty digits go beyond int64_t, whose largest value is about 9.2e18. The number counts as
    // unreadable and is not cut down to the largest value.
    EXPECT_EQ(tools::formatRelativeDateTimeText("99999999999999999999", true), "");
}

}  // namespace
