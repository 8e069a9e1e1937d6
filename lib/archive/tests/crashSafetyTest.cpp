// A process killed in the middle of saving a feed leaves a sound archive
// with all of that feed's new items or none of them.

#include "archiveFixture.h"
#include "testing/killedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>


using archive_test::ArchiveFiles;

namespace {

constexpr int kItems = 1500;

std::unique_ptr<archive::Feed> bigFeed(int round) {
    auto feed = archive_test::makeFeed(1, 0);
    const std::string filler(1500, 'x');
    for (int n = 0; n < kItems; ++n) {
        const std::string id = std::string("r") + std::to_string(round) + std::string("-") + std::to_string(n);
        feed->getItems().add(archive_test::makeItem(id, "<p>" + id + "</p>" + filler + std::to_string(n * 7919)));
    }
    return feed;
}

// Runs the save in a child process and kills it after delay (never when
// negative); true when the child was still running at the kill.
bool saveInChild(const tools::FilePath& path, archive::Feed& feed, std::chrono::microseconds delay) {
    const auto outcome = testing_support::runInChildKilledAfter(
        [&] {
            archive::DatabaseConn db(path);
            return db.saveFeedAs(feed) == 0 ? 3 : 0;
        },
        delay);
    if (delay.count() < 0) {
        EXPECT_TRUE(outcome.exitedZero);
    }
    return outcome.killed;
}

}  // namespace

TEST(CrashSafetyTest, KilledSaveLeavesAllOrNothing) {
    ArchiveFiles a;
    const tools::FilePath path = a.path;
    a.db.reset();

    // How long one save takes here, to aim the kills into it.
    auto timed = bigFeed(0);
    const auto start = std::chrono::steady_clock::now();
    saveInChild(path, *timed, std::chrono::microseconds(-1));
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(20261215);
    int killedInside = 0;
    uint32_t expectedFeeds = 1;
    for (int round = 1; round <= 8; ++round) {
        auto feed = bigFeed(round);
        const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, duration.count())(random));
        if (saveInChild(path, *feed, delay)) ++killedInside;

        archive::DatabaseConn db(path);
        std::string integrity;
        db.getMainConn().queryString("PRAGMA integrity_check", integrity);
        EXPECT_EQ(integrity, "ok") << "round " << round;
        uint32_t items = 0;
        uint32_t history = 0;
        uint32_t contents = 0;
        const std::string like = std::string("'r") + std::to_string(round) + "-%'";
        db.getMainConn().queryULong("SELECT count(*) FROM item WHERE secondary_item_id LIKE " + like, items);
        db.getMainConn().queryULong("SELECT count(*) FROM item_history WHERE secondary_item_id LIKE " + like, history);
        db.getMainConn().queryULong(
            "SELECT count(*) FROM item_content WHERE item_id IN ( SELECT item_id FROM item "
            "WHERE secondary_item_id LIKE " +
                like + " )",
            contents);
        EXPECT_TRUE(items == 0 || items == kItems) << "round " << round << ": " << items;
        EXPECT_EQ(history, items) << "round " << round;
        EXPECT_EQ(contents, items) << "round " << round;
        uint32_t feeds = 0;
        db.getMainConn().queryULong("SELECT count(*) FROM feed", feeds);
        // The feed row goes with its items.
        if (items) ++expectedFeeds;
        EXPECT_EQ(feeds, expectedFeeds) << "round " << round;
    }
    // Most rounds must have hit a running save, or the test proves little.
    EXPECT_GE(killedInside, 4) << "save took " << duration.count() << " us";
}
