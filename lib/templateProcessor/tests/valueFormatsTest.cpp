/*
 * Checks how numbers, and texts holding numbers, become displayed times, durations and sizes. The
 * formatting functions are called directly with parsed arguments instead of through a template
 * run. The fixture fixes the time zone and empties the user-defined formats around each test,
 * since both would otherwise change the expected literals.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "templateProcessor/templateProcessor.h"
#include "templateProcessor/valueFormats.h"
#include "testing/scopedTimeZone.h"

using namespace templateProcessor;

namespace {

// A string_view does not own its text, so callers pass literals or a string that outlives the
// whole expression.
ParamArgs args(const char* text) { return ParamArgs(std::string_view(text)); }

// 2024-03-05 14:07:09 UTC
constexpr int64_t kTime = 1709647629;

class ValueFormats : public ::testing::Test {
protected:
    // Clearing before as well as after keeps out formats loaded by other tests and leaves none
    // behind.
    void SetUp() override { loadUserDefinedGlobalParameters({}); }
    void TearDown() override { loadUserDefinedGlobalParameters({}); }
    testing_support::ScopedTimeZone zone{"UTC"};
};

}  // namespace

TEST_F(ValueFormats, Times) {
    struct Case {
        int64_t time;
        std::string args;
        std::string expected;
    };
    // Format names ignore case. timeZone counts hours and may be fractional: -5.5 shifts by -19800
    // seconds, while "abc" shifts by none. Ten hours added to 14:07 pass midnight, hence
    // 2024-03-06. Time 0 stays "0" whatever the format.
    const std::vector<Case> cases = {
        {0, "format=DATEA_TIMES timeZone=3", "0"},
        {kTime, "format=time_t", std::to_string(kTime)},
        {kTime, "format=TIME_T timeZone=2", std::to_string(kTime + 7200)},
        {kTime, "format=time_t timeZone=-5.5", std::to_string(kTime - 19800)},
        {kTime, "format=time_t timeZone=abc", std::to_string(kTime)},
        {kTime, "format=DATEA_TIMES", "05 Mar 2024 14:07:09"},
        {kTime, "format=date", "2024-03-05"},
        {kTime, "format=Date_Time", "2024-03-05 14:07"},
        {kTime, "format=times", "14:07:09"},
        {kTime, "format=\"%Y/%m\"", "2024/03"},
        {kTime, "format=DATE timeZone=10", "2024-03-06"},
        {kTime, "format=\"\"", "???"},
        {kTime, "format=" + std::string(300 * 2, '%').replace(0, std::string::npos, [] {
             std::string p;
             for (int i = 0; i < 300; ++i) p += "%Y";
             return p;
         }()), "???"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTime(c.time, args(c.args.c_str())), c.expected) << c.args;
}

TEST_F(ValueFormats, TimeZoneAddsLocalStandardOffset) {
    // Replaces the fixture's UTC for this test. The date lies before the switch to summer time, so
    // local time is UTC+1: the shift of 3600 seconds gives 15:07:09 UTC, shown locally as
    // 16:07:09.
    testing_support::ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    // The C run time's offset is one hour east: -3600 seconds west.
    EXPECT_EQ(formatTime(kTime, args("format=time_t timeZone=2")), std::to_string(kTime + 7200 - 3600));
    // Shifted and broken down as local time, it shows UTC+2.
    EXPECT_EQ(formatTime(kTime, args("format=TIMES timeZone=2")), "16:07:09");
}

TEST_F(ValueFormats, TimeTexts) {
    EXPECT_EQ(formatTimeText("", args("format=date")), "");
    EXPECT_EQ(formatTimeText("abc", args("format=date")), "???");
    // Leading blanks and trailing letters around the digits are tolerated, and a number too large
    // for 64 bits is held at the largest signed value.
    EXPECT_EQ(formatTimeText("  1709647629xyz", args("format=date")), "2024-03-05");
    EXPECT_EQ(formatTimeText("0", args("format=date")), "0");
    EXPECT_EQ(formatTimeText("99999999999999999999999", args("format=time_t")), "9223372036854775807");
    EXPECT_FALSE(formatTime(kTime, args("")).empty());
    EXPECT_EQ(formatTime(kTime, args("")), formatTime(kTime, args("format=friendly")));
}

TEST_F(ValueFormats, UserDefinedNamedFormats) {
    // The key matches in any case, and the user's date pattern also becomes the date part of
    // DATE_TIME and DATE_TIMES. The DATE_TIME_FORMAT entry has no effect.
    loadUserDefinedGlobalParameters({{"date_format", tools::TextVal(std::string("%d.%m.%Y"), tools::textValText)},
                                     {"DATE_TIME_FORMAT", tools::TextVal(std::string("ignored"), tools::textValText)}});
    EXPECT_EQ(formatTime(kTime, args("format=DATE_TIME")), "05.03.2024 14:07");
    EXPECT_EQ(formatTime(kTime, args("format=DATE_TIMES")), "05.03.2024 14:07:09");
    // Loading an empty list drops the earlier entries, so the built-in date pattern returns.
    loadUserDefinedGlobalParameters({});
    EXPECT_EQ(formatTime(kTime, args("format=DATE_TIME")), "2024-03-05 14:07");
}

TEST_F(ValueFormats, DurationsAndSizes) {
    // 90061 is 86400 + 3600 + 60 + 1. Zero gives the caller's text, and without a format the plain
    // number is printed, even a negative one.
    EXPECT_EQ(formatTimeDelta(args("format=timedelta"), 90061, "never"), "1 day, 01:01:01");
    EXPECT_EQ(formatTimeDelta(args("format=TimeDelta"), 0, "never"), "never");
    EXPECT_EQ(formatTimeDelta(args(""), -42, "never"), "-42");
    EXPECT_EQ(formatBytes(args("format=bytes"), 1536), "1.50 Kb");
    EXPECT_EQ(formatBytes(args(""), 1536), "1536");
    // Empty size text counts as zero, unlike empty time text, which stays empty.
    EXPECT_EQ(formatBytesText("", args("format=bytes")), "0");
    EXPECT_EQ(formatBytesText("x", args("")), "???");
    EXPECT_EQ(formatBytesText(" 2048", args("format=BYTES")), "2 Kb");
    EXPECT_EQ(formatBytesText("5368709120", args("")), "5368709120");
}
