// Clean-up of a channel: by cut-off (never the newest feed), everything,
// old revisions and old history; the ids of deleted items and feeds reach
// the caller and the offline copies of deleted items go too.

#include "archive/exception.h"
#include "archive/feed.h"
#include "archiveOpsFixture.h"

#include <gtest/gtest.h>

namespace archive_ops_test {
namespace {

using DeleteTest = OpsArchive;

// A stand-alone body for the offline copies; the tests ask whether a copy is present, not what it
// holds.
std::vector<uint8_t> page() { return {'<', 'p', '>'}; }

// With a cut-off of 300 the items at 100 and 200 and the feed at 200 go, while the item and feed
// at 400 stay. Channel 6 has a row of time 100 as well, which must survive because the cut-off
// applies to one channel.
TEST_F(DeleteTest, CutOffDeletesOlderRowsAndReportsTheirIds) {
    const uint32_t old1 = addItem(5, "a", "fa", 100);
    const uint32_t old2 = addItem(5, "b", "fb", 200);
    const uint32_t kept = addItem(5, "c", "fc", 400);
    const uint32_t otherChannel = addItem(6, "a", "fa", 100);
    addPart("item_content", old1, 0);
    addPart("item_summary", old1, 0);
    const uint32_t oldFeed = addFeed(5, 200, {old1, old2});
    addFeed(5, 400, {kept});
    addFeed(6, 100, {otherChannel});
    db->saveOfflineFeedItem(5, old1, "http://x/1", "text/html", page());
    db->saveOfflineFeedItem(5, kept, "http://x/3", "text/html", page());

    // Both sets start with an id that no row here has. The exact comparisons below therefore also
    // prove that the call replaces the callers' sets instead of adding to them.
    archive::ItemIdSet deletedItems{999}, deletedFeeds{999};
    db->deleteContentForParentWithLimits(5, 300, &deletedItems, &deletedFeeds);
    EXPECT_EQ(deletedItems, (archive::ItemIdSet{old1, old2}));
    EXPECT_EQ(deletedFeeds, (archive::ItemIdSet{oldFeed}));
    EXPECT_EQ(count("SELECT count(*) FROM item WHERE parent_id = 5"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item WHERE parent_id = 6"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item_content"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM item_summary"), 0);
    // The two left are the newest feed of channel 5 and the feed of channel 6, although the
    // latter's time, 100, is before the cut-off.
    EXPECT_EQ(count("SELECT count(*) FROM feed"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id = 5"), 3) << "a cut-off keeps the history";
    EXPECT_FALSE(db->isOfflineFeedItemPresent(old1));
    EXPECT_TRUE(db->isOfflineFeedItemPresent(kept));
}

// The cut-off lies after every time used, so only the newest feed's own time limits what goes.
// With that feed at 300, the items at 100 and 299 are deleted and those at 300 and 350 stay, as if
// the cut-off had been 299.
TEST_F(DeleteTest, NewestFeedSurvivesACutOffAfterIt) {
    struct Case {
        int64_t lastFeedTime;
        std::vector<int64_t> itemTimes;
        size_t itemsKept;
    };
    // The items at or after the newest feed's time stay with it.
    const std::vector<Case> cases = {
        {300, {100, 299, 300, 350}, 2},
        // A feed time of 0 or 1 must not turn the cut-off into "everything".
        {1, {0, 1, 5}, 2},
        {0, {0, 5}, 2},
        // Times beyond 32 bits.
        {5000000000LL, {4999999999LL, 5000000000LL, 5000000001LL}, 2},
    };
    uint32_t parent = 10;
    for (const Case& c : cases) {
        ++parent;
        // An older feed in each case gives the clean-up one feed to delete, so a call that did
        // nothing would fail. For a newest feed at 0 its time is -50, so negative times must
        // compare correctly too.
        addFeed(parent, c.lastFeedTime - 50, {});
        const uint32_t lastFeed = addFeed(parent, c.lastFeedTime, {});
        for (int64_t t : c.itemTimes) addItem(parent, std::string("s") + std::to_string(t), std::string("f") + std::to_string(t), t);
        archive::ItemIdSet deletedFeeds;
        db->deleteContentForParentWithLimits(parent, 6000000000LL, nullptr, &deletedFeeds);
        EXPECT_EQ(count(std::string("SELECT count(*) FROM item WHERE parent_id = ") + std::to_string(parent)),
                  static_cast<int64_t>(c.itemsKept))
            << "feed time " << c.lastFeedTime;
        // The feed added last has the highest id. Together with the single deleted feed below,
        // this shows that the older one went and the newest one stayed.
        EXPECT_EQ(count(std::string("SELECT max(feed_id) FROM feed WHERE parent_id = ") + std::to_string(parent)), lastFeed);
        EXPECT_EQ(deletedFeeds.size(), 1u);
    }
}

// The clean-up looks before it deletes; what it finds at the cut-off
// itself, in the feeds alone, or only in another channel decides alike.
TEST_F(DeleteTest, CutOffFindsWhatIsOldWhereverItIs) {
    // Each case runs against the cut-off of 300, in a channel of its own, so rows left by earlier
    // cases don't disturb the counts.
    struct Case {
        const char* name;
        std::vector<int64_t> itemTimes;
        std::vector<int64_t> feedTimes;  // the channel's; the last is its newest
        int64_t otherChannelsItem;       // 0: none
        size_t itemsDeleted;
        size_t feedsDeleted;
    };
    const std::vector<Case> cases = {
        {"nothing old", {400, 500}, {400, 500}, 0, 0, 0},
        {"only another channel's item is old", {400}, {400}, 100, 0, 0},
        {"an item at the cut-off itself", {300, 400}, {400}, 0, 1, 0},
        {"only an older feed, its items revised away", {400}, {200, 400}, 0, 0, 1},
        {"an old feed and another channel's old item", {400}, {250, 400}, 100, 0, 1},
    };
    uint32_t parent = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++parent;
        for (size_t n = 0; n < c.itemTimes.size(); ++n)
            addItem(parent, "s" + std::to_string(n), "f" + std::to_string(n), c.itemTimes[n]);
        for (int64_t t : c.feedTimes) addFeed(parent, t, {});
        // The offset of 100 keeps the other channel clear of those the later cases use: the cases
        // take 21 to 25, their neighbours 121 to 125.
        if (c.otherChannelsItem != 0) addItem(parent + 100, "o", "fo", c.otherChannelsItem);
        archive::ItemIdSet deletedItems{999}, deletedFeeds{999};
        db->deleteContentForParentWithLimits(parent, 300, &deletedItems, &deletedFeeds);
        EXPECT_EQ(deletedItems.size(), c.itemsDeleted);
        EXPECT_EQ(deletedFeeds.size(), c.feedsDeleted);
        // The seeded id must be gone even when nothing was old: a caller that reuses its sets
        // would otherwise take ids of an earlier clean-up for deleted rows.
        EXPECT_EQ(deletedItems.count(999) + deletedFeeds.count(999), 0u);
        const std::string own = " WHERE parent_id = " + std::to_string(parent);
        EXPECT_EQ(count("SELECT count(*) FROM item" + own), static_cast<int64_t>(c.itemTimes.size() - c.itemsDeleted));
        EXPECT_EQ(count("SELECT count(*) FROM feed" + own), static_cast<int64_t>(c.feedTimes.size() - c.feedsDeleted));
        if (c.otherChannelsItem != 0) {
            EXPECT_EQ(count("SELECT count(*) FROM item WHERE parent_id = " + std::to_string(parent + 100)), 1);
        }
        // Holds for the case with nothing to delete too, so no path may leave a transaction open
        // on the connection.
        EXPECT_FALSE(conn().isInTransaction());
    }
}

TEST_F(DeleteTest, EverythingOfAChannelIncludingItsHistory) {
    const uint32_t a = addItem(5, "a", "fa", 100);
    const uint32_t feed = addFeed(5, 100, {a});
    // The row has the same secondary id and fingerprint as the channel's item. It survives only if
    // history is deleted by its parent id and not by matching the item.
    addHistory(std::nullopt, "a", "fa", 100);  // imported rows belong to no channel
    archive::ItemIdSet deletedItems, deletedFeeds;
    db->deleteContentForParent(5, &deletedItems, &deletedFeeds);
    EXPECT_EQ(deletedItems, (archive::ItemIdSet{a}));
    EXPECT_EQ(deletedFeeds, (archive::ItemIdSet{feed}));
    // Unlike a cut-off, deleting the whole channel takes the history of its items with it; the one
    // row left is the imported one.
    EXPECT_EQ(count("SELECT count(*) FROM item_history"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id IS NULL"), 1);

    // A channel without rows: nothing changes, no error.
    db->deleteContentForParent(77);
    EXPECT_FALSE(conn().isInTransaction());
}

// The three revisions are added with falling times, 300, 200 and 100, and the one added last stays
// although its time is the oldest. Order of insertion decides here, not the creation time.
TEST_F(DeleteTest, OldRevisionsGoTheNewestStays) {
    // The apostrophe in the secondary id would break a statement that pasted the id between quotes
    // unescaped.
    const uint32_t r17 = addItem(5, "it's", "f17", 300);
    const uint32_t single = addItem(5, "b", "fb", 100);
    const uint32_t r25 = addItem(5, "it's", "f25", 200);
    const uint32_t r31 = addItem(5, "it's", "f31", 100);
    // The same secondary id in another channel is not a revision of these and must stay.
    const uint32_t other = addItem(6, "it's", "g", 100);
    db->saveOfflineFeedItem(5, r17, "http://x/17", "text/html", page());

    archive::ItemIdSet deleted{999};
    db->deleteOldItemRevisions(5, &deleted, true);
    EXPECT_EQ(deleted, (archive::ItemIdSet{r17, r25}));
    EXPECT_EQ(count(std::string("SELECT count(*) FROM item WHERE item_id IN (") + std::to_string(r31) + "," +
                    std::to_string(single) + std::string(",") + std::to_string(other) + ")"),
              3);
    EXPECT_EQ(count("SELECT count(*) FROM item"), 3);
    EXPECT_FALSE(db->isOfflineFeedItemPresent(r17));

    // Nothing revised any more: both lists empty, nothing deleted.
    deleted.insert(1);
    db->deleteOldItemRevisions(5, &deleted, true);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(count("SELECT count(*) FROM item"), 3);
}

// A feed whose items have no guid and no link of their own gives them all
// the home page as secondary id: what the newest feed lists are different
// items, not revisions of each other, and stay; an older revision that no
// feed lists any more still goes.
TEST_F(DeleteTest, ItemsOfTheNewestFeedAreNeverOldRevisions) {
    const uint32_t gone = addItem(5, "home", "f0", 100);
    const uint32_t first = addItem(5, "home", "f1", 200);
    const uint32_t second = addItem(5, "home", "f2", 200);
    const uint32_t third = addItem(5, "home", "f3", 200);
    addFeed(5, 100, {gone});
    addFeed(5, 200, {first, second, third});

    archive::ItemIdSet deleted;
    // All four items share one secondary id, so keeping just the last added would delete the first
    // and second as well. Being listed by the feed at 200 is what saves them.
    db->deleteOldItemRevisions(5, &deleted, false);
    EXPECT_EQ(deleted, (archive::ItemIdSet{gone}));
    EXPECT_EQ(count("SELECT count(*) FROM item WHERE parent_id = 5"), 3);
}

// The cut-off is inclusive: of the times 100, 200 and 201 only 201 stays. The other two of the
// three rows left are channel 6's and the one without a parent, both older than the cut-off.
TEST_F(DeleteTest, OldHistoryAtOrBeforeTheCutOff) {
    addHistory(5, "a", "fa", 100);
    addHistory(5, "b", "fb", 200);
    addHistory(5, "c", "fc", 201);
    addHistory(6, "a", "fa", 100);
    addHistory(std::nullopt, "a", "fa", 100);
    db->deleteOldItemHistory(5, 200, true);
    EXPECT_EQ(count("SELECT count(*) FROM item_history WHERE parent_id = 5"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item_history"), 3);
}

TEST_F(DeleteTest, FailureLeavesEverythingAsItWas) {
    const uint32_t a = addItem(5, "a", "fa", 100);
    addFeed(5, 100, {a});
    setSwitch("ThrowDeleteContentForParentException", true);
    try {
        db->deleteContentForParent(5);
        ADD_FAILURE();
    } catch (const archive::Exception& e) {
        EXPECT_STREQ(e.what(), "Test exception: DatabaseConn::deleteContentForParent()");
    }
    setSwitch("ThrowDeleteContentForParentException", false);

    // A SQL failure half-way (the feed delete) rolls the item delete back.
    conn().exec("CREATE TRIGGER refuse BEFORE DELETE ON feed BEGIN SELECT RAISE(ABORT, 'refused'); END");
    archive::ItemIdSet deleted;
    // A cut-off of 0 means everything, the newest feed included. With a positive one the channel's
    // only feed would be spared, and the trigger, which fires for each deleted row, would never
    // run.
    EXPECT_ANY_THROW(db->deleteContentForParentWithLimits(5, 0, &deleted));
    // ABORT undoes only the statement that failed, so the item is back only if the clean-up rolls
    // back the whole transaction. The check covers the forced exception above as well.
    EXPECT_EQ(count("SELECT count(*) FROM item"), 1);
    EXPECT_FALSE(conn().isInTransaction());
}

TEST_F(DeleteTest, SavedFeedLoadsBackNewestFirstAndDeletesWithItsIds) {
    archive::Feed feed;
    feed.setParentId(8);
    feed.setTimeCreated(1000);
    for (int n = 0; n < 3; ++n) {
        auto item = std::make_unique<archive::Item>();
        item->setSecondaryItemId(std::string("s") + std::to_string(n));
        item->setUrl(std::string("http://x/") + std::to_string(n));
        item->addContent(
            std::make_unique<archive::ItemContent>(std::string("body ") + std::to_string(n), "text/html", "en"));
        item->setFingerprint(item->calcFingerprint());
        feed.getItems().add(std::move(item));
    }
    // Distinct times, 1000 to 1002, make the order of the load below certain: s2 is the newest.
    for (int n = 0; n < 3; ++n) feed.getItems().at(static_cast<size_t>(n))->setTimeCreated(1000 + n);
    const uint32_t feedId = db->saveFeedAs(feed);
    ASSERT_NE(feedId, 0u);

    archive::ItemList items(true);
    // The limit of -2 yields the two newest of the three items, s2 and then s1, so s0 is left out.
    db->loadFeedItemsForParent(8, -2, false, nullptr, nullptr, items, nullptr, nullptr, false);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at(0)->getSecondaryItemId(), "s2");
    EXPECT_EQ(items.at(1)->getContentAt(0).content, "body 1");

    archive::ItemIdSet deletedItems, deletedFeeds;
    db->deleteContentForParent(8, &deletedItems, &deletedFeeds);
    archive::ItemIdSet savedIds;
    // Saving writes the new ids back into the feed's items, which lets them be compared with the
    // ids that the deletion reports.
    for (const archive::Item* item : feed.getItems().items()) savedIds.insert(item->getItemId());
    EXPECT_EQ(deletedItems, savedIds);
    EXPECT_EQ(deletedFeeds, (archive::ItemIdSet{feedId}));
    EXPECT_EQ(count("SELECT count(*) FROM item_content"), 0);
}

// The statements are spelled out here and only their query plans are examined, so the test speaks
// for a deletion only as long as its text is the same as the one the archive runs.
TEST_F(DeleteTest, DeletionsSearchTheParentIndex) {
    struct Case {
        std::string sql;
        std::string expected;
    };
    // The space and bracket after an index name matter: SQLite lists the searched columns there,
    // so a full scan over the index doesn't match, nor does an index whose name merely begins the
    // same.
    const std::vector<Case> cases = {
        {"DELETE FROM item WHERE parent_id = ?1 AND time_created <= ?2", "INDEX item_index ("},
        {"DELETE FROM item WHERE parent_id = ?1", "INDEX item_index ("},
        {"DELETE FROM feed WHERE parent_id = ?1 AND time_created <= ?2", "INDEX feed_index ("},
        {"DELETE FROM item WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )",
         "SEARCH item USING INTEGER PRIMARY KEY"},
        {"DELETE from item_history WHERE parent_id = ? AND time_created <= ?", "INDEX item_history_index2 ("},
    };
    for (const Case& c : cases) {
        const std::string plan = queryPlan(conn(), c.sql);
        EXPECT_NE(plan.find(c.expected), std::string::npos) << c.sql << "\n" << plan;
    }
    // The offline copies are reached through a connection of their own, so their plan has to be
    // asked for there.
    const std::string offlinePlan = queryPlan(
        db->getOfflineConn(), "DELETE FROM offline_content WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
    EXPECT_NE(offlinePlan.find("USING INDEX offlinecontent_itemid_index"), std::string::npos) << offlinePlan;
}

}  // namespace
}  // namespace archive_ops_test
