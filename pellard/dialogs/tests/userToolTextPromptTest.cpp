/*
 * Checks where the text prompt opens: at the mouse if the whole box fits inside the window there,
 * else at (50, 20).
 */
#include "pellard/dialogs/userToolTextPrompt.h"

#include <gtest/gtest.h>

namespace {

// A 600 by 250 box in a 1000 by 700 window fits up to x = 1000 - 600 = 400 and y = 700 - 250 =
// 450, both inclusive.
TEST(UserToolTextPromptTest, OpensAtTheMouseOnlyWhenItFitsThere) {
    const QRect main(0, 0, 1000, 700);
    const QSize box(600, 250);
    struct Case {
        QPoint mouse;
        QPoint expected;
    } cases[] = {
        {{100, 100}, {100, 100}}, {{400, 450}, {400, 450}}, {{401, 100}, {50, 20}},  // one pixel too far right
        {{100, 451}, {50, 20}},                                                      // one pixel too low
        {{-5, 100}, {50, 20}},                                                       // outside the window
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, userToolTextPromptPosition(c.mouse, box, main)) << c.mouse.x() << "," << c.mouse.y();
}

}  // namespace
