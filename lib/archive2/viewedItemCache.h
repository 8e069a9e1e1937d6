#pragma once
// The process-wide memory of viewed states: what the viewed-state
// operations of the per-user archive read or wrote since the program
// started. An id without an entry is unknown, which is not the same as
// not viewed. The archive tells the cache after the database, never while
// it holds the cache's lock.

#include "misc/threadSafety.h"

#include <cstdint>
#include <map>
#include <set>

namespace archive2 {

class ViewedItemCache {
public:
    ViewedItemCache();
    virtual ~ViewedItemCache();
    ViewedItemCache(const ViewedItemCache&) = delete;
    ViewedItemCache& operator=(const ViewedItemCache&) = delete;

    // The one instance of the process.
    static ViewedItemCache& instance();

    // True when the id is known; viewed is then its state (else untouched).
    bool getViewedState(uint32_t itemId, bool& viewed) const;
    // Known viewed ids go to viewed, unknown ones to unknown; neither set
    // is emptied first. One state of the map for the whole set.
    void checkViewedItems(const std::set<uint32_t>& itemIds, std::set<uint32_t>& viewed,
                          std::set<uint32_t>& unknown) const;
    void setViewedState(uint32_t itemId, bool viewed);
    void setViewedStates(const std::set<uint32_t>& itemIds, bool viewed);
    void clear();
    size_t size() const;

private:
    mutable CThreadSafetyEx lock_;
    std::map<uint32_t, bool> entries_;
};

}  // namespace archive2
