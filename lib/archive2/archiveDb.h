#pragma once
// The archive as one user sees it: the feed archive (archive.db with its
// offline companion) plus the per-user file beside it (archive2.db) that
// holds which items the user viewed, viewed-state changes that wait for
// their items, the items flagged new per channel and the workpad items.
//
// Two connections of its own: the joined one opens the archive file and
// attaches the per-user file as "archive2", so one query can join item
// with viewed_items; the per-user one opens the per-user file alone. Like
// its base, an object and its connections belong to one thread.

#include "archive/databaseConn.h"
#include "archive2/workpadItem.h"
#include "tools/path.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace xsqlite {
class DatabaseConn;
}

namespace archive2 {

class ViewedItemCache;

using ItemIdSet = std::set<uint32_t>;
using ItemIdList = std::vector<uint32_t>;
using TextSet = std::set<std::string>;

// The viewed state of one item for sync data.
struct ViewedItemInfo {
    std::string url;  // trimmed
    std::string externalItemId;
    bool isViewed = false;
};

// The viewed states sync data brings for one channel, as the other machine
// knows its items: by external id, or by URL for items without one.
struct SyncedViewedStates {
    uint32_t parentId = 0;
    TextSet viewedIds, unviewedIds, viewedUrls, unviewedUrls;
};

// (the WAL file's path, the database file's size, callback data, the
// database's description) -> go on.
using VacuumCallback = bool (*)(tools::FilePath walPath, uint64_t databaseSize, void* callbackData,
                                const std::string& description);

class ArchiveDb : public archive::DatabaseConn {
public:
    // Opens the archive and the per-user file, creating the per-user file
    // when it is missing.
    explicit ArchiveDb(const tools::Path& archivePath);
    ~ArchiveDb() override;

    // A new object owned by the caller (not cached).
    static std::unique_ptr<ArchiveDb> create(const tools::Path& archivePath);

    // ---- Overrides of the archive's operations

    // Also drops the deleted items' viewed and new rows and tells the
    // viewed item cache, so that an item that later gets a freed id starts
    // unviewed and not new.
    void cleanUpAfterDeletedItems(const archive::ItemIdSet& deletedItemIds) override;
    // Both over all four connections.
    void setOwnerThread(uint32_t threadId) override;
    void releaseReadMemory() override;
    // Adds the per-user file's findings (archive2::ArchiveAnalyzeResults).
    void checkArchiveTables(archive::AnalyzeResults& results, const std::set<uint32_t>* channelIds,
                            const std::string& channelIdsText, ProgressCallback callback, void* callbackData) override;
    std::unique_ptr<archive::AnalyzeResults> createAnalyzeResults() override;

    // ---- Viewed and new items

    virtual bool isViewedItem(uint32_t itemId);
    virtual void checkForViewedItems(const ItemIdList& itemIds, ItemIdSet& viewed);
    virtual void checkForViewedItems(const ItemIdSet& itemIds, ItemIdSet& viewed);
    virtual void markItemAsViewed(uint32_t itemId);
    virtual void markItemAsUnviewed(uint32_t itemId);
    virtual void markItemsAsViewed(const ItemIdSet& itemIds);
    virtual void markItemsAsUnviewed(const ItemIdSet& itemIds);
    // found and notFound may be null.
    virtual void updateViewedItemsStateByExternalId(uint32_t parentId, const TextSet& externalIds, bool viewed,
                                                    ItemIdSet* found, TextSet* notFound);
    virtual void updateViewedItemsStateByUrl(uint32_t parentId, const TextSet& urls, bool viewed, ItemIdSet* found,
                                             TextSet* notFound);
    virtual void saveDeferredViewedItemInfo(uint32_t parentId, const TextSet& viewedIds, const TextSet& unviewedIds,
                                            const TextSet& viewedUrls, const TextSet& unviewedUrls);
    // Reads the file only for a channel whose states this process kept, or
    // that held some when the process first asked: rows written into the
    // file by another process meanwhile wait for the next start.
    virtual void getDeferredViewedItemInfo(uint32_t parentId, TextSet& viewedIds, TextSet& unviewedIds,
                                           TextSet& viewedUrls, TextSet& unviewedUrls, bool consume);
    // For each channel in order, what updateViewedItemsStateByExternalId
    // (viewed, then unviewed ids), updateViewedItemsStateByUrl (viewed, then
    // unviewed URLs) and saveDeferredViewedItemInfo of what they did not
    // find would do, with each channel's items read once and every change
    // written in one transaction: a failure writes none of them.
    virtual void applySyncedViewedStates(const std::vector<SyncedViewedStates>& channels);
    // window: < 0 caps the count at -window; 0 all; > 0 items of the last
    // window days. restrictTo null: every item of the channel.
    virtual uint32_t countUnviewedItems(uint32_t parentId, int32_t window, bool latestRevisionsOnly,
                                        const ItemIdSet* restrictTo);
    virtual void getViewedItemsInLastFeed(uint32_t parentId, ItemIdSet& viewed);
    virtual void getNewItems(uint32_t parentId, ItemIdSet& newItems);
    // The channel's new-item rows become exactly itemIds; written before
    // it returns.
    virtual void saveNewItems(uint32_t parentId, const ItemIdSet& itemIds);
    // Several channels' sets (parent id, ids) in one transaction, each as
    // saveNewItems writes it, and remembered as written: a save of the same
    // set then writes nothing. Does nothing where saveNewItems does not
    // skip an unchanged set (setDisableSaveNewItemsCheck), since every save
    // writes its own set there.
    virtual void saveNewItemSets(const std::vector<std::pair<uint32_t, ItemIdSet>>& sets);
    virtual void getUserDefinedMetadataNodes(std::map<int32_t, std::string>& nodes);
    virtual void saveUserDefinedMetadataNodes(const std::map<int32_t, std::string>& nodes);

    // ---- Workpads

    virtual void loadWorkpadItems(const std::string& workpadGuid, std::vector<WorkpadItem>& items);
    virtual void saveWorkpadItems(const std::string& workpadGuid, const std::vector<WorkpadItem>& items);
    virtual void deleteWorkpadItems(const std::string& workpadGuid);

    // oldestTime 0: no limit. The records are appended.
    virtual void getViewedItemInfo(uint32_t parentId, const std::string& channelName, int64_t oldestTime,
                                   bool latestRevisionsOnly, std::vector<ViewedItemInfo>& items);
    virtual void getWorkpadItemsForSync(std::vector<uint8_t>& buffer);
    // Every workpad item is replaced by the image's rows; an image that
    // does not check out whole changes nothing.
    virtual void importWorkpadItemsForSync(const std::vector<uint8_t>& buffer);

    // ---- Maintenance

    virtual void vacuum(VacuumCallback callback, void* callbackData);
    virtual bool getDatabaseFileSizes(uint64_t& archiveSize, uint64_t& userSize, uint64_t& offlineSize);

    // Fills the process-wide table of new items of every channel that has
    // a saved feed, served once per channel by getNewItems.
    void preloadNewItems();

    xsqlite::DatabaseConn& getJoinedConn() { return *joinedConn_; }
    xsqlite::DatabaseConn& getUserConn() { return *userConn_; }
    // Null when this object does not use the process-wide cache.
    ViewedItemCache* getViewedItemCache() const { return viewedItemCache_; }

private:
    // Removes the per-user rows of the items in the archive's journal of
    // deleted items (and of moreIds), then the journal entries. Runs when
    // the object is made and after every delete.
    void applyDeletedItemJournal(archive::ItemIdSet* moreIds = nullptr);
    // The per-user file records the identity of the archive its item ids
    // belong to. When the archive is another one (a new file made under the
    // same name), the file's viewed and new rows go before anything reads
    // them; a failure to remove them fails the open.
    void matchArchiveIdentity();
    void dropItemRowsOfAnotherArchive(const std::string& identity);
    // The ids of viewed and new rows whose item is not in the archive.
    archive::ItemIdSet orphanedItemIds();

    void writeViewedStates(const ItemIdSet& itemIds, bool viewed, const char* operation);
    // The channels' new-item sets (parent id, ids) written in one
    // transaction of the per-user file, and with remember recorded as
    // written once committed.
    void writeNewItemSets(const std::vector<std::pair<uint32_t, const ItemIdSet*>>& sets, bool remember,
                          const char* operation);

    std::unique_ptr<xsqlite::DatabaseConn> joinedConn_;
    std::unique_ptr<xsqlite::DatabaseConn> userConn_;
    ViewedItemCache* viewedItemCache_ = nullptr;
};

// "archive.db" gives "archive2.db" in the same folder.
tools::FilePath getArchive2DbPath(const tools::Path& archivePath);
// Creates the per-user file with its schema (an existing file is refused).
void createArchive2Tables(const tools::FilePath& userPath);
// The six statements of the per-user schema, in order.
const std::vector<std::string>& archive2SchemaStatements();
// A fresh archive (an old per-user file is deleted first).
std::unique_ptr<ArchiveDb> createArchiveDb(const tools::Path& archivePath);

// ---- Process-wide settings, written at start-up

void setViewedItemCacheEnabled(bool enabled);
// A service has no user interface of its own: new items are neither read
// nor written.
void setServiceMode(bool service);
bool isServiceMode();
// The Debug switch "DisableSaveNewItemsCheck".
void setDisableSaveNewItemsCheck(bool disable);

}  // namespace archive2
