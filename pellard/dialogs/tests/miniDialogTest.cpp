/*
 * Opens real mini dialogs and checks where they stand, how they slide in, which controls take
 * input and what they leave behind after OK or Cancel. A popup call returns only once the dialog
 * has ended, so a test first hands gui_test::whenModal a lambda that inspects the open dialog,
 * copies what it sees into locals and ends it; the checks after the popup read those locals. The
 * external editor tests instead start a process and poll its file. Slide speed, settings store,
 * beep hook and editor command are process-wide, so a test that changes one puts it back for the
 * next.
 */
#include "misc/runtimeError.h"
#include "pellard/dialogs/externalCommandConfigMiniDlg.h"
#include "pellard/dialogs/externalTextEditor.h"
#include "pellard/dialogs/genericDisplayOptionsMiniDlg.h"
#include "pellard/dialogs/genericSelectionMiniDlg.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "testing/tempDir.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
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

TEST(MiniDialogTest, PlacementModesAgainstTheOwner) {
    // QRect's right() and bottom() name the last pixel inside, hence 139 and 69; a dialog that
    // touches the button without covering it starts at 140 or 70.
    const QRect owner(100, 50, 40, 20);  // right 139, bottom 69
    const QSize size(200, 120);
    struct Case {
        int mode;
        QPoint at;
    };
    // Modes 1 and 2 stand to the right with tops or bottoms aligned, modes 3 and 4 below with
    // right or left edges aligned. Mode 2 gives y = 70 - 120 = -50: this step does not hold the
    // point on a screen.
    for (const Case& c : {Case{1, {140, 50}}, Case{2, {140, 70 - 120}}, Case{3, {140 - 200, 70}}, Case{4, {100, 70}}})
        EXPECT_EQ(c.at, CMiniDialog::placementPoint(owner, size, c.mode, {})) << c.mode;
    // The offset is added to the placed point: mode 4 gives (100, 70), and (-10, 5) makes it (90,
    // 75).
    EXPECT_EQ(QPoint(90, 75), CMiniDialog::placementPoint(owner, size, 4, {-10, 5}));

    QPushButton plain;
    QToolButton menu;
    // A button with a separate menu arrow opens its dialog below, like a menu; a plain push button
    // opens it to the right.
    menu.setPopupMode(QToolButton::MenuButtonPopup);
    EXPECT_EQ(1, CMiniDialog::defaultPlacement(&plain));
    EXPECT_EQ(4, CMiniDialog::defaultPlacement(&menu));

    // DoModal is refused.
    CGenericSelectionMiniDlg dialog("Columns", {}, {}, nullptr);
    EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
}

TEST(MiniDialogTest, SelectionDialogDropsBelowItsButtonAndReturnsTheChecked) {
    QWidget page;
    page.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("Tools..."), &page);
    button->move(20, 20);
    page.show();
    // The second list holds the ids to check at the start. Id 2 is the second item, so it shows up
    // as row 1 below, where rows rather than ids are collected.
    CGenericSelectionMiniDlg dialog("Show these tools:", {{1, "Copy link"}, {2, "Send by e-mail"}, {3, "Print"}},
                                    {2, 99}, &page);
    QPoint topLeft;
    std::set<int> shownChecked;
    int cancelRight = 0, listToHelp = 0;
    bool okBesideCancel = false;
    // Must be set up before popupBelow, which does not return until the lambda has ended the
    // dialog.
    gui_test::whenModal([&] {
        // It slides in first (the default), then stands below the button.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isSliding(); }, 5000));
        // Read only after the slide is over; before that pos() is a point on the way in.
        topLeft = dialog.pos();
        QTreeWidget* list = dialog.list();
        ASSERT_NE(nullptr, list);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->checkState(0) == Qt::Checked) shownChecked.insert(i);
        // The single column fills the viewport exactly, and must do so again after the resize
        // below.
        EXPECT_EQ(list->viewport()->width(), list->columnWidth(0));
        // Row 0 is id 1, so OK has to return ids 1 and 2.
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        gui_test::screenshot(&dialog, "mini-dialog-selection");
        // Resized, the buttons keep to the corners and the list fills.
        dialog.resize(dialog.width() + 100, dialog.height() + 60);
        QWidget* cancel = dialog.GetDlgItem(2);
        QWidget* ok = dialog.GetDlgItem(1);
        QWidget* help = dialog.GetDlgItem(57670);
        // right() is the last pixel inside the button, so this counts one more than the empty
        // pixels beside it. The checks below give a range rather than an exact margin.
        cancelRight = dialog.width() - cancel->geometry().right();
        okBesideCancel = ok->geometry().right() < cancel->geometry().left();
        listToHelp = help->geometry().top() - list->geometry().bottom();
        EXPECT_EQ(list->viewport()->width(), list->columnWidth(0));
        gui_test::screenshot(&dialog, "mini-dialog-selection-resized");
        dialog.OnOK();
    });
    EXPECT_EQ(uiLib::IDOK, dialog.popupBelow(button, 4));
    QRect owner(button->mapToGlobal(QPoint(0, 0)), button->size());
    // Mode 4 starts on the first pixel row under the button, in global coordinates because the
    // dialog is a window of its own.
    EXPECT_EQ(QPoint(owner.left(), owner.bottom() + 1), topLeft);
    EXPECT_EQ((std::set<int>{1}), shownChecked);
    EXPECT_EQ((std::set<int>{1, 2}), dialog.selection);  // 99 matched no item and is dropped
    EXPECT_GT(cancelRight, 5);
    EXPECT_LT(cancelRight, 20);
    EXPECT_TRUE(okBesideCancel);
    EXPECT_GE(listToHelp, 2);
    EXPECT_LT(listToHelp, 6);

    CGenericSelectionMiniDlg empty("Nothing", {}, {5}, &page);
    // With no items, the preselected id 5 has nothing to match, so OK returns an empty selection
    // instead of passing the 5 through.
    gui_test::whenModal([&] { empty.OnOK(); });
    EXPECT_EQ(uiLib::IDOK, empty.popupAt(QPoint(30, 40)));
    EXPECT_TRUE(empty.selection.empty());
}

TEST(ExternalTextEditorTest, ArgumentsKeepTheFileWhole) {
    using Args = std::vector<std::string>;
    // A command without the placeholder gets the path appended as one last argument, blank
    // included.
    EXPECT_EQ((Args{"/usr/bin/editor", "/tmp/a b.html"}),
              ExternalTextEditor::editorArguments("/usr/bin/editor", "/tmp/a b.html"));
    // With the placeholder the path is put in its place, inside the same argument, and nothing is
    // appended at the end.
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
        // A command of blanks counts as none. The call throws and leaves the box editable, so the
        // user is not locked out of the text.
        ExternalTextEditor::setEditorCommandSource([] { return std::string("  "); });
        EXPECT_THROW(none.runExternalHtmlEditor(&edit), RuntimeError);
        EXPECT_FALSE(none.isRunning());
        EXPECT_FALSE(edit.isReadOnly());
        // A program that cannot be started must throw as well, and must not leave the object
        // believing that an editor runs.
        ExternalTextEditor::setEditorCommandSource([] { return std::string("/nonexistent/editor"); });
        EXPECT_THROW(none.runExternalHtmlEditor(&edit), RuntimeError);
        EXPECT_FALSE(none.isRunning());
    }
    // An "editor" that appends to the file it is given.
    ExternalTextEditor::setEditorCommandSource(
        [] { return std::string("/bin/sh -c \"printf ' new' >> \\\"$0\\\"\""); });
    // The command set above has no placeholder, so the path follows the script as an extra
    // argument, which sh -c hands to the script as $0. The script then appends " new" to that
    // file.
    ExternalTextEditor editor;
    // Kept so that the test can delete the file later.
    std::string path = editor.filePath().str();
    editor.runExternalHtmlEditor(&edit);
    EXPECT_TRUE(editor.isRunning());
    // The box is locked while the editor runs, so typing in it cannot compete with the text read
    // back from the file.
    EXPECT_TRUE(edit.isReadOnly());
    // The editor is a separate process and finishes at its own time, so the file is read again on
    // each turn until the added text arrives or ten seconds pass.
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
    // The source is static and would otherwise serve the test's command to whatever runs next.
    ExternalTextEditor::setEditorCommandSource(nullptr);
}

}  // namespace

namespace {

TEST(MiniDialogTest, DisplayOptionsReadFontAndKeepDisabledColours) {
    // Collects the message that the refused OK raises, so that it can be counted below.
    gui_test::RecordingSink sink;
    // The false turns the colour pickers off; the two colours passed in must still come back
    // unchanged after OK.
    CGenericDisplayOptionsMiniDlg dialog("DejaVu Sans", 11, false, QColor(1, 2, 3), QColor(250, 250, 250), nullptr);
    bool pickersEnabled = true;
    QString sizeShown;
    gui_test::whenModal([&] {
        ASSERT_NE(nullptr, dialog.fontBox());
        pickersEnabled = dialog.foregroundPicker()->isEnabled();
        sizeShown = dialog.fontBox()->sizeBox->currentText();
        gui_test::screenshot(&dialog, "mini-dialog-display-options");
        // 99 is not accepted as a size: OnOK reports it once and leaves the dialog open, so the
        // next entry can be tried in the same popup.
        dialog.fontBox()->sizeBox->setEditText(QStringLiteral("99"));
        dialog.OnOK();  // refused: the dialog stays
        EXPECT_TRUE(dialog.isVisible());
        // The box also takes size names; "large" comes back as 14 points.
        dialog.fontBox()->sizeBox->setEditText(QStringLiteral("large"));
        dialog.OnOK();
    });
    EXPECT_EQ(uiLib::IDOK, dialog.popupAt(QPoint(0, 0)));
    EXPECT_FALSE(pickersEnabled);
    EXPECT_EQ(QStringLiteral("11"), sizeShown);
    // Exactly one message: the refused 99 gave it, and the accepted "large" added none.
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ(14, dialog.pointSize);
    EXPECT_FALSE(dialog.faceName.empty());
    EXPECT_EQ(QColor(1, 2, 3), dialog.foreground);
    EXPECT_EQ(QColor(250, 250, 250), dialog.background);
}

// Returns the first label whose text matches exactly, with the & of its mnemonic, or null if there
// is none.
QLabel* labelWithText(QWidget* dialog, const char* text) {
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text() == QLatin1String(text)) return label;
    return nullptr;
}

// A label's mnemonic moves the focus to its buddy. When a dialog swaps a template control for its
// own widget, the label has to be pointed at the new one, or the key would no longer lead there.
TEST(MiniDialogTest, MnemonicsLeadToTheControlsThatReplaceBuiltOnes) {
    CGenericDisplayOptionsMiniDlg display("DejaVu Sans", 11, true, Qt::black, Qt::white, nullptr);
    std::vector<std::pair<QWidget*, QWidget*>> buddies;  // (label's buddy, replacement)
    gui_test::whenModal([&] {
        for (auto [text, replacement] : {std::pair<const char*, QWidget*>{"&Font:", display.fontBox()},
                                         {"&Foreground:", display.foregroundPicker()},
                                         {"&Background:", display.GetDlgItem(1125)}}) {
            QLabel* label = labelWithText(&display, text);
            buddies.emplace_back(label ? label->buddy() : nullptr, replacement);
        }
        display.OnCancel();
    });
    display.popupAt(QPoint(0, 0));
    // Makes sure that the lambda ran through all three labels; with an empty list the loop below
    // would pass without checking a thing.
    ASSERT_EQ(3u, buddies.size());
    for (auto [buddy, replacement] : buddies) {
        // A missing label and a missing control are both null and would compare equal, so null is
        // ruled out first.
        EXPECT_NE(nullptr, replacement);
        EXPECT_EQ(replacement, buddy);
    }

    // Alt+D reaches the folder box that browses.
    CExternalCommandConfigMiniDlg command(tools::ExternalCommand(), nullptr, 0x20000);
    QWidget *buddy = nullptr, *focused = nullptr;
    gui_test::whenModal([&] {
        QLabel* label = labelWithText(&command, "Run in &directory:");
        buddy = label ? label->buddy() : nullptr;
        // Controls are disabled during the slide and could not take the focus, so the key has to
        // wait until it is over.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !command.isSliding(); }, 5000));
        command.activateWindow();
        // QApplication::focusWidget() answers for the active window, so the dialog must be active
        // before the key is sent.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&command));
        QTest::keyClick(&command, Qt::Key_D, Qt::AltModifier);
        // Read before OnCancel, since closing the dialog takes the focus away.
        focused = QApplication::focusWidget();
        command.OnCancel();
    });
    command.popupAt(QPoint(0, 0));
    QWidget* folderBox = command.folderBox();
    ASSERT_NE(nullptr, folderBox);
    EXPECT_EQ(folderBox, buddy);
    EXPECT_EQ(folderBox, focused);
}

}  // namespace

// ---- The base itself, on a small panel of its own.

#include "pellard/widgets/appMenuButton.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/resourceTable.h"

#include <QLineEdit>
#include <QMouseEvent>

namespace {

// The panel's own ids; its OK and Cancel use 1 and 2 and are looked up by those numbers.
constexpr int32_t kPanelId = 9871, kPanelLabel = 1001, kPanelEdit = 1002;

// Panel passes only kPanelId to its base, so the template has to be registered before the first
// Panel is built. An object at namespace scope does this before the tests run.
const uiLib::RegisterDialog kPanelTemplate{uiLib::DialogTemplate{
    kPanelId,
    uiLib::DS_SETFONT,
    150,
    60,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", kPanelLabel, "Name:", 7, 7, 40, 10},
        {"EDIT", kPanelEdit, "", 50, 6, 93, 12, uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_TABSTOP},
        {"BUTTON", 1, "OK", 39, 40, 50, 14,
         uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_TABSTOP | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 93, 40, 50, 14, uiLib::WS_CHILD | uiLib::WS_VISIBLE | uiLib::WS_TABSTOP},
    }}};

using uiLib::ResizeEntry;
constexpr ResizeEntry kPanelNone{uiLib::None, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kPanelKeep{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kPanelEdge{uiLib::Parent, uiLib::kResizeLayout, 0};
// Each row gives three horizontal entries, then three vertical ones, and in each group the None is
// what follows from the other two. Cancel holds its distance to the right edge and its width, so
// it moves; the edit holds its left and right, so it stretches. OK is tied to control 2 and moves
// along with Cancel.
const uiLib::ResizerRow kPanelRules[] = {
    uiLib::resizerRow(2, kPanelNone, kPanelEdge, kPanelKeep, kPanelNone, kPanelEdge, kPanelKeep),
    uiLib::resizerRow(1, kPanelNone, {uiLib::Beside, 2, uiLib::ResizeGapHalf}, kPanelKeep, kPanelNone, kPanelEdge,
                      kPanelKeep),
    uiLib::resizerRow(kPanelEdit, kPanelKeep, kPanelEdge, kPanelNone, kPanelKeep, kPanelNone, kPanelKeep),
    uiLib::resizerEnd(),
};

struct Panel : CMiniDialog {
    explicit Panel(QWidget* parent, MiniDialogSize* size = nullptr, bool resizable = false)
        : CMiniDialog(kPanelId, parent) {
        // Without this call the dialog has no layout table, and the size record passed in is
        // ignored.
        if (resizable) setResizable(kPanelRules, size);
    }
    // Counts the calls, so the tests can tell that it comes once, after the slide, and not at all
    // when the slide is cancelled.
    void OnPostInitDialog() override { ++postInits; }
    int postInits = 0;
};

// Puts the speed and the animation switch back after each test.
struct SlideSettings {
    SlideSettings() { frameSettings::setStore(&store); }
    // The body runs before the store member is destroyed, so frameSettings lets go of the pointer
    // while it is still valid. Tests declare this object first, so the pages and panels made after
    // it are gone by then.
    ~SlideSettings() {
        CMiniDialog::setAnimationScrollSpeed(25);
        frameSettings::setStore(nullptr);
    }
    config::IniFileStore store;
};

struct OwnerPage {
    OwnerPage() {
        page.resize(500, 400);
        page.move(100, 100);
        menu = new CAppMenuButton(&page);
        menu->setText(QStringLiteral("Options"));
        menu->setGeometry(40, 40, 90, 24);
        page.show();
    }
    // In global coordinates, like the position of a dialog, and worked out at each call so that it
    // follows a page that was moved.
    QRect ownerRect() const { return QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size()); }
    QWidget page;
    // Owned by the page, which deletes it as its child.
    CAppMenuButton* menu = nullptr;
};

using gui_test::countBeep;
using gui_test::gBeeps;

TEST(MiniDialogBaseTest, SavedSizesMoveTheCornerThatMustStayAligned) {
    const QRect owner(100, 50, 40, 20);  // right edge 140, bottom edge 70
    const QSize size(200, 120);
    struct Case {
        int mode;
        QSize saved;
        QPoint at;
    };
    // A case sets only the dimension its mode depends on: height for 1 and 2, width for 3 and 4.
    // Mode 2 starts at y = 70 - 120 = -50; a saved height of 100 moves it down 20 to -30, and one
    // of 150 leaves the point alone.
    const Case cases[] = {
        {1, {0, 150}, {140, 50 - 30}},                                  // taller: up by the difference
        {1, {0, 100}, {140, 50}},                                       // shorter: stays
        {2, {0, 100}, {140, -50 + 20}},                                 // shorter: down, bottoms stay aligned
        {2, {0, 150}, {140, -50}},      {3, {150, 0}, {-60 + 50, 70}},  // narrower: right, right edges stay aligned
        {3, {250, 0}, {-60, 70}},       {4, {250, 0}, {100 - 50, 70}},  // wider: left by the difference
        {4, {150, 0}, {100, 70}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.at, CMiniDialog::placementPoint(owner, size, c.mode, {}, c.saved))
            << c.mode << " " << c.saved.width();

    CAppMenuButton right, down;
    // The second argument chooses the arrow: true points right and gives mode 1, false points down
    // and gives mode 4. No button at all counts as mode 1.
    right.setUp(nullptr, true);
    down.setUp(nullptr, false);
    EXPECT_EQ(1, CMiniDialog::defaultPlacement(&right));
    EXPECT_EQ(4, CMiniDialog::defaultPlacement(&down));
    EXPECT_EQ(1, CMiniDialog::defaultPlacement(nullptr));

    frameSettings::setBeepHook(countBeep);
    // The counter is shared with other tests, so it starts from zero here.
    gBeeps = 0;
    Panel panel(nullptr);
    // DoModal brings no button or point to place the dialog by, so it beeps once, returns IDCANCEL
    // and does not show the panel.
    EXPECT_EQ(uiLib::IDCANCEL, panel.DoModal());
    EXPECT_EQ(1, gBeeps);
    EXPECT_FALSE(panel.isVisible());
    frameSettings::setBeepHook(nullptr);
}

TEST(MiniDialogBaseTest, SlidesInFromTheLeftBesideARightArrowButtonThenStandsThere) {
    SlideSettings settings;
    // The speed is the number of pixels per tick, so the step read below is (1, 0).
    CMiniDialog::setAnimationScrollSpeed(1);  // slow enough to look at
    OwnerPage owner;
    owner.menu->setUp(nullptr, true);
    Panel panel(&owner.page);
    bool slidingAtFirst = false, controlsOffWhileSliding = false, controlsOnAfter = false, editFocused = false;
    QPoint step, during, final, expected;
    int postInitsWhileSliding = -1, postInitsAfter = -1;
    gui_test::whenModal([&] {
        slidingAtFirst = panel.isSliding();
        step = panel.slideStep();
        during = panel.pos();
        controlsOffWhileSliding = !panel.GetDlgItem(1)->isEnabled();
        postInitsWhileSliding = panel.postInits;
        // Drives the slide by hand instead of waiting for the timer. The bound keeps a slide that
        // does not finish from hanging the test.
        for (int i = 0; i < 2000 && panel.isSliding(); ++i) panel.slideTick();
        final = panel.pos();
        controlsOnAfter = panel.GetDlgItem(1)->isEnabled();
        // The call to OnPostInitDialog is posted, so it arrives only when events are processed.
        QApplication::processEvents();
        postInitsAfter = panel.postInits;
        editFocused = QApplication::focusWidget() == panel.GetDlgItem(kPanelEdit);
        gui_test::screenshot(&panel, "mini-dialog-base");
        panel.OnOK();
    });
    // Mode 0 takes the default for the button; its right arrow makes that mode 1, beside the
    // button with tops aligned.
    EXPECT_EQ(uiLib::IDOK, panel.popupBelow(owner.menu, 0, 0, 0));
    expected = QPoint(owner.ownerRect().right() + 1, owner.ownerRect().top());
    EXPECT_TRUE(slidingAtFirst);
    EXPECT_EQ(QPoint(1, 0), step);
    // Coming from the left, the panel is short of its final x during the slide, while y is right
    // from the start.
    EXPECT_LT(during.x(), expected.x());
    EXPECT_EQ(expected.y(), during.y());
    EXPECT_TRUE(controlsOffWhileSliding);
    EXPECT_EQ(0, postInitsWhileSliding);
    EXPECT_EQ(expected, final);
    EXPECT_TRUE(controlsOnAfter);
    EXPECT_EQ(1, postInitsAfter);
    EXPECT_TRUE(editFocused);
    EXPECT_EQ(1, panel.postInits);
}

// A control that a dialog replaces while it slides out takes input with
// the others once the slide is over.
TEST(MiniDialogBaseTest, AControlReplacedWhileSlidingIsOnAfterTheSlide) {
    SlideSettings settings;
    OwnerPage owner;
    struct Replacing : Panel {
        using Panel::Panel;
        bool OnInitDialog() override {
            const bool focus = Panel::OnInitDialog();
            // The new edit takes over the id of the old one, so GetDlgItem(kPanelEdit) finds it
            // afterwards.
            replaced = replaceControl(GetDlgItem(kPanelEdit), new QLineEdit(this));
            return focus;
        }
        QWidget* replaced = nullptr;
    } panel(&owner.page);
    bool offWhileSliding = false, onAfter = false;
    gui_test::whenModal([&] {
        // A new QLineEdit is enabled by default, so finding it disabled shows that the slide
        // covers the replacement too.
        offWhileSliding = panel.isSliding() && !panel.replaced->isEnabled();
        for (int i = 0; i < 2000 && panel.isSliding(); ++i) panel.slideTick();
        onAfter = panel.GetDlgItem(kPanelEdit) == panel.replaced && panel.replaced->isEnabled();
        panel.OnOK();
    });
    EXPECT_EQ(uiLib::IDOK, panel.popupBelow(owner.menu, 0, 0, 0));
    EXPECT_TRUE(offWhileSliding);
    EXPECT_TRUE(onAfter);
}

TEST(MiniDialogBaseTest, EscapeWhileSlidingEndsTheDialog) {
    SlideSettings settings;
    CMiniDialog::setAnimationScrollSpeed(1);
    OwnerPage owner;
    Panel panel(&owner.page);
    gui_test::whenModal([&] {
        EXPECT_TRUE(panel.isSliding());
        // Sent to the panel itself, as its controls are disabled during the slide.
        QTest::keyClick(&panel, Qt::Key_Escape);
    });
    EXPECT_EQ(uiLib::IDCANCEL, panel.popupBelow(owner.menu, 4));
    EXPECT_FALSE(panel.isSliding());
    // A dialog cancelled on its way in has not been post-initialised, but its controls are enabled
    // again.
    EXPECT_EQ(0, panel.postInits);
    EXPECT_TRUE(panel.GetDlgItem(1)->isEnabled());
}

TEST(MiniDialogBaseTest, WithoutAnimationItStandsAtOnceAndStillPostsOnce) {
    struct Case {
        bool animationOff;
        int speed;
    };
    // The settings switch and a speed of zero or below each do away with the slide.
    for (const Case& c : {Case{true, 25}, Case{false, 0}, Case{false, -3}}) {
        // Made anew in each round, so the switch set in the first case does not hide what the
        // speed does in the other two.
        SlideSettings settings;
        if (c.animationOff) settings.store.setBool(frameSettings::kSection, "DisableAllAnimation", true);
        CMiniDialog::setAnimationScrollSpeed(c.speed);
        OwnerPage owner;
        // Room on the left for a panel wider than the button's right edge.
        owner.page.move(400, 100);
        Panel panel(&owner.page);
        bool sliding = true;
        QPoint at;
        gui_test::whenModal([&] {
            sliding = panel.isSliding();
            at = panel.pos();
            // Even with no slide the post-init call is posted, so events have to run before the
            // dialog ends.
            QApplication::processEvents();
            panel.OnOK();
        });
        EXPECT_EQ(uiLib::IDOK, panel.popupBelow(owner.menu, 3));
        EXPECT_FALSE(sliding) << c.speed;
        QRect o = owner.ownerRect();
        // Mode 3 aligns the right edges: the panel's left is the pixel after the button minus the
        // panel's width.
        EXPECT_EQ(QPoint(o.right() + 1 - panel.width(), o.bottom() + 1), at);
        EXPECT_EQ(1, panel.postInits);
    }
}

TEST(MiniDialogBaseTest, PopupAtKeepsTheModeAndPlacesByTheParent) {
    SlideSettings settings;
    OwnerPage owner;
    Panel panel(&owner.page);
    gui_test::whenModal([&] { panel.OnOK(); });
    // This first popup only leaves mode 3 behind in the panel; popupAt takes no mode and goes on
    // using it.
    panel.popupBelow(owner.menu, 3);
    QPoint step, final;
    gui_test::whenModal([&] {
        step = panel.slideStep();
        // Asked for instead of pos(), because the slide is still under way.
        final = panel.finalPosition();
        panel.OnCancel();
    });
    EXPECT_EQ(uiLib::IDCANCEL, panel.popupAt(30, 20));
    // The 25 is the usual speed, which SlideSettings puts back after tests that change it.
    EXPECT_EQ(QPoint(0, 25), step);  // still a vertical slide
    EXPECT_EQ(owner.page.frameGeometry().topLeft() + QPoint(30, 20), final);
}

TEST(MiniDialogBaseTest, AResizableDialogKeepsItsSizeAndLaysItsControlsOut) {
    SlideSettings settings;
    settings.store.setBool(frameSettings::kSection, "DisableAllAnimation", true);
    OwnerPage owner;
    MiniDialogSize saved;
    QSize first;
    {
        Panel panel(&owner.page, &saved, true);
        gui_test::whenModal([&] {
            QApplication::processEvents();  // the layout after initialisation
            first = panel.size();
            // The size from the template is also the smallest, so the user cannot shrink the panel
            // until its controls overlap.
            EXPECT_EQ(first, panel.minimumSize());
            panel.resize(first + QSize(80, 40));
            panel.OnOK();
        });
        panel.popupBelow(owner.menu, 4);
    }
    // The size is written to the caller's record when the dialog ends, which lets the next panel
    // open with it although this one is gone.
    EXPECT_EQ(first.width() + 80, saved.cx);
    EXPECT_EQ(first.height() + 40, saved.cy);
    {
        Panel panel(&owner.page, &saved, true);
        QSize shown;
        int cancelGap = 0, editGap = 0;
        gui_test::whenModal([&] {
            QApplication::processEvents();
            shown = panel.size();
            // right() is the last pixel inside the control, so the extra 1 leaves just the empty
            // pixels up to the edge.
            cancelGap = panel.width() - panel.GetDlgItem(2)->geometry().right() - 1;
            editGap = panel.width() - panel.GetDlgItem(kPanelEdit)->geometry().right() - 1;
            panel.OnOK();
        });
        panel.popupBelow(owner.menu, 4);
        EXPECT_EQ(QSize(saved.cx, saved.cy), shown);
        EXPECT_EQ(5, cancelGap);  // the right margin
        EXPECT_EQ(5, editGap);
    }
    // Without a layout table the record is neither read nor written.
    {
        MiniDialogSize other{400, 300};
        Panel panel(&owner.page, &other, false);
        QSize shown;
        gui_test::whenModal([&] {
            shown = panel.size();
            panel.resize(shown + QSize(10, 10));
            panel.OnOK();
        });
        panel.popupBelow(owner.menu, 4);
        EXPECT_NE(QSize(400, 300), shown);
        EXPECT_EQ(400, other.cx);
        // Qt gives (0, 0) when no minimum was set, so a panel without a layout table is not held
        // to its first size.
        EXPECT_EQ(QSize(0, 0), panel.minimumSize());
    }
}

TEST(MiniDialogBaseTest, DraggedByAnyPointOfItsClientArea) {
    SlideSettings settings;
    // Without a slide, only the drag can change the position between the two readings.
    settings.store.setBool(frameSettings::kSection, "DisableAllAnimation", true);
    OwnerPage owner;
    Panel panel(&owner.page);
    QPoint before, after;
    gui_test::whenModal([&] {
        before = panel.pos();
        QPoint inside(4, panel.height() - 4);  // no control there
        QPoint global = panel.mapToGlobal(inside);
        QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &press);
        // Qt reports a move with no button of its own; the held left button goes in the buttons
        // argument, which marks this as a drag.
        QMouseEvent move(QEvent::MouseMove, inside + QPoint(30, 15), global + QPoint(30, 15), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, inside + QPoint(30, 15), global + QPoint(30, 15),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &release);
        after = panel.pos();
        panel.OnOK();
    });
    panel.popupBelow(owner.menu, 4);
    // The window moves by exactly the distance of the mouse.
    EXPECT_EQ(before + QPoint(30, 15), after);
}

}  // namespace
