#pragma once
// Helpers of the archive's item queries, clean-ups, item history for sync,
// offline content and analysis: the IN-list texts, the offline URL key,
// the item history buffer form and a scoped transaction.

#include "archive/databaseConn.h"
#include "xsqlite/databaseConn.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace xsqlite {
class DatabaseConn;
class Statement;
}  // namespace xsqlite

namespace archive {

// The elements in ascending order, each an SQL string literal, joined by
// "," ('3','12'). Kept for the callers that print lists; the archive's own
// queries bind their lists instead (jsonTextArray / jsonIdArray).
std::string joinQuotedTexts(const std::set<std::string>& texts);
std::string joinQuotedIds(const std::set<uint32_t>& ids);

// A JSON array of the texts or ids, bound as one parameter and read with
// "IN ( SELECT value FROM json_each( ?n ) )". A list written into the SQL
// text would give every distinct list its own pooled statement, so a long
// running thread would grow its pool without bound. A text ends at its
// first zero byte, as a quoted literal does.
std::string jsonTextArray(const std::vector<std::string>& texts);
std::string jsonTextArray(const std::set<std::string>& texts);
template <class Ids>
std::string jsonIdArray(const Ids& ids) {
    std::string json = "[";
    for (auto id : ids) {
        if (json.size() > 1) json += ',';
        json += std::to_string(id);
    }
    json += ']';
    return json;
}

// The key under which offline copies are stored and looked up: one final
// "/" or "\" removed, the fragment cut, "\" made "/", white space trimmed.
std::string normalizeOfflineUrl(const std::string& url);

// Item history buffer: per record the secondary item id and a zero byte,
// the fingerprint and a zero byte, the time as 8 bytes little-endian.
void appendItemHistoryRecord(std::vector<uint8_t>& buffer, const std::string& secondaryItemId,
                             const std::string& itemFingerprint, int64_t timeCreated);
// Checks the whole buffer before it returns anything: a record without its
// terminators or its 8 time bytes raises archive::Exception and leaves the
// output empty.
void parseItemHistoryBuffer(const uint8_t* data, size_t length,
                            std::vector<DatabaseConn::ItemHistorySyncRecord>& records);

namespace internal {

// Item ids are never given out twice. SQLite hands the highest freed rowid
// to the next insert, and the per-user rows, offline copies and search
// entries of a deleted item are removed only after its delete committed
// (another file, another transaction). An item that took a freed id would
// inherit whatever of that state a failed or interrupted clean-up left. The
// highest id ever deleted is kept in a table of its own, written in the
// delete's transaction and created there when missing (older archives and
// new ones start without it).
//
// The same transaction lists the deleted ids in a journal table (created
// there when missing) that the per-user archive works off before it uses
// its file again, so rows that a failed or interrupted clean-up left go
// all the same.
extern const char kRetiredItemIdsTable[];
extern const char kDeletedItemJournalTable[];
void retireItemIds(xsqlite::DatabaseConn& conn, const ItemIdSet& ids);

// A column as a 64-bit integer (times before 1970 or after 2106, row ids);
// 0 for NULL.
int64_t columnInt64(const xsqlite::Statement& row, int column);

using ScopedTransaction = xsqlite::ScopedTransaction;

}  // namespace internal

}  // namespace archive
