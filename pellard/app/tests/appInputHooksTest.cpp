/*
 * Exercises the application-wide keyboard and mouse hooks by sending simulated input to real Qt
 * widgets and looking at what is left of it. The keyboard tests compare the edit's text and caret
 * and count the presses that get through; the mouse tests read the left-button flag; the last one
 * reads the log. The hooks belong to one shared instance, so each test must remove what it
 * installed or the next would start with hooks in place. Debug switches that turn a hook off are
 * set before the installation.
 */
#include "pellard/app/appInputHooks.h"

#include "lib/testing/logCapture.h"
#include "pellard/tests/guiTestSupport.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Counts the presses of one key that get past the application's filter to
// the edit itself (QTest presses the modifier keys as keys of their own).
struct KeysSeen : QObject {
    explicit KeysSeen(Qt::Key k) : key(k) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // The modifier's own press also arrives here, so comparing the key keeps Ctrl out of the
        // count.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key) ++count;
        // Returning false passes the event on, so counting does not change what the edit does with
        // it.
        return false;
    }
    Qt::Key key;
    int count = 0;
};

// The application's group of that name, or one of the test's while the
// application object does not define it.
struct NamedGroup {
    // Initialised first, the owning pointer is still null here; it is filled just when the lookup
    // finds nothing, and the plain pointer then refers to the owned group.
    explicit NamedGroup(const char* name) : group(MessageGroup::findByName(name)) {
        if (!group) {
            own = std::make_unique<MessageGroup>(name);
            group = own.get();
        }
    }
    // The group is switched off before the members are destroyed, so the pointer is still valid,
    // and a group that belongs to the application does not stay enabled for later tests.
    ~NamedGroup() { MessageGroup::setEnabled(*group, false); }
    std::unique_ptr<MessageGroup> own;
    MessageGroup* group;
};

// Ties the hooks to a scope, so they are removed even when a failed ASSERT leaves the test early.
// Declared after the debug switches, it is also destroyed before them.
struct HooksInstalled {
    HooksInstalled() { AppInputHooks::instance().install(); }
    ~HooksInstalled() { AppInputHooks::instance().removeAll(); }
};

TEST(AppInputHooksTest, CtrlBackspaceAndCtrlDeleteDeleteWordsInLineAndPlainTextEdits) {
    struct Case {
        const char* text;
        int caret;
        int selectionLength;
        Qt::Key key;
        const char* expected;
        int expectedCaret;
    };
    // Backspace at 12 in "alpha beta  " removes the two spaces and "beta", leaving "alpha " with
    // the caret at 6. Delete at 2 in "  beta gamma" removes "beta " with its following space. With
    // "beta" selected (6 to 10), both keys work from 6: Backspace removes "alpha " and Delete
    // removes "beta ".
    const Case cases[] = {
        {"alpha beta  ", 12, 0, Qt::Key_Backspace, "alpha ", 6},
        {"  beta gamma", 2, 0, Qt::Key_Delete, "  gamma", 2},
        {"alpha", 0, 0, Qt::Key_Backspace, "alpha", 0},                  // nothing before: unchanged, still used
        {"alpha beta gamma", 6, 4, Qt::Key_Backspace, "beta gamma", 0},  // the selection's start counts
        {"alpha beta gamma", 6, 4, Qt::Key_Delete, "alpha gamma", 6},
    };
    HooksInstalled hooks;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.caret) +
                     (c.key == Qt::Key_Backspace ? " Ctrl+Backspace" : " Ctrl+Delete"));
        QLineEdit line;
        line.setText(QString::fromUtf8(c.text));
        // setSelection leaves the cursor at the selection's end, 10 in the cases above, which is
        // what distinguishes the start from the cursor position. Without a selection the caret
        // must be placed explicitly, as setText leaves it at the end.
        if (c.selectionLength)
            line.setSelection(c.caret, c.selectionLength);
        else
            line.setCursorPosition(c.caret);
        KeysSeen seen(c.key);
        line.installEventFilter(&seen);
        QTest::keyClick(&line, c.key, Qt::ControlModifier);
        EXPECT_EQ(QString::fromUtf8(c.expected), line.text());
        EXPECT_EQ(c.expectedCaret, line.cursorPosition());
        // Expected even where nothing could be deleted: the hook uses up the key instead of
        // handing it to the edit.
        EXPECT_EQ(0, seen.count) << "the key went on to the edit";

        QPlainTextEdit plain;
        plain.setPlainText(QString::fromUtf8(c.text));
        // textCursor() returns a copy, so the position and selection take effect only with
        // setTextCursor. The anchor stays at the start and the cursor moves to the end, as in the
        // line edit.
        QTextCursor cursor = plain.textCursor();
        cursor.setPosition(c.caret);
        if (c.selectionLength) cursor.setPosition(c.caret + c.selectionLength, QTextCursor::KeepAnchor);
        plain.setTextCursor(cursor);
        QTest::keyClick(&plain, c.key, Qt::ControlModifier);
        EXPECT_EQ(QString::fromUtf8(c.expected), plain.toPlainText());
        EXPECT_EQ(c.expectedCaret, plain.textCursor().position());
    }
}

// Each row departs in one respect from a Ctrl+Backspace that the hook would take: the kind of
// edit, the modifier, the key, or the switch. The press must then arrive exactly once.
TEST(AppInputHooksTest, OtherEditsOtherKeysAndASwitchedOffHookLetTheKeyThrough) {
    struct Case {
        const char* name;
        bool richEdit;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool hookOff;
    };
    const Case cases[] = {
        {"rich text edit", true, Qt::Key_Backspace, Qt::ControlModifier, false},
        {"Backspace without Ctrl", false, Qt::Key_Backspace, Qt::NoModifier, false},
        {"Ctrl+A", false, Qt::Key_A, Qt::ControlModifier, false},
        {"DisableKeyboardHook", false, Qt::Key_Backspace, Qt::ControlModifier, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui_test::DebugSwitches switches;
        // Set before the hooks are constructed, so that install() can leave the keyboard hook out;
        // both are built anew for each row.
        if (c.hookOff) switches.set("DisableKeyboardHook", "1");
        HooksInstalled hooks;
        EXPECT_EQ(!c.hookOff, AppInputHooks::instance().keyboardHookInstalled());
        QLineEdit line(QStringLiteral("alpha beta"));
        QTextEdit rich(QStringLiteral("alpha beta"));
        QWidget* edit = c.richEdit ? static_cast<QWidget*>(&rich) : &line;
        KeysSeen seen(c.key);
        edit->installEventFilter(&seen);
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(1, seen.count);
    }
}

// The steps share one widget and build on each other. After the left press the flag is true and
// stays so through the right button's press and release; the left release clears it.
TEST(AppInputHooksTest, TheLeftButtonFlagFollowsTheLeftButtonOnly) {
    struct Step {
        const char* action;
        bool expected;
    };
    const Step steps[] = {
        {"right press", false}, {"left press", true},    {"right press", true},  {"right release", true},
        {"left double", true},  {"left release", false}, {"left double", false},
    };
    gui_test::DebugSwitches switches;
    HooksInstalled hooks;
    QWidget widget;
    widget.resize(100, 100);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        const std::string a = s.action;
        // A match at position 0 means the action starts with "left"; any other action uses the
        // right button.
        const Qt::MouseButton button = a.rfind("left", 0) == 0 ? Qt::LeftButton : Qt::RightButton;
        if (a.find("press") != std::string::npos)
            QTest::mousePress(&widget, button);
        else if (a.find("release") != std::string::npos)
            QTest::mouseRelease(&widget, button);
        else
            QTest::mouseDClick(&widget, button);
        // A double click also presses and releases; the flag is read after
        // the whole gesture.
        EXPECT_EQ(s.expected, leftMouseButtonDown());
    }
}

TEST(AppInputHooksTest, WithDisableMouseHookTheFlagStaysOffAndShutDownSaysNothing) {
    gui_test::DebugSwitches switches;
    switches.set("DisableMouseHook", "1");
    HooksInstalled hooks;
    EXPECT_FALSE(AppInputHooks::instance().mouseHookInstalled());
    QWidget widget;
    QTest::mousePress(&widget, Qt::LeftButton);
    EXPECT_FALSE(leftMouseButtonDown());
    QTest::mouseRelease(&widget, Qt::LeftButton);
    // The capture listens to the group of the removal message, so that its absence means it was
    // not written.
    NamedGroup shutdown("Shutdown");
    testing_support::LogCapture log(shutdown.group);
    AppInputHooks::instance().removeMouseHook();
    EXPECT_EQ(std::string::npos, log.text().find("Un-installing the mouse hook."));
}

// No scope guard here, because the removals are themselves under test. The mouse hook goes first
// and the keyboard hook must survive that; removeAll then takes the rest.
TEST(AppInputHooksTest, InstallAndRemoveWriteTheirLogLines) {
    gui_test::DebugSwitches switches;
    NamedGroup startup("Startup"), shutdown("Shutdown");
    testing_support::LogCapture log(startup.group);
    // The capture was given the Startup group, so the group of the removal line is enabled
    // separately.
    MessageGroup::setEnabled(*shutdown.group, true);
    AppInputHooks::instance().install();
    AppInputHooks::instance().removeMouseHook();
    EXPECT_TRUE(AppInputHooks::instance().keyboardHookInstalled());
    AppInputHooks::instance().removeAll();
    const std::string text = log.text();
    const size_t mouse = text.find("Installing our mouse hook."), keyboard = text.find("Installing our keyboard hook."),
                 removed = text.find("Un-installing the mouse hook.");
    // Checked before the order is compared: npos is the largest size_t, so a missing removal line
    // would otherwise pass as coming last.
    ASSERT_NE(std::string::npos, mouse) << text;
    ASSERT_NE(std::string::npos, keyboard) << text;
    ASSERT_NE(std::string::npos, removed) << text;
    EXPECT_LT(mouse, keyboard);
    EXPECT_LT(keyboard, removed);
}

}  // namespace
