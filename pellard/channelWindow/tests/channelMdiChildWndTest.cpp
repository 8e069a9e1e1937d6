// The channel window on the real engine with a fake browser surface: its
// four layouts, the item pane hidden, shown, fitted and limited, the
// window's own presentation and what the channel's configuration changes do
// to it, the new items of the viewing, and the window's end.

#include "channelWindowTestSupport.h"
#include "fakeBrowserSurface.h"

#include "archive/item.h"
#include "channels/asyncItemContent.h"
#include "channels/channelDesktop.h"
#include "channels/channelSettings.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/shell/uiEvent.h"
#include "shared/channelDesktopSettings.h"

#include <QSplitter>

#include <gtest/gtest.h>

namespace {

using browser_test::FakeSurfaces;

// The engine with its three channels (channel 7 with eight items) and the
// channel window as the template's window.
struct WindowRun {
    FakeSurfaces surfaces;
    chwin_test::ChannelRun run;
    std::unique_ptr<AppMultiDocTemplate> docTemplate;
    explicit WindowRun(const std::string& debug = "")
        : run({{"/7", api_test::rss("sports daily", chwin_test::rssItems(1, 8))}}, debug) {
        EXPECT_TRUE(run.api->updateAndWait(7, 8));
        docTemplate = CChannelDoc::makeDocTemplate(
            run.area, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* { return new CChannelMdiChildWnd(a, d); });
        CChannelDoc::setDocTemplate(docTemplate.get());
        run.window.show();
    }
    ~WindowRun() {
        for (QMdiSubWindow* child : run.area->subWindowList()) delete child;
        CChannelDoc::setDocTemplate(nullptr);
    }
    CChannelMdiChildWnd* open(uint32_t id, int32_t layout = -1) {
        channels::getChannelDesktopSettings(*run.channel(id)).setChannelWindowLayout(layout);
        CChannelDoc* document = CChannelDoc::openChannel(run.channel(id), true);
        auto* window = document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
        if (window) {
            window->showMaximized();
            QCoreApplication::processEvents();
        }
        return window;
    }
};

TEST(ChannelMdiChildWndTest, FourLayoutsPlaceTheListAroundTheSummary) {
    struct Case {
        int32_t layout;
        Qt::Orientation orientation;
        int listIndex;
    };
    const Case cases[] = {{0, Qt::Vertical, 0},
                          {1, Qt::Horizontal, 0},
                          {2, Qt::Vertical, 1},
                          {3, Qt::Horizontal, 1},
                          {7, Qt::Vertical, 0}};
    WindowRun w;
    for (const Case& c : cases) {
        CChannelMdiChildWnd* window = w.open(7, c.layout);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->getLayout(), c.layout > 3 ? 0 : c.layout);
        EXPECT_EQ(window->splitter()->orientation(), c.orientation) << c.layout;
        EXPECT_EQ(window->splitter()->indexOf(window->itemView()), c.listIndex) << c.layout;
        EXPECT_EQ(window->itemView()->rowCount(), 8) << "the document's items are listed";
        EXPECT_EQ(window->getTitle(), "sports daily");
        window->setItemPaneSize(120);
        EXPECT_EQ(window->getItemPaneSize(), 120) << c.layout;
        if (c.layout <= 3) {
            const QImage shot = chwin_test::screenshot(window, "layout" + std::to_string(c.layout));
            EXPECT_TRUE(gui_test::looksDrawn(shot)) << c.layout;
        }
        QPointer<CChannelMdiChildWnd> closing(window);
        window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
    }
    EXPECT_EQ(CChannelDoc::lastClosedChannel(), w.run.channel(7));
}

TEST(ChannelMdiChildWndTest, TheItemPaneHidesShowsAndFits) {
    WindowRun w;
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();
    const int32_t savedMax = basic.getMaxItemViewSize();
    CChannelMdiChildWnd* window = w.open(7, 0);
    ASSERT_NE(window, nullptr);
    gui_test::RecordingSink sink;

    // Hidden and shown again: the exact size.
    window->setItemPaneSize(137);
    window->toggleItemPane();
    EXPECT_EQ(window->getItemPaneSize(), 0);
    window->toggleItemPane();
    EXPECT_EQ(window->getItemPaneSize(), 137);

    // Shown with no size remembered: fitted, limited to a quarter, with the hint.
    basic.setMaxItemViewSize(1);
    const int fit = window->getFitItemPaneSize();
    const int max = window->getMaxItemPaneSize();
    ASSERT_GT(fit, max) << "eight rows are more than a quarter of the window";
    window->hideItemPane();
    window->setItemPaneSize(0);
    window->toggleItemPane();
    EXPECT_EQ(window->getItemPaneSize(), max);
    ASSERT_EQ(sink.texts.size(), 1u) << "the SizeToFit hint";

    // The fit command twice within a second: the second fits every row.
    window->sizeToFitCommand(1000);
    EXPECT_EQ(window->getItemPaneSize(), max);
    window->sizeToFitCommand(1001);
    EXPECT_EQ(window->getItemPaneSize(), fit);
    window->sizeToFitCommand(1010);
    EXPECT_EQ(window->getItemPaneSize(), max);

    // The size is kept with the channel for its next window.
    EXPECT_EQ(channels::getChannelDesktopSettings(*w.run.channel(7)).getChannelItemViewHeight(), max);
    basic.setMaxItemViewSize(savedMax);
}

TEST(ChannelMdiChildWndTest, TheWindowsPresentationIsItsOwnUntilTheChannelsChanges) {
    WindowRun w;
    channels::Channel* daily = w.run.channel(7);
    daily->getSettings().setShowFeedItemsMode(-1);
    daily->getSettings().setFeedItemDescriptionFormat(-1);
    CChannelMdiChildWnd* window = w.open(7, 0);
    ASSERT_NE(window, nullptr);
    gui_test::RecordingSink sink;
    sink.answer = uiLib::IDNO;
    uiLib::CommandState state;

    // The mode already shown: nothing at all.
    EXPECT_TRUE(window->onCommand(CChannelMdiChildWnd::ID_UNREAD_ONLY));
    EXPECT_EQ(window->getRawShowFeedItemsMode(), 1);
    EXPECT_EQ(sink.texts.size(), 1u) << "the hint that offers it as the channel's own";
    EXPECT_EQ(daily->getSettings().getShowFeedItemsMode(false), -1) << "answered No";
    EXPECT_TRUE(window->onCommand(CChannelMdiChildWnd::ID_UNREAD_ONLY));
    EXPECT_EQ(sink.texts.size(), 1u) << "the same mode again does nothing";
    ASSERT_TRUE(window->onUpdateCommand(CChannelMdiChildWnd::ID_UNREAD_ONLY, state));
    EXPECT_EQ(state.checked, 1);

    // A time window, answered Yes: the channel's own from now on.
    sink.answer = uiLib::IDYES;
    EXPECT_TRUE(window->onCommand(CChannelMdiChildWnd::ID_ONE_WEEK + 3));  // 10 items
    EXPECT_EQ(window->getRawShowFeedItemsWindow(), -10);
    EXPECT_EQ(daily->getSettings().getShowFeedItemsWindow(false), -10);

    // A configuration change that leaves the mode keeps the window's mode;
    // one that changes it gives the window the new stored value.
    UiHandler::getCurrent()->fireEvent(ChannelConfigChangedUiEvent(daily));
    EXPECT_EQ(window->getRawShowFeedItemsMode(), 1);
    daily->getSettings().setShowFeedItemsMode(0);
    UiHandler::getCurrent()->fireEvent(ChannelConfigChangedUiEvent(daily));
    EXPECT_EQ(window->getRawShowFeedItemsMode(), 0);

    // The description formats are greyed unless the summary page is shown.
    browser_test::FakeBrowserSurface* surface = w.surfaces.last();
    surface->click("http://example.org/1");
    surface->finish("Item 1");
    ASSERT_TRUE(window->onUpdateCommand(CChannelMdiChildWnd::ID_EXCERPT, state));
    EXPECT_FALSE(state.enabled);
    window->showSummary();
    surface->finish("Sports daily");
    ASSERT_TRUE(window->onUpdateCommand(CChannelMdiChildWnd::ID_EXCERPT, state));
    EXPECT_TRUE(state.enabled);
    daily->getSettings().setShowFeedItemsWindow(0);
    daily->getSettings().setShowFeedItemsMode(-1);
}

TEST(ChannelMdiChildWndTest, NewItemsStayNewForTheViewingAndGoWithANewOnlyWindow) {
    WindowRun w;
    channels::Channel* daily = w.run.channel(7);
    std::vector<uint32_t> ids;
    CChannelDoc::getFeedItemIdsFromArchive(daily, ids);
    ASSERT_GE(ids.size(), 2u);
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*daily);
    // The update thread notes the new items after the archive holds them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.getNewFeedItems().empty(); }, 10000))
        << "the update brought new items";

    CChannelMdiChildWnd* window = w.open(7, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(desktop.getNewFeedItems().empty()) << "the channel lists them no longer";
    EXPECT_FALSE(window->getNewItems().empty());
    EXPECT_TRUE(window->isNewItem(*window->getNewItems().begin())) << "the window still does";

    // "New only", then closed: the channel's new items are cleared.
    gui_test::RecordingSink sink;
    sink.answer = uiLib::IDNO;
    window->onCommand(CChannelMdiChildWnd::ID_NEW_ONLY);
    desktop.addNewFeedItems({}, 0);
    QPointer<CChannelMdiChildWnd> closing(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
    EXPECT_TRUE(desktop.getNewFeedItems().empty());

    // A deleted channel's window closes.
    CChannelMdiChildWnd* tech = w.open(12, 0);
    ASSERT_NE(tech, nullptr);
    QPointer<CChannelMdiChildWnd> deleted(tech);
    channels::Channel* channel = w.run.channel(12);
    w.run.api->manager().deleteChannel(channel, &w.run.api->archive(), w.run.api->p->engine->getSearchIndex());
    UiHandler::getCurrent()->fireChannelDeleted(channel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return deleted.isNull(); }, 10000));
}

// The summary page's item content request goes with the window that shows
// the page, finished or still rendering: nothing reads it after the close,
// and it holds the page's whole item list until the engine's idle clean-up
// a quarter of an hour later.
TEST(ChannelMdiChildWndTest, ClosingTheWindowLetsItsPagesItemContentRequestGo) {
    // Each item of a request takes its worker a tenth of a second.
    WindowRun w("AsyncItemContentDelay=100\n");
    struct Case {
        uint32_t channel;
        uint32_t items;
        bool running;  // the worker still renders when the window closes
    };
    const Case cases[] = {{7, 1, false}, {12, 2000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        CChannelMdiChildWnd* window = w.open(c.channel, 0);
        ASSERT_NE(window, nullptr);
        // As the page call makes it and the engine tells the window.
        auto items = std::make_unique<archive::ItemList>(true);
        for (uint32_t id = 1; id <= c.items; ++id) {
            auto item = std::make_unique<archive::Item>();
            item->setItemId(id);
            items->add(std::move(item));
        }
        auto request = channels::createAsyncItemContentRequest(w.run.channel(c.channel), 0, 0, 0, std::move(items), 0,
                                                               nullptr, std::make_unique<channels::AsyncItemTemplates>());
        const int32_t id = request->getId();
        channels::startAsyncItemContentRequest(request);
        window->setAsyncItemContentRequestId(static_cast<uint32_t>(id));
        if (!c.running) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !request->isRunning(); }, 10000));
        }
        ASSERT_EQ(request->isRunning(), c.running);

        QPointer<CChannelMdiChildWnd> closing(window);
        window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
        EXPECT_EQ(channels::internal::findAsyncItemContentRequest(id), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !request->isRunning(); }, 10000)) << "the worker stops";
        EXPECT_TRUE(request->isCancelled());
    }
}

}  // namespace
