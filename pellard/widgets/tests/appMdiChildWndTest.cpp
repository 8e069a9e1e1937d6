// MDI children: tab middle clicks with modifier bits, single-document
// mode, opening behind the active child, titles, the navigation bar, the
// pictures of their templates.

#include "config/iniFileStore.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Counts the two tab actions instead of carrying them out, so a test can tell which window an
// action reached. Both overrides return true, which tells the caller the action was handled.
struct Child : CAppMdiChildWnd {
    using CAppMdiChildWnd::CAppMdiChildWnd;
    bool showProperties() override { return ++properties, true; }
    bool updateNow() override { return ++updates, true; }
    int properties = 0, updates = 0;
};

// Test window with an MDI area and a template that makes Child windows. The settings store is
// registered as a global pointer to a member here, so two frames alive at once share whichever
// store was set last.
struct Frame {
    Frame() {
        frameSettings::setStore(&store);
        window.resize(600, 400);
        window.setCentralWidget(area);
        window.show();
    }
    ~Frame() {
        // The lookup is static and the tests' lambdas capture their locals by reference, so it is
        // replaced here before another test can call it. The store pointer is cleared while the
        // store member still exists.
        CAppMdiChildWnd::setMdiTabActionLookup({});
        frameSettings::setStore(nullptr);
    }
    // Opens a document through the template and returns its window. The cast holds because the
    // factory given to tmpl creates nothing but Child. The window takes over the label, and the
    // title is set on the document, from where it reaches the caption and the tab.
    Child* open(const std::string& title) {
        tmpl.openDocumentFile();
        auto* c = static_cast<Child*>(tmpl.lastOpened());
        c->setWidget(new QLabel(QString::fromStdString(title)));
        c->document()->setTitleText(title);
        return c;
    }
    config::IniFileStore store;
    QMainWindow window;
    // Declaration order matters: window must exist before area takes it as parent, and area before
    // tmpl stores it. The window deletes the area, so there is no delete here.
    AppMdiArea* area = new AppMdiArea(&window);
    AppMultiDocTemplate tmpl{area, [](AppMdiArea* a, CAppDocument* d) { return new Child(a, d); }};
};

// Gives the point in the tab bar's own coordinates, which is what the QTest mouse calls on that
// bar expect.
QPoint tabCentre(AppMdiArea* area, int index) { return area->tabBar()->tabRect(index).center(); }

TEST(AppMdiChildWnd, MiddleClickOnTabReachesTheHandlerWithModifierBits) {
    Frame f;
    Child* a = f.open("first");
    Child* b = f.open("second");
    std::vector<std::pair<bool, int>> asked;
    // The number returned selects the action and an empty optional means none is set up. The
    // modifiers arrive as bits, Shift 1, Ctrl 2 and Alt 4, so Shift with Ctrl asks for 3.
    CAppMdiChildWnd::setMdiTabActionLookup([&](bool dbl, int32_t mods) -> std::optional<int32_t> {
        asked.push_back({dbl, mods});
        if (mods == 0) return 2;        // properties
        if (mods == (1 | 2)) return 4;  // update now
        return std::nullopt;
    });
    QTabBar* bar = f.area->tabBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 2);
    // The first tab is clicked although "second" was opened last, so the two counts show that the
    // action goes to the window of the tab under the mouse.
    QTest::mouseClick(bar, Qt::MiddleButton, Qt::NoModifier, tabCentre(f.area, 0));
    EXPECT_EQ(a->properties, 1);
    EXPECT_EQ(b->properties, 0);
    QTest::mouseClick(bar, Qt::MiddleButton, Qt::ShiftModifier | Qt::ControlModifier, tabCentre(f.area, 1));
    EXPECT_EQ(b->updates, 1);
    QTest::mouseClick(bar, Qt::MiddleButton, Qt::AltModifier, tabCentre(f.area, 1));
    // An assertion rather than an expectation, because the next lines index the first three
    // entries.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], std::make_pair(false, 0));
    EXPECT_EQ(asked[1], std::make_pair(false, 3));
    EXPECT_EQ(asked[2], std::make_pair(false, 4));
    // One properties call from the plain click and one update from Shift with Ctrl make 2. An Alt
    // click that ran either of them would make it 3.
    EXPECT_EQ(a->properties + b->properties + b->updates, 2);  // Alt has no action
    // and the tab bar closes nothing of itself.
    QApplication::processEvents();
    // Pending events have run by now, so a close that was only queued would already show in the
    // count.
    EXPECT_EQ(f.area->subWindowList().size(), 2);
    QTest::mouseDClick(bar, Qt::MiddleButton, Qt::NoModifier, tabCentre(f.area, 0));
    // The entry is searched for, not read at a fixed index, because QTest sends ordinary presses
    // as part of a double click and these may ask the lookup first with false.
    EXPECT_TRUE(std::find(asked.begin(), asked.end(), std::make_pair(true, 0)) != asked.end());
}

TEST(AppMdiChildWnd, CloseActionClosesATabThatIsNotActive) {
    Frame f;
    f.open("first");
    Child* b = f.open("second");
    f.area->setActiveSubWindow(b);
    // Action 1 closes the window. The lookup returns it whatever the modifiers, and the click goes
    // to tab 0 while b is active.
    CAppMdiChildWnd::setMdiTabActionLookup([](bool, int32_t) -> std::optional<int32_t> { return 1; });
    int lastClosed = 0;
    f.area->onLastChildClosed = [&] { ++lastClosed; };
    QTest::mouseClick(f.area->tabBar(), Qt::MiddleButton, Qt::NoModifier, tabCentre(f.area, 0));
    // Retries while events run, since the window may leave the list only after the close event has
    // been processed.
    QTRY_COMPARE(f.area->subWindowList().size(), 1);
    EXPECT_EQ(f.area->subWindowList().front(), b);
    // One child is left, so the callback must still be silent. It fires once, after b goes as
    // well.
    EXPECT_EQ(lastClosed, 0);
    b->close();
    QTRY_COMPARE(f.area->subWindowList().size(), 0);
    EXPECT_EQ(lastClosed, 1);
}

// Calls the handler directly, because its return value is what counts here. No entry gives false,
// entry 0 gives true, and entry 3 gives false as Child does not override what that action needs.
TEST(AppMdiChildWnd, UnconfiguredModifiersAreNotHandled) {
    Frame f;
    Child* a = f.open("first");
    CAppMdiChildWnd::setMdiTabActionLookup([](bool, int32_t) -> std::optional<int32_t> { return std::nullopt; });
    EXPECT_FALSE(a->onMdiTabMiddleButtonDown());
    CAppMdiChildWnd::setMdiTabActionLookup([](bool, int32_t) -> std::optional<int32_t> { return 0; });
    EXPECT_TRUE(a->onMdiTabMiddleButtonDown());  // "No action" counts as handled
    CAppMdiChildWnd::setMdiTabActionLookup([](bool, int32_t) -> std::optional<int32_t> { return 3; });
    EXPECT_FALSE(a->onMdiTabMiddleButtonDown());  // the base shows no feed XML
}

TEST(AppMdiChildWnd, SingleDocumentModeKeepsOneMaximisedChild) {
    Frame f;
    // Set before the first open, so both windows are created in this mode and the missing minimise
    // and maximise buttons can be read from their flags.
    f.area->setSingleDocumentMode(true);
    Child* a = f.open("first");
    Child* b = f.open("second");
    EXPECT_FALSE(a->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(a->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(f.area->activeSubWindow(), b);
    EXPECT_TRUE(b->isMaximized());
    gui_test::screenshot(&f.window, "mdi-sdi");
}

TEST(AppMdiChildWnd, OpeningInTheBackgroundKeepsTheActiveChild) {
    Frame f;
    f.area->setMaximizedChildren(true);
    Child* a = f.open("first");
    f.area->setActiveSubWindow(a);
    // Without a maximised active child to begin with, the checks below would not show that a
    // background open leaves such a child alone.
    ASSERT_TRUE(a->isMaximized());
    CAppDocument* doc = f.tmpl.openDocumentFileInBackground();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(f.area->subWindowList().size(), 2);
    EXPECT_EQ(f.area->activeSubWindow(), a);
    // The flag is static, shared by all templates. It has to be down again when the call returns,
    // or the next ordinary open would be taken for a background one.
    EXPECT_FALSE(AppMultiDocTemplate::openingInBackground());
    // Without an active child it opens as usual.
    Frame g;
    // Frame g has no child yet, so there is no active window to stay behind and the new one
    // becomes active.
    EXPECT_NE(g.tmpl.openDocumentFileInBackground(), nullptr);
    EXPECT_EQ(g.area->activeSubWindow(), g.tmpl.lastOpened());
}

// Each window shows its template's picture in its caption and on its tab:
// a channel's picture, the program's where the template's resource has
// none, and the program's for every template under the common-resource
// switch.
TEST(AppMdiChildWnd, WindowsShowTheirTemplatesPicture) {
    // The last column is the picture expected: 648 has none of its own and falls back to 128,
    // while 646 keeps 646 until the switch is on and then shows 128 too.
    struct Case {
        int32_t resource;
        bool common;
        int32_t shown;
    } const cases[] = {{646, false, 646}, {649, false, 649}, {648, false, 128}, {646, true, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resource) + (c.common ? " common" : ""));
        // Made inside the loop and before the template, so the switch is already set when the
        // template and its window are created, and each case starts with a fresh object.
        gui_test::DebugSwitches debug;
        if (c.common) debug.set("UseCommonDocTemplateId", "1");
        Frame f;
        // A second template on the same area, because the one in Frame is built without a resource
        // number.
        AppMultiDocTemplate tmpl{f.area, [](AppMdiArea* a, CAppDocument* d) { return new Child(a, d); }, nullptr,
                                 c.resource};
        tmpl.openDocumentFile();
        CAppMdiChildWnd* child = tmpl.lastOpened();
        ASSERT_NE(child, nullptr);
        child->document()->setTitleText("Window");
        // QIcon has no equality operator, so both sides are drawn at 16 by 16 pixels and compared
        // as images.
        const QImage expected = ProgramPictures::resourceIcon(c.shown).pixmap(16, 16).toImage();
        // Two null images compare equal, so a picture that failed to load would let the
        // comparisons below pass.
        ASSERT_FALSE(expected.isNull());
        // Qt sets this attribute when a widget is given an icon of its own. Without it
        // windowIcon() could return an inherited one.
        EXPECT_TRUE(child->testAttribute(Qt::WA_SetWindowIcon));
        EXPECT_EQ(child->windowIcon().pixmap(16, 16).toImage(), expected);
        ASSERT_EQ(f.area->tabBar()->count(), 1);
        EXPECT_EQ(f.area->tabBar()->tabIcon(0).pixmap(16, 16).toImage(), expected);
    }
}

// The limit is counted in bytes: 600 letters become 510 plus three dots. In the last case 509
// letters are followed by a two-byte character, so a cut at 510 would split it and the text ends
// at 509 instead.
TEST(AppMdiChildWnd, TitlesAreCutAndTrimmed) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  Channel  ", "Channel"},
        {std::string(600, 'a'), std::string(510, 'a') + "..."},
        {std::string(509, 'b'), std::string(509, 'b')},
        // A character across the cut is left out whole.
        {std::string(509, 'c') + "\xc3\xa9" + "tail", std::string(509, 'c') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(CAppDocument::cutTitle(c.in), c.out);
    Frame f;
    Child* a = f.open(std::string(600, 'x'));
    // The same cut has to show in the caption and on the tab when the title is set through the
    // document.
    EXPECT_EQ(a->windowTitle().toStdString(), std::string(510, 'x') + "...");
    EXPECT_EQ(f.area->tabBar()->tabText(0).toStdString(), std::string(510, 'x') + "...");
}

// Spaces around the address are dropped and only the host is shown. Text from which no host can be
// read becomes the title unchanged.
TEST(AppMdiChildWnd, DownloadingTitleNamesTheHost) {
    CAppDocument doc;
    doc.setDownloadingTitle(" http://example.org/x ");
    EXPECT_EQ(doc.getTitle(), "Downloading from example.org...");
    doc.setDownloadingTitle("not a url at all");
    EXPECT_EQ(doc.getTitle(), "not a url at all");
    doc.setDownloadingTitle("http://[broken");
    EXPECT_EQ(doc.getTitle(), "http://[broken");
}

TEST(AppMdiChildWnd, NavBarFollowsNavBarModeOnFirstAttachOnly) {
    struct Prefers : Child {
        using Child::Child;
        // Makes mode 0 distinguishable from mode 1: under mode 0 the window's own preference
        // decides, and this one wants the bar hidden.
        bool getPreferredNavBarState() const override { return false; }
    };
    Frame f;
    // Built by hand, as the template in Frame would create a plain Child without the preference.
    auto* w = new Prefers(f.area, new CAppDocument);
    f.area->addSubWindow(w);
    auto* host = new QWidget;
    w->setWidget(host);
    auto* bar1 = new QLabel("bar", host);
    auto* bar2 = new QLabel("bar2", host);
    w->setNavBar(bar1);  // mode 0: the window's preference (hidden)
    EXPECT_FALSE(w->isNavBarVisible());
    f.store.setVal(frameSettings::kSection, "NavBarMode", "1");
    // Hidden first, so the bar could only turn visible in the next step if setNavBar applied mode
    // 1.
    bar2->hide();
    w->setNavBar(bar2);  // replaced without applying the mode again
    EXPECT_FALSE(w->isNavBarVisible());
    // A change of the global options is what applies the mode again, here mode 1, which shows the
    // bar despite the preference.
    w->onGlobalOptionsChanged();
    EXPECT_TRUE(w->isNavBarVisible());
    EXPECT_TRUE(w->onCommand(CAppMdiChildWnd::ID_TOGGLE_NAVBAR));
    EXPECT_FALSE(w->isNavBarVisible());
    f.store.setVal(frameSettings::kSection, "NavBarMode", "0");
    w->onGlobalOptionsChanged();
    EXPECT_FALSE(w->isNavBarVisible());
}

TEST(AppMdiChildWnd, LiveChildrenAreCounted) {
    // Counts are compared with this starting value, so windows that live outside this test do not
    // matter.
    size_t before = CAppMdiChildWnd::getAppMdiChildWndCount();
    {
        Frame f;
        f.open("a");
        f.open("b");
        EXPECT_EQ(CAppMdiChildWnd::getAppMdiChildWndCount(), before + 2);
        int seen = 0;
        // The lambda captures nothing and gets its counter through the void pointer handed on with
        // each call.
        CAppMdiChildWnd::forEachAppMdiChildWnd([](CAppMdiChildWnd*, void* d) { ++*static_cast<int*>(d); }, &seen);
        EXPECT_EQ(seen, static_cast<int>(before + 2));
    }
    EXPECT_EQ(CAppMdiChildWnd::getAppMdiChildWndCount(), before);
}

}  // namespace

#include "pellard/widgets/addToWorkpadMenuButton.h"

namespace {

// Global so that the beep hook can count in it without capturing anything.
int gItemBeeps = 0;

// A window with three states to set: no context, a context without an item, and a context with
// item 42. The command test switches between them.
struct ItemWindow : Child {
    using Child::Child;
    bool getSelectedItem(std::optional<MdiSelectedItem>* item) override {
        if (!hasContext) return false;
        // The pointer may be null when the caller only wants to know whether there is a context.
        // Without an item the optional is left as it was.
        if (item && hasItem) *item = MdiSelectedItem{42, "chan"};
        return true;
    }
    bool hasContext = true;
    bool hasItem = true;
};

TEST(AppMdiChildWnd, ItemCommandsActOnTheItemOrTheWindow) {
    Frame f;
    gItemBeeps = 0;
    frameSettings::setBeepHook([] { ++gItemBeeps; });
    gui_test::RecordingSink sink;
    std::vector<std::string> done;
    std::vector<std::string> workpads;
    MdiItemServices services;
    services.copyUrl = [&](const MdiSelectedItem* item, CAppMdiChildWnd*) {
        done.push_back(item ? "url of " + std::to_string(item->itemId) : "url of window");
    };
    // Throws to show that the failure does not leave onCommand but reaches the user as a message
    // with the same text.
    services.email = [](const MdiSelectedItem*, CAppMdiChildWnd*) { throw std::runtime_error("No mail program."); };
    // Reads the captured list at each call, so filling workpads later changes the answer without
    // registering the services again.
    services.workpadIds = [&] { return workpads; };
    services.addToWorkpad = [&](const MdiSelectedItem*, CAppMdiChildWnd*, const std::string& id) {
        done.push_back("add to " + id);
    };
    CAppMdiChildWnd::setItemServices(services);
    auto* w = new ItemWindow(f.area, new CAppDocument);
    f.area->addSubWindow(w);

    uiLib::CommandState state;
    ASSERT_TRUE(w->onUpdateCommand(33186, state));
    EXPECT_FALSE(state.enabled);  // no workpad yet
    EXPECT_TRUE(w->onCommand(33186));
    EXPECT_EQ(gItemBeeps, 1);
    workpads = {"{first}", "{second}"};
    w->onUpdateCommand(33186, state);
    EXPECT_TRUE(state.enabled);
    w->onCommand(33186);  // no entry clicked: the first workpad
    // Triggering the entry stores "{second}" as the pending workpad, and the command sent next
    // picks it up.
    CAddToWorkpadMenuButton entry(33168, "Second", "{second}");
    entry.trigger();
    w->onCommand(33168);
    w->onCommand(33183);
    // The context is still there, so the same command now runs with a null item and acts on the
    // window itself.
    w->hasItem = false;
    w->onCommand(33183);
    w->onCommand(33185);
    EXPECT_EQ(sink.texts, std::vector<std::string>{"No mail program."});
    w->hasContext = false;
    w->onUpdateCommand(33183, state);
    EXPECT_FALSE(state.enabled);
    w->onCommand(33183);
    EXPECT_EQ(gItemBeeps, 2);
    // The third beep: one came without a workpad, one without a context, and this one without a
    // tool.
    w->onCommand(33178);  // no user tool chosen yet
    EXPECT_EQ(gItemBeeps, 3);
    EXPECT_EQ(done, (std::vector<std::string>{"add to {first}", "add to {second}", "url of 42", "url of window"}));
    // The services capture locals of this test by reference, so they are taken out before those
    // locals go.
    CAppMdiChildWnd::setItemServices({});
    frameSettings::setBeepHook(nullptr);
}

}  // namespace

#include "pellard/widgets/contextMenus.h"

namespace {

TEST(AppMdiChildWnd, TabMenuAndMinimisedChildren) {
    struct WithMenu : Child {
        using Child::Child;
        int32_t getTabContextMenuId() const override { return 333; }
    };
    Frame f;
    f.open("plain");
    auto* w = new WithMenu(f.area, new CAppDocument);
    f.area->addSubWindow(w);
    w->document()->setTitleText("with menu");
    w->show();
    registerContextMenu(333, {{32996, "Full screen"}, {32912, "Navigation bar"}});
    std::vector<int> shown;
    setContextMenuHook([&](QMenu* menu) {
        shown.push_back(static_cast<int>(menu->actions().size()));
        // Closes the menu from a timer, which fires once the menu's own event loop runs. Otherwise
        // the test would wait there for a user.
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    QTest::mousePress(f.area->tabBar(), Qt::RightButton, Qt::NoModifier, f.area->tabBar()->tabRect(0).center());
    QTest::mousePress(f.area->tabBar(), Qt::RightButton, Qt::NoModifier, f.area->tabBar()->tabRect(1).center());
    setContextMenuHook({});
    // Two tabs were pressed but the hook ran once, with the two entries of menu 333.
    EXPECT_EQ(shown, std::vector<int>{2});  // the base window has no tab menu

    w->showMinimized();
    CAppMdiChildWnd::restoreMinimizedFrame(w);
    EXPECT_FALSE(w->isMinimized());  // restored (the tabbed view then fills the area)
    f.area->setMaximizedChildren(true);
    w->showMinimized();
    CAppMdiChildWnd::restoreMinimizedFrame(w);
    EXPECT_TRUE(w->isMaximized());
    // Passes as long as the call returns, as there is no window to look at afterwards.
    CAppMdiChildWnd::restoreMinimizedFrame(nullptr);
}

}  // namespace
