/*
 * Checks that template tokens holding strftime codes expand to the right date text. Expected
 * strings come from the C library's own strftime on the same instant, so the results hold in
 * whatever time zone the tests run. The cases cover a fixed moment, a parameter sharing a code's
 * name, and the current clock shifted by an offset.
 */
#include "templateProcessor/strftimeTemplateProcessor.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "testSupport.h"

namespace {

std::string localText(const char* format, time_t when) {
    struct tm parts {};
    localtime_r(&when, &parts);
    char buffer[256];
    std::strftime(buffer, sizeof buffer, format, &parts);
    return buffer;
}

TEST(StrftimeTemplateProcessorTest, TokensExpandForTheFixedMoment) {
    const time_t when = 1781000000;  // a fixed instant, shown in local time
    tools::StrftimeTemplateProcessor p(when, 0);
    struct Case {
        const char* text;
        std::string expected;
    };
    // The "#" case drops the leading zero, which the round trip through stoi reproduces: in UTC
    // this moment is 9 June, so "09" becomes "9".
    const Case cases[] = {
        {"{%Y%}", localText("%Y", when)},
        {"report-{%Y%}-{%m%}-{%d%}.html", "report-" + localText("%Y-%m-%d", when) + ".html"},
        {"{%Y-%}", localText("%Y-", when)},
        {"{%H%}h", localText("%H", when) + "h"},
        {"{%#d%}", std::to_string(std::stoi(localText("%d", when)))},
        // Letters that are no conversion come out literally after their '%'.
        {"{%FOO%}", "%FOO"},
    };
    for (const Case& c : cases) EXPECT_EQ(tp_test::render(p, c.text), c.expected) << c.text;
}

TEST(StrftimeTemplateProcessorTest, ParametersComeBeforeFormatCodes) {
    tools::StrftimeTemplateProcessor p(1781000000, 0);
    p.setStringParameter("Y", "not a year");
    EXPECT_EQ(tp_test::render(p, "{%Y%}"), "not a year");
}

// A time of 0 stands for the current clock, and the offset is in seconds, so -86400 gives the
// moment 24 hours back.
TEST(StrftimeTemplateProcessorTest, OffsetAndNow) {
    const time_t now = std::time(nullptr);
    tools::StrftimeTemplateProcessor yesterday(0, -86400);
    const std::string got = tp_test::render(yesterday, "{%Y%}-{%m%}-{%d%}");
    // The day may roll over between the two readings of the clock.
    EXPECT_TRUE(got == localText("%Y-%m-%d", now - 86400) || got == localText("%Y-%m-%d", now + 10 - 86400)) << got;
    EXPECT_NE(got, localText("%Y-%m-%d", now));
}

}  // namespace
