// The main frame's commands: every one on its menu and button in the state
// its rule gives, the ones the frame runs doing what they say, the menus
// prepared as they open, the help pages, the user tools in the Tools menu,
// and bad commands answered with the beep.

#include "frameTestSupport.h"

#include "../../channelWindow/tests/fakeBrowserSurface.h"

#include "channels/channel.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/channelSettings.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "i18n/languagePacks.h"
#include "options/globalOptions.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/dialogs/organizeUserToolsDlg.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrameCommands.h"
#include "pellard/frame/outputBar.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/simpleBrowserView.h"
#include "pellard/frame/systemSleepWatcher.h"
#include "pellard/frame/windowsDlg.h"
#include "pellard/options/optionsPropSheet.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/appCaptionBar.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/userTool.h"
#include "win32tools/shell.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;

// The frame on options of its own (in memory), with what it opens in the
// desktop's browser recorded and a clock the test moves.
struct CommandsRun {
    gui_test::RecordingSink sink;
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::unique_ptr<options::GlobalOptions> globalOptions;
    std::vector<std::string> opened;
    int64_t clock = 1'800'000'000;
    bool modifier = false;
    std::unique_ptr<frame_test::FrameRun> run;

    CommandsRun() {
        gBeeps = 0;
        frameSettings::setBeepHook(&countBeep);
        frameSettings::setStore(&store);
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        env.installDir = tools::DirPath(dir.path() + "/");
        env.userName = "joe";
        env.channelFiles = [] { return std::vector<tools::FilePath>(); };
        globalOptions = std::make_unique<options::GlobalOptions>(env);
        run = std::make_unique<frame_test::FrameRun>();
        frame().setServices(services());
    }
    ~CommandsRun() {
        run.reset();
        frameSettings::setStore(nullptr);
        frameSettings::setBeepHook(nullptr);
    }
    MainFrameServices services() {
        MainFrameServices s;
        s.options = globalOptions.get();
        s.channelManager = [this] { return manager; };
        s.openInBrowser = [this](const std::string& url) {
            // The checks the real opener makes, without starting a browser.
            if (win32tools::checkUrlForBrowser(url, win32tools::UrlOrigin::user) != win32tools::UrlCheck::ok)
                throw std::runtime_error("refused");
            opened.push_back(url);
        };
        s.installDir = dir.path() + "/";
        s.now = [this] { return clock; };
        s.modifierHeld = [this] { return modifier; };
        return s;
    }
    CMainFrame& frame() { return *run->frame; }
    QMenu* menu(const std::string& title) {
        for (QAction* a : frame().appMenuBar()->actions())
            if (a->text().toStdString() == title) return a->menu();
        return nullptr;
    }
    channels::ChannelManager* manager = nullptr;
};

struct FakeWorkspace : IMainFrameWorkspace {
    int focusedTab() const override { return focused; }
    int shownTab() const override { return shown; }
    void showTab(int tab, bool) override { shown = tab; }
    FrameSelection selectionOn(int tab) const override { return selection[tab]; }
    bool renameSelected(int maxLength) override {
        renameMax = maxLength;
        return hasItem;
    }
    bool hasSelectedChannelItem() const override { return hasItem; }
    bool newFolder() override { return ++folders, true; }
    int focused = -1;
    int shown = 0;
    FrameSelection selection[3];
    bool hasItem = false;
    int renameMax = 0;
    int folders = 0;
};

// The command ids of every item of the menu bar, its sub-menus included,
// and of the tool bars' buttons.
void collectMenuIds(QMenu* menu, std::set<uint32_t>& ids) {
    for (QAction* a : menu->actions()) {
        if (a->data().isValid()) ids.insert(a->data().toUInt());
        if (a->menu()) collectMenuIds(a->menu(), ids);
    }
}
std::set<uint32_t> menuIds(CMainFrame& frame) {
    std::set<uint32_t> ids;
    for (QAction* top : frame.appMenuBar()->actions())
        if (top->menu()) {
            emit top->menu()->aboutToShow();
            collectMenuIds(top->menu(), ids);
        }
    return ids;
}
QAction* buttonOf(CMainFrame& frame, uint32_t id) {
    for (int32_t bar : {CMainFrame::kCmdToolBarGeneral, CMainFrame::kCmdToolBarPrint, CMainFrame::kCmdToolBarTools,
                        CMainFrame::kCmdToolBarChannels, CMainFrame::kCmdToolBarSearch})
        for (QAction* a : frame.toolBar(bar)->actions())
            if (a->property("commandId").toUInt() == id) return a;
    return nullptr;
}
QAction* itemIn(QMenu* menu, uint32_t id) {
    for (QAction* a : menu->actions())
        if ((a->data().isValid() && a->data().toUInt() == id) || a->objectName() == QString::number(id)) return a;
    return nullptr;
}
std::vector<std::string> texts(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
        if (a->isVisible()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

}  // namespace

// Each command of the frame's menus and bars: on a menu (and on its button
// where it has one), its state from the router the same on both, and a
// command whose window comes later disabled and refused with its line and
// the beep when run anyway, never dropped silently.
TEST(MainFrameCommands, EveryCommandIsOnItsMenuAndButtonInTheStateItsRuleSays) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    (void)QTest::qWaitForWindowExposed(&frame);
    frame.tick();
    const std::set<uint32_t> onMenus = menuIds(frame);

    struct Case {
        uint32_t id;
        bool enabled;
        int checked;
    };
    // Nothing selected, no channel manager, no windows open.
    const Case cases[] = {
        // Channels and the File menu.
        {32847, true, 0},
        {32845, false, 0},
        {32963, false, 0},
        {32964, false, 0},
        {33078, false, 0},
        {33048, false, 0},
        {33052, true, 0},
        {33045, false, 0},
        {33000, true, 0},
        {32993, true, 0},
        {32994, true, 0},
        {33159, false, 0},
        {33160, false, 0},
        {32827, false, 0},
        {32828, false, 0},
        {32888, false, 0},
        {32952, false, 0},
        {32970, false, 0},
        {32976, false, 0},
        {32977, true, 0},
        // View.
        {32831, true, 0},
        {33046, true, 0},
        {32832, true, 0},
        {32803, true, 1},
        {32804, true, 0},
        {32805, true, 1},
        {32806, true, 0},
        {32833, true, 0},
        {32834, true, 0},
        {32816, true, 1},
        {59393, true, 1},
        {32997, false, 0},
        // Tools and favourites.
        {32962, false, 0},
        {32968, false, 0},
        {33079, true, 0},
        {32960, false, 0},
        {33188, false, 0},
        {33189, false, 0},
        {32835, true, 0},
        {33038, false, 0},
        {32979, false, 0},
        {32999, true, 0},
        {33041, false, 0},
        {33005, true, 0},
        {33179, true, 0},
        {CMainFrame::kCmdUserTool, true, 0},
        // Window: no window is open.
        {57650, false, 0},
        {57651, false, 0},
        {57649, false, 0},
        {32848, false, 0},
        {32823, false, 0},
        // Help.
        {32889, true, 0},
        {32891, true, 0},
        {32951, true, 0},
        {33192, true, 0},
        {32955, true, 0},
        {32998, true, 0},
        {33163, true, 0},
        {33049, false, 0},
        {57667, true, 0},
        {57664, true, 0},
        // Tool bars and My Channels.
        {32838, true, 1},
        {32839, true, 1},
        {33063, true, 1},
        {33020, true, 1},
        {33098, true, 1},
        {33118, true, 1},
        {33067, false, 0},
        {33068, true, 0},
        {57665, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const uiLib::CommandState state = frame.router().update(c.id);
        EXPECT_EQ(state.enabled, c.enabled);
        EXPECT_EQ(state.checked, c.checked);
        EXPECT_TRUE(onMenus.count(c.id)) << "on no menu";
        if (QAction* item = frame.commandAction(c.id)) {
            EXPECT_EQ(item->isEnabled(), c.enabled);
            EXPECT_EQ(item->isChecked(), c.checked == 1);
        }
        if (QAction* button = buttonOf(frame, c.id)) {
            EXPECT_EQ(button->isEnabled(), c.enabled);
            EXPECT_EQ(button->isChecked(), c.checked == 1);
        }
    }
    // Every button's command is one of the table's or the search box's.
    for (int32_t bar : {CMainFrame::kCmdToolBarGeneral, CMainFrame::kCmdToolBarPrint, CMainFrame::kCmdToolBarTools,
                        CMainFrame::kCmdToolBarChannels, CMainFrame::kCmdToolBarSearch})
        for (QAction* a : frame.toolBar(bar)->actions()) {
            const uint32_t id = a->property("commandId").toUInt();
            if (id == 0 || id == CFindToolbar::ID_SEARCH_BOX) continue;
            EXPECT_TRUE(onMenus.count(id)) << id << " is on a button but on no menu";
        }

    // With a channel selected in My Channels the channel's commands open up.
    FakeWorkspace workspace;
    workspace.selection[0].kind = SelectionKind::Channel;
    workspace.hasItem = true;
    frame.setWorkspace(&workspace);
    const Case channelCases[] = {{33048, true, 0},  {32828, true, 0}, {33188, true, 0},
                                 {33189, false, 0}, {33067, true, 0}, {33068, true, 0}};
    for (const Case& c : channelCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(frame.router().update(c.id).enabled, c.enabled);
    }
    // On My Searches, an agent: deletable, not updatable, not renamable.
    workspace.shown = 1;
    workspace.selection[1].kind = SelectionKind::SearchAgent;
    EXPECT_TRUE(frame.router().update(33048).enabled);
    EXPECT_FALSE(frame.router().update(32828).enabled);
    EXPECT_FALSE(frame.router().update(33067).enabled);
    frame.setWorkspace(nullptr);
}

// What the frame runs itself: the bars, the lock, the caption bar's option,
// the Logs tabs, the window commands, the throttled update of all channels.
TEST(MainFrameCommands, TheFramesOwnCommandsDoWhatTheySay) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    (void)QTest::qWaitForWindowExposed(&frame);

    // Tool bars hide and show, the tick follows.
    EXPECT_TRUE(frame.runCommand(32838));
    EXPECT_FALSE(frame.toolBar(CMainFrame::kCmdToolBarGeneral)->isVisible());
    EXPECT_EQ(frame.router().update(32838).checked, 0);
    frame.commandAction(32838)->trigger();
    EXPECT_TRUE(frame.toolBar(CMainFrame::kCmdToolBarGeneral)->isVisible());

    // Lock toolbars flips the option, stores it and the bars follow.
    ASSERT_TRUE(frameSettings::lockMainFrameToolbars());
    EXPECT_FALSE(frame.toolBar(CMainFrame::kCmdToolBarTools)->isMovable());
    frame.runCommand(CMainFrame::kCmdLockToolBarsOption);
    EXPECT_FALSE(frameSettings::lockMainFrameToolbars());
    EXPECT_FALSE(run.store.getBool("Global Options", "LockMainFrameToolbars", true));
    EXPECT_TRUE(frame.toolBar(CMainFrame::kCmdToolBarTools)->isMovable());
    EXPECT_EQ(frame.router().update(33118).checked, 0);

    // The caption bar's option, saved in its section.
    frame.runCommand(32816);
    EXPECT_FALSE(run.globalOptions->mainFrameState().getShowCaptionBar());
    EXPECT_EQ(frame.router().update(32816).checked, 0);
    EXPECT_FALSE(frame.captionBar()->isVisible());

    // The logs' tabs show the Logs bar on that tab.
    frame.runCommand(32834);
    EXPECT_TRUE(frame.outputBar()->isVisible());
    EXPECT_EQ(frame.outputBar()->tabs()->currentIndex(), 1);
    frame.runCommand(32833);
    EXPECT_EQ(frame.outputBar()->tabs()->currentIndex(), 0);

    // My Channels toggles the Control Center; My Searches shows it.
    frame.runCommand(32831);
    EXPECT_FALSE(frame.workspaceBar()->isVisible());
    frame.runCommand(33046);
    EXPECT_TRUE(frame.workspaceBar()->isVisible());

    // Window commands need windows; Close all closes them all.
    for (int i = 0; i < 3; ++i) frame.mdiArea()->addSubWindow(new QWidget)->show();
    frame.tick();
    EXPECT_TRUE(frame.router().update(57650).enabled);
    EXPECT_TRUE(frame.runCommand(57651));
    EXPECT_TRUE(frame.runCommand(32848));
    EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(frame.router().update(32848).enabled);

    // Update all: once per three hours; Shift or Ctrl takes the channels
    // in error mode too.
    struct CountingManager : channels::ChannelManager {
        using channels::ChannelManager::ChannelManager;
        void updateAllChannels(bool skipErrors) override { calls.push_back(skipErrors); }
        std::vector<bool> calls;
    };
    QDir().mkpath(QString::fromStdString(run.dir.path() + "/Channels/"));
    CountingManager manager(tools::DirPath(run.dir.path() + "/Channels/"), tools::DirPath(run.dir.path() + "/"),
                            nullptr);
    run.manager = &manager;
    EXPECT_FALSE(frame.router().update(33038).enabled);  // not active yet, and no channel
    frame.router().route(33038);
    run.clock += 100;
    frame.router().route(33038);
    EXPECT_EQ(manager.calls, std::vector<bool>{true});
    run.clock += CMainFrame::kUpdateAllInterval;
    run.modifier = true;
    frame.router().route(33038);
    EXPECT_EQ(manager.calls, (std::vector<bool>{true, false}));
    run.manager = nullptr;

    // No beep so far: every one of these could act.
    EXPECT_EQ(gBeeps, 0);
}

// Bad commands: ids nobody knows, a language or agent beyond its list, a
// user tool item without its tool, Rename outside My Channels: the beep,
// nothing changed, no crash. While the window closes, nothing starts.
TEST(MainFrameCommands, BadCommandsBeepAndChangeNothing) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.attachToBus();
    std::unique_ptr<uiLib::MessagePayload> none;
    const int64_t wParams[] = {0,     1,     0xFFFF,           40000, 33149, 33225, CMainFrame::kCmdUserTool,
                               32793, 33067, 0x7FFFFFFFFFFFLL, -1};
    int expected = 0;
    for (int64_t wParam : wParams) {
        SCOPED_TRACE(wParam);
        EXPECT_EQ(frame.onMessage(0x0111, wParam, none), 0);
        EXPECT_EQ(gBeeps, ++expected);
    }
    // Routed straight (a menu item's own trigger), the beep all the same.
    for (uint32_t id : std::vector<uint32_t>{33149, 33225, CMainFrame::kCmdUserTool, 32802, 33067}) {
        EXPECT_TRUE(frame.router().route(id));
        EXPECT_EQ(gBeeps, ++expected) << id;
    }
    EXPECT_TRUE(run.sink.texts.empty());

    // Once the close is certain, commands only beep.
    run.sink.answer = uiLib::IDOK;
    frame.show();
    frame.close();
    ASSERT_TRUE(CMainFrame::isExiting());
    EXPECT_FALSE(frame.router().update(32838).enabled);
    EXPECT_FALSE(frame.runCommand(32838));
    frame.router().route(32838);
    EXPECT_EQ(gBeeps, expected + 2);
    EXPECT_TRUE(frame.toolBar(CMainFrame::kCmdToolBarGeneral)->isVisibleTo(&frame));
}

// Menus prepared as they open: the items name the current object, exactly
// one of the favourite commands stays, the hook placeholder goes while no
// hook brings commands, the language list follows the installed packs.
TEST(MainFrameMenus, MenusArePreparedAsTheyOpen) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    FakeWorkspace workspace;
    frame.setWorkspace(&workspace);
    frame.show();
    QMenu* file = run.menu("&File");
    QMenu* edit = run.menu("&Edit");
    QMenu* favorites = run.menu("F&avorites");
    QMenu* view = run.menu("&View");
    ASSERT_TRUE(file && edit && favorites && view);

    struct Case {
        int shownTab;
        SelectionKind kind;
        const char* open;
        const char* rename;
        const char* del;
    };
    const Case cases[] = {
        {0, SelectionKind::Channel, "&Open channel", "&Rename channel", "&Delete channel"},
        {0, SelectionKind::Folder, "&Open channel", "&Rename folder", "&Delete folder"},
        {1, SelectionKind::SearchAgent, "&Open search agent", "&Rename", "&Delete search agent"},
        {2, SelectionKind::AppPlugin, "&Open plugin", "&Rename", "&Delete"},
        {-1, SelectionKind::None, "&Open", "&Rename", "&Delete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        workspace.shown = c.shownTab;
        frame.workspaceBar()->setVisible(c.shownTab >= 0);
        if (c.shownTab >= 0) workspace.selection[c.shownTab].kind = c.kind;
        emit file->aboutToShow();
        emit edit->aboutToShow();
        EXPECT_EQ(itemIn(file, 32845)->text().toStdString(), c.open);
        EXPECT_EQ(itemIn(edit, 33067)->text().toStdString(), c.rename);
        EXPECT_EQ(itemIn(edit, 33048)->text().toStdString(), c.del);
        EXPECT_FALSE(itemIn(edit, 32966)->isVisible());
    }

    // Not a favourite: Add stays, Remove goes.
    workspace.shown = 0;
    frame.workspaceBar()->show();
    workspace.selection[0].kind = SelectionKind::Channel;
    emit favorites->aboutToShow();
    EXPECT_EQ(texts(favorites), (std::vector<std::string>{"&Add to favorites", "Organize favorites..."}));

    // No language pack: no Language item. Tool bars listed with the lock.
    i18n::internal::clearLanguagePackList();
    emit view->aboutToShow();
    EXPECT_FALSE(itemIn(view, 33129)->isVisible());
    QMenu* bars = itemIn(view, 32771)->menu();
    ASSERT_NE(bars, nullptr);
    emit bars->aboutToShow();
    EXPECT_EQ(texts(bars), (std::vector<std::string>{"&General", "&Channels", "&Search", "&Tools", "&Print", "-",
                                                     "&Lock toolbars"}));
    EXPECT_TRUE(itemIn(bars, 32838)->isChecked());

    // A channel window's "Send to" menu: the fixed actions, the organiser.
    QMenu sendTo;
    sendTo.addAction(QStringLiteral("placeholder"))->setData(33181u);
    frame.prepareMenu(&sendTo);
    EXPECT_EQ(texts(&sendTo), (std::vector<std::string>{"&Clipboard (URL)", "Clipboard (&text)", "&Email", "&Workpad",
                                                        "-", "&Organize"}));
    frame.setWorkspace(nullptr);
}

// Help: the pages are files of the install folder, opened in the desktop's
// browser by the checked opener; a page that is not there is said; web
// pages go the same way.
TEST(MainFrameHelp, PagesOpenInTheDesktopsBrowserAndAMissingOneIsSaid) {
    browser_test::FakeSurfaces surfaces;
    CommandsRun run;
    CMainFrame& frame = run.frame();
    // No help installed: the message names the page, nothing opens.
    EXPECT_FALSE(frame.showHelp(0));
    ASSERT_EQ(run.sink.texts.size(), 1u);
    EXPECT_NE(run.sink.texts[0].find("Can't open the help page " + run.dir.path() + "/Resources/Help/index.html"),
              std::string::npos)
        << run.sink.texts[0];
    frame.runCommand(32889);
    ASSERT_EQ(run.sink.texts.size(), 2u);
    EXPECT_NE(run.sink.texts[1].find(run.dir.path() + "/license.html"), std::string::npos) << run.sink.texts[1];
    EXPECT_TRUE(run.opened.empty());
    EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());

    // Installed: the start page and a context's own page in the desktop's
    // browser; the licence and the FAQ in simple browser windows of their
    // titles.
    run.dir.write("Resources/Help/index.html", "<html>help</html>");
    run.dir.write("Resources/Help/1234.html", "<html>topic</html>");
    run.dir.write("license.html", "<html>licence</html>");
    EXPECT_TRUE(frame.showHelp(0));
    EXPECT_TRUE(frame.showHelp(0x20000 + 1234));
    EXPECT_TRUE(frame.showHelp(0x20000 + 99));  // no page of its own: the start page
    frame.runCommand(57667);
    frame.runCommand(32889);
    AppUrlSettings::instance().faqUrl = "https://faq.example/";
    frame.runCommand(32951);
    AppUrlSettings::instance().faqUrl.clear();
    const std::string help = "file://" + run.dir.path() + "/Resources/Help/";
    EXPECT_EQ(run.opened, (std::vector<std::string>{help + "index.html", help + "1234.html", help + "index.html",
                                                    help + "index.html"}));
    // Each in the window of its title, on its page.
    const std::pair<const char*, std::string> windows[] = {
        {"Software License", "file://" + run.dir.path() + "/license.html"},
        {"Rivno FAQ", "https://faq.example/"}};
    for (const auto& [title, page] : windows) {
        SCOPED_TRACE(title);
        CSimpleBrowserDoc* document = CSimpleBrowserDoc::findOrCreate(title, false, false, false);
        ASSERT_NE(document, nullptr);
        auto* surface =
            dynamic_cast<browser_test::FakeBrowserSurface*>(getDocumentFrameActiveView(document)->surface());
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->loads, std::vector<std::string>{page});
    }
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), 2);
    EXPECT_EQ(run.sink.texts.size(), 2u);

    // An opener that refuses is said too.
    frame.openWebPage(0, "javascript:alert(1)");
    ASSERT_EQ(run.sink.texts.size(), 3u);
    EXPECT_NE(run.sink.texts[2].find("Can't open javascript:alert(1)"), std::string::npos) << run.sink.texts[2];
}

// The Help menu's web pages have no built-in address (there is no maker's
// host): without one each command names the setting and where it is, and
// opens nothing.
TEST(MainFrameHelp, AWebPageWithoutAnAddressNamesItsSetting) {
    browser_test::FakeSurfaces surfaces;
    CommandsRun run;
    CMainFrame& frame = run.frame();
    AppUrlSettings::instance() = AppUrlSettings{};
    const std::pair<uint32_t, const char*> commands[] = {
        {32951, "FaqUrl"}, {33192, "NewsUrl"}, {32955, "ForumsUrl"}, {32998, "ThirdPartyDownloadsUrl"}};
    for (const auto& [command, key] : commands) {
        SCOPED_TRACE(key);
        run.sink.texts.clear();
        frame.runCommand(command);
        ASSERT_EQ(run.sink.texts.size(), 1u);
        EXPECT_NE(run.sink.texts[0].find(std::string(key) + " in section [Config] of config.ini"), std::string::npos)
            << run.sink.texts[0];
    }
    EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
    EXPECT_TRUE(run.opened.empty());
}

// A user tool added through the options shows in the Tools menu, before
// "Organize user tools...", after the program's own search tool, and runs
// from there; command 33005 opens the organiser with the user's tools and
// its OK stores the list.
TEST(MainFrameUserTools, AToolAddedShowsInTheToolsMenuAndRuns) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    ASSERT_NE(uiLib::userToolHost(), nullptr);
    {
        uiLib::UserToolVector2 tools;
        auto* tool = new uiLib::UrlUserTool("Look up", "&Look up on the web");
        tool->setTemplate("https://lookup.test/?page={%URL%}&n=1");
        tool->setUiControl(uiLib::kUiOpenExternal);
        tools.push_back(tool);
        uiLib::saveUserTools(run.globalOptions->userTools(), tools);
    }
    frame.reloadUserTools();
    EXPECT_EQ(frame.userToolCount(), 1u);

    QMenu* tools = run.menu("&Tools");
    ASSERT_NE(tools, nullptr);
    emit tools->aboutToShow();
    const std::vector<std::string> shown = texts(tools);
    const auto organize = std::find(shown.begin(), shown.end(), "Organize user tools...");
    ASSERT_NE(organize, shown.end());
    ASSERT_GE(organize - shown.begin(), 3);
    EXPECT_EQ(*(organize - 1), "-");
    EXPECT_EQ(*(organize - 2), "&Look up on the web");
    EXPECT_EQ(*(organize - 3), "R&ivno Search");  // R is taken by Channel &reports
    // Opened twice, still one item per tool.
    emit tools->aboutToShow();
    EXPECT_EQ(texts(tools), shown);

    tools->popup(frame.mapToGlobal(QPoint(20, 20)));
    (void)QTest::qWaitForWindowExposed(tools);
    EXPECT_TRUE(gui_test::looksDrawn(frame_test::screenshot(tools, "tools-menu-with-user-tool")));
    tools->hide();

    // Chosen: the tool runs, with no window open, in the desktop's browser.
    QAction* item = nullptr;
    for (QAction* a : tools->actions())
        if (a->text() == QStringLiteral("&Look up on the web")) item = a;
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(run.opened, std::vector<std::string>{"https://lookup.test/?page=&n=1"});
    EXPECT_EQ(gBeeps, 0);

    // Organize user tools: the dialog with the user's tool; OK keeps it.
    std::vector<std::string> listed;
    gui_test::whenModal([&] {
        auto* dialog = dynamic_cast<COrganizeUserToolsDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<COrganizeUserToolsDlg*>(w); d && d->isVisible()) dialog = d;
        }
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < dialog->entryCount(); ++i) listed.push_back(dialog->record(i)->name);
        dialog->OnOK();
    });
    frame.runCommand(CMainFrame::kCmdOrganizeUserTools);
    EXPECT_EQ(listed, std::vector<std::string>{"Look up"});
    EXPECT_EQ(frame.userToolCount(), 1u);
    EXPECT_EQ(run.globalOptions->userTools().getUserTools().size(), 1u);
}

// Window > Windows... lists the open windows by title, the active one
// chosen; Activate brings the chosen one forward, Close closes the chosen
// ones and the list follows. The send-to tools' organiser is the user
// tools' one.
TEST(MainFrameCommands, TheWindowsDialogActivatesAndClosesTheChosenWindows) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    QMdiArea* area = frame.mdiArea();
    std::vector<QPointer<QMdiSubWindow>> windows;
    for (const char* title : {"First page", "Second page", "Third page"}) {
        QMdiSubWindow* window = area->addSubWindow(new QLabel(QString::fromLatin1(title)));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QString::fromLatin1(title));
        window->show();
        windows.emplace_back(window);
    }
    area->setActiveSubWindow(windows[2]);
    ASSERT_TRUE(frame.router().update(CMainFrame::kCmdWindowsDialog).enabled);
    QStringList listed, chosen, afterClose;
    gui_test::whenModal([&] {
        CWindowsDlg* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<CWindowsDlg*>(w); d && d->isVisible()) dialog = d;
        ASSERT_NE(dialog, nullptr);
        gui_test::screenshot(dialog, "frame-windows-dialog");
        for (int i = 0; i < dialog->list()->count(); ++i) listed << dialog->list()->item(i)->text();
        for (QListWidgetItem* item : dialog->list()->selectedItems()) chosen << item->text();
        // The first one closed, then the second activated.
        dialog->list()->clearSelection();
        dialog->list()->item(0)->setSelected(true);
        dialog->closeButton()->click();
        for (int i = 0; i < dialog->list()->count(); ++i) afterClose << dialog->list()->item(i)->text();
        dialog->list()->clearSelection();
        dialog->list()->item(0)->setSelected(true);
        dialog->activateButton()->click();
    });
    frame.router().route(CMainFrame::kCmdWindowsDialog);
    EXPECT_EQ(listed, (QStringList{"First page", "Second page", "Third page"}));
    EXPECT_EQ(chosen, QStringList{"Third page"});
    EXPECT_EQ(afterClose, (QStringList{"Second page", "Third page"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows[0].isNull());
    EXPECT_EQ(area->activeSubWindow(), windows[1].data());
    for (const QPointer<QMdiSubWindow>& window : windows)
        if (window) window->close();

    int opened = 0;
    gui_test::whenModal([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<COrganizeUserToolsDlg*>(w); dialog && dialog->isVisible()) {
                ++opened;
                dialog->OnCancel();
            }
    });
    frame.runCommand(CMainFrame::kCmdOrganizeSendToTools);
    EXPECT_EQ(opened, 1);
}

// Options... opens the options sheet on its General page over the frame;
// a second one while it is open does not.
TEST(MainFrameCommands, OptionsOpensTheOptionsSheet) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    COptionsPropSheet::setMainWindowCheck([] { return true; });
    COptionsPropSheet::setOptionsChangedHook([](bool, bool) {});
    QAction* item = frame.commandAction(CMainFrame::kCmdOptions);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    int page = -1;
    bool parentIsFrame = false, enabledWhileOpen = true;
    gui_test::whenModal([&] {
        COptionsPropSheet* sheet = COptionsPropSheet::openSheet();
        ASSERT_NE(sheet, nullptr);
        page = sheet->GetActiveIndex();
        parentIsFrame = sheet->parentWidget() == &frame;
        enabledWhileOpen = frame.router().update(CMainFrame::kCmdOptions).enabled;
        sheet->button(uiLib::kIdCancel)->click();
    });
    item->trigger();
    EXPECT_EQ(page, COptionsPropSheet::GeneralPage);
    EXPECT_TRUE(parentIsFrame);
    EXPECT_FALSE(enabledWhileOpen);
    EXPECT_EQ(COptionsPropSheet::openSheet(), nullptr);
    COptionsPropSheet::setOptionsChangedHook({});
    COptionsPropSheet::setMainWindowCheck({});
}

// The Favorites menu lists the favourite channels the channel manager
// holds, at most five, a missing one taking no place: by display name with
// its ampersands shown as written, else by feed URL; each gets an
// accelerator of its own. The current channel being one, Remove stays.
TEST(MainFrameMenus, TheFavoritesMenuListsTheFavouriteChannels) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    const std::string folder = run.dir.path() + "/Channels/";
    QDir().mkpath(QString::fromStdString(folder));
    auto guid = [](int i) { return "{00000000-0000-0000-0000-00000000000" + std::to_string(i) + "}"; };
    struct Feed {
        const char* name;
        const char* url;
    };
    const Feed feeds[] = {{"Tom & Jerry", "http://a.test/rss"},
                          {"", "http://b.test/rss"},
                          {"Gardening", "http://c.test/rss"},
                          {"Garden tools", "http://d.test/rss"},
                          {"Weather", "http://e.test/rss"}};
    for (int i = 0; i < 5; ++i) {
        std::ofstream out(folder + "feed" + std::to_string(i) + ".channel");
        out << "[Config]\nLocalChannelId=" << 100 + i << "\nChannelGuid=" << guid(i)
            << "\nRssChannelUrl=" << feeds[i].url << "\nPreferredDisplayName=" << feeds[i].name
            << "\n[Settings]\nChannelFolder-1=ROOT\n";
    }
    channels::ChannelManager manager(tools::DirPath(folder), tools::DirPath(run.dir.path() + "/"), nullptr);
    manager.loadChannels();
    ASSERT_EQ(manager.getChannelCount(), 5u);
    run.manager = &manager;
    // A favourite whose channel is gone first, then four that exist.
    for (int i : {9, 0, 1, 2, 3}) run.globalOptions->channelFavorites().addFavorite(guid(i));

    QMenu* favorites = run.menu("F&avorites");
    ASSERT_NE(favorites, nullptr);
    emit favorites->aboutToShow();
    EXPECT_EQ(texts(favorites),
              (std::vector<std::string>{"&Add to favorites", "Organize favorites...", "-", "&Tom && Jerry",
                                        "&http://b.test/rss", "&Gardening", "Gar&den tools"}));
    // Opened again: the same list, not a second one.
    emit favorites->aboutToShow();
    const std::vector<std::string> again = texts(favorites);
    EXPECT_EQ(std::count(again.begin(), again.end(), "-"), 1);

    // The current channel is a favourite: Remove instead of Add.
    FakeWorkspace workspace;
    workspace.selection[0] = {SelectionKind::Channel, manager.findChannelByGuid(guid(2))};
    frame.setWorkspace(&workspace);
    emit favorites->aboutToShow();
    EXPECT_EQ(texts(favorites).front(), "&Remove from favorites");
    EXPECT_TRUE(frame.router().update(33189).enabled);
    frame.runCommand(33189);
    EXPECT_FALSE(run.globalOptions->channelFavorites().isFavorite(guid(2)));
    // A favourite's item opens its channel's window; this manager is not
    // the engine's, so none can open: the beep.
    for (QAction* a : favorites->actions())
        if (a->text() == QStringLiteral("&Tom && Jerry")) a->trigger();
    EXPECT_EQ(gBeeps, 1);
    frame.setWorkspace(nullptr);
    run.manager = nullptr;
    // The loaded channels go with the manager's stop.
    manager.setState(channels::ChannelManager::STARTING);
    manager.setState(channels::ChannelManager::ACTIVE);
    manager.stop(1, nullptr);
}

namespace {

// A hook that answers its commands itself: each call recorded by its
// command name; "Fail" reports a failure, "Throw" throws.
struct AnsweringHook : channels::ChannelHook {
    static inline std::vector<std::string> calls;
    std::pair<std::string, std::string> invokeCommand(channels::Channel*, const tools::FilePath& request) override {
        config::IniFileStore store;
        store.load(request);
        const std::string name = store.getString("Config", "CommandName", "");
        calls.push_back(getDisplayName(false) + ":" + name);
        if (name == "Throw") throw std::runtime_error("the hook has no window");
        return {"", name == "Fail" ? "it went wrong" : ""};
    }
};

}  // namespace

// The Edit menu lists the commands of the current channel's hooks, one
// sub-menu per hook that has any, their ids from 40000 on without gaps;
// a command chosen runs in its hook for the channel, a failure is said.
// Without a current channel the placeholder goes.
TEST(MainFrameMenus, TheEditMenuRunsTheCurrentChannelsHookCommands) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    channels::ChannelHook::setFactory([](const tools::FilePath&) { return std::make_unique<AnsweringHook>(); });
    AnsweringHook::calls.clear();
    const std::string folder = run.dir.path() + "/Channels/";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string monitor = run.dir.write(
        "hooks/monitor.hook",
        "[Config]\nDisplayName=Monitor & more\n[ChannelHookCommandDefinition-1]\nName=OpenWindow\nDisplayName=Open the "
        "window\n[ChannelHookCommandDefinition-2]\nName=Fail\nDisplayName=Fail\n");
    const std::string quiet = run.dir.write("hooks/quiet.hook", "[Config]\nDisplayName=Quiet\n");
    const std::string mailer =
        run.dir.write("hooks/mailer.hook",
                      "[Config]\nDisplayName=Mailer\n[ChannelHookCommandDefinition-1]\nName=Throw\nDisplayName=Send\n");
    {
        std::ofstream out(folder + "hooked.channel");
        out << "[Config]\nLocalChannelId=300\nRssChannelUrl=http://a.test/rss\n[Settings]\nChannelFolder-1=ROOT\n"
            << "[Channel Hooks]\nChannelHook1=" << monitor << "\nChannelHook2=" << quiet << "\nChannelHook3=" << mailer
            << "\n";
    }
    channels::ChannelManager manager(tools::DirPath(folder), tools::DirPath(run.dir.path() + "/"), nullptr);
    manager.loadChannels();
    ASSERT_EQ(manager.getChannelCount(), 1u);
    channels::Channel* channel = manager.getChannels().front();
    ASSERT_EQ(channel->getSettings().getHookList().size(), 3u);
    run.manager = &manager;
    FakeWorkspace workspace;
    frame.setWorkspace(&workspace);
    QMenu* edit = run.menu("&Edit");
    ASSERT_NE(edit, nullptr);

    workspace.selection[0] = {SelectionKind::Channel, channel};
    emit edit->aboutToShow();
    std::vector<std::string> subMenus;
    std::vector<std::pair<std::string, uint32_t>> items;
    for (QAction* a : edit->actions())
        if (QMenu* sub = a->menu()) {
            subMenus.push_back(sub->title().toStdString());
            for (QAction* item : sub->actions()) items.emplace_back(item->text().toStdString(), item->data().toUInt());
        }
    EXPECT_EQ(subMenus, (std::vector<std::string>{"Monitor && more", "Mailer"}));
    EXPECT_EQ(items, (std::vector<std::pair<std::string, uint32_t>>{
                         {"Open the window", 40000}, {"Fail", 40001}, {"Send", 40002}}));
    EXPECT_TRUE(itemIn(edit, 32966)->isVisible());  // their separator
    // Opened again: the same sub-menus, not a second set.
    emit edit->aboutToShow();
    int again = 0;
    for (QAction* a : edit->actions()) again += a->menu() != nullptr;
    EXPECT_EQ(again, 2);

    // Chosen: the command runs in its hook; a failure and an exception are said.
    for (QAction* a : edit->actions())
        if (QMenu* sub = a->menu())
            for (QAction* item : sub->actions()) item->trigger();
    EXPECT_EQ(AnsweringHook::calls,
              (std::vector<std::string>{"Monitor & more:OpenWindow", "Monitor & more:Fail", "Mailer:Throw"}));
    EXPECT_EQ(run.sink.texts,
              (std::vector<std::string>{"The channel hook command failed. Please check the logs for details.",
                                        "The channel hook command failed.\n\nthe hook has no window"}));
    EXPECT_EQ(gBeeps, 0);

    // No current channel: no hook menus, the placeholder gone, the ids
    // known no more.
    workspace.selection[0] = {};
    emit edit->aboutToShow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QAction* a : edit->actions()) EXPECT_EQ(a->menu(), nullptr);
    EXPECT_FALSE(itemIn(edit, 32966)->isVisible());
    frame.runCommand(40000);
    EXPECT_EQ(gBeeps, 1);
    EXPECT_EQ(AnsweringHook::calls.size(), 3u);

    frame.setWorkspace(nullptr);
    run.manager = nullptr;
    channels::ChannelHook::setFactory(&channels::ChannelHook::createFromFile);
    manager.setState(channels::ChannelManager::STARTING);
    manager.setState(channels::ChannelManager::ACTIVE);
    manager.stop(1, nullptr);
}

// The frame's windows: a right click on a tab shows that window's tab
// menu and its choice goes to the window; a middle click runs the window's
// action; Close all closes real windows too.
TEST(MainFrameWindows, TabMenusAndMiddleClicksReachTheTabsWindow) {
    struct Child : CAppMdiChildWnd {
        using CAppMdiChildWnd::CAppMdiChildWnd;
        int32_t getTabContextMenuId() const override { return 333; }
        bool onCommand(uint32_t id) override { return commands.push_back(id), true; }
        bool onMdiTabMiddleButtonDown() override { return ++middle, true; }
        std::vector<uint32_t> commands;
        int middle = 0;
    };
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    (void)QTest::qWaitForWindowExposed(&frame);
    auto* area = dynamic_cast<AppMdiArea*>(frame.mdiArea());
    ASSERT_NE(area, nullptr);
    AppMultiDocTemplate tmpl{area, [](AppMdiArea* a, CAppDocument* d) { return new Child(a, d); }};
    registerContextMenu(333, {{33240, "&Close"}, {0, ""}, {33241, "Close &others"}});
    std::vector<Child*> children;
    for (const char* title : {"First", "Second"}) {
        tmpl.openDocumentFile();
        children.push_back(static_cast<Child*>(tmpl.lastOpened()));
        children.back()->setWidget(new QLabel(QString::fromUtf8(title)));
        children.back()->document()->setTitleText(title);
    }
    QTabBar* bar = area->tabBar();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::MiddleButton, Qt::NoModifier, bar->tabRect(0).center());
    EXPECT_EQ(children[0]->middle, 1);
    std::vector<std::string> shown;
    setContextMenuHook([&shown](QMenu* menu) {
        shown = texts(menu);
        // The second entry is chosen, as a click would.
        QTimer::singleShot(0, menu, [menu] {
            menu->setActiveAction(menu->actions().last());
            QTest::keyClick(menu, Qt::Key_Return);
        });
    });
    // (The Logs bar once took every right click of the program.)
    QTest::mouseClick(bar, Qt::RightButton, Qt::NoModifier, bar->tabRect(1).center());
    setContextMenuHook({});
    EXPECT_EQ(shown, (std::vector<std::string>{"&Close", "-", "Close &others"}));
    EXPECT_EQ(children[1]->commands, std::vector<uint32_t>{33241});

    frame.tick();
    EXPECT_TRUE(frame.router().update(32848).enabled);
    frame.runCommand(32848);
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

// The object a command acts on: the Control Center's focused tab first,
// then the active window when it is a channel or plug-in window, then the
// tab shown; the current object of the menu commands: the shown tab while
// the bar is visible, else the active window.
TEST(MainFrameCommands, TheSelectionComesFromTheFocusedTabThenTheActiveWindow) {
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.show();
    FakeWorkspace workspace;
    frame.setWorkspace(&workspace);
    auto* channel = reinterpret_cast<channels::Channel*>(0x10);
    auto* folder = reinterpret_cast<tools::ChannelFolderNode*>(0x20);
    FrameSelection window{SelectionKind::Channel, channel};
    FrameSelection active;  // what the active window holds
    MainFrameServices services = run.services();
    services.childSelection = [&active](QMdiSubWindow*) { return active; };
    frame.setServices(services);
    frame.mdiArea()->addSubWindow(new QWidget)->show();

    struct Case {
        const char* what;
        int focused, shown;
        bool barVisible;
        FrameSelection tab0, activeWindow;
        SelectionKind selection, current;
    };
    const FrameSelection folderSelected{SelectionKind::Folder, nullptr, folder};
    const FrameSelection browser{};  // a window of no kind of its own
    const Case cases[] = {
        {"folder focused, channel window active", 0, 0, true, folderSelected, window, SelectionKind::Folder,
         SelectionKind::Folder},
        {"nothing focused, channel window active", -1, 0, true, folderSelected, window, SelectionKind::Channel,
         SelectionKind::Folder},
        {"bar hidden, browser window active", -1, -1, false, folderSelected, browser, SelectionKind::None,
         SelectionKind::None},
        {"bar hidden, channel window active", -1, -1, false, folderSelected, window, SelectionKind::Channel,
         SelectionKind::Channel},
        {"nothing focused, browser window, tab 0 shown", -1, 0, true, folderSelected, browser, SelectionKind::Folder,
         SelectionKind::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        workspace.focused = c.focused;
        workspace.shown = c.shown;
        workspace.selection[0] = c.tab0;
        active = c.activeWindow;
        frame.workspaceBar()->setVisible(c.barVisible);
        FrameSelection out{SelectionKind::Channel, channel};
        EXPECT_EQ(frame.getSelection(&out), c.selection);
        EXPECT_EQ(out.kind, c.selection);  // written in every case
        EXPECT_EQ(frame.currentObject().kind, c.current);
    }
    frame.setWorkspace(nullptr);
}

// The machine's sleep and wake reach the channel manager; without one
// nothing happens. The session's end is kept and lets the close ask nothing.
TEST(MainFrameCommands, SleepWakeAndTheSessionsEnd) {
    struct SleepyManager : channels::ChannelManager {
        using channels::ChannelManager::ChannelManager;
        void onSystemSuspend() override { calls.push_back("suspend"); }
        void onSystemResume() override { calls.push_back("resume"); }
        std::vector<std::string> calls;
    };
    CommandsRun run;
    CMainFrame& frame = run.frame();
    frame.onPowerEvent(true);  // no manager: nothing
    QDir().mkpath(QString::fromStdString(run.dir.path() + "/Channels/"));
    SleepyManager manager(tools::DirPath(run.dir.path() + "/Channels/"), tools::DirPath(run.dir.path() + "/"), nullptr);
    run.manager = &manager;
    frame.onPowerEvent(true);
    frame.onPowerEvent(false);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"suspend", "resume"}));
    // The window's own watch of the system bus hands its announcements on.
    auto* watcher = frame.findChild<CSystemSleepWatcher*>();
    ASSERT_NE(watcher, nullptr);
    QMetaObject::invokeMethod(watcher, "onPrepareForSleep", Q_ARG(bool, true));
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"suspend", "resume", "suspend"}));
    run.manager = nullptr;

    EXPECT_FALSE(CMainFrame::isSessionEnding());
    frame.show();
    frame.onSessionEnd(true);
    EXPECT_TRUE(CMainFrame::isSessionEnding());
    frame.close();
    EXPECT_TRUE(run.sink.texts.empty());
    EXPECT_TRUE(CMainFrame::isExiting());
}
