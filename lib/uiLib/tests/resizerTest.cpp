/*
 * Checks the rule tables that place a dialog's controls. CResizer walks a table up to its end
 * marker, asks an ILayoutParent for the current rectangles and hands the new ones back; here a map
 * of rectangles plays the parent. A row holds left, right and width, then top, bottom and height,
 * and in these tables one of each three is none and follows from the other two. Rows take effect
 * in order, so a control used as a reference has to be placed first if its new position is wanted.
 */
#include "uiLib/resizer.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace uiLib;

// A parent with controls as plain rectangles in client coordinates.
struct FakeParent : ILayoutParent {
    // An unknown id answers false, which makes the resizer skip that row and go on with the next.
    bool getControlRect(int32_t id, Rect& rect) override {
        auto it = controls.find(id);
        if (it == controls.end()) return false;
        rect = it->second;
        return true;
    }
    // Writes into the map that getControlRect reads, so later rows see what earlier rows placed.
    int moveControl(int32_t id, const Rect& rect) override {
        controls[id] = rect;
        moves.push_back(id);
        return 1;
    }
    Rect clientRect() override { return client; }
    void invalidate() override { ++invalidations; }
    std::map<int32_t, Rect> controls;
    Rect client{0, 0, 400, 300};
    std::vector<int32_t> moves;
    int invalidations = 0;
};

const ResizeEntry none{};
// For an edge, zero means the layout's own edge on that side, a positive value counts from the
// left or top, and a negative one from the right or bottom: on a layout 400 wide, left -100 gives
// 300 and right 450 gives 450.
ResizeEntry parent(int32_t v) { return {Parent, kResizeLayout, v}; }
// Leaves the edge or size at what the control had before the layout.
const ResizeEntry keep{Keep, kResizeLayout, 0};
// Takes the same edge or size of the reference and adds v: a top of 100 with 2 gives 102, a height
// of 30 with 5 gives 35.
ResizeEntry align(int32_t ref, int32_t v) { return {Align, ref, v}; }
// Puts the edge next to the facing edge of the reference: a right edge beside a control that
// starts at 310, with a half gap of 7, ends at 303.
ResizeEntry beside(int32_t ref, int32_t v) { return {Beside, ref, v}; }
// A share of the reference's size: 35 percent of a layout 200 high is 70, so a top of 10 gives a
// bottom of 80.
ResizeEntry percent(int32_t ref, int32_t v) { return {Percent, ref, v}; }
ResizeEntry centre(int32_t v) { return {Centre, kResizeLayout, v}; }

TEST(ResizerTest, GapCodes) {
    // Half of 15 is cut to 7, and a negated code gives the same size with the sign turned, so -7
    // and not -8. Numbers that are not gap codes, such as 5, pass through as pixels.
    EXPECT_EQ(7, CResizer::translateGap(ResizeGapHalf, 15));
    EXPECT_EQ(-7, CResizer::translateGap(-ResizeGapHalf, 15));
    EXPECT_EQ(15, CResizer::translateGap(ResizeGap, 15));
    EXPECT_EQ(-30, CResizer::translateGap(-ResizeGapDouble, 15));
    EXPECT_EQ(5, CResizer::translateGap(5, 15));
    EXPECT_EQ(0, CResizer::translateGap(0, 15));
}

// One layout run. Only the controls named in expected are compared, so a reference that must stay
// put is listed there too.
struct Case {
    const char* name;
    std::vector<ResizerRow> rows;
    Rect layout;
    bool clamp;
    std::map<int32_t, Rect> start;
    std::map<int32_t, Rect> expected;
};

TEST(ResizerTest, RuleTablesPlaceControls) {
    const Rect start{10, 20, 60, 40};  // 50 x 20
    // In the button row Cancel takes the corner, 310 to 385. OK ends 7 before it at 303, and the
    // list ends 7 above the buttons at 262 - 7 = 255. In the last case control 10 lines up with
    // the old left of 11, which is 30, because the row that moves 11 to 200 comes later.
    const std::vector<Case> cases = {
        {"left Parent -100, width Keep",
         {resizerRow(1, parent(-100), none, keep, keep, none, keep)},
         {0, 0, 400, 300},
         false,
         {{1, start}},
         {{1, {300, 20, 350, 40}}}},
        {"right Parent 0, width Keep: right-aligned",
         {resizerRow(1, none, parent(0), keep, keep, none, keep)},
         {0, 0, 400, 300},
         false,
         {{1, start}},
         {{1, {350, 20, 400, 40}}}},
        {"height Percent 35 of a 200 high layout from a known top",
         {resizerRow(1, keep, keep, none, parent(10), none, percent(kResizeLayout, 35))},
         {0, 0, 400, 200},
         false,
         {{1, start}},
         {{1, {10, 10, 60, 80}}}},
        {"top and height aligned on 1630",
         {resizerRow(1, keep, keep, none, align(1630, 2), none, align(1630, 5))},
         {0, 0, 400, 300},
         false,
         {{1, start}, {1630, {0, 100, 10, 130}}},
         {{1, {10, 102, 60, 137}}, {1630, {0, 100, 10, 130}}}},
        {"left Centre with width Parent 100 on 301 wide",
         {resizerRow(1, centre(0), none, parent(100), keep, none, keep)},
         {0, 0, 301, 300},
         false,
         {{1, start}},
         {{1, {100, 20, 201, 40}}}},
        {"clamping cuts a right edge beyond the layout",
         {resizerRow(1, keep, parent(450), none, keep, none, keep)},
         {0, 0, 400, 300},
         true,
         {{1, start}},
         {{1, {10, 20, 400, 40}}}},
        {"without clamping it stays",
         {resizerRow(1, keep, parent(450), none, keep, none, keep)},
         {0, 0, 400, 300},
         false,
         {{1, start}},
         {{1, {10, 20, 450, 40}}}},
        {"layout rectangle offset: results are relative to its corner",
         {resizerRow(1, parent(0), parent(0), none, parent(0), parent(0), none)},
         {15, 15, 385, 285},
         true,
         {{1, start}},
         {{1, {15, 15, 385, 285}}}},
        {"missing control skipped, others placed",
         {resizerRow(77, parent(0), parent(0), none, parent(0), parent(0), none),
          resizerRow(1, parent(5), parent(-5), none, keep, none, keep)},
         {0, 0, 400, 300},
         false,
         {{1, start}},
         {{1, {5, 20, 395, 40}}}},
        // The button row of the system's tables: Cancel in the corner, OK
        // beside it half a gap away, a list above both.
        {"button row with gaps of 15",
         {resizerRow(2, none, parent(0), keep, none, parent(0), keep),
          resizerRow(1, none, beside(2, ResizeGapHalf), keep, none, parent(0), keep),
          resizerRow(1000, parent(0), parent(0), none, keep, beside(1, ResizeGapHalf), none)},
         {15, 15, 385, 285},
         true,
         {{2, {0, 0, 75, 23}}, {1, {0, 0, 75, 23}}, {1000, {15, 15, 100, 100}}},
         {{2, {310, 262, 385, 285}}, {1, {228, 262, 303, 285}}, {1000, {15, 15, 385, 255}}}},
        // A reference placed by a later row is seen at its old place.
        {"reference placed later is seen where it was",
         {resizerRow(10, align(11, 0), none, keep, keep, none, keep),
          resizerRow(11, parent(200), none, keep, keep, none, keep)},
         {0, 0, 400, 300},
         false,
         {{10, start}, {11, {30, 50, 40, 60}}},
         {{10, {30, 20, 80, 40}}, {11, {200, 50, 210, 60}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeParent p;
        p.controls = c.start;
        std::vector<ResizerRow> table = c.rows;
        // The resizer gets only a pointer and no length, so the marker is what stops it.
        table.push_back(resizerEnd());
        CResizer resizer;
        resizer.applyLayout(p, table.data(), 15, 15, c.layout, c.clamp);
        for (const auto& [id, rect] : c.expected) EXPECT_EQ(rect, p.controls[id]) << "control " << id;
        // One redraw for the whole table, however many controls were moved.
        EXPECT_EQ(1, p.invalidations);
    }
}

TEST(ResizerTest, EmptyTableMovesNothingAndInvalidates) {
    FakeParent p;
    p.controls[1] = {1, 2, 3, 4};
    // The marker comes first, so the row behind it must have no effect and control 1 stays where
    // it was.
    ResizerRow table[] = {resizerEnd(), resizerRow(1, parent(0), parent(0), none, parent(0), parent(0), none)};
    CResizer().applyLayoutToClient(p, table);
    EXPECT_TRUE(p.moves.empty());
    EXPECT_EQ(1, p.invalidations);
}

TEST(ResizerTest, MarginsAndTrackSizes) {
    FakeParent p;
    p.controls[1] = {0, 0, 10, 10};
    ResizerRow table[] = {resizerRow(1, parent(0), parent(0), none, parent(0), parent(0), none), resizerEnd()};
    CResizer resizer;
    resizer.applyLayoutInsideMargins(p, table, 0, 0, 4, 5, 6, 7, true);
    // The client area is 400 by 300: 4 and 5 come off the left and top, and 400 - 6 = 394 and 300
    // - 7 = 293 are the far edges.
    EXPECT_EQ((Rect{4, 5, 394, 293}), p.controls[1]);

    // Filled with recognisable values, so that a limit nobody set can be seen to leave its member
    // alone.
    MinMaxInfo info{{1, 1}, {9, 9}};
    resizer.getMinMaxInfo(&info);
    EXPECT_EQ((Point{1, 1}), info.minTrackSize);  // unset limits leave the members
    resizer.setMinTrackSize(200, 100);
    resizer.getMinMaxInfo(&info);
    EXPECT_EQ((Point{200, 100}), info.minTrackSize);
    EXPECT_EQ((Point{9, 9}), info.maxTrackSize);
}

}  // namespace
