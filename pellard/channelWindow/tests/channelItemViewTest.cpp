// The item pane of a channel window on the real engine (three channels from
// a loopback server) with a fake browser surface: load order and marks, the
// header's sort cycle with numeric titles, reading through the archive
// worker up to the summary page, river of news, next and previous, an empty
// channel, URLs opened elsewhere, the drag's data, and hostile item texts.

#include "channelWindowTestSupport.h"
#include "fakeBrowserSurface.h"

#include "archive2/workpadItem.h"
#include "channels/channelDesktop.h"
#include "channels/channelSettings.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/channelWindow/tests/viewedStateRelay.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/imageList.h"
#include "search/query.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/userTool.h"

#include "pellard/widgets/contextMenus.h"

#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace {

using browser_test::FakeSurfaces;

// The parts are joined as raw XML with no escaping, so a title may carry a character reference
// such as "&#9;" for the feed parser to decode, while a bare "<" or "&" would break the feed. The
// guid is also the end of the description.
std::string item(const std::string& title, const std::string& link, const std::string& guid) {
    return "<item><title>" + title + "</title><link>" + link + "</link><guid>" + guid + "</guid><description>About " +
           guid + "</description></item>";
}

// Channel 1: numeric titles, two of them with one link; channel 7: eight
// items; channel 12: none.
std::map<std::string, std::string> fixtureFeeds() {
    // The keys are the paths the loopback server answers. ViewRun waits for 4 and 8 items from the
    // first two feeds, so an item added here needs the matching number changed there.
    return {{"/1", api_test::rss("numbers", item("10", "http://example.org/n/10", "n10") +
                                                item(" 9 ", "http://example.org/n/9", "n9") +
                                                item("100", "http://example.org/same", "n100") +
                                                item("2", "http://example.org/same", "n2"))},
            {"/7", api_test::rss("sports daily", chwin_test::rssItems(1, 8))},
            {"/12", api_test::rss("quiet")}};
}

// Member order matters: members go in reverse, so the template dies before the channel run and the
// fake surfaces outlive both. The destructor's body runs before that and takes down what refers to
// them.
struct ViewRun {
    FakeSurfaces surfaces;
    chwin_test::ChannelRun run{fixtureFeeds()};
    std::unique_ptr<AppMultiDocTemplate> docTemplate;
    // Holds the setting as it was before the test, for the destructor to put back; the initial
    // value is overwritten at once by the constructor.
    bool riverOfNews = true;
    // River of news (on as shipped) reads nothing by moving: off here,
    // unless a test turns it on.
    static void setRiverOfNews(bool on) {
        // The whole set of services is read, changed in one field and written back, so the other
        // settings keep their values.
        shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
        services.enableRiverOfNews = on;
        shared::setChannelDesktopServices(services);
    }
    ViewRun() {
        // This has to be read before the next line turns the setting off, or the destructor would
        // restore the wrong value.
        riverOfNews = shared::getChannelDesktopServices().enableRiverOfNews;
        setRiverOfNews(false);
        // The second numbers are the item counts of the two feeds. Channel 12 is not updated here.
        EXPECT_TRUE(run.api->updateAndWait(1, 4));
        EXPECT_TRUE(run.api->updateAndWait(7, 8));
        // The update thread notes the new items after the archive holds them.
        for (uint32_t id : {1u, 7u}) {
            // Having the items in the archive is not enough: tests that expect bold rows need the
            // new marks too, and a window opened earlier could miss them. The wait keeps this
            // thread's events running.
            const shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*run.channel(id));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.getNewFeedItems().empty(); }, 10000)) << id;
        }
        // Installed before a window can be opened, so the events of the worker threads have a way
        // back to this thread from the start.
        viewedStateRelay::installAsPoster();
        docTemplate = CChannelDoc::makeDocTemplate(
            run.area, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* { return new CChannelMdiChildWnd(a, d); });
        // The document class gets a plain pointer while the fixture keeps ownership, which is why
        // the destructor must clear it before the template is destroyed.
        CChannelDoc::setDocTemplate(docTemplate.get());
        run.window.show();
    }
    ~ViewRun() {
        // The windows go first, while the template, the relay and the engine they use still exist.
        // subWindowList() returns its own list, so deleting a child does not disturb the loop.
        for (QMdiSubWindow* child : run.area->subWindowList()) delete child;
        CChannelDoc::setDocTemplate(nullptr);
        viewedStateRelay::uninstall();
        feedEngine::setCompletionPoster(nullptr);
        setRiverOfNews(riverOfNews);
    }
    // Returns null when the channel gives no document or the frame is of another type, so callers
    // assert on the result before using it. The layout is set to 0 before the window exists, so
    // one saved by an earlier window does not decide how this one looks.
    CChannelMdiChildWnd* open(uint32_t id) {
        channels::getChannelDesktopSettings(*run.channel(id)).setChannelWindowLayout(0);
        CChannelDoc* document = CChannelDoc::openChannel(run.channel(id), true);
        auto* window = document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
        if (window) {
            window->showMaximized();
            // Handles the pending show and resize events, so a test finds the panes already laid
            // out.
            QCoreApplication::processEvents();
        }
        return window;
    }
    // Reads the model's full text in the order the rows are listed, not the display text, which
    // may be cut short for long titles.
    static std::vector<std::string> titles(CChannelItemView* view) {
        std::vector<std::string> out;
        for (int i = 0; i < view->rowCount(); ++i) out.push_back(view->list()->rows().text(i, 0).toStdString());
        return out;
    }
    // Each row carries its item's id as row data, so an id taken here still names the same item
    // after a sort has moved the row.
    static uint32_t idAt(CChannelItemView* view, int row) {
        return static_cast<uint32_t>(view->list()->rows().rowData(row));
    }
    // Asks the channel's stored settings and not the view, so a test can tell a mark that was
    // really saved from one only shown in the list.
    bool archiveViewed(uint32_t channel, uint32_t itemId) {
        return channels::getChannelDesktopSettings(*run.channel(channel)).isViewedFeedItem(itemId);
    }
};

TEST(ChannelItemViewTest, RowsComeInLoadOrderWithTheirMarks) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    ASSERT_EQ(view->rowCount(), 8);
    std::vector<uint32_t> listed;
    view->getListedItemIds(listed);
    EXPECT_EQ(listed, window->getDocument()->getItemIds()) << "the document's order";
    EXPECT_TRUE(view->list()->isHeaderHidden()) << "one column: no header";

    // The update brought them all: new, so bold with the new image.
    const uint32_t first = ViewRun::idAt(view, 0), second = ViewRun::idAt(view, 1);
    // The font and image checks below only mean something for a new item, so the test stops here
    // if the mark is missing.
    ASSERT_TRUE(window->isNewItem(first));
    EXPECT_TRUE(view->rowFont(first, false).bold());
    EXPECT_FALSE(view->icon(0, 0, first).isNull());
    EXPECT_TRUE(view->rowFont(first, true).underline()) << "the hot row";

    // Read: the italic font and no image, once the archive worker has it.
    view->list()->selectItem(1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isViewed(first); }, 10000));
    EXPECT_TRUE(v.archiveViewed(7, first));
    EXPECT_TRUE(view->rowFont(first, false).italic());
    EXPECT_TRUE(view->icon(0, 0, first).isNull());
    EXPECT_FALSE(view->isViewed(second)) << "selecting does not read";
    EXPECT_TRUE(gui_test::looksDrawn(chwin_test::screenshot(window, "itemViewMarks")));
}

// A search agent's run over the channel's items: every item it found shows
// the agent's image instead of the new one, the other marks (the bold font
// of new items) kept.
TEST(ChannelItemViewTest, ItemsASearchAgentFoundShowItsImage) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    ASSERT_EQ(view->rowCount(), 8);
    search::SearchManager* manager = feedEngine::FeedEngine::instance().getSearchManager();
    ASSERT_NE(manager, nullptr);
    uiLib::ImageList images;
    ASSERT_EQ(images.load(253, 253, 510, 0xFF00FF, 16, 16), 0);
    // The two pictures below are taken by index, so the strip must reach past kAgentMatch.
    ASSERT_GT(images.count(), CChannelItemView::kAgentMatch);
    // QIcon has no comparison of its own, so icons are drawn at 16 by 16 and compared as images. A
    // missing icon becomes a null image, which does not equal a real picture.
    auto picture = [](const QIcon& icon) { return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage(); };
    const QImage agentImage = picture(QIcon(images.image(CChannelItemView::kAgentMatch)));
    const QImage newImage = picture(QIcon(images.image(CChannelItemView::kNew)));
    // True only if every row shows the wanted picture. It would also be true for an empty list,
    // which the row count check above rules out.
    auto rowsShow = [&](const QImage& wanted) {
        for (int row = 0; row < view->rowCount(); ++row)
            if (picture(view->icon(row, 0, ViewRun::idAt(view, row))) != wanted) return false;
        return true;
    };
    // The starting point: with every row showing the new image first, a later match with the
    // agent's image can only come from the run.
    ASSERT_TRUE(rowsShow(newImage));
    // The program starts the manager's thread with the engine's start.
    manager->start();

    auto agent = std::make_unique<search::SearchAgent>(manager);
    agent->setName("Every item");
    agent->setQuery(search::Query("item", false, search::Query::kDefaultLocations));
    // Ownership moves to the manager; the pointer it returns is kept only to request the run and
    // to remove the agent at the end.
    search::SearchAgent* added = manager->addAgent(std::move(agent));
    ASSERT_NE(added, nullptr);
    manager->requestRunAgent(added);
    // The run ends on the search thread; the view reloads on this one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsShow(agentImage); }, 60000));
    const uint32_t first = ViewRun::idAt(view, 0);

    EXPECT_TRUE(window->isNewItem(first));
    EXPECT_TRUE(view->rowFont(first, false).bold());
    EXPECT_TRUE(gui_test::looksDrawn(chwin_test::screenshot(window, "itemViewAgentMarks")));

    // The agent is removed and the search thread stopped while the engine and the window are still
    // there, so no run goes on into the fixture's teardown or the next test.
    manager->removeAgent(added);
    EXPECT_TRUE(manager->stop(60));
}

TEST(ChannelItemViewTest, TheHeaderCyclesAscendingDescendingLoadOrderWithNumericTitles) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(1);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    ASSERT_EQ(view->rowCount(), 4);
    const std::vector<std::string> loaded = ViewRun::titles(view);
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*v.run.channel(1));
    // Starts at a value that is no column, so the check for 0 below shows that getSortColumn
    // really filled it in.
    int32_t column = -1;
    bool ascending = true;

    // The feed lists 10, 9, 100, 2. Sorted as plain text that would give 10, 100, 2, 9; the
    // expected 2, 9, 10, 100 shows that the numbers are compared by value.
    view->list()->onColumnClick(0);
    EXPECT_EQ(ViewRun::titles(view), (std::vector<std::string>{"2", "9", "10", "100"})) << "by value";
    ASSERT_TRUE(desktop.getSortColumn(column, ascending));
    EXPECT_EQ(column, 0);
    EXPECT_TRUE(ascending);
    view->list()->onColumnClick(0);
    EXPECT_EQ(ViewRun::titles(view), (std::vector<std::string>{"100", "10", "9", "2"}));
    // The third click does not go back to the order first loaded: the list comes out as that order
    // from last to first, and the channel no longer stores a sort column.
    view->list()->onColumnClick(0);
    EXPECT_EQ(ViewRun::titles(view), std::vector<std::string>(loaded.rbegin(), loaded.rend()))
        << "the natural-order key: the load order reversed";
    EXPECT_FALSE(desktop.getSortColumn(column, ascending)) << "the stored sort is emptied";
    view->list()->onColumnClick(0);
    EXPECT_EQ(ViewRun::titles(view).front(), "2") << "and the cycle starts again";

    // A reload re-applies the stored sort; keys are texts, padded when
    // every title is a number.
    view->reloadItems(true, false, nullptr);
    EXPECT_EQ(ViewRun::titles(view).front(), "2");
    // The key is 20 characters wide: 19 spaces and "2". A space sorts before a digit, so at equal
    // width "9" comes before "10" in an ordinary text comparison.
    EXPECT_EQ(view->sortKeys().at({ViewRun::idAt(view, 0), 0}), std::string(19, ' ') + "2");
    // The classes are 2 for a number, with spaces around it allowed, 1 for other text and 0 for a
    // blank title.
    EXPECT_EQ(CChannelItemView::classifyText(" 9 "), 2);
    EXPECT_EQ(CChannelItemView::classifyText("9a"), 1);
    EXPECT_EQ(CChannelItemView::classifyText("  "), 0);
    // The sort is stored with the channel and not with the window, so it is cleared here to keep
    // it from reaching a later test.
    desktop.setSortColumn(-1, true);
}

TEST(ChannelItemViewTest, LeavingAnItemReadsItThroughTheArchiveWorkerUpToTheSummaryPage) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    // The surface made last is the one belonging to the window just opened, so it must be fetched
    // before another window is created.
    browser_test::FakeBrowserSurface* surface = v.surfaces.last();
    ASSERT_NE(surface, nullptr);
    surface->finish("sports daily");  // the summary page is shown
    // The ids are taken by row up front, so the later checks name items and not positions.
    const uint32_t a = ViewRun::idAt(view, 2), b = ViewRun::idAt(view, 3), c = ViewRun::idAt(view, 4);

    // Row 2 is selected and then left for row 3: a is read by the leaving, while b, now selected,
    // is not.
    view->list()->selectItem(2, true);
    view->list()->selectItem(3, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isViewed(a); }, 10000)) << "the event came back";
    EXPECT_TRUE(v.archiveViewed(7, a));
    EXPECT_FALSE(v.archiveViewed(7, b)) << "B stays unread while selected";

    // The toggle asks for the summary's markers too: its event rewrites them.
    const size_t scripts = surface->scripts.size();
    // The command acts on the selected row, which is b. Its new state is checked in the view, then
    // in the script sent to the page, which must contain b's id in decimal.
    ASSERT_TRUE(view->onCommand(CChannelItemView::ID_MARK_AS_READ));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isViewed(b); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->scripts.size() > scripts; }, 10000));
    EXPECT_NE(surface->scripts.back().find(std::to_string(b)), std::string::npos);
    uiLib::CommandState state;
    // With b now read, the same command offers the opposite action, so its text has to change with
    // the selected item's state.
    ASSERT_TRUE(view->onUpdateCommand(CChannelItemView::ID_MARK_AS_READ, state));
    EXPECT_EQ(state.text, "&Mark as un-read");

    // River of news: moving on marks nothing.
    ViewRun::setRiverOfNews(true);
    // Row 4 is selected and left again, the same steps that marked a above, yet c has to stay
    // unread.
    view->list()->selectItem(4, true);
    view->list()->selectItem(5, true);
    // Something that must not happen gives no event to wait for, so the test allows a fixed time
    // for a wrong mark to arrive.
    QTest::qWait(300);
    EXPECT_FALSE(v.archiveViewed(7, c));
}

TEST(ChannelItemViewTest, NextAndPreviousWrapAndAnEmptyChannelDisablesTheCommands) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    // Row -1 clears the selection, so the next step has no current row to start from.
    view->list()->selectItem(-1, false);
    view->showNextItem();
    EXPECT_EQ(view->list()->firstSelected(), 0) << "nothing selected: the first";
    view->list()->selectItem(-1, false);
    view->showPreviousItem();
    EXPECT_EQ(view->list()->firstSelected(), 7) << "nothing selected: the last";
    // From row 7 of eight the next row is 0, and the step back below returns to 7.
    view->showNextItem();
    EXPECT_EQ(view->list()->firstSelected(), 0) << "wrapped";
    view->showPreviousItem();
    EXPECT_EQ(view->list()->firstSelected(), 7);

    CChannelMdiChildWnd* quiet = v.open(12);
    ASSERT_NE(quiet, nullptr);
    CChannelItemView* empty = quiet->itemView();
    EXPECT_EQ(empty->rowCount(), 0);
    EXPECT_EQ(empty->getRowHeight(), CChannelItemView::kEmptyRowHeight);
    // With no rows there is nothing to wrap to; both calls have to return without selecting or
    // failing.
    empty->showNextItem();
    empty->showPreviousItem();
    for (uint32_t id : {32869u, 32880u, 33117u, 33120u, 32903u, 33040u, 32904u}) {
        uiLib::CommandState state;
        // Two separate demands: the view must recognise the command, and it must leave it
        // disabled. An id that the view did not handle would stop the test here.
        ASSERT_TRUE(empty->onUpdateCommand(id, state)) << id;
        EXPECT_FALSE(state.enabled) << id;
    }
}

TEST(ChannelItemViewTest, AUrlOpenedElsewhereReadsTheOneItemWithIt) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(1);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    // Zero stands for not found. The row is looked up by title, so the test does not depend on the
    // order in which the items were loaded.
    uint32_t ten = 0;
    for (int i = 0; i < view->rowCount(); ++i)
        if (view->list()->rows().text(i, 0) == "10") ten = ViewRun::idAt(view, i);
    ASSERT_NE(ten, 0u);
    // The counter may already be above zero, so the test compares with the value before the event.
    const int opened = channels::getChannelDesktopSettings(*v.run.channel(1)).getTotalFeedItemsOpened();
    // The link in the feed ends in "/n/10" and the event carries "/n/10//", so the match has to
    // ignore both slashes.
    UiHandler::getCurrent()->fireEvent(UrlOpenedUiEvent(net::Url("http://example.org/n/10//"), v.run.channel(1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.archiveViewed(1, ten); }, 10000)) << "trailing slashes aside";
    EXPECT_EQ(channels::getChannelDesktopSettings(*v.run.channel(1)).getTotalFeedItemsOpened(), opened + 1);

    // Two rows with the URL: neither.
    UiHandler::getCurrent()->fireEvent(UrlOpenedUiEvent(net::Url("http://example.org/same/"), v.run.channel(1)));
    QTest::qWait(300);
    for (int i = 0; i < view->rowCount(); ++i) {
        if (ViewRun::idAt(view, i) != ten) {
            EXPECT_FALSE(v.archiveViewed(1, ViewRun::idAt(view, i))) << i;
        }
    }
}

TEST(ChannelItemViewTest, TheItemPaneKeepsItsSizeForTheNextWindow) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    window->setItemPaneSize(137);
    // The pointer turns null when the window is really destroyed. Closing may only schedule that,
    // so the test waits for it; otherwise the second open could find the old window still there.
    QPointer<CChannelMdiChildWnd> closing(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
    window = v.open(7);
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->getItemPaneSize(), 137);

    // The window's own buttons: update now asks the manager; the property
    // sheet, while the program has none, beeps.
    const int beeps = v.run.uiFrame.beeps;
    EXPECT_TRUE(window->runWindowCommand(CChannelBrowserView::ID_CHANNEL_PROPERTIES));
    EXPECT_EQ(v.run.uiFrame.beeps, beeps + 1);
    bool opened = false;
    // The assignment is also the result: the opener reports success only when it was handed
    // channel 7.
    CChannelMdiChildWnd::setPropertySheetOpener(
        [&](channels::Channel* c, QWidget*) { return opened = c == v.run.channel(7); });
    EXPECT_TRUE(window->onCommand(CChannelMdiChildWnd::ID_PROPERTIES));
    EXPECT_TRUE(opened);
    // The opener is static and its lambda refers to locals of this test, so it must be removed
    // before they go out of scope.
    CChannelMdiChildWnd::setPropertySheetOpener(nullptr);
    EXPECT_TRUE(window->runWindowCommand(CChannelBrowserView::ID_UPDATE_CHANNEL));
    EXPECT_EQ(v.run.uiFrame.beeps, beeps + 1) << "the update was taken";

    // The Format button's menu: the presentation, checked as it stands.
    std::vector<std::string> texts;
    // Entries are recorded with a "*" when checked. The menu runs its own event loop, so the close
    // is queued to run inside it; without that the command would not return. With the menu as
    // context, the timer is dropped if the menu goes first.
    setContextMenuHook([&](QMenu* menu) {
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts.push_back(a->text().toStdString() + (a->isChecked() ? "*" : ""));
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    EXPECT_TRUE(window->runWindowCommand(CChannelBrowserView::ID_PRESENTATION_MENU));
    setContextMenuHook(nullptr);
    ASSERT_EQ(texts.size(), 12u);
    // Only the 13 characters of the label are compared, so the "*" of a checked entry does not
    // matter.
    EXPECT_EQ(texts[0].substr(0, 13), "&Full content");
}

// The summary tool bar's own buttons as a person uses them: each names what
// it does, and a click runs it on this window.
TEST(ChannelItemViewTest, TheSummaryToolBarsButtonsRunOnTheirWindow) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    CBrowserToolbar* bar = window->summaryView()->toolbar();
    browser_test::FakeBrowserSurface* surface = v.surfaces.last();
    surface->finish("sports daily");
    // A known size to start from: the item pane button must take it to 0 and then bring back
    // exactly 120.
    window->setItemPaneSize(120);
    const int beeps = v.run.uiFrame.beeps;

    int sheets = 0;
    CChannelMdiChildWnd::setPropertySheetOpener([&](channels::Channel* c, QWidget*) {
        if (c != v.run.channel(7)) return false;
        // As the sheet's OK does: the channel shows its last two items now.
        c->getSettings().setShowFeedItemsWindow(-2);
        UiHandler::getCurrent()->fireEvent(ChannelConfigChangedUiEvent(c));
        return ++sheets, true;
    });
    std::vector<std::string> menus;
    setContextMenuHook([&](QMenu* menu) {
        menus.push_back(menu->objectName().toStdString());
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    // Selected, and the summary page asked for with it as the listed item.
    const int start = view->list()->firstSelected();
    // Steps count from the row selected at the start: with row 0 of eight, step 2 means row 2.
    // Both the list and the last page request must agree. The closing "&" in the search text keeps
    // id 1 from matching 12.
    auto onRow = [&](int step) {
        const int row = (start + step + view->rowCount()) % view->rowCount();
        return view->list()->firstSelected() == row &&
               surface->loads.back().find("&iid=" + std::to_string(ViewRun::idAt(view, row)) + "&") !=
                   std::string::npos;
    };
    // Set anew before each click, so summaryLoaded accepts only a page requested by that click and
    // not one left from an earlier case.
    size_t clickLoads = 0;
    auto summaryLoaded = [&] {
        return surface->loads.size() > clickLoads &&
               surface->loads.back().find("/channels/get?id=7") != std::string::npos;
    };
    auto zoom = [&] { return window->summaryView()->getZoom(); };
    // A button to press, the tip it must show and the state it must reach. The optional before
    // step prepares the case and does nothing by default.
    struct Case {
        int32_t id;
        const char* tip;
        std::function<bool()> done;
        std::function<void()> before = [] {};
    };
    // The order is part of the test, as each case starts from the state the last one left: next,
    // next, previous ends at step 1, the zoom goes 100, 110, 100, and full screen is entered and
    // then left.
    const Case cases[] = {
        {33017, "Open the next feed item", [&] { return onRow(1); }},
        {33017, "Open the next feed item", [&] { return onRow(2); }},
        {33018, "Open the previous feed item", [&] { return onRow(1); }},
        {33014, "Show the channel summary", summaryLoaded},
        {33016, "Show or hide the channel's item pane", [&] { return window->getItemPaneSize() == 0; }},
        {33016, "Show or hide the channel's item pane", [&] { return window->getItemPaneSize() == 120; }},
        {33211, "Restore the normal web page size", [&] { return zoom() == 100; }},
        {33201, "Zoom into the web page", [&] { return zoom() == 110; }},
        {33200, "Zoom out from the web page", [&] { return zoom() == 100; }},
        {33053, "Channel window presentation options.",
         [&] { return menus == std::vector<std::string>{"presentationMenu"}; }},
        {33124, "Go into or out of full screen mode", [&] { return v.run.window.isFullScreen(); }},
        {33124, "Go into or out of full screen mode", [&] { return !v.run.window.isFullScreen(); }},
        {33015, "Update the channel now",
         [&] { return v.run.api->archive().getFeedItemCount(7) == 9 && v.run.uiFrame.beeps == beeps; },
         [&] {
             // The server reads the feed bodies on another thread, so the change is made under its
             // mutex. The new feed has items 1 to 9, one more than before, which gives the count
             // of 9 awaited above.
             std::lock_guard<std::mutex> guard(v.run.api->feedMutex);
             v.run.api->feedBodies["/7"] = api_test::rss("sports daily", chwin_test::rssItems(1, 9));
         }},
        // The open window follows the sheet's OK by itself.
        {33013, "Edit properties", [&] { return sheets == 1 && view->rowCount() == 2 && summaryLoaded(); }},
    };
    for (const Case& c : cases) {
        QAction* button = bar->findButton(c.id);
        ASSERT_NE(button, nullptr) << c.id;
        EXPECT_EQ(button->toolTip().toStdString(), c.tip) << c.id;
        EXPECT_TRUE(button->isEnabled()) << c.id;
        c.before();
        // Noted after the before step and ahead of the click, so only loads from the click itself
        // are counted.
        clickLoads = surface->loads.size();
        button->trigger();
        // The result may arrive from the update thread or through queued events, so the condition
        // is polled with events running instead of being checked once.
        EXPECT_TRUE(QTest::qWaitFor(c.done, 10000)) << c.id << " " << c.tip;
        // A page the button loaded is there before the next click.
        if (surface->loads.size() > clickLoads && surface->isLoading()) surface->finish("page");
    }
    setContextMenuHook(nullptr);
    CChannelMdiChildWnd::setPropertySheetOpener(nullptr);
    v.run.channel(7)->getSettings().setShowFeedItemsWindow(0);

    // The presentation button names itself beside its picture.
    auto* format = qobject_cast<QToolButton*>(bar->widgetForAction(bar->findButton(33053)));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->text().toStdString(), "Format");
    EXPECT_EQ(format->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

TEST(ChannelItemViewTest, TheContextMenuOffersTheUserToolsOnTheSelectedItem) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    CChannelItemView* view = window->itemView();
    uiLib::UserToolVector2 tools;
    tools.push_back(new uiLib::ItemMetadataUserTool("Copy title", "&Copy title"));
    tools.back()->setTemplate("{%ITEM-TITLE%}");
    // The tools must be saved before the menu is built. The test's own objects are deleted right
    // after, so nothing below may use their pointers.
    uiLib::saveUserTools(tools);
    tools.deleteAll();

    std::vector<std::string> seen;
    // Entries of a submenu are recorded as "parent/entry", one level deep, and disabled plain
    // entries get " (off)", so one list of texts shows both place and state.
    setContextMenuHook([&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) {
                for (QAction* tool : a->menu()->actions())
                    seen.push_back(a->text().toStdString() + "/" + tool->text().toStdString());
            } else if (!a->isSeparator()) {
                seen.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
            }
        }
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    view->list()->selectItem(0, true);
    view->showContextMenu(QPoint(10, 10));
    setContextMenuHook(nullptr);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "&Send to/&Copy title"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "&Mark as read"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Show &revisions (off)"), seen.end());

    // Chosen: the tool runs on the item (here without a clipboard host,
    // which it says).
    gui_test::RecordingSink sink;
    EXPECT_TRUE(view->onCommand(CChannelItemView::ID_USER_TOOL_FIRST));
    EXPECT_EQ(sink.texts.size(), 1u);
    // Saving an empty list removes the tool again, so it does not show up in the menus of later
    // tests.
    uiLib::saveUserTools(uiLib::UserToolVector2());
}

TEST(ChannelItemViewTest, ARowDragsOutAsAWorkpadItemAndAUrl) {
    ViewRun v;
    CChannelMdiChildWnd* window = v.open(7);
    ASSERT_NE(window, nullptr);
    // The caller owns the data that dragData returns, so it is held in a unique_ptr.
    std::unique_ptr<QMimeData> data(window->itemView()->list()->dragData(0));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(archive2::kWorkpadItemClipboardFormat)));
    // The name is also written out here, because programs exchanging drags depend on the text
    // itself and not on the constant.
    EXPECT_TRUE(data->hasFormat(QStringLiteral("application/x-rivno-workpaditem")));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_TRUE(data->urls().front().toString().startsWith("http://example.org/"));
    archive2::WorkpadItem back;
    const QByteArray bytes = data->data(QString::fromLatin1(archive2::kWorkpadItemClipboardFormat));
    // The bytes are read back into a fresh item, which shows that the drag carries the link and
    // the channel's guid in a form the receiver can decode.
    back.fromGlobalMemory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size()), {});
    EXPECT_EQ(back.getUrl(), data->urls().front().toString().toStdString());
    EXPECT_EQ(back.getParentChannelGuid(), v.run.channel(7)->getChannelGuid());
    EXPECT_EQ(window->itemView()->list()->dragData(99), nullptr) << "no such row";
}

TEST(ChannelItemViewTest, HostileTitlesGiveReadableRows) {
    const std::string huge(100000, 'x');
    // Four Hebrew letters in UTF-8, then a character reference for U+202E, the right-to-left
    // override, which can reverse how the text after it is shown.
    const std::string rtl = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D &#x202E;evil";
    FakeSurfaces surfaces;
    // This test needs its own feed for channel 12, so it sets up by hand what ViewRun would do and
    // has to undo it itself at the end.
    chwin_test::ChannelRun run{
        {{"/12", api_test::rss("odd", item(huge, "http://example.org/h", "h") + item(rtl, "http://example.org/r", "r") +
                                          item("tab&#9;line&#10;break", "http://example.org/c", "c"))}}};
    ASSERT_TRUE(run.api->updateAndWait(12, 3));
    auto docTemplate = CChannelDoc::makeDocTemplate(
        run.area, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* { return new CChannelMdiChildWnd(a, d); });
    CChannelDoc::setDocTemplate(docTemplate.get());
    run.window.show();
    CChannelDoc* document = CChannelDoc::openChannel(run.channel(12), true);
    auto* window = document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
    ASSERT_NE(window, nullptr);
    window->showMaximized();
    QCoreApplication::processEvents();
    CChannelItemView* view = window->itemView();
    ASSERT_EQ(view->rowCount(), 3);
    bool sawHuge = false;
    for (int i = 0; i < 3; ++i) {
        const QString text = view->list()->rows().text(i, 0);
        // The row is found by its length because the order is not assumed. The model's text keeps
        // all 100000 characters, while the display text may be at most kMaxShownChars and one
        // more.
        if (text.size() == 100000) {
            sawHuge = true;
            EXPECT_LE(view->list()->rows().data(view->list()->rows().index(i, 0), Qt::DisplayRole).toString().size(),
                      AppListModel::kMaxShownChars + 1);
        }
    }
    EXPECT_TRUE(sawHuge) << "the whole title is kept";
    // Sorting builds keys from these titles as well, so the drawing check that follows covers the
    // list after a sort.
    view->list()->onColumnClick(0);
    EXPECT_TRUE(gui_test::looksDrawn(chwin_test::screenshot(window, "itemViewHostileTitles")));
    // The same order as in ViewRun: windows first, then the template pointer, both before the
    // locals they refer to are destroyed.
    for (QMdiSubWindow* child : run.area->subWindowList()) delete child;
    CChannelDoc::setDocTemplate(nullptr);
    // The click above stored a sort for channel 12; it is cleared so that it does not stay with
    // the channel.
    channels::getChannelDesktopSettings(*run.channel(12)).setSortColumn(-1, true);
}

}  // namespace
