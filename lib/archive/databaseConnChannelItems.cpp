// A channel's feed items, newest first: the last N, or those received in
// the last D days, one per secondary item id unless every revision is
// wanted, optionally filtered; as ids or as loaded items, through the feed
// item cache when it is on.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/exception.h"
#include "archive/feedItemCache.h"
#include "archive/istring.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "platform/event.h"
#include "sql/selectStatement.h"
#include "tools/dateTime.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <ctime>
#include <set>
#include <sstream>

namespace archive {

namespace {

// Turns a signed age into either a maximum count or a cut-off time and answers from the cache or
// from the item table. getFeedItemIdsForParent and loadFeedItemsForParent build the same kind of
// key from channel, age and revision switch, and on a miss the ids come from
// doGetFeedItemIdsForParent. loadFeedItemsForParent then loads each item, gives the items to the
// caller and stores clones of them in the cache. The filter is not part of the key and is not
// consulted when a lookup hits.
struct ItemRequest {
    uint32_t maxCount = 0;   // 0: no maximum
    int64_t cutoffTime = 0;  // 0: none
};

// An age of -20 asks for the newest 20 items, 7 for those of the last 604800 seconds, and 0 sets
// no limit at all. The sign is changed in 64 bits because the lowest int32_t value has no positive
// counterpart in 32.
ItemRequest requestForAge(int32_t age) {
    ItemRequest request;
    if (age < 0) request.maxCount = static_cast<uint32_t>(-static_cast<int64_t>(age));
    if (age > 0) request.cutoffTime = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(age) * 86400;
    return request;
}

std::string maxCountText(uint32_t maxCount) { return maxCount ? std::to_string(maxCount) : std::string("-1"); }

// A null event means that the caller cannot stop the work. Throwing, rather than returning early,
// also skips the code that stores in the cache, so an incomplete list is not kept there.
void throwIfStopping(platform::Event* stopEvent) {
    if (stopEvent && stopEvent->isSet()) throw RuntimeError(internal::istring(13214));
}

// Gives the caller a fresh parent lock for the channel; the one its slot
// held before goes.
void handOutLock(std::unique_ptr<FeedItemCacheLock>* lockSlot, uint32_t parentId) {
    if (!lockSlot) return;
    // The new lock is made before the old one is released by the assignment, so a slot that
    // already held one for this channel is never without a lock in between.
    auto lock = std::make_unique<FeedItemCacheLock>(parentId);
    *lockSlot = std::move(lock);
}

}  // namespace

// Appends to itemIds and does not clear it. The filter is called while the read access lock is
// held and the query is open, so it should be quick.
void DatabaseConn::doGetFeedItemIdsForParent(uint32_t parentId, uint32_t maxCount, int64_t cutoffTime,
                                             bool allRevisions, FeedItemFilter filter, void* filterContext,
                                             platform::Event* stopEvent, ItemIdList& itemIds) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::doGetFeedItemIdsForParent");
    PerformanceLogger logger("Get feed item ID's for parent");
    tools::ElapsedTimeStatTimer timer(&internal::getFeedItemIdsForParentStat, &internal::archiveStatsGroup);

    sql::SelectStatement query(
        "SELECT item_id , secondary_item_id , external_item_id , item_fingerprint , item_url  FROM item");
    query.addCondition("parent_id = ?1");
    // The ?2 placeholder exists only under this condition, so the binding of the time below must
    // test the same one.
    if (cutoffTime > 0) query.addCondition("time_created >= ?2");
    query.setOrderBy("time_created DESC , item_id");

    xsqlite::PooledStatement select(*mainConn_, query.getSql());
    select->bindULong(1, parentId);
    if (cutoffTime > 0) select->bindTime(2, cutoffTime);

    std::set<std::string> seenSecondaryIds;
    uint32_t count = 0;
    while (select->fetch()) {
        throwIfStopping(stopEvent);
        if (maxCount && count >= maxCount) break;
        if (!allRevisions) {
            std::string secondaryItemId = select->getColumnStringData(1);
            // Rows come newest first, so the first row seen for a secondary id is its newest
            // revision and later ones are passed over. Items without a secondary id are never
            // merged. For ids 9 and 7 with key A, then 5 and 4 with none, the result is 9, 5, 4.
            if (!secondaryItemId.empty() && !seenSecondaryIds.insert(std::move(secondaryItemId)).second) continue;
        }
        // Counted before the filter runs, so a skipped item still uses up the maximum: with a
        // maximum of 5 and two skipped, 3 ids come back. The filter receives this number as a
        // position that starts at 1.
        ++count;
        const uint32_t itemId = select->getColumnUnsignedLongData(0);
        if (filter) {
            const std::string fingerprint = select->getColumnStringData(3);
            std::string url = select->getColumnStringData(4);
            misc::trim(url);
            const std::string externalItemId = select->getColumnStringData(2);
            const int32_t result =
                filter(this, static_cast<int32_t>(count), itemId, externalItemId, url, fingerprint, filterContext);
            // Stop leaves out the current item, keeps the ids collected so far and returns
            // normally, unlike the stop event, which throws.
            if (result == kFeedItemStop) {
                XLOG(internal::getFeedItemIdsForParentGroup) << "Aborted feed item loop." << std::endl;
                break;
            }
            if (result == kFeedItemSkip) {
                XLOG(internal::getFeedItemIdsForParentGroup) << "Skipped feed item " << itemId << std::endl;
                continue;
            }
        }
        itemIds.push_back(itemId);
    }
    XLOG(internal::getFeedItemIdsForParentGroup)
        << "Got feed item ID's OK for parentId=" << parentId << " ; #=" << itemIds.size() << std::endl;
}

void DatabaseConn::getFeedItemIdsForParent(uint32_t parentId, int32_t age, bool allRevisions, FeedItemFilter filter,
                                           void* filterContext, platform::Event* stopEvent, ItemIdList& itemIds,
                                           bool bypassCache) {
    checkTestSwitch("ThrowGetFeedItemIdsForParentException", "getFeedItemIdsForParent");
    const ItemRequest request = requestForAge(age);
    XLOG(internal::getFeedItemIdsForParentGroup)
        << "Getting feed item ID's for parentId=" << parentId << " ; maxFeedItems=" << maxCountText(request.maxCount)
        << " ; cutoffTime=" << tools::formatTimestamp(request.cutoffTime) << std::endl;

    const bool useCache = isFeedItemCacheEnabled() && !bypassCache;
    // The key holds the age as given and not the cut-off computed from it; the cut-off moves every
    // second, and a key with it would hardly ever match again.
    const FeedItemCacheKey key{parentId, age, static_cast<uint8_t>(allRevisions ? 1 : 0)};
    if (useCache && findCachedFeedItemIds(key, itemIds)) {
        XLOG(internal::getFeedItemIdsForParentGroup)
            << "Getting feed item ID's from the feed item ID cache: #=" << itemIds.size() << std::endl;
        return;
    }

    doGetFeedItemIdsForParent(parentId, request.maxCount, request.cutoffTime, allRevisions, filter, filterContext,
                              stopEvent, itemIds);

    // The whole list is stored, so a caller that uses the cache should pass itemIds in empty.
    if (useCache) storeCachedFeedItemIds(key, itemIds);
}

void DatabaseConn::loadFeedItemsForParent(uint32_t parentId, int32_t age, bool allRevisions, FeedItemFilter filter,
                                          void* filterContext, ItemList& items,
                                          std::unique_ptr<FeedItemCacheLock>* lockSlot, platform::Event* stopEvent,
                                          bool bypassCache) {
    checkTestSwitch("ThrowLoadFeedItemsForParentException", "loadFeedItemsForParent");
    const ItemRequest request = requestForAge(age);
    XLOG(internal::loadFeedItemsForParentGroup)
        << "Loading feed items for parentId=" << parentId << " ; maxFeedItems=" << maxCountText(request.maxCount)
        << " ; cutoffTime=" << tools::formatTimestamp(request.cutoffTime) << std::endl;

    const bool useCache = isFeedItemCacheEnabled() && !bypassCache;
    const FeedItemCacheKey key{parentId, age, static_cast<uint8_t>(allRevisions ? 1 : 0)};
    if (useCache) {
        // Shared with other readers and held only for this block. It has to be gone before the
        // exclusive lock on the same object is taken further down.
        CThreadSafetyExSharedLock cacheGuard(&feedItemCacheLock());
        // The list may already hold items of the caller, so logging and verification look only at
        // those from this index on.
        const size_t before = items.size();
        if (findCachedFeedItemsLocked(key, items)) {
            handOutLock(lockSlot, parentId);
            MessageGroup* group = internal::loadFeedItemsForParentGroup.enabled()
                                      ? &internal::loadFeedItemsForParentGroup
                                  : internal::feedItemCacheGroup.enabled() ? &internal::feedItemCacheGroup
                                                                           : nullptr;
            if (group) {
                std::ostringstream ids;
                for (size_t i = before; i < items.size(); ++i) ids << " " << items.at(i)->getItemId();
                XLOG(*group) << "Loaded feed items from the cache:" << ids.str() << std::endl;
            }
            // A debugging aid that repeats the query on each hit and throws when the number or the
            // order of the cached items differs from the table.
            if (getDebugBool("VerifyFeedItemCache", false)) {
                ItemIdList ids;
                doGetFeedItemIdsForParent(parentId, request.maxCount, request.cutoffTime, allRevisions, filter,
                                          filterContext, stopEvent, ids);
                if (ids.size() != items.size() - before) throw Exception(internal::istring(13201));
                for (size_t i = 0; i < ids.size(); ++i) {
                    if (ids[i] != items.at(before + i)->getItemId()) throw Exception(internal::istring(13202));
                }
            }
            return;
        }
    }

    // Bare pointers to the items handed over to the caller's list. They mark which entries came
    // from this call, since only these belong in the cache.
    std::vector<Item*> loaded;
    {
        // The ids and every item's three reads see one snapshot and take
        // the file's read lock once, not some 600 times.
        xsqlite::ReadTransaction snapshot(*mainConn_);
        ItemIdList itemIds;
        getFeedItemIdsForParent(parentId, age, allRevisions, filter, filterContext, stopEvent, itemIds, bypassCache);
        loaded.reserve(itemIds.size());
        for (uint32_t itemId : itemIds) {
            throwIfStopping(stopEvent);
            std::unique_ptr<Item> item = loadItem(itemId, true);
            if (!item) continue;
            loaded.push_back(item.get());
            items.add(std::move(item));
        }
    }

    if (!useCache) return;

    if (internal::feedItemCacheGroup.enabled()) {
        std::ostringstream sizes;
        for (size_t i = 0; i < loaded.size(); ++i) sizes << (i ? "/" : "") << loaded[i]->getMemorySize();
        XLOG(internal::feedItemCacheGroup) << "Updating feed item cache for parentId=" << parentId
                                           << " ; #items=" << loaded.size() << " ; bytes:" << sizes.str() << std::endl;
    }
    // The cache gets its own clones, so the caller can change its items without touching cached
    // ones. They are made before the exclusive lock is taken, which keeps the time under it short.
    std::vector<std::unique_ptr<Item>> copies;
    ItemIdList copiedIds;
    copies.reserve(loaded.size());
    for (const Item* item : loaded) {
        copies.push_back(item->clone());
        copiedIds.push_back(item->getItemId());
    }

    CThreadSafetyExLock cacheGuard(&feedItemCacheLock());
    // When the old entries cannot be cleared, the caller still has its items, but nothing is
    // stored and lockSlot keeps what it held.
    if (!clearFeedItemCacheForParent(parentId, nullptr, true)) {
        XLOG(internal::feedItemCacheGroup)
            << "- WARNING: Couldn't clear the cache - not saving the new feed items." << std::endl;
        return;
    }
    // Items and ids are stored under one exclusive lock, so no reader finds the one without the
    // other. The id list names just the items that could be loaded.
    storeCachedFeedItemsLocked(key, std::move(copies));
    storeCachedFeedItemIdsLocked(key, copiedIds);
    handOutLock(lockSlot, parentId);
    if (internal::feedItemCacheGroup.enabled()) {
        std::string stats;
        formatFeedItemCacheStats(stats);
        XLOG(internal::feedItemCacheGroup) << "Feed item cache stats:" << std::endl << stats;
    }
}

}  // namespace archive
