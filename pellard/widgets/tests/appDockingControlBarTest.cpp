// Docking panes and the caption bar: Shift+Escape closes a pane only when
// allowed, full-screen switching keeps panes docked, the bars' state goes
// through our store, and caption clicks reach the owner.

#include "config/iniFileStore.h"
#include "pellard/widgets/appCaptionBar.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/frameSettings.h"

#include "pellard/tests/guiTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A main window with one docked pane that holds an edit box, wired to its own settings store. The
// store is installed before the window is built and removed in the destructor's body, while it
// still exists. Two frames must not overlap, as the end of one would also unset the store of the
// other.
struct DockFrame {
    DockFrame() {
        frameSettings::setStore(&store);
        window.resize(500, 300);
        window.setCentralWidget(new QWidget);
        bar = new CAppDockingControlBar("Pane", &window);
        // QMainWindow saves and restores docks by object name, so the frames of a state test have
        // to share it.
        bar->setObjectName("pane");
        edit = new QLineEdit(bar);
        bar->setWidget(edit);
        window.addDockWidget(Qt::LeftDockWidgetArea, bar);
        window.show();
        // The window is not active yet; it remembers the edit box and gives it the focus on
        // activation.
        edit->setFocus();
        QApplication::setActiveWindow(&window);
    }
    ~DockFrame() { frameSettings::setStore(nullptr); }
    config::IniFileStore store;
    QMainWindow window;
    CAppDockingControlBar* bar;
    QLineEdit* edit;
};

TEST(AppDockingControlBar, ShiftEscapeClosesThePaneWhenAllowed) {
    DockFrame f;
    f.store.setVal(frameSettings::kSection, "EnableDockingControlBarKeyboardClose", "0");
    f.edit->setText("abc");
    QTest::keyClick(f.edit, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(f.bar->isVisible());
    QTest::keyClick(f.edit, Qt::Key_Escape);  // plain Escape never hides it
    EXPECT_TRUE(f.bar->isVisible());
    QTest::keyClicks(f.edit, "d");
    EXPECT_EQ(f.edit->text().toStdString(), "abcd");  // other keys reach the control
    // The setting counts at the time of the key press, so changing it now works without building
    // the pane anew.
    f.store.setVal(frameSettings::kSection, "EnableDockingControlBarKeyboardClose", "1");
    QTest::keyClick(f.edit, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(f.bar->isVisible());
    EXPECT_EQ(CAppDockingControlBar::handleShiftEscape(nullptr, f.bar), false);
}

TEST(AppDockingControlBar, ShiftEscapeIsOnByDefault) {
    DockFrame f;
    // The frame's store has no value for the setting here, so the default applies.
    QTest::keyClick(f.edit, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(f.bar->isVisible());
}

TEST(AppDockingControlBar, StaysDockedWhileFullScreenSwitches) {
    DockFrame f;
    gui_test::DebugSwitches debug;
    // The flag belongs to the class, not to this pane, and would outlive the frame, so it is set
    // back further down.
    CAppDockingControlBar::setFullScreenSwitching(true);
    EXPECT_FALSE(f.bar->floatControlBar());
    EXPECT_FALSE(f.bar->isFloating());
    f.bar->setFloating(true);  // Qt's own float goes back at once
    EXPECT_FALSE(f.bar->isFloating());
    debug.set("DisableAppDockingControlBarFullScreenHack", "1");
    EXPECT_TRUE(f.bar->floatControlBar());
    EXPECT_TRUE(f.bar->isFloating());
    CAppDockingControlBar::setFullScreenSwitching(false);
    // Docked again first, so that the float below is a real change; the debug switch is still on.
    f.bar->setFloating(false);
    EXPECT_TRUE(f.bar->floatControlBar());
    EXPECT_TRUE(f.bar->isFloating());
}

TEST(AppDockingControlBar, StateIsKeptInTheStore) {
    config::IniFileStore saved;
    {
        DockFrame f;
        f.window.addDockWidget(Qt::RightDockWidgetArea, f.bar);
        CAppDockingControlBar::saveState(f.window, saved);
    }
    DockFrame g;
    // The new frame starts on the left, so the right side below can come only from the restored
    // state.
    EXPECT_EQ(g.window.dockWidgetArea(g.bar), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(CAppDockingControlBar::restoreState(g.window, saved));
    EXPECT_EQ(g.window.dockWidgetArea(g.bar), Qt::RightDockWidgetArea);
    config::IniFileStore bad;
    // A value that can't be decoded has to make the call fail and leave the pane on the right.
    bad.setVal("MainFrameBars", "DockState", "%%%not base64");
    EXPECT_FALSE(CAppDockingControlBar::restoreState(g.window, bad));
    EXPECT_EQ(g.window.dockWidgetArea(g.bar), Qt::RightDockWidgetArea);
    config::IniFileStore empty;
    EXPECT_FALSE(CAppDockingControlBar::restoreState(g.window, empty));
}

TEST(AppDockingControlBar, AnimationSwitchReachesTheMainWindow) {
    DockFrame f;
    // The argument runs opposite to isAnimated: true stops the main window's animation, false lets
    // it run. The window is already open, so the call has to reach existing windows.
    CAppDockingControlBar::setAnimationForAll(true);
    EXPECT_FALSE(f.window.isAnimated());
    CAppDockingControlBar::setAnimationForAll(false);
    EXPECT_TRUE(f.window.isAnimated());
}

// Keeps only the flags, in the order of the events.
struct CaptionOwner : CAppCaptionBarParent {
    void onCaptionBarClick(int flags, const QPoint&) override { clicks.push_back(flags); }
    void onCaptionBarDblClk(int flags, const QPoint&) override { dbl.push_back(flags); }
    std::vector<int> clicks, dbl;
};

TEST(AppCaptionBar, ClicksReachTheOwnerWithModifierBits) {
    CaptionOwner owner;
    CAppCaptionBar bar(&owner);
    bar.setText("Caption");
    bar.resize(200, 24);
    bar.show();
    // Ctrl alone gives 2; Shift and Alt together give 5, the sum of their bits, 1 and 4. A double
    // click begins with ordinary presses, so clicks may hold more than one entry and only the
    // first is checked.
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::ControlModifier);
    QTest::mouseDClick(&bar, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier);
    ASSERT_FALSE(owner.clicks.empty());
    EXPECT_EQ(owner.clicks.front(), 2);
    ASSERT_EQ(owner.dbl.size(), 1u);
    EXPECT_EQ(owner.dbl.front(), 5);
    CAppCaptionBar lone(nullptr);  // no owner: clicks are only the bar's
    lone.show();
    QTest::mouseClick(&lone, Qt::LeftButton);
    EXPECT_EQ(lone.text(), "");
}

}  // namespace
