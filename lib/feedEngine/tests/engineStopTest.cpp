// A stop in order leaves the profile's databases closed and checkpointed:
// no journal beside them, and the .db files alone hold what was written.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "databaseFilesTestSupport.h"
#include "engineTestSupport.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/localPortListener.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using engine_test::copyDatabaseFiles;
using engine_test::EngineProfile;
using engine_test::journalFilesBelow;
using engine_test::queryCount;
using engine_test::waitUntil;
using Server = testing_support::LoopbackHttpServer;
namespace fs = std::filesystem;

std::string threeItemFeed() {
    std::string xml =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title><link>http://example.org/</link>"
        "<description>d</description>";
    for (const char* n : {"1", "2", "3"})
        xml += std::string("<item><title>item ") + n + "</title><link>http://example.org/" + n + "</link><guid>g" + n +
               "</guid><description>Body " + n + "</description></item>";
    return xml + "</channel></rss>";
}

std::vector<std::string> connectionsBelow(const std::string& folder) {
    std::vector<std::string> open;
    for (const xsqlite::OpenConnectionInfo& conn : xsqlite::listOpenConnections())
        if (conn.path.str().starts_with(folder)) open.push_back(conn.path.str());
    return open;
}

TEST(EngineStop, ClosesEveryDatabaseAndTheDbFilesAloneHoldTheData) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", threeItemFeed(), {{"Content-Type", "application/rss+xml"}});
    });
    EngineProfile p("[System]\nVersion=3.4.1\n",
                    "[Debug]\nChannelQueueCheckInterval=1\nDefaultStoreDelayedSaveInterval=1\n");
    p.machine.write("cfg/rivno/Channels/local.channel", "[Config]\nRssChannelUrl=" + server.url("/feed") + "\n");
    const std::string dataDir = p.profile.getUserLocalDataDir().str();
    const std::string archivePath = p.profile.getArchiveDbPath().str();
    const std::string searchDb = p.profile.getSearchIndexDir().str() + "search.db";

    p.startAll();
    ASSERT_NE(p.engine->getChannelManager(), nullptr);
    // The items are saved and indexed; the per-user file gets a row of its
    // own from this thread.
    ASSERT_TRUE(waitUntil([&] { return queryCount(archivePath, "SELECT count(*) FROM item") == 3; }, 60));
    ASSERT_TRUE(waitUntil([&] { return queryCount(searchDb, "SELECT count(*) FROM searchable") == 3; }, 60));
    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    archive->markItemAsViewed(2);
    // A thread of the listener opens an archive object of its own.
    const int port = feedEngine::LocalPortListener::getActualPort();
    ASSERT_GT(port, 0);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_FALSE(engine_test::httpGet(port, "/offline/image/1", host).empty());

    feedEngine::stopEngine(*p.engine, &p.options);
    // The listener still runs (the shipped settings leave it to the
    // program's end), so its thread keeps its object and can use it.
    EXPECT_NE(engine_test::httpGet(port, "/offline/image/1", host).find("HTTP/1."), std::string::npos);
    feedEngine::LocalPortListener::instance().stop();

    EXPECT_EQ(connectionsBelow(p.machine.root()), std::vector<std::string>());
    EXPECT_EQ(journalFilesBelow(p.machine.root()), std::vector<std::string>());

    testing_support::TempDir copy;
    ASSERT_GE(copyDatabaseFiles(dataDir, copy.path()), 4u);  // archive, offline, per-user, search
    {
        const fs::path copied = fs::path(copy.path()) / fs::relative(archivePath, dataDir);
        std::unique_ptr<archive2::ArchiveDb> reopened = archive2::ArchiveDb::create(tools::FilePath(copied.string()));
        EXPECT_EQ(reopened->getFeedItemCount(0), 3u);
        EXPECT_TRUE(reopened->isViewedItem(2));
        EXPECT_FALSE(reopened->isViewedItem(1));
    }
    const fs::path copiedSearch = fs::path(copy.path()) / fs::relative(searchDb, dataDir);
    EXPECT_EQ(queryCount(copiedSearch.string(), "SELECT count(*) FROM searchable"), 3);

    // The archive is opened again on demand by whoever asks after the stop.
    EXPECT_EQ(archive2::getArchiveDb(p.profile.getArchiveDbPath())->getFeedItemCount(0), 3u);
    archive2::closeIdleArchiveDbs(true);
}

// The application frees its profile and interface once the engine has
// stopped; the engine, which lives on, keeps no pointer to them, and a
// start again binds the live ones.
TEST(EngineStop, LetsGoOfTheApplicationsProfileAndInterface) {
    EngineProfile p;
    p.startAll();
    feedEngine::stopEngine(*p.engine, &p.options);
    EXPECT_EQ(p.engine->getUserProfile(), nullptr);
    EXPECT_EQ(p.engine->getUiCallback(true), nullptr);
    EXPECT_EQ(p.engine->getEngineNotify(), nullptr);
    EXPECT_NO_THROW(p.engine->deleteWorkpadItems("PAD-1"));
    EXPECT_EQ(p.ui.calls(), std::vector<std::string>());

    p.startAll();
    ASSERT_EQ(p.engine->getUserProfile(), &p.profile);
    archive2::ArchiveDb* archive = archive2::getArchiveDb(p.profile.getArchiveDbPath());
    archive->saveWorkpadItems("PAD-1",
                              {archive2::WorkpadItem("http://one/", tools::TextVal("One", 1), tools::TextVal("", 0),
                                                     tools::TextVal("", 0), {}, "G-1", "item-1")});
    p.engine->deleteWorkpadItems("PAD-1");
    std::vector<archive2::WorkpadItem> items;
    archive->loadWorkpadItems("PAD-1", items);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(p.ui.calls(), std::vector<std::string>({"onWorkpadDeleted PAD-1"}));
    feedEngine::stopEngine(*p.engine, &p.options);
    archive2::closeIdleArchiveDbs(true);
}

}  // namespace
