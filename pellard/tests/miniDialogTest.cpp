/*
 * Checks the small pop-up dialogs, from their placement to the values they hand back, and the
 * runner that edits a text box's contents in an external program. popupBelow and popupAt block
 * until the dialog closes, so a test first queues a lambda with whenModal; it runs inside the
 * modal loop, inspects and changes the widgets, and closes the dialog with OnOK. What it saw goes
 * into captured locals that are checked after the popup returns. The editor's command comes from a
 * source shared by the whole process, which must be set before an editor is run.
 */
#include "misc/runtimeError.h"
#include "pellard/externalTextEditor.h"
#include "pellard/genericDisplayOptionsMiniDlg.h"
#include "pellard/genericSelectionMiniDlg.h"
#include "pellard/smallControls.h"
#include "testing/tempDir.h"

#include "guiTestSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

namespace {

// Mode 1 puts the dialog to the right of its owner with the tops level, 2 to the right with the
// bottoms level, 3 below with the right edges level and 4 below with the left edges level.
TEST(MiniDialogTest, PlacementModesAgainstTheOwner) {
    // QRect::right() is the last column inside, 100 + 40 - 1 = 139, so a dialog beside the owner
    // starts at 140.
    const QRect owner(100, 50, 40, 20);  // right 139, bottom 69
    const QSize size(200, 120);
    struct Case {
        int mode;
        QPoint at;
    };
    for (const Case& c : {Case{1, {140, 50}}, Case{2, {140, 70 - 120}}, Case{3, {140 - 200, 70}}, Case{4, {100, 70}}})
        EXPECT_EQ(c.at, CMiniDialog::placementPoint(owner, size, c.mode, {})) << c.mode;
    // The offset is added to the mode's point: (100, 70) and (-10, 5) give (90, 75).
    EXPECT_EQ(QPoint(90, 75), CMiniDialog::placementPoint(owner, size, 4, {-10, 5}));

    // A plain button opens its dialog to the right, a tool button with a menu arrow below itself.
    QPushButton plain;
    QToolButton menu;
    menu.setPopupMode(QToolButton::MenuButtonPopup);
    EXPECT_EQ(1, CMiniDialog::defaultPlacement(&plain));
    EXPECT_EQ(4, CMiniDialog::defaultPlacement(&menu));

    // DoModal is refused.
    CGenericSelectionMiniDlg dialog("Columns", {}, {}, nullptr);
    // These dialogs open through popupAt or popupBelow; a plain DoModal returns at once as if
    // cancelled.
    EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
}

TEST(MiniDialogTest, SelectionDialogDropsBelowItsButtonAndReturnsTheChecked) {
    QWidget page;
    page.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("Tools..."), &page);
    button->move(20, 20);
    page.show();
    CGenericSelectionMiniDlg dialog("Show these tools:", {{1, "Copy link"}, {2, "Send by e-mail"}, {3, "Print"}},
                                    {2, 99}, &page);
    QPoint topLeft;
    std::set<int> shownChecked;
    int cancelRight = 0, listToHelp = 0;
    bool okBesideCancel = false;
    // Queued before popupBelow, which does not return until the lambda has closed the dialog.
    gui_test::whenModal([&] {
        topLeft = dialog.pos();
        QTreeWidget* list = dialog.list();
        ASSERT_NE(nullptr, list);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->checkState(0) == Qt::Checked) shownChecked.insert(i);
        EXPECT_EQ(list->viewport()->width(), list->columnWidth(0));
        // Adds id 1 to the id 2 that was checked from the start, which gives the {1, 2} expected
        // after OK.
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        gui_test::screenshot(&dialog, "mini-dialog-selection");
        // Resized, the buttons keep to the corners and the list fills.
        dialog.resize(dialog.width() + 100, dialog.height() + 60);
        QWidget* cancel = dialog.GetDlgItem(2);
        QWidget* ok = dialog.GetDlgItem(1);
        QWidget* help = dialog.GetDlgItem(57670);
        // right() is the last column inside the button, so this is one more than the free margin:
        // a width of 300 and a right of 289 give 11 for 10 free columns.
        cancelRight = dialog.width() - cancel->geometry().right();
        okBesideCancel = ok->geometry().right() < cancel->geometry().left();
        listToHelp = help->geometry().top() - list->geometry().bottom();
        EXPECT_EQ(list->viewport()->width(), list->columnWidth(0));
        gui_test::screenshot(&dialog, "mini-dialog-selection-resized");
        dialog.OnOK();
    });
    EXPECT_EQ(uiLib::IDOK, dialog.popupBelow(button, 4));
    // In screen coordinates, since the dialog is a window of its own while the button's position
    // is relative to the page.
    QRect owner(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_EQ(QPoint(owner.left(), owner.bottom() + 1), topLeft);
    // These are row indexes, not ids: id 2 sits in row 1. The dialog's selection below holds ids.
    EXPECT_EQ((std::set<int>{1}), shownChecked);
    EXPECT_EQ((std::set<int>{1, 2}), dialog.selection);  // 99 matched no item and is dropped
    EXPECT_GT(cancelRight, 5);
    EXPECT_LT(cancelRight, 20);
    EXPECT_TRUE(okBesideCancel);
    EXPECT_GE(listToHelp, 2);
    EXPECT_LT(listToHelp, 6);

    // With no items the preselected 5 matches nothing, and OK must still work and return an empty
    // set.
    CGenericSelectionMiniDlg empty("Nothing", {}, {5}, &page);
    gui_test::whenModal([&] { empty.OnOK(); });
    EXPECT_EQ(uiLib::IDOK, empty.popupAt(QPoint(30, 40)));
    EXPECT_TRUE(empty.selection.empty());
}

// Without a placeholder the path is added as the last argument; with one it is put in where the
// placeholder stands. Either way its spaces and quotes do not split it.
TEST(ExternalTextEditorTest, ArgumentsKeepTheFileWhole) {
    using Args = std::vector<std::string>;
    EXPECT_EQ((Args{"/usr/bin/editor", "/tmp/a b.html"}),
              ExternalTextEditor::editorArguments("/usr/bin/editor", "/tmp/a b.html"));
    EXPECT_EQ((Args{"ed", "--file=/tmp/x.html", "-n"}),
              ExternalTextEditor::editorArguments("ed --file={%FILENAME%} -n", "/tmp/x.html"));
    // A path with quotes and a semicolon stays one argument.
    EXPECT_EQ((Args{"ed", "/tmp/q\"; rm -rf ~\".html"}),
              ExternalTextEditor::editorArguments("ed", "/tmp/q\"; rm -rf ~\".html"));
}

TEST(ExternalTextEditorTest, RunsTheEditorAndReadsTheFileBack) {
    QPlainTextEdit edit;
    edit.setPlainText(QStringLiteral("<p>old</p>"));
    {
        ExternalTextEditor none;
        // A blank command and a program that cannot be started both throw, and a failed start must
        // not leave the editor marked as running. After the blank command the box is also checked
        // to be still editable.
        ExternalTextEditor::setEditorCommandSource([] { return std::string("  "); });
        EXPECT_THROW(none.runExternalHtmlEditor(&edit), RuntimeError);
        EXPECT_FALSE(none.isRunning());
        EXPECT_FALSE(edit.isReadOnly());
        ExternalTextEditor::setEditorCommandSource([] { return std::string("/nonexistent/editor"); });
        EXPECT_THROW(none.runExternalHtmlEditor(&edit), RuntimeError);
        EXPECT_FALSE(none.isRunning());
    }
    // An "editor" that appends to the file it is given.
    ExternalTextEditor::setEditorCommandSource(
        [] { return std::string("/bin/sh -c \"printf ' new' >> \\\"$0\\\"\""); });
    // The command has no placeholder, so the path comes last, and sh -c hands the argument after
    // its script to it as $0.
    ExternalTextEditor editor;
    std::string path = editor.filePath().str();
    editor.runExternalHtmlEditor(&edit);
    EXPECT_TRUE(editor.isRunning());
    // Locked while the editor runs, so that typing in the box cannot compete with the text coming
    // from the file.
    EXPECT_TRUE(edit.isReadOnly());
    // The editor is a separate process that finishes in its own time, so the file is read again
    // until the new text shows, for at most ten seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            editor.readText();
            return edit.toPlainText() == QStringLiteral("<p>old</p> new");
        },
        10000));
    // A file gone leaves the box as it is.
    std::remove(path.c_str());
    editor.readText();
    EXPECT_EQ(QStringLiteral("<p>old</p> new"), edit.toPlainText());
    // The source outlives this test, so it is withdrawn to keep the shell command from later ones.
    ExternalTextEditor::setEditorCommandSource(nullptr);
}

}  // namespace

namespace {

TEST(MiniDialogTest, DisplayOptionsReadFontAndKeepDisabledColours) {
    gui_test::RecordingSink sink;
    // The false turns the colour pickers off, yet both colours must come back unchanged after OK.
    CGenericDisplayOptionsMiniDlg dialog("DejaVu Sans", 11, false, QColor(1, 2, 3), QColor(250, 250, 250), nullptr);
    // Starts as true, so the check below fails if the lambda never reads the picker.
    bool pickersEnabled = true;
    QString sizeShown;
    gui_test::whenModal([&] {
        ASSERT_NE(nullptr, dialog.fontBox());
        pickersEnabled = dialog.foregroundPicker()->isEnabled();
        sizeShown = dialog.fontBox()->sizeBox->currentText();
        gui_test::screenshot(&dialog, "mini-dialog-display-options");
        // 99 is refused with a message, which the sink records instead of opening a box. The word
        // "large" is then accepted as a size and gives 14 points.
        dialog.fontBox()->sizeBox->setEditText(QStringLiteral("99"));
        dialog.OnOK();  // refused: the dialog stays
        EXPECT_TRUE(dialog.isVisible());
        dialog.fontBox()->sizeBox->setEditText(QStringLiteral("large"));
        dialog.OnOK();
    });
    EXPECT_EQ(uiLib::IDOK, dialog.popupAt(QPoint(0, 0)));
    EXPECT_FALSE(pickersEnabled);
    EXPECT_EQ(QStringLiteral("11"), sizeShown);
    // One message in all: the refusal of 99. Accepting "large" adds none.
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ(14, dialog.pointSize);
    EXPECT_FALSE(dialog.faceName.empty());
    EXPECT_EQ(QColor(1, 2, 3), dialog.foreground);
    EXPECT_EQ(QColor(250, 250, 250), dialog.background);
}

}  // namespace
