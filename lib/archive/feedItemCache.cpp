// The feed item cache and its parent locks.

#include "archive/feedItemCache.h"

#include "archive/archiveSupport.h"
#include "tools/numberText.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <ctime>
#include <map>
#include <sstream>

namespace archive {

using internal::feedItemCacheGroup;
using internal::feedItemCacheLockLifeCycleGroup;

namespace {

// One stored item list with the time it was stored, in seconds as std::time gives them. An empty
// list is a valid entry: a lookup then succeeds and adds nothing.
struct CachedItems {
    int64_t timeCached = 0;
    std::vector<std::unique_ptr<Item>> items;
};

// The same for a list of bare ids. It lives in a map of its own, so a key may have ids cached but
// no items, or the reverse.
struct CachedItemIds {
    int64_t timeCached = 0;
    std::vector<uint32_t> itemIds;
};

// All state of the cache, guarded by its one lock. parentLocks and pendingClears have entries for
// the same parents: both appear with a parent's first lock and go with its last. A pending flag of
// true means that a clear was refused meanwhile. lockObjects counts the locks of all parents
// together and feeds the log messages.
struct Cache {
    CThreadSafetyEx lock;
    std::map<FeedItemCacheKey, CachedItems> items;
    std::map<FeedItemCacheKey, CachedItemIds> itemIds;
    std::map<uint32_t, int32_t> parentLocks;
    std::map<uint32_t, bool> pendingClears;
    int32_t lockObjects = 0;
    uint32_t nextSerial = 1;
};

Cache& cache() {
    // Never destroyed: parent locks held by static objects may still go
    // away at exit.
    static Cache* instance = new Cache();
    return *instance;
}

// Atomic because it is read and set without the cache lock. Switching it off leaves the stored
// lists in place, and the functions here do not test it.
std::atomic<bool> cacheEnabled{false};

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// The caller holds the cache lock, shared at least, as this walks all cached items to add up their
// sizes. Ids count 4 bytes each, so 1000 ids are given as 4000 bytes.
std::string statsText(const Cache& c) {
    size_t items = 0;
    int64_t itemBytes = 0;
    for (const auto& [key, entry] : c.items) {
        items += entry.items.size();
        for (const auto& item : entry.items) itemBytes += item->getMemorySize();
    }
    size_t ids = 0;
    for (const auto& [key, entry] : c.itemIds) ids += entry.itemIds.size();
    std::ostringstream text;
    text << "- Items: #rows=" << c.items.size() << " ; #items=" << items << " (" << tools::formatByteSize(itemBytes)
         << ")\n";
    text << "- Item ID's: #rows=" << c.itemIds.size() << " ; #items=" << ids << " ("
         << tools::formatByteSize(static_cast<int64_t>(ids) * 4) << ")\n";
    return text.str();
}

}  // namespace

void setFeedItemCacheEnabled(bool enabled) { cacheEnabled = enabled; }
bool isFeedItemCacheEnabled() { return cacheEnabled; }
CThreadSafetyEx& feedItemCacheLock() { return cache().lock; }

FeedItemCacheLock::FeedItemCacheLock(uint32_t parentId) : parentId_(parentId) {
    Cache& c = cache();
    CThreadSafetyExLock guard(&c.lock);
    serial_ = c.nextSerial++;
    ++c.lockObjects;
    XLOG(feedItemCacheLockLifeCycleGroup)
        << "Created feed item cache lock (#=" << c.lockObjects << "): #" << serial_ << std::endl;
    // The first lock for a parent creates its entry with a count of 0, so before tells whether
    // this lock is the first.
    int32_t& count = c.parentLocks[parentId];
    const int32_t before = count++;
    XLOG(feedItemCacheGroup) << "Registered a feed item cache parent lock: parentId=" << parentId
                             << " ; #locks=" << count << std::endl;
    // Just the first lock resets the flag. If a clear is refused under lock one and lock two then
    // arrives, the flag must stay true, or the deferred clear would be lost.
    if (before == 0) c.pendingClears[parentId] = false;
}

FeedItemCacheLock::~FeedItemCacheLock() {
    Cache& c = cache();
    CThreadSafetyExLock guard(&c.lock);
    --c.lockObjects;
    XLOG(feedItemCacheLockLifeCycleGroup)
        << "Destroyed feed item cache lock: #" << serial_ << " (#=" << c.lockObjects << ")" << std::endl;
    // A reference into the table: it dies with the erase below and must not be used after that.
    int32_t& count = c.parentLocks[parentId_];
    --count;
    XLOG(feedItemCacheGroup) << "Un-registered a feed item cache parent lock: parentId=" << parentId_
                             << " ; #locks=" << count << std::endl;
    if (count <= 0) {
        // Out of the table first, so the deferred clear is not refused.
        c.parentLocks.erase(parentId_);
        // The flag is read before its entry is erased; a missing entry counts as no clear wanted.
        auto pending = c.pendingClears.find(parentId_);
        const bool clear = pending != c.pendingClears.end() && pending->second;
        c.pendingClears.erase(parentId_);
        // This takes the exclusive lock again while the guard above holds it, so it relies on the
        // lock nesting within one thread.
        if (clear) clearFeedItemCacheForParent(parentId_, nullptr, false);
    }
}

// Removes a parent's item and id lists for all ages and revision settings. With one lock on parent
// 5, a call that passes this very lock goes ahead, while one that passes null is refused. With two
// locks the call is refused even if the caller owns one of them. True is also returned when
// nothing was cached.
bool clearFeedItemCacheForParent(uint32_t parentId, const FeedItemCacheLock* callerLock, bool quiet) {
    Cache& c = cache();
    CThreadSafetyExLock guard(&c.lock);
    XLOG(feedItemCacheGroup) << "Clearing feed item cache for parentId=" << parentId << std::endl;
    auto locks = c.parentLocks.find(parentId);
    if (locks != c.parentLocks.end() && locks->second > 0) {
        const bool onlyCallers = callerLock && callerLock->getParentId() == parentId && locks->second == 1;
        if (!onlyCallers) {
            XLOG(feedItemCacheGroup) << "- Cache is locked for this parent - flagging a pending operation.'"
                                     << std::endl;
            // Several refused calls set the same flag, so the end of the last lock runs one clear
            // for all of them.
            c.pendingClears[parentId] = true;
            return false;
        }
    }
    {
        const size_t before = c.items.size();
        size_t removed = 0;
        size_t items = 0;
        for (auto it = c.items.begin(); it != c.items.end();) {
            if (it->first.parentId == parentId) {
                // Counted before the erase, which destroys the items. The erase returns the next
                // entry, so the loop must not advance the iterator itself.
                items += it->second.items.size();
                ++removed;
                it = c.items.erase(it);
            } else {
                ++it;
            }
        }
        XLOG(feedItemCacheGroup) << "- Deleted items: #rows=" << removed << " (of " << before << ") ; #items=" << items
                                 << std::endl;
    }
    {
        const size_t before = c.itemIds.size();
        size_t removed = 0;
        size_t ids = 0;
        for (auto it = c.itemIds.begin(); it != c.itemIds.end();) {
            if (it->first.parentId == parentId) {
                ids += it->second.itemIds.size();
                ++removed;
                it = c.itemIds.erase(it);
            } else {
                ++it;
            }
        }
        XLOG(feedItemCacheGroup) << "Deleted item ID's: #rows=" << removed << " (of " << before << ") ; #items=" << ids
                                 << std::endl;
    }
    // The group is tested first because statsText would otherwise walk the whole cache for a
    // message nobody sees.
    if (!quiet && feedItemCacheGroup.enabled()) {
        XLOG(feedItemCacheGroup) << "Feed item cache stats:" << std::endl << statsText(c) << std::flush;
    }
    return true;
}

// Goes by age alone; parent locks and pending flags are neither consulted nor changed. With a
// cutoff of 1000, a list stored at 1000 is dropped and one stored at 1001 stays.
void clearFeedItemCache(int64_t cutoffTime) {
    XLOG(feedItemCacheGroup) << "Clearing the feed item cache: cutoff=" << cutoffTime << std::endl;
    Cache& c = cache();
    CThreadSafetyExLock guard(&c.lock);
    for (auto it = c.items.begin(); it != c.items.end();) {
        if (cutoffTime <= 0 || it->second.timeCached <= cutoffTime) {
            for (const auto& item : it->second.items) {
                XLOG(feedItemCacheGroup) << "- Deleting item id " << item->getItemId() << std::endl;
            }
            it = c.items.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = c.itemIds.begin(); it != c.itemIds.end();) {
        if (cutoffTime <= 0 || it->second.timeCached <= cutoffTime) {
            it = c.itemIds.erase(it);
        } else {
            ++it;
        }
    }
}

void formatFeedItemCacheStats(std::string& text) {
    Cache& c = cache();
    CThreadSafetyExSharedLock guard(&c.lock);
    text = statsText(c);
}

bool findCachedFeedItemsLocked(const FeedItemCacheKey& key, ItemList& items) {
    const Cache& c = cache();
    auto it = c.items.find(key);
    if (it == c.items.end()) return false;
    // Cloned while the caller's lock is held, since a clear on another thread would destroy the
    // originals.
    for (const auto& item : it->second.items) items.add(item->clone());
    return true;
}

bool findCachedFeedItemIds(const FeedItemCacheKey& key, std::vector<uint32_t>& itemIds) {
    Cache& c = cache();
    CThreadSafetyExSharedLock guard(&c.lock);
    auto it = c.itemIds.find(key);
    if (it == c.itemIds.end()) return false;
    // Appends, so ids already in the caller's vector stay in front.
    itemIds.insert(itemIds.end(), it->second.itemIds.begin(), it->second.itemIds.end());
    return true;
}

void storeCachedFeedItemsLocked(const FeedItemCacheKey& key, std::vector<std::unique_ptr<Item>> items) {
    Cache& c = cache();
    // An existing entry keeps its items and its time, and the list passed in is freed on return.
    // Replacing a list therefore takes a clear first.
    if (c.items.count(key)) return;
    CachedItems& entry = c.items[key];
    entry.timeCached = now();
    entry.items = std::move(items);
}

void storeCachedFeedItemIdsLocked(const FeedItemCacheKey& key, const std::vector<uint32_t>& itemIds) {
    Cache& c = cache();
    if (c.itemIds.count(key)) return;
    CachedItemIds& entry = c.itemIds[key];
    entry.timeCached = now();
    entry.itemIds = itemIds;
}

// The check for an existing entry and the insertion run under one exclusive lock, so of two
// threads storing the same key the first one wins.
void storeCachedFeedItemIds(const FeedItemCacheKey& key, const std::vector<uint32_t>& itemIds) {
    Cache& c = cache();
    CThreadSafetyExLock guard(&c.lock);
    storeCachedFeedItemIdsLocked(key, itemIds);
}

size_t cachedFeedItemListCount() {
    Cache& c = cache();
    CThreadSafetyExSharedLock guard(&c.lock);
    return c.items.size();
}

size_t cachedFeedItemIdListCount() {
    Cache& c = cache();
    CThreadSafetyExSharedLock guard(&c.lock);
    return c.itemIds.size();
}

int32_t feedItemCacheLockCount(uint32_t parentId) {
    Cache& c = cache();
    CThreadSafetyExSharedLock guard(&c.lock);
    // Uses find rather than the index operator, which would insert an entry while the lock is held
    // only shared.
    auto it = c.parentLocks.find(parentId);
    return it == c.parentLocks.end() ? 0 : it->second;
}

// False as well for a parent without locks, as its flag is erased with the last one.
bool isFeedItemCacheClearPending(uint32_t parentId) {
    Cache& c = cache();
    CThreadSafetyExSharedLock guard(&c.lock);
    auto it = c.pendingClears.find(parentId);
    return it != c.pendingClears.end() && it->second;
}

}  // namespace archive
