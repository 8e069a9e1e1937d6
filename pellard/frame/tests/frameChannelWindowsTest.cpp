// The main frame opens channel windows: with the real engine on a home of
// the test's own and its channels served from 127.0.0.1, the engine's
// request for a channel by its local id and the frame's own message open
// the channel's window in the MDI area, listing the channel's items and
// loading its summary page; an unknown id is reported to the caller.

#include "../../app/tests/appBusSupport.h"
#include "../../app/tests/appTestSupport.h"
#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "frameTestSupport.h"

#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/app/bridgeMessages.h"
#include "pellard/app/feedEngineBinding.h"
#include "pellard/app/pellardApp.h"
#include "pellard/app/uiHandler.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "testing/loopbackHttpServer.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

std::string feedOf(const std::string& title, int items) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://example.org/</link><description>d</description>";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
               "</link><guid>" + title + "-" + n + "</guid><description>Body " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

}  // namespace

TEST(FrameChannelWindows, TheEnginesRequestAndTheFramesMessageOpenAChannelsWindow) {
    Server server([&](const Server::Request& request) {
        const std::string name = request.target.substr(1);
        return Server::reply(200, "OK", feedOf(name, name == "alpha" ? 3 : 1),
                             {{"Content-Type", "application/rss+xml"}});
    });
    app_test::ScopedHome home;
    home.prepareProfile("", "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    for (const char* name : {"alpha", "beta", "gamma"})
        home.write(std::string("cfg/rivno/Channels/") + name + ".channel",
                   "[Config]\nRssChannelUrl=" + server.url(std::string("/") + name) + "\n");

    browser_test::FakeSurfaces surfaces;
    FeedEngineBinding engine;
    options::GlobalOptions globalOptions;
    gui_test::RecordingSink sink;
    AppEnvironment env;
    env.engine = &engine;
    env.options = &globalOptions;
    env.openLogFile = false;
    env.installCrashHandler = false;
    env.instanceSocketPath = home.socketPath();
    auto app = std::make_unique<CPellardApp>(std::move(env));
    ASSERT_TRUE(app->initInstance());
    CMainFrame& frame = *app->mainWindow();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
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
        60000));
    ASSERT_NE(CChannelDoc::docTemplate(), nullptr) << "the frame installs the channel window template";
    frame.show();

    // The engine's request, by local channel id, as the local HTTP
    // interface sends it.
    std::unique_ptr<uiLib::MessagePayload> request = std::make_unique<bridgeMessages::OpenChannelPayload>();
    std::shared_ptr<bridgeMessages::ErrorText> answer =
        static_cast<bridgeMessages::OpenChannelPayload*>(request.get())->error;
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), alpha->getLocalChannelId(), request);
    EXPECT_FALSE(answer->set);
    CChannelDoc* document = CChannelDoc::findDocument(alpha);
    ASSERT_NE(document, nullptr);
    auto* window = dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getChannel(), alpha);
    EXPECT_EQ(window->itemView()->rowCount(), 3);
    EXPECT_EQ(UiHandler::frame().activeChannelWindowChannel(), alpha);
    // Its summary page from the program's own interface.
    browser_test::FakeBrowserSurface* surface = surfaces.last();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !surface->loads.empty(); }, 10000));
    EXPECT_TRUE(CChannelBrowserView::isSummaryPageUrl(surface->loads.back(), channels::getLocalPortNo()))
        << surface->loads.back();
    EXPECT_NE(surface->loads.back().find("?id=" + std::to_string(alpha->getLocalChannelId())), std::string::npos);

    // Asked again: the same window.
    std::unique_ptr<uiLib::MessagePayload> again = std::make_unique<bridgeMessages::OpenChannelPayload>();
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), alpha->getLocalChannelId(), again);
    EXPECT_EQ(CChannelDoc::openDocumentCount(), 1u);

    // An id no channel has: the text goes back to the caller.
    std::unique_ptr<uiLib::MessagePayload> unknown = std::make_unique<bridgeMessages::OpenChannelPayload>();
    std::shared_ptr<bridgeMessages::ErrorText> unknownAnswer =
        static_cast<bridgeMessages::OpenChannelPayload*>(unknown.get())->error;
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), 99999, unknown);
    EXPECT_TRUE(unknownAnswer->set);
    EXPECT_EQ(unknownAnswer->text, "Can't find the channel: lci=99999");

    // The frame's own message with the channel, and the UI handler's way.
    std::unique_ptr<uiLib::MessagePayload> open = std::make_unique<bridgeMessages::ChannelPayload>(beta);
    frame.onMessage(uiLib::WM_APP + 0x3F, 0, open);
    ASSERT_NE(CChannelDoc::findDocument(beta), nullptr);
    EXPECT_TRUE(UiHandler::frame().openChannelWindow(beta, false));
    EXPECT_EQ(UiHandler::frame().childWindowCount(), 2);
    EXPECT_TRUE(sink.texts.empty()) << sink.texts.front();

    frame.resize(900, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&frame, "frameChannelWindow")));

    app->exitInstance();
    app.reset();
    app_test::reopenMessageBus();
}
