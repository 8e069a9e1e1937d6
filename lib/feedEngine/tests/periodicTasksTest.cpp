#include "config/iniFileStore.h"
#include "crypto/blowfish.h"
#include "engineTestSupport.h"
#include "feedEngine/feedEngineInternal.h"
#include "testing/loopbackHttpServer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace {

using engine_test::EngineProfile;

TEST(StatsTask, IntervalDecidesWhetherTheTimeMoves) {
    struct Case {
        std::string interval;
        bool moves;
    };
    const std::vector<Case> cases = {{"-1", false}, {"0", true}, {"60", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        EngineProfile p("[System]\nVersion=3.4.1\n[Global Options]\nStatsUpdateInterval=" + c.interval + "\n");
        p.configureAll();
        p.general.setLastStatsUpdateTime(1000);
        feedEngine::internal::updateStatsTask();
        EXPECT_EQ(p.general.getLastStatsUpdateTime() != 1000, c.moves);
        // Just updated: a positive interval waits for its time again.
        if (c.interval == "60") {
            const int64_t last = p.general.getLastStatsUpdateTime();
            p.general.setLastStatsUpdateTime(last);
            feedEngine::internal::updateStatsTask();
            EXPECT_EQ(p.general.getLastStatsUpdateTime(), last);
        }
    }
}

TEST(StatsFigures, WithoutServicesReadAsZeroAndWithoutUiAsEmpty) {
    EngineProfile p;
    p.engine->bindApplication(&p.profile, nullptr, &p.notify, nullptr);
    std::map<std::string, std::string> stats;
    feedEngine::collectStats(stats);
    EXPECT_EQ(stats.size(), 11u);
    EXPECT_EQ(stats["nChannels"], "0");
    EXPECT_EQ(stats["searchIndexSize"], "0");
    EXPECT_EQ(stats["nChannelFavorites"], "");
    EXPECT_EQ(stats["nSearchAgents"], "");
}

void writeBlacklist(const std::string& text) {
    // The built-in key of the setting ImageBlacklistKey.
    const std::string hex = "5269766e6f496d616765426c61636b6c6973744b657930313233343536373839";
    std::vector<uint8_t> key;
    for (size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::vector<uint8_t> bytes(text.begin(), text.end());
    crypto::Blowfish(key.data(), key.size()).crypt(bytes.data(), bytes.size(), bytes.data(), true);
    const std::string path = feedEngine::internal::getImageBlacklistPath().str();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageBlacklist, PatternsFromTheEncipheredListMatchAnywhereInTheUrl) {
    EngineProfile p;
    p.engine->bindApplication(&p.profile, nullptr, &p.notify, nullptr);
    writeBlacklist("# ads\n\n  'old entry\n  ads\\.example\\.com/  \r\nTrack[0-9]+\\.gif\n");
    feedEngine::internal::loadImageBlacklist();
    EXPECT_TRUE(p.engine->isBlacklistedImage("http://ads.example.com/banner.png"));
    EXPECT_TRUE(p.engine->isBlacklistedImage("http://x.org/Track12.gif"));
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://x.org/track12.gif"));  // case matters
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://x.org/old entry"));

    writeBlacklist("# only comments\n\n' and this\n");
    feedEngine::internal::loadImageBlacklist();
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://ads.example.com/banner.png"));
}

std::string encipheredList(const std::string& text) {
    const std::string hex = "5269766e6f496d616765426c61636b6c6973744b657930313233343536373839";
    std::vector<uint8_t> key;
    for (size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::string bytes = text;
    crypto::Blowfish(key.data(), key.size())
        .crypt(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reinterpret_cast<uint8_t*>(bytes.data()), true);
    return bytes;
}

TEST(ImageBlacklist, DownloadedAtStartWhenDueAndNotBefore) {
    using Server = testing_support::LoopbackHttpServer;
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", encipheredList("tracker\\.example/\n"), {{"ETag", "\"v1\""}});
    });
    // The machine's own network state is not the test's concern.
    const std::string config = "[System]\nVersion=3.4.1\n[Global Options]\nEnableConnectionCheck=0\n";
    {
        EngineProfile p(config);
        p.machine.write("install/global.ini", "[Config]\nImageBlacklistUrl=" + server.url("/list") + "\n");
        p.profile.getAppConfigStore()->load(p.profile.getAppConfigFilePath());
        p.configureAll();
        p.engine->start(nullptr, false);
        EXPECT_TRUE(engine_test::waitUntil([&] { return p.engine->isBlacklistedImage("http://tracker.example/p.gif"); }));
        EXPECT_GT(p.general.getLastImageBlacklistDownloadTime(), 0);
        EXPECT_EQ(p.general.getImageBlacklistDownload_HttpETag(), "\"v1\"");
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].header("If-None-Match"), "");
        p.engine->stop();
    }
    {
        // The file is there and was fetched 12 hours ago: not due yet.
        EngineProfile p(config);
        p.machine.write("install/global.ini", "[Config]\nImageBlacklistUrl=" + server.url("/list") + "\n");
        p.profile.getAppConfigStore()->load(p.profile.getAppConfigFilePath());
        p.configureAll();
        writeBlacklist("tracker\\.example/\n");
        p.general.setLastImageBlacklistDownloadTime(static_cast<int64_t>(std::time(nullptr)) - 12 * 3600);
        p.engine->start(nullptr, false);
        EXPECT_TRUE(p.engine->isBlacklistedImage("http://tracker.example/p.gif"));
        p.engine->stop();
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

}  // namespace
