// Loading stored feeds, feed items and their parts back into the model.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "misc/stringHelpers.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace archive {

using internal::blobDataDecodingGroup;
using internal::loadFeedsGroup;
using internal::loadItemsGroup;

namespace {

// Decodes a blob column; false for a damaged blob. NULL gives no data.
bool decodeColumn(xsqlite::Statement& row, const std::string& column, std::vector<uint8_t>& data) {
    int length = 0;
    const void* bytes = nullptr;
    row.getColumnBlobDataByName(column, length, bytes);
    // Leaves data as the caller passed it, so callers hand in a fresh vector and take an empty one
    // to mean that nothing is stored.
    if (!bytes || length <= 0) return true;
    return decompressBlob(bytes, static_cast<size_t>(length), data);
}

// Damaged is kept apart from none because the loaders treat them differently: a feed or item
// without metadata still loads, one with damaged metadata does not.
enum class MetadataRead { kNone, kGroup, kDamaged };

// Reads the metadata column into a tree; kNone when the column holds no
// data or a node that is not a group.
MetadataRead readMetadata(xsqlite::Statement& row, std::unique_ptr<MetadataGroup>& group) {
    std::vector<uint8_t> data;
    if (!decodeColumn(row, "metadata", data)) return MetadataRead::kDamaged;
    if (data.empty()) return MetadataRead::kNone;
    std::unique_ptr<MetadataNode> node = loadMetadataBlob(data.data(), data.size());
    if (!node) return MetadataRead::kDamaged;
    if (!node->isGroup()) return MetadataRead::kNone;
    // The cast relies on the isGroup test above. release() hands the node over, so group becomes
    // its only owner.
    group.reset(static_cast<MetadataGroup*>(node.release()));
    return MetadataRead::kGroup;
}

// Times are 64-bit seconds: an item dated before 1970 or after 2106 must
// load like any other, and the wrapper's time reader stops at 32 bits.
int64_t columnInt64(xsqlite::Statement& row, const std::string& column) {
    return sqlite3_column_int64(row.getHandle(), row.getColumnIndex(column));
}

std::string trimmed(std::string text) {
    misc::trim(text);
    return text;
}

}  // namespace

// "Last" means the highest feed_id, not the latest time. On false, feedId keeps the value the
// caller gave it.
bool DatabaseConn::findLastFeedForParent(uint32_t parentId, uint32_t& feedId) {
    checkTestSwitch("ThrowSaveFindLastFeedForParentException", "findLastFeedForParent");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::findLastFeedForParent");
    PerformanceLogger perf("Find last feed for parent");
    tools::ElapsedTimeStatTimer timer(&internal::findLastFeedForParentStat, &internal::archiveStatsGroup);
    xsqlite::PooledStatement query(*mainConn_, "SELECT max(feed_id) FROM feed WHERE parent_id = ?");
    query->bindULong(1, parentId);
    if (!query->fetch()) return false;
    // An aggregate without GROUP BY returns a row even when no feed matches, and max() is then
    // NULL. The null flag, not the fetch, tells that the parent has no feed.
    bool isNull = false;
    const uint32_t id = query->getColumnUnsignedLongData(0, &isNull);
    if (isNull) return false;
    feedId = id;
    return true;
}

// The read lock is held across both the id lookup and the load, although each of them takes it
// again. Null means that the parent has no feed or that loadFeed gave none.
std::unique_ptr<Feed> DatabaseConn::loadLastFeedForParent(uint32_t parentId, bool allRevisions) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadLastFeedForParent");
    PerformanceLogger perf("Load last feed for parent");
    tools::ElapsedTimeStatTimer timer(&internal::loadLastFeedForParentStat, &internal::archiveStatsGroup);
    uint32_t feedId = 0;
    if (!findLastFeedForParent(parentId, feedId)) return nullptr;
    return loadFeed(feedId, allRevisions);
}

// Reads only the metadata column, without building a feed or its items. Null covers a parent
// without a feed, a feed without metadata, a node that is not a group and a damaged blob; the
// caller cannot tell them apart.
std::unique_ptr<MetadataGroup> DatabaseConn::loadLastFeedMetadataForParent(uint32_t parentId) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadLastFeedMetadataForParent");
    PerformanceLogger perf("Load last feed metadata for parent");
    tools::ElapsedTimeStatTimer timer(&internal::loadLastFeedMetadataForParentStat, &internal::archiveStatsGroup);
    uint32_t feedId = 0;
    if (!findLastFeedForParent(parentId, feedId)) return nullptr;
    xsqlite::PooledStatement query(*mainConn_, "SELECT metadata FROM feed WHERE feed_id = ?1");
    query->bindULong(1, feedId);
    if (!query->fetch()) return nullptr;
    std::unique_ptr<MetadataGroup> group;
    if (readMetadata(*query, group) != MetadataRead::kGroup) return nullptr;
    return group;
}

// The subquery picks the highest feed_id of each parent, so feeds 3 and 8 of one parent yield only
// 8. Feeds with parent 0 are left out.
void DatabaseConn::loadLastFeedMetadataForAllParents(ParentMetadataMap& metadata) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadLastFeedMetadataForAllParents");
    PerformanceLogger perf("Load last feed metadata for all parents");
    tools::ElapsedTimeStatTimer timer(&internal::loadLastFeedMetadataForAllParentsStat, &internal::archiveStatsGroup);
    xsqlite::PooledStatement query(*mainConn_,
                                   "SELECT parent_id , feed_id , metadata FROM feed WHERE feed_id IN (   SELECT "
                                   "max(feed_id) FROM feed WHERE parent_id != 0 GROUP BY parent_id )");
    while (query->fetch()) {
        const uint32_t parentId = query->getColumnUnsignedLongDataByName("parent_id");
        std::vector<uint8_t> data;
        // One damaged blob costs only its own parent the entry; the loop goes on with the others.
        if (!decodeColumn(*query, "metadata", data)) continue;
        std::unique_ptr<MetadataNode> node;
        if (!data.empty()) {
            node = loadMetadataBlob(data.data(), data.size());
            if (!node) continue;
        }
        // A feed without metadata still gets an entry, with a null node, so null here differs from
        // a missing key. emplace keeps an entry the map already has for that parent. The node goes
        // in whether or not it is a group, which readMetadata would have checked.
        metadata.emplace(parentId, std::move(node));
    }
}

// Returns null when the feed row is missing and also when its metadata is damaged. Damaged items
// do not fail the feed; they are just absent from it.
std::unique_ptr<Feed> DatabaseConn::loadFeed(uint32_t feedId, bool allRevisions) {
    checkTestSwitch("ThrowLoadFeedException", "loadFeed");
    XLOG(loadFeedsGroup) << "Loading feed: feedId=" << feedId << std::endl;
    std::unique_ptr<Feed> feed;
    {
        // One snapshot and one read lock for the feed row and all its items.
        xsqlite::ReadTransaction snapshot(*mainConn_);
        feed = doLoadFeed(feedId, allRevisions, true, true);
    }
    // The dump walks the whole feed, so it is built only when the log group is switched on.
    if (loadFeedsGroup.enabled()) {
        xlog::Statement statement(&loadFeedsGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        if (feed) {
            log << "Loaded feed OK:" << std::endl;
            feed->dump(log, true, 0, "  ");
            log << std::flush;
        } else {
            log << "Feed was not found." << std::endl;
        }
    }
    return feed;
}

// Opens no snapshot of its own: the feed row and the items are read by separate statements, and
// loadFeed puts one read transaction around them.
std::unique_ptr<Feed> DatabaseConn::doLoadFeed(uint32_t feedId, bool allRevisions, bool withMetadata, bool withItems) {
    PerformanceLogger perf("Load feed");
    tools::ElapsedTimeStatTimer timer(&internal::loadFeedStat, &internal::archiveStatsGroup);
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::doLoadFeed");
    auto feed = std::make_unique<Feed>();
    {
        // The inner block ends this statement before the items are loaded, so the feed row is not
        // held open during their queries.
        xsqlite::PooledStatement query(*mainConn_, "SELECT * FROM feed WHERE feed_id = ?");
        query->bindULong(1, feedId);
        if (!query->fetch()) return nullptr;
        feed->setFeedId(query->getColumnUnsignedLongDataByName("feed_id"));
        feed->setParentId(query->getColumnUnsignedLongDataByName("parent_id"));
        feed->setExternalFeedId(query->getColumnStringDataByName("external_feed_id"));
        feed->setTimeCreated(columnInt64(*query, "time_created"));
        if (withMetadata) {
            std::unique_ptr<MetadataGroup> group;
            const MetadataRead read = readMetadata(*query, group);
            // Stricter than for items: damaged metadata gives up the whole feed, before any item
            // is read.
            if (read == MetadataRead::kDamaged) return nullptr;
            if (read == MetadataRead::kGroup) {
                // Copies the tree into the group the feed already owns; the loaded one is freed at
                // the end of the block. With kNone the feed keeps the metadata it was constructed
                // with.
                feed->getMetadata() = *group;
            }
        }
    }
    if (withItems) loadFeedItems(feedId, allRevisions, feed->getItems());
    return feed;
}

// Items are added in the order of the id list stored with the feed. Unless all revisions are
// wanted, the first item with a given secondary id wins: for ids 9, 7, 4 with secondary ids a, b,
// a, items 9 and 7 are loaded and 4 is skipped.
void DatabaseConn::loadFeedItems(uint32_t feedId, bool allRevisions, ItemList& items) {
    checkTestSwitch("ThrowLoadFeedItemsException", "loadFeedItems");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadFeedItems");
    PerformanceLogger perf("Load feed items");
    tools::ElapsedTimeStatTimer timer(&internal::loadFeedItemsStat, &internal::archiveStatsGroup);
    ItemIdList itemIds;
    getFeedItemIds(feedId, itemIds);
    // Lives across the whole loop, since each load checks against the ids of the items before it.
    std::set<std::string> seen;
    for (uint32_t id : itemIds) {
        if (id == 0) continue;
        // A listed id may have no row any more; with false for throwIfMissing it gives null and is
        // passed over instead of ending the load.
        std::unique_ptr<Item> item = loadItemById(id, false, allRevisions ? nullptr : &seen);
        if (item) items.add(std::move(item));
    }
}

// A missing feed, a NULL column and an empty blob all leave the list as it was, so a caller with a
// fresh list sees no items.
void DatabaseConn::getFeedItemIds(uint32_t feedId, ItemIdList& itemIds) {
    xsqlite::PooledStatement query(*mainConn_, "SELECT feed_items FROM feed WHERE feed_id = ?");
    query->bindULong(1, feedId);
    if (!query->fetch()) return;
    int length = 0;
    const void* data = nullptr;
    query->getColumnBlobData(0, length, data);
    if (data && length > 0) unpackFeedItemIds(data, static_cast<size_t>(length), itemIds);
}

// throwIfMissing covers only a missing row. An item whose metadata is damaged comes back as null
// even when it is set, so callers must still check the result.
std::unique_ptr<Item> DatabaseConn::loadItem(uint32_t itemId, bool throwIfMissing) {
    checkTestSwitch("ThrowLoadItemException", "loadItem");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItem");
    // The row and its parts from one snapshot.
    xsqlite::ReadTransaction snapshot(*mainConn_);
    return loadItemById(itemId, throwIfMissing, nullptr);
}

std::unique_ptr<Item> DatabaseConn::loadItemById(uint32_t itemId, bool throwIfMissing,
                                                 std::set<std::string>* seenSecondaryIds) {
    XLOG(loadItemsGroup) << "Loading item: itemId=" << itemId << std::endl;
    PerformanceLogger perf("Load item");
    tools::ElapsedTimeStatTimer timer(&internal::loadFeedItemStat, &internal::archiveStatsGroup);
    xsqlite::PooledStatement query(*mainConn_, "SELECT * FROM item WHERE item_id = ?");
    query->bindULong(1, itemId);
    if (!query->fetch()) {
        if (throwIfMissing) throw Exception(internal::istring(13203).format(itemId));
        return nullptr;
    }
    // Tested before the metadata is decoded and the parts are queried, so a skipped revision costs
    // just its row. Items without a secondary id cannot be matched as revisions, and all of them
    // pass.
    if (seenSecondaryIds) {
        const std::string secondaryId = query->getColumnStringDataByName("secondary_item_id");
        if (!secondaryId.empty()) {
            if (!seenSecondaryIds->insert(secondaryId).second) return nullptr;
        }
    }
    std::unique_ptr<Item> item = loadItemFromRow(*query);
    if (item && loadItemsGroup.enabled()) {
        xlog::Statement statement(&loadItemsGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        log << "Loaded item OK:" << std::endl;
        item->dump(log, 0, "  ");
        log << std::flush;
    }
    return item;
}

// The caller's row statement is still open while the parts are read, which works because they use
// statements of their own. Damaged metadata ends the load before those two queries run.
std::unique_ptr<Item> DatabaseConn::loadItemFromRow(xsqlite::Statement& row) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItemFromRow");
    std::unique_ptr<Item> item = itemFromRow(row);
    if (!item) return nullptr;
    loadItemContents(item->getItemId(), *item);
    loadItemSummaries(item->getItemId(), *item);
    return item;
}

// Builds the item from its row alone, for single and bulk loads alike. Contents and summaries are
// left to the caller, who also holds the read lock.
std::unique_ptr<Item> DatabaseConn::itemFromRow(xsqlite::Statement& row) {
    auto item = std::make_unique<Item>();
    item->setItemId(static_cast<uint32_t>(columnInt64(row, "item_id")));
    item->setExternalItemId(row.getColumnStringDataByName("external_item_id"));
    item->setSecondaryItemId(row.getColumnStringDataByName("secondary_item_id"));
    item->setUrl(trimmed(row.getColumnStringDataByName("item_url")));
    item->setTimeCreated(columnInt64(row, "time_created"));
    item->setFingerprint(row.getColumnStringDataByName("item_fingerprint"));
    std::unique_ptr<MetadataGroup> group;
    const MetadataRead read = readMetadata(row, group);
    if (read == MetadataRead::kDamaged) {
        XLOG_ALWAYS() << "Skipping feed item " << item->getItemId() << ": its metadata is damaged." << std::endl;
        return nullptr;
    }
    // With kNone the group is still null here, so the item is given a null pointer, not an empty
    // group.
    item->setMetadata(std::move(group));
    return item;
}

namespace {

// Contents and summaries are read into this common form first, so that sorting and logging are
// written once for both.
struct PartRow {
    uint32_t itemId = 0;
    int32_t seqNo = 0;
    std::string text, mediaType, languageTag;
};

// The blob column has a different name in the two tables and is passed in; the remaining columns
// read here are named alike in both.
PartRow readPart(xsqlite::Statement& query, const char* column, uint32_t itemId) {
    PartRow row;
    row.itemId = itemId;
    row.seqNo = query.getColumnIntDataByName("seq_no");
    int length = 0;
    const void* data = nullptr;
    query.getColumnBlobDataByName(column, length, data);
    // Text that is NULL or empty skips decoding and is not reported as damage; the part is still
    // added, with empty text.
    if (data && length > 0 && !decompressBlob(data, static_cast<size_t>(length), row.text)) {
        // A damaged part reads as empty rather than as garbage.
        XLOG_ALWAYS() << "Damaged " << column << " blob of feed item " << itemId << std::endl;
        row.text.clear();
    }
    row.mediaType = query.getColumnStringDataByName("media_type");
    row.languageTag = query.getColumnStringDataByName("language_tag");
    return row;
}

// The parts come in the order of the item's index and are put in sequence
// here: an ORDER BY in the query set up a sorter for every item loaded, for
// the one or two rows an item has.
template <class Part>
void addParts(std::vector<PartRow>& rows, const char* logLine, Item& item) {
    // Rows fetched as 2, 0, 1 are added as 0, 1, 2. The sort is stable, so rows that share a
    // seq_no stay in the order they were fetched.
    std::stable_sort(rows.begin(), rows.end(), [](const PartRow& a, const PartRow& b) { return a.seqNo < b.seqNo; });
    for (PartRow& row : rows) {
        XLOG(blobDataDecodingGroup) << logLine << row.seqNo << std::endl;
        auto part = std::make_unique<Part>(row.text, row.mediaType, row.languageTag);
        // Decided at compile time: with a plain if, both calls would have to compile for each part
        // type, and one of them would get the wrong pointer.
        if constexpr (std::is_same_v<Part, ItemContent>) {
            item.addContent(std::move(part));
        } else {
            item.addSummary(std::move(part));
        }
    }
}

template <class Part>
void loadParts(xsqlite::DatabaseConn& conn, const char* sql, const char* column, const char* logLine, uint32_t itemId,
               Item& item) {
    // All rows are collected before the first is added, because the query promises no order and
    // addParts has to sort them.
    std::vector<PartRow> rows;
    xsqlite::PooledStatement query(conn, sql);
    query->bindULong(1, itemId);
    while (query->fetch()) rows.push_back(readPart(*query, column, itemId));
    addParts<Part>(rows, logLine, item);
}

// The same for several items in one query (the ids as a JSON array).
template <class Part>
void loadPartsOf(xsqlite::DatabaseConn& conn, const char* sql, const char* column, const char* logLine,
                 const std::string& ids, std::map<uint32_t, std::unique_ptr<Item>>& items) {
    // The query may return the rows of different items interleaved, say 5, 8, 5. Grouping them by
    // item first lets each item's parts be sorted on their own.
    std::map<uint32_t, std::vector<PartRow>> rows;
    xsqlite::PooledStatement query(conn, sql);
    query->bindString(1, ids);
    while (query->fetch()) {
        const uint32_t itemId = query->getColumnUnsignedLongDataByName("item_id");
        // Parts of an item that is not in the map are dropped, as happens when its metadata was
        // damaged. This also keeps the lookup below sound: operator[] would otherwise create a
        // null item and dereference it.
        if (items.count(itemId)) rows[itemId].push_back(readPart(*query, column, itemId));
    }
    for (auto& [itemId, parts] : rows) addParts<Part>(parts, logLine, *items[itemId]);
}

// Each item row of the ids (a JSON array), in one query.
template <class Row>
void forEachItemRow(xsqlite::DatabaseConn& conn, const std::string& ids, Row&& row) {
    // Binding the ids as one JSON text keeps the SQL the same for any number of them, so the
    // statement can be reused. IN yields a row once even if its id is listed twice, ids without a
    // row are silently absent, and no order is promised.
    xsqlite::PooledStatement query(conn, "SELECT * FROM item WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
    query->bindString(1, ids);
    while (query->fetch()) row(*query);
}

}  // namespace

// Used when a single item is loaded. loadItems reads contents through loadPartsOf instead and does
// not pass through here, so a change to the query has to be made in both places.
void DatabaseConn::loadItemContents(uint32_t itemId, Item& item) {
    checkTestSwitch("ThrowLoadItemContentsException", "loadItemContents");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItemContents");
    loadParts<ItemContent>(*mainConn_, "SELECT * FROM item_content WHERE item_id = ?", "content",
                           "Loading next item content: seqNo=", itemId, item);
}

// Like the contents, the summaries have a second query in loadItems that must be kept in step with
// this one.
void DatabaseConn::loadItemSummaries(uint32_t itemId, Item& item) {
    checkTestSwitch("ThrowLoadItemSummariesException", "loadItemSummaries");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItemSummaries");
    loadParts<ItemSummary>(*mainConn_, "SELECT * FROM item_summary WHERE item_id = ?", "summary",
                           "Loading next item summary: seqNo=", itemId, item);
}

// Results are keyed by id, so the order of itemIds is lost. Ids that are missing or have damaged
// metadata get no entry, and revisions are not filtered out as they are for a feed.
void DatabaseConn::loadItems(const ItemIdList& itemIds, std::map<uint32_t, std::unique_ptr<Item>>& items) {
    checkTestSwitch("ThrowLoadItemException", "loadItems");
    if (itemIds.empty()) return;
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItems");
    // Rows, contents and summaries come from three statements; the snapshot keeps a write between
    // them from pairing an item with parts of another state.
    xsqlite::ReadTransaction snapshot(*mainConn_);
    const std::string ids = jsonIdArray(itemIds);
    // The rows without their parts, then the parts of all in one query
    // each: a page of twenty items took sixty statements.
    std::map<uint32_t, std::unique_ptr<Item>> loaded;
    forEachItemRow(*mainConn_, ids, [&](xsqlite::Statement& row) {
        std::unique_ptr<Item> item = itemFromRow(row);
        if (item) loaded[item->getItemId()] = std::move(item);
    });
    loadPartsOf<ItemContent>(*mainConn_,
                             "SELECT * FROM item_content WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )",
                             "content", "Loading next item content: seqNo=", ids, loaded);
    loadPartsOf<ItemSummary>(*mainConn_,
                             "SELECT * FROM item_summary WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )",
                             "summary", "Loading next item summary: seqNo=", ids, loaded);
    // Handed over only once all queries are done, so an exception on the way leaves the caller's
    // map unchanged. An entry already there under the same id is replaced.
    for (auto& [id, item] : loaded) items[id] = std::move(item);
}

// The light form of loadItems: a single query and no parts, which loadItemParts can add later for
// the items that need them. One statement sees one state of the database, so no read transaction
// is opened.
void DatabaseConn::loadItemRows(const ItemIdList& itemIds, std::map<uint32_t, std::unique_ptr<Item>>& items,
                                std::map<uint32_t, uint32_t>& parentIds) {
    checkTestSwitch("ThrowLoadItemException", "loadItemRows");
    if (itemIds.empty()) return;
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItemRows");
    forEachItemRow(*mainConn_, jsonIdArray(itemIds), [&](xsqlite::Statement& row) {
        // The parent of an item whose metadata is damaged too, as
        // getParentIdForItems gives it.
        const uint32_t itemId = row.getColumnUnsignedLongDataByName("item_id");
        // Set before the item is built, so parentIds can hold ids that items lacks.
        parentIds[itemId] = row.getColumnUnsignedLongDataByName("parent_id");
        std::unique_ptr<Item> item = itemFromRow(row);
        if (item) items[itemId] = std::move(item);
    });
}

// Needs an item whose id is already set, such as one from loadItemRows. The snapshot makes
// contents and summaries belong to the same state.
void DatabaseConn::loadItemParts(Item& item) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::loadItemParts");
    xsqlite::ReadTransaction snapshot(*mainConn_);
    loadItemContents(item.getItemId(), item);
    loadItemSummaries(item.getItemId(), item);
}

// Visits the items oldest first and returns false only if the callback asked to stop; a parent
// without items gives true. The read lock is held through all the callbacks.
bool DatabaseConn::processEachItemForParent(uint32_t parentId, ItemCallback callback, void* context) {
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::processEachItemForParent");
    int32_t total = 0;
    {
        xsqlite::PooledStatement count(*mainConn_, "SELECT count(*) FROM item WHERE parent_id = ?");
        count->bindULong(1, parentId);
        if (count->fetch()) total = count->getColumnIntData(0);
    }
    // INDEXED BY is binding in SQLite: without a usable index of the name item_index the query
    // fails instead of falling back to another plan, so renaming or dropping that index must be
    // matched here.
    ItemIdList ids;
    {
        // The ids first: the callback may use this archive itself, and a
        // statement left open across it would pin its row. Through the
        // parent index: the planner may otherwise walk the time index of
        // the whole archive to save a sort of one channel's rows.
        xsqlite::PooledStatement query(
            *mainConn_, "SELECT item_id FROM item INDEXED BY item_index WHERE parent_id = ? ORDER BY time_created");
        query->bindULong(1, parentId);
        while (query->fetch()) ids.push_back(query->getColumnUnsignedLongData(0));
    }
    int32_t index = 0;
    for (uint32_t id : ids) {
        // The item may have gone since its id was collected, for instance through an earlier
        // callback. Null also stands for damaged metadata, and both are skipped.
        std::unique_ptr<Item> item = loadItem(id, false);
        if (!item) continue;
        // The index counts only the items handed over, while total was counted beforehand: with a
        // total of 5 and one item skipped, the callback sees 0 to 3. The item stays owned by this
        // loop and is freed after each pass, so the callback must not keep the pointer.
        const bool goOn = callback(item.get(), parentId, index++, total, context);
        if (!goOn) return false;
    }
    return true;
}

}  // namespace archive
