// My Channels over the real engine on a profile of its own, with a feed
// served from 127.0.0.1: a channel the engine adds shows in the tree as
// soon as the main window has taken the engine's message, its unviewed
// count follows its updates (counted on the archive worker), a search
// agent that matches its items marks it, and the channel's deletion
// removes it.

#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelEvents.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "channels/channelState.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/tests/realApplication.h"
#include "search/query.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/messageBus.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::string rss(int items) {
    std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback news</title>"
        "<link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        body += "<item><title>Item " + std::to_string(i) + "</title><link>http://127.0.0.1/item" + std::to_string(i) +
                "</link><guid>item-" + std::to_string(i) + "</guid><description>Text</description></item>";
    return body + "</channel></rss>";
}

// Counts the ends of channel updates (the engine raises them on its
// update threads, after the items are saved).
struct UpdateEnds : channels::EventListener {
    UpdateEnds() : channels::EventListener("MyChannelsEngineTest") {}
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override { ++ends; }
    std::atomic<int> ends{0};
};

// Turns the event loop and the bus until the condition holds (capped).
bool settle(const std::function<bool()>& condition, int capSeconds = 60) {
    return app_test::waitUntil(
        [&] {
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            return condition();
        },
        capSeconds);
}

TEST(MyChannelsWithTheEngine, ChannelsAppearFollowTheirCountsAndGo) {
    gui_test::RealApplication real("ShowUnreadItemsInMyChannels=1\n");
    options::GlobalOptions& shared = options::GlobalOptions::instance();
    shared.basic().setShowUnreadItemsInMyChannels(true);
    std::atomic<int> items{3};
    testing_support::LoopbackHttpServer server([&](const testing_support::LoopbackHttpServer::Request&) {
        return testing_support::LoopbackHttpServer::reply(200, "OK", rss(items.load()),
                                                          {{"Content-Type", "application/rss+xml"}});
    });

    ASSERT_TRUE(real.start());
    feedEngine::FeedEngine& feeds = feedEngine::FeedEngine::instance();
    ASSERT_TRUE(settle([&] { return feeds.getChannelManager() && feeds.getChannelManager()->isActive(); }));
    auto* bar = dynamic_cast<CWorkspaceBar*>(real.frame().workspaceBar());
    ASSERT_NE(bar, nullptr);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();

    // Added by the engine (as the new channel wizard's last step does), the
    // channel is in the tree once the main window has its message.
    channels::ChannelManager& manager = *feeds.getChannelManager();
    UpdateEnds updates;
    manager.addHandler(&updates);
    channels::Channel* channel = channels::createChannelForUrl(manager, server.url("/feed.xml"), nullptr, nullptr);
    ASSERT_NE(channel, nullptr);
    BackendUiCallback::instance().onChannelAdded(channel);
    uiLib::MessageBus::instance().dispatchPending();
    ASSERT_EQ(pane->manager().channelItems(channel).size(), 1u);
    EXPECT_EQ(pane->currentItem(), *pane->manager().channelItems(channel).begin());

    // Each update: the frame's forwarded event (played here) asks for a
    // new count; the archive worker's answer sets the image.
    const auto updateAndCount = [&](int expectedImage) {
        const int before = updates.ends.load();
        ASSERT_TRUE(manager.requestUpdate(channel, channels::kUpdateUserRequested));
        ASSERT_TRUE(settle([&] { return updates.ends.load() > before; }));
        // (Told as not asked for: the window that a requested update opens
        // is not in the program yet.)
        UiHandler::getCurrent()->fireChannelFeedUpdated(channel, false, false);
        EXPECT_TRUE(settle(
            [&] {
                const auto shown = pane->manager().channelItems(channel);
                return !shown.empty() && pane->itemImage(*shown.begin()) == expectedImage;
            },
            30))
            << "image " << pane->itemImage(*pane->manager().channelItems(channel).begin()) << " cached "
            << channels::getChannelDesktopSettings(*channel).getCachedUnviewedCount() << " pending "
            << feedEngine::ArchiveDbWorkerThread::instance().isCountUnviewedPending(channel);
    };
    updateAndCount(ChannelsTreeCtrlManager::kImageSearchMatch + 3);
    items = 5;
    updateAndCount(ChannelsTreeCtrlManager::kImageSearchMatch + 5);

    // A run of the search agents marks the channels whose shown items an
    // agent matched (the analysis runs on the search manager's thread).
    search::SearchManager* agents = feeds.getSearchManager();
    ASSERT_NE(agents, nullptr);
    auto agent = std::make_unique<search::SearchAgent>(agents);
    agent->setName("Loopback text");
    agent->setQuery(search::Query("Text", true, 0x600));
    search::SearchAgent* added =
        real.frame().globalOptions().addSearchAgentToMySearches(std::move(agent), false, false);
    ASSERT_NE(added, nullptr);
    // The program runs its agents once the index has taken the update's
    // items (the manager's idle check waits for that): so does the test.
    ASSERT_TRUE(settle([&] { return !manager.hasIndexWork(); }));
    agents->requestRunAgent(added);
    EXPECT_TRUE(settle([&] { return pane->hasMatchingAgents(channel); }, 60));
    EXPECT_EQ(pane->getMatchingSearchAgents(channel), std::vector<std::string>{"Loopback text"});
    EXPECT_TRUE(settle([&] {
        const auto shown = pane->manager().channelItems(channel);
        return !shown.empty() && pane->itemImage(*shown.begin()) == ChannelsTreeCtrlManager::kImageSearchMatch;
    }));

    // Deleted as the program deletes (queued on the archive worker): the
    // engine tells the window, the tree drops it, and a late event of the
    // update before does not bring it back.
    const std::string guid = channel->getChannelGuid();
    channels::deleteChannel(*channel, false);
    EXPECT_TRUE(settle([&] { return manager.findChannelByGuid(guid) == nullptr; }));
    UiHandler::getCurrent()->fireChannelFeedUpdated(channel, false, false);
    uiLib::MessageBus::instance().dispatchPending();
    EXPECT_TRUE(pane->manager().channelItems(channel).empty());

    manager.removeHandler(&updates);
    shared.basic().setShowUnreadItemsInMyChannels(false);
}

}  // namespace
