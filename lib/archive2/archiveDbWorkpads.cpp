// The per-user archive: workpad items.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/exception.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbInternal.h"
#include "archive2/istring.h"
#include "misc/stringHelpers.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

namespace archive2 {

namespace {

// Keeps the items of workpads as rows of workpad_items, one row per item, tied to their workpad by
// its guid and to their place by seq_no. Loading and saving mirror each other: an empty text is
// saved as NULL, and NULL loads as an empty text. The database work of the methods runs under an
// access lock, for reading in loads and exports and for writing in changes. Saving and deleting
// add a transaction on joinedConn_, while the sync pair moves the whole table through userConn_.
archive::DbAccessControl* access() { return archive::getDbAccessControl(); }

// Rows without a workpad would belong to no workpad and never go away.
void checkWorkpadGuid(const std::string& guid) {
    // Both callers check before they take the write lock, so a refused guid leaves no lock or
    // transaction behind.
    if (guid.empty()) throw archive::Exception(internal::istring(12152).format(guid));
}

// The default set here is what a NULL column returns. As saving writes NULL for an empty text, the
// type of an empty text is lost: it comes back as textValUnknown.
tools::TextVal textValColumn(xsqlite::Statement& row, const char* column) {
    tools::TextVal value(std::string(), tools::textValUnknown);
    bool isNull = false;
    const std::string stored = row.getColumnStringDataByName(column, &isNull);
    if (!isNull) archive::decodeTextVal(stored, value);
    return value;
}

// A position that is skipped is NULL in SQLite as long as no earlier value is still bound to it.
void bindIfNotEmpty(xsqlite::Statement& statement, int position, const std::string& text) {
    if (!text.empty()) statement.bindString(position, text);
}

}  // namespace

// Appends to items without clearing it, so a caller that reuses a vector must empty it first. A
// guid without rows adds nothing and is no error.
void ArchiveDb::loadWorkpadItems(const std::string& workpadGuid, std::vector<WorkpadItem>& items) {
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::loadWorkpadItems");
    archive::PerformanceLogger performance("Load workpad items");
    tools::ElapsedTimeStatTimer timer(&archive::internal::loadWorkpadItemsStat, &archive::internal::archiveStatsGroup);
    xsqlite::PooledStatement select(*joinedConn_,
                                    "SELECT * FROM workpad_items WHERE workpad_guid = ?1 ORDER BY seq_no");
    select->bindString(1, workpadGuid);
    while (select->fetch()) {
        CustomFields fields;
        int length = 0;
        const void* data = nullptr;
        select->getColumnBlobDataByName("custom_fields", length, data);
        // A NULL column is no damage: the item simply gets no custom fields.
        if (data && length > 0) {
            try {
                decodeUserMetadata(static_cast<const uint8_t*>(data), static_cast<size_t>(length), fields);
            } catch (const archive::Exception& e) {
                // A damaged value costs the item its custom fields, not the
                // workpad its items.
                XLOG_ALWAYS() << e.what() << std::endl;
                // Decoding may have filled some fields before it threw, so an item gets all of its
                // fields or none.
                fields.clear();
            }
        }
        std::string url = select->getColumnStringDataByName("url");
        // Trimming happens on loading; saving writes the url as the item holds it.
        misc::trim(url);
        items.emplace_back(url, textValColumn(*select, "title"), textValColumn(*select, "description"),
                           textValColumn(*select, "notes"), fields,
                           select->getColumnStringDataByName("parent_channel_guid"),
                           select->getColumnStringDataByName("secondary_item_id"));
    }
}

// Replaces the workpad's rows as a whole, so an empty list leaves it without rows.
void ArchiveDb::saveWorkpadItems(const std::string& workpadGuid, const std::vector<WorkpadItem>& items) {
    checkWorkpadGuid(workpadGuid);
    archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::saveWorkpadItems");
    // The delete and the inserts share this transaction, and an exception on the way skips the
    // commit at the end.
    internal::Transaction transaction(*joinedConn_);
    {
        xsqlite::PooledStatement remove(*joinedConn_, "DELETE FROM workpad_items WHERE workpad_guid = ?1");
        remove->bindString(1, workpadGuid);
        remove->exec();
    }
    xsqlite::PooledStatement insert(
        *joinedConn_,
        "INSERT INTO workpad_items ( workpad_guid , seq_no , url , title , description , notes , parent_channel_guid "
        ", secondary_item_id , custom_fields ) VALUES ( ?1 , ?2 , ?3 , ?4 , ?5 , ?6 , ?7 , ?8 , ?9 )");
    for (size_t i = 0; i < items.size(); ++i) {
        const WorkpadItem& item = items[i];
        std::vector<uint8_t> fields;
        encodeUserMetadata(item.getCustomFields(), fields);
        // SQLite keeps bound values across a plain reset. Without clearing them, an untitled
        // second item would be stored with the title of the first.
        insert->reset(true);
        insert->bindString(1, workpadGuid);
        // The index in the vector, from 0, becomes the order in which loading returns the items.
        insert->bindInt(2, static_cast<int32_t>(i));
        insert->bindString(3, item.getUrl());
        if (!item.getTitle().isEmpty()) insert->bindString(4, archive::encodeTextVal(item.getTitle()));
        if (!item.getDescription().isEmpty()) insert->bindString(5, archive::encodeTextVal(item.getDescription()));
        if (!item.getNotes().isEmpty()) insert->bindString(6, archive::encodeTextVal(item.getNotes()));
        bindIfNotEmpty(*insert, 7, item.getParentChannelGuid());
        bindIfNotEmpty(*insert, 8, item.getSecondaryItemId());
        // An empty block stores NULL; the bytes live until the row is written.
        insert->bindBlob(9, fields.empty() ? nullptr : fields.data(), fields.size());
        insert->exec();
    }
    transaction.commit();
}

// A guid without rows passes: the delete then matches nothing and the commit changes nothing.
void ArchiveDb::deleteWorkpadItems(const std::string& workpadGuid) {
    checkWorkpadGuid(workpadGuid);
    archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::deleteWorkpadItems");
    internal::Transaction transaction(*joinedConn_);
    xsqlite::PooledStatement remove(*joinedConn_, "DELETE FROM workpad_items WHERE workpad_guid = ?1");
    remove->bindString(1, workpadGuid);
    remove->exec();
    transaction.commit();
}

// Takes the rows of all workpads into one image, without a choice by guid.
void ArchiveDb::getWorkpadItemsForSync(std::vector<uint8_t>& buffer) {
    archive::DbReadAccessLock reader(access(), "archive2::ArchiveDb::getWorkpadItemsForSync");
    archive::PerformanceLogger performance("Get workpad items for sync");
    tools::ElapsedTimeStatTimer timer(&archive::internal::getWorkpadItemsForSyncStat,
                                      &archive::internal::archiveStatsGroup);
    userConn_->exportTable("workpad_items", std::string(), buffer);
}

// Replaces the table instead of merging: a workpad that is missing from the image has no items
// afterwards.
void ArchiveDb::importWorkpadItemsForSync(const std::vector<uint8_t>& buffer) {
    archive::DbWriteAccessLock writer(access(), "archive2::ArchiveDb::importWorkpadItemsForSync");
    archive::PerformanceLogger performance("Import workpad items for sync");
    tools::ElapsedTimeStatTimer timer(&archive::internal::importWorkpadItemsForSyncStat,
                                      &archive::internal::archiveStatsGroup);
    // The image is checked whole before the table is emptied, and the
    // rows go in one transaction: a bad file leaves the workpads alone.
    userConn_->importTable("workpad_items", std::string(), buffer, true);
}

}  // namespace archive2
