#include "pellard/widgets/advancedEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The "#" block has no end marker, so it runs to the end of its line; the comment block has one
// and can span lines.
const char* kScheme = R"(<scheme>
  <keywords colour="#0000ff" case="insensitive">if else foreach</keywords>
  <block start="&lt;!--" end="--&gt;" colour="#008000"/>
  <block start="#" colour="#808080"/>
</scheme>)";

// The colour at a position of the first block, as the highlighter set it.
QColor colourAt(CAdvancedEditCtrl& edit, int block, int position) {
    QTextBlock b = edit.document()->findBlockByNumber(block);
    // Highlighting lives in the layout's extra formats, not in the document's character formats. A
    // position that no range covers gives an invalid colour, which means uncoloured.
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (position >= r.start && position < r.start + r.length) return r.format.foreground().color();
    return {};
}

// A dialog with an edit box before the editor's placeholder and OK (id 1).
struct EditorDialog {
    EditorDialog() {
        before = new QLineEdit(&dialog);
        placeholder = new QWidget(&dialog);
        placeholder->setGeometry(10, 40, 300, 120);
        setControlId(placeholder, 1200);
        after = new QLineEdit(&dialog);
        after->move(10, 170);
        ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->move(10, 200);
        setControlId(ok, 1);
        // Only counts the clicks and does not accept the dialog, so a test can go on with it after
        // pressing OK.
        QObject::connect(ok, &QPushButton::clicked, [this] { ++okClicks; });
        dialog.resize(330, 240);
    }
    void create(const std::string& file, int32_t resource = 0) {
        edit = new CAdvancedEditCtrl;
        edit->createInPlace(resource, file, 4, placeholder, before);
        dialog.show();
        // A widget has the keyboard focus only in an active window, so the dialog is shown and
        // activated before setFocus.
        QApplication::setActiveWindow(&dialog);
        edit->setFocus();
    }
    QDialog dialog;
    QLineEdit* before;
    QWidget* placeholder;
    QLineEdit* after;
    QPushButton* ok;
    CAdvancedEditCtrl* edit = nullptr;
    int okClicks = 0;
};

TEST(AdvancedEditCtrlTest, SchemeFileColoursKeywordsAndBlocks) {
    testing_support::TempDir dir;
    EditorDialog t;
    t.create(dir.write("html.xml", kScheme));
    ASSERT_TRUE(t.edit->hasColouring());
    EXPECT_EQ(1200, controlId(t.edit));
    EXPECT_EQ(QRect(10, 40, 300, 120), t.edit->geometry());
    // Positions count from 0 in each line. In the first, 3 is x and 6 the "!" of the opening
    // marker, which is coloured too; in the second, foreach starts at 9 and "#" is at 17, so 10
    // and 20 fall inside their ranges.
    t.edit->setPlainText(QStringLiteral("IF x <!-- note\nstill -->foreach # rest"));
    EXPECT_EQ(QColor(0, 0, 255), colourAt(*t.edit, 0, 0));       // IF, without case
    EXPECT_FALSE(colourAt(*t.edit, 0, 3).isValid());             // x
    EXPECT_EQ(QColor(0, 128, 0), colourAt(*t.edit, 0, 6));       // the comment
    EXPECT_EQ(QColor(0, 128, 0), colourAt(*t.edit, 1, 2));       // it goes on
    EXPECT_EQ(QColor(0, 0, 255), colourAt(*t.edit, 1, 10));      // foreach after it
    EXPECT_EQ(QColor(128, 128, 128), colourAt(*t.edit, 1, 20));  // to the line's end
    auto image = gui_test::screenshot(&t.dialog, "syntax-editor");
    EXPECT_TRUE(gui_test::looksDrawn(image));
}

TEST(AdvancedEditCtrlTest, WordsAreColouredWhereverTheyStandKeywordsOnlyWhole) {
    CAdvancedEditCtrl edit;
    ASSERT_TRUE(edit.loadSchemeText(R"(<scheme><keywords colour="darkgreen">AND</keywords>
        <words colour="darkmagenta">( )</words></scheme>)"));
    edit.setPlainText(QStringLiteral("ANDROID AND f(x)"));
    const struct {
        int at;
        QColor colour;
    } cases[] = {{0, QColor()},  {8, QColor("darkgreen")},   {12, QColor()}, {13, QColor("darkmagenta")},
                 {14, QColor()}, {15, QColor("darkmagenta")}};
    for (const auto& c : cases) EXPECT_EQ(c.colour, colourAt(edit, 0, c.at)) << c.at;
}

TEST(AdvancedEditCtrlTest, BrokenOrEmptySchemesLeaveThePlainEditorWithOneLogLine) {
    testing_support::TempDir dir;
    // In turn: no text, XML cut off, a wrong root element, a scheme without rules, and an unknown
    // colour name, which costs the whole scheme its colouring.
    for (const char* text : {"", "<scheme><keywords colour=\"#00f\">if", "<other/>", "<scheme/>",
                             "<scheme><keywords colour=\"nocolour\">if</keywords></scheme>"}) {
        // A new capture for each text, started before the editor exists, so that errors of earlier
        // rounds are not counted.
        testing_support::LogCapture log;
        EditorDialog t;
        t.create(dir.write("broken.xml", text));
        EXPECT_FALSE(t.edit->hasColouring()) << text;
        std::string logged = log.text();
        EXPECT_NE(std::string::npos, logged.find("ERROR: Can't load CAdvancedEditCtrl XML settings:\n  ")) << text;
        // First and last hit at the same place means just one; the check above rules out that both
        // found nothing.
        EXPECT_EQ(logged.find("ERROR"), logged.rfind("ERROR")) << text;
    }
    // A missing file falls back to the resource; resource 0 means none, quietly.
    testing_support::LogCapture log;
    EditorDialog t;
    t.create(dir.file("missing.xml"), 0);
    EXPECT_FALSE(t.edit->hasColouring());
    EXPECT_EQ(std::string::npos, log.text().find("ERROR"));
}

TEST(AdvancedEditCtrlTest, DialogKeys) {
    EditorDialog t;
    t.create("");
    QTest::keyClick(t.edit, Qt::Key_Tab);
    EXPECT_TRUE(t.after->hasFocus());
    t.edit->setFocus();
    QTest::keyClick(t.edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(t.before->hasFocus());
    t.edit->setFocus();
    QTest::keyClick(t.edit, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QStringLiteral("\t"), t.edit->toPlainText());
    QTest::keyClick(t.edit, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(1, t.okClicks);
    // Escape with a selection stays in the editor; without, it closes.
    t.edit->selectAll();
    // The tab typed above is the text that gets selected; with an empty editor there would be no
    // selection to keep Escape from closing the dialog.
    QTest::keyClick(t.edit, Qt::Key_Escape);
    EXPECT_TRUE(t.dialog.isVisible());
    t.edit->moveCursor(QTextCursor::End);
    QTest::keyClick(t.edit, Qt::Key_Escape);
    EXPECT_FALSE(t.dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, t.dialog.result());
}

TEST(AdvancedEditCtrlTest, EditCommandsAndTheFocusedEditor) {
    EditorDialog t;
    t.create("");
    EXPECT_EQ(t.edit, CAdvancedEditCtrl::focusedEditCtrl());
    t.edit->setPlainText(QStringLiteral("abc"));
    uiLib::CommandState state;
    ASSERT_TRUE(t.edit->onUpdateCommand(CAdvancedEditCtrl::ID_EDIT_COPY, state));
    // The editor handles the command, hence the true result, but with nothing selected it is
    // disabled.
    EXPECT_FALSE(state.enabled);
    EXPECT_TRUE(CAdvancedEditCtrl::routeCommandToFocusedEditCtrl(CAdvancedEditCtrl::ID_EDIT_SELECT_ALL));
    t.edit->onUpdateCommand(CAdvancedEditCtrl::ID_EDIT_CUT, state);
    EXPECT_TRUE(state.enabled);
    QTest::keyClick(t.edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QString(), t.edit->toPlainText());
    // setPlainText clears the undo history, so the cut is the only step to take back.
    QTest::keyClick(t.edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(QStringLiteral("abc"), t.edit->toPlainText());
    t.after->setFocus();
    EXPECT_EQ(nullptr, CAdvancedEditCtrl::focusedEditCtrl());
    EXPECT_FALSE(CAdvancedEditCtrl::routeCommandToFocusedEditCtrl(CAdvancedEditCtrl::ID_EDIT_SELECT_ALL));

    // Ctrl+Enter without an OK button does nothing.
    QWidget plain;
    CAdvancedEditCtrl lone(&plain);
    QTest::keyClick(&lone, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&lone, Qt::Key_Tab);  // not in a dialog: a tab
    // A single tab also shows that Ctrl+Enter put no line break in.
    EXPECT_EQ(QStringLiteral("\t"), lone.toPlainText());
}

}  // namespace
