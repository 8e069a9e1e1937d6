/*
 * Checks the text each kind of progress prints and the cases in which it has no bar state: an
 * empty range, a position past the end, a percentage above 100 and plain text.
 */
#include "uiLib/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace uiLib;

TEST(ProgressTest, TextsAndBarStates) {
    CRangeProgress empty;
    EXPECT_EQ("0/0", empty.getText());
    EXPECT_FALSE(progressBarStateFor(empty));

    CRangeProgress range(200);
    range.setCurrent(50);
    EXPECT_EQ("50/200", range.getText());
    auto state = progressBarStateFor(range);
    ASSERT_TRUE(state);
    EXPECT_EQ(0, state->low);
    EXPECT_EQ(200, state->high);
    EXPECT_EQ(50, state->position);
    // One past the end removes the bar state but not the text, which still prints as 201/200
    // below.
    range.setCurrent(201);
    EXPECT_FALSE(progressBarStateFor(range));

    CPercentageProgress over(150);
    EXPECT_EQ("150%", over.getText());
    EXPECT_FALSE(progressBarStateFor(over));
    CPercentageProgress p42(42);
    ASSERT_TRUE(progressBarStateFor(p42));
    EXPECT_EQ(42, progressBarStateFor(p42)->position);

    CSimpleProgress simple("");
    EXPECT_EQ("", simple.getText());
    EXPECT_FALSE(progressBarStateFor(CSimpleProgress("Received 4 KB...")));

    // Taken after the position was set to 201, so the copy has to carry both numbers.
    CRangeProgress copy = range;  // value semantics
    std::ostringstream out;
    out << copy << " " << CSimpleProgress("msg");
    EXPECT_EQ("201/200 msg", out.str());
}

}  // namespace
