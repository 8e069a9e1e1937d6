// The main frame with the real engine on a home of the test's own, its
// channels served from 127.0.0.1: the engine's events reach the frame on
// the GUI thread, the Logs bar gets the lines that name and count the
// channels, each updated channel's unread count is in the status bar by
// the next tick, and a hook library's request for an update reaches the
// channel.

#include "frameTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "archive/item.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelEvents.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/channelState.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/frame/frameNotification.h"
#include "pellard/frame/frameTickClock.h"
#include "pellard/frame/mainFrameRunning.h"
#include "pellard/frame/outputBar.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/widgets/appStatusBar.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Server = testing_support::LoopbackHttpServer;

std::string rssFeed(const std::string& title, int items) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://example.org/</link><description>d</description>";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
               "</link><guid>" + title + "-" + n + "</guid><description>Body " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

bool hasLineEndingWith(const std::vector<std::string>& lines, const std::string& end) {
    for (const std::string& line : lines)
        if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return true;
    return false;
}

}  // namespace

TEST(MainFrameEngine, EngineEventsReachTheFrameAndUpdatedChannelsShowTheirUnreadCounts) {
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    std::map<std::string, int> requests;
    Server server([&](const Server::Request& request) {
        {
            std::unique_lock<std::mutex> guard(mutex);
            ++requests[request.target];
            // Held, the channel stays in the update queue until the test
            // lets it go.
            released.wait_for(guard, std::chrono::seconds(60), [&] { return !hold; });
        }
        const std::string name = request.target.substr(1);
        return Server::reply(200, "OK", rssFeed(name, name == "alpha" ? 3 : 1),
                             {{"Content-Type", "application/rss+xml"}});
    });
    auto requestsOf = [&](const std::string& target) {
        std::lock_guard<std::mutex> guard(mutex);
        return requests[target];
    };

    gui_test::RealApplication real("", "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    for (const char* name : {"alpha", "beta"})
        real.home.write(std::string("cfg/rivno/Channels/") + name + ".channel",
                        "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name) + "\n");
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    auto* clock = new ManualTickClock;
    frame.useTickClock(std::unique_ptr<FrameTickClock>(clock));
    ASSERT_NE(frame.engine(), nullptr);
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);

    // Both channels update; their recounts come back to the frame.
    auto channelNamed = [&](const std::string& file) -> channels::Channel* {
        for (channels::Channel* c : manager->getChannels())
            if (c->getChannelFilename().fileName() == file) return c;
        return nullptr;
    };
    channels::Channel* alpha = nullptr;
    channels::Channel* beta = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alpha = channelNamed("alpha.channel");
            beta = channelNamed("beta.channel");
            return alpha && beta && frame.unreadCount(alpha) == 3 && frame.unreadCount(beta) == 1;
        },
        60000))
        << "alpha " << (alpha ? frame.unreadCount(alpha) : -2) << ", beta " << (beta ? frame.unreadCount(beta) : -2);
    EXPECT_TRUE(CMainFrame::channelManagerStarted());

    // One tick: nothing is queued now. A recount made behind the person's
    // back puts nothing on the status bar (it stayed there, naming a
    // channel deleted since).
    clock->advance(250);
    EXPECT_EQ(frame.appStatusBar()->paneText(2), "");
    const std::string status = frame.appStatusBar()->paneText(0);
    EXPECT_EQ(status.find("unread item"), std::string::npos) << status;

    // The lines that name and count the channels, made with the engine's
    // channel manager, are in the Logs bar; an offline item's too.
    std::unique_ptr<uiLib::MessagePayload> offline =
        std::make_unique<bridgeMessages::TEventPayload<channels::Event>>(
            std::make_unique<channels::EndDownloadOfflineFeedItemEvent>(0, alpha, "alpha item 0"));
    frame.onMessage(bridgeMessages::id(bridgeMessages::kForwardedChannelEvent), 0, offline);
    const std::vector<std::string> lines = COutputBar::paneLines(frame.outputBar()->activityPane());
    EXPECT_TRUE(hasLineEndingWith(lines, "Rivno started OK: 2 channels loaded.")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(hasLineEndingWith(lines, "Updated \"alpha\" OK (received 3 new items)."))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(hasLineEndingWith(lines, "Updated \"beta\" OK (received 1 new item)."));
    EXPECT_TRUE(hasLineEndingWith(lines, "Downloaded \"alpha item 0\" (alpha) for offline reading."));

    // A hook library asks for an update of its channel: the channel is
    // fetched again, and while its answer is held the tick counts it in
    // the updating pane. A cookie of no channel changes nothing.
    {
        std::lock_guard<std::mutex> guard(mutex);
        hold = true;
    }
    const int before = requestsOf("/alpha");
    // The request comes as a library's comes, on the thread that reads the
    // call host's answers.
    std::thread reader([alpha] {
        channels::passHookHostRequest(static_cast<int32_t>(uiLib::WM_APP + 0x66),
                                      {static_cast<int64_t>(reinterpret_cast<uintptr_t>(alpha))});
    });
    reader.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requestsOf("/alpha") > before; }, 60000));
    clock->advance(250);
    EXPECT_EQ(frame.appStatusBar()->paneText(2), "Updating 1 channel...");
    EXPECT_TRUE(frame.appStatusBar()->paneShowsIcon(2));
    {
        std::lock_guard<std::mutex> guard(mutex);
        hold = false;
    }
    released.notify_all();
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->getQueuedChannelCount() == 0; }, 60000));
    clock->advance(250);
    EXPECT_EQ(frame.appStatusBar()->paneText(2), "");
    std::unique_ptr<uiLib::MessagePayload> stray =
        std::make_unique<HookCallbackPayload>(reinterpret_cast<uintptr_t>(alpha) + 8, 0);
    EXPECT_EQ(frame.onMessage(uiLib::WM_APP + 0x66, 0, stray), 0);

    // New items and errors of a real channel become the notifications its
    // desktop settings and the options ask for.
    std::vector<FrameNotification> notes;
    frame.setNotificationSink([&](const FrameNotification& n) { notes.push_back(n); });
    auto forward = [&](std::unique_ptr<channels::Event> event) {
        std::unique_ptr<uiLib::MessagePayload> p =
            std::make_unique<bridgeMessages::TEventPayload<channels::Event>>(std::move(event));
        frame.onMessage(bridgeMessages::id(bridgeMessages::kForwardedChannelEvent), 0, p);
    };
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*alpha);
    desktop.setNotifyOnNewItem(true);
    desktop.setConsolidateMultipleItems(false);
    real.options.basic().setShowNotificationBalloons(true);
    real.options.basic().setMaxNotificationBalloonNewFeedItems(3);
    std::vector<std::unique_ptr<archive::Item>> items;
    std::vector<archive::Item*> itemList;
    for (int i = 0; i < 5; ++i) {
        items.push_back(std::make_unique<archive::Item>());
        items.back()->setItemId(static_cast<uint32_t>(900 + i));
        items.back()->setUrl("http://example.org/new/" + std::to_string(i));
        itemList.push_back(items.back().get());
    }
    forward(std::make_unique<channels::NewFeedItemEvent>(0, alpha, itemList[0], 0, 0x01));
    forward(std::make_unique<channels::NewFeedItemEvent>(0, alpha, itemList[1], 1, 0x04));  // no notifications
    forward(std::make_unique<channels::ConsolidatedNewFeedItemsEvent>(0, alpha, itemList, 0));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, FrameNotification::Kind::newFeedItem);
    EXPECT_EQ(notes[0].title, "http://example.org/new/0");  // no title: the URL
    EXPECT_EQ(notes[0].text, "alpha");
    EXPECT_EQ(notes[0].channel, alpha);
    EXPECT_EQ(notes[0].itemId, 900u);
    EXPECT_TRUE(notes[0].userRequested);
    desktop.setConsolidateMultipleItems(true);
    forward(std::make_unique<channels::NewFeedItemEvent>(0, alpha, itemList[0], 0, 0));
    forward(std::make_unique<channels::ConsolidatedNewFeedItemsEvent>(0, alpha, itemList, 0));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].kind, FrameNotification::Kind::consolidatedNewFeedItems);
    EXPECT_EQ(notes[1].title, "alpha");
    EXPECT_EQ(notes[1].text,
              "\xE2\x80\xA2 http://example.org/new/0\n\xE2\x80\xA2 http://example.org/new/1\n"
              "\xE2\x80\xA2 http://example.org/new/2\n\nand 2 more...");
    // An error is notified for three failures in a row, from the fourth
    // only logged.
    alpha->getState().setNConsecutiveUpdateErrors(3);
    forward(std::make_unique<channels::ChannelErrorEvent>(0, alpha, "Can't reach the server", "connection refused"));
    alpha->getState().setNConsecutiveUpdateErrors(4);
    forward(std::make_unique<channels::ChannelErrorEvent>(0, alpha, "Can't reach the server", ""));
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].title, "alpha");
    EXPECT_EQ(notes[2].text, "Can't reach the server\nconnection refused");
    int errorLines = 0;
    for (const std::string& line : COutputBar::paneLines(frame.outputBar()->errorsPane()))
        errorLines += line.find("\"alpha\" error: Can't reach the server") != std::string::npos;
    EXPECT_EQ(errorLines, 2);  // both logged

    // Without a balloon (the channel's or the options' choice) the first new
    // item of an update still gives the channel's sound and animation, once.
    struct AlertCase {
        const char* what;
        bool notify, balloons, consolidate;
    };
    for (const AlertCase& c : {AlertCase{"the channel asks for no balloon", false, true, false},
                               AlertCase{"balloons are off", true, false, false},
                               AlertCase{"consolidated, no balloon", false, true, true}}) {
        SCOPED_TRACE(c.what);
        notes.clear();
        desktop.setNotifyOnNewItem(c.notify);
        real.options.basic().setShowNotificationBalloons(c.balloons);
        desktop.setConsolidateMultipleItems(c.consolidate);
        for (int32_t index : {0, 1})
            forward(std::make_unique<channels::NewFeedItemEvent>(0, alpha, itemList[index], index, 0));
        forward(std::make_unique<channels::ConsolidatedNewFeedItemsEvent>(0, alpha, itemList, 0));
        // Items the user asked not to be told of give nothing either.
        forward(std::make_unique<channels::NewFeedItemEvent>(0, alpha, itemList[0], 0, 0x04));
        forward(std::make_unique<channels::ConsolidatedNewFeedItemsEvent>(0, alpha, itemList, 0x04));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].kind, FrameNotification::Kind::newItemAlert);
        EXPECT_EQ(notes[0].channel, alpha);
    }
    desktop.setNotifyOnNewItem(true);
    real.options.basic().setShowNotificationBalloons(true);
    desktop.setConsolidateMultipleItems(false);
}
