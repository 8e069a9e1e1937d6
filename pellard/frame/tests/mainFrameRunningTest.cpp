// The main frame while it runs, without an engine: the tick on a clock the
// test moves (the queue every eighth tick, the feed-found indicators of the
// current window, a click on the caption bar's picture), the caption bar's
// states, the global options applied, and what its messages do with bad
// input (a beep, -1 or 0, never a crash).

#include "frameTestSupport.h"

#include "archive2/workpadConfig.h"
#include "channels/channelEvents.h"
#include "config/iniFileStore.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/frame/autoStart.h"
#include "pellard/frame/frameNotification.h"
#include "pellard/frame/frameTickClock.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/frame/outputBar.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/frameSettings.h"
#include "rss/itemContentFilters.h"
#include "shared/channelFilter.h"
#include "shared/channelReportConfigs.h"
#include "shared/workpadOptions.h"
#include "testing/logCapture.h"
#include "uiLib/debugSettings.h"

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;

// A browser window whose page may announce feeds.
class PageWindow : public QMdiSubWindow, public IPageFeedsView {
public:
    bool feeds = true;
    bool pageHasFeeds() const override { return feeds; }
};

// A frame on a clock of the test's, with options and debug switches of its
// own; notifications and the queue's runs are recorded.
struct RunningFrame {
    frame_test::FrameRun run;
    options::GlobalOptions options;
    config::IniFileStore debug;
    ManualTickClock* clock = new ManualTickClock;
    int queueRuns = 0;
    std::vector<FrameNotification> notifications;

    RunningFrame() {
        gBeeps = 0;
        frameSettings::setBeepHook(&countBeep);
        uiLib::setDebugStore(&debug);
        CMainFrame& f = frame();
        f.setGlobalOptions(&options);
        f.useTickClock(std::unique_ptr<FrameTickClock>(clock));
        f.setNotificationQueueProcessor([this] { ++queueRuns; });
        f.setNotificationSink([this](const FrameNotification& n) { notifications.push_back(n); });
    }
    ~RunningFrame() {
        uiLib::setDebugStore(nullptr);
        frameSettings::setBeepHook(nullptr);
    }
    CMainFrame& frame() { return *run.frame; }
    int64_t message(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload> payload = {}) {
        return frame().onMessage(id, wParam, payload);
    }
};

}  // namespace

TEST(MainFrameRunning, TheTickRunsOnTheClockAndKeepsTheFeedFoundIndicatorsCurrent) {
    RunningFrame f;
    CMainFrame& frame = f.frame();
    f.run.show();
    frame.updateCaptionBar();
    EXPECT_FALSE(frame.timer()->isActive());
    EXPECT_TRUE(f.clock->isRunning());
    EXPECT_EQ(f.clock->intervalMs(), 250);

    // Seven ticks in 1.75 s and no queue run; the eighth and sixteenth run it.
    f.clock->advance(1750);
    EXPECT_EQ(frame.tickCount(), 7);
    EXPECT_EQ(f.queueRuns, 0);
    f.clock->advance(250);
    EXPECT_EQ(f.queueRuns, 1);
    f.clock->advance(2000);
    EXPECT_EQ(frame.tickCount(), 16);
    EXPECT_EQ(f.queueRuns, 2);

    // Caption bar mode, no window: a showing tick leaves the bar alone.
    f.options.autoDiscovery().setAutoDiscoveryMode(1);
    f.clock->advance(250);  // tick 17
    EXPECT_FALSE(frame.captionBarHasBitmap());

    // A page with feeds: shown on ticks 17 to 23, gone on the 24th.
    auto* page = new PageWindow;
    page->setWidget(new QWidget);
    frame.mdiArea()->addSubWindow(page);
    page->show();
    frame.mdiArea()->setActiveSubWindow(page);
    f.clock->advance(250);  // 18
    EXPECT_TRUE(frame.captionBarHasBitmap());
    EXPECT_TRUE(frame.captionBar()->hasBitmap());
    EXPECT_FALSE(frame.appStatusBar()->paneShowsIcon(3));
    EXPECT_TRUE(gui_test::looksDrawn(frame_test::screenshot(&frame, "main-frame-feed-found")));
    f.clock->advance(6 * 250);  // 24
    EXPECT_FALSE(frame.captionBarHasBitmap());
    f.clock->advance(250);
    EXPECT_TRUE(frame.captionBarHasBitmap());

    // A click on the picture asks for the page check (a command that is
    // not built yet: refused with the beep); beside it, nothing.
    frame.attachToBus();
    const QRect picture = frame.captionBar()->bitmapRect();
    ASSERT_FALSE(picture.isEmpty());
    frame.onCaptionBarClick(0, picture.topLeft() - QPoint(5, 0));
    frame.onCaptionBarClick(0, picture.center());
    EXPECT_TRUE(QTest::qWaitFor([] { return gBeeps == 1; }, 10000));
    EXPECT_EQ(gBeeps, 1);

    // Status bar mode: pane 3 gets the icon, the caption bar none; no
    // animation: the eighth tick keeps it.
    f.options.autoDiscovery().setAutoDiscoveryMode(2);
    f.options.basic().setDisableAllAnimation(true);
    f.clock->advance(8 * 250);
    EXPECT_FALSE(frame.captionBarHasBitmap());
    EXPECT_TRUE(frame.appStatusBar()->paneShowsIcon(3));
    EXPECT_EQ(frame.appStatusBar()->paneWidth(3), CAppStatusBar::kIconPaneWidth);
    page->feeds = false;
    f.clock->advance(250);
    EXPECT_FALSE(frame.appStatusBar()->paneShowsIcon(3));

    // The switch stops the work; the counter with it.
    const int ticks = frame.tickCount();
    f.debug.setBool("Debug", "DisableMainFrameTimerProc", true);
    f.clock->advance(2000);
    EXPECT_EQ(frame.tickCount(), ticks);
}

TEST(MainFrameRunning, CaptionBarTextAndDefault) {
    UiHandler::select(1);
    RunningFrame f;
    CMainFrame& frame = f.frame();
    f.run.show();
    frame.updateCaptionBar();
    EXPECT_TRUE(frame.captionBar()->isVisible());
    EXPECT_EQ(frame.captionBarText().rfind("Rivno ", 0), 0u) << frame.captionBarText();

    frame.setCaptionBarText("Loopback news");
    EXPECT_EQ(frame.captionBarText(), "Loopback news");
    EXPECT_TRUE(frame.captionBar()->isVisible());
    // An empty text brings the default back; toggling hides the bar then.
    f.debug.setBool("Debug", "EnableCaptionBarToggling", true);
    frame.setCaptionBarText("");
    EXPECT_FALSE(frame.captionBar()->isVisible());
    f.debug.setBool("Debug", "EnableCaptionBarToggling", false);
    frame.updateCaptionBar();
    EXPECT_TRUE(frame.captionBar()->isVisible());
    EXPECT_NE(frame.captionBarText(), "Loopback news");
    // A window that comes forward puts its caption there.
    QWidget page;
    page.setWindowTitle(QStringLiteral("Example page"));
    UiHandler::getCurrent()->fireSimpleBrowserViewActivated(&page, false);
    EXPECT_EQ(frame.captionBarText(), "Example page");
    f.options.mainFrameState().setShowCaptionBar(false);
    frame.setCaptionBarText("Loopback news");
    EXPECT_FALSE(frame.captionBar()->isVisible());
}

// As shipped, applying the options writes the session's autostart entry
// when the option is on and removes it when it is off.
TEST(MainFrameRunning, TheOptionsWriteAndRemoveTheAutostartEntry) {
    RunningFrame f;
    CMainFrame& frame = f.frame();
    const std::string entry = autoStartFilePath();
    ASSERT_FALSE(entry.empty());
    std::remove(entry.c_str());
    f.options.basic().setAutoStartApp(true);
    frame.onGlobalOptionsChanged();
    EXPECT_TRUE(std::filesystem::exists(entry)) << entry;
    f.options.basic().setAutoStartApp(false);
    frame.onGlobalOptionsChanged();
    EXPECT_FALSE(std::filesystem::exists(entry)) << entry;
}

// The GlobalOptionsChanged event through the UI handler: the handler, the
// MDI tabs, the caption bar's look, the indicators, the content filters'
// text and a failing start with the session, each step in turn.
TEST(MainFrameRunning, GlobalOptionsChangedAppliesTheOptions) {
    UiHandler::select(1);
    RunningFrame f;
    CMainFrame& frame = f.frame();
    f.run.show();
    std::vector<bool> autoStarts;
    frame.setAutoStartHandler([&](bool on) {
        autoStarts.push_back(on);
        if (on) throw RuntimeError("no autostart folder");
    });
    options::GlobalOptions::BasicOptions2& basic = f.options.basic();
    const std::vector<uint32_t> builtIn = frame.mdiTabColorList();

    basic.setUiHandlerType(1);
    basic.setMdiTabsLocation(1);
    basic.setMdiTabColors("#FF0000 255 0");
    basic.setVisualStyle(1);
    basic.setAutoStartApp(true);
    f.options.display().setCaptionBarFontSize(12);
    f.options.display().setCaptionBarItalics(true);
    f.options.itemContentFilters().setShowFilteredContentIndicator(true);
    testing_support::LogCapture log;
    UiHandler::getCurrent()->fireGlobalOptionsChanged(false, false);
    EXPECT_EQ(frame.mdiArea()->viewMode(), QMdiArea::TabbedView);
    EXPECT_EQ(frame.mdiArea()->tabPosition(), QTabWidget::North);
    EXPECT_EQ(frame.mdiTabColorList(), (std::vector<uint32_t>{0xFF0000, 255}));
    EXPECT_NE(log.text().find("WARNING: Invalid MDI tab color: 0"), std::string::npos);
    EXPECT_EQ(frame.visualManagerName(), "Office2003");
    EXPECT_EQ(frame.captionBar()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(frame.captionBar()->font().italic());
    EXPECT_NE(rss::filteredContentIndicator().find("alt=\"content removed\""), std::string::npos);
    EXPECT_EQ(autoStarts, std::vector<bool>{true});
    ASSERT_EQ(f.notifications.size(), 1u);
    EXPECT_EQ(f.notifications[0].title, "Can't configure Rivno auto-start.");
    EXPECT_EQ(f.notifications[0].text, "no autostart folder");
    EXPECT_NE(builtIn, frame.mdiTabColorList());

    // Again, with tabs past the bottom and the indicator and auto-discovery
    // off: tabs go, maximise mode stays; the indicators are cleared.
    basic.setMdiTabsLocation(2);
    basic.setAutoStartApp(false);
    basic.setMdiTabColors("+7");
    f.options.itemContentFilters().setShowFilteredContentIndicator(false);
    f.options.autoDiscovery().setEnableAutoDiscovery(false);
    auto* page = new PageWindow;
    page->setWidget(new QWidget);
    frame.mdiArea()->addSubWindow(page);
    page->show();
    frame.showCaptionBarFeedIndicator(true);
    frame.showStatusBarFeedIndicator(true);
    ASSERT_TRUE(frame.captionBarHasBitmap());
    UiHandler::getCurrent()->fireGlobalOptionsChanged(false, false);
    EXPECT_EQ(frame.mdiArea()->viewMode(), QMdiArea::SubWindowView);
    EXPECT_EQ(frame.mdiTabColorList(), (std::vector<uint32_t>{7, 0xFF0000, 255}));
    EXPECT_FALSE(frame.captionBarHasBitmap());
    EXPECT_FALSE(frame.appStatusBar()->paneShowsIcon(3));
    EXPECT_EQ(rss::filteredContentIndicator(), "");
    EXPECT_EQ(autoStarts, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.notifications.size(), 1u);

    // The SDI handler: no tabs.
    basic.setUiHandlerType(0);
    UiHandler::getCurrent()->fireGlobalOptionsChanged(false, false);
    EXPECT_TRUE(UiHandler::getCurrent()->isSdi());
    EXPECT_EQ(frame.mdiArea()->viewMode(), QMdiArea::SubWindowView);
    UiHandler::select(1);
}

// Bad input in the frame's messages: the answer the message gives and the
// beep, and nothing else happens.
TEST(MainFrameRunning, BadInputInMessagesBeepsOrAnswersMinusOne) {
    RunningFrame f;
    CMainFrame& frame = f.frame();
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const uiLib::MessageId app = uiLib::WM_APP;
    using Payload = std::unique_ptr<uiLib::MessagePayload>;
    auto channelNull = [] { return Payload(std::make_unique<bridgeMessages::ChannelPayload>(nullptr)); };
    auto hookRecord = [](uint64_t cookie, uint64_t value) {
        return Payload(std::make_unique<HookCallbackPayload>(cookie, value));
    };
    struct Case {
        const char* what;
        uiLib::MessageId id;
        int64_t wParam;
        std::function<Payload()> payload;
        int64_t result;
        int beeps;
    };
    const Case cases[] = {
        {"favourite 0 of none", app + 0x32, 0, nullptr, -1, 1},
        {"favourite -1", app + 0x32, -1, nullptr, -1, 1},
        {"filter 5", app + 0x33, 5, nullptr, -1, 1},
        {"filter 0 of none", app + 0x33, 0, nullptr, -1, 1},
        {"report 5", app + 0x34, 5, nullptr, -1, 1},
        {"report beyond 32 bits", app + 0x34, int64_t(1) << 40, nullptr, -1, 1},
        {"workpad 1", app + 0x35, 1, nullptr, -1, 1},
        {"config changed, no channel", app + 0x37, 1, channelNull, 0, 1},
        {"open channel, no payload", app + 0x3F, 0, nullptr, 0, 1},
        {"properties, no channel", app + 0x40, 0, channelNull, 0, 1},
        {"count done, no channel", app + 0x10F, 0, channelNull, 0, 0},
        {"hook save, no record", app + 0x64, 0, nullptr, -1, 0},
        {"hook properties, no record", app + 0x65, 0, nullptr, -1, 0},
        {"hook update, no record", app + 0x66, 0, nullptr, -1, 0},
        {"hook update, unknown channel", app + 0x66, 0, [&] { return hookRecord(0x1234, 0); }, 0, 0},
        {"hook item, unknown channel", app + 0x67, 0, [&] { return hookRecord(0xdead0, 7); }, 0, 0},
        {"error line, no text", bus.registerMessage("Rivno_AddErrorLogMsg"), 0, nullptr, 0, 1},
        {"open item, no record", bus.registerMessage(bridgeMessages::kOpenItem), 0, nullptr, 0, 1},
        {"add to workpad, no text", bus.registerMessage(bridgeMessages::kAddToWorkpad), 0, nullptr, 0, 1},
        {"channel event, foreign payload", bus.registerMessage(bridgeMessages::kForwardedChannelEvent), 0,
         [] { return Payload(std::make_unique<bridgeMessages::TextPayload>("not an event")); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gBeeps = 0;
        EXPECT_EQ(f.message(c.id, c.wParam, c.payload ? c.payload() : Payload()), c.result);
        EXPECT_EQ(gBeeps, c.beeps);
    }
    EXPECT_TRUE(COutputBar::paneLines(frame.outputBar()->errorsPane()).empty());
    EXPECT_TRUE(f.notifications.empty());

    // With an entry in range the filter shows the Control Center.
    f.options.channelFilters().getFilters().emplace_back();
    frame.workspaceBar()->hide();
    gBeeps = 0;
    EXPECT_EQ(f.message(app + 0x33, 0), 0);
    EXPECT_EQ(gBeeps, 0);
    EXPECT_FALSE(frame.workspaceBar()->isHidden());
    EXPECT_EQ(f.message(app + 0x33, 1), -1);
    EXPECT_EQ(gBeeps, 1);
}

// A URL handed over for a workpad (with its title after a line feed) goes
// to the workpad it names, by id and then by name, or to the first one;
// the messages say what was missing, and nothing is added then.
TEST(MainFrameRunning, AUrlHandedOverGoesToTheWorkpadItNames) {
    RunningFrame f;
    gui_test::RecordingSink sink;
    std::vector<std::string> saved;
    CWorkpadDockingControlBar::setItemSaver(
        [&](const std::string& guid, const std::vector<archive2::WorkpadItem>&) { saved.push_back(guid); });
    const uiLib::MessageId add = uiLib::MessageBus::instance().registerMessage(bridgeMessages::kAddToWorkpad);
    const auto hand = [&](const std::string& workpad, const std::string& item) {
        sink.texts.clear();
        f.message(add, 0, std::make_unique<bridgeMessages::AddToWorkpadPayload>(workpad, item));
    };
    hand("", "https://example.org/a\nA");
    EXPECT_EQ(sink.texts, std::vector<std::string>{"There are no workpads defined."});

    shared::WorkpadOptions& workpads = f.options.workpads();
    {
        CThreadSafetyExLock guard(&workpads.getLock());
        for (const char* name : {"Reading", "Later"}) {
            workpads.getWorkpads().emplace_back();
            workpads.getWorkpads().back().setGuid(std::string("{") + name + "}");
            workpads.getWorkpads().back().setName(name);
        }
    }
    struct Case {
        std::string workpad, item, message, guid, url, title;
    };
    const Case cases[] = {
        {"", "  https://example.org/a \nA title", "", "{Reading}", "https://example.org/a", "A title"},
        {"later", "https://example.org/b", "", "{Later}", "https://example.org/b", ""},
        {"{Later}", "https://example.org/c\nC", "", "{Later}", "https://example.org/c", "C"},
        {"Nowhere", "https://example.org/d", "Can't find workpad: Nowhere", "", "", ""},
        {"", "  \nOnly a title", "Please click on a URL to add to the workpad.", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workpad + " " + c.item);
        saved.clear();
        hand(c.workpad, c.item);
        EXPECT_EQ(sink.texts, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        if (c.guid.empty()) {
            EXPECT_TRUE(saved.empty());
            continue;
        }
        EXPECT_EQ(saved, std::vector<std::string>{c.guid});
        CThreadSafetyExSharedLock guard(&workpads.getLock());
        const archive2::WorkpadConfig* workpad = workpads.findWorkpadByGuid(c.guid);
        ASSERT_TRUE(workpad && !workpad->getItems().empty());
        EXPECT_EQ(workpad->getItems().back().getUrl(), c.url);
        EXPECT_EQ(workpad->getItems().back().getTitle().asText(), c.title);
    }
    CWorkpadDockingControlBar::setItemSaver(nullptr);
}

// The tasks pane lists the frame's channel reports and workpads (the
// frame's options, not the process's), a click on a workpad reaches the
// frame, which opens that workpad's bar, and the lists follow additions.
TEST(MainFrameRunning, TheTasksPaneListsTheReportsAndWorkpadsAndAClickOpensTheWorkpad) {
    RunningFrame f;
    {
        shared::WorkpadOptions& workpads = f.options.workpads();
        CThreadSafetyExLock guard(&workpads.getLock());
        for (const char* name : {"Reading", "Later"}) {
            workpads.getWorkpads().emplace_back();
            workpads.getWorkpads().back().setGuid(std::string("{") + name + "}");
            workpads.getWorkpads().back().setName(name);
        }
    }
    {
        shared::ChannelReportConfigs& reports = f.options.channelReportConfigs();
        CThreadSafetyExLock guard(&reports.getLock());
        for (const char* name : {"Morning", "Evening"}) {
            shared::ChannelReportConfig report;
            report.setGuid(std::string("{") + name + "}");
            report.setName(name);
            reports.addReport(report, win32tools::Hotkey(), false, false);
        }
    }
    CAppTasksPane* pane = f.frame().tasksPane();
    ASSERT_NE(pane, nullptr);
    pane->rebuildAllGroups();
    const auto texts = [&](const char* group) {
        std::vector<std::string> out;
        for (QToolButton* task : pane->tasks(pane->group(group))) out.push_back(task->text().toStdString());
        return out;
    };
    EXPECT_EQ(texts("Workpads"), (std::vector<std::string>{"Reading", "Later", "Organize workpads..."}));
    EXPECT_EQ(texts("Channel reports"),
              (std::vector<std::string>{"Morning", "Evening", "Organize channel reports..."}));

    f.frame().attachToBus();
    pane->clickTask(pane->tasks(pane->group("Workpads"))[1]);
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(gBeeps, 0);
    EXPECT_EQ(CWorkpadDockingControlBar::registry().count("{Later}"), 1u);
    EXPECT_EQ(CWorkpadDockingControlBar::registry().count("{Reading}"), 0u);

    // A workpad or report that the local interface adds shows once the
    // frame hears of it.
    {
        shared::WorkpadOptions& workpads = f.options.workpads();
        CThreadSafetyExLock guard(&workpads.getLock());
        workpads.getWorkpads().emplace_back();
        workpads.getWorkpads().back().setGuid("{Third}");
        workpads.getWorkpads().back().setName("Third");
    }
    {
        shared::ChannelReportConfigs& reports = f.options.channelReportConfigs();
        CThreadSafetyExLock guard(&reports.getLock());
        shared::ChannelReportConfig report;
        report.setGuid("{Noon}");
        report.setName("Noon");
        reports.addReport(report, win32tools::Hotkey(), false, false);
    }
    f.message(bridgeMessages::kWorkpadAdded, 0);
    f.message(bridgeMessages::kChannelReportsChanged, 0);
    EXPECT_EQ(texts("Workpads"), (std::vector<std::string>{"Reading", "Later", "Third", "Organize workpads..."}));
    EXPECT_EQ(texts("Channel reports"),
              (std::vector<std::string>{"Morning", "Evening", "Noon", "Organize channel reports..."}));
}

// A feed URL that comes while a dialog is open waits for the channel
// manager's start (a later one replaces it), then goes to the wizard.
TEST(MainFrameRunning, AFeedUrlWaitsWhileADialogIsOpen) {
    RunningFrame f;
    CMainFrame& frame = f.frame();
    f.run.show();
    {
        QDialog dialog(&frame);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        frame.openUrl("feed://example.org/first");
        frame.openUrl("feed://example.org/rss");
        EXPECT_TRUE(frame.newChannelRequests().empty());
        EXPECT_EQ(frame.deferredUrl(), "https://example.org/rss");
    }
    std::unique_ptr<uiLib::MessagePayload> started = std::make_unique<bridgeMessages::TEventPayload<channels::Event>>(
        std::make_unique<channels::ChannelManagerStartedEvent>(0));
    frame.onMessage(bridgeMessages::id(bridgeMessages::kForwardedChannelEvent), 0, started);
    EXPECT_EQ(frame.newChannelRequests(), std::vector<std::string>{"https://example.org/rss"});
    EXPECT_EQ(frame.deferredUrl(), "");
    EXPECT_TRUE(CMainFrame::channelManagerStarted());
}

// The MDI client's background: the branding's image at its place on the
// fill colour, loaded once per frame.
TEST(MainFrameRunning, TheClientBackgroundIsTheBrandingsImageOnItsFill) {
    QTemporaryDir folder;
    const QString path = folder.path() + "/background.png";
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    ASSERT_TRUE(image.save(path));
    options::AppBrandingConfig& branding = options::AppBrandingConfig::instance();
    const tools::Path savedFile = branding.clientBackgroundImageFile;
    const int32_t savedType = branding.clientBackgroundImageDrawType;
    const uint32_t savedFill = branding.clientBackgroundFillColor;
    branding.clientBackgroundImageFile = tools::Path(path.toStdString());
    branding.clientBackgroundImageDrawType = 4;     // centred
    branding.clientBackgroundFillColor = 0x0000FF;  // red, lowest byte first
    {
        RunningFrame f;
        CMainFrame& frame = f.frame();
        f.run.show();
        QWidget* client = frame.mdiArea()->viewport();
        const QImage shot = client->grab().toImage();
        const QPoint centre(client->width() / 2, client->height() / 2);
        EXPECT_EQ(shot.pixelColor(centre), QColor(0, 0, 255));
        EXPECT_EQ(shot.pixelColor(2, 2), QColor(255, 0, 0));
        frame_test::screenshot(client, "mdi-client-background");
    }
    branding.clientBackgroundImageFile = savedFile;
    branding.clientBackgroundImageDrawType = savedType;
    branding.clientBackgroundFillColor = savedFill;
}
