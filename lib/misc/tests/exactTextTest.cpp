#include "misc/exactText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

// Whatever bytes a text holds come back, through copies, moves and a text
// set from a part of itself (which lies in the block being replaced).
TEST(ExactText, KeepsEveryTextThroughCopiesMovesAndSelfAssignment) {
    const std::string texts[] = {"", "a", std::string("n\0l", 3), std::string(15, 'x'), std::string(300, 'y') + "end"};
    for (const std::string& text : texts) {
        misc::ExactText held(text);
        EXPECT_EQ(held.view(), text);
        EXPECT_EQ(held.str(), text);
        EXPECT_EQ(held.empty(), text.empty());
        misc::ExactText copy(held);
        misc::ExactText assigned("old");
        assigned = held;
        EXPECT_EQ(copy.view(), text);
        EXPECT_EQ(assigned.view(), text);
        misc::ExactText moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        held = held;
        EXPECT_EQ(held.view(), text);
        held.assign(held.view().substr(held.view().size() / 2));
        EXPECT_EQ(held.view(), text.substr(text.size() / 2));
        held.assign("");
        EXPECT_TRUE(held.empty());
    }
}
