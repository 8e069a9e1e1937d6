// A stop in order leaves the profile's databases closed and checkpointed:
// no journal beside them, and the .db files alone hold what was written;
// and the channel files hold what was given to the channels before it.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "databaseFilesTestSupport.h"
#include "engineTestSupport.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/localPortListener.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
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

// A channel file's identity as the disk holds it (0 and "" when missing).
struct StoredIdentity {
    uint32_t id = 0;
    std::string guid;
    std::string url;
};
StoredIdentity storedIdentity(const std::string& path) {
    config::IniFileStore file;
    file.load(tools::FilePath(path));
    return {file.getULong("Config", "LocalChannelId", 0), file.getString("Config", "ChannelGuid", ""),
            file.getString("Config", "RssChannelUrl", "")};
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

// Channel files an older version left have no channel ID or GUID: the
// load gives them theirs and leaves the saves to the delayed-save worker,
// which here would wait an hour. A stop right after the load still leaves
// them in the files, since the worker saves what it holds as it stops. A
// stop that cuts the load short leaves the files it did not reach as they
// were, and the next start gives those IDs of their own.
TEST(EngineStop, ChannelIdentitiesGivenAtLoadReachTheFilesAtAStopBeforeTheirDelayedSave) {
    EngineProfile p("[System]\nVersion=3.4.1\n", "[Debug]\nDefaultStoreDelayedSaveInterval=3600\n");
    const std::string channels = "cfg/rivno/Channels/";
    auto fileText = [](int n) {
        return "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed" + std::to_string(n) +
               "\n[Settings]\nIsAutoUpdateEnabled=0\n";
    };
    constexpr int kFirst = 20, kLater = 5;
    for (int n = 0; n < kFirst; ++n) p.machine.write(channels + "c" + std::to_string(n) + ".channel", fileText(n));
    auto path = [&](int n) { return p.channelsDir() + "c" + std::to_string(n) + ".channel"; };

    p.startAll();
    channels::ChannelManager* manager = p.engine->getChannelManager();
    ASSERT_NE(manager, nullptr);
    // Loaded and given their IDs (the last step of the load).
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<channels::Channel*> loaded = manager->getChannels();
        if (loaded.size() != static_cast<size_t>(kFirst)) return false;
        for (channels::Channel* channel : loaded)
            if (channel->getLocalChannelId() == 0) return false;
        return true;
    }));
    std::map<std::string, std::pair<uint32_t, std::string>> given;  // URL: ID, GUID
    for (channels::Channel* channel : manager->getChannels())
        given[channel->getFeedUrl().toString()] = {channel->getLocalChannelId(), channel->getChannelGuid()};
    // Still only queued: what follows is the stop's doing.
    for (int n = 0; n < kFirst; ++n) EXPECT_EQ(storedIdentity(path(n)).id, 0u) << n;

    feedEngine::stopEngine(*p.engine, &p.options);
    std::set<uint32_t> ids;
    for (int n = 0; n < kFirst; ++n) {
        const StoredIdentity stored = storedIdentity(path(n));
        ASSERT_EQ(given.count(stored.url), 1u) << n;
        EXPECT_EQ(stored.id, given[stored.url].first) << n;
        EXPECT_EQ(stored.guid, given[stored.url].second) << n;
        EXPECT_NE(stored.id, 0u) << n;
        ids.insert(stored.id);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kFirst));

    // Files as a cut-short load leaves them: not reached, so untouched.
    for (int n = kFirst; n < kFirst + kLater; ++n)
        p.machine.write(channels + "c" + std::to_string(n) + ".channel", fileText(n));
    // The next start is a new process's: its shutdown event is clear.
    p.shutdown.reset();
    p.startAll();
    manager = p.engine->getChannelManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<channels::Channel*> loaded = manager->getChannels();
        if (loaded.size() != static_cast<size_t>(kFirst + kLater)) return false;
        for (channels::Channel* channel : loaded)
            if (channel->getLocalChannelId() == 0) return false;
        return true;
    }));
    feedEngine::stopEngine(*p.engine, &p.options);
    for (int n = 0; n < kFirst + kLater; ++n) {
        const StoredIdentity stored = storedIdentity(path(n));
        EXPECT_EQ(stored.url, "http://127.0.0.1:9/feed" + std::to_string(n));
        EXPECT_FALSE(stored.guid.empty()) << n;
        if (n < kFirst) {
            EXPECT_EQ(stored.id, given[stored.url].first) << n;
            EXPECT_EQ(stored.guid, given[stored.url].second) << n;
        } else {
            EXPECT_NE(stored.id, 0u) << n;
            EXPECT_TRUE(ids.insert(stored.id).second) << n << " shares ID " << stored.id;
        }
    }
    archive2::closeIdleArchiveDbs(true);
}

}  // namespace
