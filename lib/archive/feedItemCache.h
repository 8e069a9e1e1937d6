#pragma once
// The process-wide feed item cache: the item lists and item-id lists that
// the channel loaders produced, keyed by (parent, age, all revisions), so
// a repeated request needs no SQL. Parent locks keep a channel's lists
// from being cleared or replaced while a reader relies on them.
//
// Everything is guarded by one lock (feedItemCacheLock()): lookups take it
// shared, every change exclusively. Cached items are never handed out;
// callers get clones.

#include "archive/item.h"
#include "misc/threadSafety.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace archive {

struct FeedItemCacheKey {
    uint32_t parentId = 0;
    int32_t age = 0;
    uint8_t allRevisions = 0;

    bool operator<(const FeedItemCacheKey& other) const {
        if (parentId != other.parentId) return parentId < other.parentId;
        if (age != other.age) return age < other.age;
        return allRevisions < other.allRevisions;
    }
};

class FeedItemCacheLock {
public:
    explicit FeedItemCacheLock(uint32_t parentId);
    virtual ~FeedItemCacheLock();
    FeedItemCacheLock(const FeedItemCacheLock&) = delete;
    FeedItemCacheLock& operator=(const FeedItemCacheLock&) = delete;

    uint32_t getParentId() const { return parentId_; }
    uint32_t serial() const { return serial_; }

private:
    uint32_t parentId_;
    uint32_t serial_;
};

// The switch (initially off); the loaders neither look up nor store while
// it is off.
void setFeedItemCacheEnabled(bool enabled);
bool isFeedItemCacheEnabled();

CThreadSafetyEx& feedItemCacheLock();

// False when refused because of parent locks (the clear then runs when the
// last lock goes). callerLock: the caller's own lock, or null.
bool clearFeedItemCacheForParent(uint32_t parentId, const FeedItemCacheLock* callerLock, bool quiet);
// Drops every list stored at or before the cutoff; 0 or less drops all.
void clearFeedItemCache(int64_t cutoffTime);
// Two lines, each "- ..." and ended by a line end.
void formatFeedItemCacheStats(std::string& text);

// ---- Lookup and store, for the channel loaders

// With the cache lock held (shared at least): appends clones of the cached
// items and returns true, or false when the key is not cached.
bool findCachedFeedItemsLocked(const FeedItemCacheKey& key, ItemList& items);
// Takes the lock shared itself.
bool findCachedFeedItemIds(const FeedItemCacheKey& key, std::vector<uint32_t>& itemIds);
// With the cache lock held exclusively (the caller has just cleared the
// parent): stores the lists under the key unless an entry exists; the
// cache takes the items over.
void storeCachedFeedItemsLocked(const FeedItemCacheKey& key, std::vector<std::unique_ptr<Item>> items);
void storeCachedFeedItemIdsLocked(const FeedItemCacheKey& key, const std::vector<uint32_t>& itemIds);
// Takes the lock exclusively itself.
void storeCachedFeedItemIds(const FeedItemCacheKey& key, const std::vector<uint32_t>& itemIds);

// The number of lists and of parent lock objects (for tests and the log).
size_t cachedFeedItemListCount();
size_t cachedFeedItemIdListCount();
int32_t feedItemCacheLockCount(uint32_t parentId);
bool isFeedItemCacheClearPending(uint32_t parentId);

}  // namespace archive
