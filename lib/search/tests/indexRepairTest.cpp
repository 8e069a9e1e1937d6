// The index brought back in line with the archive: a missing or damaged
// search.db is made anew and filled from the archive in the background,
// channel by channel, once the channels are known; a damaged file met
// during use says so and is rebuilt the same way; archive items that never
// reached the index reach it at the next start.

#include "agentTestSupport.h"
#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "channels/searchChannel.h"
#include "config/iniFileStore.h"
#include "search/istring.h"
#include "search/query.h"
#include "testing/killedChild.h"
#include "tools/fileSystem.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

bool waitUntil(const std::function<bool()>& condition, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

void overwrite(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string garbage() {
    std::string bytes;
    for (int i = 0; i < 64 * 1024; ++i) bytes += static_cast<char>((i * 7919 + 13) & 0xFF);
    return bytes;
}

// Channels 1 and 2 of the fixture's archive as channels of a channel
// manager (not started: the test delivers its start event), and channel 3,
// excluded from search, whose items the archive holds but the index never
// gets.
class IndexRepairTest : public search_test::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        tools::createDirectory(tools::DirPath(dir.file("Channels") + "/"));
        tools::createDirectory(tools::DirPath(dir.file("Logs") + "/"));
        channelManager = std::make_unique<channels::ChannelManager>(
            tools::DirPath(dir.file("Channels") + "/"), tools::DirPath(dir.file("Logs") + "/"), index.get());
        channelManager->setArchiveDatabasePath(archivePath);
        for (int id : {1, 2, 3}) {
            const std::string path = dir.write("c" + std::to_string(id) + ".channel",
                                               "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed" + std::to_string(id) +
                                                   "\nLocalChannelId=" + std::to_string(id) + "\n");
            auto store = std::make_unique<config::IniFileStore>();
            store->load(tools::FilePath(path));
            channels::Channel* channel = channelManager->createChannel(std::move(store), nullptr, nullptr);
            if (id == 3) channel->getSettings().setExcludedFromSearch(true);
            channelManager->addChannel(channel, false);
        }
        // Archived, never indexed: the channel is excluded from search.
        saveArchiveOnly(3, {{"Kernel secrets", "http://hidden.example.org/9"}});
        manager->setChannelManager(channelManager.get(), nullptr);
    }
    void TearDown() override {
        if (manager->isStarted()) manager->stop(-1);
        manager->setChannelManager(nullptr, nullptr);
        channels::setShutdownEvent(nullptr);
        if (channelManager->getState() == channels::ChannelManager::INACTIVE) {
            channelManager->setState(channels::ChannelManager::STARTING);
            channelManager->setState(channels::ChannelManager::ACTIVE);
        }
        channelManager->stop(10, nullptr);
        channelManager.reset();
        AgentFixture::TearDown();
    }

    // Items that reach the archive but not the index.
    void saveArchiveOnly(uint32_t parent, const std::vector<std::pair<std::string, std::string>>& items) {
        rss::FeedParser parser;
        auto feed = parser.parse("http://example.com/feed", search_test::rssOf(items));
        feed->setParentId(parent);
        archive::ItemRefList saved;
        db->saveFeed(*feed, &saved, nullptr, nullptr, true);
    }

    std::string searchDb() const { return dir.file("index") + "/search.db"; }

    static void damageFullTextData(const std::string& path) {
        xsqlite::DatabaseConn conn{tools::FilePath(path)};
        conn.exec("UPDATE searchable_data SET block = zeroblob(40) WHERE id > 10");
    }

    // A run of the program that opened the index and was killed before it
    // closed it.
    void runKilledWithTheIndexOpen() {
        const auto outcome = testing_support::runInChildKilledAtStep(
            [&](const std::function<void()>& step) {
                auto opened = search::Index::openIndex(nullptr, tools::DirPath(dir.file("index") + "/"));
                step();
                return 0;
            },
            1);
        EXPECT_TRUE(outcome.killed);
    }

    // Closes the index, lets the test change its files, and opens it again
    // as a start of the program does.
    void reopen(const std::function<void()>& change) {
        manager->setIndex(nullptr);
        index.reset();
        change();
        index = search::Index::openIndex(nullptr, tools::DirPath(dir.file("index") + "/"));
        manager->setIndex(index.get());
    }

    // The channels are loaded: what the channel manager says when its
    // start has read them.
    void channelsLoaded() {
        manager->start();
        manager->onChannelManagerStarted(channels::ChannelManagerStartedEvent(0));
    }

    // The number of hits, or -1 with the error in lastError.
    int count(const std::string& text) {
        try {
            auto list =
                index->executeQuery(search::Query(text, false, search::Query::kDefaultLocations), 0, 1, 0, 0, "", "");
            return static_cast<int>(list->getCount());
        } catch (const std::exception& e) {
            lastError = e.what();
            return -1;
        }
    }
    // Every item of channels 1 and 2, none of channel 3.
    bool allFound() { return count("kernel") == 3 && count("garden") == 1 && count("secrets") == 0; }

    std::unique_ptr<channels::ChannelManager> channelManager;
    std::string lastError;
};

TEST_F(IndexRepairTest, MissingOrDamagedIndexIsRebuiltFromTheArchive) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        bool lastRunKilled = false;
    };
    const std::vector<Case> cases = {
        {"deleted", [](const std::string& path) { tools::deleteFile(tools::FilePath(path), true); }},
        {"garbage", [](const std::string& path) { overwrite(path, garbage()); }},
        {"empty file", [](const std::string& path) { overwrite(path, ""); }},
        // The second page: a table of the full-text data.
        {"damaged page",
         [](const std::string& path) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(4096);
             file << garbage().substr(0, 4096);
         }},
        // Sound pages, damaged full-text structures: only FTS5's own check,
        // after the start that follows a run killed with the index open,
        // finds these.
        {"damaged full-text data", damageFullTextData, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(allFound()) << lastError;
        reopen([&] {
            if (c.lastRunKilled) runKilledWithTheIndexOpen();
            c.change(searchDb());
        });
        channelsLoaded();
        EXPECT_TRUE(waitUntil([&] { return allFound(); })) << lastError;
        manager->stop(-1);
    }
}

// The check that reads every page is not made on the start path: the
// damaged file is still there when the open returns, and the maintenance
// after the start finds it and makes the index anew.
TEST_F(IndexRepairTest, DamagedIndexOpensUncheckedAndTheMaintenanceRepairsIt) {
    ASSERT_TRUE(allFound()) << lastError;
    const std::string damage = garbage().substr(0, 4096);
    const auto secondPage = [&] {
        std::ifstream file(searchDb(), std::ios::binary);
        std::string page(4096, '\0');
        file.seekg(4096);
        file.read(page.data(), 4096);
        return page;
    };
    reopen([&] {
        std::fstream file(searchDb(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(4096);
        file << damage;
    });
    EXPECT_EQ(secondPage(), damage);
    manager->maintainIndex();
    EXPECT_NE(secondPage(), damage);
    channelsLoaded();
    EXPECT_TRUE(waitUntil([&] { return allFound(); })) << lastError;
}

// The full check reads the whole index, which a start that follows a clean
// close does not pay: the damage only it finds stays until a query or an
// update meets it.
TEST_F(IndexRepairTest, AStartAfterACleanCloseSkipsTheFullCheck) {
    ASSERT_TRUE(allFound()) << lastError;
    reopen([&] { damageFullTextData(searchDb()); });
    manager->maintainIndex();
    xsqlite::DatabaseConn conn{tools::FilePath(searchDb())};
    int32_t damaged = 0;
    ASSERT_TRUE(conn.queryInt("SELECT count(*) FROM searchable_data WHERE id > 10 AND block = zeroblob(40)", damaged));
    EXPECT_GT(damaged, 0) << "the index was made anew";
}

TEST_F(IndexRepairTest, DamageMetDuringUseIsReportedAndRebuilt) {
    ASSERT_TRUE(allFound()) << lastError;
    // Sound when it opens, damaged afterwards.
    reopen([] {});
    overwrite(searchDb(), garbage());
    EXPECT_EQ(count("kernel"), -1);
    EXPECT_EQ(lastError, std::string(search::internal::istring(12253)));
    channelsLoaded();
    EXPECT_TRUE(waitUntil([&] { return allFound(); })) << lastError;
}

// What an update saved and never indexed (the program ended between the
// two) is indexed at the next start, also where another channel's items
// with higher ids did reach the index.
TEST_F(IndexRepairTest, ArchiveItemsTheIndexLacksAreIndexedAtStart) {
    saveArchiveOnly(1, {{"Kernel lost on the way", "http://kernel.example.org/5"}});
    save(2, {{"Garden late news", "http://garden.example.net/6"}});
    reopen([] {});
    channelsLoaded();
    EXPECT_TRUE(waitUntil([&] { return count("kernel") == 4 && count("garden") == 2 && count("secrets") == 0; }))
        << lastError;
}

// A window that defers updates gets them queued, once however often the
// program starts before the window opens.
TEST_F(IndexRepairTest, LackingItemsWaitOnceInTheQueueOfADeferringWindow) {
    saveArchiveOnly(1, {{"Kernel lost on the way", "http://kernel.example.org/5"}});
    reopen([] {});
    index->setUpdatesWindow(search::Index::UpdatesDeferred, nullptr);
    manager->maintainIndex();
    manager->maintainIndex();
    EXPECT_EQ(index->countDeferredUpdates(), 1);
    EXPECT_EQ(count("kernel"), 3);
    index->executeDeferredUpdates(db.get(), nullptr, nullptr);
    EXPECT_EQ(count("kernel"), 4);
}

}  // namespace
