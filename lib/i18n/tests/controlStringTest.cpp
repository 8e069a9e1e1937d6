#include "i18n/controlString.h"

#include <gtest/gtest.h>

using i18n::ControlString;
using i18n::parseControlString;

TEST(ControlString, Validity) {
    struct Case {
        const char* text;
        bool valid;
        int32_t defaultId;
        const char* pairs;
    };
    const Case cases[] = {
        {"[*:5:*]", true, 5, ""},
        {"[*:11716:1>11717:*]", true, 11716, "1=>11717"},
        {"[*:12923:0>12924:1>12925:*]", true, 12923, "0=>12924 ; 1=>12925"},
        {"[*:5:1>6:1>7:*]", true, 5, "1=>6"},  // the first pair of a key stays
        {"[*:05:0>007:*]", true, 5, "0=>7"},
        {"[*:0:1>2:*]", false, 0, ""},      // default 0
        {"[*:5:1>0:*]", false, 0, ""},      // target 0
        {"[*:5:1>6*]", false, 0, ""},       // ':' missing after the target
        {"[*: 5:*]", false, 0, ""},         // blank
        {"[*:5:*] ", false, 0, ""},         // does not end with ":*]"
        {"[*:5*]", false, 0, ""},           // too short
        {"[*::*]", false, 0, ""},           // no default
        {"[*:5:1:*]", false, 0, ""},        // key without '>'
        {"[*:5:1>:*]", false, 0, ""},       // '>' without target
        {"[*:5:x>6:*]", false, 0, ""},      // rest is not "*]"
        {"[*:5:1>6:*]x:*]", false, 0, ""},  // something after the pairs
        {"[*:5:-1>6:*]", false, 0, ""},     // no signs
        {"(*:5:*)", false, 0, ""},
        {"Hello", false, 0, ""},
        {"[*:99999999999:*]", false, 0, ""},  // beyond 32 bits
        {"[*:5:1>99999999999:*]", false, 0, ""},
        {"[*:\xd9\xa5:*]", false, 0, ""},  // Arabic-Indic five is no ASCII digit
    };
    for (const Case& c : cases) {
        ControlString cs;
        cs.defaultId = -1;
        EXPECT_EQ(parseControlString(c.text, cs), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(cs.defaultId, c.defaultId) << c.text;
            EXPECT_EQ(cs.pairsText(), c.pairs) << c.text;
        } else {
            EXPECT_EQ(cs.defaultId, -1) << "an invalid text leaves the result alone: " << c.text;
        }
    }
}

TEST(ControlString, SelectsTheTargetOfTheIndexElseTheDefault) {
    ControlString cs;
    ASSERT_TRUE(parseControlString("[*:12923:0>12924:1>12925:*]", cs));
    EXPECT_EQ(cs.select(0), 12924);
    EXPECT_EQ(cs.select(1), 12925);
    EXPECT_EQ(cs.select(2), 12923);
    EXPECT_EQ(cs.select(-1), 12923);
    ASSERT_TRUE(parseControlString("[*:5:1>6:1>7:*]", cs));
    EXPECT_EQ(cs.select(1), 6);
}
