// A process killed in the middle of saving a feed leaves a sound archive
// with all of that feed's new items or none of them.

#include "archiveFixture.h"
#include "xsqlite/tests/killAtChange.h"

#include <gtest/gtest.h>

#include <string>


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
