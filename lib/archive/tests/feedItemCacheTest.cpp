// The feed item cache and its parent locks.

#include "archive/feedItemCache.h"
#include "testing/logCapture.h"

#include <gtest/gtest.h>

using archive::FeedItemCacheKey;
using archive::FeedItemCacheLock;

namespace {

// Fills the item list and the id list under the same key while holding the exclusive lock once, as
// the Locked functions leave the locking to their caller. The items carry nothing but their id.
void store(uint32_t parent, int32_t age, bool allRevisions, std::vector<uint32_t> ids) {
    CThreadSafetyExLock guard(&archive::feedItemCacheLock());
    std::vector<std::unique_ptr<archive::Item>> items;
    for (uint32_t id : ids) {
        auto item = std::make_unique<archive::Item>();
        item->setItemId(id);
        items.push_back(std::move(item));
    }
    const FeedItemCacheKey key{parent, age, static_cast<uint8_t>(allRevisions)};
    archive::storeCachedFeedItemsLocked(key, std::move(items));
    archive::storeCachedFeedItemIdsLocked(key, ids);
}

// Looks at the item lists only, not at the id lists. A shared lock is enough for reading, and the
// clones found are freed with the local owning list.
bool cached(uint32_t parent, int32_t age, bool allRevisions) {
    CThreadSafetyExSharedLock guard(&archive::feedItemCacheLock());
    archive::ItemList items(true);
    return archive::findCachedFeedItemsLocked({parent, age, static_cast<uint8_t>(allRevisions)}, items);
}

// The cache outlives a single test, so it is emptied before and after. Declare this first in a
// test: it is then destroyed last, after the parent locks declared below it.
struct CleanCache {
    CleanCache() { archive::clearFeedItemCache(0); }
    ~CleanCache() { archive::clearFeedItemCache(0); }
};

}  // namespace

TEST(FeedItemCacheTest, LookupsHandOutClonesAndKeysKeepFlagsApart) {
    CleanCache clean;
    store(1, -20, false, {3, 2});
    EXPECT_TRUE(cached(1, -20, false));
    EXPECT_FALSE(cached(1, -20, true));
    EXPECT_FALSE(cached(1, 7, false));
    {
        CThreadSafetyExSharedLock guard(&archive::feedItemCacheLock());
        archive::ItemList first(true);
        archive::ItemList second(true);
        ASSERT_TRUE(archive::findCachedFeedItemsLocked({1, -20, 0}, first));
        ASSERT_TRUE(archive::findCachedFeedItemsLocked({1, -20, 0}, second));
        ASSERT_EQ(first.size(), 2u);
        // The items come back in the order stored, 3 before 2, not sorted by id.
        EXPECT_EQ(first.at(0)->getItemId(), 3u);
        EXPECT_NE(first.at(0), second.at(0));
    }
    // A store never replaces an entry.
    store(1, -20, false, {9});
    // The id lookup is called with no guard held, unlike the Locked functions.
    std::vector<uint32_t> ids;
    ASSERT_TRUE(archive::findCachedFeedItemIds({1, -20, 0}, ids));
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 2}));
}

TEST(FeedItemCacheTest, ClearsRespectParentLocks) {
    CleanCache clean;
    // A clear runs at once only if no lock is left after discounting the caller's own. With own
    // and one other, two locks minus one leaves one, so the call returns false and flags the
    // parent.
    struct Case {
        const char* name;
        int otherLocks;
        bool passOwnLock;
        bool cleared;
    } cases[] = {
        {"no lock", 0, false, true},
        {"own lock only", 0, true, true},
        {"someone else's lock", 1, false, false},
        {"own lock and another", 1, true, false},
    };
    for (const Case& c : cases) {
        // Two entries of one parent with different ages and flags: a clear for the parent has to
        // take both.
        store(5, -10, false, {1});
        store(5, 3, true, {1, 2});
        std::vector<std::unique_ptr<FeedItemCacheLock>> others;
        for (int n = 0; n < c.otherLocks; ++n) others.push_back(std::make_unique<FeedItemCacheLock>(5));
        std::unique_ptr<FeedItemCacheLock> own;
        if (c.passOwnLock) own = std::make_unique<FeedItemCacheLock>(5);
        EXPECT_EQ(archive::clearFeedItemCacheForParent(5, own.get(), true), c.cleared) << c.name;
        EXPECT_EQ(cached(5, -10, false), !c.cleared) << c.name;
        EXPECT_EQ(archive::isFeedItemCacheClearPending(5), !c.cleared) << c.name;
        // The last lock to go runs the deferred clear.
        own.reset();
        // In the last case own is already gone, so it is this release that brings the count to
        // zero and drops the entries.
        others.clear();
        EXPECT_FALSE(cached(5, -10, false)) << c.name;
        EXPECT_FALSE(cached(5, 3, true)) << c.name;
        EXPECT_EQ(archive::feedItemCacheLockCount(5), 0) << c.name;
    }
}

TEST(FeedItemCacheTest, FirstLockResetsAStalePendingFlag) {
    CleanCache clean;
    {
        FeedItemCacheLock lock(8);
        // No own lock is passed, so the lock above counts as someone else's and the clear is only
        // flagged.
        EXPECT_FALSE(archive::clearFeedItemCacheForParent(8, nullptr, true));
    }
    store(8, 0, false, {4});
    // A clear asked for under the earlier lock must not hang over this one, which guards an entry
    // stored since.
    FeedItemCacheLock again(8);
    EXPECT_FALSE(archive::isFeedItemCacheClearPending(8));
}

TEST(FeedItemCacheTest, ClearAllIgnoresLocksAndClearByAgeKeepsNewer) {
    CleanCache clean;
    store(2, 0, false, {1});
    store(3, 0, false, {1});
    FeedItemCacheLock lock(2);
    archive::clearFeedItemCache(1);  // long before anything was stored
    EXPECT_EQ(archive::cachedFeedItemListCount(), 2u);
    // Zero means everything, even the entry of parent 2 whose lock is still held; only the clear
    // for a single parent waits for locks.
    archive::clearFeedItemCache(0);
    EXPECT_EQ(archive::cachedFeedItemListCount(), 0u);
    EXPECT_EQ(archive::cachedFeedItemIdListCount(), 0u);
}

TEST(FeedItemCacheTest, StatsAndLogLines) {
    CleanCache clean;
    store(4, -5, false, {1, 2, 3});
    std::string stats;
    archive::formatFeedItemCacheStats(stats);
    // Rows count the keys and items count what is listed under them: one key with three ids gives
    // 1 and 3.
    EXPECT_NE(stats.find("- Items: #rows=1 ; #items=3 ("), std::string::npos) << stats;
    EXPECT_NE(stats.find("- Item ID's: #rows=1 ; #items=3 ("), std::string::npos) << stats;
    testing_support::LogCapture log("FeedItemCache");
    FeedItemCacheLock lock(4);
    archive::clearFeedItemCacheForParent(4, nullptr, true);
    EXPECT_NE(log.text().find("- Cache is locked for this parent - flagging a pending operation.'"), std::string::npos);
    EXPECT_NE(log.text().find("Registered a feed item cache parent lock: parentId=4 ; #locks=1"), std::string::npos);
}
