/*
 * Checks the arithmetic that turns dialog units into pixels, the plan made from a dialog template,
 * and the table that finds templates by id. The plan tests pass a template, base units and an
 * origin to planTemplate and read back rectangles, styles and ids. The table is one shared
 * instance, so the tests that add a template remove it again at the end.
 */
#include "uiLib/dialogTemplate.h"
#include "uiLib/resourceTable.h"

#include "testing/logCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace uiLib;

TEST(DialogUnitsTest, ConversionRoundsLikeTheDialogManager) {
    // The argument is the width of 52 letters: 312 / 26 is 12 per pair, which gives 6, while 340
    // gives 13 per pair and the half, 6.5, goes up to 7.
    EXPECT_EQ(6, averageCharWidth(52 * 6));
    EXPECT_EQ(7, averageCharWidth(340));  // 13.07 per pair of letters
    EXPECT_EQ(3, mulDiv(5, 3, 5));
    EXPECT_EQ(3, mulDiv(5, 2, 4));    // 2.5 rounds up
    EXPECT_EQ(-3, mulDiv(-5, 2, 4));  // and away from zero
    DialogBaseUnits units{6, 13};
    // Horizontal values scale by 6/4 and vertical ones by 13/8: 7 becomes 10.5 and rounds to 11
    // across, 11.4 and rounds to 11 down, and 25 becomes 40.6 and rounds to 41.
    EXPECT_EQ((Rect{11, 11, 345, 41}), mapDialogRect(units, {7, 7, 230, 25}));
}

TEST(DialogUnitsTest, PlanPlacesItemsAndAdjustsEdits) {
    DialogTemplate t{302,
                     DS_SETFONT,
                     237,
                     32,
                     "",
                     8,
                     "MS Shell Dlg",
                     {{"STATIC", 100, "Label", 0, 0, 40, 8, WS_CHILD | WS_VISIBLE},
                      {"EDIT", 1113, "", 7, 7, 223, 18, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
                      {"BUTTON", 1, "OK", 180, 0, 50, 14, WS_CHILD | WS_TABSTOP}}};
    TemplatePlan plan = planTemplate(t, {6, 13}, {100, 50});
    ASSERT_EQ(3u, plan.controls.size());
    EXPECT_TRUE(plan.setsFont);
    // The label comes first but has no WS_TABSTOP, so the edit is the first stop.
    EXPECT_EQ(1113, plan.firstTabStopId);
    EXPECT_EQ(1, plan.lastId);
    const PlannedControl& edit = plan.controls[1];
    // (7,7)-(229,24) in dialog units, one pixel added back to the size.
    EXPECT_EQ((Rect{111, 61, 100 + 344 + 1, 50 + 39 + 1}), edit.rect);
    // A bordered edit trades its WS_BORDER for the sunken extended style, so it never carries
    // both.
    EXPECT_EQ(WS_EX_CLIENTEDGE, edit.exStyle);
    EXPECT_EQ(0u, edit.style & WS_BORDER);
    EXPECT_EQ((std::set<int32_t>{1, 100, 1113}), templateControlIds(t));

    DialogTemplate noTabs{303, 0, 10, 10, "", 8, "", {{"STATIC", 5, "", 0, 0, 1, 1, WS_CHILD}}};
    EXPECT_EQ(-1, planTemplate(noTabs, {6, 13}, {}).firstTabStopId);
    EXPECT_EQ(-1, planTemplate(DialogTemplate{}, {6, 13}, {}).lastId);
}

TEST(ResourceTableTest, UnknownIdsAnswerNullWithALogLine) {
    ResourceTable& table = ResourceTable::instance();
    table.addDialog(DialogTemplate{48001, DS_SETFONT, 10, 10, "x", 8, "", {}});
    ASSERT_NE(nullptr, table.findDialog(48001));
    EXPECT_EQ("x", table.findDialog(48001)->caption);
    testing_support::LogCapture log;
    EXPECT_EQ(nullptr, table.findDialog(48002));
    EXPECT_EQ(nullptr, table.findBitmap(48002));
    EXPECT_NE(std::string::npos, log.text().find("48002"));
    table.removeDialog(48001);
    EXPECT_EQ(nullptr, table.findDialog(48001, false));
}

}  // namespace

namespace {

TEST(ResourceTableDeathTest, ASecondDialogWithTheSameIdEndsTheProgram) {
    ResourceTable& table = ResourceTable::instance();
    table.addDialog(DialogTemplate{48003, DS_SETFONT, 10, 10, "first", 8, "", {}});
    // The statement runs in a child process, so this process survives with the first template
    // still in its table.
    EXPECT_DEATH(table.addDialog(DialogTemplate{48003, DS_SETFONT, 10, 10, "second", 8, "", {}}),
                 "Two dialog templates are registered with the id 48003.");
    EXPECT_EQ("first", table.findDialog(48003)->caption);
    table.removeDialog(48003);
}

}  // namespace
