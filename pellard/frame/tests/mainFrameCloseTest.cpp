// Closing the main window: in tray mode it goes to the tray unless the
// tray's Exit asked; otherwise the exit is confirmed and, once certain,
// the shutdown event is set and the tick stops; then, with the real engine,
// the application's shut-down follows in its order.

#include "frameTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "../../app/tests/appTestSupport.h"
#include "channels/generalOptionsSource.h"
#include "config/store.h"
#include "feedEngine/registries.h"
#include "options/globalOptions.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/frame/systemTray.h"
#include "pellard/shell/registries.h"
#include "pellard/widgets/frameSettings.h"
#include "platform/event.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A frame on options of its own; the message sink answers the hints.
struct CloseRun {
    gui_test::RecordingSink sink;
    gui_test::DebugSwitches debug;
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::unique_ptr<options::GlobalOptions> globalOptions;
    platform::Event shutdownEvent{platform::Event::Reset::Manual, false};
    std::vector<int> endedWith;
    int released = 0;
    std::unique_ptr<frame_test::FrameRun> run;

    // trayShown: the desktop shows the program's tray icon.
    explicit CloseRun(bool trayMode, bool trayShown = true) {
        CSystemTray::setIconShownCheck([trayShown] { return trayShown; });
        frameSettings::setStore(&store);
        store.setBool("Global Options", "RunAsSystemTrayApp", trayMode);
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        env.installDir = tools::DirPath(dir.path() + "/");
        env.channelFiles = [] { return std::vector<tools::FilePath>(); };
        globalOptions = std::make_unique<options::GlobalOptions>(env);
        globalOptions->basic().setRunAsSystemTrayApp(trayMode);
        run = std::make_unique<frame_test::FrameRun>();
        MainFrameServices services;
        services.options = globalOptions.get();
        services.shutdownEvent = &shutdownEvent;
        services.releaseUiEvents = [this] { ++released; };
        services.endProcess = [this](int code) { endedWith.push_back(code); };
        services.channelManager = [] { return nullptr; };
        frame().setServices(std::move(services));
        frame().show();
        (void)QTest::qWaitForWindowExposed(&frame());
    }
    ~CloseRun() {
        run.reset();
        frameSettings::setStore(nullptr);
        CSystemTray::setIconShownCheck(nullptr);
    }
    CMainFrame& frame() { return *run->frame; }
};

}  // namespace

// Tray mode, File Exit: the tray hint; No hides the window, Yes turns tray
// mode off and leaves it open, Cancel does nothing; the program never
// exits. The tray's Exit skips the hint and goes to the confirmation.
TEST(MainFrameClose, InTrayModeTheWindowGoesToTheTrayInstead) {
    struct Case {
        int answer;
        bool visible;
        bool trayModeAfter;
    };
    const Case cases[] = {{uiLib::IDNO, false, true}, {uiLib::IDYES, true, false}, {uiLib::IDCANCEL, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CloseRun run(true);
        run.sink.answer = c.answer;
        run.frame().runCommand(CMainFrame::kCmdExit);
        ASSERT_EQ(run.sink.texts.size(), 1u);
        EXPECT_NE(run.sink.texts[0].find("running as a system tray application"), std::string::npos);
        EXPECT_EQ(run.frame().isVisible(), c.visible);
        EXPECT_EQ(run.globalOptions->basic().getRunAsSystemTrayApp(), c.trayModeAfter);
        EXPECT_EQ(run.store.getBool("Global Options", "RunAsSystemTrayApp", true), c.trayModeAfter);
        EXPECT_FALSE(CMainFrame::isExiting());
        EXPECT_FALSE(run.shutdownEvent.isSet());
        EXPECT_TRUE(run.frame().timer()->isActive());
    }
    {
        // No notification area shows the icon: nothing could bring a hidden
        // window back, so File > Exit asks only whether to exit, as without
        // tray mode, and the option stays.
        CloseRun run(true, false);
        run.sink.answer = uiLib::IDOK;
        run.frame().runCommand(CMainFrame::kCmdExit);
        EXPECT_EQ(run.sink.texts, std::vector<std::string>{"\nDo you want to exit?"});
        EXPECT_TRUE(CMainFrame::isExiting());
        EXPECT_TRUE(run.globalOptions->basic().getRunAsSystemTrayApp());
    }
    {
        // The tray's Exit: no tray hint, the confirmation, and the exit.
        CloseRun run(true);
        run.sink.answer = uiLib::IDOK;
        CMainFrame::setExitRequested(true);
        run.frame().runCommand(CMainFrame::kCmdExit);
        EXPECT_EQ(run.sink.texts, std::vector<std::string>{"\nDo you want to exit?"});
        EXPECT_TRUE(CMainFrame::isExiting());
        EXPECT_FALSE(CMainFrame::exitRequested());
        EXPECT_FALSE(run.frame().isVisible());
    }
    {
        // Maximised, closed to the tray and brought back: maximised again;
        // restored first, it comes back restored.
        for (const bool maximised : {true, false}) {
            CloseRun run(true);
            if (maximised) run.frame().showMaximized();
            run.sink.answer = uiLib::IDNO;
            run.frame().close();
            ASSERT_FALSE(run.frame().isVisible());
            run.frame().bringToFront();
            EXPECT_TRUE(run.frame().isVisible());
            EXPECT_EQ(run.frame().isMaximized(), maximised);
        }
    }
    {
        // Minimised in tray mode, the window leaves the task bar.
        CloseRun run(true);
        run.frame().showMinimized();
        EXPECT_TRUE(app_test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return !run.frame().isVisible();
            },
            30));
    }
}

// Outside tray mode: a refused confirmation keeps the program running; an
// accepted one sets the shutdown event, stops the tick, leaves the UI
// events and closes; with fast exit the process would end with -1 there.
TEST(MainFrameClose, TheConfirmedExitStopsTheFrameInItsOrder) {
    {
        CloseRun run(false);
        run.sink.answer = uiLib::IDCANCEL;
        run.frame().close();
        EXPECT_EQ(run.sink.texts, std::vector<std::string>{"\nDo you want to exit?"});
        EXPECT_TRUE(run.frame().isVisible());
        EXPECT_FALSE(CMainFrame::isExiting());
    }
    {
        CloseRun run(false);
        run.sink.answer = uiLib::IDOK;
        MessageGroup::setEnabled(app::shutdownGroup, true);
        testing_support::LogCapture log;
        run.frame().close();
        MessageGroup::setEnabled(app::shutdownGroup, false);
        EXPECT_EQ(app_test::firstMissingInOrder(
                      log.text(), {"Main window: close asked for.", "Asking to confirm the exit.",
                                   "Setting the shutdown event.", "Stopping the main frame timer.",
                                   "Removing the main frame's UI event handler.", "Main window: closing."}),
                  "")
            << log.text();
        EXPECT_TRUE(CMainFrame::isExiting());
        EXPECT_TRUE(run.shutdownEvent.isSet());
        EXPECT_FALSE(run.frame().timer()->isActive());
        EXPECT_EQ(run.released, 1);
        EXPECT_FALSE(run.frame().isVisible());
        EXPECT_TRUE(run.endedWith.empty());
    }
    {
        // Ended from outside (a signal, the session's end), even in tray
        // mode: no question, and the close goes through.
        CloseRun run(true);
        CMainFrame::setForcedExit(true);
        run.frame().close();
        EXPECT_TRUE(run.sink.texts.empty());
        EXPECT_TRUE(CMainFrame::isExiting());
        EXPECT_TRUE(run.shutdownEvent.isSet());
    }
    {
        // The exit hint switched off and fast exit on: no question, and
        // the process ends once the tick has stopped.
        CloseRun run(false);
        run.store.setBool("Disabled Hints", "ConfirmExit", true);
        run.debug.set("EnableFastExit", "1");
        run.frame().showMinimized();
        run.frame().close();
        EXPECT_TRUE(run.sink.texts.empty());
        EXPECT_EQ(run.endedWith, std::vector<int>{-1});
        EXPECT_FALSE(run.frame().timer()->isActive());
    }
}

// File Exit with the real engine on a profile of the test's own: the
// frame's close steps, then the application's shut-down in its order.
TEST(MainFrameClose, ExitClosesTheFrameThenTheApplicationShutsDownWithTheRealEngine) {
    // An application lock of the test's own: the application tests of
    // other suites may be running at the same time.
    users_test::ScopedEnv lockDir;
    testing_support::LogCapture log;
    gui_test::RealApplication real;
    QDir().mkpath(QString::fromStdString(real.home.path() + "/lock"));
    lockDir.set("RIVNO_LOCK_DIR", real.home.path() + "/lock");
    real.sink.answer = uiLib::IDOK;
    MessageGroup::setEnabled(app::startupGroup, true);
    MessageGroup::setEnabled(app::shutdownGroup, true);
    MessageGroup::setEnabled(feedEngine::feedEngineShutdownGroup, true);
    ASSERT_TRUE(real.start());
    CMainFrame* window = real.app->mainWindow();
    ASSERT_NE(window, nullptr);
    log.take();

    window->runCommand(CMainFrame::kCmdExit);
    EXPECT_TRUE(CMainFrame::isExiting());
    EXPECT_TRUE(real.app->shutdownEvent()->isSet());
    EXPECT_FALSE(window->isVisible());
    real.stop();
    const std::string stopped = log.take();
    MessageGroup::setEnabled(app::startupGroup, false);
    MessageGroup::setEnabled(app::shutdownGroup, false);
    MessageGroup::setEnabled(feedEngine::feedEngineShutdownGroup, false);
    EXPECT_EQ(real.sink.texts, std::vector<std::string>{"\nDo you want to exit?"});
    EXPECT_EQ(
        app_test::firstMissingInOrder(
            stopped, {"Main window: close asked for.", "Asking to confirm the exit.", "Setting the shutdown event.",
                      "Stopping the main frame timer.", "Main window: closing.", "ExitInstance() called.",
                      "Shutting down the search manager: timeout=", "Feed Engine shut-down completed.",
                      "Stopping the esync manager.", "Calling CWinApp::ExitInstance()."}),
        "")
        << stopped;
}
