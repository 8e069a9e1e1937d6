// The library in the program's own channel machinery: a channel with the
// hook attached is updated from a feed on 127.0.0.1, the hook's calls run
// in the call process the program gives a hook library, and the window
// that the OpenWindow command opens lists the channel's new items after
// the next update. A key pressed in the window (Enter on its first item)
// reaches the program's sink for hook requests as the item's opening,
// after the call that opened the window has ended.

#include "channelUpdateTestSupport.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDbCache.h"
#include "channels/channelHook.h"
#include "channels/channelSettings.h"
#include "channels/scriptingEngine.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using channels_test::waitUntil;

// A private copy (the build tree's umask is not ours to trust): the library
// and its window program beside it.
std::string copyLibrary(const testing_support::TempDir& dir) {
    // The folder name holds a space, so the ScriptFilename built from it has to work with one.
    const std::filesystem::path folder = dir.path() + "/hook libs";
    std::filesystem::create_directories(folder);
    // Both files go into one folder because the library starts its window program from beside
    // itself.
    for (const char* from : {GLIMMET_LIBRARY, GLIMMET_WINDOW_PROGRAM}) {
        const std::filesystem::path to = folder / std::filesystem::path(from).filename();
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
    }
    return (folder / std::filesystem::path(GLIMMET_LIBRARY).filename()).string();
}

// The order of the steps matters: a first update puts a feed in the archive, the command opens a
// window on it, a second update refills that window, and the close comes last.
TEST(GlimmetInTheEngine, TheWindowListsTheChannelsNewItems) {
    // Picks the feed the server sends: 0 gives items 1 to 3, any other value 1 to 5. It is atomic
    // because the server's handler reads it while the test body changes it.
    std::atomic<int> round{0};
    channels_test::Server server([&](const channels_test::Server::Request&) {
        return channels_test::Server::reply(
            200, "OK", channels_test::rssFeed("harbour", round == 0 ? std::vector<int>{1, 2, 3}
                                                                    : std::vector<int>{1, 2, 3, 4, 5}));
    });
    channels_test::UpdateProfile<> profile;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_STATE_HOME", profile.dir.file("state").c_str(), 1);
    channels::ScriptingEngine::instance().setSystemValue("ArchiveDatabase", profile.archivePath());
    // ChannelHookAttached is not among the enabled events, so the window has to come from the
    // OpenWindow command further down. The simulated keys go to the last row, back to the first
    // and press Return there, which is why the request expected later carries the first item's id.
    const std::string hookFile = profile.dir.write(
        "hooks/Glimmet.hook", "[Config]\nScriptFilename=" + copyLibrary(profile.dir) +
                                  "\n[Debug]\nEnableLog=1\nSimulatedKeys=End Home Return\nScreenshotFolder=" +
                                  profile.dir.path() +
                                  "\n[Events]\nChannelHookLoaded=1\nEndChannelUpdate=1\n");
    profile.dir.write("Channels/harbour.channel", "[Config]\nRssChannelUrl=" + server.url("/harbour") +
                                                      "\n[Channel Hooks]\nChannelHook1=" + hookFile + "\n");
    profile.start(1);
    // Without this wait the window could open before the channel has a feed to list.
    ASSERT_TRUE(waitUntil([&] { return profile.recorder.count("EndChannelUpdate") >= 1; }, 60));
    channels::Channel* channel = profile.channelWithUrlPart("/harbour");
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->getSettings().getHookList().size(), 1u);
    channels::ChannelHook& hook = *channel->getSettings().getHookList()[0];

    // Reads the file afresh on each call, so polling it sees lines added meanwhile; a file that is
    // not there yet gives an empty string.
    const auto log = [&] {
        std::ifstream in(profile.dir.file("state/rivno/Glimmet.log"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::mutex mutex;
    std::condition_variable came;
    std::vector<std::pair<int32_t, std::vector<int64_t>>> requests;
    // Installed before the command runs, so that a request arriving early is not lost. The mutex
    // guards the vector, since the sink may be called while the test thread waits.
    channels::setHookHostRequestSink([&](int32_t message, const std::vector<int64_t>& args) {
        std::lock_guard<std::mutex> guard(mutex);
        requests.emplace_back(message, args);
        came.notify_all();
    });
    // Starts as true so that the check below passes only if the call itself clears it.
    bool wroteErrors = true;
    hook.executeCommand(channel, "OpenWindow", &wroteErrors);
    EXPECT_FALSE(wroteErrors) << hook.getLogText();
    // Read without waiting: the list has to be filled by the time the command returns.
    EXPECT_NE(log().find("Feed items listed: 3 of 3."), std::string::npos) << log();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before the first wait, so a request that came during
        // executeCommand counts too.
        EXPECT_TRUE(came.wait_for(lock, std::chrono::seconds(30), [&] { return !requests.empty(); })) << log();
    }
    // The sink refers to locals of this test, so it is taken away before the ASSERTs below can
    // leave the function early.
    channels::setHookHostRequestSink(nullptr);
    {
        std::unique_ptr<archive::Feed> feed = archive2::getArchiveDb(tools::FilePath(profile.archivePath()))
                                                  ->loadLastFeedForParent(channel->getLocalChannelId(), false);
        ASSERT_TRUE(feed && feed->getItems().size() == 3u);
        // The channel's cookie is the address of its object, so the expected value is computed
        // from the pointer.
        const int64_t channelCookie = static_cast<int64_t>(reinterpret_cast<uintptr_t>(channel));
        std::lock_guard<std::mutex> guard(mutex);
        // Three keys but one request: End and Home just move the current row.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].first, 0x8067);
        const int64_t firstItem = feed->getItems().at(0)->getItemId();
        EXPECT_EQ(requests[0].second, (std::vector<int64_t>{channelCookie, firstItem}));
    }

    // Set before the update is asked for; otherwise the fetch could bring the same three items and
    // the line "5 of 5" would not appear.
    round = 1;
    channel->requestUpdate(channels::kUpdateUserRequested, nullptr);
    EXPECT_TRUE(waitUntil([&] { return log().find("Feed items listed: 5 of 5.") != std::string::npos; }, 60))
        << log();
    const std::string shot = profile.dir.file("monitorWindow-" + std::to_string(hook.getCookie()) + ".png");
    ASSERT_TRUE(std::filesystem::exists(shot)) << shot;
    const std::filesystem::path folder = std::filesystem::path(RIVNO_SCREENSHOT_ROOT) / "glimmet";
    std::filesystem::create_directories(folder);
    // The target folder outlives the test run, and copy_file fails on an existing file unless told
    // to overwrite it.
    std::filesystem::copy_file(shot, folder / "monitorWindowAfterUpdate.png",
                               std::filesystem::copy_options::overwrite_existing);

    hook.executeCommand(channel, "CloseWindow", &wroteErrors);
    EXPECT_FALSE(wroteErrors);
    // The return of CloseWindow is no proof, as closing succeeds without a window too; this log
    // line shows that one was found.
    EXPECT_NE(log().find("Found the CMonitorWindow - destroying it."), std::string::npos);
    profile.stop();
}

}  // namespace
