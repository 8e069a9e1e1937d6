/*
 * Checks the helpers that windows and dialogs share: cached fonts, tool tips, access to controls
 * by id, combo box limits, word deletion, the wait cursor, dialog placement and diagnostic dumps.
 * The tests build small widget trees without showing them, call a helper and read the widgets'
 * state back. Some behaviour depends on debug switches, which are set before the helper that reads
 * them is called.
 */
#include "pellard/widgets/appWndHelper.h"
#include "pellard/widgets/controlHelpers.h"

#include "pellard/tests/guiTestSupport.h"

#include <QComboBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

// The helper returns pointers to fonts it keeps. Equal pointers prove that a variant, meaning
// bold, italic and percentage together, is made once and then reused.
TEST(WndHelperTest, DerivedFontsAreCachedPerVariant) {
    QWidget window;
    QFont base = window.font();
    base.setPixelSize(11);
    window.setFont(base);
    CAppWndHelper helper(&window);
    QFont* plain = helper.getDerivedFont(false, false, 100);
    EXPECT_EQ(base, *plain);  // equal to the window's font, but its own object
    EXPECT_EQ(plain, helper.getDerivedFont(false, false, 100));
    EXPECT_EQ(helper.getBoldFont(), helper.getDerivedFont(true, false, 100));
    EXPECT_TRUE(helper.getBoldFont()->bold());
    EXPECT_TRUE(helper.getItalicFont()->italic());
    // Scaled sizes are cut, not rounded: 80 percent of 11 is 8.8 and gives 8, and 150 percent is
    // 16.5 and gives 16.
    EXPECT_EQ(8, QFontInfo(*helper.getDerivedFont(false, false, 80)).pixelSize());
    EXPECT_EQ(16, QFontInfo(*helper.getDerivedFont(false, false, 150)).pixelSize());
    QFont* fixed = helper.getFixedPitchFont(100);
    EXPECT_EQ(fixed, helper.getFixedPitchFont(100));
    EXPECT_TRUE(fixed->fixedPitch());
    EXPECT_EQ(QStringLiteral("Courier New"), fixed->family());
}

TEST(WndHelperTest, BoldFontsCanBeSwitchedOff) {
    gui_test::DebugSwitches debug;
    debug.set("DisableBoldDialogFonts", "1");
    QWidget window;
    CAppWndHelper helper(&window);
    EXPECT_FALSE(helper.getBoldFont()->bold());
    // The switch removes just the bold part of a request; italic and the smaller size are still
    // honoured.
    QFont* boldItalicSmall = helper.getDerivedFont(true, true, 80);
    EXPECT_FALSE(boldItalicSmall->bold());
    EXPECT_TRUE(boldItalicSmall->italic());
    // Under the switch the bold font is the plain one, cached under its key.
    EXPECT_EQ(helper.getBoldFont(), helper.getDerivedFont(false, false, 100));
}

TEST(WndHelperTest, TooltipsAddEachToolOnce) {
    QWidget window;
    auto* button = new QPushButton(&window);
    CWndHelper helper(&window);
    // A null event, before the tip control has been asked for, must be accepted.
    helper.relayToolTipEvent(nullptr);
    CExtToolTipCtrl& tips = helper.getToolTipCtrl();
    EXPECT_TRUE(tips.isCreated());
    tips.setToolText("first", button);
    tips.setToolText("second", button);
    // Setting a text for a button that is already known replaces its tip and does not add a second
    // tool.
    EXPECT_EQ(1u, tips.toolCount());
    EXPECT_EQ(plainToolTip(QStringLiteral("second")), button->toolTip());
    // Longer than 1024 bytes: cut, and never inside a character.
    std::string longText(1023, 'a');
    // The two bytes of this character are numbers 1024 and 1025, so the limit falls between them.
    // The whole character has to go, which leaves the 1023 letters before it.
    longText += "\xC3\xA9tail";
    tips.setToolText(longText, button);
    EXPECT_EQ(plainToolTip(QString(1023, QLatin1Char('a'))), button->toolTip());
}

TEST(ControlHelpersTest, TextsByIdAndGroups) {
    QWidget dialog;
    dialog.resize(300, 200);
    auto* edit = new QLineEdit(QStringLiteral("  two words  "), &dialog);
    setControlId(edit, 1001);
    // A plain label serves as the group, because membership goes by position: the controls are its
    // siblings, not its children. The group covers x 10 to 210 and y 10 to 110, so the edit field
    // and the excluded button lie inside, and the button at 150, 150 lies below it.
    auto* group = new QLabel(&dialog);
    setControlId(group, 50);
    group->setGeometry(10, 10, 200, 100);
    edit->setGeometry(20, 20, 100, 20);
    auto* outside = new QPushButton(&dialog);
    setControlId(outside, 60);
    outside->setGeometry(150, 150, 80, 20);
    auto* excluded = new QPushButton(&dialog);
    setControlId(excluded, 70);
    excluded->setGeometry(20, 50, 40, 20);
    EXPECT_EQ("two words", getDlgItemText(&dialog, 1001, true));
    EXPECT_EQ("  two words  ", getDlgItemText(&dialog, 1001, false));
    // An id that no control has gives an empty text, not a failure.
    EXPECT_EQ("", getDlgItemText(&dialog, 999, true));
    // The ids to be left alone, ended by a 0. Control 70 lies inside the group and would be
    // disabled without its entry.
    const int32_t exclude[] = {70, 0};
    enableControlsInGroup(&dialog, 50, false, false, exclude);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(group->isEnabled());
    EXPECT_TRUE(outside->isEnabled());
    EXPECT_TRUE(excluded->isEnabled());
    showAndEnableWindow(false, outside);
    // The dialog is never shown, so isVisible would be false in either case; isHidden tells
    // whether the button itself was hidden.
    EXPECT_TRUE(outside->isHidden());
    EXPECT_FALSE(outside->isEnabled());
}

TEST(ControlHelpersTest, ComboBoxesAndTheirLimits) {
    gui_test::DebugSwitches debug;
    QWidget dialog;
    auto* a = new QComboBox(&dialog);
    // A combo box has a line edit, and so a length limit to check, only while it is editable.
    a->setEditable(true);
    setControlId(a, 1004);
    auto* b = new QComboBox(&dialog);
    b->setEditable(true);
    setControlId(b, 1005);
    // The switch name ends in the control's id, so it changes the limit of 1005 alone, while 1004
    // keeps the default of 30. It must be set before the limits are applied.
    debug.set("ComboBoxMaxTextLen_1005", "5");
    setComboBoxMaxTextLengths(&dialog);
    EXPECT_EQ(30, a->lineEdit()->maxLength());
    EXPECT_EQ(5, b->lineEdit()->maxLength());
    EXPECT_EQ(0, addComboBoxItem("one", a, 11));
    EXPECT_EQ(1, addComboBoxItem("two", a, 22));
    EXPECT_EQ(1, selectComboBoxItemByData(22, a));
    EXPECT_EQ(QStringLiteral("two"), a->currentText());
    EXPECT_EQ(-1, findComboBoxItemByData(a, 33));
}

TEST(ControlHelpersTest, WordDeletionAndWaitCursor) {
    QLineEdit edit(QStringLiteral("one, two"));
    // The cursor stands at the end, so Ctrl+Backspace removes the word two and leaves the comma
    // and the space.
    edit.setCursorPosition(8);
    QKeyEvent ctrlBack(QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(handleEditCtrlKeys(&edit, &ctrlBack));
    EXPECT_EQ(QStringLiteral("one, "), edit.text());
    QKeyEvent plainBack(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    // False hands the key back, so the edit field's own Backspace still works. The label below
    // gets false because it is not an edit field.
    EXPECT_FALSE(handleEditCtrlKeys(&edit, &plainBack));
    QLabel label;
    EXPECT_FALSE(handleEditCtrlKeys(&label, &ctrlBack));

    {
        CSafeWaitCursor here;
        EXPECT_TRUE(here.active());
    }
    // Starts as true so that the check fails if the worker never writes it. The join comes before
    // the read, so the two threads do not race.
    bool workerActive = true;
    std::thread([&] {
        CSafeWaitCursor there;
        workerActive = there.active();
    }).join();
    EXPECT_FALSE(workerActive);
}

TEST(ControlHelpersTest, DialogGoesOneThirdOverItsParent) {
    QWidget parent;
    parent.setGeometry(30, 30, 300, 300);
    QWidget child(&parent, Qt::Dialog);
    child.resize(100, 50);
    positionWindowOverParent(&child);
    const QRect p = parent.frameGeometry();
    // The offset is a third of the parent's frame, in whole pixels: for a frame 300 wide starting
    // at 30 that is 30 + 100 = 130.
    EXPECT_EQ(p.left() + p.width() / 3, child.x());
    EXPECT_EQ(p.top() + p.height() / 3, child.y());
    // The switch outlives this test, so it is put back at the end; otherwise later dialogs would
    // not be placed.
    controlHelperSwitches().noDialogPlacement = true;
    child.move(1, 1);
    positionWindowOverParent(&child);
    EXPECT_EQ(QPoint(1, 1), child.pos());
    controlHelperSwitches().noDialogPlacement = false;
}

}  // namespace

namespace {

TEST(ControlHelpersTest, DiagnosticsListControlsInTabOrder) {
    QWidget dialog;
    auto* first = new QLineEdit(QStringLiteral("a"), &dialog);
    auto* second = new QLineEdit(QStringLiteral("b"), &dialog);
    setControlId(first, 1);
    setControlId(second, 2);
    std::ostringstream out;
    dumpDialogControls(out, &dialog);
    // A line holds the id, the class and the quoted text. Searching for both lines as one string
    // checks their order and that nothing comes between them, while other output around them is
    // allowed.
    EXPECT_NE(std::string::npos, out.str().find("1 QLineEdit \"a\"\n2 QLineEdit \"b\"\n")) << out.str();
    std::ostringstream parents;
    dumpWindowParents(parents, first);
    EXPECT_NE(std::string::npos, parents.str().find("QWidget"));
    AfxResourceHandleSwitchGuard guard;
}

}  // namespace
