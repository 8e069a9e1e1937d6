// The per-user archive: viewed and new items.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbInternal.h"
#include "archive2/istring.h"
#include "archive2/viewedItemCache.h"
#include "misc/stringHelpers.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace archive2 {

namespace {

std::atomic<bool> disableSaveNewItemsCheck{false};

// New items of each channel read once for all channels at start-up, each
// entry served once.
struct PreloadTable {
    std::mutex mutex;
    std::map<uint32_t, ItemIdSet> entries;
};
PreloadTable& preloadTable() {
    static PreloadTable* table = new PreloadTable;
    return *table;
}

// Which channels of each per-user file (by path) may hold deferred viewed
// states, kept for the whole process: nearly every channel update asks,
// and rows exist only after a sync load met items the archive did not hold
// yet, so the answer "none" must not cost a query of the file. The
// file's rows are read once, the first time any connection asks; from then
// on every write of deferred states in this process marks its channel
// after its commit, so a reader that sees no mark has nothing to find. A
// mark is dropped only by the reader that consumed the channel's rows, and
// only when no write marked it again meanwhile. Rows another process
// writes into the file are not seen until this one starts again.
struct DeferredChannels {
    bool read = false;
    std::map<uint32_t, uint64_t> marks;  // parent id -> its latest write
    uint64_t lastMark = 0;
};
struct DeferredRegistry {
    std::mutex mutex;
    std::map<std::string, DeferredChannels> files;
};
DeferredRegistry& deferredRegistry() {
    static DeferredRegistry* registry = new DeferredRegistry;
    return *registry;
}

void markDeferredChannels(const xsqlite::DatabaseConn& conn, const std::vector<uint32_t>& parentIds) {
    if (parentIds.empty()) return;
    DeferredRegistry& registry = deferredRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    DeferredChannels& file = registry.files[conn.getPath().str()];
    for (uint32_t parentId : parentIds) file.marks[parentId] = ++file.lastMark;
}

// The channel's mark, or 0 when it can hold no deferred states.
uint64_t deferredChannelMark(xsqlite::DatabaseConn& conn, uint32_t parentId) {
    DeferredRegistry& registry = deferredRegistry();
    const std::string path = conn.getPath().str();
    auto markOf = [&](DeferredChannels& file) {
        auto it = file.marks.find(parentId);
        return it == file.marks.end() ? uint64_t{0} : it->second;
    };
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        DeferredChannels& file = registry.files[path];
        if (file.read) return markOf(file);
    }
    // The file's rows are read without the registry's lock: a writer of
    // deferred states may hold the archive's lock while it marks its
    // channel. Every reader that comes before the rows are known reads
    // them itself, so none takes "none" early; a write committed meanwhile
    // marks its channel whichever side of this read it falls on, and a row
    // consumed meanwhile only costs one needless query later.
    std::vector<uint32_t> ids;
    {
        archive::DbReadAccessLock reader(archive::getDbAccessControl(), "archive2::ArchiveDb::deferredChannelMark");
        xsqlite::PooledStatement select(conn, "SELECT DISTINCT parent_id FROM deferred_viewed_items");
        while (select->fetch()) {
            // A row whose channel no id can name is never asked for.
            const int64_t id = select->getColumnTimeData(0);
            if (id < 0 || id > static_cast<int64_t>(UINT32_MAX)) continue;
            ids.push_back(static_cast<uint32_t>(id));
        }
    }
    std::lock_guard<std::mutex> guard(registry.mutex);
    DeferredChannels& file = registry.files[path];
    if (!file.read) {
        for (uint32_t id : ids)
            if (!file.marks.count(id)) file.marks[id] = ++file.lastMark;
        file.read = true;
    }
    return markOf(file);
}

void forgetDeferredChannel(const xsqlite::DatabaseConn& conn, uint32_t parentId, uint64_t mark) {
    DeferredRegistry& registry = deferredRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto file = registry.files.find(conn.getPath().str());
    if (file == registry.files.end()) return;
    auto it = file->second.marks.find(parentId);
    if (it != file->second.marks.end() && it->second == mark) file->second.marks.erase(it);
}

// What saveNewItems last wrote per channel, so that an unchanged set is
// not written again. Kept packed: a set's tree costs some 48 bytes an id,
// and there is one of these per channel.
struct SavedNewItems {
    CThreadSafety lock;
    std::map<uint32_t, internal::PackedIdRuns> entries;

    bool unchanged(uint32_t parentId, const ItemIdSet& itemIds) const {
        auto it = entries.find(parentId);
        return it != entries.end() && it->second.equals(itemIds);
    }
};
SavedNewItems& savedNewItems() {
    static SavedNewItems* saved = new SavedNewItems;
    return *saved;
}

archive::DbAccessControl* access() { return archive::getDbAccessControl(); }

void checkItemId(uint32_t itemId) {
    // 0 names no item: SQLite never gives it out.
    if (itemId == 0) throw archive::Exception(internal::istring(12153).format(std::string("0")));
}

std::vector<std::string> asVector(const TextSet& texts) { return std::vector<std::string>(texts.begin(), texts.end()); }

std::string trimmed(std::string text) {
    misc::trim(text);
    return text;
}

// An insert of the given number of a channel's new-item rows: ?1 the
// channel, ?2 on the item ids.
std::string insertNewItemRowsSql(size_t rows) {
    std::string sql = "INSERT OR IGNORE INTO new_items VALUES ( ?1 , ?2 )";
    for (size_t k = 1; k < rows; ++k) sql += " , ( ?1 , ?" + std::to_string(k + 2) + " )";
    return sql;
}

// The channel's new-item rows made exactly itemIds, in the caller's
// transaction. The rows are read first and only the difference is written:
// an insert for every id and a delete statement with all of them in its
// text (compiled anew for each set) were most of a save, where a feed's
// update mostly adds a few ids to a set the file holds already, or fills a
// channel that has none.
void writeNewItemSet(xsqlite::DatabaseConn& conn, uint32_t parentId, const ItemIdSet& itemIds) {
    std::vector<uint32_t> present;
    {
        xsqlite::PooledStatement select(conn, "SELECT item_id FROM new_items WHERE parent_id = ?1");
        select->bindULong(1, parentId);
        while (select->fetch()) present.push_back(select->getColumnUnsignedLongData(0));
    }
    std::sort(present.begin(), present.end());
    std::vector<uint32_t> added;
    std::set_difference(itemIds.begin(), itemIds.end(), present.begin(), present.end(), std::back_inserter(added));
    std::vector<uint32_t> removed;
    std::set_difference(present.begin(), present.end(), itemIds.begin(), itemIds.end(), std::back_inserter(removed));
    // The added rows go in a few at a time: a statement per row spent half
    // of its time starting and ending the statement (a channel's first
    // feed adds some 25 rows, a round of 1,000 new feeds 25,000), and rows
    // of 16 took half as long. The rows and their order are the same.
    struct RowsInsert {
        size_t rows;
        std::string sql;
    };
    static const RowsInsert kInserts[] = {
        {16, insertNewItemRowsSql(16)}, {4, insertNewItemRowsSql(4)}, {1, insertNewItemRowsSql(1)}};
    size_t next = 0;
    for (const auto& [rows, sql] : kInserts) {
        if (added.size() - next < rows) continue;
        xsqlite::PooledStatement statement(conn, sql);
        for (; added.size() - next >= rows; next += rows) {
            statement->bindULong(1, parentId);
            for (size_t k = 0; k < rows; ++k) statement->bindULong(static_cast<int>(k + 2), added[next + k]);
            statement->exec();
            statement->reset(true);
        }
    }
    if (removed.empty()) return;
    xsqlite::PooledStatement remove(conn, "DELETE FROM new_items WHERE parent_id = ?1 AND item_id = ?2");
    for (uint32_t id : removed) {
        remove->bindULong(1, parentId);
        remove->bindULong(2, id);
        remove->exec();
        remove->reset(true);
    }
}

}  // namespace

void internal::forgetDeferredViewedChannels(const tools::FilePath* userPath) {
    DeferredRegistry& registry = deferredRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (userPath)
        registry.files.erase(userPath->str());
    else
        registry.files.clear();
}

void setDisableSaveNewItemsCheck(bool disable) { disableSaveNewItemsCheck = disable; }

bool ArchiveDb::isViewedItem(uint32_t itemId) {
    bool viewed = false;
    if (viewedItemCache_ && viewedItemCache_->getViewedState(itemId, viewed)) return viewed;
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::isViewedItem");
    xsqlite::PooledStatement select(*userConn_, "SELECT count(*) FROM viewed_items WHERE item_id = ?1");
    select->bindULong(1, itemId);
    if (!select->fetch()) return false;
    viewed = select->getColumnUnsignedLongData(0) != 0;
    if (viewedItemCache_) viewedItemCache_->setViewedState(itemId, viewed);
    return viewed;
}

void ArchiveDb::checkForViewedItems(const ItemIdList& itemIds, ItemIdSet& viewed) {
    const ItemIdSet set(itemIds.begin(), itemIds.end());
    checkForViewedItems(set, viewed);
}

void ArchiveDb::checkForViewedItems(const ItemIdSet& itemIds, ItemIdSet& viewed) {
    if (itemIds.empty()) return;
    ItemIdSet unknown;
    const ItemIdSet* query = &itemIds;
    if (viewedItemCache_) {
        viewedItemCache_->checkViewedItems(itemIds, viewed, unknown);
        if (unknown.empty()) return;
        query = &unknown;
    }
    ItemIdSet found;
    {
        archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::checkForViewedItems");
        xsqlite::Statement select(
            "SELECT item_id FROM viewed_items WHERE item_id IN ( " + internal::joinIds(*query) + ")", userConn_.get());
        auto hint = found.end();
        while (select.fetch()) hint = std::next(found.insert(hint, select.getColumnUnsignedLongData(0)));
    }
    viewed.insert(found.begin(), found.end());
    if (viewedItemCache_) {
        ItemIdSet notViewed;
        auto hint = notViewed.end();
        for (uint32_t id : *query)
            if (!found.count(id)) hint = std::next(notViewed.insert(hint, id));
        viewedItemCache_->setViewedStates(found, true);
        viewedItemCache_->setViewedStates(notViewed, false);
    }
}

void ArchiveDb::markItemAsViewed(uint32_t itemId) {
    checkItemId(itemId);
    {
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::markItemAsViewed");
        internal::Transaction transaction(*userConn_);
        xsqlite::PooledStatement insert(*userConn_, "INSERT OR REPLACE INTO viewed_items ( item_id ) VALUES ( ?1 )");
        insert->bindULong(1, itemId);
        insert->exec();
        transaction.commit();
    }
    if (viewedItemCache_) viewedItemCache_->setViewedState(itemId, true);
}

void ArchiveDb::markItemAsUnviewed(uint32_t itemId) {
    {
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::markItemAsUnviewed");
        internal::Transaction transaction(*userConn_);
        xsqlite::PooledStatement remove(*userConn_, "DELETE FROM viewed_items WHERE item_id = ?1");
        remove->bindULong(1, itemId);
        remove->exec();
        transaction.commit();
    }
    if (viewedItemCache_) viewedItemCache_->setViewedState(itemId, false);
}

void ArchiveDb::markItemsAsViewed(const ItemIdSet& itemIds) {
    if (itemIds.empty()) return;
    if (itemIds.count(0)) checkItemId(0);
    {
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::markItemsAsViewed");
        internal::Transaction transaction(*userConn_);
        xsqlite::PooledStatement insert(*userConn_, "INSERT OR REPLACE INTO viewed_items ( item_id ) VALUES ( ?1 )");
        for (uint32_t id : itemIds) {
            insert->reset(false);
            insert->bindULong(1, id);
            insert->exec();
        }
        transaction.commit();
    }
    if (viewedItemCache_) viewedItemCache_->setViewedStates(itemIds, true);
}

void ArchiveDb::markItemsAsUnviewed(const ItemIdSet& itemIds) {
    if (itemIds.empty()) return;
    {
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::markItemsAsUnviewed");
        internal::Transaction transaction(*userConn_);
        userConn_->exec("DELETE FROM viewed_items WHERE item_id IN (" + internal::joinIds(itemIds) + ")");
        transaction.commit();
    }
    if (viewedItemCache_) viewedItemCache_->setViewedStates(itemIds, false);
}

void ArchiveDb::updateViewedItemsStateByExternalId(uint32_t parentId, const TextSet& externalIds, bool viewed,
                                                   ItemIdSet* found, TextSet* notFound) {
    if (externalIds.empty()) return;
    TextSet remaining = externalIds;
    ItemIdSet matched;
    {
        archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::updateViewedItemsStateByExternalId");
        internal::selectWithTexts(
            *joinedConn_, "SELECT item_id , external_item_id FROM item WHERE parent_id = ?1 AND external_item_id IN (",
            2, asVector(externalIds), [&](xsqlite::Statement& s) { s.bindULong(1, parentId); },
            [&](xsqlite::Statement& row) {
                const uint32_t id = row.getColumnUnsignedLongData(0);
                matched.insert(id);
                if (found) found->insert(id);
                remaining.erase(row.getColumnStringData(1));
            });
    }
    if (notFound) notFound->swap(remaining);
    if (viewed)
        markItemsAsViewed(matched);
    else
        markItemsAsUnviewed(matched);
}

void ArchiveDb::updateViewedItemsStateByUrl(uint32_t parentId, const TextSet& urls, bool viewed, ItemIdSet* found,
                                            TextSet* notFound) {
    if (urls.empty()) return;
    TextSet remaining = urls;
    std::map<std::string, ItemIdSet> byUrl;
    {
        archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::updateViewedItemsStateByUrl");
        internal::selectWithTexts(
            *joinedConn_, "SELECT item_id , item_url FROM item WHERE parent_id = ?1 AND item_url IN (", 2,
            asVector(urls), [&](xsqlite::Statement& s) { s.bindULong(1, parentId); },
            [&](xsqlite::Statement& row) {
                byUrl[trimmed(row.getColumnStringData(1))].insert(row.getColumnUnsignedLongData(0));
            });
    }
    ItemIdSet matched;
    for (const auto& [url, ids] : byUrl) {
        // A URL that two or more items share is ambiguous: none is marked.
        if (ids.size() != 1) continue;
        matched.insert(*ids.begin());
        remaining.erase(url);
    }
    if (found) found->insert(matched.begin(), matched.end());
    if (notFound) notFound->swap(remaining);
    if (viewed)
        markItemsAsViewed(matched);
    else
        markItemsAsUnviewed(matched);
}

namespace {

// What one channel's synced states come to: the items each of the four
// steps marks, and the texts left for items that are not here yet.
struct PlannedViewedStates {
    uint32_t parentId = 0;
    ItemIdSet viewedById, unviewedById, viewedByUrl, unviewedByUrl;
    TextSet missing[4];  // viewed ids, unviewed ids, viewed URLs, unviewed URLs
};

// The text of a column that holds text; null, numbers and blobs match no
// bound text in SQL, so they match none here either.
bool textColumn(xsqlite::Statement& row, int column, std::string& text) {
    if (sqlite3_column_type(row.getHandle(), column) != SQLITE_TEXT) return false;
    text = row.getColumnStringData(column);
    return true;
}

// A URL step as updateViewedItemsStateByUrl does it: items are matched by
// their URL as stored, counted under the trimmed URL, and a URL that more
// than one item has marks none of them.
void settleUrls(const std::map<std::string, ItemIdSet>& byUrl, ItemIdSet& matched, TextSet& missing) {
    for (const auto& [url, ids] : byUrl) {
        if (ids.size() != 1) continue;
        matched.insert(*ids.begin());
        missing.erase(url);
    }
}

}  // namespace

void ArchiveDb::applySyncedViewedStates(const std::vector<SyncedViewedStates>& channels) {
    std::vector<PlannedViewedStates> plans;
    plans.reserve(channels.size());
    {
        archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::applySyncedViewedStates");
        // One pass over each channel's items answers all four steps; the
        // steps' own queries walk the same rows (external ids and URLs have
        // no index), once per step and slice of texts.
        xsqlite::PooledStatement select(*joinedConn_,
                                        "SELECT item_id , external_item_id , item_url FROM item WHERE parent_id = ?1");
        for (const SyncedViewedStates& states : channels) {
            PlannedViewedStates plan;
            plan.parentId = states.parentId;
            plan.missing[0] = states.viewedIds;
            plan.missing[1] = states.unviewedIds;
            plan.missing[2] = states.viewedUrls;
            plan.missing[3] = states.unviewedUrls;
            const bool byId = !states.viewedIds.empty() || !states.unviewedIds.empty();
            const bool byUrl = !states.viewedUrls.empty() || !states.unviewedUrls.empty();
            if (byId || byUrl) {
                std::map<std::string, ItemIdSet> viewedUrls, unviewedUrls;
                select->reset(true);
                select->bindULong(1, states.parentId);
                std::string text;
                while (select->fetch()) {
                    const uint32_t id = select->getColumnUnsignedLongData(0);
                    if (byId && textColumn(*select, 1, text)) {
                        if (states.viewedIds.count(text)) {
                            plan.viewedById.insert(id);
                            plan.missing[0].erase(text);
                        }
                        if (states.unviewedIds.count(text)) {
                            plan.unviewedById.insert(id);
                            plan.missing[1].erase(text);
                        }
                    }
                    if (byUrl && textColumn(*select, 2, text)) {
                        if (states.viewedUrls.count(text)) viewedUrls[trimmed(text)].insert(id);
                        if (states.unviewedUrls.count(text)) unviewedUrls[trimmed(text)].insert(id);
                    }
                }
                settleUrls(viewedUrls, plan.viewedByUrl, plan.missing[2]);
                settleUrls(unviewedUrls, plan.unviewedByUrl, plan.missing[3]);
            }
            if (plan.viewedById.count(0) || plan.viewedByUrl.count(0)) checkItemId(0);
            plans.push_back(std::move(plan));
        }
    }
    bool anyChange = false;
    for (const PlannedViewedStates& plan : plans) {
        anyChange = anyChange || !plan.viewedById.empty() || !plan.unviewedById.empty() || !plan.viewedByUrl.empty() ||
                    !plan.unviewedByUrl.empty();
        for (const TextSet& texts : plan.missing) anyChange = anyChange || !texts.empty();
    }
    if (!anyChange) return;
    {
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::applySyncedViewedStates");
        internal::Transaction transaction(*userConn_);
        xsqlite::PooledStatement insert(*userConn_, "INSERT OR REPLACE INTO viewed_items ( item_id ) VALUES ( ?1 )");
        xsqlite::PooledStatement remove(*userConn_, "DELETE FROM viewed_items WHERE item_id = ?1");
        // The table has no key to replace by: a state it holds already is
        // not added again, so that the same states applied twice (a load
        // carried through after a kill does that) leave one row each.
        xsqlite::PooledStatement defer(
            *userConn_,
            "INSERT INTO deferred_viewed_items ( parent_id , type , val ) SELECT ?1 , ?2 , ?3 WHERE NOT EXISTS ( "
            "SELECT 1 FROM deferred_viewed_items WHERE parent_id = ?1 AND type = ?2 AND val = ?3 )");
        auto write = [](xsqlite::PooledStatement& statement, const ItemIdSet& ids) {
            for (uint32_t id : ids) {
                statement->reset(false);
                statement->bindULong(1, id);
                statement->exec();
            }
        };
        // In the steps' order, so that an item two steps name ends as the
        // later one leaves it.
        for (const PlannedViewedStates& plan : plans) {
            write(insert, plan.viewedById);
            write(remove, plan.unviewedById);
            write(insert, plan.viewedByUrl);
            write(remove, plan.unviewedByUrl);
            for (int type = 0; type < 4; ++type) {
                for (const std::string& value : plan.missing[type]) {
                    defer->reset(false);
                    defer->bindULong(1, plan.parentId);
                    defer->bindInt(2, type);
                    defer->bindString(3, value);
                    defer->exec();
                }
            }
        }
        transaction.commit();
    }
    std::vector<uint32_t> deferred;
    for (const PlannedViewedStates& plan : plans)
        if (std::any_of(std::begin(plan.missing), std::end(plan.missing),
                        [](const TextSet& texts) { return !texts.empty(); }))
            deferred.push_back(plan.parentId);
    markDeferredChannels(*userConn_, deferred);
    if (!viewedItemCache_) return;
    for (const PlannedViewedStates& plan : plans) {
        viewedItemCache_->setViewedStates(plan.viewedById, true);
        viewedItemCache_->setViewedStates(plan.unviewedById, false);
        viewedItemCache_->setViewedStates(plan.viewedByUrl, true);
        viewedItemCache_->setViewedStates(plan.unviewedByUrl, false);
    }
}

void ArchiveDb::saveDeferredViewedItemInfo(uint32_t parentId, const TextSet& viewedIds, const TextSet& unviewedIds,
                                           const TextSet& viewedUrls, const TextSet& unviewedUrls) {
    if (viewedIds.empty() && unviewedIds.empty() && viewedUrls.empty() && unviewedUrls.empty()) return;
    {
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::saveDeferredViewedItemInfo");
        internal::Transaction transaction(*userConn_);
        xsqlite::PooledStatement insert(
            *userConn_,
            "INSERT OR REPLACE INTO deferred_viewed_items ( parent_id , type , val ) VALUES ( ?1 , ?2 , ?3 )");
        insert->bindULong(1, parentId);
        const TextSet* sets[4] = {&viewedIds, &unviewedIds, &viewedUrls, &unviewedUrls};
        for (int type = 0; type < 4; ++type) {
            for (const std::string& value : *sets[type]) {
                insert->reset(false);
                insert->bindInt(2, type);
                insert->bindString(3, value);
                insert->exec();
            }
        }
        transaction.commit();
    }
    markDeferredChannels(*userConn_, {parentId});
}

void ArchiveDb::getDeferredViewedItemInfo(uint32_t parentId, TextSet& viewedIds, TextSet& unviewedIds,
                                          TextSet& viewedUrls, TextSet& unviewedUrls, bool consume) {
    const uint64_t mark = deferredChannelMark(*userConn_, parentId);
    if (!mark) return;
    TextSet* sets[4] = {&viewedIds, &unviewedIds, &viewedUrls, &unviewedUrls};
    auto read = [&] {
        xsqlite::PooledStatement select(*userConn_,
                                        "SELECT type , val FROM deferred_viewed_items WHERE parent_id = ?1");
        select->bindULong(1, parentId);
        bool anyRow = false;
        while (select->fetch()) {
            anyRow = true;
            const int32_t type = select->getColumnIntDataByName("type");
            if (type < 0 || type > 3) continue;
            std::string value = select->getColumnStringDataByName("val");
            sets[type]->insert(type >= 2 ? trimmed(std::move(value)) : std::move(value));
        }
        return anyRow;
    };
    if (!consume) {
        archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::getDeferredViewedItemInfo");
        read();
        return;
    }
    {
        // Read and removed in one write transaction: states another
        // connection keeps while this one waits for the lock are either
        // read here or written after the removal, never removed unread.
        archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::getDeferredViewedItemInfo");
        internal::Transaction transaction(*userConn_);
        if (read()) {
            xsqlite::PooledStatement remove(*userConn_, "DELETE FROM deferred_viewed_items WHERE parent_id = ?1");
            remove->bindULong(1, parentId);
            remove->exec();
        }
        transaction.commit();
    }
    forgetDeferredChannel(*userConn_, parentId, mark);
}

uint32_t ArchiveDb::countUnviewedItems(uint32_t parentId, int32_t window, bool latestRevisionsOnly,
                                       const ItemIdSet* restrictTo) {
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::countUnviewedItems");
    archive::PerformanceLogger performance("Count unviewed items");
    tools::ElapsedTimeStatTimer timer(&archive::internal::countUnviewedItemsStat,
                                      &archive::internal::archiveStatsGroup);
    if (restrictTo && restrictTo->empty()) return 0;
    int64_t cap = 0;
    int64_t cutoff = 0;
    if (window < 0)
        cap = -static_cast<int64_t>(window);
    else if (window > 0)
        cutoff = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(window) * 86400;
    const std::string parent = std::to_string(parentId);
    std::string sql = "SELECT count(*) FROM item WHERE parent_id = " + parent;
    if (cutoff > 0) sql += std::string(" AND time_created >= ") + std::to_string(cutoff);
    if (restrictTo) sql += " AND item_id IN (" + internal::joinIds(*restrictTo) + ")";
    sql += " AND item_id NOT IN ( SELECT item_id FROM viewed_items )";
    if (latestRevisionsOnly)
        sql += " AND item_id IN ( SELECT max(item_id) FROM item WHERE parent_id=" + parent +
               " GROUP BY secondary_item_id )";
    uint32_t count = 0;
    joinedConn_->queryULong(sql, count);
    if (cap > 0 && cap < count) return static_cast<uint32_t>(cap);
    return count;
}

void ArchiveDb::getViewedItemsInLastFeed(uint32_t parentId, ItemIdSet& viewed) {
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::getViewedItemsInLastFeed");
    uint32_t feedId = 0;
    if (!findLastFeedForParent(parentId, feedId)) return;
    archive::ItemIdList itemIds;
    getFeedItemIds(feedId, itemIds);
    if (itemIds.empty()) return;
    const ItemIdSet ids(itemIds.begin(), itemIds.end());
    xsqlite::Statement select("SELECT item_id FROM viewed_items WHERE item_id IN (" + internal::joinIds(ids) + ")",
                              joinedConn_.get());
    while (select.fetch()) viewed.insert(select.getColumnUnsignedLongData(0));
}

void ArchiveDb::preloadNewItems() {
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::preloadNewItems");
    archive::PerformanceLogger performance("Preload new items");
    tools::ElapsedTimeStatTimer timer(&archive::internal::preloadNewItemsStat, &archive::internal::archiveStatsGroup);
    xsqlite::PooledStatement select(*joinedConn_,
                                    "SELECT f.parent_id , item_id FROM (SELECT DISTINCT parent_id FROM feed) f LEFT "
                                    "JOIN new_items ni ON f.parent_id = ni.parent_id");
    PreloadTable& table = preloadTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    while (select->fetch()) {
        ItemIdSet& entry = table.entries[select->getColumnUnsignedLongData(0)];
        bool isNull = false;
        const uint32_t itemId = select->getColumnUnsignedLongData(1, &isNull);
        if (!isNull) entry.insert(itemId);
    }
}

void ArchiveDb::getNewItems(uint32_t parentId, ItemIdSet& newItems) {
    if (isServiceMode()) return;
    {
        PreloadTable& table = preloadTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        auto it = table.entries.find(parentId);
        if (it != table.entries.end()) {
            newItems.swap(it->second);
            table.entries.erase(it);
            return;
        }
    }
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::getNewItems");
    archive::PerformanceLogger performance("Get new items");
    tools::ElapsedTimeStatTimer timer(&archive::internal::getNewItemsStat, &archive::internal::archiveStatsGroup);
    xsqlite::PooledStatement select(*joinedConn_, "SELECT item_id FROM new_items WHERE parent_id = ?1");
    select->bindULong(1, parentId);
    while (select->fetch()) newItems.insert(select->getColumnUnsignedLongData(0));
}

void ArchiveDb::saveNewItems(uint32_t parentId, const ItemIdSet& itemIds) {
    if (isServiceMode() || parentId == 0) return;
    const bool check = !disableSaveNewItemsCheck.load();
    if (check) {
        SavedNewItems& saved = savedNewItems();
        std::lock_guard<CThreadSafety> guard(saved.lock);
        if (saved.unchanged(parentId, itemIds)) return;
    }
    writeNewItemSets({{parentId, &itemIds}}, check, "archive2::ArchiveDb::saveNewItems");
}

void ArchiveDb::saveNewItemSets(const std::vector<std::pair<uint32_t, ItemIdSet>>& sets) {
    // Without the record of what was written, each channel's own save
    // writes its set again: writing them here too would be work twice.
    if (isServiceMode() || disableSaveNewItemsCheck.load()) return;
    std::vector<std::pair<uint32_t, const ItemIdSet*>> changed;
    {
        SavedNewItems& saved = savedNewItems();
        std::lock_guard<CThreadSafety> guard(saved.lock);
        for (const auto& [parentId, itemIds] : sets) {
            if (parentId == 0) continue;
            if (!saved.unchanged(parentId, itemIds)) changed.emplace_back(parentId, &itemIds);
        }
    }
    if (!changed.empty()) writeNewItemSets(changed, true, "archive2::ArchiveDb::saveNewItemSets");
}

void ArchiveDb::writeNewItemSets(const std::vector<std::pair<uint32_t, const ItemIdSet*>>& sets, bool remember,
                                 const char* operation) {
    {
        archive::DbWriteAccessLock writer(access(), operation);
        archive::PerformanceLogger performance("Save new items");
        tools::ElapsedTimeStatTimer timer(&archive::internal::saveNewItemsStat, &archive::internal::archiveStatsGroup);
        // Through the per-user file's own connection: a transaction of the
        // joined one locks the shared archive too, so each new-item set
        // waited for the feed save that the archive update thread had open
        // there, while only the per-user file is written.
        internal::Transaction transaction(*userConn_);
        for (const auto& [parentId, itemIds] : sets) writeNewItemSet(*userConn_, parentId, *itemIds);
        transaction.commit();
        // The pages the write touched would stay in the connection's cache
        // up to its limit, a cache that grows with the channels a round
        // writes while each channel's rows are written once a round: they
        // go now, and the next write reads the few it needs again.
        if (sqlite3* handle = userConn_->currentSqliteHandle()) sqlite3_db_release_memory(handle);
    }
    // Remembered only once written: a failed write is tried again by the
    // next save of the same set.
    if (!remember) return;
    SavedNewItems& saved = savedNewItems();
    std::lock_guard<CThreadSafety> guard(saved.lock);
    for (const auto& [parentId, itemIds] : sets)
        saved.entries[parentId] = internal::PackedIdRuns(*itemIds);
}

void ArchiveDb::getViewedItemInfo(uint32_t parentId, const std::string& channelName, int64_t oldestTime,
                                  bool latestRevisionsOnly, std::vector<ViewedItemInfo>& items) {
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::getViewedItemInfo");
    archive::PerformanceLogger performance("Get viewed items");
    tools::ElapsedTimeStatTimer timer(&archive::internal::getViewedItemsStat, &archive::internal::archiveStatsGroup);
    MessageGroup& group = internal::syncViewedFeedItemsGroup;
    XLOG(group) << "Getting viewed items for sync for " << channelName << ":" << std::endl;
    std::string sql =
        "SELECT item_url , external_item_id , viewed_items.item_id AS item_id2 FROM item LEFT JOIN viewed_items ON "
        "item.item_id = viewed_items.item_id WHERE parent_id = ?1";
    if (oldestTime > 0) sql += " AND time_created >= ?2";
    if (latestRevisionsOnly)
        sql += std::string(" AND item.item_id IN ( SELECT max(item_id) FROM item WHERE parent_id=") +
               std::to_string(parentId) + " GROUP BY secondary_item_id )";
    xsqlite::PooledStatement select(*joinedConn_, sql);
    select->bindULong(1, parentId);
    if (oldestTime > 0) select->bindTime(2, oldestTime);
    while (select->fetch()) {
        ViewedItemInfo info;
        info.url = trimmed(select->getColumnStringDataByName("item_url"));
        info.externalItemId = select->getColumnStringDataByName("external_item_id");
        bool isNull = false;
        select->getColumnUnsignedLongDataByName("item_id2", &isNull);
        info.isViewed = !isNull;
        XLOG(group) << "- <" << info.url << "> ; isViewed=" << (info.isViewed ? 1 : 0)
                    << " ; id=" << info.externalItemId << std::endl;
        items.push_back(std::move(info));
    }
}

void ArchiveDb::cleanUpAfterDeletedItems(const archive::ItemIdSet& deletedItemIds) {
    archive::DatabaseConn::cleanUpAfterDeletedItems(deletedItemIds);
    if (deletedItemIds.empty()) return;
    archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::cleanUpAfterDeletedItems");
    // The ids of this delete are in the journal, with any that an earlier
    // clean-up left.
    archive::ItemIdSet ids = deletedItemIds;
    applyDeletedItemJournal(&ids);
}

void ArchiveDb::applyDeletedItemJournal(archive::ItemIdSet* moreIds) {
    archive::ItemIdSet ids;
    if (moreIds) ids.swap(*moreIds);
    bool journal = false;
    {
        xsqlite::PooledStatement table(*joinedConn_,
                                       "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?1");
        table->bindString(1, archive::internal::kDeletedItemJournalTable);
        journal = table->fetch() && table->getColumnUnsignedLongData(0) != 0;
    }
    if (journal) {
        xsqlite::PooledStatement select(*joinedConn_, "SELECT item_id FROM main.deleted_item_journal");
        while (select->fetch()) ids.insert(select->getColumnUnsignedLongData(0));
    }
    if (ids.empty()) return;
    const std::string json = archive::jsonIdArray(ids);
    {
        // Item ids are never given out twice, so working off the same
        // entries again (after a failure between the two files' commits)
        // can only remove rows of items that are gone.
        internal::Transaction transaction(*joinedConn_);
        for (const char* sql :
             {"DELETE FROM archive2.viewed_items WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )",
              "DELETE FROM archive2.new_items WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )"}) {
            xsqlite::PooledStatement remove(*joinedConn_, sql);
            remove->bindString(1, json);
            remove->exec();
        }
        transaction.commit();
    }
    if (journal) {
        // Only once the rows are gone for good: with write-ahead logs the
        // two files commit one after the other, so one transaction over
        // both could keep the journal's change and lose the rows' when the
        // process dies in between.
        internal::Transaction transaction(*joinedConn_);
        xsqlite::PooledStatement done(
            *joinedConn_,
            "DELETE FROM main.deleted_item_journal WHERE item_id IN ( SELECT value FROM json_each( ?1 ) )");
        done->bindString(1, json);
        done->exec();
        transaction.commit();
    }
    if (viewedItemCache_) viewedItemCache_->setViewedStates(ids, false);
    {
        SavedNewItems& saved = savedNewItems();
        std::lock_guard<CThreadSafety> guard(saved.lock);
        for (auto it = saved.entries.begin(); it != saved.entries.end();)
            it = it->second.intersects(ids) ? saved.entries.erase(it) : std::next(it);
    }
    {
        PreloadTable& table = preloadTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        for (auto& [parent, entry] : table.entries)
            for (uint32_t id : ids) entry.erase(id);
    }
}

archive::ItemIdSet ArchiveDb::orphanedItemIds() {
    // One look-up of the item's row per per-user row.
    xsqlite::Statement select(
        "SELECT item_id FROM archive2.viewed_items v WHERE item_id BETWEEN 1 AND 4294967295 AND NOT EXISTS ( SELECT 1 "
        "FROM main.item i WHERE i.item_id = v.item_id ) UNION SELECT item_id FROM archive2.new_items n WHERE item_id "
        "BETWEEN 1 AND 4294967295 AND NOT EXISTS ( SELECT 1 FROM main.item i WHERE i.item_id = n.item_id )",
        joinedConn_.get());
    archive::ItemIdSet ids;
    while (select.fetch()) ids.insert(select.getColumnUnsignedLongData(0));
    return ids;
}

void ArchiveDb::dropItemRowsOfAnotherArchive(const std::string& identity) {
    int dropped = 0;
    {
        // The rows and the new record in one transaction: the record never
        // stands beside rows of the other archive.
        internal::Transaction transaction(*userConn_);
        dropped += userConn_->exec("DELETE FROM viewed_items");
        dropped += userConn_->exec("DELETE FROM new_items");
        archive::recordArchiveIdentity(*userConn_, identity);
        transaction.commit();
    }
    if (dropped > 0) {
        XLOG_ALWAYS() << "The per-user file " << userConn_->getPath() << " held the viewed and new items of another "
                      << "archive than " << getDatabasePath() << "; its " << dropped << " rows were removed."
                      << std::endl;
    }
    if (viewedItemCache_) viewedItemCache_->clear();
    {
        SavedNewItems& saved = savedNewItems();
        std::lock_guard<CThreadSafety> guard(saved.lock);
        saved.entries.clear();
    }
    {
        PreloadTable& table = preloadTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        table.entries.clear();
    }
}

}  // namespace archive2
