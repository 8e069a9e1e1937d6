/*
 * Keeps index updates as rows of an SQLite table and later replays them against the index. The
 * encode functions turn an update's ids into bytes, queue stores them with the operation's number,
 * and executeAll runs the rows through executeQueuedOps, which hands each one to the execute
 * function of its kind. These call the "Now" methods of Index. A row and its operation share one
 * transaction on the queue's connection, so whether that transaction commits or rolls back decides
 * if the operation is still there for a later run.
 */
#include "search/indexDb.h"

#include "archive/databaseConn.h"
#include "archive/item.h"
#include "search/index.h"
#include "search/indexSettings.h"
#include "search/istring.h"
#include "search/searchDll.h"
#include "search/searchImpl.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <cstring>

namespace search::internal {

namespace {

// Writes the low byte first whatever the machine's own byte order: 0x01020304 becomes 04 03 02 01.
// getU32 must mirror this, and rows already in a queue file depend on it.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does not check the length: the caller must know that four bytes follow offset, which for queued
// rows isComplete establishes.
uint32_t getU32(const std::vector<uint8_t>& in, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[offset + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

// Whether the blob is long enough for its operation's layout.
bool isComplete(int32_t op, const std::vector<uint8_t>& info) {
    switch (op) {
        case OpAdd: {
            // The smallest add is 8 bytes, the count and the parent id with no ids between them.
            // Without this test the subtraction below would wrap around for shorter blobs.
            if (info.size() < 8) return false;
            const uint32_t n = getU32(info, 0);
            // Dividing the space left instead of multiplying n keeps a huge count from overflowing
            // 32 bits and passing. Three ids need 4 + 12 + 4 = 20 bytes, and (20 - 8) / 4 = 3 lets
            // n = 3 through but not 4.
            return n <= (info.size() - 8) / 4;
        }
        case OpDelete:
            return !info.empty();
        case OpDeleteForParent:
            return info.size() >= 4;
        default:
            return true;
    }
}

using QueueTransaction = xsqlite::ScopedTransaction;

// True when this connection removed the row (another run may have taken it).
bool deleteRow(xsqlite::DatabaseConn& conn, int64_t rowId) {
    xsqlite::PooledStatement remove(conn, "DELETE FROM deferred_update_op WHERE _rowid_ = ?1");
    remove->bindTime(1, rowId);
    return remove->exec() == 1;
}

}  // namespace

IndexDb::IndexDb(const tools::FilePath& path) : conn_(std::make_unique<xsqlite::DatabaseConn>(path)) {}

IndexDb::IndexDb(std::unique_ptr<xsqlite::DatabaseConn> conn) : conn_(std::move(conn)) {}

IndexDb::~IndexDb() = default;

std::unique_ptr<IndexDb> IndexDb::open(const tools::FilePath& path) {
    if (tools::fileExists(path)) return std::make_unique<IndexDb>(path);
    return create(path);
}

std::unique_ptr<IndexDb> IndexDb::create(const tools::FilePath& path) {
    auto conn = xsqlite::DatabaseConn::createDatabase(path);
    conn->exec(kCreateTableSql);
    return std::make_unique<IndexDb>(std::move(conn));
}

// Layout: the number of ids, the ids in ascending order, then the parent id. Ids {5, 9} with
// parent 7 give the four values 2, 5, 9, 7 in 16 bytes.
std::vector<uint8_t> IndexDb::encodeAdd(const std::set<uint32_t>& itemIds, uint32_t parentId) {
    std::vector<uint8_t> out;
    out.reserve(4 * itemIds.size() + 8);
    putU32(out, static_cast<uint32_t>(itemIds.size()));
    for (uint32_t id : itemIds) putU32(out, id);
    putU32(out, parentId);
    return out;
}

// Carries no count, as the reader takes ids until the blob ends. An empty set gives an empty blob,
// which executeQueuedOps removes without running anything.
std::vector<uint8_t> IndexDb::encodeIds(const std::set<uint32_t>& itemIds) {
    std::vector<uint8_t> out;
    out.reserve(4 * itemIds.size());
    for (uint32_t id : itemIds) putU32(out, id);
    return out;
}

std::vector<uint8_t> IndexDb::encodeParent(uint32_t parentId) {
    std::vector<uint8_t> out;
    putU32(out, parentId);
    return out;
}

void IndexDb::queue(DeferredOp op, const std::vector<uint8_t>& info) {
    QueueTransaction transaction(*conn_);
    xsqlite::Statement insert(
        "INSERT INTO deferred_update_op ( update_op , op_info ) VALUES( " + std::to_string(op) + " , ?1 )",
        conn_.get());
    insert.bindBlob(1, info);
    insert.exec();
    transaction.commit();
}

void IndexDb::queueAdd(const std::set<uint32_t>& itemIds, uint32_t parentId) {
    queue(OpAdd, encodeAdd(itemIds, parentId));
}

void IndexDb::queueDelete(const std::set<uint32_t>& itemIds) { queue(OpDelete, encodeIds(itemIds)); }

void IndexDb::queueDeleteForParent(uint32_t parentId) { queue(OpDeleteForParent, encodeParent(parentId)); }

int32_t IndexDb::countDeferredUpdateOps() {
    int32_t count = 0;
    conn_->queryInt("SELECT count(*) FROM deferred_update_op", count);
    return count;
}

// Adds to the caller's set without clearing it, and leaves the rows queued. Empty or incomplete
// rows are skipped here, not deleted.
void IndexDb::getQueuedAddIds(std::set<uint32_t>& itemIds) {
    xsqlite::Statement select("SELECT op_info FROM deferred_update_op WHERE update_op = " + std::to_string(OpAdd),
                              conn_.get());
    while (select.fetch()) {
        int length = 0;
        const void* data = nullptr;
        select.getColumnBlobData(0, length, data);
        if (!data || length <= 0) continue;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const std::vector<uint8_t> info(bytes, bytes + length);
        if (!isComplete(OpAdd, info)) continue;
        const uint32_t n = getU32(info, 0);
        for (uint32_t i = 0; i < n; ++i) itemIds.insert(getU32(info, 4 + 4 * static_cast<size_t>(i)));
    }
}

int32_t IndexDb::executeAll(Index& index, archive::DatabaseConn* archive, ProgressCallback callback, void* userData) {
    // Declared out here so that the guard, when one is made, lasts through the closing optimize as
    // well as the operations.
    std::unique_ptr<SearchDllCallGuard> guard;
    SearchImpl* engine = installedEngine();
    if (indexSettings().lockForDeferredUpdates && engine && engine->isLibraryEngine()) {
        guard = std::make_unique<SearchDllCallGuard>("Executing deferred update operations.", false);
    }
    IndexProgress progress;
    int32_t executed = 0;
    // A failure is held back so that the last progress message and the optimize still happen for
    // the operations that did succeed; only then does the caller see it.
    std::exception_ptr failure;
    try {
        executed = executeQueuedOps(index, archive, true, progress, callback, userData);
    } catch (...) {
        failure = std::current_exception();
    }
    progress.text = istring(12213);
    if (callback) callback(progress, userData);
    index.optimize();
    if (failure) std::rethrow_exception(failure);
    return executed;
}

int32_t IndexDb::executeQueuedOps(Index& index, archive::DatabaseConn* archive, bool inBatch, IndexProgress& progress,
                                  ProgressCallback callback, void* userData) {
    // Counted once, as the range for progress and as the limit of this run: updates queued
    // meanwhile cannot keep the loop going without end.
    const int32_t total = countDeferredUpdateOps();
    if (total == 0) return 0;
    progress.lower = 0;
    progress.upper = total;
    int32_t i = 0;
    bool optimizedBeforeDeletes = false;
    const int32_t threshold = indexSettings().deferredUpdateOperationsForceIndexOptimizeThreshold;
    while (true) {
        int64_t rowId = 0;
        int32_t op = 0;
        std::vector<uint8_t> info;
        {
            // Selects afresh each turn, since the row handled before has left the table. The order
            // puts adds (1) before deletes (2) and parent deletes (3), however they were queued,
            // so a delete also covers items that a queued add has just put in.
            xsqlite::PooledStatement next(*conn_, "SELECT _rowid_,* FROM deferred_update_op ORDER BY update_op ASC");
            if (!next->fetch()) break;
            rowId = next->getColumnTimeDataByName("_rowid_");
            op = next->getColumnIntDataByName("update_op");
            int length = 0;
            const void* data = nullptr;
            next->getColumnBlobDataByName("op_info", length, data);
            // Copied because the column's bytes belong to the statement, which ends with this
            // block, before the row is deleted and the operation runs.
            if (data && length > 0)
                info.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        }
        // A row that cannot be decoded is removed for good; left in place, it would be selected
        // again and again. It does not count towards i.
        if (info.empty() || !isComplete(op, info)) {
            QueueTransaction transaction(*conn_);
            deleteRow(*conn_, rowId);
            transaction.commit();
            continue;
        }
        // The row leaves the queue in the same transaction that sees the
        // operation through: a process that dies while the operation runs
        // leaves the row for the next run (every operation may run twice
        // without harm: an add replaces the rows of its items).
        QueueTransaction transaction(*conn_);
        if (!deleteRow(*conn_, rowId)) {
            transaction.rollback();
            continue;  // another run took it
        }
        // Because of the sort order this falls between the last add and the first delete, and the
        // flag limits it to once a run.
        if ((op == OpDelete || op == OpDeleteForParent) && !optimizedBeforeDeletes) {
            index.optimize();
            optimizedBeforeDeletes = true;
        }
        progress.position = i;
        bool goOn = true;
        try {
            switch (op) {
                case OpAdd:
                    goOn = executeAddOp(index, archive, info, inBatch, progress, callback, userData);
                    break;
                case OpDelete:
                    goOn = executeDeleteOp(index, info, inBatch, progress, callback, userData);
                    break;
                case OpDeleteForParent:
                    goOn = executeDeleteForParentOp(index, info, inBatch, progress, callback, userData);
                    break;
                // An unknown operation with a non-empty blob does nothing, yet its row is removed
                // and counted like the others.
                default:
                    break;
            }
        } catch (...) {
            // A failing operation is not retried: it would fail every run.
            transaction.commit();
            throw;
        }
        if (isSearchStopping()) {
            // The engine may have rolled the operation back: keep its row.
            transaction.rollback();
            break;
        }
        transaction.commit();
        // The callback's wish to stop takes effect only here, after the current operation has run
        // and its row is gone; the remaining rows stay queued.
        if (!goOn) break;
        ++i;
        if (i >= total) break;
        // With a threshold of 50 and 120 operations this optimizes after 50 and 100; after the
        // last one the loop has already ended, and executeAll optimizes. Zero or less turns it
        // off, which also avoids a division by zero.
        if (threshold > 0 && i % threshold == 0) index.optimize();
    }
    return i;
}

bool IndexDb::executeAddOp(Index& index, archive::DatabaseConn* archive, const std::vector<uint8_t>& info, bool inBatch,
                           IndexProgress& progress, ProgressCallback callback, void* userData) {
    const uint32_t n = getU32(info, 0);
    std::set<uint32_t> ids;
    for (uint32_t k = 0; k < n; ++k) ids.insert(getU32(info, 4 + 4 * static_cast<size_t>(k)));
    // The offset comes from the stored count n, not from ids.size(), as the set would merge
    // repeated ids. With n = 3 the parent id starts at byte 16.
    const uint32_t parentId = getU32(info, 4 + 4 * static_cast<size_t>(n));
    bool result = true;
    archive::ItemList items(true);
    for (uint32_t id : ids) {
        std::unique_ptr<archive::Item> item;
        if (archive) {
            try {
                item = archive->loadItem(id, true);
            } catch (const std::exception&) {
                continue;  // deleted since it was queued
            }
        }
        if (!item) continue;
        std::string title = item->getTitle(false).asText();
        if (title.empty()) title = item->getUrl();
        progress.text = istring(12210).format(tools::quoteString(title));
        items.add(std::move(item));
        // No early exit: the remaining items are still loaded and added, because the row leaves
        // the queue as a whole. The false only ends the run after this operation.
        if (callback && !callback(progress, userData)) result = false;
    }
    // The index gets plain pointers, so the list that took the items over has to live until this
    // call returns. One call covers all the items of the row.
    index.addItemsNow(items.items(), parentId, 0);
    if (!inBatch) index.optimize();
    return result;
}

bool IndexDb::executeDeleteOp(Index& index, const std::vector<uint8_t>& info, bool inBatch, IndexProgress& progress,
                              ProgressCallback callback, void* userData) {
    std::set<uint32_t> ids;
    // Bytes at the end that do not fill an id are ignored: 10 bytes give two ids. Fewer than four
    // give none, and the operation then counts as done.
    for (size_t k = 0; k + 4 <= info.size(); k += 4) ids.insert(getU32(info, k));
    if (ids.empty()) return true;
    progress.text = istring(12211, static_cast<int32_t>(ids.size())).format(static_cast<unsigned>(ids.size()));
    // Asked before the delete but not able to prevent it: a false is passed back once the delete
    // has been made.
    const bool result = callback ? callback(progress, userData) : true;
    index.deleteItemsNow(ids, inBatch ? 0 : 1);
    return result;
}

// Needs only the parent id from the row; which items belong to it is left to the index at the time
// of the run, not fixed when the delete was queued.
bool IndexDb::executeDeleteForParentOp(Index& index, const std::vector<uint8_t>& info, bool inBatch,
                                       IndexProgress& progress, ProgressCallback callback, void* userData) {
    const uint32_t parentId = getU32(info, 0);
    progress.text = istring(12212).format(static_cast<unsigned>(parentId));
    const bool result = callback ? callback(progress, userData) : true;
    index.deleteItemsForParentNow(parentId, inBatch ? 0 : 1);
    return result;
}

}  // namespace search::internal
