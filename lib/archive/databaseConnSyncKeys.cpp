// The keys another machine knows an item by (its secondary id and its
// fingerprint), for a whole set of items at once: a save of sync data asks
// for every new item of every channel, and loading each item whole, with
// its contents and summaries, made that the slowest part of the save.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "archive/metadataNode.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

namespace archive {

namespace {

// Whether loadItem would give up on the row's metadata: a blob that does
// not inflate, or one that inflates to no node at all.
bool hasDamagedMetadata(xsqlite::Statement& row, int column) {
    int length = 0;
    const void* bytes = nullptr;
    row.getColumnBlobData(column, length, bytes);
    if (!bytes || length <= 0) return false;
    std::vector<uint8_t> data;
    if (!decompressBlob(bytes, static_cast<size_t>(length), data)) return true;
    if (data.empty()) return false;
    return loadMetadataBlob(data.data(), data.size()) == nullptr;
}

}  // namespace

void DatabaseConn::getItemSyncKeys(const ItemIdSet& itemIds, std::vector<ItemSyncKey>& keys) {
    if (itemIds.empty()) return;
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getItemSyncKeys");
    xsqlite::PooledStatement select(*mainConn_,
                                    "SELECT item_id , secondary_item_id , item_fingerprint , metadata FROM item WHERE "
                                    "item_id IN ( SELECT value FROM json_each( ?1 ) ) ORDER BY item_id");
    select->bindString(1, jsonIdArray(itemIds));
    while (select->fetch()) {
        if (hasDamagedMetadata(*select, 3)) continue;
        ItemSyncKey key;
        key.itemId = select->getColumnUnsignedLongData(0);
        key.secondaryItemId = select->getColumnStringData(1);
        key.itemFingerprint = select->getColumnStringData(2);
        keys.push_back(std::move(key));
    }
}

}  // namespace archive
