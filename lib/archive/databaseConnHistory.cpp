// The item history travels with the sync data file: the local rows go out
// as one buffer, another machine's rows come in and replace the imported
// rows (those without a channel) as a whole.

#include "archive/accessControl.h"
#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "sql/selectStatement.h"
#include "tools/dateTime.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <algorithm>
#include <cstring>

namespace archive {

// Writes and reads the item history in one shared byte format: each record is two zero-terminated
// texts and a time of eight bytes, lowest first, with no header or count. Export appends the rows
// that have a parent; import parses a whole buffer first and then replaces the parentless rows in
// one transaction. Imported rows get a NULL parent, so the export condition leaves them out.
// Writer and parser must change together, since the end of a record is found only by walking its
// fields.
void appendItemHistoryRecord(std::vector<uint8_t>& buffer, const std::string& secondaryItemId,
                             const std::string& itemFingerprint, int64_t timeCreated) {
    // A zero byte inside a text would end it early for the reader; the
    // text is written up to there, as the reader will take it.
    const size_t idLength = strnlen(secondaryItemId.data(), secondaryItemId.size());
    const size_t fingerprintLength = strnlen(itemFingerprint.data(), itemFingerprint.size());
    // Grown geometrically: an exact reserve per row made a large history
    // reallocate (and copy) the whole buffer for every row.
    const size_t needed = buffer.size() + idLength + fingerprintLength + 10;
    // The 10 covers two terminators and eight time bytes: "ab" and "xyz" need 15. With a capacity
    // of 100 and 103 needed, 200 is reserved.
    if (buffer.capacity() < needed) buffer.reserve(std::max(needed, buffer.capacity() * 2));
    buffer.insert(buffer.end(), secondaryItemId.begin(), secondaryItemId.begin() + static_cast<ptrdiff_t>(idLength));
    buffer.push_back(0);
    buffer.insert(buffer.end(), itemFingerprint.begin(),
                  itemFingerprint.begin() + static_cast<ptrdiff_t>(fingerprintLength));
    buffer.push_back(0);
    const auto time = static_cast<uint64_t>(timeCreated);
    // The byte order is fixed whatever the machine: 258 goes out as 2, 1 and six zeros. The
    // unsigned cast keeps the bits of a negative time.
    for (int shift = 0; shift < 64; shift += 8) buffer.push_back(static_cast<uint8_t>((time >> shift) & 0xFF));
}

// Records collect in a local vector that is swapped in at the end, so a malformed buffer throws
// and leaves the caller an empty list, not half of one.
void parseItemHistoryBuffer(const uint8_t* data, size_t length,
                            std::vector<DatabaseConn::ItemHistorySyncRecord>& records) {
    records.clear();
    std::vector<DatabaseConn::ItemHistorySyncRecord> parsed;
    size_t pos = 0;
    while (pos < length) {
        const size_t start = pos;
        auto fail = [&]() {
            throw Exception(internal::istring(13280).format(std::to_string(parsed.size() + 1), std::to_string(start)));
        };
        DatabaseConn::ItemHistorySyncRecord record;
        for (std::string* text : {&record.secondaryItemId, &record.itemFingerprint}) {
            const void* zero = std::memchr(data + pos, 0, length - pos);
            // This also catches a buffer that ends right after the first text, with no bytes left
            // to search. A zero that is found lies before length, so pos cannot pass length and
            // the subtraction below cannot wrap.
            if (!zero) fail();
            const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
            text->assign(reinterpret_cast<const char*>(data + pos), end - pos);
            pos = end + 1;
        }
        if (length - pos < 8) fail();
        uint64_t time = 0;
        // Starts at the highest byte: 2, 1 and six zeros give 1 * 256 + 2 = 258.
        for (int i = 7; i >= 0; --i) time = (time << 8) | data[pos + static_cast<size_t>(i)];
        record.timeCreated = static_cast<int64_t>(time);
        pos += 8;
        parsed.push_back(std::move(record));
    }
    records.swap(parsed);
}

// Appends to whatever the buffer already holds. A cutoff of zero or less exports the whole local
// history; otherwise rows dated exactly at the cutoff are included.
void DatabaseConn::getItemHistoryForSync(std::vector<uint8_t>& buffer, int64_t cutoffTime) {
    checkTestSwitch("ThrowGetItemHistoryForSyncException", "getItemHistoryForSync");
    DbReadAccessLock reader(getDbAccessControl(), "archive::DatabaseConn::getItemHistoryForSync");
    PerformanceLogger logger("Get item history for sync");
    tools::ElapsedTimeStatTimer timer(&internal::getItemHistoryForSyncStat, &internal::archiveStatsGroup);
    MessageGroup& group = internal::getItemHistoryForSyncGroup;
    XLOG(group) << "Getting item history for sync: cutoffTime=" << tools::formatTimestamp(cutoffTime) << std::endl;

    sql::SelectStatement query("SELECT secondary_item_id , item_fingerprint , time_created FROM item_history");
    query.addCondition("parent_id IS NOT NULL");
    if (cutoffTime > 0) query.addCondition("time_created >= ?");
    xsqlite::PooledStatement select(*mainConn_, query.getSql());
    // Must follow the same test as the condition above, as the placeholder exists only then.
    if (cutoffTime > 0) select->bindTime(1, cutoffTime);
    while (select->fetch()) {
        const std::string secondaryItemId = select->getColumnStringDataByName("secondary_item_id");
        const std::string fingerprint = select->getColumnStringDataByName("item_fingerprint");
        const int64_t timeCreated = internal::columnInt64(*select, select->getColumnIndex("time_created"));
        XLOG(group) << "- secondaryItemId=" << secondaryItemId << " ; itemFingerprint=" << fingerprint
                    << " ; timeCreated=" << timeCreated << std::endl;
        appendItemHistoryRecord(buffer, secondaryItemId, fingerprint, timeCreated);
    }
}

// An empty list is valid input and just deletes the imported rows. Local rows, which have a
// parent, are not touched.
void DatabaseConn::importItemHistoryForSync(const std::vector<ItemHistorySyncRecord>& records) {
    checkTestSwitch("ThrowGetItemHistoryForSyncException", "getItemHistoryForSync");
    MessageGroup& group = internal::importItemHistoryForSyncGroup;
    XLOG(group) << "Importing item history rows for sync:" << std::endl;

    DbWriteAccessLock writer(getDbAccessControl(), "archive::DatabaseConn::importItemHistoryForSync");
    // The delete and the inserts belong together: the commit comes after the last insert, so the
    // old rows are not given up before the new ones are in.
    internal::ScopedTransaction transaction(*mainConn_);
    PerformanceLogger logger("Import item history for sync");
    tools::ElapsedTimeStatTimer timer(&internal::importItemHistoryForSyncStat, &internal::archiveStatsGroup);

    XLOG(group) << "Deleting existing rows..." << std::endl;
    {
        xsqlite::PooledStatement remove(*mainConn_, "DELETE FROM item_history WHERE parent_id IS NULL");
        const int rows = remove->exec();
        XLOG(group) << "- Deleted " << rows << " row(s)." << std::endl;
    }
    xsqlite::PooledStatement insert(*mainConn_,
                                    "INSERT INTO item_history ( parent_id , secondary_item_id , item_fingerprint , "
                                    "time_created ) VALUES ( NULL , ?1 , ?2 , ?3 )");
    for (const ItemHistorySyncRecord& record : records) {
        XLOG(group) << "- secondaryItemId=" << record.secondaryItemId << " ; itemFingerprint=" << record.itemFingerprint
                    << " ; timeCreated=" << record.timeCreated << std::endl;
        // One prepared statement serves the whole loop, and SQLite refuses new bindings on a
        // statement that has run until it is reset.
        insert->reset(true);
        insert->bindString(1, record.secondaryItemId);
        insert->bindString(2, record.itemFingerprint);
        insert->bindTime(3, record.timeCreated);
        insert->exec();
    }
    transaction.commit();
}

// Parsing comes before the delete, so a damaged buffer throws while the existing rows are still in
// place.
void DatabaseConn::importItemHistoryBufferForSync(const std::vector<uint8_t>& buffer) {
    std::vector<ItemHistorySyncRecord> records;
    parseItemHistoryBuffer(buffer.data(), buffer.size(), records);
    importItemHistoryForSync(records);
}

}  // namespace archive
