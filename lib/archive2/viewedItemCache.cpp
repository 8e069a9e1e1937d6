/*
 * Keeps a map from item id to viewed flag behind one lock, which lookups take shared and changes
 * take exclusively. An id that is absent from the map is reported as unknown, so storing "not
 * viewed" is different from storing nothing. The two methods that work on a set of ids hold the
 * lock for their whole walk, so a lookup of many ids sees a batch write either completely or not
 * at all. Entries stay until clear() drops them.
 */
#include "archive2/viewedItemCache.h"

namespace archive2 {

ViewedItemCache::ViewedItemCache() = default;
ViewedItemCache::~ViewedItemCache() = default;

ViewedItemCache& ViewedItemCache::instance() {
    // Never destroyed: threads may still ask it while the process ends.
    static ViewedItemCache* cache = new ViewedItemCache;
    return *cache;
}

bool ViewedItemCache::getViewedState(uint32_t itemId, bool& viewed) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    auto it = entries_.find(itemId);
    if (it == entries_.end()) return false;
    viewed = it->second;
    return true;
}

void ViewedItemCache::checkViewedItems(const std::set<uint32_t>& itemIds, std::set<uint32_t>& viewed,
                                       std::set<uint32_t>& unknown) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // Both sides are in ascending order: one walk through the map, jumping
    // ahead only where it lags behind, instead of a search per id.
    auto entry = entries_.begin();
    auto viewedHint = viewed.end();
    auto unknownHint = unknown.end();
    for (uint32_t id : itemIds) {
        // With entries 1, 5, 9 and ids 2, 9, one step from 1 reaches 5, so 2 is unknown, and one
        // more step reaches 9. With id 9 alone, the step to 5 still lags, so lower_bound jumps to
        // 9.
        if (entry != entries_.end() && entry->first < id) {
            ++entry;
            if (entry != entries_.end() && entry->first < id) entry = entries_.lower_bound(id);
        }
        // An id that is known but not viewed goes into neither set. The hints follow the last
        // insertion because the ids ascend; a poor hint costs time, not correctness.
        if (entry == entries_.end() || entry->first != id)
            unknownHint = std::next(unknown.insert(unknownHint, id));
        else if (entry->second)
            viewedHint = std::next(viewed.insert(viewedHint, id));
    }
}

void ViewedItemCache::setViewedState(uint32_t itemId, bool viewed) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // A missing entry is created here, so the id becomes known even when viewed is false.
    entries_[itemId] = viewed;
}

void ViewedItemCache::setViewedStates(const std::set<uint32_t>& itemIds, bool viewed) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Each id is larger than the one before, so the place just after the last written entry is a
    // good guess for the next. Existing entries between them make the guess slower but not wrong.
    auto hint = entries_.begin();
    for (uint32_t id : itemIds) {
        hint = entries_.insert_or_assign(hint, id, viewed);
        ++hint;
    }
}

void ViewedItemCache::clear() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    entries_.clear();
}

size_t ViewedItemCache::size() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return entries_.size();
}

}  // namespace archive2
