/*
 * Tests small input controls through their widgets and free helper functions. Font sizes are typed
 * into a combo box and validated, with refusals read from a recording message sink. The sorted
 * list is edited through its items, and the date control is checked by setting values and reading
 * them back.
 */
#include "pellard/widgets/smallControls.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SmallControlsTest, FontSizesFromTheTableOrTyped) {
    gui_test::RecordingSink sink;
    QWidget page;
    auto* fonts = new CAppFontComboBox(&page);
    auto* sizes = new QComboBox(&page);
    page.show();
    initFontComboBox("DejaVu Sans", fonts, sizes, 11);
    EXPECT_EQ(QStringLiteral("11"), sizes->currentText());
    // Size 12 has a name in the table and shows as "medium"; 11 has none and shows as digits.
    initFontComboBox("DejaVu Sans", fonts, sizes, 12);
    EXPECT_EQ(QStringLiteral("medium"), sizes->currentText());
    EXPECT_EQ(5, sizes->count());

    struct Case {
        const char* typed;
        int size;  // 0: refused
    };
    for (const Case& c : {Case{"MEDIUM", 12}, Case{" 8 ", 8}, Case{"50", 50}, Case{"7", 0}, Case{"51", 0},
                          Case{"huge", 0}, Case{"very large", 18}}) {
        sizes->setEditText(QString::fromLatin1(c.typed));
        std::string face;
        int size = -1;
        // Cleared for each case, so a refusal must produce exactly one message of its own. Names
        // match in either case, spaces around a number are dropped, and the limits 8 and 50 are
        // themselves valid.
        sink.texts.clear();
        EXPECT_EQ(c.size != 0, validateFontSelection(fonts, &face, &size)) << c.typed;
        if (c.size) {
            EXPECT_EQ(c.size, size);
            EXPECT_FALSE(face.empty());
        } else {
            ASSERT_EQ(1u, sink.texts.size());
            EXPECT_NE(std::string::npos, sink.texts[0].find("(8-50)")) << sink.texts[0];
        }
    }
}

TEST(SmallControlsTest, SortedListKeepsItsOrder) {
    CSortedEditListBox list;
    list.addEntry("alpha", 1);
    list.addEntry("delta", 2);
    list.addEntry("Beta", 3);
    auto entries = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < list.count(); ++i) out.push_back(list.entry(i));
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "delta"}), entries());
    EXPECT_EQ(1, list.currentRow());
    // Changing the label trims it and sorts the item again: "zulu" moves from row 0 to row 2, and
    // the selection follows it.
    list.item(0)->setText(QStringLiteral("  zulu "));  // an edited label
    EXPECT_EQ((std::vector<std::string>{"Beta", "delta", "zulu"}), entries());
    EXPECT_EQ(2, list.currentRow());
    EXPECT_EQ(1, list.item(2)->data(Qt::UserRole).toLongLong());  // its data moved with it
}

TEST(SmallControlsTest, DateTimeValuesAndStates) {
    CAppDateTimeCtrl ctrl;
    setDateTimeCtrlState(&ctrl, DTS_DATE | DTS_TIME24 | DTS_DROPCALENDAR);
    EXPECT_TRUE(ctrl.initialised);
    EXPECT_TRUE(ctrl.calendarPopup());
    EXPECT_EQ(QAbstractSpinBox::NoButtons, ctrl.buttonSymbols());
    setDateTimeCtrlDate(&ctrl, 1700000000);
    EXPECT_EQ(1700000000, getDateTimeCtrlDate(&ctrl));
    // A date before 1970 has no positive Unix time, and the getter answers 0 for it instead of a
    // negative value.
    ctrl.setDateTime(QDateTime(QDate(1800, 1, 1), QTime(0, 0)));
    EXPECT_EQ(0, getDateTimeCtrlDate(&ctrl));

    CAppColorPicker picker;
    picker.setColor(QColor(10, 20, 30));
    EXPECT_EQ(QColor(10, 20, 30), picker.color());
}

}  // namespace
