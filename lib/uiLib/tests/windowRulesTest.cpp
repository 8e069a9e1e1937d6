#include "uiLib/windowRules.h"

#include <gtest/gtest.h>

namespace {

using namespace uiLib;

TEST(WindowRulesTest, FontHeightScaling) {
    EXPECT_EQ(-8, scaleFontHeight(-11, 80));
    EXPECT_EQ(-16, scaleFontHeight(-11, 150));
    EXPECT_EQ(-13, scaleFontHeight(-11, 125));
    EXPECT_EQ(-11, scaleFontHeight(-11, 100));
}

TEST(WindowRulesTest, PlacementOverTheParentStaysInTheWorkArea) {
    Rect area{0, 0, 1280, 1024};
    EXPECT_EQ((Point{100 + 300 / 3, 100 + 300 / 3}), positionOverParent({100, 100, 400, 400}, 200, 100, area));
    // A parent at the right edge: the window ends at the work area's edge.
    EXPECT_EQ((Point{1080, 400}), positionOverParent({980, 300, 1280, 600}, 200, 100, area));
    EXPECT_EQ((Point{0, 0}), positionOverParent({-500, -500, -400, -400}, 200, 100, area));
}

TEST(WindowRulesTest, WordDeletion) {
    // Caret at the end of "one, two": the second word goes.
    EditResult r = deleteWordBackward(L"one, two", 8);
    EXPECT_EQ(L"one, ", r.text);
    EXPECT_EQ(5u, r.caret);
    // Just after the comma and the space: the first word with them.
    r = deleteWordBackward(L"one, two", 5);
    EXPECT_EQ(L"two", r.text);
    EXPECT_EQ(0u, r.caret);
    r = deleteWordForward(L"one, two three", 3);
    EXPECT_EQ(L"one, three", r.text);
    EXPECT_EQ(5u, r.caret);
    r = deleteWordForward(L"abc", 3);
    EXPECT_EQ(L"abc", r.text);
}

}  // namespace

namespace {

TEST(WindowRulesTest, SmartScrollingAndTreePaths) {
    EXPECT_EQ(0, uiLib::smartTopRow(1, 20));  // the margin is limited by the index
    EXPECT_EQ(48, uiLib::smartTopRow(50, 20));
    EXPECT_EQ(49, uiLib::smartTopRow(50, 3));  // three rows a page: a margin of one
    EXPECT_EQ(0, uiLib::smartTopRow(0, 20));

    uiLib::TreePath p = uiLib::splitTreePath("News\\Tech/Linux/");
    EXPECT_EQ((std::vector<std::string>{"News", "Tech", "Linux"}), p.parts);
    EXPECT_TRUE(p.trailingSlash);
    p = uiLib::splitTreePath("/a/b");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), p.parts);
    EXPECT_FALSE(p.trailingSlash);
    EXPECT_TRUE(uiLib::splitTreePath("").parts.empty());
}

}  // namespace
