// Saving a fetched feed: the analysis that tells new, revised, duplicate
// and ignored items apart, and the writers of items, parts and feeds.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace archive {

using internal::newFeedAnalysisGroup;
using internal::saveFeedsGroup;
using internal::saveItemsGroup;

namespace {

using Transaction = xsqlite::ScopedTransaction;

// Saving every item of a feed in one transaction is what keeps a save
// whole: a crash or an error leaves all of the feed's new items or none,
// so no new-item event is ever lost to a half-stored feed. One
// transaction per item stays available through the switch.
bool multipleTransactions() { return getDebugBool("EnableSaveFeedMultipleTransactions", false); }

void bindTextOrNull(xsqlite::Statement& statement, int position, const std::string& text) {
    if (!text.empty()) statement.bindString(position, text);
}

// The same for a text that outlives the statement's step (an item's or a
// part's own): SQLite reads it in place instead of copying it.
void bindItemTextOrNull(xsqlite::Statement& statement, int position, const std::string& text) {
    if (!text.empty()) statement.bindStringInPlace(position, text);
}

// The statement texts are made once: a text built for every part of every
// item cost an allocation and a copy each time.
const std::string kContentInsertSql =
    "INSERT INTO item_content ( item_id , seq_no , media_type , language_tag , content ) VALUES ( ?1 , ?2 , ?3 "
    ", ?4 , ?5 )";
const std::string kSummaryInsertSql =
    "INSERT INTO item_summary( item_id , seq_no , media_type , language_tag , summary )VALUES ( ?1 , ?2 , ?3 , ?4 "
    ", ?5 )";
const std::string kHistoryInsertSql =
    "INSERT INTO item_history ( parent_id , secondary_item_id , item_fingerprint , time_created ) VALUES ( ?1 "
    ", ?2 , ?3 , ?4 )";

// A metadata tree's bytes go into a buffer the thread keeps: grown from
// empty for every item, a record of a few hundred bytes was allocated and
// copied again some ten times on its way there. One that grew past
// kKeptTreeBytes (an item with an unusual tree) is let go after its blob.
constexpr size_t kKeptTreeBytes = 64 * 1024;

void compressTree(const MetadataGroup& tree, std::vector<uint8_t>& blob) {
    thread_local std::vector<uint8_t> bytes;
    bytes.clear();
    tree.serialize(bytes);
    compressBlob(bytes.data(), bytes.size(), blob, 0);
    if (bytes.capacity() > kKeptTreeBytes) std::vector<uint8_t>().swap(bytes);
}

void encodeItem(const Item& item, EncodedItemBlobs& blobs) {
    compressTree(item.getMetadata(), blobs.metadata);
    blobs.contents.resize(item.getContentCount());
    for (size_t n = 0; n < item.getContentCount(); ++n) {
        compressBlob(item.getContentAt(n).content, blobs.contents[n], getMaxItemContentSize());
    }
    blobs.summaries.resize(item.getSummaryCount());
    for (size_t n = 0; n < item.getSummaryCount(); ++n) {
        compressBlob(item.getSummaryAt(n).summary, blobs.summaries[n], getMaxItemSummarySize());
    }
}

}  // namespace

// A save in one transaction runs four inserts per item; each taken from the
// pool and given back per item cost two pool look-ups by its text and a
// reset every time. Held for the whole save, each is reset before its next
// use (bindings cleared: an empty text binds nothing, so NULL).
struct DatabaseConn::HeldInserts {
    xsqlite::DatabaseConn& conn;
    std::unique_ptr<xsqlite::PooledStatement> item, content, summary, history;

    xsqlite::Statement& use(std::unique_ptr<xsqlite::PooledStatement>& slot, const std::string& sql) {
        if (slot) {
            (*slot)->reset(true);
        } else {
            slot = std::make_unique<xsqlite::PooledStatement>(conn, sql);
        }
        return **slot;
    }
};

namespace {

// The insert of one kind: the save's held one, or one from the pool for
// this call alone.
class InsertStatement {
public:
    InsertStatement(xsqlite::DatabaseConn& conn, const std::string& sql, xsqlite::Statement* held) : held_(held) {
        if (!held_) own_.emplace(conn, sql);
    }
    xsqlite::Statement* operator->() const { return held_ ? held_ : own_->get(); }
    xsqlite::Statement& operator*() const { return *operator->(); }

private:
    xsqlite::Statement* held_;
    std::optional<xsqlite::PooledStatement> own_;
};

// One feed's part of a FeedSaveBatch: released, it stays in the batch's
// transaction; left open, its rows are undone.
class FeedSavepoint {
public:
    explicit FeedSavepoint(xsqlite::DatabaseConn& conn) : conn_(conn) { conn_.exec("SAVEPOINT save_feed"); }
    ~FeedSavepoint() {
        if (!open_) return;
        try {
            conn_.exec("ROLLBACK TO save_feed");
            conn_.exec("RELEASE save_feed");
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't undo a feed's save in its batch: " << e.what() << std::endl;
        }
    }
    FeedSavepoint(const FeedSavepoint&) = delete;
    FeedSavepoint& operator=(const FeedSavepoint&) = delete;
    void release() {
        conn_.exec("RELEASE save_feed");
        open_ = false;
    }

private:
    xsqlite::DatabaseConn& conn_;
    bool open_ = true;
};

}  // namespace

namespace {

// Each feed of a batch is a savepoint, and SQLite keeps the pages that a
// savepoint changes as they were before it, to undo it alone. Past 64 KB
// (a feed of 50 items changes some hundreds of index pages) that copy went
// to a temporary file of its own: as many page writes again as the saves
// themselves put in the log. Held in memory it costs a copy, and only one
// feed's pages at a time (a released savepoint gives them back). The
// setting is the connection's and SQLite takes it only outside a
// transaction: it holds for the batch, and queries on the connection
// afterwards keep the default.
void keepSavepointCopiesInMemory(xsqlite::DatabaseConn& conn, bool inMemory) {
    sqlite3* handle = conn.getSqliteHandle();
    if (handle == nullptr || sqlite3_get_autocommit(handle) == 0) return;
    sqlite3_exec(handle, inMemory ? "PRAGMA temp_store = MEMORY" : "PRAGMA temp_store = DEFAULT", nullptr, nullptr,
                 nullptr);
}

}  // namespace

FeedSaveBatch::FeedSaveBatch(DatabaseConn& db, bool feedSavepoints) : db_(db) {
    if (db_.inFeedSaveBatch_) throw Exception("a feed save batch is open already");
    writer_ = std::make_unique<DbWriteAccessLock>(getDbAccessControl(), "archive::DatabaseConn::saveFeed");
    keepSavepointCopiesInMemory(*db_.mainConn_, true);
    try {
        transaction_ = std::make_unique<Transaction>(*db_.mainConn_);
    } catch (...) {
        keepSavepointCopiesInMemory(*db_.mainConn_, false);
        throw;
    }
    db_.inFeedSaveBatch_ = true;
    db_.feedSavepoints_ = feedSavepoints;
    db_.retiredItemIdsAbsentInBatch_ = false;
}

FeedSaveBatch::~FeedSaveBatch() {
    db_.inFeedSaveBatch_ = false;
    db_.retiredItemIdsAbsentInBatch_ = false;
    db_.feedSavepoints_ = true;
    // An uncommitted transaction rolls back here.
    transaction_.reset();
    keepSavepointCopiesInMemory(*db_.mainConn_, false);
}

void FeedSaveBatch::throwIfRolledBack() const {
    sqlite3* handle = db_.mainConn_->getSqliteHandle();
    if (handle != nullptr && sqlite3_get_autocommit(handle) != 0)
        throw Exception("The archive undid the whole batch of feeds being saved.");
}

void FeedSaveBatch::commit() {
    db_.inFeedSaveBatch_ = false;
    db_.retiredItemIdsAbsentInBatch_ = false;
    db_.feedSavepoints_ = true;
    transaction_->commit();
}

uint32_t DatabaseConn::saveFeedAs(Feed& feed) { return saveFeed(feed, nullptr, nullptr, nullptr, false); }

uint32_t DatabaseConn::saveFeed(Feed& feed, ItemRefList* saveListOut, ItemRefList* newItemsOut,
                                ItemRefList* revisedItemsOut, bool force) {
    checkTestSwitch("ThrowSaveFeedException", "saveFeed");
    PerformanceLogger perf("Save feed");
    tools::ElapsedTimeStatTimer timer(&internal::saveFeedStat, &internal::archiveStatsGroup);

    CThreadSafetyExLock feedLock(&feed.lock());

    // A feed without a channel would leave rows that nothing ever finds or
    // deletes; refuse it before anything is written.
    if (feed.getParentId() == 0) throw Exception(internal::istring(13206));

    // An item without a fingerprint could never be recognised again and
    // would be stored anew at every update.
    for (Item* item : feed.getItems().items()) {
        if (item->getFingerprint().empty()) item->setFingerprint(item->calcFingerprint());
    }

    ItemRefList saveList;
    ExistingItemMap existing;
    ItemRefList newItems;
    ItemRefList revisedItems;
    analyzeNewFeed(feed, saveList, existing, newItems, revisedItems);
    if (saveList.empty() && !force) {
        // Nothing to write, but the caller still learns which stored items
        // the feed's items are.
        for (const auto& [item, storedId] : existing) const_cast<Item*>(item)->setItemId(storedId);
        return 0;
    }

    if (saveFeedsGroup.enabled()) {
        xlog::Statement statement(&saveFeedsGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        log << "Saving feed:" << std::endl;
        feed.dump(log, true, 0, "  ");
        log << std::flush;
    }

    // Blobs are made before the transaction so that it stays short.
    std::vector<uint8_t> feedMetadata;
    compressTree(feed.getMetadata(), feedMetadata);
    EncodedItemBlobMap blobs;
    for (const Item* item : saveList) encodeItem(*item, blobs[item]);

    // In a batch the batch holds the writer registration and the
    // transaction; the feed is a savepoint of it, unless the batch is
    // undone whole when a feed fails.
    std::optional<DbWriteAccessLock> writer;
    if (!inFeedSaveBatch_) writer.emplace(getDbAccessControl(), "archive::DatabaseConn::saveFeed");
    const bool several = !inFeedSaveBatch_ && multipleTransactions();
    std::unique_ptr<Transaction> whole;
    std::optional<FeedSavepoint> savepoint;
    if (inFeedSaveBatch_) {
        if (feedSavepoints_) savepoint.emplace(*mainConn_);
    } else if (!several) {
        whole = std::make_unique<Transaction>(*mainConn_);
    }

    {
        struct Chosen {
            const std::string*& slot;
            ~Chosen() { slot = nullptr; }
        } chosen{itemInsertForTransaction_};
        if (!several) itemInsertForTransaction_ = &itemInsertSql();
        saveItems(feed, saveList, existing, blobs);
    }

    std::vector<uint32_t> itemIds;
    itemIds.reserve(feed.getItems().size());
    for (const Item* item : feed.getItems().items()) {
        if (item->getItemId() != 0) itemIds.push_back(item->getItemId());
    }

    std::unique_ptr<Transaction> feedRow;
    if (several) feedRow = std::make_unique<Transaction>(*mainConn_);
    uint32_t feedId;
    {
        xsqlite::PooledStatement insert(*mainConn_,
                                        "INSERT INTO feed ( feed_id , parent_id , external_feed_id , time_created , "
                                        "feed_items , metadata ) VALUES( NULL , ?1 , ?2 , ?3 , ?4 , ?5 )");
        const std::vector<uint8_t> packed = packFeedItemIds(itemIds);
        const std::string externalFeedId = feed.getExternalFeedId();
        insert->bindULong(1, feed.getParentId());
        bindTextOrNull(*insert, 2, externalFeedId);
        insert->bindTime(3, feed.getTimeCreated());
        if (!packed.empty()) insert->bindBlob(4, packed);
        insert->bindBlob(5, feedMetadata);
        insert->exec();
        feedId = mainConn_->getLastInsertRowId();
    }
    if (whole) whole->commit();
    if (feedRow) feedRow->commit();
    if (savepoint) savepoint->release();
    XLOG(saveFeedsGroup) << "Assigning feed ID: " << feedId << std::endl;
    feed.setFeedId(feedId);

    if (saveListOut) saveListOut->swap(saveList);
    if (newItemsOut) newItemsOut->swap(newItems);
    if (revisedItemsOut) revisedItemsOut->swap(revisedItems);
    return feedId;
}

void DatabaseConn::analyzeNewFeed(Feed& feed, ItemRefList& saveList, ExistingItemMap& existing, ItemRefList& newItems,
                                  ItemRefList& revisedItems) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::analyzeNewFeed");
    PerformanceLogger perf("New feed analysis");
    tools::ElapsedTimeStatTimer timer(&internal::newFeedAnalysisStat, &internal::archiveStatsGroup);
    const std::vector<Item*>& items = feed.getItems().items();

    DuplicateItemMap duplicates;
    getDuplicateItems(feed, duplicates);

    if (duplicates.size() == items.size()) {
        XLOG(newFeedAnalysisGroup) << "All feed items are duplicates - bailing early." << std::endl;
        bool allFound = true;
        for (const Item* item : items) {
            auto found = duplicates.find(item->getFingerprint());
            if (found == duplicates.end()) {
                allFound = false;
                break;
            }
            existing[item] = found->second;
        }
        if (allFound) return;
        existing.clear();
    }

    // Only the items that are not stored already are looked at below, so
    // only their history is asked for: in the usual update, a few new
    // items among many known ones, that is a few probes instead of one per
    // item, and no rows for the known ones to read.
    std::set<std::string> historySecondaryIds;
    ItemHistoryMap history;
    if (duplicates.empty()) {
        checkItemHistory(feed, historySecondaryIds, history);
    } else {
        std::vector<Item*> unmatched;
        for (Item* item : items) {
            if (!duplicates.count(item->getFingerprint())) unmatched.push_back(item);
        }
        if (!unmatched.empty()) checkItemHistoryOf(feed.getParentId(), unmatched, historySecondaryIds, history);
    }

    // Fingerprints already taken for saving: a feed that lists one item
    // twice stores it once. (Views of the items' own texts.)
    std::unordered_set<std::string_view> savedFingerprints;
    savedFingerprints.reserve(items.size());
    for (Item* item : items) {
        const std::string& fingerprint = item->getFingerprint();
        const std::string& secondaryId = item->getSecondaryItemId();
        XLOG(newFeedAnalysisGroup) << "Considering item for save: secondaryItemId=" << secondaryId
                                   << " ; itemFingerprint=" << fingerprint
                                   << " ; timeCreated=" << item->getTimeCreated() << std::endl;
        auto duplicate = duplicates.find(fingerprint);
        if (duplicate != duplicates.end()) {
            XLOG(newFeedAnalysisGroup) << "- Item is already in the main archive - not saving it." << std::endl;
            existing[item] = duplicate->second;
            continue;
        }
        if (savedFingerprints.count(fingerprint)) {
            XLOG(newFeedAnalysisGroup) << "- Item repeats an earlier item of this feed - not saving it again."
                                       << std::endl;
            continue;
        }
        auto inHistory = history.find(ItemHistoryKey(fingerprint, secondaryId));
        if (inHistory == history.end()) {
            XLOG(newFeedAnalysisGroup)
                << "- Item is not in the main archive nor item history - saving and flagging as new." << std::endl;
            saveList.push_back(item);
            savedFingerprints.insert(fingerprint);
            if (historySecondaryIds.count(secondaryId)) {
                revisedItems.push_back(item);
            } else {
                newItems.push_back(item);
            }
        } else if (inHistory->second) {
            const bool flagged = isSyncedItemKey(SyncedItemKey(secondaryId, fingerprint));
            XLOG(newFeedAnalysisGroup) << "- Item was imported into the item history - saving it "
                                       << (flagged ? "and flagging it as new." : "but not flagging it as new.")
                                       << std::endl;
            saveList.push_back(item);
            savedFingerprints.insert(fingerprint);
            if (flagged) newItems.push_back(item);
        } else {
            XLOG(newFeedAnalysisGroup) << "- Item was found in the item history but not the main archive - ignoring it."
                                       << std::endl;
        }
    }
}

void DatabaseConn::saveItems(Feed& feed, const ItemRefList& saveList, const ExistingItemMap& existing,
                             const EncodedItemBlobMap& blobs) {
    checkTestSwitch("ThrowSaveItemsException", "saveItems");
    PerformanceLogger perf("Save items");
    tools::ElapsedTimeStatTimer timer(&internal::saveFeedItemsStat, &internal::archiveStatsGroup);
    // Inside saveFeed's one transaction the inserts are held for all items.
    std::optional<HeldInserts> held;
    if (itemInsertForTransaction_ && !heldInserts_) held.emplace(HeldInserts{*mainConn_, {}, {}, {}, {}});
    struct Holding {
        HeldInserts*& slot;
        bool set;
        ~Holding() {
            if (set) slot = nullptr;
        }
    } holding{heldInserts_, held.has_value()};
    if (held) heldInserts_ = &*held;

    std::unordered_set<const Item*> toSave(saveList.begin(), saveList.end());
    // Keys point into the feed's items, which outlive this call.
    std::unordered_map<std::string_view, uint32_t> savedByFingerprint;
    savedByFingerprint.reserve(saveList.size());
    for (Item* item : feed.getItems().items()) {
        auto encoded = blobs.find(item);
        if (encoded != blobs.end() && toSave.count(item)) {
            const uint32_t id = saveItem(feed, *item, encoded->second);
            item->setItemId(id);
            savedByFingerprint.emplace(item->getFingerprint(), id);
            continue;
        }
        auto stored = existing.find(item);
        if (stored != existing.end()) {
            item->setItemId(stored->second);
            continue;
        }
        // A repeat of an item saved above shares its row.
        auto repeat = savedByFingerprint.find(item->getFingerprint());
        if (repeat != savedByFingerprint.end()) item->setItemId(repeat->second);
    }
}

uint32_t DatabaseConn::saveItem(Feed& feed, Item& item, const EncodedItemBlobs& blobs) {
    checkTestSwitch("ThrowSaveItemException", "saveItem");
    if (saveItemsGroup.enabled()) {
        xlog::Statement statement(&saveItemsGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        log << "Saving item:" << std::endl;
        item.dump(log, 0, "  ");
        log << std::flush;
    }
    PerformanceLogger perf("Save item");
    tools::ElapsedTimeStatTimer timer(&internal::saveFeedItemStat, &internal::archiveStatsGroup);

    std::unique_ptr<Transaction> transaction;
    // Inside saveFeed's one transaction the switch was read there already.
    if (!itemInsertForTransaction_ && multipleTransactions()) transaction = std::make_unique<Transaction>(*mainConn_);

    const uint32_t parentId = feed.getParentId();
    uint32_t itemId;
    {
        const std::string& sql = itemInsertForTransaction_ ? *itemInsertForTransaction_ : itemInsertSql();
        InsertStatement insert(*mainConn_, sql,
                               heldInserts_ && itemInsertForTransaction_
                                   ? &heldInserts_->use(heldInserts_->item, *itemInsertForTransaction_)
                                   : nullptr);
        bindItemTextOrNull(*insert, 1, item.getExternalItemId());
        bindItemTextOrNull(*insert, 2, item.getSecondaryItemId());
        insert->bindULong(3, parentId);
        bindItemTextOrNull(*insert, 4, item.getUrl());
        insert->bindTime(5, item.getTimeCreated());
        bindItemTextOrNull(*insert, 6, item.getFingerprint());
        insert->bindBlob(7, blobs.metadata);
        insert->exec();
        itemId = mainConn_->getLastInsertRowId();
    }
    XLOG(saveItemsGroup) << "Assigning item ID: " << itemId << std::endl;
    item.setItemId(itemId);

    for (size_t n = 0; n < item.getContentCount() && n < blobs.contents.size(); ++n) {
        saveItemContent(itemId, static_cast<int32_t>(n), item.getContentAt(n), blobs.contents[n]);
    }
    for (size_t n = 0; n < item.getSummaryCount() && n < blobs.summaries.size(); ++n) {
        saveItemSummary(itemId, static_cast<int32_t>(n), item.getSummaryAt(n), blobs.summaries[n]);
    }
    {
        InsertStatement insert(*mainConn_, kHistoryInsertSql,
                               heldInserts_ ? &heldInserts_->use(heldInserts_->history, kHistoryInsertSql) : nullptr);
        insert->bindULong(1, parentId);
        bindItemTextOrNull(*insert, 2, item.getSecondaryItemId());
        bindItemTextOrNull(*insert, 3, item.getFingerprint());
        insert->bindTime(4, item.getTimeCreated());
        insert->exec();
    }
    if (transaction) transaction->commit();
    XLOG(saveItemsGroup) << "Saved the item OK: itemId=" << itemId << std::endl;
    return itemId;
}

const std::string& DatabaseConn::itemInsertSql() {
    static const std::string plain =
        "INSERT INTO item ( item_id , external_item_id , secondary_item_id , parent_id , item_url , time_created , "
        "item_fingerprint , metadata ) VALUES ( NULL , ?1 , ?2 , ?3 , ?4 , ?5 , ?6 , ?7 )";
    // Above the highest stored id and the highest deleted one; NULL (SQLite
    // picks) in an empty archive.
    static const std::string pastRetired =
        "INSERT INTO item ( item_id , external_item_id , secondary_item_id , parent_id , item_url , time_created , "
        "item_fingerprint , metadata ) VALUES ( ( SELECT max( m ) + 1 FROM ( SELECT max( item_id ) AS m FROM item "
        "UNION ALL SELECT max_item_id FROM retired_item_ids ) ) , ?1 , ?2 , ?3 , ?4 , ?5 , ?6 , ?7 )";
    if (!retiredItemIdsSeen_ && !retiredItemIdsAbsentInBatch_) {
        // Asked inside the insert's transaction, so a delete that another
        // connection commits first is always seen.
        xsqlite::PooledStatement table(*mainConn_,
                                       "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
        table->bindString(1, internal::kRetiredItemIdsTable);
        retiredItemIdsSeen_ = table->fetch() && table->getColumnUnsignedLongData(0) != 0;
        retiredItemIdsAbsentInBatch_ = inFeedSaveBatch_ && !retiredItemIdsSeen_;
    }
    return retiredItemIdsSeen_ ? pastRetired : plain;
}

void DatabaseConn::saveItemContent(uint32_t itemId, int32_t seqNo, const ItemContent& content,
                                   const std::vector<uint8_t>& blob) {
    checkTestSwitch("ThrowSaveItemContentException", "saveItemContent");
    InsertStatement insert(*mainConn_, kContentInsertSql,
                           heldInserts_ ? &heldInserts_->use(heldInserts_->content, kContentInsertSql) : nullptr);
    insert->bindULong(1, itemId);
    insert->bindInt(2, seqNo);
    bindItemTextOrNull(*insert, 3, content.mediaType);
    bindItemTextOrNull(*insert, 4, content.languageTag);
    insert->bindBlob(5, blob);
    insert->exec();
}

void DatabaseConn::saveItemSummary(uint32_t itemId, int32_t seqNo, const ItemSummary& summary,
                                   const std::vector<uint8_t>& blob) {
    InsertStatement insert(*mainConn_, kSummaryInsertSql,
                           heldInserts_ ? &heldInserts_->use(heldInserts_->summary, kSummaryInsertSql) : nullptr);
    insert->bindULong(1, itemId);
    insert->bindInt(2, seqNo);
    bindItemTextOrNull(*insert, 3, summary.mediaType);
    bindItemTextOrNull(*insert, 4, summary.languageTag);
    insert->bindBlob(5, blob);
    insert->exec();
}

}  // namespace archive
