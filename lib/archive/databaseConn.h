#pragma once
// The feed archive: every feed a channel update produced, every feed item
// ever seen with all its revisions, the item history, item contents and
// summaries, user-defined metadata node names, and the offline copies of
// item pages and images. Two SQLite files: the archive itself and its
// offline companion ("<stem>-offline<ext>"), which the main connection
// attaches as "offline".
//
// One object per thread: both connections belong to the thread that owns
// the object (setOwnerThread). Every operation is virtual so that the
// per-user archive (archive2::ArchiveDb) can replace any of them; the
// operations call each other through these slots.
//
// Companions: archive/archiveSupport.h (blob and text encodings, debug
// switches, performance logger, statistics, deleted-id sets),
// archive/accessControl.h (reader and writer registration) and
// archive/feedItemCache.h (the feed item cache and its parent locks).

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/metadataNode.h"
#include "misc/threadSafety.h"
#include "tools/path.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Event;
}
namespace xsqlite {
class DatabaseConn;
class ScopedTransaction;
class Statement;
}  // namespace xsqlite
class CSimpleProgress;

namespace archive {

class AnalyzeResults;
class DatabaseConn;
class DbWriteAccessLock;
class FeedItemCacheLock;

// ---- Shared record types of the operations

using ItemIdList = std::vector<uint32_t>;
using ItemIdSet = std::set<uint32_t>;
// Items of a feed, not owned (the feed owns them).
using ItemRefList = std::vector<Item*>;
// Feed item -> id of the stored item it duplicates.
using ExistingItemMap = std::map<const Item*, uint32_t>;
// Fingerprint -> id of a stored item of the channel with that fingerprint.
using DuplicateItemMap = std::map<std::string, uint32_t>;
// (fingerprint, secondary item id) -> true when the matching history row
// has no channel (it came from sync data).
using ItemHistoryKey = std::pair<std::string, std::string>;
using ItemHistoryMap = std::map<ItemHistoryKey, bool>;
// (secondary item id, fingerprint) pairs that a sync data file reported as
// new for a channel.
using SyncedItemKey = std::pair<std::string, std::string>;
using SyncedItemKeySet = std::set<SyncedItemKey>;

// The stored-blob forms of one item, made before any transaction begins.
struct EncodedItemBlobs {
    std::vector<uint8_t> metadata;
    std::vector<std::vector<uint8_t>> contents;
    std::vector<std::vector<uint8_t>> summaries;
};
using EncodedItemBlobMap = std::map<const Item*, EncodedItemBlobs>;

// Parent id -> metadata tree of the channel's last feed (null when that
// feed had no metadata).
using ParentMetadataMap = std::map<uint32_t, std::unique_ptr<MetadataNode>>;

// processEachItemForParent: (item, parent id, index from 0, total count,
// context) -> go on.
using ItemCallback = bool (*)(Item* item, uint32_t parentId, int32_t index, int32_t total, void* context);

// Results of a feed item filter.
enum FeedItemFilterResult : int32_t {
    kFeedItemTake = 0,
    kFeedItemSkip = 1,
    kFeedItemStop = 2,
};
// (archive, position from 1, item id, external item id, item URL,
// fingerprint, context) -> FeedItemFilterResult.
using FeedItemFilter = int32_t (*)(DatabaseConn* archive, int32_t position, uint32_t itemId,
                                   const std::string& externalItemId, const std::string& itemUrl,
                                   const std::string& fingerprint, void* context);

// ---- Files

// Same folder, the stem followed by "-offline", the same extension.
tools::FilePath getOfflineDbPath(const tools::FilePath& archivePath);
// Creates a new archive and its offline file (an existing archive is never
// overwritten; an existing offline file is always replaced).
std::unique_ptr<DatabaseConn> createArchiveDatabase(const tools::FilePath& archivePath);
// (Re)creates an offline file and returns its open connection.
std::unique_ptr<xsqlite::DatabaseConn> createOfflineDatabase(const tools::FilePath& offlinePath);
// The schema texts, in the order they are executed (checked by tests and
// by the analysis).
const std::vector<std::string>& archiveSchemaStatements();
const std::vector<std::string>& offlineSchemaStatements();

class DatabaseConn {
public:
    // Opens an existing archive; a missing offline file is created.
    explicit DatabaseConn(const tools::FilePath& archivePath);
    // Takes both connections over and attaches the offline file.
    DatabaseConn(std::unique_ptr<xsqlite::DatabaseConn> mainConn, std::unique_ptr<xsqlite::DatabaseConn> offlineConn);
    DatabaseConn(const DatabaseConn&) = delete;
    DatabaseConn& operator=(const DatabaseConn&) = delete;

    // Deletes the main connection, then the offline connection.
    virtual ~DatabaseConn();

    // ---- Saving feeds

    // Returns the new feed id, 0 when nothing was saved. Each output list
    // may be null; given ones are replaced only when the feed was saved.
    virtual uint32_t saveFeed(Feed& feed, ItemRefList* saveList, ItemRefList* newItems, ItemRefList* revisedItems,
                              bool force);
    virtual uint32_t saveFeedAs(Feed& feed);

    // ---- Loading feeds and items

    virtual std::unique_ptr<Feed> loadFeed(uint32_t feedId, bool allRevisions);
    virtual bool findLastFeedForParent(uint32_t parentId, uint32_t& feedId);
    virtual void loadLastFeedMetadataForAllParents(ParentMetadataMap& metadata);

    // ---- queries, channel items, deletion, sync history, offline content, analysis ----

    // Channel items. age: days back (> 0), a negated maximum count (< 0)
    // or 0 for all. lockSlot receives a parent lock of the feed item cache
    // (replacing the one it held). stopEvent may be null.
    virtual void loadFeedItemsForParent(uint32_t parentId, int32_t age, bool allRevisions, FeedItemFilter filter,
                                        void* filterContext, ItemList& items,
                                        std::unique_ptr<FeedItemCacheLock>* lockSlot, platform::Event* stopEvent,
                                        bool bypassCache);
    virtual void getFeedItemIdsForParent(uint32_t parentId, int32_t age, bool allRevisions, FeedItemFilter filter,
                                         void* filterContext, platform::Event* stopEvent, ItemIdList& itemIds,
                                         bool bypassCache);
    // maxCount 0: no maximum; cutoffTime 0: none.
    virtual void doGetFeedItemIdsForParent(uint32_t parentId, uint32_t maxCount, int64_t cutoffTime, bool allRevisions,
                                           FeedItemFilter filter, void* filterContext, platform::Event* stopEvent,
                                           ItemIdList& itemIds);

    // Item queries.
    virtual void getItemRevisions(uint32_t parentId, const std::string& secondaryItemId, ItemIdList& itemIds);
    virtual void getLatestItemRevisions(uint32_t parentId, std::map<std::string, uint32_t>& latest);
    virtual bool getParentIdForItem(uint32_t itemId, uint32_t& parentId);
    virtual bool getParentIdForItems(const ItemIdList& itemIds, std::map<uint32_t, uint32_t>& parentIds);
    virtual uint32_t getFeedItemCount(uint32_t parentId);
    virtual bool getItemUrlsAndSecondaryItemIds(const ItemIdSet& itemIds, std::map<uint32_t, std::string>& urls,
                                                std::map<uint32_t, std::string>& secondaryItemIds,
                                                platform::Event* stopEvent);
    virtual void getDuplicateItems(const Feed& feed, DuplicateItemMap& duplicates);
    virtual void checkItemHistory(const Feed& feed, std::set<std::string>& secondaryItemIds, ItemHistoryMap& history);

    // Deletion. The ids of the deleted items and feeds go into the sets
    // given (each replaced), for the stores that refer to them (the search
    // index). cutoffTime > 0: only rows created at or before it, and never
    // the channel's most recent feed; 0: everything, item history too.
    virtual void deleteContentForParent(uint32_t parentId, ItemIdSet* deletedItemIds = nullptr,
                                        ItemIdSet* deletedFeedIds = nullptr);
    virtual void deleteContentForParentWithLimits(uint32_t parentId, int64_t cutoffTime, ItemIdSet* deletedItemIds,
                                                  ItemIdSet* deletedFeedIds = nullptr);
    // Keeps only the newest revision (highest item id) of each item.
    virtual void deleteOldItemRevisions(uint32_t parentId, ItemIdSet* deletedItemIds, bool report);
    // Rows at or before the cut-off.
    virtual void deleteOldItemHistory(uint32_t parentId, int64_t cutoffTime, bool report);
    virtual void doDeleteContentForParent(uint32_t parentId, int64_t cutoffTime, ItemIdSet* deletedItemIds,
                                          ItemIdSet* deletedFeedIds = nullptr);
    // The offline copies and queued downloads of deleted items.
    virtual void cleanUpAfterDeletedItems(const ItemIdSet& deletedItemIds);

    // Item history for sync.
    struct ItemHistorySyncRecord {
        std::string secondaryItemId;
        std::string itemFingerprint;
        int64_t timeCreated = 0;
    };
    virtual void getItemHistoryForSync(std::vector<uint8_t>& buffer, int64_t cutoffTime);
    // Replaces every imported row (parent NULL) by the records, in one
    // transaction: a failure leaves the previous rows.
    virtual void importItemHistoryForSync(const std::vector<ItemHistorySyncRecord>& records);
    // The buffer is checked whole first; a damaged one raises
    // archive::Exception before anything changes.
    void importItemHistoryBufferForSync(const std::vector<uint8_t>& buffer);
    // The secondary id and fingerprint of each item, in ascending id order,
    // read in one query: the items loadItem would give, as a missing item
    // or one whose metadata is damaged is left out.
    struct ItemSyncKey {
        uint32_t itemId = 0;
        std::string secondaryItemId;
        std::string itemFingerprint;
    };
    virtual void getItemSyncKeys(const ItemIdSet& itemIds, std::vector<ItemSyncKey>& keys);

    // Offline content.
    struct OfflineImageEntry {
        uint32_t rowId = 0;
        std::string url;
    };
    using OfflineImageMap = std::map<uint32_t, std::vector<OfflineImageEntry>>;
    // Copies are stored under the offline URL key (normalizeOfflineUrl). A
    // page saved again replaces the item's old copy, and so does an item
    // image saved again under the same key; a channel keeps one image.
    // Lookups by URL return the newest copy.
    virtual void saveOfflineFeedItem(uint32_t parentId, uint32_t itemId, const std::string& url,
                                     const std::string& mediaType, const std::vector<uint8_t>& page);
    virtual void saveOfflineFeedItemImage(uint32_t parentId, uint32_t itemId, const std::string& url,
                                          const std::string& mediaType, const std::vector<uint8_t>& image);
    virtual void saveOfflineChannelImage(uint32_t parentId, const std::string& url, const std::string& mediaType,
                                         const std::vector<uint8_t>& image);
    virtual void doSaveOfflineImage(uint32_t parentId, std::optional<uint32_t> itemId, const std::string& url,
                                    const std::string& mediaType, const std::vector<uint8_t>& image);
    // By URL: urlKey receives the offline URL key of url.
    virtual void getOfflineFeedItem(const std::string& url, std::string& mediaType, std::vector<uint8_t>& page,
                                    uint32_t& parentId, std::string& urlKey);
    virtual void getOfflineFeedItem(uint32_t itemId, std::string& mediaType, std::vector<uint8_t>& page,
                                    uint32_t& parentId, std::string& url);
    // parentId 0: any channel.
    virtual bool isOfflineFeedItemPresent(uint32_t parentId, const std::string& url);
    virtual bool isOfflineFeedItemPresent(uint32_t itemId);
    virtual void areOfflineFeedItemsPresent(const ItemIdSet& itemIds, ItemIdSet& present);
    virtual void areOfflineFeedItemImagesPresent(const ItemIdSet& itemIds, OfflineImageMap& images);
    virtual void getOfflineFeedItemImage(uint32_t rowId, std::string& mediaType, std::vector<uint8_t>& image);
    virtual void getOfflineChannelImage(uint32_t parentId, std::string& mediaType, std::vector<uint8_t>& image);
    virtual void deleteOfflineContent(uint32_t parentId, int64_t pageCutoff, int64_t imageCutoff, bool report);

    // Analysis (AnalyzeResults in archive/analyzeResults.h). channelIds
    // null: no orphan checks. The callback may cancel before each step.
    using ProgressCallback = void (*)(CSimpleProgress* progress, void* callbackData, bool& cancel);
    virtual std::unique_ptr<AnalyzeResults> analyzeDatabase(const std::set<uint32_t>* channelIds,
                                                            ProgressCallback callback, void* callbackData);
    virtual void checkArchiveTables(AnalyzeResults& results, const std::set<uint32_t>* channelIds,
                                    const std::string& channelIdsText, ProgressCallback callback, void* callbackData);
    virtual void checkOfflineContent(AnalyzeResults& results, const std::set<uint32_t>* channelIds,
                                     ProgressCallback callback, void* callbackData);
    virtual std::unique_ptr<AnalyzeResults> createAnalyzeResults();

    // ---- end ----

    // ---- Loading feeds and items (continued)

    virtual void getFeedItemIds(uint32_t feedId, ItemIdList& itemIds);
    virtual bool processEachItemForParent(uint32_t parentId, ItemCallback callback, void* context);
    virtual std::unique_ptr<Item> loadItem(uint32_t itemId, bool throwIfMissing);
    // Those of the items the archive holds, each as loadItem gives it, in
    // one snapshot and three queries (a page of search results); a missing
    // item or one whose metadata is damaged is left out.
    void loadItems(const ItemIdList& itemIds, std::map<uint32_t, std::unique_ptr<Item>>& items);
    // The same items without their contents and summaries, with each
    // one's parent, in one query: a page that shows the index's highlights
    // in place of the descriptions reads no part. loadItemParts adds an
    // item's parts when it needs them after all.
    void loadItemRows(const ItemIdList& itemIds, std::map<uint32_t, std::unique_ptr<Item>>& items,
                      std::map<uint32_t, uint32_t>& parentIds);
    void loadItemParts(Item& item);

    // ---- Saving: the steps

    virtual void analyzeNewFeed(Feed& feed, ItemRefList& saveList, ExistingItemMap& existing, ItemRefList& newItems,
                                ItemRefList& revisedItems);
    virtual void saveItems(Feed& feed, const ItemRefList& saveList, const ExistingItemMap& existing,
                           const EncodedItemBlobMap& blobs);
    virtual uint32_t saveItem(Feed& feed, Item& item, const EncodedItemBlobs& blobs);
    virtual void saveItemContent(uint32_t itemId, int32_t seqNo, const ItemContent& content,
                                 const std::vector<uint8_t>& blob);
    virtual void saveItemSummary(uint32_t itemId, int32_t seqNo, const ItemSummary& summary,
                                 const std::vector<uint8_t>& blob);

    // ---- Loading: the steps

    virtual std::unique_ptr<Feed> doLoadFeed(uint32_t feedId, bool allRevisions, bool withMetadata, bool withItems);
    virtual void loadFeedItems(uint32_t feedId, bool allRevisions, ItemList& items);
    // seenSecondaryIds null: every revision.
    virtual std::unique_ptr<Item> loadItemById(uint32_t itemId, bool throwIfMissing,
                                               std::set<std::string>* seenSecondaryIds);
    // The statement stands on a row of "SELECT * FROM item".
    virtual std::unique_ptr<Item> loadItemFromRow(xsqlite::Statement& row);
    // The same without its contents and summaries.
    std::unique_ptr<Item> itemFromRow(xsqlite::Statement& row);
    virtual void loadItemContents(uint32_t itemId, Item& item);
    virtual void loadItemSummaries(uint32_t itemId, Item& item);

    // ---- Ownership

    virtual void setOwnerThread(uint32_t threadId);
    // Every connection gives back what its reads left behind (its files'
    // memory maps, its cache's unused pages; see
    // xsqlite::DatabaseConn::releaseReadMemory): for an object that goes
    // idle after a read over much of the archive.
    virtual void releaseReadMemory();

    // ---- Not in the table of slots

    std::unique_ptr<Feed> loadLastFeedForParent(uint32_t parentId, bool allRevisions);
    std::unique_ptr<MetadataGroup> loadLastFeedMetadataForParent(uint32_t parentId);

    // The URLs of those of the items the archive holds, as (id, URL) in
    // ascending id order, in one query: the check of a search's hits,
    // which may be tens of thousands. The ids are ascending, without
    // repeats. False when the stop event (may be null) ended it. parents,
    // when given, gets each found item's channel, in the order of urls.
    bool getItemUrls(const std::vector<uint32_t>& itemIds, std::vector<std::pair<uint32_t, std::string>>& urls,
                     platform::Event* stopEvent, std::vector<uint32_t>* parents = nullptr);

    // Whether the channel has an item with a higher id than itemId: one
    // step into the channel's index.
    bool hasItemAfter(uint32_t parentId, uint32_t itemId);

    const tools::FilePath& getDatabasePath() const;
    xsqlite::DatabaseConn& getMainConn() { return *mainConn_; }
    xsqlite::DatabaseConn& getOfflineConn() { return *offlineConn_; }
    CThreadSafetyEx& lock() { return lock_; }

    // Puts on_delete_item and on_delete_feed into the SQLite wrapper's list
    // of functions for every connection it opens from now on. The archive's
    // own connections install them at every open anyway.
    static void registerSqlFunctions();

protected:
    // For a derived class that opens its connections itself.
    DatabaseConn();
    void adoptConnections(std::unique_ptr<xsqlite::DatabaseConn> mainConn,
                          std::unique_ptr<xsqlite::DatabaseConn> offlineConn);

    CThreadSafetyEx lock_;
    std::unique_ptr<xsqlite::DatabaseConn> mainConn_;
    std::unique_ptr<xsqlite::DatabaseConn> offlineConn_;

private:
    // The item insert for the open transaction: the one that keeps clear of
    // retired ids once the archive has them.
    const std::string& itemInsertSql();
    // checkItemHistory for some of a channel's items: the analysis asks
    // only for those that the archive does not hold already.
    void checkItemHistoryOf(uint32_t parentId, const std::vector<Item*>& items, std::set<std::string>& secondaryItemIds,
                            ItemHistoryMap& history);
    friend class FeedSaveBatch;
    // Tables are never dropped: once seen, the retired-id table stays.
    bool retiredItemIdsSeen_ = false;
    // Asked and not there, in the open FeedSaveBatch's transaction: another
    // connection's table cannot appear in it before it ends, and this
    // connection's deletes cannot run inside it, so its feeds ask once
    // instead of once each.
    bool retiredItemIdsAbsentInBatch_ = false;
    // A FeedSaveBatch is open on this connection, and whether its feeds are
    // savepoints of it.
    bool inFeedSaveBatch_ = false;
    bool feedSavepoints_ = true;
    // Chosen once for a save that writes all its items in one transaction.
    const std::string* itemInsertForTransaction_ = nullptr;
    // The inserts of such a save, taken from the pool once for all of its
    // items (null outside one).
    struct HeldInserts;
    HeldInserts* heldInserts_ = nullptr;
};

// Several feeds saved in one transaction: each saveFeed on the connection
// while the batch is open is a savepoint of it (a feed whose save fails
// leaves none of its rows, the others stay), and none of them is in the
// files before commit(), which makes them durable together. A batch left
// uncommitted rolls them all back. The writer registration is taken once
// for the batch, before its transaction, so that the transaction never
// waits on another thread's reads.
class FeedSaveBatch {
public:
    // Without savepoints (feedSavepoints false) the feeds write straight
    // into the batch's transaction and nothing is kept to undo one alone:
    // after a feed's save fails, the caller leaves the batch uncommitted
    // (all of it is undone) and saves the feeds again in a batch with them.
    // That spares every feed the copies of the pages it changes, which its
    // savepoint keeps in case it fails.
    explicit FeedSaveBatch(DatabaseConn& db, bool feedSavepoints = true);
    ~FeedSaveBatch();
    FeedSaveBatch(const FeedSaveBatch&) = delete;
    FeedSaveBatch& operator=(const FeedSaveBatch&) = delete;

    // After a feed's save failed: throws when SQLite has rolled the whole
    // transaction back (a full disk, say), so that no later feed of the
    // batch is taken for saved.
    void throwIfRolledBack() const;
    void commit();

private:
    DatabaseConn& db_;
    std::unique_ptr<DbWriteAccessLock> writer_;
    std::unique_ptr<xsqlite::ScopedTransaction> transaction_;
};

// Adds pairs to the process-wide synced item keys; clearSyncedItemKeys
// empties them (before a sync data file is loaded).
void addSyncedItemKeys(const SyncedItemKeySet& keys);
void clearSyncedItemKeys();
bool isSyncedItemKey(const SyncedItemKey& key);

}  // namespace archive
