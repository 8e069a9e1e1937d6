// A process killed in the middle of saving a feed leaves a sound archive
// with all of that feed's new items or none of them.

#include "archiveFixture.h"
#include "xsqlite/tests/killAtChange.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>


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

constexpr const char* kSavingChild = "CrashSafetyTest.DISABLED_ChildSavesAFeed";
constexpr const char* kBatchChild = "CrashSafetyTest.DISABLED_ChildSavesABatchAndIsKilled";
constexpr int kBatchFeeds = 3;
constexpr int kBatchItems = 400;

// The child's argument: the round, a space and the archive's path.
std::string childArgument(int round, const tools::FilePath& path) { return std::to_string(round) + " " + path.str(); }

}  // namespace

// The child of the case below: saves the feed of a round.
TEST(CrashSafetyTest, DISABLED_ChildSavesAFeed) {
    xsqlite_test::childWork([](const std::string& argument) {
        const size_t space = argument.find(' ');
        auto feed = bigFeed(std::stoi(argument.substr(0, space)));
        archive::DatabaseConn db(tools::FilePath(argument.substr(space + 1)));
        return db.saveFeedAs(*feed) == 0 ? 3 : 0;
    });
}

TEST(CrashSafetyTest, KilledSaveLeavesAllOrNothing) {
    ArchiveFiles a;
    const tools::FilePath path = a.path;
    a.db.reset();

    // The changes one save makes to the files, to aim the kills into it.
    const xsqlite_test::KilledAtChange whole = xsqlite_test::runKilledAtChange(kSavingChild, childArgument(0, path), 0);
    ASSERT_TRUE(whole.exitedZero);
    ASSERT_GT(whole.changes, 0);

    // Spread over the save, before its commit and after it; the last
    // points stay short of the end, as a later save may make a few
    // changes fewer.
    constexpr int kRounds = 8;
    uint32_t expectedFeeds = 1;
    int lost = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const int64_t killAt = round * whole.changes / (kRounds + 1);
        EXPECT_TRUE(xsqlite_test::runKilledAtChange(kSavingChild, childArgument(round, path), killAt).killed)
            << "change " << killAt << " of " << whole.changes;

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
        if (!items) ++lost;
        EXPECT_EQ(feeds, expectedFeeds) << "round " << round;
    }
    // Some kills came before the commit and some after it.
    EXPECT_GT(lost, 0);
    EXPECT_LT(lost, kRounds);
}

// The child of the case below: saves three feeds of a round in one batch;
// with "kill" it is killed right after the batch's commit, its connection
// still open. The argument: the round, "kill" or "end", and the path.
TEST(CrashSafetyTest, DISABLED_ChildSavesABatchAndIsKilled) {
    xsqlite_test::childWork([](const std::string& argument) {
        const size_t first = argument.find(' ');
        const size_t second = argument.find(' ', first + 1);
        const std::string round = argument.substr(0, first);
        const bool kill = argument.substr(first + 1, second - first - 1) == "kill";
        archive::DatabaseConn db(tools::FilePath(argument.substr(second + 1)));
        std::vector<std::unique_ptr<archive::Feed>> feeds;
        archive::FeedSaveBatch batch(db);
        for (int f = 1; f <= kBatchFeeds; ++f) {
            feeds.push_back(archive_test::makeFeed(static_cast<uint32_t>(f), kBatchItems, "r" + round + "-"));
            if (db.saveFeedAs(*feeds.back()) == 0) return 3;
        }
        batch.commit();
        if (kill) ::raise(SIGKILL);
        return 0;
    });
}

// A kill anywhere in a batch leaves all of its feeds or none; a kill right
// after its commit loses nothing of it.
TEST(CrashSafetyTest, AKilledBatchLeavesAllItsFeedsOrNone) {
    ArchiveFiles a;
    const tools::FilePath path = a.path;
    a.db.reset();
    const auto argument = [&](int round, bool kill) {
        return std::to_string(round) + (kill ? " kill " : " end ") + path.str();
    };
    const auto stored = [&](int round) {
        archive::DatabaseConn db(path);
        std::string integrity;
        db.getMainConn().queryString("PRAGMA integrity_check", integrity);
        EXPECT_EQ(integrity, "ok") << "round " << round;
        uint32_t items = 0;
        db.getMainConn().queryULong(
            "SELECT count(*) FROM item WHERE secondary_item_id LIKE 'r" + std::to_string(round) + "-%'", items);
        uint32_t feeds = 0;
        db.getMainConn().queryULong("SELECT count(*) FROM feed", feeds);
        return std::make_pair(items, feeds);
    };
    constexpr uint32_t kAll = kBatchFeeds * kBatchItems;

    // Killed right after the commit: every feed of the batch is there.
    ASSERT_TRUE(xsqlite_test::runKilledAtChange(kBatchChild, argument(0, true), 0).killed);
    EXPECT_EQ(stored(0), std::make_pair(kAll, static_cast<uint32_t>(kBatchFeeds)));
    // The changes one batch makes to the files, to aim the kills into it.
    const xsqlite_test::KilledAtChange whole = xsqlite_test::runKilledAtChange(kBatchChild, argument(1, false), 0);
    ASSERT_TRUE(whole.exitedZero);
    ASSERT_GT(whole.changes, 0);
    uint32_t expectedFeeds = 2 * kBatchFeeds;
    EXPECT_EQ(stored(1), std::make_pair(kAll, expectedFeeds));

    constexpr int kRounds = 6;
    int lost = 0;
    for (int round = 2; round < 2 + kRounds; ++round) {
        const int64_t killAt = (round - 1) * whole.changes / (kRounds + 1);
        EXPECT_TRUE(xsqlite_test::runKilledAtChange(kBatchChild, argument(round, false), killAt).killed)
            << "change " << killAt << " of " << whole.changes;
        const auto [items, feeds] = stored(round);
        EXPECT_TRUE(items == 0 || items == kAll) << "round " << round << ": " << items;
        if (items) expectedFeeds += kBatchFeeds;
        if (!items) ++lost;
        EXPECT_EQ(feeds, expectedFeeds) << "round " << round;
    }
    // Most of a batch's changes come before its commit (the kill right
    // after the commit is the first case above).
    EXPECT_GT(lost, 0);
}
