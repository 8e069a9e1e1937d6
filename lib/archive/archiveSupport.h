#pragma once
// What every archive operation shares: the stored-blob, text-value and
// packed-string encodings, the debug store with its test switches, the
// content caps, the performance logger, the message groups and
// statistics, and the process-wide sets of deleted ids that the delete
// triggers fill.

#include "archive/feed.h"
#include "tools/performanceLogger.h"
#include "tools/stat.h"
#include "tools/textVal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MessageGroup;
namespace config {
class Store;
}
namespace xsqlite {
class DatabaseConn;
}

namespace archive {

// ---- Stored blobs: 4-byte little-endian length, then a zlib stream with
// a running exclusive-or.

// Blobs shorter than this are compress2's own bytes at level 9; longer
// ones are another level-9 zlib stream of the same data, made faster.
inline constexpr size_t kBlobsMadeByZlibBelow = 128;
// cap 0: no cap; a longer input is cut to cap bytes.
void compressBlob(const void* data, size_t length, std::vector<uint8_t>& output, size_t cap);
void compressBlob(const std::vector<uint8_t>& data, std::vector<uint8_t>& output);
void compressBlob(const std::string& data, std::vector<uint8_t>& output, size_t cap);
// An empty input (or one of 1 to 3 bytes) produces nothing and returns
// true with the output unchanged. A damaged blob (a length the stream
// cannot hold, an inflate error, a short stream) returns false with the
// output empty: stored data is never trusted to size an allocation.
bool decompressBlob(const void* data, size_t length, std::vector<uint8_t>& output);
bool decompressBlob(const void* data, size_t length, std::string& output);
// The output sized through the allocator, given the uncompressed length;
// it returns the buffer to write to.
bool decompressBlob(const void* data, size_t length, const std::function<uint8_t*(size_t)>& allocate);
// Inflated bytes kept only until the next blob, in memory kept from one
// blob to the next and not cleared before the inflater writes it: for a
// reader that parses each blob and lets it go (an item's metadata), a
// block allocated and cleared for every blob otherwise.
class InflatedBlob {
public:
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    friend bool decompressBlob(const void* data, size_t length, InflatedBlob& output);
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0, size_ = 0;
};
// As into a vector, the output emptied first.
bool decompressBlob(const void* data, size_t length, InflatedBlob& output);

// ---- Text values in TEXT columns: type 0 as the text alone, otherwise
// 0xFF, the type as one byte, the text.
std::string encodeTextVal(const tools::TextVal& value);
void decodeTextVal(const std::string& stored, tools::TextVal& value);

// ---- Packed string fields: the bytes and a zero byte; a text value is
// its type as one byte and then its text as a string field. A writer
// needs room for the whole field and returns false (writing nothing) when
// there is not enough. A reader stops at end and returns false when the
// field is not terminated before it.
bool writePackedString(const std::string& text, uint8_t*& cursor, size_t& room);
bool readPackedString(const uint8_t*& cursor, const uint8_t* end, std::string& text);
bool writePackedTextVal(const tools::TextVal& value, uint8_t*& cursor, size_t& room);
bool readPackedTextVal(const uint8_t*& cursor, const uint8_t* end, tools::TextVal& value);

// ---- feed_items: 32-bit big-endian ids, no header; empty is NULL.
std::vector<uint8_t> packFeedItemIds(const std::vector<uint32_t>& itemIds);
// Every complete 4-byte group; a remainder of 1 to 3 bytes is ignored.
void unpackFeedItemIds(const void* data, size_t length, std::vector<uint32_t>& itemIds);

// ---- Settings of the archive

// The store whose "Debug" section holds the archive's switches (not owned;
// null: every switch has its default).
void setDebugStore(config::Store* store);
config::Store* getDebugStore();
bool getDebugBool(const char* key, bool defaultValue);
// Throws Exception("Test exception: DatabaseConn::" + operation + "()")
// when the Debug key is true.
void checkTestSwitch(const char* key, const char* operation);

void setMaxItemContentSize(size_t bytes);
void setMaxItemSummarySize(size_t bytes);
size_t getMaxItemContentSize();
size_t getMaxItemSummarySize();

// The log pages a connection to the archive lets pile up before its commit
// copies them into the file. Every connection that writes to the archive
// takes it: the log is the file's, and one connection left at SQLite's
// 1000 checkpoints it for all the others.
inline constexpr int kArchiveCheckpointPages = 8000;

// ---- Neighbours that sit above the archive and hand their work in at
// start-up (the download manager's table creator and its deleted-item
// note); unset, they do nothing.
// The table creator runs inside the transaction that creates the archive's
// schema (plain statements only, no transaction of its own): a creation
// that dies half-way leaves no tables at all.
using DownloadTablesCreator = void (*)(xsqlite::DatabaseConn& archiveConn);
using DeletedItemNotifier = void (*)(uint32_t itemId);
void setDownloadTablesCreator(DownloadTablesCreator creator);
void setDeletedItemNotifier(DeletedItemNotifier notifier);
DownloadTablesCreator getDownloadTablesCreator();

// ---- Schemas created whole
//
// A schema is created in one transaction, so a process that dies while it
// creates a file leaves a file without any table, never one that fails at
// its first save with "no such table". Opening checks it: a file without
// any table gets the whole schema then (nothing can be lost, nothing was
// stored); a file that holds some of the tables but not all raises
// xsqlite::Exception naming the missing tables (the opener adds the file).
// PRAGMA statements of a schema run before its transaction.
void createSchema(xsqlite::DatabaseConn& conn, const std::vector<std::string>& statements,
                  DownloadTablesCreator extra = nullptr);
// Returns true when the schema had to be created.
bool ensureSchema(xsqlite::DatabaseConn& conn, const std::vector<std::string>& statements,
                  DownloadTablesCreator extra = nullptr);

// ---- The archive's identity
//
// A random text made with the archive's schema (in the same transaction),
// kept in table archive_identity of archive.db. Files beside the archive
// that hold its item ids (the per-user file) record it, so that they can
// tell their own archive from a new one made under the same name: item
// ids start again at 1 in a new archive and mean other items there.
// An archive made before identities were kept gets one at its next open,
// marked as adopted: its item ids are the ones such files already hold.
struct ArchiveIdentity {
    std::string identity;  // empty: none (yet)
    bool adopted = false;
};
// The identity of the archive that conn has open as schema ("main", or an
// alias it is attached under).
ArchiveIdentity readArchiveIdentity(xsqlite::DatabaseConn& conn, const std::string& schema = "main");
// Gives the archive a new identity, as made with its schema (within the
// caller's transaction).
void writeNewArchiveIdentity(xsqlite::DatabaseConn& conn);
// An archive without an identity gets one, marked as adopted; another
// opener may give it first, and that one stays.
void adoptArchiveIdentity(xsqlite::DatabaseConn& conn);
// The identity recorded in a file beside the archive (its own table
// archive_identity); false when it records none.
bool readRecordedArchiveIdentity(xsqlite::DatabaseConn& conn, std::string& identity);
// Replaces the recorded identity, in the caller's transaction when one is
// open.
void recordArchiveIdentity(xsqlite::DatabaseConn& conn, const std::string& identity);

// ---- Deleted ids: filled by the trigger functions (which take the set's
// lock themselves, so a DELETE from any code path is safe); an operation
// that wants the ids holds the lock from clearing to reading.
DeletedIdSet& deletedItemIds();
// deletedFeedIds() is in feed.h.

// ---- Logging and statistics

class PerformanceLogger : public CPerformanceLogger {
public:
    // "ARCHIVE PERFORMANCE (" + label + ")" to "ArchivePerformance". The
    // text is built only while the group is on: a save makes several of
    // these per item. (A group switched on in the middle of an operation
    // logs that operation's time without its label.)
    explicit PerformanceLogger(const char* label);
};

namespace internal {

extern MessageGroup saveFeedsGroup;
extern MessageGroup saveItemsGroup;
extern MessageGroup newFeedAnalysisGroup;
extern MessageGroup blobDataEncodingGroup;
extern MessageGroup loadFeedItemsForParentGroup;
extern MessageGroup getFeedItemIdsForParentGroup;
extern MessageGroup loadFeedsGroup;
extern MessageGroup loadItemsGroup;
extern MessageGroup blobDataDecodingGroup;
extern MessageGroup deleteContentForParentGroup;
extern MessageGroup deleteOldItemRevisionsGroup;
extern MessageGroup deleteOldItemHistoryGroup;
extern MessageGroup getItemHistoryForSyncGroup;
extern MessageGroup importItemHistoryForSyncGroup;
extern MessageGroup dbAccessControlGroup;
extern MessageGroup archivePerformanceGroup;
extern MessageGroup archiveStatsGroup;
extern MessageGroup feedItemCacheGroup;
extern MessageGroup feedItemCacheLockLifeCycleGroup;

tools::StatGroup& archiveStats();
extern tools::ElapsedTimeStat vacuumDatabaseStat;
extern tools::ElapsedTimeStat analyzeDatabaseStat;
extern tools::ElapsedTimeStat findLastFeedForParentStat;
extern tools::ElapsedTimeStat loadLastFeedForParentStat;
extern tools::ElapsedTimeStat loadLastFeedMetadataForParentStat;
extern tools::ElapsedTimeStat loadLastFeedMetadataForAllParentsStat;
extern tools::ElapsedTimeStat getFeedItemIdsForParentStat;
extern tools::ElapsedTimeStat getItemRevisionsStat;
extern tools::ElapsedTimeStat getLatestItemRevisionsStat;
extern tools::ElapsedTimeStat deleteOldItemRevisionsStat;
extern tools::ElapsedTimeStat deleteContentForParentStat;
extern tools::ElapsedTimeStat deleteOldItemHistoryStat;
extern tools::ElapsedTimeStat getItemHistoryForSyncStat;
extern tools::ElapsedTimeStat importItemHistoryForSyncStat;
extern tools::ElapsedTimeStat countUnviewedItemsStat;
extern tools::ElapsedTimeStat getNewItemsStat;
extern tools::ElapsedTimeStat preloadNewItemsStat;
extern tools::ElapsedTimeStat saveNewItemsStat;
extern tools::ElapsedTimeStat loadWorkpadItemsStat;
extern tools::ElapsedTimeStat getViewedItemsStat;
extern tools::ElapsedTimeStat getWorkpadItemsForSyncStat;
extern tools::ElapsedTimeStat importWorkpadItemsForSyncStat;
extern tools::ElapsedTimeStat saveFeedStat;
extern tools::ElapsedTimeStat newFeedAnalysisStat;
extern tools::ElapsedTimeStat checkItemHistoryStat;
extern tools::ElapsedTimeStat getDuplicateItemsStat;
extern tools::ElapsedTimeStat saveFeedItemsStat;
extern tools::ElapsedTimeStat saveFeedItemStat;
extern tools::ElapsedTimeStat loadFeedStat;
extern tools::ElapsedTimeStat loadFeedItemsStat;
extern tools::ElapsedTimeStat loadFeedItemStat;

}  // namespace internal

}  // namespace archive
