// The tasks pane: its fixed and dynamic groups, the messages its tasks
// post with their indexes, Shift and the properties commands, context
// menus, and refusals for tasks that are gone. Also the screenshot of a
// frame with its bars, panes and an MDI child.

#include "config/iniFileStore.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/appCaptionBar.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"

#include "pellard/tests/guiTestSupport.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QLabel>
#include <QMainWindow>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using gui_test::gBeeps;

// Stands in for the main window on the message bus and records each message as an id and wParam
// pair, in the order of arrival. Its handle is what the tasks pane posts to.
struct MainWindow : uiLib::IMessageTarget {
    MainWindow() { handle = uiLib::MessageBus::instance().addWindow(this, "main"); }
    // The bus is one shared instance that was given this object's address, so the entry has to go
    // before the object does.
    ~MainWindow() override { uiLib::MessageBus::instance().removeWindow(handle); }
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>&) override {
        posted.push_back({static_cast<int>(id), static_cast<int>(wParam)});
        return 0;
    }
    uiLib::WindowHandle handle = 0;
    std::vector<std::pair<int, int>> posted;
};

// Supplies what a tasks pane needs: settings, a main window, and callbacks that serve lists or
// record what was opened. The lambdas hold this, so a TasksProgram must stay where it was built
// and outlive the panes that use it; the tests declare it first for that reason.
struct TasksProgram {
    TasksProgram() {
        frameSettings::setStore(&store);
        frameSettings::setBeepHook([] { ++gBeeps; });
        gBeeps = 0;
        services.mainWindow = main.handle;
        // Returns the list as it is at the time of the call, so a test can change favorites and
        // then have the pane read it again.
        services.favorites = [this] { return favorites; };
        services.reports = [] { return std::vector<std::string>{"Daily & weekly"}; };
        services.workpads = [] { return std::vector<std::string>{"Reading"}; };
        // The comma expression records the call and then yields true, as a properties dialog
        // closed with OK would. The report callback below yields false, the answer of a cancelled
        // one.
        services.favoriteProperties = [this](int i) { return opened.push_back("favorite " + std::to_string(i)), true; };
        services.reportProperties = [this](int i) { return opened.push_back("report " + std::to_string(i)), false; };
        services.updateFavorite = [this](int i) { opened.push_back("update " + std::to_string(i)); };
    }
    // These settings and hooks are global. They are cleared here, while the store member still
    // exists, so that nothing keeps pointing at it after the test.
    ~TasksProgram() {
        frameSettings::setStore(nullptr);
        frameSettings::setBeepHook(nullptr);
        setContextMenuHook({});
    }
    config::IniFileStore store;
    MainWindow main;
    TasksPaneServices services;
    // The missing entry in the middle makes the place of a button differ from the index in this
    // list: Science is button 1 but index 2. The tests on posted indexes rely on that difference.
    std::vector<TasksPaneServices::Favorite> favorites = {{"Tech news", true}, {"Gone", false}, {"Science", true}};
    std::vector<std::string> opened;
};

// Returns the raw button texts, in which a literal "&" is doubled because a single one would mark
// a shortcut letter.
std::vector<std::string> labels(CAppTasksPane& pane, const std::string& group) {
    std::vector<std::string> out;
    for (QToolButton* t : pane.tasks(pane.group(group))) out.push_back(t->text().toStdString());
    return out;
}

TEST(AppTasksPane, GroupsAreBuiltFromTheLists) {
    TasksProgram p;
    CAppTasksPane pane(p.services);
    EXPECT_EQ(CAppTasksPane::instance(), &pane);
    ASSERT_EQ(pane.pages()->count(), 2);
    EXPECT_EQ(pane.pages()->widget(0)->objectName().toStdString(), "Main");
    EXPECT_EQ(pane.pages()->widget(1)->objectName().toStdString(), "Productivity");
    EXPECT_EQ(labels(pane, "Channels"),
              (std::vector<std::string>{"New channel...", "Channel packs...", "Find channel...", "Update all channels",
                                        "Organize favorites", "Clean up channels...", "My Channels"}));
    EXPECT_EQ(labels(pane, "Search").size(), 4u);
    // A favourite whose channel is gone gets no task; "&" shows as it is.
    EXPECT_EQ(labels(pane, "Channel favorites"),
              (std::vector<std::string>{"Tech news", "Science", "Organize channel favorites..."}));
    EXPECT_EQ(labels(pane, "Channel reports"),
              (std::vector<std::string>{"Daily && weekly", "Organize channel reports..."}));
    std::vector<QToolButton*> favs = pane.tasks(pane.group("Channel favorites"));
    // A task names its favourite by its place in the options' list, which
    // opens it: Science is the third, behind the one whose channel is gone.
    EXPECT_EQ(CAppTasksPane::taskUserData(favs[1]), (589u << 16) | 2u);
    // Buttons 0 and 1 are Tech news and Science. Button 2 is the closing Organize entry, which
    // carries a command id of its own.
    EXPECT_EQ(CAppTasksPane::taskCommand(favs[2]), 32960);
    EXPECT_EQ(CAppTasksPane::taskUserData(pane.tasks(pane.group("Workpads"))[0]), 588u << 16);

    p.favorites[0].exists = false;  // deleted
    // The pane reads the favourites again on this call. The labels are then taken from a fresh
    // lookup of the group, not from the buttons collected in favs.
    pane.onChannelDeleted();
    EXPECT_EQ(labels(pane, "Channel favorites"),
              (std::vector<std::string>{"Science", "Organize channel favorites..."}));
    // Without a channel manager the favourites are left alone.
    p.services.hasChannelManager = false;
    CAppTasksPane early(p.services);
    // The whole group stays empty, without even the Organize entry that follows the favourites
    // otherwise.
    EXPECT_EQ(labels(early, "Channel favorites"), std::vector<std::string>{});
}

// The second page (favourites, reports, workpads) is reached through the
// navigation bar's page menu only; Back, Forward and Home walk the pages
// shown, each enabled when it leads somewhere.
TEST(AppTasksPane, TheNavigationBarReachesEachPageAndWalksBackAndForth) {
    TasksProgram p;
    CAppTasksPane pane(p.services);
    pane.resize(300, 500);
    // isVisible() is false for the children of a hidden window, so the visibility checks on the
    // tasks need the pane on screen.
    pane.show();
    QToolBar* bar = pane.navigationBar();
    ASSERT_NE(bar, nullptr);
    const auto action = [bar](const char* name) { return bar->findChild<QAction*>(QString::fromLatin1(name)); };
    QAction* back = action(CAppTasksPane::kBack);
    QAction* forward = action(CAppTasksPane::kForward);
    QAction* home = action(CAppTasksPane::kHome);
    QAction* pagesAction = action(CAppTasksPane::kPagesMenu);
    ASSERT_TRUE(back && forward && home && pagesAction && pagesAction->menu());
    EXPECT_EQ(pane.pages()->currentIndex(), 0);
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    QMenu* menu = pagesAction->menu();
    // The menu is never popped up here, so the signal is sent by hand to let the pane bring the
    // entries and their check marks up to date before they are read. A "*" marks the checked page
    // in the list.
    emit menu->aboutToShow();
    std::vector<std::string> listed;
    for (QAction* page : menu->actions()) listed.push_back(page->text().toStdString() + (page->isChecked() ? "*" : ""));
    EXPECT_EQ(listed, (std::vector<std::string>{"Main*", "Productivity"}));
    menu->actions()[1]->trigger();
    EXPECT_EQ(pane.pages()->currentIndex(), 1);
    EXPECT_TRUE(pane.tasks(pane.group("Channel reports"))[0]->isVisible());
    EXPECT_FALSE(pane.tasks(pane.group("Channels"))[0]->isVisible());

    // One navigation click with the page it must lead to and the state of Back and Forward after
    // it.
    struct Step {
        QAction* action;
        int page;
        bool backOn, forwardOn;
    };
    // After the menu choice the history is Main, Productivity, with the second one shown. Back and
    // Forward move inside it. Home then adds Main as a third entry, so Forward is off, and the
    // next two Back steps pass Productivity and end at the first Main.
    for (const Step& step : {Step{back, 0, false, true}, Step{forward, 1, true, false}, Step{home, 0, true, false},
                             Step{back, 1, true, true}, Step{back, 0, false, true}}) {
        step.action->trigger();
        EXPECT_EQ(pane.pages()->currentIndex(), step.page) << step.action->text().toStdString();
        EXPECT_EQ(back->isEnabled(), step.backOn) << step.action->text().toStdString();
        EXPECT_EQ(forward->isEnabled(), step.forwardOn) << step.action->text().toStdString();
    }
    // Back with nowhere further to go is off: the page stays.
    back->trigger();
    EXPECT_EQ(pane.pages()->currentIndex(), 0);
}

TEST(AppTasksPane, TasksPostTheirIndexesToTheMainWindow) {
    TasksProgram p;
    CAppTasksPane pane(p.services);
    std::vector<uint32_t> routed;
    // Fixed tasks come out through this signal, while the dynamic ones are posted over the message
    // bus. Collecting both shows that no task takes the wrong way or both ways.
    QObject::connect(&pane, &CAppTasksPane::command, [&](uint32_t id) { routed.push_back(id); });
    // Button 1 is Science, and the message must carry 2, its index in the favourites list.
    pane.clickTask(pane.tasks(pane.group("Channel favorites"))[1]);
    pane.clickTask(pane.tasks(pane.group("Channel reports"))[0]);
    pane.clickTask(pane.tasks(pane.group("Workpads"))[0]);
    pane.clickTask(pane.tasks(pane.group("Channels"))[0]);  // a fixed task: its command goes on
    // Posted messages wait in the bus until they are dispatched, so nothing has reached the main
    // window before this call.
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_EQ(p.main.posted, (std::vector<std::pair<int, int>>{{32818, 2}, {32820, 0}, {32821, 0}}));
    EXPECT_EQ(routed, std::vector<uint32_t>{32847});
    EXPECT_EQ(gBeeps, 0);
}

TEST(AppTasksPane, PropertiesUpdateAndRefusals) {
    TasksProgram p;
    CAppTasksPane pane(p.services);
    // Returning true means the command was recognised, even when it is refused with a beep. The
    // unknown id at the end of this test is the case that returns false.
    EXPECT_TRUE(pane.onCommand(33105));  // nothing clicked yet: a beep
    EXPECT_EQ(gBeeps, 1);
    pane.clickTask(pane.tasks(pane.group("Channel favorites"))[1]);
    uiLib::MessageBus::instance().dispatchPending();
    // Both commands act on the task clicked last, here Science with index 2. The update leaves
    // that task remembered, so the properties command that follows can still use it.
    EXPECT_TRUE(pane.onCommand(33108));
    EXPECT_TRUE(pane.onCommand(33105));  // OK rebuilds: the clicked task is gone
    EXPECT_EQ(p.opened, (std::vector<std::string>{"update 2", "favorite 2"}));
    // The properties callback returned true, which rebuilt the tasks and dropped the remembered
    // one. The update therefore has no target and beeps for the second time.
    EXPECT_TRUE(pane.onCommand(33108));
    EXPECT_EQ(gBeeps, 2);
    // Shift on a report task opens its configuration instead.
    QToolButton* report = pane.tasks(pane.group("Channel reports"))[0];
    // clickTask takes no modifier, so Shift is held by key events sent to the pane around the
    // call. The release must come before the favourite is clicked further down, which has to count
    // as a plain click.
    QTest::keyPress(&pane, Qt::Key_Shift, Qt::ShiftModifier);
    pane.clickTask(report);
    QTest::keyRelease(&pane, Qt::Key_Shift);
    EXPECT_EQ(p.opened.back(), "report 0");
    // A favourite index beyond the list (the list shrank) is refused.
    pane.clickTask(pane.tasks(pane.group("Channel favorites"))[1]);
    // The click remembered index 2, and the list now has a single entry. The index has to be
    // compared with the current size when the command runs, as it was valid at the time of the
    // click.
    p.favorites.resize(1);
    EXPECT_TRUE(pane.onCommand(33108));
    EXPECT_EQ(gBeeps, 3);
    EXPECT_FALSE(pane.onCommand(12345));
}

TEST(AppTasksPane, ContextMenusOnDynamicTasksOnly) {
    TasksProgram p;
    CAppTasksPane pane(p.services);
    std::vector<std::vector<std::string>> menus;
    std::vector<std::string> defaults;
    // The hook sees each menu before the user would and notes its entries and its default item,
    // with an empty string for no default.
    setContextMenuHook([&](QMenu* menu) {
        std::vector<std::string> items;
        for (QAction* a : menu->actions()) items.push_back(a->text().toStdString());
        menus.push_back(items);
        defaults.push_back(menu->defaultAction() ? menu->defaultAction()->text().toStdString() : "");
        // The zero timer closes the menu as soon as events are handled again, so a menu waiting
        // for a choice can't hold up the test.
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    pane.show();
    QTest::mouseClick(pane.tasks(pane.group("Channel favorites"))[0], Qt::RightButton);
    QTest::mouseClick(pane.tasks(pane.group("Channels"))[0], Qt::RightButton);  // fixed: no menu
    {
        // The block keeps the switch to the workpad click; the favourite's menu before it still
        // has its default item.
        gui_test::DebugSwitches debug;
        debug.set("DisableAppTasksPaneContextMenuDefaultItem", "1");
        QTest::mouseClick(pane.tasks(pane.group("Workpads"))[0], Qt::RightButton);
    }
    // Three right clicks give two menus, as the fixed task adds none. The assertion also guards
    // the indexing below.
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0], (std::vector<std::string>{"&Open", "&Update now", "&Properties"}));
    EXPECT_EQ(defaults[0], "&Open");
    EXPECT_EQ(menus[1], (std::vector<std::string>{"&Open", "&Properties"}));
    EXPECT_EQ(defaults[1], "");
}

TEST(AppTasksPane, DockModeAndAnimationFollowTheOptions) {
    TasksProgram p;
    // With nothing stored the mode is 0x81, and the stored values "0" and "1" give 2 and 1. The
    // stored number is thus mapped and not passed on, and it is read on each call, since no pane
    // exists yet to be told of a change.
    EXPECT_EQ(CAppTasksPane::dockMode(), 0x81);  // shipped default 2
    p.store.setVal("Global Options", "DockMode", "0");
    EXPECT_EQ(CAppTasksPane::dockMode(), 2);
    p.store.setVal("Global Options", "DockMode", "1");
    EXPECT_EQ(CAppTasksPane::dockMode(), 1);
    CAppTasksPane pane(p.services);
    EXPECT_TRUE(pane.animationEnabled());
    p.store.setVal("Global Options", "DisableAllAnimation", "1");
    // Writing to the store alone does not tell the pane anything; this call makes it take over the
    // changed option.
    pane.onGlobalOptionsChanged();
    EXPECT_FALSE(pane.animationEnabled());
}

// Browser bars need a parent to send their commands to. No command is given in the screenshot
// test, so empty bodies are enough.
struct NoBrowser : CBrowserToolbarParent {
    void goBack() override {}
    void goForward() override {}
    void stop() override {}
    void reload() override {}
    void zoomOut() override {}
    void restoreZoom() override {}
    void zoomIn() override {}
    void navigate(const std::string&) override {}
};

TEST(FrameScreenshot, FrameWithBarsPanesAndAChild) {
    TasksProgram p;
    QMainWindow frame;
    frame.resize(1000, 640);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new CAppCaptionBar(nullptr);
    caption->setText("3 channels updated, 12 new items");
    layout->addWidget(caption);
    auto* area = new AppMdiArea;
    // The stretch of 1 gives the MDI area all the height that the caption bar above it leaves.
    layout->addWidget(area, 1);
    frame.setCentralWidget(central);

    auto* standard = new CAppToolBar("Standard", &frame);
    standard->setLockable(true);
    for (const char* t : {"New channel", "Update all", "Mark read", "Options"}) standard->addAction(t);
    frame.addToolBar(standard);
    auto* find = new CFindToolbar(&frame);
    find->create();
    find->setLockable(true);
    find->setSearchText("linux kernel");
    frame.addToolBar(find);

    auto* tasks = new CAppTasksPane(p.services, &frame);
    tasks->setWindowTitle("Tasks");
    frame.addDockWidget(Qt::LeftDockWidgetArea, tasks);
    auto* output = new CAppDockingControlBar("Output", &frame);
    auto* log = new QTextBrowser;
    log->setPlainText("Updating Tech news...\nTech news: 5 new items");
    output->setWidget(log);
    frame.addDockWidget(Qt::BottomDockWidgetArea, output);

    auto* status = new CAppStatusBar;
    frame.setStatusBar(status);
    status->setPaneTextAndIcon(0, "Ready", false);
    QIcon icon = frame.style()->standardIcon(QStyle::SP_BrowserReload);
    // The icon has to be assigned to the pane before the text, because the pane shows it only
    // together with a text.
    status->initIconPane(1, &icon, -1);
    status->setPaneTextAndIcon(1, "Updating 2 channels", true);

    NoBrowser owner;
    // The template calls this to build the child window for a document: a browser bar above a
    // page, with the bar also registered on the child. The two documents opened below give the two
    // subwindows counted at the end.
    AppMultiDocTemplate tmpl(area, [&](AppMdiArea* a, CAppDocument* d) {
        auto* child = new CAppMdiChildWnd(a, d);
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        auto* bar = new CBrowserToolbar(&owner, 330, 497, page);
        bar->create();
        bar->setUrlText("https://example.org/feed");
        v->addWidget(bar);
        auto* body = new QTextBrowser;
        body->setHtml("<h2>Tech news</h2><p>Five new items since this morning.</p>");
        v->addWidget(body, 1);
        child->setWidget(page);
        child->setNavBar(bar);
        return child;
    });
    // One child gets a normal title and the other a downloading title, so that the picture shows
    // both forms.
    tmpl.openDocumentFile()->setTitleText("Tech news");
    tmpl.openDocumentFile()->setDownloadingTitle("https://example.org/science.xml");
    frame.show();
    // Lets pending layout and paint events run, so that the picture shows the bars and panes in
    // their final places.
    QApplication::processEvents();
    QImage image = gui_test::screenshot(&frame, "frame-bars-panes-mdi");
    // Still the width asked for at the start, so no bar or pane forced the frame to grow.
    EXPECT_EQ(image.width(), 1000);
    EXPECT_TRUE(gui_test::looksDrawn(image));
    EXPECT_EQ(area->subWindowList().size(), 2);
    // No lock option is stored, and a lockable bar counts as locked by default.
    EXPECT_FALSE(standard->isMovable());
}

}  // namespace
