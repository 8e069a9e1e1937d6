// The running program's start-up queues the resource downloads: with the
// addresses of the user's settings pointed at a server on 127.0.0.1, the
// real engine's job manager fetches the channel pack index, the feed
// service definitions, the user tools and the release information, saves
// them and records the validators.

#include "options/globalOptions.h"
#include "pellard/tests/realApplication.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/messageBus.h"
#include "users/userProfile.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

namespace {

using testing_support::LoopbackHttpServer;

TEST(ResourceJobsAtStart, TheRunningProgramFetchesItsResourcesFromTheAddressesOfItsSettings) {
    // The server's handler and the waiting test both use asked, so each takes this lock around it.
    std::mutex lock;
    // A set, so a repeated request for one path doesn't disturb the comparison with wanted, while
    // a path outside the four would.
    std::set<std::string> asked;
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
        {
            std::lock_guard<std::mutex> hold(lock);
            asked.insert(request.target);
        }
        // The four resources get the same small body; the test is about the requests, the saved
        // files and the validator, not about their content.
        return LoopbackHttpServer::reply(200, "OK", "[Channel Packs]\n", {{"ETag", "\"v1\""}});
    });
    // Needs the running server for its addresses and has to be complete before the application is
    // built from it.
    const std::string config = "[Config]\nChannelPackIndexUrl=" + server.url("/ChannelPacks/ChannelPacks.cp") +
                               "\nSmartSubscribesUrl=" + server.url("/downloads/smartSubscribe/smartSubscribe.dat") +
                               "\nUserToolsUrl=" + server.url("/downloads/userTools/userTools.dat") +
                               "\nReleaseInfoUrl=" + server.url("/releases/releases.xml") + "\n";
    gui_test::RealApplication real(config, std::string(), true);
    ASSERT_TRUE(real.start());
    const std::set<std::string> wanted{"/ChannelPacks/ChannelPacks.cp", "/downloads/smartSubscribe/smartSubscribe.dat",
                                       "/downloads/userTools/userTools.dat", "/releases/releases.xml"};
    options::GlobalOptions::BasicOptions2& basic = real.options.basic();
    // Nothing else runs an event loop here, so each look first delivers the bus messages and the
    // Qt events the jobs depend on. The requests alone are not enough: the four times must be set
    // too, as they are recorded separately from the server seeing a request.
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            uiLib::MessageBus::instance().dispatchPending();
            QApplication::processEvents();
            std::lock_guard<std::mutex> hold(lock);
            return asked == wanted && basic.getLastChannelPackIndexUpdateTime() > 0 &&
                   basic.getLastUserToolsDownloadTime() > 0 && basic.getLastSmartSubscribesDownloadTime() > 0 &&
                   basic.getLastNewReleaseCheckTime() > 0;
        },
        60))
        << asked.size();
    // The ETag is kept exactly as sent, with its quotation marks.
    EXPECT_EQ(basic.getChannelPackIndexUpdate_HttpETag(), "\"v1\"");
    const std::string data = real.app->profile()->getUserDataDir().str();
    // The files are saved in the user's data folder under the last part of their address.
    EXPECT_TRUE(std::filesystem::exists(data + "/ChannelPacks.cp"));
    EXPECT_TRUE(std::filesystem::exists(data + "/userTools.dat"));
}

}  // namespace
