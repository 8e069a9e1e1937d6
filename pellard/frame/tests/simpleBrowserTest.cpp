#include "pellard/channelWindow/tests/fakeBrowserSurface.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/simpleBrowserView.h"
#include "pellard/frame/tests/frameTestSupport.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QPrinter>

#include <gtest/gtest.h>

namespace {

struct BrowserRun {
    browser_test::FakeSurfaces surfaces;
    frame_test::FrameRun run;
    CMainFrame& frame() { return *run.frame; }
    FrameDesktop& desktop() { return run.frame->desktop(); }
    int windows() const { return static_cast<int>(run.frame->mdiArea()->subWindowList().size()); }
    static void closeWindow(CSimpleBrowserDoc* document) {
        getDocumentFrame(document)->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

// A web address handed to the program opens a window named after it; the
// name (any letter case) finds that window again until it is closed.
TEST(SimpleBrowserTest, ANameFindsItsWindowUntilItCloses) {
    BrowserRun r;
    r.frame().openUrl("http://example.org/page");
    ASSERT_EQ(r.windows(), 1);
    CSimpleBrowserDoc* page = CSimpleBrowserDoc::findOrCreate("HTTP://EXAMPLE.ORG/PAGE", false, true, false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(getDocumentFrame(page)->getTitle(), "http://example.org/page");
    ASSERT_NE(r.surfaces.last(), nullptr);
    EXPECT_EQ(r.surfaces.last()->loads, std::vector<std::string>{"http://example.org/page"});
    EXPECT_EQ(r.frame().mdiArea()->activeSubWindow(), getDocumentFrame(page));

    // The same name again: the same window goes to the new address.
    EXPECT_TRUE(r.desktop().openSimpleBrowser("http://example.org/page", "http://example.org/other"));
    EXPECT_EQ(r.windows(), 1);
    EXPECT_EQ(r.surfaces.made.size(), 1u);
    EXPECT_EQ(r.surfaces.last()->loads.back(), "http://example.org/other");

    CSimpleBrowserDoc* help = CSimpleBrowserDoc::findOrCreate("Help", true, true, false);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(CSimpleBrowserDoc::findOrCreate("Help", true, true, false), help);
    EXPECT_EQ(CSimpleBrowserDoc::findOrCreate("help", true, true, false), help);
    EXPECT_EQ(r.windows(), 2);
    // A name no window has, without create, opens nothing.
    EXPECT_EQ(CSimpleBrowserDoc::findOrCreate("Release notes", false, true, false), nullptr);
    EXPECT_EQ(r.windows(), 2);

    // Closing the window frees its name: the next request opens a new one.
    BrowserRun::closeWindow(help);
    EXPECT_EQ(r.windows(), 1);
    EXPECT_EQ(CSimpleBrowserDoc::findOrCreate("HELP", false, true, false), nullptr);
    CSimpleBrowserDoc* again = CSimpleBrowserDoc::findOrCreate("Help", true, true, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(r.windows(), 2);
    EXPECT_EQ(r.surfaces.made.size(), 3u);
    EXPECT_EQ(CSimpleBrowserDoc::openCount(), 2u);
}

// The page shown moves the address box and the back button, and its title
// is the view's; the tab keeps the window's name.
TEST(SimpleBrowserTest, TheAddressFollowsThePageAndTheTabKeepsItsName) {
    BrowserRun r;
    ASSERT_TRUE(r.desktop().openSimpleBrowser("Help", "http://127.0.0.1:1/help.html"));
    CSimpleBrowserDoc* help = CSimpleBrowserDoc::findOrCreate("Help", false, true, false);
    ASSERT_NE(help, nullptr);
    CSimpleBrowserMdiChildWnd* window = getDocumentFrame(help);
    browser_test::FakeBrowserSurface* surface = r.surfaces.last();
    surface->finish("Getting started");
    EXPECT_EQ(window->activeView()->getDocumentTitle(), "Getting started");
    EXPECT_EQ(window->browserToolbar()->urlText(), "http://127.0.0.1:1/help.html");
    // A link followed and loaded: a new title and address.
    ASSERT_TRUE(surface->click("http://127.0.0.1:1/more.html"));
    surface->finish("More help");
    window->activeView()->onHistoryChanged(true, false);
    EXPECT_EQ(window->activeView()->getDocumentTitle(), "More help");
    EXPECT_EQ(window->browserToolbar()->urlText(), "http://127.0.0.1:1/more.html");
    EXPECT_TRUE(window->browserToolbar()->findButton(CBrowserToolbar::ID_BACK)->isEnabled());
    EXPECT_EQ(window->getTitle(), "Help");
    EXPECT_EQ(window->windowTitle().toStdString(), "Help");

    // The address box goes to a typed address.
    window->browserToolbar()->setUrlText("http://127.0.0.1:1/typed.html");
    window->browserToolbar()->goToTypedUrl(false);
    EXPECT_EQ(surface->loads.back(), "http://127.0.0.1:1/typed.html");
    window->stop();
    EXPECT_EQ(surface->stops, 1);
}

TEST(SimpleBrowserTest, ZoomStepsStayInTheirRange) {
    BrowserRun r;
    CSimpleBrowserDoc* doc = CSimpleBrowserDoc::findOrCreate("Zoom", true, true, false);
    ASSERT_NE(doc, nullptr);
    CSimpleBrowserMdiChildWnd* window = getDocumentFrame(doc);
    struct Case {
        int from;
        void (CSimpleBrowserMdiChildWnd::*step)();
        int to;
    };
    const Case cases[] = {
        {55, &CSimpleBrowserMdiChildWnd::zoomOut, 50},      {50, &CSimpleBrowserMdiChildWnd::zoomOut, 50},
        {395, &CSimpleBrowserMdiChildWnd::zoomIn, 400},     {400, &CSimpleBrowserMdiChildWnd::zoomIn, 400},
        {130, &CSimpleBrowserMdiChildWnd::zoomIn, 140},     {250, &CSimpleBrowserMdiChildWnd::restoreZoom, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        window->activeView()->setZoom(c.from);
        (window->*c.step)();
        EXPECT_EQ(window->activeView()->getZoom(), c.to);
    }
}

// A window opened in the background leaves the active one in front.
TEST(SimpleBrowserTest, OpeningInTheBackgroundKeepsTheActiveWindow) {
    BrowserRun r;
    r.run.show();
    CSimpleBrowserDoc* front = CSimpleBrowserDoc::findOrCreate("Front", true, true, false);
    ASSERT_NE(front, nullptr);
    CSimpleBrowserDoc* back = CSimpleBrowserDoc::findOrCreate("Back", true, true, true);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, front);
    EXPECT_EQ(r.frame().mdiArea()->activeSubWindow(), getDocumentFrame(front));
    activateViewFrame(back);
    EXPECT_EQ(r.frame().mdiArea()->activeSubWindow(), getDocumentFrame(back));
}

// Requests that cannot open a window are refused without one: no name, a
// URL past the limit, no browser surface to be had.
TEST(SimpleBrowserTest, BadRequestsOpenNothing) {
    {
        BrowserRun r;
        EXPECT_FALSE(r.desktop().openSimpleBrowser("", "http://example.org/"));
        EXPECT_FALSE(r.desktop().openSimpleBrowser(
            "Long", "http://example.org/" + std::string(FrameDesktop::kMaxUrlBytes, 'a')));
        EXPECT_EQ(CSimpleBrowserDoc::findOrCreate("", true, true, false), nullptr);
        EXPECT_EQ(r.windows(), 0);
        // A name past the title's length still finds its window.
        const std::string longName(4 * CAppDocument::kMaxTitleBytes, 'n');
        CSimpleBrowserDoc* doc = CSimpleBrowserDoc::findOrCreate(longName, true, true, false);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(CSimpleBrowserDoc::findOrCreate(longName, false, true, false), doc);
    }
    frame_test::FrameRun noSurfaces;
    EXPECT_FALSE(noSurfaces.frame->desktop().openSimpleBrowser("Help", "http://example.org/"));
    EXPECT_TRUE(noSurfaces.frame->mdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(CSimpleBrowserDoc::openCount(), 0u);
}

// The File menu's print commands reach the page of the active window and
// are off while no window shows a page.
TEST(SimpleBrowserTest, ThePrintCommandsPrintTheActivePage) {
    BrowserRun r;
    CAppHtmlView::PrintUi ui;
    int dialogs = 0, previews = 0;
    ui.choosePrinter = [&](QPrinter&, QWidget*) { return ++dialogs > 0; };
    ui.preview = [&](QPrinter& printer, const std::function<bool(QPrinter*)>& paint, QWidget*) {
        ++previews;
        paint(&printer);
    };
    ui.useDefaultPrinter = [](QPrinter&) { return true; };
    CAppHtmlView::setPrintUi(&ui);
    for (uint32_t id : {57607u, 57608u, 57609u}) EXPECT_FALSE(r.frame().router().update(id).enabled) << id;

    r.frame().openUrl("http://example.org/page");
    r.surfaces.last()->finish("Page");
    for (uint32_t id : {57607u, 57608u, 57609u}) EXPECT_TRUE(r.frame().router().update(id).enabled) << id;
    EXPECT_TRUE(r.frame().runCommand(57607));
    EXPECT_EQ(dialogs, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.frame().runCommand(57608));
    EXPECT_EQ(dialogs, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.frame().runCommand(57609));
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(r.surfaces.last()->printers.size(), 3u);
    CAppHtmlView::setPrintUi(nullptr);
}
