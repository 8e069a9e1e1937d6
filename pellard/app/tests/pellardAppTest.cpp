// The application object's start-up and shut-down: their order in the log
// with a fake engine and once with the real one, failures shown through the
// message sink with no window left, and its channel-event listener.

#include "appBusSupport.h"
#include "appScreenshots.h"
#include "appTestSupport.h"
#include "net/url.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/feedEngineNotify.h"
#include "pellard/app/pellardApp.h"
#include "pellard/app/shuttingDownDlg.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/systemTray.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/shell/appGroups.h"
#include "pellard/shell/notificationRequest.h"
#include "pellard/shell/registries.h"

#include "channels/channelEvents.h"
#include "esync/esyncManager.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/registries.h"
#include "options/globalOptions.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/tests/realApplication.h"
#include "platform/event.h"
#include "testing/logCapture.h"
#include "tools/embeddedResource.h"
#include "uiLib/messageBus.h"
#include "users/userProfile.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "pellard/wizards/newChannelWizard.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The real engine starts Python, which keeps its interpreter's memory until
// the process ends (it is never finalised); the locale helper's own entry
// stays too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\nleak:__argz_add_sep\n"; }
#endif

namespace {

using app_test::FakeEngine;
using app_test::firstMissingInOrder;

// One application on a home of its own, its log captured with the start-up
// and shut-down groups on.
struct AppRun {
    app_test::ScopedHome home;
    FakeEngine engine;
    options::GlobalOptions globalOptions;
    gui_test::RecordingSink sink;
    testing_support::LogCapture log;
    std::unique_ptr<CPellardApp> app;

    AppRun() {
        MessageGroup::setEnabled(app::startupGroup, true);
        MessageGroup::setEnabled(app::shutdownGroup, true);
    }
    ~AppRun() {
        if (app) app->exitInstance();
        app.reset();
        MessageGroup::setEnabled(app::startupGroup, false);
        MessageGroup::setEnabled(app::shutdownGroup, false);
        MessageGroup::setEnabled(app::channelEventsGroup, false);
        app_test::reopenMessageBus();
    }
    AppEnvironment environment(std::vector<std::string> arguments = {}) {
        AppEnvironment env = gui_test::testAppEnvironment(engine, globalOptions, home);
        env.arguments = std::move(arguments);
        return env;
    }
    bool start(std::vector<std::string> arguments = {}) { return start(environment(std::move(arguments))); }
    bool start(AppEnvironment env) {
        app = std::make_unique<CPellardApp>(std::move(env));
        return app->initInstance();
    }
    int visibleTopLevels() const {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) ++n;
        return n;
    }
};

const std::vector<std::string> kStartupOrder = {
    "Set the app name: Rivno",
    "Creating AppLock.",
    "[engine] bind",
    "[engine] configureMailScript",
    "Starting main initialization.",
    "[engine] configureSearch",
    "Loading the global options.",
    "[engine] loadOptions",
    "--- INIT UI ---",
    "Initializing sockets.",
    "Initializing OLE.",
    "Initializing RICHEDIT.",
    "Initializing the registry.",
    "Registering our Window messages.",
    "Installing our mouse hook.",
    "Installing our keyboard hook.",
    "Initializing the context menu manager.",
    "Initializing the keyboard manager.",
    "Initializing the shell manager.",
    "Initializing the skin manager.",
    "Installing the UI handler.",
    "Initializing doc template: Channel.",
    "Initializing doc template: AppPlugin.",
    "Initializing doc template: SimpleBrowser.",
    "Initializing doc template: SearchResults.",
    "Creating the main frame.",
    "Showing the main window.",
    "Saving the main frame window handle...",
    "- hWnd=",
    "Listening for other instances: ",
    "Adding a UI event handler: main frame.",
    "Init UI completed OK.",
    "--- INIT BACK-END ---",
    "[engine] initBackEnd",
    "Init back-end completed OK.",
    "Notifying registered handlers of the global options.",
    "[engine] start",
    "Starting the search manager.",
    "[engine] startSearchManager",
    "Main initialization completed.",
    "Sending welcome notification: ",
    "Processing queued notifications...",
    "- Notifications processed OK.",
    "Initialization completed OK - InitInstance() is returning.",
};

const std::vector<std::string> kShutdownOrder = {
    "ExitInstance() called.",
    "Shutting down the search manager: timeout=300",
    "[engine] stopSearchManager 300",
    "Search Manager stopped OK.",
    "[engine] stop",
    "Un-installing the mouse hook.",
    "Stopping the esync manager.",
    "[engine] stopESync",
    "Destroying the MMF handle.",
    "Calling CWinApp::ExitInstance().",
};

TEST(PellardAppStartup, StartsAndShutsDownInOrderWithAFakeEngine) {
    AppRun run;
    run.home.prepareProfile();
    ASSERT_TRUE(run.start());
    const std::string started = run.log.take();
    EXPECT_EQ(firstMissingInOrder(started, kStartupOrder), "") << started;
    // A profile that has run before: no first-run pages.
    EXPECT_EQ(started.find("Showing the welcome page."), std::string::npos);
    EXPECT_TRUE(run.sink.texts.empty());
    EXPECT_EQ(run.engine.appListener, run.app.get());

    CMainFrame* window = run.app->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), "Rivno");
    EXPECT_TRUE(uiLib::MessageBus::instance().isWindow(window->handle()));
    // The window is drawn once the message loop runs, after the whole
    // start, and the log says so once, however often it is drawn again.
    const std::string onScreen = "The main window is on the screen.";
    EXPECT_EQ(started.find(onScreen), std::string::npos) << started;
    std::string drawn;
    EXPECT_TRUE(app_test::waitUntil([&] {
        QCoreApplication::processEvents();
        drawn += run.log.take();
        return drawn.find(onScreen) != std::string::npos;
    })) << drawn;
    window->repaint();
    QTest::qWait(50);
    const QImage shot = app_test::screenshot(window, "startup-window");
    EXPECT_TRUE(gui_test::looksDrawn(shot));
    drawn += run.log.take();
    EXPECT_EQ(drawn.find(onScreen), drawn.rfind(onScreen)) << drawn;

    // The 26 messages of the interface follow each other in order (on a
    // bus of their own: earlier tests of this program registered some).
    uiLib::MessageBus fresh;
    CPellardApp::registerInterfaceMessageNames(fresh);
    EXPECT_EQ(fresh.registerMessage("Rivno_PostInitDialog") + 25,
              fresh.registerMessage("Rivno_ProcessChannelsTreeCtrlPendingUpdatesMsg"));

    run.app->exitInstance();
    const std::string stopped = run.log.take();
    EXPECT_EQ(firstMissingInOrder(stopped, kShutdownOrder), "") << stopped;
    EXPECT_EQ(run.app->mainWindow(), nullptr);
    EXPECT_TRUE(run.app->shutdownEvent()->isSet());
}

// The engine's threads use the application's shutdown event and profile:
// the engine stops, once, before the application goes, on the ordinary end
// (the quit that SIGTERM makes) and on the roads that skip it (a handler's
// exception ending the main loop; the application freed with no shut-down).
TEST(PellardAppShutdown, TheEngineStopsOnceBeforeTheApplicationGoes) {
    enum class Road { Quit, HandlerThrows, FreedWithoutShutDown };
    for (const Road road : {Road::Quit, Road::HandlerThrows, Road::FreedWithoutShutDown}) {
        SCOPED_TRACE(road == Road::Quit            ? "quit"
                     : road == Road::HandlerThrows ? "a handler throws"
                                                   : "freed with no shut-down");
        AppRun run;
        run.home.prepareProfile();
        ASSERT_TRUE(run.start());
        run.engine.calls.clear();
        if (road == Road::Quit) {
            CMainFrame::setForcedExit(true);
            QTimer::singleShot(0, [] { QApplication::quit(); });
            EXPECT_EQ(run.app->run(), 0);
            CMainFrame::setForcedExit(false);
        }
        if (road == Road::HandlerThrows) {
            QTimer::singleShot(0, [] { throw std::runtime_error("a handler's fault"); });
            int code = 0;
            EXPECT_NO_THROW(code = run.app->run());
            EXPECT_EQ(code, 1);
            EXPECT_NE(run.log.take().find("The main loop ended with an exception: a handler's fault"),
                      std::string::npos);
        }
        run.app.reset();
        EXPECT_EQ(std::count(run.engine.calls.begin(), run.engine.calls.end(), "stop"), 1);
    }
}

// A user's first start: the profile gets its version, and the new user's
// pages are asked for (they come with the browser windows: the beep). No
// channel is made up for it: the maker's news feed has no address.
TEST(PellardAppStartup, AFirstStartMakesTheNewUsersFilesAndAsksForItsPages) {
    AppRun run;
    ASSERT_TRUE(run.start());
    const std::string log = run.log.take();
    EXPECT_TRUE(run.app->newUser());
    EXPECT_EQ(firstMissingInOrder(
                  log, {"This is a new user - calling onNewUser().", "Starting main initialization.",
                        "Showing the welcome page.", "Showing the license page.", "Activating the welcome page."}),
              "")
        << log;
    EXPECT_FALSE(std::filesystem::exists(run.home.path() + "/cfg/rivno/Channels/RivnoNews.channel"));
    EXPECT_NE(run.home.read("cfg/rivno/config.ini").find(std::string("Version=") + rivno::kVersion), std::string::npos);
}

// A failure at any step ends the start with the message of a failed start,
// and no window is left.
TEST(PellardAppStartup, AFailureShowsTheMessageAndLeavesNoWindow) {
    struct Case {
        const char* failAt;
        bool mainWindowFails;
        const char* shown;
    };
    const Case cases[] = {
        {"bind", false, "Initialization failed.\n\nthe engine refused: bind"},
        {"initBackEnd", false, "Initialization failed.\n\nthe engine refused: initBackEnd"},
        {"start", false, "Initialization failed.\n\nthe engine refused: start"},
        {"", true, "Initialization failed.\n\nCan't load the main frame window."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        AppRun run;
        run.home.prepareProfile();
        run.engine.failAt = c.failAt;
        AppEnvironment env = run.environment();
        if (c.mainWindowFails)
            env.createMainWindow = [](const std::string&) { return std::unique_ptr<CMainFrame>(); };
        EXPECT_FALSE(run.start(std::move(env)));
        ASSERT_EQ(run.sink.texts.size(), 1u);
        EXPECT_EQ(run.sink.texts[0], c.shown);
        EXPECT_TRUE(run.app->startFailed());
        EXPECT_EQ(run.app->mainWindow(), nullptr);
        EXPECT_EQ(run.visibleTopLevels(), 0);
        EXPECT_NE(run.log.text().find("Initialization failed: "), std::string::npos);
        // The shut-down copes with what the start did not make.
        run.app->exitInstance();
        EXPECT_NE(run.log.text().find("Calling CWinApp::ExitInstance()."), std::string::npos);
    }
}

// A damaged configuration (a file that reads as no settings at all) asks
// once; No ends the start quietly, Yes goes on with this version written.
TEST(PellardAppStartup, ADamagedConfigurationAnsweredNoEndsWithoutAWindow) {
    for (const std::string& damaged : {std::string(), std::string("\x01\x02\xff garbled \x00 bytes", 19)})
        for (const int answer : {uiLib::IDNO, uiLib::IDYES}) {
            SCOPED_TRACE(damaged.size());
            SCOPED_TRACE(answer);
            AppRun run;
            run.home.write("cfg/rivno/config.ini", damaged);
            run.sink.answer = answer;
            const bool started = run.start();
            ASSERT_EQ(run.sink.texts.size(), 1u);
            EXPECT_NE(run.sink.texts[0].find("Your configuration file appears to have been corrupted."),
                      std::string::npos);
            EXPECT_EQ(started, answer == uiLib::IDYES);
            EXPECT_EQ(run.app->mainWindow() != nullptr, answer == uiLib::IDYES);
            EXPECT_FALSE(run.app->startFailed());
        }
}

// A config.ini written by hand as the README shows (a port in "Global
// Options", or a version left empty) is the user's: the start asks nothing,
// keeps its values and writes the version, and starts as a new user's file
// (no conversion of an older version's settings asks or runs).
TEST(PellardAppStartup, AHandWrittenConfigurationWithoutAVersionStartsWithoutAQuestion) {
    const int port = app_test::freePort();
    const std::string portLine = "AppServerPortNo=" + std::to_string(port);
    for (const std::string& written :
         {"[Global Options]\n" + portLine + "\n", "[System]\nVersion=\n[Global Options]\n" + portLine + "\n"}) {
        SCOPED_TRACE(written);
        AppRun run;
        run.home.write("cfg/rivno/config.ini", written);
        ASSERT_TRUE(run.start());
        EXPECT_TRUE(run.sink.texts.empty()) << run.sink.texts[0];
        EXPECT_TRUE(run.app->newUser());
        ASSERT_NE(run.app->mainWindow(), nullptr);
        run.app->exitInstance();
        run.app.reset();
        const std::string stored = run.home.read("cfg/rivno/config.ini");
        EXPECT_NE(stored.find(std::string("Version=") + rivno::kVersion), std::string::npos) << stored;
        EXPECT_NE(stored.find(portLine), std::string::npos) << stored;
    }
}

TEST(PellardAppStartup, OptionsHandedOverToTheAdministrationProgramEndQuietly) {
    AppRun run;
    run.home.prepareProfile();
    run.engine.optionsHandOver = true;
    EXPECT_FALSE(run.start());
    EXPECT_TRUE(run.sink.texts.empty());
    EXPECT_FALSE(run.app->startFailed());
    EXPECT_EQ(run.app->mainWindow(), nullptr);
}

// Start-up settings: a window that starts minimised in the tray is never
// shown, unless the desktop shows no tray icon; options that cannot be loaded are said and the start goes on; the
// shutting-down window says what it is waiting for.
TEST(PellardAppStartup, StartSettingsAndTheShuttingDownWindow) {
    for (const bool trayShown : {true, false}) {
        // Without an icon in a notification area the window shows
        // minimised instead: nothing could bring a hidden one back.
        SCOPED_TRACE(trayShown);
        CSystemTray::setIconShownCheck([trayShown] { return trayShown; });
        AppRun run;
        run.home.prepareProfile("StartMinimized=1\nRunAsSystemTrayApp=1\n");
        ASSERT_TRUE(run.start());
        ASSERT_NE(run.app->mainWindow(), nullptr);
        EXPECT_EQ(run.app->mainWindow()->isVisible(), !trayShown);
        CSystemTray::setIconShownCheck(nullptr);
    }
    {
        AppRun run;
        run.home.prepareProfile("", "[Debug]\nShowShuttingDownWindow=1\n");
        run.engine.failAt = "loadOptions";
        ASSERT_TRUE(run.start());
        ASSERT_EQ(run.sink.texts.size(), 1u);
        EXPECT_EQ(run.sink.texts[0], "Can't load the global options.\n\nthe engine refused: loadOptions");
        EXPECT_TRUE(run.app->mainWindow()->isVisible());
        run.app->exitInstance();
        CShuttingDownDlg* window = run.app->shuttingDownWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        auto* text = qobject_cast<QLabel*>(window->GetDlgItem(CShuttingDownDlg::kIdMessage));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(), "Rivno is shutting down...");
        EXPECT_TRUE(gui_test::looksDrawn(app_test::screenshot(window, "shutting-down-window")));
        // Options that did not load are not saved over the stored ones.
        EXPECT_EQ(run.log.text().find("Can't save the global options"), std::string::npos);
    }
}

// The engine's callback for a new channel reaches the wizard's entry
// point, from an engine thread.
TEST(PellardAppStartup, TheEnginesNewChannelCallbackReachesTheWizardsEntryPoint) {
    AppRun run;
    run.home.prepareProfile();
    ASSERT_TRUE(run.start());
    std::thread engineThread(
        [] { BackendUiCallback::instance().startNewChannelWizard(1, 0, net::Url("http://127.0.0.1/feed.xml")); });
    engineThread.join();
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(run.app->mainWindow()->newChannelRequests(), std::vector<std::string>{"http://127.0.0.1/feed.xml"});
    // The wizard opens once the message has been handled (and fetches by
    // itself); whatever it shows is closed here.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(100);
    QElapsedTimer waited;
    waited.start();
    bool opened = false;
    while (waited.elapsed() < 15000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        opened = opened || CNewChannelWizard::getCurrent() || run.sink.texts.size() > 0;
        if (opened && !CNewChannelWizard::getCurrent() && !QApplication::activeModalWidget()) break;
    }
    EXPECT_EQ(CNewChannelWizard::getCurrent(), nullptr);
}

// The engine's callbacks that reload the My Channels tree are sent to the
// pane's own window, which the application object names for the bridge
// from the frame's workspace; none is named once the frame has gone.
TEST(PellardAppStartup, TheEnginesTreeReloadReachesTheMyChannelsPane) {
    AppRun run;
    run.home.prepareProfile();
    ASSERT_TRUE(run.start());
    auto* bar = dynamic_cast<CWorkspaceBar*>(run.app->mainWindow()->workspaceBar());
    CControlCenterMyChannelsWnd* pane = bar ? bar->getMyChannelsPane() : nullptr;
    ASSERT_NE(pane, nullptr);
    EXPECT_NE(pane->handle(), 0u);
    EXPECT_EQ(run.app->getMyChannelsPane(), pane->handle());

    // The reload reads the tree's options again: one changed behind the
    // pane's back shows in it only once the callback reached it.
    auto& basic = options::GlobalOptions::instance().basic();
    const bool hidden = basic.getHideEmptyFoldersInMyChannels();
    basic.setHideEmptyFoldersInMyChannels(!hidden);
    ASSERT_EQ(pane->manager().hideEmptyFolders(), hidden);
    MessageGroup::setEnabled(app::uiCallbacksGroup, true);
    BackendUiCallback::instance().refreshWorkpadsPane(0);
    EXPECT_EQ(pane->manager().hideEmptyFolders(), !hidden);
    // Its neighbour, sent to the same pane, is taken and changes nothing.
    BackendUiCallback::instance().showWorkpadItem(5);
    MessageGroup::setEnabled(app::uiCallbacksGroup, false);
    basic.setHideEmptyFoldersInMyChannels(hidden);
    const std::string log = run.log.take();
    EXPECT_EQ(log.find("no window - nothing done"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not handle"), std::string::npos) << log;

    run.app->exitInstance();
    EXPECT_EQ(run.app->getMyChannelsPane(), 0u);
}

TEST(PellardAppStartup, CommandLineAndGreetings) {
    struct Line {
        std::vector<std::string> args;
        bool fastStart;
        std::string url;
    };
    const Line lines[] = {
        {{}, false, ""},
        {{"/FASTstart"}, true, ""},
        {{"feed://h/rss", "/faststart"}, true, "feed://h/rss"},
        {{"--x", "http://a/", "http://b/"}, false, "http://a/"},
    };
    for (const Line& l : lines) {
        bool fast = false;
        std::string url;
        CPellardApp::parseCommandLine(l.args, fast, url);
        EXPECT_EQ(fast, l.fastStart);
        EXPECT_EQ(url, l.url);
    }
    struct Greeting {
        int month, day, hour;
        int32_t id;
    };
    const Greeting greetings[] = {{1, 1, 3, 20397},  {4, 13, 12, 20398}, {4, 16, 12, 20401}, {6, 2, 3, 20400},
                                  {6, 2, 4, 20399},  {6, 2, 9, 20399},   {6, 2, 10, 20401},  {6, 2, 17, 20401},
                                  {6, 2, 18, 20400}, {4, 15, 23, 20398}};
    for (const Greeting& g : greetings)
        EXPECT_EQ(CPellardApp::greetingStringId(g.month, g.day, g.hour), g.id)
            << g.month << "/" << g.day << " " << g.hour;
}

// The real engine on the test's profile: it starts between the
// application's steps and stops in the shut-down's.
TEST(PellardAppStartup, StartsAndShutsDownInOrderWithTheRealEngine) {
    // Before the run: a failed start leaves the application to shut down
    // with the engine still there.
    FeedEngineBinding engine;
    AppRun run;
    run.home.prepareProfile();
    MessageGroup::setEnabled(feedEngine::feedEngineStartupGroup, true);
    MessageGroup::setEnabled(feedEngine::feedEngineShutdownGroup, true);
    AppEnvironment env = run.environment();
    env.engine = &engine;
    ASSERT_TRUE(run.start(std::move(env)));
    const std::string started = run.log.take();
    EXPECT_EQ(firstMissingInOrder(
                  started,
                  {"Creating AppLock.", "Starting main initialization.", "Loading the global options.",
                   "--- INIT UI ---", "Init UI completed OK.", "--- INIT BACK-END ---", "Init back-end completed OK.",
                   "Notifying registered handlers of the global options.", "Feed Engine start-up completed.",
                   "Starting the search manager.", "Initialization completed OK - InitInstance() is returning."}),
              "")
        << started;
    run.app->exitInstance();
    const std::string stopped = run.log.take();
    MessageGroup::setEnabled(feedEngine::feedEngineStartupGroup, false);
    MessageGroup::setEnabled(feedEngine::feedEngineShutdownGroup, false);
    EXPECT_EQ(firstMissingInOrder(stopped, {"ExitInstance() called.",
                                            "Shutting down the search manager: timeout=", "Search Manager stopped OK.",
                                            "Feed Engine shut-down completed.", "Stopping the esync manager.",
                                            "Destroying the MMF handle.", "Calling CWinApp::ExitInstance()."}),
              "")
        << stopped;
    run.app.reset();
}

// The options outlive the application (the program's are the process's):
// what its start lent them, the profile's stores, folders and user name and
// the notification, goes with the application, and a later start on the
// same options reads and saves its own profile. So do the process's engine,
// e-sync manager and resource overrides, and the binding: none keeps a
// pointer into the profile that has gone.
TEST(PellardAppStartup, TheOptionsGiveBackTheProfileWithTheApplication) {
    FeedEngineBinding engine;
    options::GlobalOptions globalOptions;
    esync::ESyncManager& esync = esync::ESyncManager::instance();
    for (const int32_t stored : {111, 222}) {
        SCOPED_TRACE(stored);
        AppRun run;
        run.home.prepareProfile("ChannelUpdatePreDelay_SystemResume=" + std::to_string(stored) + "\n");
        AppEnvironment env = gui_test::testAppEnvironment(engine, globalOptions, run.home);
        ASSERT_TRUE(run.start(std::move(env)));
        EXPECT_NE(globalOptions.environment().userStore, nullptr);
        const users::UserProfile* profile = run.app->profile();
        EXPECT_EQ(engine.feedEngine()->getUserProfile(), profile);
        EXPECT_EQ(esync.configStore(), profile->getUserConfigStore());
        EXPECT_EQ(esync.secondStore(), profile->getUserDebugStore());
        EXPECT_EQ(tools::resourceOverrideStore(), profile->getAppDebugStore());
        EXPECT_EQ(globalOptions.basic().getChannelUpdatePreDelay_SystemResume(), stored);
        globalOptions.basic().setChannelUpdatePreDelay_SystemResume(stored + 1);
        run.app->exitInstance();
        run.app.reset();
        const options::GlobalOptionsEnvironment& left = globalOptions.environment();
        ASSERT_EQ(left.userStore, nullptr);
        EXPECT_EQ(left.installStore, nullptr);
        EXPECT_EQ(left.searchManager, nullptr);
        EXPECT_FALSE(left.notifyError);
        EXPECT_EQ(left.userName, "");
        EXPECT_EQ(left.installDir.str(), "");
        EXPECT_NE(run.home.read("cfg/rivno/config.ini").find("ChannelUpdatePreDelay_SystemResume=" + std::to_string(stored + 1)),
                  std::string::npos);
        EXPECT_EQ(engine.feedEngine()->getUserProfile(), nullptr);
        EXPECT_EQ(esync.configStore(), nullptr);
        EXPECT_EQ(esync.secondStore(), nullptr);
        EXPECT_EQ(tools::resourceOverrideStore(), nullptr);
        // The binding was given the profile too: its back end, asked again
        // before the next start, finds none to give the e-sync manager.
        engine.initBackEnd();
        EXPECT_EQ(esync.configStore(), nullptr);
    }
}

// Channel events cross to the main window as owned clones; without a main
// window they are logged as ignored; the hundredth update with new items
// runs the search agents.
TEST(PellardAppEvents, ForwardsEventsAndCountsUpdatesTowardsTheSearchAgents) {
    AppRun run;
    run.home.prepareProfile("", "[Debug]\nRunSearchAgentsBlockSize=3\n");
    MessageGroup::setEnabled(app::channelEventsGroup, true);
    channels::ChannelManagerStartedEvent early(1);
    {
        CPellardApp before(run.environment());
        before.onEvent(early);
    }
    EXPECT_NE(run.log.take().find("- Main window is not present - ignoring the event!"), std::string::npos);

    ASSERT_TRUE(run.start());
    run.log.take();
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    channels::ChannelManagerStartedEvent started(2);
    run.app->onEvent(started);
    EXPECT_NE(run.log.take().find("Posting channel event to the main frame: "), std::string::npos);
    bus.dispatchPending();
    EXPECT_NE(run.log.take().find("CMainFrame received event: "), std::string::npos);

    // Idle events of a manager other than the engine's are dropped.
    channels::ChannelManagerIdleEvent foreign(3, reinterpret_cast<channels::ChannelManager*>(&run), 5, {});
    run.app->onEvent(foreign);
    EXPECT_EQ(run.log.take().find("Posting channel event"), std::string::npos);

    for (int update = 1; update <= 7; ++update) {
        channels::EndChannelUpdateEvent end(4, nullptr, true, 0, nullptr,
                                            update % 2 ? std::set<uint32_t>{1, 2} : std::set<uint32_t>{});
        run.app->onEvent(end);
    }
    // Updates 1, 3, 5 and 7 brought items: the third of them ran the agents.
    EXPECT_EQ(std::count(run.engine.calls.begin(), run.engine.calls.end(), "runSearchAgents"), 1);
    EXPECT_EQ(run.app->searchAgentTriggerCount(), 1);
    bus.dispatchPending();

    // Null and foreign payloads and unknown ids reach the window as a log
    // line or the beep, never a crash.
    const uiLib::WindowHandle window = run.app->mainWindow()->handle();
    EXPECT_FALSE(bus.post(window, bus.registerMessage("Rivno_ForwardedChannelEvent"), 0, {}));
    EXPECT_TRUE(bus.post(window, bus.registerMessage("Rivno_ForwardedChannelEvent"), 0,
                         std::make_unique<uiLib::TPayload<int>>(5)));
    EXPECT_TRUE(bus.post(window, bus.registerMessage("Rivno_OpenUrl"), 0, std::make_unique<uiLib::TPayload<int>>(5)));
    EXPECT_TRUE(bus.post(window, 0xC7FF, 0, {}));
    bus.dispatchPending();
    const std::string said = run.log.take();
    EXPECT_NE(said.find("Rivno_ForwardedChannelEvent without an event of its kind - ignored"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Rivno_OpenUrl without a URL - ignored."), std::string::npos) << said;
    EXPECT_NE(said.find("is not handled here - ignored."), std::string::npos) << said;
}

// The engine's error notifications and activity lines reach this run's
// logs, from an engine thread: the error through the notification queue,
// which waits with its balloon and hands the error to the main window's
// error log meanwhile.
TEST(PellardAppEvents, TheEnginesNotificationsReachTheRunsLogs) {
    AppRun run;
    run.home.prepareProfile();
    ASSERT_TRUE(run.start());
    const size_t waitingBefore = NotificationQueue::instance().errorQueueSize();
    std::atomic<bool> done{false};
    std::thread engineThread([&done] {
        FeedEngineNotify::instance().showErrorNotification("Feed error", "the server said 500");
        FeedEngineNotify::instance().addActivityLogMsg("Updated 2 channels");
        done = true;
    });
    // The error crosses to the main window as a sent message: the GUI
    // thread serves it while the engine thread waits.
    while (!done) uiLib::MessageBus::instance().dispatchPending();
    engineThread.join();
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(NotificationQueue::instance().errorQueueSize(), waitingBefore + 1);
    const std::string errors = testing_support::readFile(run.app->errorLogPath());
    EXPECT_NE(errors.find("Feed error"), std::string::npos) << errors;
    EXPECT_NE(errors.find("the server said 500"), std::string::npos) << errors;
    EXPECT_NE(testing_support::readFile(run.app->activityLogPath()).find(" Updated 2 channels\n"), std::string::npos);
    NotificationRequest::purgeQueue(0);
}

TEST(PellardAppEvents, MissedEventMessage) {
    channels::ChannelManagerStartedEvent event(1);
    const std::string text = CPellardApp::formatMissedEventMessage(event, "Missed channel event: %1");
    EXPECT_EQ(text, "Missed channel event: " + event.description());
}

}  // namespace
