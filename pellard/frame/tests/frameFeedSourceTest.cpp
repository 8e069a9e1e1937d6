// A channel's last feed shown from the frame with the real engine: "Show
// last feed" on the current channel opens its summary page in a window
// titled after it, My Channels' middle button and the notification click
// show the feed's own text or page, the property pages' button says when a
// channel has had no feed yet, and the program's resource downloads run as
// jobs of the engine's job manager.

#include "../../channelWindow/tests/fakeBrowserSurface.h"
#include "frameTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/middleMouseButtonHandler.h"
#include "shared/basicOptions.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using FrameFeedSourceServer = testing_support::LoopbackHttpServer;

std::string frameFeedSourceFeedOf(const std::string& title, int items) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://example.org/</link><description>d</description>";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
               "</link><guid>" + title + "-" + n + "</guid><description>Body " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

// The local file a file: URL names.
std::string frameFeedSourcePathOf(const std::string& url) {
    return url.rfind("file://", 0) == 0 ? url.substr(7) : std::string();
}

}  // namespace

TEST(FrameFeedSource, TheLastFeedAsAPageOrAsTextAndResourceDownloadsQueued) {
    FrameFeedSourceServer server([&](const FrameFeedSourceServer::Request& request) {
        if (request.target == "/alpha")
            return FrameFeedSourceServer::reply(200, "OK", frameFeedSourceFeedOf("alpha", 2),
                                                {{"Content-Type", "text/xml"}});
        if (request.target == "/packs.xml")
            return FrameFeedSourceServer::reply(200, "OK", "<packs/>", {{"Content-Type", "text/xml"}});
        return FrameFeedSourceServer::reply(404, "Not Found", "gone");
    });
    browser_test::FakeSurfaces surfaces;
    // The shipped summary template (the test program has no install folder).
    struct Template {
        Template() {
            shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
                tools::Path(testing_support::sourceDir() + "/Resources/Channel Summary Templates/Vediz.template"));
        }
        ~Template() { shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path()); }
    } shippedTemplate;
    gui_test::RealApplication real("", "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    real.home.write("cfg/rivno/Channels/alpha.channel", "[Config]\nRssChannelUrl=" + server.url("/alpha") + "\n");
    real.home.write("cfg/rivno/Channels/silent.channel", "[Config]\nRssChannelUrl=" + server.url("/silent") + "\n");
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    auto channelNamed = [&](const std::string& file) -> channels::Channel* {
        for (channels::Channel* c : manager->getChannels())
            if (c->getChannelFilename().fileName() == file) return c;
        return nullptr;
    };
    channels::Channel* alpha = nullptr;
    channels::Channel* silent = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alpha = channelNamed("alpha.channel");
            silent = channelNamed("silent.channel");
            return alpha && silent && frame.unreadCount(alpha) == 2;
        },
        60000));
    frame.show();

    // With the Control Center hidden, the active channel window's channel
    // is the current object.
    frame.workspaceBar()->hide();
    std::unique_ptr<uiLib::MessagePayload> open = std::make_unique<bridgeMessages::OpenChannelPayload>();
    frame.onMessage(bridgeMessages::id(bridgeMessages::kOpenChannel), alpha->getLocalChannelId(), open);
    ASSERT_NE(CChannelDoc::findDocument(alpha), nullptr);
    EXPECT_TRUE(frame.router().update(FrameDesktop::kCmdShowLastFeed).enabled);

    // Show last feed: the summary page of its last feed, in a window of
    // its own.
    const std::string title = "Last feed for " + channels::getShortChannelName(alpha, false);
    EXPECT_TRUE(frame.runCommand(FrameDesktop::kCmdShowLastFeed));
    ASSERT_NE(CSimpleBrowserDoc::findOrCreate(title, false, false, false), nullptr) << title;
    browser_test::FakeBrowserSurface* surface = surfaces.last();
    ASSERT_FALSE(surface->loads.empty());
    const std::string page = frameFeedSourcePathOf(surface->loads.back());
    ASSERT_TRUE(page.size() > 5 && page.substr(page.size() - 5) == ".html") << surface->loads.back();
    const std::string html = frame_test::readFile(page);
    EXPECT_NE(html.find("alpha item 0"), std::string::npos) << html.substr(0, 600);
    EXPECT_NE(html.find("alpha item 1"), std::string::npos);
    EXPECT_TRUE(real.sink.texts.empty());

    // My Channels' middle button: the feed's own text, the same window.
    const size_t windows = frame.mdiArea()->subWindowList().size();
    ASSERT_TRUE(middleClickChannelActions().showFeedXml);
    EXPECT_TRUE(middleClickChannelActions().showFeedXml(alpha));
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), windows);
    const std::string text = frameFeedSourcePathOf(surface->loads.back());
    ASSERT_NE(text, page);
    EXPECT_EQ(std::filesystem::path(text).extension(), ".txt");
    EXPECT_EQ(frame_test::readFile(text), frame_test::readFile(alpha->getXmlFilename().str()));
    EXPECT_NE(frame_test::readFile(text).find("<rss"), std::string::npos);

    // The error balloon's click: the page again, the earlier page replaced.
    frame.desktop().showLastFeed(alpha, false);
    const std::string again = frameFeedSourcePathOf(surface->loads.back());
    EXPECT_NE(again, page);
    EXPECT_NE(frame_test::readFile(again).find("alpha item 0"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(page)) << "the channel keeps only its latest page";

    // A channel with no feed yet: said, no window.
    ASSERT_TRUE(sheets::canShowFeedSource());
    sheets::showFeedSource(silent, nullptr, false);
    ASSERT_EQ(real.sink.texts.size(), 1u);
    EXPECT_EQ(real.sink.texts[0], channels::getShortChannelName(silent, false) + " has not had any updates yet.");
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), windows);
    // Its feed text does not exist either: the reason is shown.
    sheets::showFeedSource(silent, nullptr, true);
    EXPECT_EQ(real.sink.texts.size(), 2u);

    // A resource download goes to the job manager, which saves the file.
    ResourceDownloadJob job;
    job.kind = ResourceDownloadJob::channelPacksIndex;
    job.name = "Downloading the latest channel packs.";
    job.url = server.url("/packs.xml");
    job.targetFile = real.home.path() + "/packs.xml";
    frame.mainProgram().queueDownload(job);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame_test::readFile(job.targetFile) == "<packs/>"; }, 30000));
}
