#include "archive/item.h"
#include "config/iniFileStore.h"
#include "crypto/blowfish.h"
#include "engineTestSupport.h"
#include "feedEngine/feedEngineInternal.h"
#include "search/index.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "testing/logCapture.h"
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

TEST(FeedItemCacheTask, OnlyAUsableTimeToLiveClearsTheCache) {
    struct Case {
        std::string ttl;
        bool clears;
    };
    const std::vector<Case> cases = {{"-1", false}, {"0", false}, {"90000", false}, {"3600", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ttl);
        EngineProfile p("[System]\nVersion=3.4.1\n[Archiving]\nFeedItemCacheTimeToLive=" + c.ttl + "\n");
        p.configureAll();
        testing_support::LogCapture log("JobManagerIdleProcessing");
        feedEngine::internal::clearFeedItemCacheTask();
        EXPECT_EQ(log.text().find("Clearing the feed item cache: ttl=" + c.ttl) != std::string::npos, c.clears)
            << log.text();
    }
}

// Reports that fall due are written by the idle task through the engine:
// named in the activity log, a failure shown, the last update time kept
// in the options, which are then saved; once shutting down none is begun.
TEST(ChannelReportTask, RunsTheDueReportsAndSavesTheirTimes) {
    EngineProfile p;
    int saves = 0;
    p.notify.setSaveFunction([&](bool forced) {
        EXPECT_FALSE(forced);
        ++saves;
    });
    p.configureAll();
    p.engine->start(nullptr, false);
    const auto addReport = [&](const std::string& name, int32_t source) {
        shared::ChannelReportConfig report;
        report.setName(name);
        report.setGuid("{" + name + "}");
        // A source of no known kind writes nothing and succeeds; the channel
        // filter source fails without its filter.
        report.setDataSource(source);
        report.setChannelFilterName("No such filter");
        report.setTemplateFilename(tools::Path(p.machine.write("reports/" + name + ".template", "x")));
        report.setOutputFilename(tools::Path(p.machine.root() + "/reports/" + name + ".html"));
        report.setPendingRunTime(1);
        p.options.channelReportConfigs().getReports().push_back(report);
    };
    addReport("Written", 99);
    addReport("Failing", 0);
    feedEngine::internal::autoGenerateChannelReportsTask();
    std::vector<shared::ChannelReportConfig>& reports = p.options.channelReportConfigs().getReports();
    EXPECT_GT(reports[0].getLastUpdateTime(), 0);
    EXPECT_EQ(reports[1].getLastUpdateTime(), 0);
    EXPECT_EQ(reports[0].getPendingRunTime(), 0);
    EXPECT_EQ(reports[1].getPendingRunTime(), 0);
    EXPECT_EQ(p.notify.activityMessages(), (std::vector<std::string>{"Auto-generating channel report \"Written\".",
                                                                     "Auto-generating channel report \"Failing\"."}));
    ASSERT_EQ(p.notify.errorNotifications().size(), 1u);
    EXPECT_EQ(p.notify.errorNotifications()[0].rfind("Couldn't auto-generate channel report Failing.", 0), 0u)
        << p.notify.errorNotifications()[0];
    EXPECT_EQ(saves, 1);

    // Nothing due: nothing run, nothing saved.
    feedEngine::internal::autoGenerateChannelReportsTask();
    EXPECT_EQ(saves, 1);

    reports[0].setPendingRunTime(1);
    p.shutdown.set();
    testing_support::LogCapture log("JobManagerIdleProcessing");
    feedEngine::internal::autoGenerateChannelReportsTask();
    EXPECT_NE(log.text().find("- Cancelling auto-generating channel reports - shutting down."), std::string::npos)
        << log.text();
    EXPECT_EQ(reports[0].getPendingRunTime(), 0);
    EXPECT_EQ(saves, 1);
    p.engine->stop();
}

// Deferred index updates are queued for the job manager once they are
// overdue, and the task counts them first.
TEST(DeferredSearchIndexTask, QueuesTheJobOnceTheUpdatesAreOverdue) {
    EngineProfile p("[System]\nVersion=3.4.1\n[Search]\nSearchIndexUpdatesWindowType=4\n");
    p.configureAll();
    p.engine->start(nullptr, false);
    archive::Item item;
    item.setItemId(77);
    p.engine->getSearchIndex()->addItems({&item}, 1);
    ASSERT_GT(p.engine->getSearchIndex()->countDeferredUpdates(), 0);

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        int minutesAgo;
        bool queued;
    };
    for (const Case& c : {Case{30, false}, Case{61, true}}) {
        SCOPED_TRACE(c.minutesAgo);
        feedEngine::internal::setLastDeferredUpdateCheckTime(now - c.minutesAgo * 60);
        testing_support::LogCapture log("JobManagerIdleProcessing");
        feedEngine::internal::checkDeferredSearchIndexUpdatesTask();
        const std::string text = log.text();
        EXPECT_NE(text.find("- # pending operations = 1"), std::string::npos) << text;
        EXPECT_NE(text.find("threshold=60*60 ; nDeferredOps=1"), std::string::npos) << text;
        EXPECT_EQ(text.find("- Queuing a job to update the search index.") != std::string::npos, c.queued) << text;
    }
    // The job works the queue off and records its run.
    EXPECT_TRUE(engine_test::waitUntil([&] { return p.engine->getSearchIndex()->countDeferredUpdates() == 0; }));
    EXPECT_GE(feedEngine::internal::getLastDeferredUpdateCheckTime(), now);
    p.engine->stop();
}

void writeBlacklist(const std::string& text) {
    // The built-in key of the setting ImageBlacklistKey.
    const std::string hex = "5269766e6f496d616765426c61636b6c6973744b657930313233343536373839";
    std::vector<uint8_t> key;
    for (size_t i = 0; i < hex.size(); i += 2)
        key.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::vector<uint8_t> bytes(text.begin(), text.end());
    crypto::Blowfish(key.data(), key.size()).crypt(bytes.data(), bytes.size(), bytes.data(), true);
    const std::string path = feedEngine::internal::getImageBlacklistPath().str();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageBlacklist, PatternsFromTheEncipheredListMatchAnywhereInTheUrl) {
    EngineProfile p;
    p.engine->bindApplication(&p.profile, nullptr, &p.notify, nullptr);
    // A pattern that does not compile is left out; the others still count.
    writeBlacklist("# ads\n\n  'old entry\n  ads\\.example\\.com/  \r\nbroken[pattern\nTrack[0-9]+\\.gif\n");
    feedEngine::internal::loadImageBlacklist();
    EXPECT_TRUE(p.engine->isBlacklistedImage("http://ads.example.com/banner.png"));
    EXPECT_TRUE(p.engine->isBlacklistedImage("http://x.org/Track12.gif"));
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://x.org/track12.gif"));  // case matters
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://x.org/old entry"));
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://x.org/broken[pattern"));

    writeBlacklist("# only comments\n\n' and this\n");
    feedEngine::internal::loadImageBlacklist();
    EXPECT_FALSE(p.engine->isBlacklistedImage("http://ads.example.com/banner.png"));
}

std::string encipheredList(const std::string& text) {
    const std::string hex = "5269766e6f496d616765426c61636b6c6973744b657930313233343536373839";
    std::vector<uint8_t> key;
    for (size_t i = 0; i < hex.size(); i += 2)
        key.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::string bytes = text;
    crypto::Blowfish(key.data(), key.size())
        .crypt(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reinterpret_cast<uint8_t*>(bytes.data()),
               true);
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
        EXPECT_TRUE(
            engine_test::waitUntil([&] { return p.engine->isBlacklistedImage("http://tracker.example/p.gif"); }));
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
