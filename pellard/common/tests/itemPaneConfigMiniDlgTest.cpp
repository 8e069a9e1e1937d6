// The item pane configuration: the position box with and without its
// "Default" entry, a metadata value that brings its name, OK's checks of
// layout, names and values, and an empty list.

#include "pellard/common/itemPaneConfigMiniDlg.h"
#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using D = CItemPaneConfigMiniDlg;

const std::vector<archive::ItemMetadataFieldChoice> kChoices = {
    {"Author", "author", "The item's author."}, {"Published", "pubDate", "When the item was published."}};

// Runs the pop-up; the body looks and ends it.
int run(D& dialog, const std::function<void(D&)>& body) {
    gui_test::whenModal([&] {
        body(dialog);
        if (dialog.isVisible()) dialog.OnCancel();
    });
    return dialog.popup();
}

TEST(ItemPaneConfigMiniDlgTest, ThePositionsAndOksChecks) {
    // Without "Default" a layout of -1 selects nothing: OK asks for one.
    D noDefault(nullptr, true, -1, {}, kChoices);
    gui_test::RecordingSink sink;
    run(noDefault, [&](D& d) {
        EXPECT_EQ(d.positionBox()->count(), 4);
        EXPECT_EQ(d.positionBox()->currentIndex(), -1);
        d.OnOK();
        EXPECT_TRUE(d.isVisible());
    });
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "Please choose a channel window layout.");

    // With it: five entries in their order; OK with no rows gives none.
    D plain(nullptr, false, 3, {{"Author", "author"}}, kChoices);
    EXPECT_EQ(run(plain,
                  [&](D& d) {
                      ASSERT_EQ(d.positionBox()->count(), 5);
                      EXPECT_EQ(d.positionBox()->itemText(2), "Bottom");
                      EXPECT_EQ(d.positionBox()->currentData().toInt(), 3);
                      EXPECT_EQ(d.list()->rows().count(), 1);
                      d.list()->selectItem(0, false);
                      EXPECT_EQ(d.hintText(), "The item's author.");
                      d.OnCommand(D::kRemove);
                      EXPECT_EQ(d.list()->rows().count(), 0);
                      d.positionBox()->setCurrentIndex(1);  // Top
                      d.OnOK();
                  }),
              uiLib::IDOK);
    EXPECT_TRUE(plain.columns.empty());
    EXPECT_EQ(plain.layout, 0);
}

TEST(ItemPaneConfigMiniDlgTest, AValueBringsItsNameAndOkWantsBoth) {
    D dialog(nullptr, false, -1, {}, kChoices);
    gui_test::RecordingSink sink;
    EXPECT_EQ(run(dialog,
                  [&](D& d) {
                      d.OnCommand(D::kAdd);
                      ASSERT_EQ(d.list()->rows().count(), 1);
                      ASSERT_TRUE(d.list()->isEditing()) << "the value is asked for first";
                      const std::string typed = "AUTHOR";
                      d.list()->endEdit(0, D::kValueColumn, &typed);
                      d.list()->cancelEdit();
                      QCoreApplication::processEvents();
                      EXPECT_EQ(d.list()->rows().text(0, D::kNameColumn), "Author");
                      EXPECT_TRUE(d.list()->isEditing()) << "then the name";
                      d.list()->cancelEdit();

                      // A value that matches no choice leaves the name empty: OK says so.
                      d.OnCommand(D::kAdd);
                      const std::string other = " category ";
                      d.list()->endEdit(1, D::kValueColumn, &other);
                      d.list()->cancelEdit();
                      QCoreApplication::processEvents();
                      d.list()->cancelEdit();
                      EXPECT_EQ(d.list()->rows().text(1, D::kValueColumn), "category");
                      EXPECT_TRUE(d.list()->rows().text(1, D::kNameColumn).isEmpty());
                      d.OnOK();
                      EXPECT_TRUE(d.isVisible());
                      d.list()->cancelEdit();
                      d.list()->rows().setText(1, D::kNameColumn, "Category");
                      // An empty edit is refused with a beep.
                      const std::string blank = "  ";
                      EXPECT_FALSE(d.onListEndEdit(d.list(), 1, D::kNameColumn, &blank));
                      d.OnOK();
                  }),
              uiLib::IDOK);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "Please enter a name for the column.");
    const D::Columns expected = {{"Author", "AUTHOR"}, {"Category", "category"}};
    EXPECT_EQ(dialog.columns, expected);
}

}  // namespace
