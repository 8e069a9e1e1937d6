// The channel document on the real engine: one document per channel through
// openChannel, the items loaded from the archive for the window's mode,
// feed updates held back while the user reads the active window, and the
// document's end when its channel is deleted.

#include "channelWindowTestSupport.h"

#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "options/globalOptions.h"
#include "pellard/shell/uiEvent.h"

#include <gtest/gtest.h>

namespace {

using chwin_test::ChannelRun;
using chwin_test::FakeChannelFrame;

// Channel 7 has three items, channel 1 none.
std::map<std::string, std::string> threeItemsOnSeven() {
    // This is only what the feed address serves. The items reach the archive when a test runs an
    // update, so channel 7 still has none in a test that merely opens it.
    return {{"/7", api_test::rss("sports daily", chwin_test::rssItems(1, 3))}};
}

// Follows the document registry through a whole life: refused opens, a first open, a repeated
// open, a second channel, a close, and an open while the old window is still going away.
TEST(ChannelDocumentTest, OpenChannelGivesOneDocumentPerChannel) {
    ChannelRun run(threeItemsOnSeven());
    channels::Channel* sport = run.channel(1);
    channels::Channel* daily = run.channel(7);
    ASSERT_TRUE(sport && daily);

    EXPECT_EQ(CChannelDoc::openChannel(nullptr, true), nullptr);
    EXPECT_EQ(CChannelDoc::openChannel(sport, false), nullptr) << "create false opens nothing";
    EXPECT_EQ(run.area->subWindowList().size(), 0);

    // The counter belongs to the channel's settings, so the test compares it with its value before
    // the open and not with a fixed number.
    const int32_t opensBefore = channels::getChannelDesktopSettings(*sport).getTotalChannelOpens();
    CChannelDoc* first = CChannelDoc::openChannel(sport, true);
    ASSERT_NE(first, nullptr);
    FakeChannelFrame* frame = ChannelRun::frameOf(first);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->channel, sport);
    EXPECT_EQ(first->getTitle(), "Sport news");
    EXPECT_EQ(first->getChannel(), sport);
    // The frame must know its channel before the first update reaches it, so setChannel has to be
    // the very first call.
    EXPECT_EQ(frame->calls.front(), "setChannel");
    EXPECT_NE(frame->joined().find("update 0"), std::string::npos) << frame->joined();
    EXPECT_EQ(channels::getChannelDesktopSettings(*sport).getTotalChannelOpens(), opensBefore + 1);
    EXPECT_TRUE(UiHandler::getCurrent()->isRegistered(first));
    // Opening takes the UI handler's update lock; this checks that it has been given back by the
    // time openChannel returns.
    EXPECT_FALSE(UiHandler::getCurrent()->isUpdating());

    // The same channel again: the same document, and nothing happens to it.
    const size_t callsBefore = frame->calls.size();
    // For a channel that is already open the create flag makes no difference. Neither call may
    // touch the frame or count as another open.
    EXPECT_EQ(CChannelDoc::openChannel(sport, true), first);
    EXPECT_EQ(CChannelDoc::openChannel(sport, false), first);
    EXPECT_EQ(frame->calls.size(), callsBefore);
    EXPECT_EQ(channels::getChannelDesktopSettings(*sport).getTotalChannelOpens(), opensBefore + 1);

    // A second channel with an item to show: its own window, the hint passed.
    const uint32_t itemId = 42;
    CChannelDoc* second = CChannelDoc::openChannel(daily, true, true, true, &itemId);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // Call 0 is setChannel, so the first update is call 1. It ends in the item id 42, where the
    // open without an item gave a plain \"update 0\".
    EXPECT_EQ(ChannelRun::frameOf(second)->calls.at(1), "update 65536 42");
    EXPECT_EQ(CChannelDoc::openDocumentCount(), 2u);
    EXPECT_EQ(CChannelDoc::findDocument(daily), second);

    // Closing the window ends the document and its registry entry.
    QPointer<FakeChannelFrame> closing(frame);
    frame->close();
    // The frame object still exists here, since it goes away later in the event loop. The lookup
    // must fail from the moment of closing and not from the moment of destruction.
    EXPECT_EQ(CChannelDoc::findDocument(sport), nullptr) << "a closed window's document is not found";
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
    EXPECT_EQ(CChannelDoc::findDocument(sport), nullptr);
    EXPECT_EQ(CChannelDoc::openDocumentCount(), 1u);

    // Opened again at once after a close: a new window, not the closing one.
    CChannelDoc* closed = CChannelDoc::openChannel(daily, false);
    ASSERT_EQ(closed, second);
    QPointer<CAppMdiChildWnd> goingAway(closed->getFrameWnd());
    goingAway->close();
    // No events have run since the close, so the old window may still exist beside the new one. An
    // open that reused it would hand out a document about to vanish.
    CChannelDoc* again = CChannelDoc::openChannel(daily, true);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->getFrameWnd(), goingAway.data());
    EXPECT_TRUE(QTest::qWaitFor([&] { return goingAway.isNull(); }, 10000));
    // The old document ends after the new one was listed for the same channel. Its clean-up must
    // remove its own entry only, or the channel would look closed while its new window is open.
    EXPECT_EQ(CChannelDoc::findDocument(daily), again) << "the old document's end leaves the new one listed";
}

TEST(ChannelDocumentTest, AChannelTheManagerDoesNotKnowGetsNoWindowAndTheCallerBeeps) {
    ChannelRun run;
    channels::Channel* tech = run.channel(12);
    ASSERT_NE(tech, nullptr);
    run.api->manager().deleteChannel(tech, &run.api->archive(), run.api->p->engine->getSearchIndex());
    EXPECT_EQ(CChannelDoc::openChannel(tech, true), nullptr);
    CChannelDoc::openAndShowItem(tech, 5, false);
    CChannelDoc::openAndShowItemPage(tech, 5, "http://example.org/5");
    // One beep for each of the two calls that show something. The openChannel call before them
    // must stay silent, or the count would be 3.
    EXPECT_EQ(run.uiFrame.beeps, 2);
    EXPECT_EQ(run.area->subWindowList().size(), 0);
    EXPECT_FALSE(UiHandler::getCurrent()->isUpdating());

    // No template (the program has no main frame yet): nothing opens either,
    // and the update lock is given back.
    CChannelDoc::setDocTemplate(nullptr);
    // Channel 1 is known to the manager, so the missing template is the one reason left for the
    // null result.
    EXPECT_EQ(CChannelDoc::openChannel(run.channel(1), true), nullptr);
    EXPECT_FALSE(UiHandler::getCurrent()->isUpdating());
}

TEST(ChannelDocumentTest, TheNavigationBarFollowsNavBarModeOnOpening) {
    struct Case {
        const char* mode;
        bool barVisible;
        bool toggled;
    };
    // Read as mode, bar at the start, change expected: \"2\" hides a visible bar and leaves a
    // hidden one alone, \"0\" shows a hidden bar, and \"1\" leaves a visible bar as it is.
    const Case cases[] = {{"2", true, true}, {"2", false, false}, {"0", false, true}, {"1", true, false}};
    ChannelRun run;
    for (const Case& c : cases) {
        run.frameStore.setVal("Global Options", "NavBarMode", c.mode);
        std::vector<uint32_t> commands;
        // The bar is made with the window; its visibility is the case's.
        auto factory = [&](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* {
            auto* frame = new FakeChannelFrame(a, d);
            auto* bar = new QWidget(frame->widget());
            frame->setNavBar(bar);
            bar->setVisible(c.barVisible);
            return frame;
        };
        auto docTemplate = CChannelDoc::makeDocTemplate(run.area, factory);
        CChannelDoc::setDocTemplate(docTemplate.get());
        // Qt counts a child widget as visible only while its ancestors are shown, so the main
        // window has to be on screen before the bar's state is read.
        run.window.show();
        CChannelDoc* document = CChannelDoc::openChannel(run.channel(1), true);
        ASSERT_NE(document, nullptr);
        CAppMdiChildWnd* frame = document->getFrameWnd();
        // The mode is applied from the event loop and not inside openChannel: here the bar still
        // has the state the factory gave it, and the change shows after processEvents.
        const bool before = frame->isNavBarVisible();
        EXPECT_EQ(before, c.barVisible) << c.mode;
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->isNavBarVisible() != before, c.toggled) << "NavBarMode " << c.mode;
        QPointer<CAppMdiChildWnd> closing(frame);
        frame->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
        // The template is local to this round, so the document class must let go of it before it
        // is destroyed.
        CChannelDoc::setDocTemplate(nullptr);
    }
}

TEST(ChannelDocumentTest, ItemsComeFromTheArchiveForTheWindowsModeAndHint) {
    ChannelRun run(threeItemsOnSeven());
    ASSERT_TRUE(run.api->updateAndWait(7, 3));
    channels::Channel* daily = run.channel(7);
    CChannelDoc* document = CChannelDoc::openChannel(daily, true);
    ASSERT_NE(document, nullptr);
    FakeChannelFrame* frame = ChannelRun::frameOf(document);
    EXPECT_EQ(document->getItemCount(), 0u) << "nothing before the first load";

    frame->mode = 0;  // all items
    document->loadItems(0, nullptr);
    const std::vector<uint32_t> ids = document->getItemIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_FALSE(document->isSingleItemShown());
    {
        // The shared lock is held both for the lookup and for the use of the returned pointer,
        // since the items belong to the document and a load replaces its list.
        CThreadSafetyExSharedLock guard(&document->itemLock());
        for (uint32_t id : ids) {
            archive::Item* item = document->findItem(id);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->getItemId(), id);
        }
        EXPECT_EQ(document->findItem(999999), nullptr) << "an id the document does not hold";
    }
    // The same ids as the archive gives for the channel's own presentation
    // (all items by default), without the window.
    std::vector<uint32_t> fromArchive;
    CChannelDoc::getFeedItemIdsFromArchive(daily, fromArchive);
    EXPECT_EQ(fromArchive, ids);
    // The archive's lists of the channel stay while the window shows them.
    ASSERT_NE(document->feedItemCacheLock(), nullptr);
    EXPECT_EQ(document->feedItemCacheLock()->getParentId(), 7u);
    EXPECT_EQ(archive::feedItemCacheLockCount(7), 1);

    // "Unread only" with one item read: two are listed; the read one asked
    // for is listed alone.
    run.api->archive().markItemAsViewed(ids[0]);
    frame->mode = 1;
    document->loadItems(0, nullptr);
    EXPECT_EQ(document->getItemCount(), 2u);
    // ids[0] is read, so the unread mode would leave it out. Asking for it by id overrides the
    // mode and lists that item alone.
    document->loadItems(0, &ids[0]);
    EXPECT_EQ(document->getItemIds(), std::vector<uint32_t>{ids[0]});
    EXPECT_TRUE(document->isSingleItemShown());

    // An item the archive does not have leaves the mode's list as it is.
    const uint32_t missing = 999999;
    // The single item of the previous load must not linger: the list returns to the two unread
    // items and the single-item flag is cleared.
    document->loadItems(0, &missing);
    EXPECT_EQ(document->getItemCount(), 2u);
    EXPECT_FALSE(document->isSingleItemShown());

    // "New only" lists the window's new items that are still unread.
    frame->mode = 2;
    // ids[0] is new but already read, and ids[1] is unread but not among the new ones, so only
    // ids[2] meets both conditions.
    frame->newItems = {ids[0], ids[2]};
    document->loadItems(0, nullptr);
    EXPECT_EQ(document->getItemIds(), std::vector<uint32_t>{ids[2]});
    // Five loads have run by now. A count of 1 shows that each gave back the lock of the one
    // before; otherwise the channel's cached lists would stay held after the window is gone.
    EXPECT_EQ(archive::feedItemCacheLockCount(7), 1) << "the previous lock was given back";
}

TEST(ChannelDocumentTest, AChannelWithoutItemsAndAnArchiveThatFailsLeaveTheWindowOpen) {
    ChannelRun run;
    CChannelDoc* document = CChannelDoc::openChannel(run.channel(1), true);
    ASSERT_NE(document, nullptr);
    const uint32_t hint = 5;
    // The hint names an item that this empty channel does not have. The load must still end
    // normally, with an empty list.
    document->loadItems(0, &hint);
    EXPECT_EQ(document->getItemCount(), 0u);
    EXPECT_TRUE(document->getItemIds().empty());

    // The archive cannot be reached: the message, an empty list, no throw.
    const shared::ChannelDesktopServices saved = shared::getChannelDesktopServices();
    shared::ChannelDesktopServices closed = saved;
    closed.archive = [] { return static_cast<archive2::ArchiveDb*>(nullptr); };
    shared::setChannelDesktopServices(closed);
    gui_test::RecordingSink sink;
    EXPECT_NO_THROW(document->loadItems(0, nullptr));
    // The services are global. They are restored before the ASSERT below, which leaves the test at
    // once on failure and would otherwise pass the closed archive on to later tests.
    shared::setChannelDesktopServices(saved);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "Can't load the feed items.\n\nthe archive is not open");
    EXPECT_EQ(document->getItemCount(), 0u);
    // A failed load costs the user the list but not the window: the document is still the one
    // registered for the channel.
    EXPECT_EQ(CChannelDoc::findDocument(run.channel(1)), document);

    std::vector<uint32_t> ids;
    shared::setChannelDesktopServices(closed);
    // The windowless variant meets the same closed archive and must also swallow the error,
    // leaving the ids empty.
    EXPECT_NO_THROW(CChannelDoc::getFeedItemIdsFromArchive(run.channel(1), ids));
    shared::setChannelDesktopServices(saved);
    EXPECT_TRUE(ids.empty());
}

TEST(ChannelDocumentTest, FeedUpdatesOfTheActiveWindowWaitUntilItIsLeft) {
    struct Case {
        bool active;
        bool userRequested;
        const char* disableDeferred;
        bool deferred;
        const char* update;  // the views' update, empty when none
    };
    // An update is held back in just one combination: the window is active, the user did not ask
    // for the update, and the debug switch is \"0\". Changing any one of the three lets it
    // through, as the other rows show. The number after \"update\" is 1 for an update the user
    // requested and 0 otherwise.
    const Case cases[] = {
        {true, false, "0", true, ""},          {false, false, "0", false, "update 0"},
        {true, true, "0", false, "update 1"},  {false, true, "0", false, "update 1"},
        {true, false, "1", false, "update 0"},
    };
    ChannelRun run;
    CChannelDoc* document = CChannelDoc::openChannel(run.channel(1), true);
    ASSERT_NE(document, nullptr);
    FakeChannelFrame* frame = ChannelRun::frameOf(document);
    for (const Case& c : cases) {
        gui_test::DebugSwitches debug;
        debug.set("DisableDeferredChannelSummaryUpdates", c.disableDeferred);
        run.uiFrame.active = c.active ? frame : nullptr;
        frame->calls.clear();
        // A deferred update leaves this flag set, so it is cleared before each case; otherwise the
        // first row would decide the result of the second.
        frame->pending = false;
        UiHandler::getCurrent()->fireEvent(ChannelFeedUpdatedUiEvent(run.channel(1), c.userRequested, false));
        EXPECT_EQ(frame->pending, c.deferred) << c.active << c.userRequested << c.disableDeferred;
        EXPECT_EQ(frame->joined(), c.update) << c.active << c.userRequested << c.disableDeferred;
    }
    // Another channel's update is not this window's business.
    frame->calls.clear();
    run.uiFrame.active = nullptr;
    // Requested by the user and with no active window, this update would certainly go through if
    // the document did not compare the channel.
    UiHandler::getCurrent()->fireEvent(ChannelFeedUpdatedUiEvent(run.channel(7), true, false));
    EXPECT_TRUE(frame->calls.empty());
    EXPECT_EQ(document->getHandlerName(), "CChannelDoc: Sport news");
}

TEST(ChannelDocumentTest, ARenamedChannelsWindowShowsTheNewName) {
    ChannelRun run;
    CChannelDoc* document = CChannelDoc::openChannel(run.channel(1), true);
    ASSERT_NE(document, nullptr);
    FakeChannelFrame* frame = ChannelRun::frameOf(document);
    channels::ChannelDisplayInfo info = run.channel(1)->getConfig().getPreferredDisplayInfo();
    info.displayName.setText("Sport, renamed");
    run.channel(1)->getConfig().setPreferredInfo(info);
    // Channel 1 already has its new name at this point, so a document that reread its title on
    // every event would show it now. The old title proves that the event's channel is checked.
    UiHandler::getCurrent()->fireEvent(ChannelConfigChangedUiEvent(run.channel(7)));
    EXPECT_EQ(frame->windowTitle(), "Sport news") << "another channel's change";
    UiHandler::getCurrent()->fireEvent(ChannelConfigChangedUiEvent(run.channel(1)));
    EXPECT_EQ(document->getTitle(), "Sport, renamed");
    EXPECT_EQ(frame->windowTitle(), "Sport, renamed");
}

TEST(ChannelDocumentTest, TheFocusGoesWhereTheOptionAndTheChannelSay) {
    struct Case {
        int32_t option;
        bool compact;
        int paneSize;
        const char* focus;
    };
    // The item list gets the focus when its pane has a size, unless option 1 meets a compact
    // summary. A pane of size 0 sends the focus to the summary even with option 0, as the last row
    // shows.
    const Case cases[] = {
        {0, false, 120, "focus items"},  {0, true, 120, "focus items"},  {1, false, 120, "focus items"},
        {1, true, 120, "focus summary"}, {1, false, 0, "focus summary"}, {0, false, 0, "focus summary"},
    };
    ChannelRun run;
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();
    const int32_t savedOption = basic.getChannelWindowInitialFocus();
    channels::Channel* sport = run.channel(1);
    CChannelDoc* document = CChannelDoc::openChannel(sport, true);
    FakeChannelFrame* frame = ChannelRun::frameOf(document);
    const shared::ChannelDesktopServices saved = shared::getChannelDesktopServices();
    for (const Case& c : cases) {
        basic.setChannelWindowInitialFocus(c.option);
        // River of news makes every channel's summary compact.
        shared::ChannelDesktopServices services = saved;
        services.enableRiverOfNews = c.compact;
        shared::setChannelDesktopServices(services);
        frame->paneSize = c.paneSize;
        frame->calls.clear();
        document->setInitialFocus(true);
        // The reload comes first in every case, so the focus is given after the views have been
        // refreshed.
        EXPECT_EQ(frame->joined(), std::string("reload; ") + c.focus) << c.option << c.compact << c.paneSize;
    }
    // The options are one instance for the whole process, so the saved value goes back for the
    // tests that follow.
    basic.setChannelWindowInitialFocus(savedOption);
    shared::setChannelDesktopServices(saved);
}

TEST(ChannelDocumentTest, ShowingAnItemScrollsTheSummaryAndMayHideTheList) {
    ChannelRun run;
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();
    const bool savedAutoHide = basic.getAutoHideFeedItems();
    const int32_t savedFocus = basic.getChannelWindowInitialFocus();
    basic.setChannelWindowInitialFocus(0);  // the item list
    CChannelDoc* document = CChannelDoc::openChannel(run.channel(1), true);
    FakeChannelFrame* frame = ChannelRun::frameOf(document);
    for (const bool autoHide : {false, true}) {
        basic.setAutoHideFeedItems(autoHide);
        frame->paneSize = 120;
        frame->calls.clear();
        document->showItem(17, false);
        // The order matters as well as the calls: the item is selected and the list focused, then
        // the summary scrolls to item 17, and the list is hidden last, when the option says so.
        EXPECT_EQ(frame->joined(),
                  std::string("select 17; focus items; summary '17' 17 select") + (autoHide ? "; hide" : ""));
    }
    basic.setAutoHideFeedItems(false);
    frame->paneSize = 120;
    frame->calls.clear();
    const int32_t opened = channels::getChannelDesktopSettings(*run.channel(1)).getTotalFeedItemsOpened();
    document->showItemPage(17, "http://example.org/17");
    // Showing an item's page neither selects the item in the list nor scrolls the summary. The
    // view goes to the address, and the item counts as opened once more.
    EXPECT_EQ(frame->joined(), "focus items; navigate http://example.org/17 focus");
    EXPECT_EQ(channels::getChannelDesktopSettings(*run.channel(1)).getTotalFeedItemsOpened(), opened + 1);
    frame->calls.clear();
    document->showSummary();
    EXPECT_EQ(frame->joined(), "summary ''");
    basic.setAutoHideFeedItems(savedAutoHide);
    basic.setChannelWindowInitialFocus(savedFocus);
}

TEST(ChannelDocumentTest, ADeletedChannelsWindowCloses) {
    ChannelRun run;
    channels::Channel* tech = run.channel(12);
    CChannelDoc* document = CChannelDoc::openChannel(tech, true);
    ASSERT_NE(document, nullptr);
    QPointer<CAppMdiChildWnd> frame(document->getFrameWnd());
    // Deleting through the manager and telling the windows are two steps here; the test fires the
    // event itself, and the document reacts to that.
    run.api->manager().deleteChannel(tech, &run.api->archive(), run.api->p->engine->getSearchIndex());
    UiHandler::getCurrent()->fireChannelDeleted(tech);
    // At once: no lookup finds the document of the deleted channel.
    EXPECT_EQ(CChannelDoc::findDocument(tech), nullptr);
    EXPECT_EQ(CChannelDoc::openChannel(tech, false), nullptr);
    // The window itself closes later, in the event loop, so its end is waited for, while the
    // lookups above had to fail without any events being processed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.isNull(); }, 10000));
    EXPECT_EQ(CChannelDoc::openDocumentCount(), 0u);
}

}  // namespace
