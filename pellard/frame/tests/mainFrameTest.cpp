// The main frame as it is built: its bars and their places, the status
// panes, the tick, its commands through the router (the ones whose windows
// are not built yet shown disabled and refused with a beep), and the
// engine's events reaching the Logs bar as the headless program writes them.

#include "frameTestSupport.h"

#include "jobs/jobEvents.h"
#include "pellard/channelWindow/tests/fakeBrowserSurface.h"
#include "pellard/frame/outputBar.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/appRichEditCtrl.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"

#include <QMdiArea>
#include <QMenuBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;

struct BeepCounter {
    BeepCounter() {
        gBeeps = 0;
        frameSettings::setBeepHook(&countBeep);
    }
    ~BeepCounter() { frameSettings::setBeepHook(nullptr); }
};

std::vector<std::string> menuTitles(QMenuBar* bar) {
    std::vector<std::string> titles;
    for (QAction* a : bar->actions()) titles.push_back(a->text().toStdString());
    return titles;
}

}  // namespace

TEST(MainFrame, IsBuiltWithItsBarsInTheirPlaces) {
    frame_test::FrameRun run;
    CMainFrame& frame = *run.frame;
    run.show();

    EXPECT_EQ(frame.windowTitle().toStdString(), "Rivno");
    EXPECT_EQ(menuTitles(frame.appMenuBar()),
              (std::vector<std::string>{"&File", "&Edit", "&View", "&Channel", "F&avorites", "&Search", "&Tools",
                                        "&Workpad", "&Window", "&Help"}));

    // One row General, Tools, Print; below it Channels and Search.
    CAppToolBar* general = frame.toolBar(CMainFrame::kCmdToolBarGeneral);
    CAppToolBar* tools = frame.toolBar(CMainFrame::kCmdToolBarTools);
    CAppToolBar* print = frame.toolBar(CMainFrame::kCmdToolBarPrint);
    CAppToolBar* channels = frame.toolBar(CMainFrame::kCmdToolBarChannels);
    CFindToolbar* search = frame.findToolBar();
    for (CAppToolBar* bar : {general, tools, print, channels, static_cast<CAppToolBar*>(search)}) {
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(frame.toolBarArea(bar), Qt::TopToolBarArea);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->isLockable());
        EXPECT_FALSE(bar->actions().isEmpty()) << bar->windowTitle().toStdString();
    }
    EXPECT_EQ(general->windowTitle().toStdString(), "General");
    EXPECT_EQ(general->y(), tools->y());
    EXPECT_EQ(tools->y(), print->y());
    EXPECT_LT(general->x(), tools->x());
    EXPECT_LT(tools->x(), print->x());
    EXPECT_EQ(channels->y(), search->y());
    EXPECT_GT(channels->y(), general->y());
    EXPECT_LT(channels->x(), search->x());
    EXPECT_NE(search->findSearchBox(), nullptr);
    EXPECT_EQ(search->allowedAreas(), Qt::TopToolBarArea | Qt::BottomToolBarArea);

    // Control Center left and Tasks right, shown; Logs at the bottom, hidden.
    EXPECT_EQ(frame.dockWidgetArea(frame.workspaceBar()), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(frame.workspaceBar()->isVisible());
    EXPECT_EQ(frame.workspaceBar()->windowTitle().toStdString(), "Control Center");
    EXPECT_EQ(frame.dockWidgetArea(frame.tasksPane()), Qt::RightDockWidgetArea);
    EXPECT_TRUE(frame.tasksPane()->isVisible());
    EXPECT_EQ(frame.tasksPane()->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    EXPECT_EQ(frame.dockWidgetArea(frame.outputBar()), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(frame.outputBar()->isVisible());
    EXPECT_EQ(COutputBar::instance(), frame.outputBar());
    EXPECT_EQ(frame.mdiArea()->viewMode(), QMdiArea::TabbedView);

    // Panes 1 to 3 start empty and 17 pixels wide.
    for (int pane = 1; pane <= 3; ++pane) {
        SCOPED_TRACE(pane);
        EXPECT_EQ(frame.appStatusBar()->paneText(pane), "");
        EXPECT_EQ(frame.appStatusBar()->paneWidth(pane), CAppStatusBar::kIconPaneWidth);
    }

    EXPECT_TRUE(frame.timer()->isActive());
    EXPECT_EQ(frame.timer()->interval(), 250);
    const int ticks = frame.tickCount();
    frame.tick();
    EXPECT_EQ(frame.tickCount(), ticks + 1);

    const QImage shot = frame_test::screenshot(&frame, "main-frame");
    EXPECT_TRUE(gui_test::looksDrawn(shot));
    EXPECT_EQ(shot.size(), frame.size());

    // The Logs bar shown, for the picture of the whole frame.
    frame.runCommand(CMainFrame::kCmdViewOutputBar);
    frame.addActivityLogMsg(0, "The channel \"Loopback news\" was updated: 3 new items.");
    frame.reportError(0, "The channel \"Broken\" could not be updated: connection refused.");
    QTest::qWait(20);
    EXPECT_TRUE(gui_test::looksDrawn(frame_test::screenshot(&frame, "main-frame-with-logs")));
}

// Every command on a menu or a tool bar answers the router: the frame's
// own ones enabled (the bars' ones checked while shown), the ones whose
// windows come later disabled in both places, refused with a beep when
// run anyway, and never run silently.
TEST(MainFrame, CommandsAreRoutedAndTheUnbuiltOnesShownDisabled) {
    BeepCounter beeps;
    frame_test::FrameRun run;
    CMainFrame& frame = *run.frame;
    run.show();
    frame.tick();

    struct Case {
        uint32_t id;
        bool enabled;
        int checked;
    };
    const Case cases[] = {
        {CMainFrame::kCmdAbout, true, 0},
        {CMainFrame::kCmdExit, true, 0},
        {CMainFrame::kCmdViewWorkspaceBar, true, 1},
        {CMainFrame::kCmdViewTasksPane, true, 1},
        {CMainFrame::kCmdViewOutputBar, true, 0},
        {CMainFrame::kCmdViewStatusBar, true, 1},
        {CMainFrame::kCmdAddFromClipboard, false, 0},
        {32847, true, 0},                  // new channel: the wizard
        {32823, false, 0},                 // the windows dialog: no window is open
        {57607, false, 0},                 // print
        {CFindToolbar::ID_FIND, true, 0},  // the find box: its search runs at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const uiLib::CommandState state = frame.router().update(c.id);
        EXPECT_EQ(state.enabled, c.enabled);
        EXPECT_EQ(state.checked, c.checked);
        QAction* item = frame.commandAction(c.id);
        ASSERT_NE(item, nullptr) << "no menu holds it";
        EXPECT_EQ(item->isEnabled(), c.enabled);
        EXPECT_EQ(item->isChecked(), c.checked == 1);
    }
    // Each tool bar button shows its command's state.
    int buttons = 0;
    for (int32_t bar : {CMainFrame::kCmdToolBarGeneral, CMainFrame::kCmdToolBarPrint, CMainFrame::kCmdToolBarTools,
                        CMainFrame::kCmdToolBarChannels}) {
        for (QAction* a : frame.toolBar(bar)->actions()) {
            const int id = a->property("commandId").toInt();
            if (id <= 0) continue;
            ++buttons;
            EXPECT_EQ(a->isEnabled(), frame.router().update(static_cast<uint32_t>(id)).enabled) << id;
            EXPECT_NE(frame.commandAction(static_cast<uint32_t>(id)), nullptr) << id << " is on no menu";
        }
    }
    EXPECT_GT(buttons, 10);

    // The windows dialog without a window to list: the beep, from the
    // router and from the command message alike.
    EXPECT_FALSE(frame.runCommand(32823));
    EXPECT_EQ(gBeeps, 1);
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    frame.attachToBus();
    std::unique_ptr<uiLib::MessagePayload> none;
    frame.onMessage(0x0111, 32823, none);
    EXPECT_EQ(gBeeps, 2);

    // The bars' commands show and hide them, from the menu and the button.
    frame.commandAction(CMainFrame::kCmdViewOutputBar)->trigger();
    EXPECT_TRUE(frame.outputBar()->isVisible());
    EXPECT_TRUE(frame.commandAction(CMainFrame::kCmdViewOutputBar)->isChecked());
    QAction* button = nullptr;
    for (QAction* a : frame.toolBar(CMainFrame::kCmdToolBarChannels)->actions())
        if (a->property("commandId").toInt() == CMainFrame::kCmdViewWorkspaceBar) button = a;
    ASSERT_NE(button, nullptr);
    button->trigger();
    EXPECT_FALSE(frame.workspaceBar()->isVisible());
    EXPECT_FALSE(button->isChecked());

    // About goes to the application; a WM_COMMAND of the tray's Open too.
    frame.commandAction(CMainFrame::kCmdAbout)->trigger();
    EXPECT_EQ(run.commands, std::vector<int32_t>{CMainFrame::kCmdAbout});
    frame.showMinimized();
    frame.onMessage(0x0111, CMainFrame::kCmdShowMainWindow, none);
    EXPECT_FALSE(frame.isMinimized());
    EXPECT_EQ(gBeeps, 2);
    (void)bus;
}

// A URL handed to the frame: a feed goes to the wizard's entry point, a web
// address to a browser window; a message without its URL beeps.
TEST(MainFrame, HandedOverFeedsReachTheWizardsEntryPoint) {
    BeepCounter beeps;
    browser_test::FakeSurfaces surfaces;
    // Without an engine the wizard could never open.
    gui_test::DebugSwitches debug;
    debug.set("DisableCanOpenNewChannelWizardCheck", "1");
    frame_test::FrameRun run;
    CMainFrame& frame = *run.frame;
    frame.attachToBus();
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const uiLib::MessageId openUrl = bus.registerMessage("Rivno_OpenUrl");
    for (const char* url : {"feed://example.org/rss", "  feed:http://x/y  ", "http://x"}) {
        std::unique_ptr<uiLib::MessagePayload> payload = std::make_unique<uiLib::TPayload<std::string>>(url);
        frame.onMessage(openUrl, 0, payload);
    }
    EXPECT_EQ(frame.newChannelRequests(), (std::vector<std::string>{"https://example.org/rss", "http://x/y"}));
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), 1);
    EXPECT_TRUE(frame.isVisible());
    std::unique_ptr<uiLib::MessagePayload> none;
    frame.onMessage(openUrl, 0, none);
    frame.onMessage(bus.registerMessage(bridgeMessages::kStartNewChannelWizard), 0, none);
    EXPECT_EQ(gBeeps, 2);
    EXPECT_EQ(frame.newChannelRequests().size(), 2u);
}

// A forwarded engine event becomes the line the headless program writes
// for it, in the Logs bar's pane and in the run's log file; an error line
// goes to both logs.
TEST(MainFrame, ForwardedEventsBecomeLinesOfTheLogs) {
    frame_test::FrameRun run;
    CMainFrame& frame = *run.frame;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const uiLib::MessageId jobEvent = bus.registerMessage(bridgeMessages::kForwardedJobEvent);
    const int64_t when = 1796000000;
    std::unique_ptr<uiLib::MessagePayload> info = std::make_unique<bridgeMessages::TEventPayload<jobs::Event>>(
        std::make_unique<jobs::InfoMsgEvent>(when, "Index downloaded", "12 entries"));
    frame.onMessage(jobEvent, 0, info);
    std::unique_ptr<uiLib::MessagePayload> error = std::make_unique<bridgeMessages::TEventPayload<jobs::Event>>(
        std::make_unique<jobs::ErrorEvent>(when, "The release check failed", ""));
    frame.onMessage(jobEvent, 0, error);

    const std::string stamp = COutputBar::timeStamp(when);
    const std::vector<std::string> activity = {stamp + " Index downloaded", "- 12 entries",
                                               stamp + " The release check failed"};
    EXPECT_EQ(COutputBar::paneLines(frame.outputBar()->activityPane()), activity);
    EXPECT_EQ(COutputBar::paneLines(frame.outputBar()->errorsPane()),
              std::vector<std::string>{stamp + " The release check failed"});
    EXPECT_EQ(frame_test::readFile(run.activityLog()), activity[0] + "\n" + activity[1] + "\n" + activity[2] + "\n");
    EXPECT_EQ(frame_test::readFile(run.errorLog()), stamp + " The release check failed\n");

    // The engine's own activity messages take the same road.
    std::unique_ptr<uiLib::MessagePayload> line = std::make_unique<bridgeMessages::TextPayload>("Engine started.");
    frame.onMessage(bus.registerMessage(bridgeMessages::kAddActivityLogMsg), when, line);
    EXPECT_EQ(COutputBar::paneLines(frame.outputBar()->activityPane()).back(), stamp + " Engine started.");
}
