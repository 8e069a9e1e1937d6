// Loading stored feeds and items, and a channel's newest items through the
// feed item cache.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/exception.h"
#include "archive/feedItemCache.h"
#include "archiveFixture.h"
#include "config/store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <functional>

using archive::Item;
using archive_test::ArchiveFiles;
using archive_test::makeFeed;
using archive_test::makeItem;

namespace {

// Reduces a list to its secondary ids in list order, so one vector comparison checks membership,
// order and count together. Revisions of one item share this id, so a repeated "i1" means two
// revisions, not a duplicated row.
std::vector<std::string> secondaryIdsOf(const archive::ItemList& items) {
    std::vector<std::string> ids;
    for (const Item* item : items.items()) ids.push_back(item->getSecondaryItemId());
    return ids;
}

// Overwrites a stored blob directly through the main connection, past the saving code, so a test
// can plant bytes that a normal save would not write. The statement must have its blob placeholder
// at ?1; callers put the row id into the SQL text themselves.
void setColumnBlob(ArchiveFiles& a, const std::string& sql, const std::vector<uint8_t>& blob) {
    xsqlite::Statement update(sql, &a.db->getMainConn());
    update.bindBlob(1, blob);
    update.exec();
}

}  // namespace

TEST(LoadFeedTest, FeedComesBackAsItWasSaved) {
    ArchiveFiles a;
    auto feed = makeFeed(21, 3);
    feed->getMetadata().addValue(archive::kMetadataName, tools::TextVal("Channel", tools::textValText));
    // Only the first item gets a summary, and its language differs from the "en" of the bodies, so
    // the check for "fr" further down cannot be met by a tag copied from the content.
    feed->getItems().at(0)->addSummary(std::make_unique<archive::ItemSummary>(std::string("sum"), "text/plain", "fr"));
    // Saving also fills in the feed and item ids of the objects passed in, which is why the
    // original can be compared with the loaded copy by id. A result of 0 would leave nothing to
    // load, so the test stops there.
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);

    auto back = a.db->loadLastFeedForParent(21, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFeedId(), feed->getFeedId());
    EXPECT_EQ(back->getParentId(), 21u);
    EXPECT_EQ(back->getExternalFeedId(), "feed-21");
    EXPECT_EQ(back->getTimeCreated(), 1700000000);
    EXPECT_EQ(back->getMetadata().printText(), feed->getMetadata().printText());
    ASSERT_EQ(back->getItems().size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        const Item* in = feed->getItems().at(n);
        const Item* out = back->getItems().at(n);
        EXPECT_EQ(out->getItemId(), in->getItemId());
        EXPECT_EQ(out->getExternalItemId(), in->getExternalItemId());
        EXPECT_EQ(out->getUrl(), in->getUrl());
        EXPECT_EQ(out->getFingerprint(), in->getFingerprint());
        EXPECT_EQ(out->getMetadata().printText(), in->getMetadata().printText());
        EXPECT_EQ(out->getContentAt(0).content, in->getContentAt(0).content);
        EXPECT_EQ(out->getContentAt(0).mediaType, "text/html");
        EXPECT_EQ(out->getContentAt(0).languageTag, "en");
    }
    EXPECT_EQ(back->getItems().at(0)->getSummaryAt(0).languageTag, "fr");

    // The metadata can also be read without the feed, for one parent or for all of them at once.
    // The first must print the same text as the saved feed; for the second only the presence of
    // parent 21 is checked.
    auto metadata = a.db->loadLastFeedMetadataForParent(21);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->printText(), feed->getMetadata().printText());
    archive::ParentMetadataMap all;
    a.db->loadLastFeedMetadataForAllParents(all);
    ASSERT_EQ(all.count(21u), 1u);
}

// An item's parts come back in the order of their numbers, whatever order
// the rows were stored in.
TEST(LoadFeedTest, PartsLoadInTheirOrder) {
    ArchiveFiles a;
    auto feed = makeFeed(22, 1);
    Item& item = *feed->getItems().at(0);
    item.addContent(std::make_unique<archive::ItemContent>(std::string("second"), "text/plain", "de"));
    item.addContent(std::make_unique<archive::ItemContent>(std::string("third"), "text/plain", "it"));
    item.addSummary(std::make_unique<archive::ItemSummary>(std::string("sum one"), "text/plain", "en"));
    item.addSummary(std::make_unique<archive::ItemSummary>(std::string("sum two"), "text/plain", "en"));
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    // The id is known only after the save. The update below replaces each number by the largest
    // one minus itself: contents numbered 0, 1, 2 become 2, 1, 0, and two summaries swap places. A
    // loader that relied on row order would still return the old sequence.
    const uint32_t id = item.getItemId();
    // The first stored row now holds the last number.
    for (const char* table : {"item_content", "item_summary"})
        a.db->getMainConn().exec(std::string("UPDATE ") + table + " SET seq_no = ( SELECT max(seq_no) FROM " + table +
                                 " WHERE item_id = " + std::to_string(id) +
                                 " ) - seq_no WHERE item_id = " + std::to_string(id));
    auto back = a.db->loadItem(id, true);
    ASSERT_EQ(back->getContentCount(), 3u);
    EXPECT_EQ(back->getContentAt(0).content, "third");
    EXPECT_EQ(back->getContentAt(0).languageTag, "it");
    EXPECT_EQ(back->getContentAt(1).content, "second");
    // The body that makeFeed supplied was the first part and is now the last. Its media type must
    // move with it, since text, type and language belong to one row.
    EXPECT_EQ(back->getContentAt(2).content, "body i0 0");
    EXPECT_EQ(back->getContentAt(2).mediaType, "text/html");
    ASSERT_EQ(back->getSummaryCount(), 2u);
    EXPECT_EQ(back->getSummaryAt(0).summary, "sum two");
    EXPECT_EQ(back->getSummaryAt(1).summary, "sum one");
}

// A page of search results loads its items together: each as loadItem
// gives it (parts in their order, an item whose metadata is damaged left
// out), whatever the order of the ids, and nothing for an id the archive
// lacks.
TEST(LoadFeedTest, ItemsLoadedTogetherAreThoseLoadedOneByOne) {
    ArchiveFiles a;
    auto feed = makeFeed(24, 4);
    // One item has more parts than its neighbours, so parts handed to the wrong item in a joint
    // load would show up in the counts.
    Item& parted = *feed->getItems().at(1);
    parted.addContent(std::make_unique<archive::ItemContent>(std::string("second"), "text/plain", "de"));
    parted.addSummary(std::make_unique<archive::ItemSummary>(std::string("sum one"), "text/plain", "en"));
    parted.addSummary(std::make_unique<archive::ItemSummary>(std::string("sum two"), "text/plain", "en"));
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    const std::string partedId = std::to_string(parted.getItemId());
    // With two summaries numbered 0 and 1 this swaps them, so number order and row order disagree.
    a.db->getMainConn().exec("UPDATE item_summary SET seq_no = 1 - seq_no WHERE item_id = " + partedId);
    // This row stays in the table but its metadata can't be unpacked. It tests a different path
    // from the unknown id 999999, which has no row at all.
    const uint32_t damaged = feed->getItems().at(3)->getItemId();
    setColumnBlob(a, "UPDATE item SET metadata = ?1 WHERE item_id = " + std::to_string(damaged),
                  {9, 0, 0, 0, 1, 2, 3});

    // The ids are deliberately out of order: third item, unknown, second, damaged, first. Five are
    // asked for and two give nothing, which leaves the three entries expected in the map.
    const std::vector<uint32_t> ids = {feed->getItems().at(2)->getItemId(), 999999, parted.getItemId(), damaged,
                                       feed->getItems().at(0)->getItemId()};
    std::map<uint32_t, std::unique_ptr<Item>> together;
    a.db->loadItems(ids, together);
    EXPECT_EQ(together.size(), 3u);
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        // With false as second argument a missing or damaged item gives a null pointer instead of
        // an exception, so the loop can run over all five ids.
        std::unique_ptr<Item> alone = a.db->loadItem(id, false);
        const auto found = together.find(id);
        // Both ways of loading must agree on whether the item exists. The assertion also stops the
        // test before the map iterator is dereferenced when only the single load found something.
        ASSERT_EQ(found != together.end(), alone != nullptr);
        if (!alone) continue;
        const Item& item = *found->second;
        EXPECT_EQ(item.getUrl(), alone->getUrl());
        EXPECT_EQ(item.getSecondaryItemId(), alone->getSecondaryItemId());
        EXPECT_EQ(item.getTimeCreated(), alone->getTimeCreated());
        EXPECT_EQ(item.getMetadata().empty(), alone->getMetadata().empty());
        ASSERT_EQ(item.getContentCount(), alone->getContentCount());
        for (size_t i = 0; i < item.getContentCount(); ++i) {
            EXPECT_EQ(item.getContentAt(i).content, alone->getContentAt(i).content);
            EXPECT_EQ(item.getContentAt(i).languageTag, alone->getContentAt(i).languageTag);
        }
        ASSERT_EQ(item.getSummaryCount(), alone->getSummaryCount());
        for (size_t i = 0; i < item.getSummaryCount(); ++i)
            EXPECT_EQ(item.getSummaryAt(i).summary, alone->getSummaryAt(i).summary);
    }
    // The loop only shows that both loaders agree, which would also hold if both ignored the part
    // numbers. So the swapped order is checked here against fixed texts.
    ASSERT_TRUE(together.count(parted.getItemId()));
    const Item& back = *together.at(parted.getItemId());
    ASSERT_EQ(back.getSummaryCount(), 2u);
    EXPECT_EQ(back.getSummaryAt(0).summary, "sum two");
    EXPECT_EQ(back.getContentCount(), 2u);
}

TEST(LoadFeedTest, MissingThingsAreNotErrors) {
    ArchiveFiles a;
    // An arbitrary starting value, used to show that a failed lookup returns false and leaves the
    // output argument as it was.
    uint32_t feedId = 77;
    EXPECT_FALSE(a.db->findLastFeedForParent(5, feedId));
    EXPECT_EQ(feedId, 77u);
    EXPECT_FALSE(a.db->loadLastFeedForParent(5, false));
    EXPECT_FALSE(a.db->loadLastFeedMetadataForParent(5));
    EXPECT_FALSE(a.db->loadFeed(12345, false));
    EXPECT_FALSE(a.db->loadItem(42, false));
    // The second argument of loadItem decides how absence is reported: false gave a null pointer
    // just above, true throws with the id in the message. FAIL() leaves the test if nothing is
    // thrown.
    try {
        a.db->loadItem(42, true);
        FAIL();
    } catch (const archive::Exception& e) {
        EXPECT_STREQ(e.what(), "No such item: itemId=42");
    }
}

TEST(LoadFeedTest, FeedListsSkipDeletedItemsAndOldRevisions) {
    ArchiveFiles a;
    auto first = makeFeed(22, 3);
    ASSERT_NE(a.db->saveFeedAs(*first), 0u);
    // A revision of i1 and the feed that lists both revisions.
    auto revision = makeFeed(22, 3, "i", 1);
    ASSERT_NE(a.db->saveFeed(*revision, nullptr, nullptr, nullptr, true), 0u);
    // The order of this list is the order the feed will load in: new i1, old i1, i0, i2.
    std::vector<uint32_t> ids = {revision->getItems().at(1)->getItemId(), first->getItems().at(1)->getItemId(),
                                 first->getItems().at(0)->getItemId(), first->getItems().at(2)->getItemId()};
    setColumnBlob(a, "UPDATE feed SET feed_items = ?1 WHERE feed_id = " + std::to_string(revision->getFeedId()),
                  archive::packFeedItemIds(ids));
    // Only the item row goes; its id stays in the feed's list. Loading must step over such an id
    // rather than fail.
    a.db->getMainConn().exec("DELETE FROM item WHERE item_id = " + std::to_string(ids[3]));

    // With true every listed revision is returned, so four ids less the deleted i2 leave three
    // items. With false, below, the older i1 is dropped as well, leaving two, and the one kept is
    // the revision listed first.
    auto all = a.db->loadFeed(revision->getFeedId(), true);
    ASSERT_TRUE(all);
    EXPECT_EQ(secondaryIdsOf(all->getItems()), (std::vector<std::string>{"i1", "i1", "i0"}));
    auto newest = a.db->loadFeed(revision->getFeedId(), false);
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->getItems().size(), 2u);
    EXPECT_EQ(newest->getItems().at(0)->getItemId(), ids[0]);
}

TEST(LoadFeedTest, NullAndDamagedMetadata) {
    ArchiveFiles a;
    auto feed = makeFeed(23, 2);
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    const std::string first = std::to_string(feed->getItems().at(0)->getItemId());
    const std::string second = std::to_string(feed->getItems().at(1)->getItemId());
    // NULL metadata is a valid state and differs from damaged metadata: the item or feed still
    // loads, with an empty tree whose id is 0.
    a.db->getMainConn().exec("UPDATE item SET metadata = NULL WHERE item_id = " + first);
    a.db->getMainConn().exec("UPDATE feed SET metadata = NULL");
    auto item = a.db->loadItem(feed->getItems().at(0)->getItemId(), true);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getMetadata().getId(), 0);
    EXPECT_TRUE(item->getMetadata().empty());
    auto loaded = a.db->loadFeed(feed->getFeedId(), true);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->getMetadata().empty());

    // Damaged blobs: a length field of 0xFFFFFFFF, a broken stream, bytes
    // that inflate to something that is not a tree.
    std::vector<uint8_t> notATree;
    // The length 5 is passed explicitly because the text contains zero bytes; built from the
    // literal alone, the string would end after its first byte. Compressing it properly means that
    // unpacking succeeds and only the reading of the tree can fail.
    archive::compressBlob(std::string("\x05\x00\x00\x00\x07", 5), notATree, 0);
    // The length field claims 4294967295 bytes while six follow, so the loader must not take the
    // claimed size at its word.
    const std::vector<uint8_t> hugeLength = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6};
    for (const std::vector<uint8_t>& blob : {hugeLength, std::vector<uint8_t>{9, 0, 0, 0, 1, 2, 3}, notATree}) {
        setColumnBlob(a, "UPDATE item SET metadata = ?1 WHERE item_id = " + second, blob);
        // An item with damaged metadata counts as absent when loaded alone, and the feed that
        // lists it loads without it: one of two items remains.
        EXPECT_FALSE(a.db->loadItem(feed->getItems().at(1)->getItemId(), false));
        auto withGap = a.db->loadFeed(feed->getFeedId(), true);
        ASSERT_TRUE(withGap);
        EXPECT_EQ(withGap->getItems().size(), 1u);
    }
    // Damage in a body is treated more mildly than damage in metadata: the item still loads and
    // the part is there, but its text is empty.
    setColumnBlob(a, "UPDATE item_content SET content = ?1 WHERE item_id = " + first, hugeLength);
    item = a.db->loadItem(feed->getItems().at(0)->getItemId(), true);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getContentAt(0).content, "");
}

TEST(LoadFeedTest, ProcessEachItemWalksOldestFirst) {
    ArchiveFiles a;
    auto feed = makeFeed(24, 3);
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    // The callback captures nothing, so everything it records travels through the context pointer.
    // The default stopAt of -1 matches no index, as these start at 0, and the walk then runs to
    // its end.
    struct Seen {
        std::vector<std::string> ids;
        std::vector<int32_t> totals;
        int32_t stopAt = -1;
    };
    auto callback = [](Item* item, uint32_t parentId, int32_t index, int32_t total, void* context) {
        auto* seen = static_cast<Seen*>(context);
        EXPECT_EQ(parentId, 24u);
        EXPECT_EQ(index, static_cast<int32_t>(seen->ids.size()));
        seen->ids.push_back(item->getSecondaryItemId());
        seen->totals.push_back(total);
        // Returning false ends the walk, but the current item has already been recorded. With
        // stopAt 1 the indexes 0 and 1 are seen, hence two ids, and processEachItemForParent
        // itself returns false.
        return index != seen->stopAt;
    };
    Seen all;
    EXPECT_TRUE(a.db->processEachItemForParent(24, callback, &all));
    EXPECT_EQ(all.ids, (std::vector<std::string>{"i0", "i1", "i2"}));
    EXPECT_EQ(all.totals, (std::vector<int32_t>{3, 3, 3}));
    Seen stopped;
    stopped.stopAt = 1;
    EXPECT_FALSE(a.db->processEachItemForParent(24, callback, &stopped));
    EXPECT_EQ(stopped.ids.size(), 2u);
}

TEST(LoadFeedTest, NewestItemsOfAChannelByCountOrAgeThroughTheCache) {
    ArchiveFiles a;
    // Ages in days are measured back from the present, so the items have to be dated from the real
    // clock rather than from a fixed time.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Ten items, one a day, the newest today; i9 has a second revision.
    auto feed = makeFeed(25, 10, "i", 0, now - 9 * 86400 - 60);
    // The extra 60 seconds keep each item clear of a day boundary. For an age of 2 days the limit
    // lies 172800 seconds back: i8 is 86460 seconds old and falls inside, i7 is 172860 seconds old
    // and falls just outside.
    for (size_t n = 0; n < 10; ++n) feed->getItems().at(n)->setTimeCreated(now - (9 - n) * 86400 - 60);
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    auto revised = makeFeed(25, 10, "i", 1, now);
    // The second feed holds nothing but the new revision of i9, cloned because the feed it comes
    // from keeps its own item. At 30 seconds old it is newer than the first i9, which is 60
    // seconds old.
    archive::Feed second;
    second.setParentId(25);
    second.getItems().add(revised->getItems().at(9)->clone());
    second.getItems().at(0)->setTimeCreated(now - 30);
    ASSERT_NE(a.db->saveFeedAs(second), 0u);

    // A negative age is a number of items, a positive one a number of days, and 0 sets no limit.
    // When all revisions are wanted each one counts towards the number: -3 then gives both
    // revisions of i9 and i8, and i7 no longer fits.
    struct Case {
        int32_t age;
        bool allRevisions;
        std::vector<std::string> expected;
    } cases[] = {
        {-3, false, {"i9", "i8", "i7"}},
        {-3, true, {"i9", "i9", "i8"}},
        {2, false, {"i9", "i8"}},
        {0, false, {"i9", "i8", "i7", "i6", "i5", "i4", "i3", "i2", "i1", "i0"}},
    };
    // The same expectations hold with the cache off and on, so the cache may not change any
    // result. Clearing it first makes each round start from an empty cache.
    for (bool cacheOn : {false, true}) {
        archive::setFeedItemCacheEnabled(cacheOn);
        archive::clearFeedItemCache(0);
        for (const Case& c : cases) {
            // With the cache on, the first pass can fill it and the second can be answered from
            // it; both must give the same list.
            for (int pass = 0; pass < 2; ++pass) {
                archive::ItemList items(true);
                // A lock is handed out only while the cache is enabled. It stays in scope until
                // the end of the pass, so the items are read while it is held.
                std::unique_ptr<archive::FeedItemCacheLock> lock;
                a.db->loadFeedItemsForParent(25, c.age, c.allRevisions, nullptr, nullptr, items, &lock, nullptr, false);
                EXPECT_EQ(secondaryIdsOf(items), c.expected) << "age " << c.age << " cache " << cacheOn;
                EXPECT_EQ(lock != nullptr, cacheOn) << "age " << c.age;
            }
        }
        if (cacheOn) {
            EXPECT_GT(archive::cachedFeedItemListCount(), 0u);
            // The newest revision is the cached one, and is a clone.
            archive::ItemList items(true);
            // No lock is requested here. An age of -1 asks for the single newest item, which must
            // be the later revision of i9.
            a.db->loadFeedItemsForParent(25, -1, false, nullptr, nullptr, items, nullptr, nullptr, false);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items.at(0)->getItemId(), second.getItems().at(0)->getItemId());
        }
    }
    // The switch and the cached lists belong to the process, not to this archive, so they are
    // reset for the tests that follow.
    archive::setFeedItemCacheEnabled(false);
    archive::clearFeedItemCache(0);
}

TEST(LoadFeedTest, LoadTestSwitches) {
    ArchiveFiles a;
    auto feed = makeFeed(26, 1);
    ASSERT_NE(a.db->saveFeedAs(*feed), 0u);
    config::MemoryStore debug;
    // The store is registered by address and lives on this stack frame, so it must be unregistered
    // at the end of the test before it is destroyed.
    archive::setDebugStore(&debug);
    // Each case pairs a switch with a call that reaches the place where it is tested. The contents
    // and summaries switches are reached through loadItem, and the message then names the inner
    // method. Passing false to loadItem suppresses only the missing-item error, not these
    // exceptions.
    struct Case {
        const char* key;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"ThrowLoadFeedException", [&] { a.db->loadFeed(feed->getFeedId(), true); },
         "Test exception: DatabaseConn::loadFeed()"},
        {"ThrowLoadItemException", [&] { a.db->loadItem(1, false); }, "Test exception: DatabaseConn::loadItem()"},
        {"ThrowLoadItemContentsException", [&] { a.db->loadItem(feed->getItems().at(0)->getItemId(), false); },
         "Test exception: DatabaseConn::loadItemContents()"},
        {"ThrowLoadItemSummariesException", [&] { a.db->loadItem(feed->getItems().at(0)->getItemId(), false); },
         "Test exception: DatabaseConn::loadItemSummaries()"},
        {"ThrowSaveFindLastFeedForParentException", [&] { a.db->loadLastFeedForParent(26, false); },
         "Test exception: DatabaseConn::findLastFeedForParent()"},
    };
    for (const Case& c : cases) {
        // One switch is on at a time, so the message can come only from the case being run.
        // ADD_FAILURE records a missing exception without leaving the loop, and the switch is
        // still turned off afterwards.
        debug.setBool("Debug", c.key, true);
        try {
            c.call();
            ADD_FAILURE() << c.key;
        } catch (const archive::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        debug.setBool("Debug", c.key, false);
    }
    archive::setDebugStore(nullptr);
}
