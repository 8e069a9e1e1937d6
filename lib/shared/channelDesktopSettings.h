#pragma once
// What the desktop program keeps about one channel, apart from its feed:
// new-item announcements, the quick access menu and side bar, its window
// layout and item pane columns, the workpads new items go to, usage
// counters and the in-memory feed item filters; and the channel's new-item
// set, new-content flag and cached count of unviewed items.
//
// The channel module sits above this one, so the owning channel is seen
// through ChannelDesktopOwner, and the per-user archive, the archive worker
// and the user interface through the process-wide ChannelDesktopServices
// that the feed engine installs. Without services the archive counts as
// closed: nothing is read from or written to it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "misc/smallVector.h"
#include "misc/threadSafety.h"
#include "shared/feedItemFilter.h"
#include "shared/storedSettings.h"
#include "tools/path.h"

namespace archive {
class DatabaseConn;
class Item;
class ItemList;
}  // namespace archive
namespace archive2 {
class ArchiveDb;
}
namespace config {
class Store;
}
namespace platform {
class Event;
}

namespace shared {

class ChannelFolders;
class ChannelDesktopSettings;

using FeedItemIdSet = std::set<uint32_t>;

// A channel's new items as their runs of consecutive ids: every channel of
// a profile keeps its set for as long as the program runs, and the new
// items of one update are saved together and mostly have consecutive ids,
// so a set of dozens is one run, held in the object itself.
class NewItemIdSet {
public:
    NewItemIdSet() = default;
    NewItemIdSet& operator=(const FeedItemIdSet& ids) {
        runs_.clear();
        for (uint32_t id : ids) {
            if (!runs_.empty() && uint64_t(runs_[runs_.size() - 1].last) + 1 == id)
                ++runs_[runs_.size() - 1].last;
            else
                runs_.push_back({id, id});
        }
        return *this;
    }
    // False when the id was there already.
    bool insert(uint32_t id) {
        Run* const at = firstEndingAtOrAfter(id);
        if (at != runs_.end() && at->first <= id) return false;
        const bool joinsBefore = at != runs_.begin() && uint64_t((at - 1)->last) + 1 == id;
        const bool joinsAfter = at != runs_.end() && uint64_t(id) + 1 == at->first;
        if (joinsBefore && joinsAfter) {
            (at - 1)->last = at->last;
            runs_.erase(at);
        } else if (joinsBefore) {
            (at - 1)->last = id;
        } else if (joinsAfter) {
            at->first = id;
        } else {
            runs_.insert(at, {id, id});
        }
        return true;
    }
    // True when the set holds exactly these ids: a walk over both, with no
    // set of its own made.
    bool equals(const FeedItemIdSet& ids) const {
        auto it = ids.begin();
        for (const Run& run : runs_)
            for (uint64_t id = run.first; id <= run.last; ++id, ++it)
                if (it == ids.end() || *it != id) return false;
        return it == ids.end();
    }
    size_t count(uint32_t id) const {
        const Run* const at = firstEndingAtOrAfter(id);
        return at != runs_.end() && at->first <= id ? 1 : 0;
    }
    void clear() { runs_.clear(); }
    bool empty() const { return runs_.empty(); }
    size_t size() const {
        size_t n = 0;
        for (const Run& run : runs_) n += size_t(run.last - run.first) + 1;
        return n;
    }
    operator FeedItemIdSet() const {
        FeedItemIdSet ids;
        for (const Run& run : runs_)
            for (uint64_t id = run.first; id <= run.last; ++id) ids.insert(ids.end(), static_cast<uint32_t>(id));
        return ids;
    }

private:
    struct Run {
        uint32_t first;
        uint32_t last;
    };
    template <class Self>
    static auto firstEndingAtOrAfter(Self& self, uint32_t id) {
        return std::lower_bound(self.runs_.begin(), self.runs_.end(), id,
                                [](const Run& run, uint32_t value) { return run.last < value; });
    }
    Run* firstEndingAtOrAfter(uint32_t id) { return firstEndingAtOrAfter(*this, id); }
    const Run* firstEndingAtOrAfter(uint32_t id) const { return firstEndingAtOrAfter(*this, id); }

    misc::SmallVector<Run, 1> runs_;
};

// The channel a desktop settings object belongs to. Each call takes the
// channel's own locks.
class ChannelDesktopOwner {
public:
    virtual ~ChannelDesktopOwner();
    virtual uint32_t getLocalChannelId() const = 0;
    // The short name that log lines use.
    virtual std::string getLogName() const = 0;
    // The channel file's store; may be null for a channel without one.
    virtual config::Store* getOwnerStore() const = 0;
    virtual bool showRevisedItemsSeparately() const = 0;
    // As stored: -1 for the global default mode, 0 for the default window.
    virtual int32_t getShowFeedItemsMode() const = 0;
    virtual int32_t getShowFeedItemsWindow() const = 0;
    virtual bool getShowCompactChannelSummary() const = 0;
    virtual std::set<std::string> getChannelFolderIds() const = 0;
    // Drops the saved HTTP validators and saves the channel state.
    virtual void clearHttpCacheValidators() {}
};

// The per-user archive, the archive worker, the user interface and the
// global options, as the feed engine provides them.
struct ChannelDesktopServices {
    // The calling thread's per-user archive; null while the archive is not
    // open.
    std::function<archive2::ArchiveDb*()> archive;
    // Whether a count request for the channel waits on the archive worker.
    std::function<bool(const ChannelDesktopSettings&)> isCountUnviewedPending;
    // Queue the marking of items on the archive worker; throw on failure.
    std::function<void(ChannelDesktopSettings&, uint32_t itemId, bool viewed, bool uiFlag)> markItemViewed;
    std::function<void(ChannelDesktopSettings&, const FeedItemIdSet& itemIds, bool viewed)> markItemsViewed;
    // Queue the writing of the channel's new-item set on the archive
    // worker, which writes the set as it stands when the request runs;
    // false when it was not queued. Unset: the caller writes it.
    std::function<bool(ChannelDesktopSettings&)> queueNewItemsSave;
    // The items the channel's open window shows; false when it has none.
    std::function<bool(const ChannelDesktopSettings&, FeedItemIdSet& itemIds)> windowItems;
    std::function<void(const std::string& title, const std::string& message)> showError;
    // Drops the channel's entries of the feed item cache.
    std::function<void(uint32_t localChannelId)> clearFeedItemCache;
    // The Debug section's switches, read at each use (false when unset).
    std::function<bool(const std::string& key)> debugBool;
    // The global defaults every channel starts from; may be null.
    ChannelDesktopSettings* globalDefaults = nullptr;
    const ChannelFolders* channelFolders = nullptr;
    int32_t defaultChannelWindowLayout = -1;
    bool enableRiverOfNews = false;
    int32_t maxChannelSummaryFeedItems = 0;
    int32_t defaultShowFeedItemsMode = 0;
    int32_t defaultShowFeedItemsWindow = 0;
};
void setChannelDesktopServices(const ChannelDesktopServices& services);
ChannelDesktopServices getChannelDesktopServices();

struct ItemPaneColumn {
    std::string columnName;
    std::string itemMetadataName;
    int32_t width = -1;
    bool operator==(const ItemPaneColumn&) const = default;
};
using ItemPaneColumns = std::vector<ItemPaneColumn>;

class ChannelDesktopSettings : public IStoredSettings {
public:
    explicit ChannelDesktopSettings(ChannelDesktopOwner* owner);
    ChannelDesktopSettings(const ChannelDesktopSettings& other);
    ChannelDesktopSettings& operator=(const ChannelDesktopSettings& other);
    ~ChannelDesktopSettings() override;

    void copyFrom(const ChannelDesktopSettings& other, bool withItemPaneColumns, bool withFeedItemFilters);
    void load(config::Store& store) override;
    void save(config::Store& store) const override;

    void saveUsageCounters(config::Store& store) const;
    void saveItemViewSize(config::Store& store) const;
    void saveLastNewItemTime(config::Store& store) const;
    void saveCachedUnviewedFeedItemCount(config::Store& store) const;
    void saveItemPaneColumns(config::Store& store) const;

    ChannelDesktopOwner* getChannel() const { return owner_; }
    CThreadSafetyEx& getLock() const { return lock_; }
    std::string getLogName() const;

#define SHARED_DESKTOP_FIELD(Type, Name, member) \
    Type get##Name() const {                     \
        CThreadSafetyExSharedLock guard(&lock_); \
        return member;                           \
    }                                            \
    void set##Name(const Type& value) {          \
        CThreadSafetyExLock guard(&lock_);       \
        member = value;                          \
    }
    SHARED_DESKTOP_FIELD(int64_t, ChannelExpiryTime, channelExpiryTime_)
    SHARED_DESKTOP_FIELD(bool, ConsolidateMultipleItems, consolidateMultipleItems_)
    SHARED_DESKTOP_FIELD(bool, AnimateOnNewItem, animateOnNewItem_)
    SHARED_DESKTOP_FIELD(bool, NotifyOnNewItem, notifyOnNewItem_)
    SHARED_DESKTOP_FIELD(int32_t, NotificationRequestDisplayTime, notificationRequestDisplayTime_)
    SHARED_DESKTOP_FIELD(bool, PlaySoundOnNewItem, playSoundOnNewItem_)
    SHARED_DESKTOP_FIELD(bool, UseQuickAccessMenu, useQuickAccessMenu_)
    SHARED_DESKTOP_FIELD(bool, UseQuickAccessSubMenus, useQuickAccessSubMenus_)
    SHARED_DESKTOP_FIELD(bool, ShowUnreadItemsOnlyInQuickAccessMenu, showUnreadOnlyInQuickAccessMenu_)
    SHARED_DESKTOP_FIELD(int32_t, MaxQuickAccessMenuItems, maxQuickAccessMenuItems_)
    SHARED_DESKTOP_FIELD(bool, ShowInSideBar, showInSideBar_)
    SHARED_DESKTOP_FIELD(bool, ShowUnreadItemsOnlyInSideBar, showUnreadOnlyInSideBar_)
    SHARED_DESKTOP_FIELD(int32_t, MaxSideBarItems, maxSideBarItems_)
    SHARED_DESKTOP_FIELD(bool, AutoMarkAllAsViewedOnClose, autoMarkAllAsViewedOnClose_)
    SHARED_DESKTOP_FIELD(int32_t, IncludeGlobalItemPaneColumns, includeGlobalItemPaneColumns_)
    SHARED_DESKTOP_FIELD(int32_t, ChannelWindowLayout, channelWindowLayout_)
    SHARED_DESKTOP_FIELD(int32_t, ChannelItemViewWidth, channelItemViewWidth_)
    SHARED_DESKTOP_FIELD(int32_t, ChannelItemViewHeight, channelItemViewHeight_)
#undef SHARED_DESKTOP_FIELD
    tools::FilePath getNewItemSoundFile() const;
    void setNewItemSoundFile(const tools::FilePath& file);
    int64_t getLastNewItemTime() const;
    int64_t getLastChannelOpenTime() const;
    int32_t getTotalChannelOpens() const;
    int32_t getTotalFeedItemsOpened() const;

    bool getAutoAddNewItemsToWorkpads(std::vector<std::string>* out) const;
    void setAutoAddNewItemsToWorkpads(const std::vector<std::string>& workpads);
    void setItemPaneColumns(const ItemPaneColumns& columns);
    ItemPaneColumns getItemPaneColumns() const;
    bool getSortColumn(int32_t& index, bool& ascending) const;
    // Saves the item pane columns into the owner's store.
    void setSortColumn(int32_t index, bool ascending);
    void setFeedItemFilters(const FeedItemFilters& filters);
    FeedItemFilters getFeedItemFilters() const;
    void noteChannelOpened();
    void noteFeedItemOpened();
    int32_t getDefaultChannelWindowLayout() const;
    bool useCompactChannelSummary() const;
    void clearHttpCacheValidators();
    void setLogStream(std::unique_ptr<std::ostream> stream);
    bool hasLogStream() const;
    bool isInChannelFolder(const std::string& folderId, bool withSubFolders) const;
    // Throws the regular expression's error for a pattern that does not
    // compile.
    bool isInChannelFolderNamed(const std::string& pattern, bool withSubFolders) const;

    // ---- New and unviewed items
    // presaved: the set presaveNewFeedItems made for these items, or null.
    // Should the new set be exactly that one, it is saved as it is instead
    // of being made again from the runs.
    void addNewFeedItems(std::span<const archive::Item* const> items, int64_t arrivalTime,
                         const FeedItemIdSet* presaved = nullptr);
    // One channel's part of presaveNewFeedItems: the ids of the items that
    // arrived, and what its set would then be (once made there).
    struct NewItemsPresave {
        const ChannelDesktopSettings* settings = nullptr;
        const FeedItemIdSet* arrived = nullptr;
        std::optional<FeedItemIdSet> set;
    };
    // The new-item sets that addNewFeedItems with these items would leave
    // of several channels, written now in one transaction; each channel's
    // own addNewFeedItems (given its set) then finds its set written,
    // unless it changed meanwhile. Nothing in memory changes here. The sets
    // stay made when the write throws: the channel's own save writes them.
    static void presaveNewFeedItems(std::vector<NewItemsPresave>& adds);
    void clearNewFeedItems(bool clearItemCache);
    FeedItemIdSet getNewFeedItems() const;
    bool isNewFeedItem(uint32_t itemId) const;
    bool hasUnviewedNewItems() const;
    bool hasNewContent() const;
    void clearNewContentFlag();
    // Through the given archive, or the calling thread's when null.
    bool isViewedFeedItem(uint32_t itemId, archive2::ArchiveDb* archive = nullptr) const;
    int32_t getUnviewedFeedItemCount(bool skipIfPending);
    int32_t getCachedUnviewedCount() const;
    void clearCachedUnviewedCount();
    void markFeedItemAsViewed(uint32_t itemId, bool viewed, bool uiFlag, bool rethrow);
    void markFeedItemsAsViewed(const FeedItemIdSet& itemIds, bool viewed);
    void markAllFeedItemsAsViewed();
    void checkRevisedFeedItems(const std::vector<const archive::Item*>& revisedItems);
    void saveNewFeedItems() const;

private:
    // The values few channels set; default-made, each is its default.
    struct RareValues {
        tools::FilePath newItemSoundFile;
        std::vector<std::string> autoAddWorkpads;
        ItemPaneColumns itemPaneColumns;
        std::string sortColumn;
        FeedItemFilters feedItemFilters;

        bool isDefault() const {
            return newItemSoundFile.isEmpty() && autoAddWorkpads.empty() && itemPaneColumns.empty() &&
                   sortColumn.empty() && feedItemFilters.empty();
        }
    };
    // Callers hold the lock.
    const RareValues& rare() const;
    void setRareLocked(RareValues values);

    void copyFieldsLocked(const ChannelDesktopSettings& other, bool withItemPaneColumns, bool withFeedItemFilters);
    // Takes no lock of this object or the store.
    FeedItemIdSet readNewFeedItems() const;
    void saveNewFeedItemsTo() const;
    // The set as given, not read again from the runs.
    void saveNewFeedItemSet(const FeedItemIdSet& ids) const;
    void saveNewFeedItemSet(archive2::ArchiveDb& archive, const FeedItemIdSet& ids) const;
    config::Store* ownerStore() const;

    // The numbers by size and the flags together: no padding between them
    // in each of thousands of channels.
    mutable CThreadSafetyEx lock_;
    ChannelDesktopOwner* owner_;
    int64_t channelExpiryTime_ = 0;
    int64_t lastNewItemTime_ = 0;
    int64_t lastChannelOpenTime_ = 0;
    NewItemIdSet newItems_;
    std::unique_ptr<std::ostream> logStream_;
    // Null while each of its values is the default, as in nearly every
    // channel: a pointer instead of 150 bytes in each of thousands.
    std::unique_ptr<RareValues> rare_;
    int32_t notificationRequestDisplayTime_ = -1;
    int32_t maxQuickAccessMenuItems_ = -1;
    int32_t maxSideBarItems_ = -1;
    int32_t includeGlobalItemPaneColumns_ = 1;
    int32_t cachedUnviewedCount_ = -1;
    int32_t channelWindowLayout_ = -1;
    int32_t channelItemViewWidth_ = 0;
    int32_t channelItemViewHeight_ = 0;
    int32_t totalChannelOpens_ = 0;
    int32_t totalFeedItemsOpened_ = 0;
    bool consolidateMultipleItems_ = false;
    bool animateOnNewItem_ = false;
    bool notifyOnNewItem_ = false;
    bool playSoundOnNewItem_ = false;
    bool useQuickAccessMenu_ = false;
    bool useQuickAccessSubMenus_ = false;
    bool showUnreadOnlyInQuickAccessMenu_ = false;
    bool showInSideBar_ = false;
    bool showUnreadOnlyInSideBar_ = false;
    bool autoMarkAllAsViewedOnClose_ = false;
    bool newContent_ = false;
};

// The items a channel window or page shows. mode: 0 all, 1 unviewed, 2 new
// unviewed (restricted to newItems when given); window as the archive takes
// it; maxItems 0 for no limit; requestedItemId 0 for none. count receives
// the number of items the rule examined.
void loadFeedItemsForDisplay(const ChannelDesktopSettings& settings, archive::DatabaseConn& archive, int32_t mode,
                             int32_t window, int32_t maxItems, uint32_t requestedItemId, const FeedItemIdSet* newItems,
                             platform::Event* stopEvent, archive::ItemList& items, int32_t& count);
void getFeedItemIdsForDisplay(const ChannelDesktopSettings& settings, archive::DatabaseConn& archive, int32_t mode,
                              int32_t window, int32_t maxItems, const FeedItemIdSet* newItems,
                              platform::Event* stopEvent, std::vector<uint32_t>& itemIds, int32_t& count);

}  // namespace shared
