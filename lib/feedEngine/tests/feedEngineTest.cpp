#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/scriptingEngine.h"
#include "misc/threadSafety.h"
#include "engineTestSupport.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/exception.h"
#include "jobs/job.h"
#include "jobs/jobManager.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using engine_test::EngineProfile;
using engine_test::waitUntil;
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

// Lines of the log in the order given, each after the one before.
bool inOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        at = log.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
    }
    return true;
}

TEST(FeedEngineStart, DataFilesVersionMustMatch) {
    struct Case {
        std::string configIni;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"", "Missing data files version string."},
        {"[System]\nVersion=3.0\n", "You are running Rivno 3.4.1 but your data files are from version 3.0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configIni);
        EngineProfile p(c.configIni);
        testing_support::LogCapture log("FeedEngineShutdown");
        p.configureAll();
        try {
            p.engine->start(nullptr, false);
            ADD_FAILURE() << "start did not fail";
        } catch (const feedEngine::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(p.engine->getChannelManager(), nullptr);
        EXPECT_FALSE(jobs::JobManager::getInstance().isStarted());
        p.engine->stop();
        EXPECT_TRUE(inOrder(log.text(), {"Stopping the Job Manager: timeout=300", "Stopping the ArchiveDb worker thread",
                                         "Stopping the Download Manager.", "Feed Engine shut-down completed."}));
    }
}

TEST(FeedEngineConfigure, WritesBuildInfoAndCreatesTheArchive) {
    EngineProfile p;
    p.configureAll();
    const tools::FilePath info = p.engine->getBuildInfoFile();
    ASSERT_TRUE(tools::fileExists(info));
    const std::string text = testing_support::readFile(info.str());
    EXPECT_NE(text.find("Version=3.4.1"), std::string::npos);
    EXPECT_EQ(text.find("HttpUserAgent"), std::string::npos) << text;
    EXPECT_NE(text.find("BuildDateTime="), std::string::npos);
    EXPECT_EQ(p.engine->getUserAgent(), "Rivno/3.4.1");
    // The search index and its manager exist; the archive comes with start.
    EXPECT_NE(p.engine->getSearchIndex(), nullptr);
    EXPECT_FALSE(tools::fileExists(p.profile.getArchiveDbPath()));
    p.engine->start(nullptr, false);
    EXPECT_TRUE(p.engine->isArchiveDbCreated());
    EXPECT_TRUE(tools::fileExists(p.profile.getArchiveDbPath()));
    p.engine->stop();
    EXPECT_EQ(p.engine->getSearchIndex(), nullptr);
    EXPECT_EQ(p.engine->getSearchManager(), nullptr);
}

TEST(FeedEngineConfigure, PublishesScriptValuesLockTimeOutAndTempFolder) {
    {
        EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\nThreadSafetyDebuggingTimeout=30\n");
        p.machine.env().unset("TMP");
        p.machine.write("data/rivno/temp/rivno-old.tmp", "x");
        p.machine.write("data/rivno/temp/keep.txt", "mine");
        p.configureAll();
        EXPECT_FLOAT_EQ(CThreadSafety::timeout(), 30.0f);
        CThreadSafety::setTimeout(0);
        const std::map<std::string, std::string> values = channels::ScriptingEngine::instance().getSystemValues();
        EXPECT_EQ(values.at("AppName"), "Rivno");
        EXPECT_EQ(values.at("VersionString"), "3.4.1");
        EXPECT_EQ(values.at("ArchiveDatabase"), p.profile.getArchiveDbPath().str());
        EXPECT_EQ(values.at("HttpApiToken"), p.general.getInternalApiToken());
        EXPECT_EQ(values.count("PythonDll"), 0u);
        EXPECT_FALSE(tools::fileExists(tools::FilePath(p.machine.dataHome() + "rivno/temp/rivno-old.tmp")));
        EXPECT_TRUE(tools::fileExists(tools::FilePath(p.machine.dataHome() + "rivno/temp/keep.txt")));
    }
    {
        // A usable TMP is left as the temporary folder.
        EngineProfile p;
        p.machine.write("tmp/x", "");
        p.machine.env().set("TMP", p.machine.root() + "/tmp");
        p.configureAll();
        EXPECT_FALSE(tools::dirExists(tools::DirPath(p.machine.dataHome() + "rivno/temp/")));
        EXPECT_EQ(CThreadSafety::timeout(), 0.0f);
    }
}

TEST(FeedEngineConfigure, DamagedDebugValuesFallBackToDefaults) {
    EngineProfile p("[System]\nVersion=3.4.1\n",
                    "[Debug]\nDefaultStoreDelayedSaveInterval=garbage\nStopJobManagerTimeout=\x01\x02\n"
                    "nHttpServerThreads=-99999999999999\nMaxLocalPortListenerAutoAssignAttempts=zz\n");
    testing_support::LogCapture log("FeedEngineShutdown");
    p.configureAll();
    p.engine->start(nullptr, false);
    p.engine->stop();
    EXPECT_NE(log.text().find("Stopping the Job Manager: timeout=300"), std::string::npos);
    EXPECT_NE(log.text().find("Feed Engine shut-down completed."), std::string::npos);
}

TEST(FeedEngineRun, UpdatesEveryChannelServesTheListenerAndStopsInOrder) {
    constexpr int kChannels = 50;
    constexpr int kItems = 5;
    Server server([](const Server::Request& request) {
        return Server::reply(200, "OK", rssFeed("c" + request.target.substr(1), kItems),
                             {{"Content-Type", "application/rss+xml"}});
    });
    EngineProfile p("[System]\nVersion=3.4.1\n[Global Options]\nChannelUpdateAgentConcurrency=4\nAppServerPortNo=0\n",
                    "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n"
                    "MaxLocalPortListenerAutoAssignAttempts=0\n");
    for (int i = 0; i < kChannels; ++i)
        p.machine.write("cfg/rivno/Channels/c" + std::to_string(i) + ".channel",
                        "[Config]\nRssChannelUrl=" + server.url("/" + std::to_string(i)) + "\n");

    testing_support::LogCapture log("FeedEngineStartup");
    MessageGroup::setEnabledByName("FeedEngineShutdown LocalPortListener", true);
    p.configureAll();
    p.engine->start(nullptr, false);
    EXPECT_TRUE(inOrder(log.text(), {"Configuring the database.", "Initializing the Channel Manager.",
                                     "Starting the Channel Manager.", "Starting the Job Manager.",
                                     "Starting the ArchiveDb worker thread.", "Feed Engine start-up completed."}));
    ASSERT_NE(p.engine->getChannelManager(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return log.text().find("Initializing the Download Manager.") != std::string::npos; }));

    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    EXPECT_TRUE(waitUntil([&] { return archive->getFeedItemCount(0) == kChannels * kItems; }, 60))
        << archive->getFeedItemCount(0);
    std::map<std::string, std::string> stats;
    feedEngine::collectStats(stats);
    EXPECT_EQ(stats["nFeedItems"], std::to_string(kChannels * kItems));
    EXPECT_EQ(stats["nChannels"], std::to_string(kChannels));
    EXPECT_EQ(stats["nChannelFavorites"], "0");

    // The listener, with the run's token, through the request handler.
    const int port = feedEngine::LocalPortListener::getActualPort();
    ASSERT_GT(port, 0);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string token = p.general.getInternalApiToken();
    ASSERT_GE(token.size(), 15u);
    p.machine.write("install/Resources/api/generic.xml", "{%SET-CONTENT-TYPE% text/xml}<r>{%ERROR-MSG%}</r>");
    std::string answer = engine_test::httpGet(port, "/channels/get?id=1&token=" + token, host);
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(answer.find("Content-Type: text/xml; charset=utf-8"), std::string::npos);
    answer = engine_test::httpGet(port, "/channels/get?silent=1&token=" + token, host);
    EXPECT_NE(answer.find(" 204 "), std::string::npos) << answer;
    answer = engine_test::httpGet(port, "/channels/get?id=1", host);
    EXPECT_NE(answer.find("<r>Missing HTTP API token.</r>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(token), std::string::npos);
    answer = engine_test::httpGet(port, "/channels/get?token=" + token, "evil.example:" + std::to_string(port));
    EXPECT_NE(answer.find(" 500 "), std::string::npos) << answer;

    std::vector<channels::Channel*> channelList = p.engine->getChannelManager()->getChannels();
    EXPECT_EQ(channelList.size(), static_cast<size_t>(kChannels));
    p.engine->stop();
    MessageGroup::setEnabledByName("FeedEngineShutdown LocalPortListener", false);
    const std::string text = log.text();
    EXPECT_NE(text.find("Received request: /channels/get id=1&token=***"), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_TRUE(inOrder(text, {"Stopping the delayed-save worker thread.", "Stopping the Job Manager: timeout=300",
                               "Stopping the ArchiveDb worker thread: timeout=300", "Stopping the Channel Manager.",
                               "Cleaning up the search index.", "Cleaning up the Search Manager.",
                               "Stopping the Download Manager.", "Feed Engine shut-down completed."}));
    for (const std::string& event : p.events.events())
        EXPECT_EQ(event.find("not shutdown cleanly"), std::string::npos) << event;
    EXPECT_EQ(p.engine->getChannelManager(), nullptr);
    EXPECT_FALSE(jobs::JobManager::getInstance().isStarted());
    EXPECT_FALSE(feedEngine::ArchiveDbWorkerThread::instance().isRunning());
}

}  // namespace
