// With ReloadMetadataModulesOnChannelUpdate set, a requested channel update
// (the Tasks pane's "Update now", a hook's request) first reads the
// metadata modules of the options again, so that a module edited while the
// program runs is the one the archive uses.

#include "frameTestSupport.h"
#include "pellard/tests/realApplication.h"

#include "archive/metadataInfoTable.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/shell/mainProgramActions.h"
#include "testing/loopbackHttpServer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using MetadataReloadServer = testing_support::LoopbackHttpServer;

std::string metadataReloadModuleName() {
    archive::MetadataInfoTable& table = archive::getMetadataInfoTable();
    CThreadSafetyExSharedLock guard(&table.lock());
    const archive::MetadataModuleList* modules = table.getModules();
    return modules && !modules->empty() ? modules->front()->getName() : std::string();
}

size_t metadataReloadFeedRequests(const MetadataReloadServer& server) {
    size_t n = 0;
    for (const MetadataReloadServer::Request& request : server.requests()) n += request.target == "/feed" ? 1 : 0;
    return n;
}

}  // namespace

TEST(MetadataModulesReload, ARequestedUpdateReadsTheModulesAgainWhenSwitchedOn) {
    MetadataReloadServer server([](const MetadataReloadServer::Request&) {
        return MetadataReloadServer::reply(
            200, "OK",
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Modules</title><link>http://example.org/"
            "</link><description>d</description><item><title>One</title><guid>m-1</guid></item></channel></rss>",
            {{"Content-Type", "text/xml"}});
    });
    gui_test::RealApplication real("", "[Debug]\nReloadMetadataModulesOnChannelUpdate=1\nChannelQueueCheckInterval=1\n");
    const std::string modulePath = real.home.path() + "/module.mdm";
    std::ofstream(modulePath) << "[Config]\nName=First module\n";
    real.home.write("cfg/rivno/Channels/modules.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") + "\n");
    // The options' list, as the Metadata Modules section gives it (the
    // load keeps it when the file has no such section).
    real.options.metadataModules().setMetadataModules({tools::Path(modulePath)});
    ASSERT_TRUE(real.start());
    CMainFrame& frame = real.frame();
    channels::ChannelManager* manager = frame.engine()->getChannelManager();
    ASSERT_NE(manager, nullptr);
    channels::Channel* channel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (channels::Channel* c : manager->getChannels()) channel = c;
            return channel && metadataReloadFeedRequests(server) >= 1;
        },
        60000));
    EXPECT_EQ(metadataReloadModuleName(), "First module");

    // Edited while the program runs: the next requested update reads it.
    std::ofstream(modulePath, std::ios::trunc) << "[Config]\nName=Second module\n";
    requestChannelUpdate(frame.mainProgram(), std::to_string(channel->getLocalChannelId()));
    EXPECT_EQ(metadataReloadModuleName(), "Second module");
}
