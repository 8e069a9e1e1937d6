// The SQL functions an upgrade script calls: the runner's own, those that
// rewrite archive data of the current user, and those that change the
// user's configuration and channel files. Each runs inside the script
// statement that calls it, on the runner's connection; an error ends that
// statement with the error's text.

#include "admin/core/upgradeScript.h"

#include "admin/core/smallBlobDeflater.h"

#include "archive/archiveSupport.h"
#include "archive/metadataNode.h"
#include "channels/channelFiles.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "platform/replacementFile.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textVal.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

namespace admin {

namespace {

UpgradeRun& run() { return upgradeRun(); }
xsqlite::DatabaseConn& conn() {
    if (!run().conn) throw RuntimeError("No upgrade is running.");
    return *run().conn;
}
users::UserProfile& user() {
    if (!run().user) throw RuntimeError("No upgrade is running.");
    return *run().user;
}
IArchivePageSink& sink() { return *run().page->sink; }
config::IniFileStore& userConfig() {
    config::IniFileStore* store = user().getUserConfigStore();
    if (!store) throw RuntimeError("The user has no configuration.");
    return *store;
}

// Every function's body runs here: what it raises becomes the error of
// the calling statement.
template <class Body>
void guarded(sqlite3_context* context, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

// ---- The runner's own

void onDelete(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 0); }

void requestRebuildItemHashes(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] { run().itemHashesRequested = true; });
}

void snooze(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        int32_t seconds = 0;
        if (!getSqlIntArg(argv, seconds)) return;
        sink().showSubProgress(true);
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
        for (int32_t i = 0; i < seconds; ++i) {
            const std::string text = "Snoozing (" + std::to_string(i + 1) + "/" + std::to_string(seconds) + ")...";
            sink().progress(static_cast<int>(int64_t{i} * 100 / seconds), text.c_str());
            for (int p : {0, 25, 50, 75}) {
                sink().subProgress(p, "Zzzzz...");
                pause();
            }
            if (run().page->cancelRequest) {
                sink().progress(static_cast<int>(int64_t{i} * 100 / seconds), "Cancelling...");
                for (int p = 0; p < 100; p += 10) {
                    sink().subProgress(p, "");
                    pause();
                }
                break;
            }
        }
        sink().showSubProgress(false);
    });
}

// ---- Archive data

void bindText(xsqlite::Statement& s, int position, const std::string& text) { s.bindString(position, text); }

void createLinkMetadataFor(const std::string& idColumn, const std::string& metadataTable,
                           const std::string& linkTable) {
    int64_t group = 0;
    {
        xsqlite::PooledStatement max(conn(), "SELECT max(metadata_group_id) FROM " + metadataTable);
        if (max->fetch()) group = max->getColumnTimeData(0);
    }
    xsqlite::PooledStatement links(conn(), "SELECT * FROM " + linkTable + " ORDER BY " + idColumn + ",seq_no");
    xsqlite::PooledStatement groupRow(conn(), "INSERT INTO " + metadataTable + " ( " + idColumn +
                                                  " , metadata_type_id , value ) VALUES ( ?1 , ?2 , ?3 )");
    xsqlite::PooledStatement member(conn(), "INSERT INTO " + metadataTable + " ( " + idColumn +
                                                " , metadata_type_id , metadata_group_id , value )" +
                                                " VALUES ( ?1 , ?2 , ?3 , ?4 )");
    while (links->fetch()) {
        const std::string uri = links->getColumnStringDataByName("uri");
        if (uri.empty()) continue;
        const uint32_t id = links->getColumnUnsignedLongDataByName(idColumn);
        const uint32_t size = links->getColumnUnsignedLongDataByName("size");
        ++group;
        groupRow->reset(true);
        groupRow->bindULong(1, id);
        groupRow->bindInt(2, -120);
        groupRow->bindTime(3, group);
        groupRow->exec();
        const std::pair<int, std::string> members[] = {
            {30, uri},
            {15, links->getColumnStringDataByName("link_rel_type")},
            {10, links->getColumnStringDataByName("link_title")},
            {16, links->getColumnStringDataByName("media_type")},
            {92, size != 0 ? std::to_string(size) : std::string()},
        };
        for (const auto& [node, value] : members) {
            if (value.empty()) continue;
            member->reset(true);
            member->bindULong(1, id);
            member->bindInt(2, node);
            member->bindTime(3, group);
            bindText(*member, 4, value);
            member->exec();
        }
    }
}

void createLinkMetadata(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        createLinkMetadataFor("feed_id", "feed_metadata", "feed_link");
        createLinkMetadataFor("item_id", "item_metadata", "item_link");
    });
}

// One metadata row of an id, as stored; its value lies in the text of the
// run (or the staging) that holds the row.
struct MetadataRow {
    int32_t type = 0;
    bool topLevel = true;
    int64_t group = 0;
    uint32_t offset = 0, length = 0;
};

void appendLittleEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    bytes.insert(bytes.end(), le, le + 4);
}

// Appends the serialised metadata group of the rows of one group (the top
// level when topLevel), in the rows' order: the bytes that a tree filled
// from these rows serialises to (archive::MetadataNode::serialize: a
// group is its id, its number of children and the children; a value its
// id, -1, and the text value as type, 0, text, 0), written without making
// the tree, whose nodes and copied texts were a tenth of a blob's cost.
// depth guards against groups that name each other.
void serializeMetadataGroup(const std::string& table, uint32_t id, std::span<const MetadataRow> rows, const char* text,
                            bool topLevel, int64_t groupNumber, int32_t nodeId, std::vector<uint8_t>& bytes,
                            int depth) {
    if (depth > 32)
        throw RuntimeError("The metadata groups of " + table + " " + std::to_string(id) + " nest too deep.");
    const auto member = [&](const MetadataRow& row) {
        return topLevel ? row.topLevel : (!row.topLevel && row.group == groupNumber);
    };
    uint32_t children = 0;
    for (const MetadataRow& row : rows) children += member(row) ? 1 : 0;
    appendLittleEndian32(bytes, static_cast<uint32_t>(nodeId));
    appendLittleEndian32(bytes, children);
    for (const MetadataRow& row : rows) {
        if (!member(row)) continue;
        const char* value = text + row.offset;
        if (row.type < 0) {
            const auto child = static_cast<int32_t>(0u - static_cast<uint32_t>(row.type));
            const int64_t number = std::atoll(std::string(value, row.length).c_str());
            // A group number of 0 (or none) would name the top level again:
            // such a group is kept, empty.
            if (number > 0) {
                serializeMetadataGroup(table, id, rows, text, false, number, child, bytes, depth + 1);
            } else {
                appendLittleEndian32(bytes, static_cast<uint32_t>(child));
                appendLittleEndian32(bytes, 0);
            }
            continue;
        }
        // The stored text value as archive::decodeTextVal reads it: 0xFF,
        // the type and the text up to a zero byte; otherwise text of type 0.
        uint8_t type = 0;
        const char* begin = value;
        size_t length = row.length;
        if (length >= 2 && static_cast<uint8_t>(value[0]) == 0xFF) {
            type = static_cast<uint8_t>(value[1]);
            begin = value + 2;
            const void* zero = std::memchr(begin, 0, length - 2);
            length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : length - 2;
        }
        appendLittleEndian32(bytes, static_cast<uint32_t>(row.type));
        appendLittleEndian32(bytes, 0xFFFFFFFFu);
        bytes.push_back(type);
        bytes.push_back(0);
        bytes.insert(bytes.end(), begin, begin + length);
        bytes.push_back(0);
    }
}

// The ids whose blobs are made together, with their rows. Runs are kept
// and refilled, so their buffers (and the blobs' own) are allocated once
// and freed on the thread that allocated them.
struct MetadataRun {
    struct Entry {
        uint32_t id = 0;
        size_t firstRow = 0, rowCount = 0;
        std::vector<uint8_t> blob;
        std::exception_ptr failure;
    };

    std::vector<Entry> entries;
    size_t used = 0;
    std::vector<MetadataRow> rows;
    std::string text;
    // Where the range update looks first.
    size_t nextForUpdate = 0;
    // While the helpers make it (under their lock): its table, the entries
    // taken and those made.
    const std::string* table = nullptr;
    size_t claimed = 0, made = 0;

    Entry& add(uint32_t id) {
        if (used == entries.size()) entries.emplace_back();
        Entry& entry = entries[used++];
        entry.id = id;
        entry.firstRow = rows.size();
        entry.rowCount = 0;
        entry.failure = nullptr;
        return entry;
    }
    void addRow(Entry& entry, int32_t type, bool topLevel, int64_t group, const char* value, size_t length) {
        rows.push_back({type, topLevel, group, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(length)});
        text.append(value, length);
        ++entry.rowCount;
    }
    void clear() {
        used = 0;
        rows.clear();
        text.clear();
    }
};

// Ids whose blobs are made and compressed together, and the runs there
// are: enough that the helpers have the next while one is stored.
constexpr size_t kMetadataRunLength = 1000;
constexpr size_t kMetadataRuns = 4;
// Ids a range update of a run covers at once (see store below).
constexpr size_t kRangePieceRows = 250;

// The blobs of a run reach its range update through this function, with
// the run bound as a pointer that SQL cannot make: called any other way
// it fails.
constexpr const char* kMergedMetadataFunction = "rivno_merged_metadata";
constexpr const char* kMetadataRunPointer = "rivno-metadata-run";

// The object a function's first argument points to, as that argument
// binds it. SQLite keeps it beside the statement for the rows that follow
// (the argument is a bound parameter), which spares the check of the
// pointer's type, a string comparison, on every row.
template <typename T>
T* boundPointer(sqlite3_context* context, sqlite3_value* argument, const char* type) {
    if (void* kept = sqlite3_get_auxdata(context, 0)) return static_cast<T*>(kept);
    void* pointer = sqlite3_value_pointer(argument, type);
    if (pointer) sqlite3_set_auxdata(context, 0, pointer, nullptr);
    return static_cast<T*>(pointer);
}

void mergedMetadata(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* run = boundPointer<MetadataRun>(context, argv[0], kMetadataRunPointer);
    if (!run) {
        sqlite3_result_error(context, "rivno_merged_metadata() belongs to merge_metadata().", -1);
        return;
    }
    // The update visits the ids in order, as the run holds them.
    const sqlite3_int64 id = sqlite3_value_int64(argv[1]);
    const auto begin = run->entries.begin(), end = begin + static_cast<std::ptrdiff_t>(run->used);
    auto entry = begin + static_cast<std::ptrdiff_t>(std::min(run->nextForUpdate, run->used));
    if (entry == end || entry->id != id) {
        entry = std::lower_bound(begin, end, id, [](const MetadataRun::Entry& e, sqlite3_int64 v) { return e.id < v; });
        if (entry == end || entry->id != id) {
            sqlite3_result_error(context, "merge_metadata() made no blob for this row.", -1);
            return;
        }
    }
    run->nextForUpdate = static_cast<size_t>(entry - begin) + 1;
    // The run stays untouched until the update's step is over, and the
    // record the row is written from is a copy: no copy of the blob here.
    sqlite3_result_blob64(context, entry->blob.empty() ? "" : static_cast<const void*>(entry->blob.data()),
                          entry->blob.size(), SQLITE_STATIC);
}

// Makes the blobs of the runs handed over, in their order, on threads that
// live as long as the merge: building the trees and level-9 zlib are most
// of a merge's work, and they need neither the connection nor any order.
// The statement's thread reads the next runs and stores the runs made
// meanwhile. The helpers take a run's entries a few at a time, so that
// all of them work on the oldest run and it is ready first. What a helper
// raises waits beside its blob and is raised again when that blob would
// be stored.
class MetadataMakers {
public:
    MetadataMakers() {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 3u, 6u) - 2;
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    ~MetadataMakers() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    MetadataMakers(const MetadataMakers&) = delete;
    MetadataMakers& operator=(const MetadataMakers&) = delete;

    // The run must stay untouched until waitMade(run) has returned.
    void submit(MetadataRun& run, const std::string& table) {
        std::lock_guard<std::mutex> guard(lock_);
        run.table = &table;
        run.claimed = 0;
        run.made = 0;
        queue_.push_back(&run);
        changed_.notify_all();
    }
    void waitMade(const MetadataRun& run) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return run.made == run.used; });
    }
    // Until every run handed over is made.
    void waitIdle() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return queue_.empty() && busy_ == 0; });
    }

private:
    // Entries a helper takes at once.
    static constexpr size_t kChunk = 16;

    void work() {
        // The tree's bytes, in a buffer the thread keeps, and its deflater.
        std::vector<uint8_t> bytes;
        const auto deflater = std::make_unique<SmallBlobDeflater>();
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            MetadataRun& run = *queue_.front();
            const size_t first = run.claimed;
            const size_t end = std::min(run.used, first + kChunk);
            run.claimed = end;
            if (end == run.used) queue_.pop_front();
            ++busy_;
            guard.unlock();
            for (size_t k = first; k < end; ++k) make(*run.table, run, run.entries[k], bytes, *deflater);
            guard.lock();
            --busy_;
            run.made += end - first;
            if (run.made == run.used || (queue_.empty() && busy_ == 0)) changed_.notify_all();
        }
    }
    static void make(const std::string& table, const MetadataRun& run, MetadataRun::Entry& entry,
                     std::vector<uint8_t>& bytes, SmallBlobDeflater& deflater) {
        try {
            bytes.clear();
            serializeMetadataGroup(table, entry.id,
                                   std::span<const MetadataRow>(run.rows.data() + entry.firstRow, entry.rowCount),
                                   run.text.data(), true, 0, archive::kMetadataRootId, bytes, 0);
            // zlib's bytes, in compressBlob's stored form; a large tree, or
            // the blobs' diagnostic dump switched on, goes through it.
            if (archive::internal::blobDataEncodingGroup.enabled() ||
                !deflater.compress(bytes.data(), bytes.size(), entry.blob))
                archive::compressBlob(bytes, entry.blob);
        } catch (...) {
            entry.failure = std::current_exception();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    // Runs with entries no helper has taken yet, oldest first.
    std::deque<MetadataRun*> queue_;
    unsigned busy_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// Rows of ids read in part, kept aside while the scan below looks for the
// rest, at most so many bytes of them: past that the ids still open are
// read through the index one by one instead.
constexpr size_t kMetadataStagingLimit = size_t{64} << 20;
std::atomic<size_t> metadataStagingLimit{kMetadataStagingLimit};

// The rows of an id met before the id's other rows.
struct StagedRows {
    std::vector<MetadataRow> rows;
    std::string text;
    uint32_t remaining = 0;
};

size_t stagedSize(const MetadataRow& row) { return sizeof row + row.length; }

// The merge's statements step through SQLite itself: the wrapper's thread
// check and trace look-ups on every call were a fifth of the statement
// thread's work, beside an update that is the same as a bare one.
// Failures raise the wrapper's own error, with the connection's text.
bool stepRow(sqlite3_stmt* handle) {
    const int rc = sqlite3_step(handle);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string message = conn().errorMessage(rc, sqlite3_errmsg(sqlite3_db_handle(handle)));
    sqlite3_reset(handle);
    throw xsqlite::Exception(rc, message);
}

// An id column as an unsigned 32-bit number; out of that range it fails
// as the wrapper's reading does.
uint32_t idColumn(xsqlite::Statement& statement, sqlite3_stmt* handle, int column) {
    const sqlite3_int64 value = sqlite3_column_int64(handle, column);
    if (static_cast<sqlite3_uint64>(value) >> 32) return statement.getColumnUnsignedLongData(column);
    return static_cast<uint32_t>(value);
}

// The rows of merge_metadata's scans reach it through this function, from
// the WHERE clause of the scan's statement, with the scan bound as a
// pointer that SQL cannot make: called any other way it fails. A whole
// scan is then one step of its statement; a step and the column reads for
// every row cost some 300 instructions a row of the metadata table beside
// SQLite's own walk (some 140 where only the id is read).
constexpr const char* kRowScanFunction = "rivno_metadata_scan";
constexpr const char* kRowScanPointer = "rivno-metadata-scan";

class RowScan {
public:
    // The values of a row (the function's arguments after the scan); true
    // ends the scan at that row.
    virtual bool take(sqlite3_value** values) = 0;
    // What take raised, to be raised again once SQLite's step is over.
    std::exception_ptr failure;

protected:
    ~RowScan() = default;
};

void rowScan(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* scan = argc > 1 ? boundPointer<RowScan>(context, argv[0], kRowScanPointer) : nullptr;
    if (!scan) {
        sqlite3_result_error(context, "rivno_metadata_scan() belongs to merge_metadata().", -1);
        return;
    }
    try {
        sqlite3_result_int(context, scan->take(argv + 1) ? 1 : 0);
    } catch (...) {
        scan->failure = std::current_exception();
        sqlite3_result_error(context, "merge_metadata() stopped its scan.", -1);
    }
}

template <typename Take>
class ScanOf final : public RowScan {
public:
    explicit ScanOf(Take& take) : take_(take) {}
    bool take(sqlite3_value** values) override { return take_(values); }

private:
    Take& take_;
};

// An id as the scans pass it, when it is an unsigned 32-bit number.
std::optional<uint32_t> idValue(sqlite3_value* value) {
    const sqlite3_int64 id = sqlite3_value_int64(value);
    if (static_cast<sqlite3_uint64>(id) >> 32) return std::nullopt;
    return static_cast<uint32_t>(id);
}

// Runs a scan: a statement that selects the id column and calls the scan
// function with ?1 and the row's values in its WHERE clause. A row stops
// the scan when take asks for it, or when its id is out of range (take
// ends the scan there, and reading the id here fails as the wrapper's
// reading does). True when the scan stopped before its end.
template <typename Take>
bool runScan(xsqlite::Statement& statement, Take take) {
    ScanOf<Take> scan(take);
    sqlite3_stmt* handle = statement.getHandle();
    sqlite3_bind_pointer(handle, 1, static_cast<RowScan*>(&scan), kRowScanPointer, nullptr);
    bool stopped = false;
    try {
        stopped = stepRow(handle);
    } catch (...) {
        if (scan.failure) std::rethrow_exception(std::exchange(scan.failure, nullptr));
        throw;
    }
    if (stopped) idColumn(statement, handle, 0);
    statement.reset(true);
    return stopped;
}

// Whether the table's id column is its one-column integer key.
bool idIsTheKey(const std::string& table) {
    xsqlite::PooledStatement key(conn(),
                                 "SELECT count(*) FROM pragma_table_info( ?1 ) WHERE pk > 0 AND ( pk <> 1 OR "
                                 "name <> ?2 COLLATE NOCASE OR upper( type ) <> 'INTEGER' )");
    key->bindString(1, table);
    key->bindString(2, table + "_id");
    const bool other = key->fetch() && key->getColumnIntData(0) != 0;
    xsqlite::PooledStatement any(conn(), "SELECT count(*) FROM pragma_table_info( ?1 ) WHERE pk = 1");
    any->bindString(1, table);
    return !other && any->fetch() && any->getColumnIntData(0) == 1;
}

void mergeMetadataOf(const std::string& table, MetadataMakers& makers) {
    std::vector<uint32_t> ids;
    {
        xsqlite::PooledStatement select(conn(), "SELECT " + table + "_id FROM " + table + " WHERE " +
                                                    kRowScanFunction + "( ?1 , " + table + "_id )");
        runScan(*select, [&ids](sqlite3_value** values) {
            const std::optional<uint32_t> id = idValue(values[0]);
            if (id) ids.push_back(*id);
            return !id;
        });
    }
    // A table keyed by the id gives them in order already.
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    const size_t total = ids.size();
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // How many rows each id has, beside it in ids (the scan below knows an
    // id is complete at its last row, and makes its blob then). Counted
    // here along the (id, group) index, in the ids' order: half the work
    // of SQLite's own GROUP BY, and no map to look the ids up in.
    std::vector<uint32_t> rowCounts(ids.size(), 0);
    const auto positionOf = [&ids](uint32_t id, size_t hint) -> size_t {
        if (hint < ids.size() && ids[hint] == id) return hint;
        const auto found = std::lower_bound(ids.begin(), ids.end(), id);
        return found != ids.end() && *found == id ? static_cast<size_t>(found - ids.begin()) : ids.size();
    };
    // Ids whose rows the scan has not taken yet.
    size_t idsWithRows = 0;
    {
        xsqlite::PooledStatement rowIds(conn(), "SELECT " + table + "_id FROM " + table + "_metadata WHERE " +
                                                    kRowScanFunction + "( ?1 , " + table + "_id ) ORDER BY " +
                                                    table + "_id");
        size_t position = ids.size();
        uint32_t last = 0;
        runScan(*rowIds, [&](sqlite3_value** values) {
            const std::optional<uint32_t> id = idValue(values[0]);
            if (!id) return true;
            if (position == ids.size() || *id != last) {
                // The next id is most often the next one the table holds.
                position = positionOf(*id, position == ids.size() ? 0 : position + 1);
                last = *id;
            }
            if (position != ids.size() && rowCounts[position]++ == 0) ++idsWithRows;
            return false;
        });
    }

    // One run being filled, the others with the helpers or waiting to be
    // stored, oldest first.
    MetadataRun runs[kMetadataRuns];
    size_t filling = 0;
    std::deque<size_t> handedOver;
    // Whatever leaves here, the helpers are done with the runs first.
    struct WaitForMakers {
        MetadataMakers& makers;
        ~WaitForMakers() { makers.waitIdle(); }
    } waitForMakers{makers};
    size_t stored = 0;
    xsqlite::PooledStatement update(conn(), "UPDATE " + table + " SET metadata = ?1 WHERE " + table + "_id = ?2");
    sqlite3_stmt* updateHandle = update->getHandle();
    // A run whose ids are all the table's ids from its first to its last
    // (the rows stored by id, in either direction) is stored by one update
    // of that range: a walk along the table instead of a statement and a
    // look-up from the tree's root for every row, two thirds of storing.
    // Only where the id is the table's key, so that the range is found.
    std::optional<xsqlite::PooledStatement> rangeUpdate;
    if (idIsTheKey(table)) {
        rangeUpdate.emplace(conn(), "UPDATE " + table + " SET metadata = " + kMergedMetadataFunction + "( ?1 , " +
                                        table + "_id ) WHERE " + table + "_id BETWEEN ?2 AND ?3");
    }
    const auto store = [&](MetadataRun& run) {
        for (size_t k = 0; k < run.used; ++k) {
            MetadataRun::Entry& entry = run.entries[k];
            if (entry.failure) std::rethrow_exception(std::exchange(entry.failure, nullptr));
        }
        const auto begin = run.entries.begin(), end = begin + static_cast<std::ptrdiff_t>(run.used);
        bool range = rangeUpdate && run.used > 1;
        size_t first = 0;
        if (range) {
            const auto byId = [](const MetadataRun::Entry& a, const MetadataRun::Entry& b) { return a.id < b.id; };
            if (!std::is_sorted(begin, end, byId)) std::sort(begin, end, byId);
            first = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), begin->id) - ids.begin());
            range = first + run.used <= ids.size();
            for (size_t k = 0; range && k < run.used; ++k) range = ids[first + k] == run.entries[k].id;
        }
        if (range) {
            sqlite3_stmt* handle = (*rangeUpdate)->getHandle();
            // The run's range goes in pieces, the last piece first, each in
            // id order: its rows grow next to pages already rewritten, and
            // SQLite's rebalancing of a leaf with its neighbours, which a
            // growing row sets off every five rows or so, then moves less
            // (24k to 18k instructions each, about as many of them: a tenth
            // of the statement thread's work). The leaves keep a little more
            // room (the file is some 2 % larger); the blobs are the same.
            for (size_t end = run.used; end > 0;) {
                const size_t from = end > kRangePieceRows ? end - kRangePieceRows : 0;
                run.nextForUpdate = from;
                sqlite3_bind_pointer(handle, 1, &run, kMetadataRunPointer, nullptr);
                sqlite3_bind_int64(handle, 2, ids[first + from]);
                sqlite3_bind_int64(handle, 3, ids[first + end - 1]);
                stepRow(handle);
                sqlite3_reset(handle);
                end = from;
            }
            sqlite3_clear_bindings(handle);
        }
        for (size_t k = 0; k < run.used; ++k) {
            if (sendsSubProgress(static_cast<int32_t>(stored), static_cast<int32_t>(total)))
                sink().subProgress(static_cast<int>(stored * 100 / total), nullptr);
            ++stored;
            if (range) continue;
            const MetadataRun::Entry& entry = run.entries[k];
            // The blob stays in place until the step is done.
            sqlite3_bind_blob64(updateHandle, 1, entry.blob.empty() ? "" : static_cast<const void*>(entry.blob.data()),
                                entry.blob.size(), SQLITE_STATIC);
            sqlite3_bind_int64(updateHandle, 2, entry.id);
            stepRow(updateHandle);
            sqlite3_reset(updateHandle);
        }
        sqlite3_clear_bindings(updateHandle);
        run.clear();
    };
    // A full run goes to the helpers; when no run is left to fill, the
    // oldest is stored once it is made, and filled next.
    const auto handOver = [&] {
        makers.submit(runs[filling], table);
        handedOver.push_back(filling);
        for (size_t k = 0; k < kMetadataRuns; ++k) {
            if (k != filling && std::find(handedOver.begin(), handedOver.end(), k) == handedOver.end()) {
                filling = k;
                return;
            }
        }
        filling = handedOver.front();
        handedOver.pop_front();
        makers.waitMade(runs[filling]);
        store(runs[filling]);
    };
    const auto completed = [&] {
        if (runs[filling].used >= kMetadataRunLength) handOver();
    };

    // Ids without rows get the blob of an empty root.
    for (size_t k = 0; k < ids.size(); ++k) {
        if (rowCounts[k] != 0) continue;
        runs[filling].add(ids[k]);
        completed();
    }

    // The rows in the table's own order: a scan of the table instead of a
    // walk of the index by id and group with a look-up in the table for
    // each row, three times the work. An id's rows keep their order, and
    // within a group that is the order the index gives (by row id), which
    // is all a tree takes from it. Rows of other ids in between (as links
    // added after the items leave them) wait aside.
    std::unordered_map<uint32_t, StagedRows> staged;
    size_t stagedBytes = 0;
    bool open = false;
    uint32_t openId = 0, openRemaining = 0;
    // Where the next id's count most likely is.
    size_t nextPosition = 0;
    bool scattered = false;
    {
        xsqlite::PooledStatement scan(conn(), "SELECT " + table + "_id FROM " + table + "_metadata WHERE " +
                                                  kRowScanFunction + "( ?1 , " + table +
                                                  "_id , metadata_type_id , metadata_group_id , value ) "
                                                  "ORDER BY rowid");
        runScan(*scan, [&](sqlite3_value** values) {
            const std::optional<uint32_t> idOrNone = idValue(values[0]);
            if (!idOrNone) return true;
            const uint32_t id = *idOrNone;
            const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(sqlite3_value_int64(values[1])));
            sqlite3_value* groupValue = values[2];
            const bool topLevel = sqlite3_value_type(groupValue) == SQLITE_NULL;
            const int64_t group = sqlite3_value_int64(groupValue);
            sqlite3_value* textValue = values[3];
            const char* value = reinterpret_cast<const char*>(sqlite3_value_text(textValue));
            const size_t length = value ? static_cast<size_t>(sqlite3_value_bytes(textValue)) : 0;
            if (!value) value = "";
            MetadataRun& run = runs[filling];
            if (open && id == openId) {
                run.addRow(run.entries[run.used - 1], type, topLevel, group, value, length);
                if (--openRemaining == 0) {
                    open = false;
                    completed();
                }
                return false;
            }
            if (open) {
                // The open id is the run's last, its rows and texts at the
                // ends of the run's: they move aside.
                const MetadataRun::Entry& entry = run.entries[run.used - 1];
                StagedRows& aside = staged[openId];
                aside.remaining = openRemaining;
                const uint32_t base = run.rows[entry.firstRow].offset;
                aside.text.assign(run.text, base, std::string::npos);
                for (size_t k = entry.firstRow; k < run.rows.size(); ++k) {
                    MetadataRow moved = run.rows[k];
                    moved.offset -= base;
                    stagedBytes += stagedSize(moved);
                    aside.rows.push_back(moved);
                }
                run.text.resize(base);
                run.rows.resize(entry.firstRow);
                --run.used;
                open = false;
            }
            if (auto found = staged.find(id); found != staged.end()) {
                StagedRows& aside = found->second;
                aside.rows.push_back(
                    {type, topLevel, group, static_cast<uint32_t>(aside.text.size()), static_cast<uint32_t>(length)});
                aside.text.append(value, length);
                stagedBytes += stagedSize(aside.rows.back());
                if (--aside.remaining == 0) {
                    MetadataRun::Entry& entry = run.add(id);
                    for (const MetadataRow& kept : aside.rows)
                        run.addRow(entry, kept.type, kept.topLevel, kept.group, aside.text.data() + kept.offset,
                                   kept.length);
                    for (const MetadataRow& kept : aside.rows) stagedBytes -= stagedSize(kept);
                    staged.erase(found);
                    completed();
                }
            } else if (const size_t position = positionOf(id, nextPosition);
                       position < ids.size() && rowCounts[position] != 0) {
                openId = id;
                openRemaining = std::exchange(rowCounts[position], 0);
                --idsWithRows;
                nextPosition = position + 1;
                run.addRow(run.add(id), type, topLevel, group, value, length);
                open = --openRemaining != 0;
                if (!open) completed();
            }
            // Otherwise a row of an id the table does not hold.
            if (stagedBytes > metadataStagingLimit) {
                scattered = true;
                return true;
            }
            return false;
        });
    }
    // Rows the count promised and the scan did not give: those ids, too,
    // are read through the index.
    if (open || !staged.empty() || idsWithRows != 0) scattered = true;

    if (scattered) {
        // What is still open is read id by id, each id's rows through the
        // index in its order.
        std::vector<uint32_t> pending;
        if (open) {
            MetadataRun& run = runs[filling];
            const MetadataRun::Entry& entry = run.entries[run.used - 1];
            run.text.resize(run.rows[entry.firstRow].offset);
            run.rows.resize(entry.firstRow);
            --run.used;
            pending.push_back(openId);
        }
        for (const auto& [id, aside] : staged) pending.push_back(id);
        for (size_t k = 0; k < ids.size(); ++k)
            if (rowCounts[k] != 0) pending.push_back(ids[k]);
        staged.clear();
        std::sort(pending.begin(), pending.end());
        xsqlite::PooledStatement rowsOfId(conn(), "SELECT metadata_type_id , metadata_group_id , value FROM " + table +
                                                      "_metadata WHERE " + table +
                                                      "_id = ?1 ORDER BY "
                                                      "metadata_group_id , rowid");
        sqlite3_stmt* row = rowsOfId->getHandle();
        for (const uint32_t id : pending) {
            MetadataRun& run = runs[filling];
            MetadataRun::Entry& entry = run.add(id);
            sqlite3_reset(row);
            sqlite3_bind_int64(row, 1, id);
            while (stepRow(row)) {
                const char* value = reinterpret_cast<const char*>(sqlite3_column_text(row, 2));
                const size_t length = value ? static_cast<size_t>(sqlite3_column_bytes(row, 2)) : 0;
                run.addRow(entry, static_cast<int32_t>(static_cast<uint32_t>(sqlite3_column_int64(row, 0))),
                           sqlite3_column_type(row, 1) == SQLITE_NULL, sqlite3_column_int64(row, 1), value ? value : "",
                           length);
            }
            completed();
        }
        rowsOfId->reset(true);
    }

    if (runs[filling].used > 0) {
        makers.submit(runs[filling], table);
        handedOver.push_back(filling);
    }
    for (const size_t k : handedOver) {
        makers.waitMade(runs[k]);
        store(runs[k]);
    }
}

void mergeMetadata(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        sink().showSubProgress(true);
        MetadataMakers makers;
        for (const std::string table : {"feed", "item"}) mergeMetadataOf(table, makers);
        sink().showSubProgress(false);
    });
}

void mergeFeedItemIds(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        sink().showSubProgress(true);
        std::vector<uint32_t> feeds;
        {
            xsqlite::PooledStatement select(conn(), "SELECT feed_id FROM feed");
            while (select->fetch()) feeds.push_back(select->getColumnUnsignedLongData(0));
        }
        xsqlite::PooledStatement items(conn(), "SELECT item_id FROM feed_item WHERE feed_id=?1 ORDER BY seq_no");
        xsqlite::PooledStatement update(conn(), "UPDATE feed SET feed_items = ?1 WHERE feed_id = ?2");
        for (size_t k = 0; k < feeds.size(); ++k) {
            if (sendsSubProgress(static_cast<int32_t>(k), static_cast<int32_t>(feeds.size())))
                sink().subProgress(static_cast<int>(k * 100 / feeds.size()), nullptr);
            std::vector<uint8_t> bytes;
            items->reset(true);
            items->bindULong(1, feeds[k]);
            while (items->fetch()) {
                const uint32_t id = items->getColumnUnsignedLongData(0);
                for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(id >> shift));
            }
            update->reset(true);
            if (bytes.empty()) {
                update->bindNull(1);
            } else {
                update->bindBlob(1, bytes);
            }
            update->bindULong(2, feeds[k]);
            update->exec();
        }
        sink().showSubProgress(false);
    });
}

// The byte totals of every conversion since the program started.
struct ConversionTotals {
    uint64_t rawBefore = 0, rawAfter = 0, storedBefore = 0, storedAfter = 0;
} conversionTotals;

void convertRow(const std::string& table, uint32_t id) {
    std::vector<uint8_t> stored;
    {
        xsqlite::PooledStatement select(conn(), "SELECT metadata FROM " + table + " WHERE " + table + "_id = ?");
        select->bindULong(1, id);
        if (!select->fetch()) return;
        int length = 0;
        const void* data = nullptr;
        select->getColumnBlobData(0, length, data);
        if (data && length > 0)
            stored.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    }
    std::vector<uint8_t> raw;
    if (stored.empty() || !archive::decompressBlob(stored.data(), stored.size(), raw) || raw.empty()) return;
    std::unique_ptr<archive::MetadataNode> tree = archive::loadMetadataBlob(raw.data(), raw.size());
    if (!tree) {
        XLOG_ALWAYS() << "WARNING: No metadata loaded for " << table << " " << id << std::endl;
        return;
    }
    conversionTotals.storedBefore += stored.size();
    conversionTotals.rawBefore += raw.size();
    std::vector<uint8_t> bytes, blob;
    tree->serialize(bytes);
    archive::compressBlob(bytes, blob);
    xsqlite::PooledStatement update(conn(), "UPDATE " + table + " SET metadata = ? WHERE " + table + "_id = ?");
    update->bindBlob(1, blob);
    update->bindULong(2, id);
    update->exec();
    conversionTotals.rawAfter += bytes.size();
    conversionTotals.storedAfter += blob.size();
}

std::string joinedIds(const std::set<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

std::string totalLine(const char* label, uint64_t before, uint64_t after) {
    std::string line = std::string(label) + std::to_string(before) + " => " + std::to_string(after);
    if (before != 0) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.2f",
                      static_cast<double>(after) / static_cast<double>(before) * 100.0);
        line += std::string(" (") + percent + "%)";
    }
    return line;
}

void convertMetadataTextvalsToUtf8(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        // This build's metadata reader reads UTF-8 texts only, and every
        // archive it wrote holds UTF-8: a conversion rewrites each blob as
        // the current writer writes it, which leaves its texts as they are
        // (so a second run does no harm).
        std::set<uint32_t> converted;
        forEachChannelFileOfCurrentUser([&](const tools::FilePath& path, size_t i, size_t n) {
            if (i == 0) converted.clear();
            config::IniFileStore channel;
            channel.load(path);
            const uint32_t id = channel.getULong("Config", "LocalChannelId", 0);
            if (id == 0) return true;
            if (!converted.insert(id).second) {
                XLOG_ALWAYS() << "WARNING: Already processed channel: id=" << id << std::endl;
                return true;
            }
            const std::string name = channels::getDisplayNameFromStore(channel, false);
            sink().progress(static_cast<int>((i + 1) * 100 / n), ("Updating metadata for " + name + "...").c_str());
            if (n > 1) sink().barText((std::to_string(i + 1) + " / " + std::to_string(n) + " channels").c_str());
            XLOG_ALWAYS() << "Processing channel " << id << std::endl;
            std::set<uint32_t> feeds, items;
            for (auto [table, into] : {std::pair<const char*, std::set<uint32_t>*>{"feed", &feeds}, {"item", &items}}) {
                xsqlite::PooledStatement select(
                    conn(), std::string("SELECT ") + table + "_id FROM " + table + " WHERE parent_id = ?");
                select->bindULong(1, id);
                while (select->fetch()) into->insert(select->getColumnUnsignedLongData(0));
            }
            XLOG_ALWAYS() << "- Found feeds: " << joinedIds(feeds) << std::endl;
            XLOG_ALWAYS() << "- Found items: " << joinedIds(items) << std::endl;
            const size_t total = feeds.size() + items.size();
            size_t k = 0;
            for (uint32_t feed : feeds) {
                convertRow("feed", feed);
                sink().subProgress(static_cast<int>(k++ * 100 / total), nullptr);
            }
            for (uint32_t item : items) {
                convertRow("item", item);
                sink().subProgress(static_cast<int>(k++ * 100 / total), nullptr);
            }
            return true;
        });
        XLOG_ALWAYS() << std::endl;
        XLOG_ALWAYS() << totalLine("Total raw bytes: ", conversionTotals.rawBefore, conversionTotals.rawAfter)
                      << std::endl;
        XLOG_ALWAYS() << totalLine("Total encoded bytes: ", conversionTotals.storedBefore, conversionTotals.storedAfter)
                      << std::endl;
    });
}

constexpr std::pair<const char*, const char*> kPurgeTargets[] = {
    {"item", "Purging inactive feed items..."},
    {"item_history", "Purging inactive item history..."},
    {"feed", "Purging inactive feeds..."},
    {"download_queue", "Purging inactive queued content..."},
    {"downloaded", "Purging inactive downloaded content..."},
    {"deferred_viewed_items", "Purging inactive deferred viewed items..."},
    {"new_items", "Purging inactive new items..."},
    {"offline_content", "Purging inactive offline content..."},
    {"offline_content_download_queue", "Purging inactive queued offline content..."},
};

void purgeInactiveContent(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        sink().progress(0, "Loading channels...");
        sink().showSubProgress(true);
        std::vector<tools::FilePath> files;
        user().getChannelConfigFiles(files);
        std::set<uint32_t> active;
        std::vector<tools::FilePath> inactive;
        for (size_t c = 0; c < files.size(); ++c) {
            sink().progress(static_cast<int>((c + 1) * 100 / files.size()), "Purging inactive channels...");
            config::IniFileStore channel;
            channel.load(files[c]);
            const uint32_t id = channel.getULong("Config", "LocalChannelId", 0);
            if (id != 0) {
                active.insert(id);
            } else {
                inactive.push_back(files[c]);
            }
        }
        XLOG_ALWAYS() << "Purging content for '" << user().getUserName() << "'..." << std::endl;
        const std::string ids = joinedIds(active);
        if (active.empty()) {
            // No channel with an id is far more likely a folder that was not
            // read than a user without channels: purging would empty the
            // whole archive.
            for (const auto& [table, text] : kPurgeTargets) {
                int32_t rows = 0;
                conn().queryInt(std::string("SELECT count(*) FROM ") + table, rows);
                if (rows > 0)
                    throw RuntimeError("No channel of " + user().getUserName() +
                                       " has a channel id, but the archive holds content: nothing is purged.");
            }
        }
        for (size_t k = 0; k < std::size(kPurgeTargets); ++k) {
            const auto& [table, text] = kPurgeTargets[k];
            sink().progress(static_cast<int>((k + 1) * 100 / std::size(kPurgeTargets)), text);
            conn().exec(std::string("DELETE FROM ") + table + " WHERE parent_id NOT IN (" + ids + ")");
            XLOG_ALWAYS() << "- " << table << ": " << conn().getChanges() << std::endl;
        }
        sink().showSubProgress(false);
        // A channel file without an id is put aside, not deleted, and only
        // once the purge was committed.
        if (!inactive.empty()) {
            const tools::DirPath aside(user().getUserDataDir().str() + "Purged channels/");
            run().afterCommit.push_back([inactive, aside] {
                tools::createDirectories(aside, 0700);
                for (const tools::FilePath& file : inactive) {
                    XLOG_ALWAYS() << "Deleting inactive channel: {" << file.str() << "}" << std::endl;
                    try {
                        tools::moveFile(file, tools::Path(aside.str() + file.fileName()));
                    } catch (const std::exception& e) {
                        XLOG_ALWAYS() << "- ERROR: " << e.what() << std::endl;
                    }
                }
            });
        }
    });
}

void upgradeDownloadedFilesForAutoDeleteTime(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        std::set<int32_t> withFiles;
        {
            xsqlite::PooledStatement select(conn(), "SELECT DISTINCT parent_id FROM downloaded");
            while (select->fetch()) withFiles.insert(select->getColumnIntData(0));
        }
        const int32_t days = userConfig().getInt("Auto-download", "DefaultAutoDeleteAutoDownloadedFilesInterval", 0);
        xsqlite::PooledStatement update(conn(), "UPDATE downloaded SET delete_time=?1 WHERE parent_id=?2");
        forEachChannelFileOfCurrentUser([&](const tools::FilePath& path, size_t, size_t) {
            config::IniFileStore channel;
            channel.load(path);
            const int32_t id = channel.getInt("Config", "LocalChannelId", 0);
            if (id == 0 || !withFiles.count(id)) return true;
            const int64_t time = days >= 1 ? static_cast<int64_t>(std::time(nullptr)) + int64_t{days} * 86400 : 0;
            update->reset(true);
            update->bindTime(1, time);
            update->bindInt(2, id);
            update->exec();
            return true;
        });
    });
}

void upgradeUserDefinedMetadataNodes(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        std::vector<std::string> keys;
        store.getKeyNames("Metadata Modules", keys);
        std::map<int32_t, std::string> pairs;
        for (const std::string& key : keys) {
            const int32_t number = std::atoi(key.c_str());
            if (static_cast<uint32_t>(number) < 1000) continue;
            pairs.emplace(number, store.getString("Metadata Modules", key, std::string()));
        }
        xsqlite::PooledStatement insert(
            conn(), "INSERT INTO user_metadata_node ( metadata_node_id , metadata_node_name ) VALUES ( ?1 , ?2 )");
        for (const auto& [number, value] : pairs) {
            insert->reset(true);
            insert->bindInt(1, number);
            insert->bindString(2, value);
            insert->exec();
        }
        // The keys go only once the nodes are in the archive for good.
        run().afterCommit.push_back([&store, pairs] {
            config::ScopedDeferSave defer(store, true);
            for (const auto& [number, value] : pairs) store.deleteKey("Metadata Modules", std::to_string(number));
            defer.release();
        });
    });
}

// ---- Configuration and channel files

// Visits the channel files with a store of each, saved (forced) after the
// change.
template <class Change>
void changeEveryChannelFile(Change change) {
    forEachChannelFileOfCurrentUser([&](const tools::FilePath& path, size_t, size_t) {
        config::IniFileStore channel;
        // The user's file, written with this program's rights: a link put
        // in its place since the walk is not followed.
        channel.setPlainFileOnly(true);
        channel.load(path);
        if (channel.isUnreadable()) {
            ++upgradeRun().errors;
            XLOG_ALWAYS() << "- ERROR: Can't read the channel file " << path.str() << "; it was left as it was."
                          << std::endl;
            return true;
        }
        if (change(channel)) channel.save(true);
        return true;
    });
}

void forceUpdateAllChannels(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        changeEveryChannelFile([](config::IniFileStore& channel) {
            channel.setInt("Settings", "ForceUpdate", 0);
            return true;
        });
    });
}

void deleteChannelConfigSection(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string section;
        if (!getSqlTextArg("delete_channel_config_section()", argv, 0, section)) return;
        changeEveryChannelFile([&](config::IniFileStore& channel) {
            // A file without the section is left as it is.
            if (!channel.findSection(section)) return false;
            channel.deleteSection(section);
            return true;
        });
    });
}

void deleteChannelConfigKey(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string section, key;
        if (!getSqlTextArg("delete_channel_config_key()", argv, 0, section)) return;
        if (!getSqlTextArg("delete_channel_config_key()", argv, 1, key)) return;
        changeEveryChannelFile([&](config::IniFileStore& channel) {
            channel.deleteKey(section, key);
            return true;
        });
    });
}

void renameChannelConfigKey(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string section, key, newKey;
        if (!getSqlTextArg("rename_channel_config_key()", argv, 0, section)) return;
        if (!getSqlTextArg("rename_channel_config_key()", argv, 1, key)) return;
        if (!getSqlTextArg("rename_channel_config_key()", argv, 2, newKey)) return;
        changeEveryChannelFile([&](config::IniFileStore& channel) {
            channel.lock().lockExclusive();
            try {
                if (config::StoreSection* found = channel.findSection(section)) found->renameKey(key, newKey);
            } catch (...) {
                channel.lock().unlockExclusive();
                throw;
            }
            channel.lock().unlockExclusive();
            return true;
        });
    });
}

void setVersionStrings(sqlite3_context* context, int, sqlite3_value** argv) {
    guarded(context, [argv] {
        std::string version;
        if (!getSqlTextArg("set_version_strings()", argv, 0, version)) return;
        // The version says the upgrade is done: it is written only when it is.
        config::IniFileStore& store = userConfig();
        run().afterCommit.push_back([&store, version] {
            store.setString("System", "Version", version);
            store.save(true);
        });
    });
}

// "scheme://host:port/path?query": the host, the port, and what follows
// the port; false when the text is not of that form.
bool splitLocalUrl(const std::string& url, std::string& host, int& port, std::string& rest) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = url.find_first_of(":/?#", hostStart);
    host = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    port = 0;
    size_t next = hostEnd;
    if (next != std::string::npos && url[next] == ':') {
        size_t k = next + 1;
        while (k < url.size() && std::isdigit(static_cast<unsigned char>(url[k]))) port = port * 10 + (url[k++] - '0');
        next = k;
    }
    rest = next == std::string::npos ? std::string() : url.substr(next);
    return !host.empty();
}

void upgradeAppPluginChannelFeedUrls(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        changeEveryChannelFile([](config::IniFileStore& channel) {
            const std::string url = channel.getString("Config", "RssChannelUrl", std::string());
            std::string host, rest;
            int port = 0;
            if (!splitLocalUrl(url, host, port, rest)) return false;
            if ((host != "127.0.0.1" && host != "localhost") || port != 2605) return false;
            size_t slashes = 0;
            while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
            channel.setString("Config", "RssChannelUrl", "http://{%APP-PLUGIN-SERVER%}/" + rest.substr(slashes));
            return true;
        });
    });
}

constexpr const char* kOutputMacro = "{:USER-OUTPUT:}";
constexpr const char* kOutputMacroBelow = "{:USER-OUTPUT:}\\Rivno";

// The output macro moved one folder down in every value of the file. A
// value that already names the folder below is left, so that running the
// step again changes nothing. A user's channel file is written only as the
// file it is (plainFileOnly).
void rewriteOutputPaths(const tools::FilePath& path, bool plainFileOnly) {
    config::IniFileStore store;
    store.setPlainFileOnly(plainFileOnly);
    store.load(path);
    if (store.isUnreadable()) return;
    struct Change {
        std::string section, key, value;
    };
    std::vector<Change> changes;
    store.getRootSection()->forEachKey(
        [](config::StoreSection* section, const std::string& key, const std::string& value, void* user) {
            const size_t at = value.find(kOutputMacro);
            if (at == std::string::npos || value.compare(at, std::strlen(kOutputMacroBelow), kOutputMacroBelow) == 0)
                return true;
            static_cast<std::vector<Change>*>(user)->push_back(
                {section->getFullName(), key,
                 value.substr(0, at) + kOutputMacroBelow + value.substr(at + std::strlen(kOutputMacro))});
            return true;
        },
        true, &changes);
    for (const Change& c : changes) store.setVal(c.section, c.key, c.value);
    if (!changes.empty()) store.save(true);
}

void upgradeUserOutputDir(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        store.save(true);
        const tools::FilePath path = store.getFilePath();
        rewriteOutputPaths(path, false);
        store.load(path);
        forEachChannelFileOfCurrentUser([](const tools::FilePath& file, size_t, size_t) {
            rewriteOutputPaths(file, true);
            return true;
        });
    });
}

// Writes the text to a new file beside the old one, on disk before it is
// renamed over it; the file keeps its mode.
void replaceFile(const tools::FilePath& path, const std::string& text) {
    if (const int error = platform::replaceFileContents(path.str(), text, ".upgrade-new-", 0600,
                                                        platform::ReplacementFile::Mode::KeepExisting))
        throw RuntimeError("Can't replace " + path.str() + ": " + std::strerror(error));
}

void upgradeForConfigStores(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        const tools::FilePath path = store.getFilePath();
        std::ifstream in(path.str(), std::ios::binary);
        if (!in) return;
        std::string text, line;
        bool changed = false;
        static const char* const prefixes[] = {
            "[App Plugin Global Settings: ", "[Channel Hook Global Settings: ", "[Channel Plugin Global Settings: "};
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t start = 0;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
            for (const char* prefix : prefixes) {
                const size_t length = std::strlen(prefix);
                if (line.size() - start >= length && misc::compareNoCaseStr(line.substr(start, length), prefix) == 0) {
                    for (char& c : line)
                        if (c == '/') c = '\\';
                    changed = true;
                    break;
                }
            }
            text += line + "\n";
        }
        in.close();
        if (!changed) return;
        replaceFile(path, text);
        if (store.isDirty()) throw RuntimeError("Can't reload the user config store.");
        store.load(path);
    });
}

void upgradeForSendto(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        // No former built-in template is known to this build: the step
        // renumbers the user tools and keeps every one.
        config::IniFileStore& store = userConfig();
        std::vector<config::KeyValueMap> kept;
        int seen = 0;
        for (int n = 1;; ++n) {
            const std::string name = "User Tool " + std::to_string(n);
            config::ReadLockedStoreSection section(store, name);
            if (!section || config::getIntOr(section.get(), "Type", -1) < 0) break;
            std::vector<std::string> keys;
            config::StoreSection::getKeyNames(section.get(), keys);
            config::KeyValueMap copy;
            for (const std::string& key : keys)
                copy[key] = config::getStringOr(section.get(), key, false, std::string());
            kept.push_back(std::move(copy));
            seen = n;
        }
        config::ScopedDeferSave defer(store, true);
        for (int n = 1; n <= seen; ++n) store.deleteSection("User Tool " + std::to_string(n));
        for (size_t k = 0; k < kept.size(); ++k)
            store.getSection("User Tool " + std::to_string(k + 1))->copyKeys(kept[k], false);
        defer.release();
    });
}

void upgradeSearchIndexUpdatesWindowType(sqlite3_context* context, int, sqlite3_value**) {
    guarded(context, [] {
        config::IniFileStore& store = userConfig();
        if (store.getInt("Search", "SearchIndexUpdatesWindowType", 0) == 0) {
            store.setInt("Search", "SearchIndexUpdatesWindowType", 4);
            store.save(true);
        }
    });
}

void upgradeForRelativePaths(sqlite3_context* context, int, sqlite3_value**) {
    // The section names it would derive are written nowhere, so the step
    // has nothing to do.
    sqlite3_result_null(context);
}

struct FunctionEntry {
    const char* name;
    int argCount;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
    bool fromTriggers;
};

constexpr FunctionEntry kFunctions[] = {
    {"on_delete_feed", 1, onDelete, true},
    {"on_delete_item", 1, onDelete, true},
    {"request_rebuild_item_hashes", 0, requestRebuildItemHashes, false},
    {"force_update_all_channels", 0, forceUpdateAllChannels, false},
    {"create_link_metadata", 0, createLinkMetadata, false},
    {"merge_metadata", 0, mergeMetadata, false},
    {"merge_feed_item_ids", 0, mergeFeedItemIds, false},
    {"upgrade_for_relative_paths", 0, upgradeForRelativePaths, false},
    {"upgrade_for_config_stores", 0, upgradeForConfigStores, false},
    {"upgrade_for_sendto", 0, upgradeForSendto, false},
    {"delete_channel_config_section", 1, deleteChannelConfigSection, false},
    {"delete_channel_config_key", 2, deleteChannelConfigKey, false},
    {"rename_channel_config_key", 3, renameChannelConfigKey, false},
    {"set_version_strings", 1, setVersionStrings, false},
    {"upgrade_app_plugin_channel_feed_urls", 0, upgradeAppPluginChannelFeedUrls, false},
    {"upgrade_user_output_dir", 0, upgradeUserOutputDir, false},
    {"upgrade_user_defined_metadata_nodes", 0, upgradeUserDefinedMetadataNodes, false},
    {"upgrade_downloaded_files_for_auto_delete_time", 0, upgradeDownloadedFilesForAutoDeleteTime, false},
    {"upgrade_search_index_updates_window_type", 0, upgradeSearchIndexUpdatesWindowType, false},
    {"convert_metadata_textvals_to_utf8", 0, convertMetadataTextvalsToUtf8, false},
    {"purge_inactive_content", 0, purgeInactiveContent, false},
    {"snooze", 1, snooze, false},
};

}  // namespace

void installUpgradeFunctions(sqlite3* handle) {
    const auto install = [handle](const char* name, int argCount, int flags,
                                  void (*function)(sqlite3_context*, int, sqlite3_value**)) {
        const int rc =
            sqlite3_create_function_v2(handle, name, argCount, flags, nullptr, function, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw RuntimeError(std::string("Can't create the SQL function ") + name + ": " + sqlite3_errstr(rc));
    };
    for (const FunctionEntry& entry : kFunctions) {
        install(entry.name, entry.argCount, SQLITE_UTF8 | (entry.fromTriggers ? SQLITE_INNOCUOUS : SQLITE_DIRECTONLY),
                entry.function);
    }
    install(kMergedMetadataFunction, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, mergedMetadata);
    install(kRowScanFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, rowScan);
}

void setMetadataStagingLimit(size_t bytes) { metadataStagingLimit = bytes ? bytes : kMetadataStagingLimit; }

std::vector<std::string> upgradeFunctionNames() {
    std::vector<std::string> names;
    for (const FunctionEntry& entry : kFunctions) names.push_back(entry.name);
    return names;
}

}  // namespace admin
