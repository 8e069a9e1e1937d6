#pragma once
// One downloaded or stored feed: its ids, the feed-level metadata tree and
// its items. Unlike items, a feed may be read from several threads: the
// getters take its lock shared, the setters exclusively.

#include "archive/item.h"
#include "archive/link.h"
#include "archive/metadataNode.h"
#include "misc/threadSafety.h"
#include "tools/textVal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

namespace archive {

class Feed {
public:
    Feed();
    virtual ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // See the source for the lines written.
    virtual void dump(std::ostream& out, bool showItems, int dumpMode, const char* prefix) const;

    CThreadSafetyEx& lock() const { return lock_; }

    uint32_t getFeedId() const;
    uint32_t getParentId() const;
    std::string getExternalFeedId() const;
    int64_t getTimeCreated() const;
    void setFeedId(uint32_t id);
    void setParentId(uint32_t id);
    void setExternalFeedId(const std::string& id);
    // Also sets the time of every item already in the list.
    void setTimeCreated(int64_t time);

    // Held no longer than the feed.
    MetadataGroup& getMetadata() { return *metadata_; }
    const MetadataGroup& getMetadata() const { return *metadata_; }
    ItemList& getItems() { return items_; }
    const ItemList& getItems() const { return items_; }
    Item* findItem(uint32_t itemId) const;

    // The distinct links, filled from the metadata while the list is empty.
    LinkList getLinks() const;
    // One link: its URI; several: the first "alternate" one (any case),
    // else the first; none: empty.
    std::string getHomeUrl() const;
    // The title (metadata 10) when not empty, else the home URL as text.
    tools::TextVal getDisplayName() const;

private:
    // The lazily filled parts are filled by readers, which hold the lock
    // only shared; this mutex keeps two readers from filling them at once.
    const LinkList& linksLocked() const;

    mutable CThreadSafetyEx lock_;
    uint32_t feedId_ = 0;
    uint32_t parentId_ = 0;
    std::string externalFeedId_;
    int64_t timeCreated_ = 0;
    std::unique_ptr<MetadataGroup> metadata_;
    ItemList items_{true};
    mutable std::mutex cacheMutex_;
    mutable std::unique_ptr<tools::TextVal> cachedTitle_;
    mutable std::unique_ptr<tools::TextVal> cachedHomeUrlText_;
    mutable LinkList links_;
};

// The ids in ascending order, in decimal, joined by ",".
std::string joinIds(const std::set<int32_t>& ids);

// The ids of feeds deleted by the archive's delete trigger: filled by the
// trigger function, emptied by the content clean-up, each under the lock.
struct DeletedIdSet {
    CThreadSafetyEx lock;
    std::set<int32_t> ids;
};
DeletedIdSet& deletedFeedIds();
std::string joinDeletedFeedIds();

}  // namespace archive
