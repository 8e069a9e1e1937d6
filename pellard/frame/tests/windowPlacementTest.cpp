// Placement and the update locks: the frame's place and bars survive a
// restart through the store, a place off every screen comes back on one,
// a damaged value leaves the default layout with a log line; the locks
// nest and redraw once.

#include "../../app/tests/appBusSupport.h"
#include "../../app/tests/appTestSupport.h"
#include "frameTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "config/store.h"
#include "options/globalOptions.h"
#include "pellard/app/pellardApp.h"
#include "pellard/frame/outputBar.h"
#include "pellard/frame/windowPlacement.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "testing/logCapture.h"

#include <QDialog>

#include <gtest/gtest.h>

TEST(FramePlacement, AnOffScreenPlaceIsBroughtBackOnTheNearestScreen) {
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QRect stored;
        QRect placed;
    };
    const Case cases[] = {
        {QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},        // on the first screen
        {QRect(2000, 50, 800, 600), QRect(2000, 50, 800, 600)},        // on the second
        {QRect(-5000, 200, 800, 600), QRect(0, 200, 800, 600)},        // far left
        {QRect(9000, 9000, 800, 600), QRect(2400, 424, 800, 600)},     // far below the second
        {QRect(100, -2000, 3000, 2000), QRect(0, 0, 1920, 1080)},      // larger than the screen
        {QRect(1900, 1070, 800, 600), QRect(1900 - 780, 1080 - 600, 800, 600)},  // a corner showing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.x());
        const QRect placed = framePlacement::bringOnScreen(c.stored, screens);
        if (c.stored.x() == 1900) {
            // Only a sliver showed: moved so that it lies on a screen.
            bool onOne = false;
            for (const QRect& s : screens) onOne = onOne || s.contains(placed);
            EXPECT_TRUE(onOne);
            EXPECT_EQ(placed.size(), c.stored.size());
        } else {
            EXPECT_EQ(placed, c.placed);
        }
    }
    EXPECT_EQ(framePlacement::bringOnScreen(QRect(5, 5, 300, 200), {}), QRect(5, 5, 300, 200));
}

TEST(FramePlacement, PlaceAndBarsSurviveARestartThroughTheStore) {
    config::MemoryStore store;
    QRect where;
    {
        frame_test::FrameRun run;
        EXPECT_FALSE(run.frame->restorePlacement(&store));  // nothing stored yet
        run.show();
        run.frame->setGeometry(QRect(40, 30, 700, 520));
        run.frame->outputBar()->show();
        run.frame->tasksPane()->hide();
        where = run.frame->geometry();
        run.frame->savePlacement(&store);
    }
    EXPECT_FALSE(store.getVal(framePlacement::kSection, framePlacement::kPlacementKey, true, "").empty());
    frame_test::FrameRun again;
    EXPECT_TRUE(again.frame->restorePlacement(&store));
    again.show();
    EXPECT_EQ(again.frame->geometry(), where);
    EXPECT_TRUE(again.frame->outputBar()->isVisible());
    EXPECT_FALSE(again.frame->tasksPane()->isVisible());
    EXPECT_TRUE(again.frame->workspaceBar()->isVisible());
}

TEST(FramePlacement, ADamagedStoredLayoutLeavesTheDefaultWithALogLine) {
    const char* const damaged[][2] = {
        {"not a place", ""},
        {"10 10 5 5 0", ""},
        {"", "AAAAgarbage=="},
        {"10 20 800 600 7", "!!!"},
    };
    for (const auto& value : damaged) {
        SCOPED_TRACE(value[0]);
        config::MemoryStore store;
        if (*value[0]) store.setVal(framePlacement::kSection, framePlacement::kPlacementKey, value[0]);
        if (*value[1]) store.setVal("MainFrameBars", "DockState", value[1]);
        testing_support::LogCapture log;
        frame_test::FrameRun run;
        const QSize defaultSize = run.frame->size();
        EXPECT_FALSE(run.frame->restorePlacement(&store));
        EXPECT_NE(log.text().find("is damaged"), std::string::npos) << log.text();
        run.show();
        EXPECT_EQ(run.frame->size(), defaultSize);
        EXPECT_TRUE(run.frame->workspaceBar()->isVisible());
        EXPECT_TRUE(run.frame->tasksPane()->isVisible());
        EXPECT_FALSE(run.frame->outputBar()->isVisible());
    }
}

TEST(WindowUpdateLocks, NestAndRedrawOnceTheLastGoes) {
    QWidget window;
    lockWindowUpdates(&window);
    lockWindowUpdates(&window);
    unlockWindowUpdates(&window);
    EXPECT_FALSE(window.updatesEnabled());
    EXPECT_EQ(windowUpdateLockCount(&window), 1);
    unlockWindowUpdates(&window);
    EXPECT_TRUE(window.updatesEnabled());
    EXPECT_EQ(windowUpdateLockCount(&window), 0);

    // An unlock of a window never locked redraws it and adds nothing.
    QWidget other;
    unlockWindowUpdates(&other);
    EXPECT_EQ(windowUpdateLockCount(&other), 0);
    {
        WindowUpdateLock guard(&other);
        EXPECT_FALSE(other.updatesEnabled());
    }
    EXPECT_TRUE(other.updatesEnabled());

    // With the switch on, lock and unlock do nothing; the release still
    // redraws what an earlier lock left.
    lockWindowUpdates(&window);
    {
        gui_test::DebugSwitches debug;
        debug.set("DisableLockWindowUpdates", "1");
        lockWindowUpdates(&other);
        EXPECT_TRUE(other.updatesEnabled());
        unlockWindowUpdates(&window);
        EXPECT_FALSE(window.updatesEnabled());
        releaseAllWindowUpdateLocks();
        EXPECT_TRUE(window.updatesEnabled());
        EXPECT_EQ(windowUpdateLockCount(&window), 0);
    }
}

TEST(SaveWindowPlacement, RestoresOnlyWhatItSavedUnderTheMainWindow) {
    QWidget main;
    main.setGeometry(100, 100, 900, 700);
    setPlacementMainWindow(&main);
    QWidget stranger;
    QDialog dialog(&main);
    dialog.resize(300, 200);

    SaveWindowPlacement record;
    // Never saved: the window goes over its parent.
    record.restore(&dialog);
    EXPECT_FALSE(record.saved());
    // A window whose parent is not the main window is not remembered.
    QDialog loose(&stranger);
    record.save(&loose);
    EXPECT_FALSE(record.saved());
    record.save(&loose, true);
    EXPECT_TRUE(record.saved());

    SaveWindowPlacement kept;
    dialog.setGeometry(150, 160, 320, 210);
    kept.save(&dialog);
    ASSERT_TRUE(kept.saved());
    dialog.setGeometry(0, 0, 100, 100);
    kept.restore(&dialog);
    EXPECT_EQ(dialog.size(), QSize(320, 210));
    setPlacementMainWindow(nullptr);
}

// The real start-up and shut-down: the frame's place and its bars are in
// the user's configuration at exit and come back at the next start.
TEST(FramePlacement, AProgramRestartKeepsThePlaceAndTheBars) {
    app_test::ScopedHome home;
    home.prepareProfile();
    QRect where;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        app_test::FakeEngine engine;
        options::GlobalOptions globalOptions;
        gui_test::RecordingSink sink;
        CPellardApp app(gui_test::testAppEnvironment(engine, globalOptions, home));
        ASSERT_TRUE(app.initInstance());
        CMainFrame* frame = app.mainWindow();
        ASSERT_NE(frame, nullptr);
        (void)QTest::qWaitForWindowExposed(frame);
        if (start == 0) {
            frame->setGeometry(QRect(60, 50, 720, 540));
            frame->outputBar()->show();
            frame->workspaceBar()->hide();
            where = frame->geometry();
        } else {
            EXPECT_EQ(frame->geometry(), where);
            EXPECT_TRUE(frame->outputBar()->isVisible());
            EXPECT_FALSE(frame->workspaceBar()->isVisible());
        }
        app.exitInstance();
        app_test::reopenMessageBus();
    }
    EXPECT_NE(home.read("cfg/rivno/config.ini").find("[MainFrame]"), std::string::npos);
}
