#pragma once
// The archive benchmarks' anchor: bare SQLite (and bare zlib) on a copy of
// the same archive file, writing or reading the same rows with the same
// stored bytes, with the archive's own page cache, memory map and
// checkpoint settings so that the two differ in their code only.

#include "archive/archiveSupport.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "xsqlite/databaseConn.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace bench_anchor {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calling thread's CPU seconds: beside the wall-clock time it tells
// whether a side lost its time computing or waiting for the disk.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A file written just before the clock runs goes to disk first: otherwise
// the first checkpoint pays for writing out the whole of it.
inline void syncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

inline void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db);
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    sqlite3_stmt* operator*() const { return s; }
};

// The stored blob format done with bare zlib: the length, then the level-9
// stream masked with the running XOR. One deflate state, reset per blob,
// as any program that compresses many small blobs would keep it.
inline std::vector<uint8_t> bareEncode(const std::string& data) {
    static z_stream* z = [] {
        auto* stream = new z_stream{};
        deflateInit(stream, 9);
        return stream;
    }();
    deflateReset(z);
    uLongf size = deflateBound(z, static_cast<uLong>(data.size()));
    std::vector<uint8_t> blob(4 + size);
    const auto length = static_cast<uint32_t>(data.size());
    for (int k = 0; k < 4; ++k) blob[k] = static_cast<uint8_t>(length >> (8 * k));
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z->avail_in = static_cast<uInt>(data.size());
    z->next_out = blob.data() + 4;
    z->avail_out = static_cast<uInt>(size);
    deflate(z, Z_FINISH);
    size = z->total_out;
    blob.resize(4 + size);
    for (uLongf k = 0; k < size; ++k) blob[4 + k] ^= static_cast<uint8_t>((blob[0] + k) & 0xFF);
    return blob;
}

inline void bareDecode(const void* data, int length, std::string& out) {
    if (length < 4) return;
    const auto* in = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> stream(in + 4, in + length);
    for (size_t k = 0; k < stream.size(); ++k) stream[k] ^= static_cast<uint8_t>((in[0] + k) & 0xFF);
    uLongf size = in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uLongf>(in[3]) << 24);
    out.resize(size);
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, stream.data(), stream.size());
}

struct AnchorItem {
    const archive::Item* item;
    std::vector<uint8_t> metadata, content, summary;
};

inline std::vector<AnchorItem> anchorRows(const archive::Feed& feed, bool encode) {
    std::vector<AnchorItem> rows;
    for (const archive::Item* item : feed.getItems().items()) {
        AnchorItem row{item, {}, {}, {}};
        if (encode) {
            archive::compressBlob(item->getMetadata().serializeTree(), row.metadata);
            archive::compressBlob(item->getContentAt(0).content, row.content, 0);
            archive::compressBlob(item->getSummaryAt(0).summary, row.summary, 0);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

class Anchor {
public:
    explicit Anchor(const std::string& path) {
        check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        exec("PRAGMA journal_mode = WAL");
        // The archive's synchronous mode and journal size limit as this
        // process set them for its connections (a limit of 0 shrinks the
        // log to nothing after each checkpoint, so the next commits grow the
        // file again), and its own page cache, memory map and checkpoint
        // interval: the two differ in their code, not in their settings.
        const int32_t synchronous = xsqlite::getSynchronousMode();
        if (synchronous >= 0) exec(("PRAGMA synchronous = " + std::to_string(synchronous)).c_str());
        exec(("PRAGMA journal_size_limit = " + std::to_string(xsqlite::getJournalSizeLimit())).c_str());
        exec("PRAGMA cache_size = -8192");
        exec("PRAGMA mmap_size = 268435456");
        exec("PRAGMA wal_autocheckpoint = 8000");
        item_ = std::make_unique<Stmt>(db_,
                                       "INSERT INTO item ( item_id , external_item_id , secondary_item_id , parent_id "
                                       ", item_url , time_created , item_fingerprint , metadata ) VALUES ( NULL , ?1 , "
                                       "?2 , ?3 , ?4 , ?5 , ?6 , ?7 )");
        content_ = std::make_unique<Stmt>(db_,
                                          "INSERT INTO item_content ( item_id , seq_no , media_type , language_tag , "
                                          "content ) VALUES ( ?1 , 0 , ?2 , ?3 , ?4 )");
        summary_ = std::make_unique<Stmt>(db_,
                                          "INSERT INTO item_summary ( item_id , seq_no , media_type , language_tag , "
                                          "summary ) VALUES ( ?1 , 0 , ?2 , ?3 , ?4 )");
        history_ = std::make_unique<Stmt>(db_,
                                          "INSERT INTO item_history ( parent_id , secondary_item_id , "
                                          "item_fingerprint , time_created ) VALUES ( ?1 , ?2 , ?3 , ?4 )");
        feed_ = std::make_unique<Stmt>(db_,
                                       "INSERT INTO feed ( feed_id , parent_id , external_feed_id , time_created , "
                                       "feed_items , metadata ) VALUES ( NULL , ?1 , NULL , ?2 , ?3 , NULL )");
        duplicates_ = std::make_unique<Stmt>(db_,
                                             "SELECT item_fingerprint , item_id FROM item WHERE parent_id = ?1 AND "
                                             "item_fingerprint IN ( SELECT value FROM json_each( ?2 ) )");
        newest_ = std::make_unique<Stmt>(db_,
                                         "SELECT * FROM item WHERE parent_id = ?1 ORDER BY time_created DESC , item_id "
                                         "LIMIT 200");
        contentOf_ = std::make_unique<Stmt>(db_, "SELECT * FROM item_content WHERE item_id = ?1 ORDER BY seq_no");
        summaryOf_ = std::make_unique<Stmt>(db_, "SELECT * FROM item_summary WHERE item_id = ?1 ORDER BY seq_no");
        newestIds_ = std::make_unique<Stmt>(db_,
                                            "SELECT item_id , secondary_item_id FROM item WHERE parent_id = ?1 ORDER "
                                            "BY time_created DESC , item_id LIMIT 200");
        revisions_ = std::make_unique<Stmt>(db_,
                                            "SELECT item_id FROM item WHERE secondary_item_id = ?1 AND parent_id = "
                                            "?2 ORDER BY time_created DESC");
    }
    ~Anchor() {
        item_.reset();
        content_.reset();
        summary_.reset();
        history_.reset();
        feed_.reset();
        duplicates_.reset();
        newest_.reset();
        contentOf_.reset();
        summaryOf_.reset();
        newestIds_.reset();
        revisions_.reset();
        sqlite3_close(db_);
    }

    // The rows of one saved feed in one transaction; with bare zlib the
    // blobs are encoded here, before the transaction, as the archive does.
    void save(const archive::Feed& feed, std::vector<AnchorItem>& rows, bool encodeHere) {
        if (encodeHere) {
            for (AnchorItem& row : rows) {
                const std::vector<uint8_t> tree = row.item->getMetadata().serializeTree();
                row.metadata = bareEncode(std::string(tree.begin(), tree.end()));
                row.content = bareEncode(row.item->getContentAt(0).content);
                row.summary = bareEncode(row.item->getSummaryAt(0).summary);
            }
        }
        exec("BEGIN IMMEDIATE");
        std::vector<uint8_t> ids;
        for (const AnchorItem& row : rows) {
            const archive::Item& item = *row.item;
            sqlite3_stmt* s = **item_;
            sqlite3_bind_text(s, 1, item.getExternalItemId().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, item.getSecondaryItemId().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(s, 3, feed.getParentId());
            sqlite3_bind_text(s, 4, item.getUrl().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(s, 5, item.getTimeCreated());
            sqlite3_bind_text(s, 6, item.getFingerprint().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_blob(s, 7, row.metadata.data(), static_cast<int>(row.metadata.size()), SQLITE_STATIC);
            step(s);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
            for (int k = 3; k >= 0; --k) ids.push_back(static_cast<uint8_t>(id >> (8 * k)));
            part(**content_, id, item.getContentAt(0), row.content);
            part(**summary_, id, item.getSummaryAt(0), row.summary);
            s = **history_;
            sqlite3_bind_int64(s, 1, feed.getParentId());
            sqlite3_bind_text(s, 2, item.getSecondaryItemId().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 3, item.getFingerprint().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(s, 4, item.getTimeCreated());
            step(s);
        }
        sqlite3_stmt* s = **feed_;
        sqlite3_bind_int64(s, 1, feed.getParentId());
        sqlite3_bind_int64(s, 2, feed.getTimeCreated());
        sqlite3_bind_blob(s, 3, ids.data(), static_cast<int>(ids.size()), SQLITE_STATIC);
        step(s);
        exec("COMMIT");
    }

    // The lookup that tells an unchanged feed: its fingerprints, one query.
    size_t findDuplicates(const archive::Feed& feed) {
        std::string json = "[";
        for (const archive::Item* item : feed.getItems().items()) {
            if (json.size() > 1) json += ',';
            json += '"' + item->getFingerprint() + '"';
        }
        json += ']';
        sqlite3_stmt* s = **duplicates_;
        sqlite3_bind_int64(s, 1, feed.getParentId());
        sqlite3_bind_text(s, 2, json.c_str(), -1, SQLITE_TRANSIENT);
        size_t found = 0;
        while (sqlite3_step(s) == SQLITE_ROW) ++found;
        sqlite3_reset(s);
        return found;
    }

    // A channel's newest 200 items with their parts, in one read
    // transaction; decoded with bare zlib when asked.
    size_t loadNewest(uint32_t parent, bool decode) {
        exec("BEGIN");
        size_t loaded = 0;
        std::string text;
        sqlite3_stmt* s = **newest_;
        sqlite3_bind_int64(s, 1, parent);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const sqlite3_int64 id = sqlite3_column_int64(s, 0);
            if (decode) bareDecode(sqlite3_column_blob(s, 7), sqlite3_column_bytes(s, 7), text);
            for (sqlite3_stmt* p : {**contentOf_, **summaryOf_}) {
                sqlite3_bind_int64(p, 1, id);
                while (sqlite3_step(p) == SQLITE_ROW) {
                    if (decode) bareDecode(sqlite3_column_blob(p, 4), sqlite3_column_bytes(p, 4), text);
                    benchmark::DoNotOptimize(sqlite3_column_text(p, 2));
                }
                sqlite3_reset(p);
            }
            ++loaded;
        }
        sqlite3_reset(s);
        exec("COMMIT");
        return loaded;
    }

    // A channel's newest 200 item ids with their secondary ids.
    size_t newestIds(uint32_t parent) {
        size_t read = 0;
        sqlite3_stmt* s = **newestIds_;
        sqlite3_bind_int64(s, 1, parent);
        while (sqlite3_step(s) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
            ++read;
        }
        sqlite3_reset(s);
        return read;
    }

    size_t revisions(uint32_t parent, const std::string& secondaryId) {
        size_t read = 0;
        sqlite3_stmt* s = **revisions_;
        sqlite3_bind_text(s, 1, secondaryId.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, parent);
        while (sqlite3_step(s) == SQLITE_ROW) ++read;
        sqlite3_reset(s);
        return read;
    }

private:
    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
    void step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    template <class Part>
    void part(sqlite3_stmt* s, sqlite3_int64 id, const Part& content, const std::vector<uint8_t>& blob) {
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_text(s, 2, content.mediaType.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, content.languageTag.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_blob(s, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        step(s);
    }

    sqlite3* db_ = nullptr;
    std::unique_ptr<Stmt> item_, content_, summary_, history_, feed_, duplicates_, newest_, contentOf_, summaryOf_,
        newestIds_, revisions_;
};

// One side's times: their sum, and each iteration's for the median.
struct Times {
    double sum = 0;
    std::vector<double> runs;
    Times& operator+=(double seconds) {
        sum += seconds;
        runs.push_back(seconds);
        return *this;
    }
    double median() const {
        if (runs.empty()) return 0;
        std::vector<double> sorted = runs;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The archive's wall-clock time is the benchmark's; the anchors' go into
// counters beside it. Besides the ratios of the sums, "_median" ratios
// compare the median iterations: a checkpoint that one side's commit
// happens to pay moves a sum over a few iterations, not a median.
struct Ratios {
    Times archive, sqlite, zlibSqlite;
    // CPU seconds of the archive and of the zlib anchor, where measured.
    double archiveCpu = 0, zlibSqliteCpu = 0;
    void report(benchmark::State& state, int64_t itemsPerIteration) const {
        const double n = static_cast<double>(state.iterations());
        if (zlibSqliteCpu > 0) {
            state.counters["cpu_ms"] = archiveCpu / n * 1e3;
            state.counters["zlib_sqlite_cpu_ms"] = zlibSqliteCpu / n * 1e3;
            state.counters["x_zlib_sqlite_cpu"] = archiveCpu / zlibSqliteCpu;
        }
        state.counters["sqlite_ms"] = sqlite.sum / n * 1e3;
        if (zlibSqlite.sum > 0) state.counters["zlib_sqlite_ms"] = zlibSqlite.sum / n * 1e3;
        if (sqlite.sum > 0) {
            state.counters["x_sqlite"] = archive.sum / sqlite.sum;
            state.counters["x_sqlite_median"] = archive.median() / sqlite.median();
        }
        if (zlibSqlite.sum > 0) {
            state.counters["x_zlib_sqlite"] = archive.sum / zlibSqlite.sum;
            state.counters["x_zlib_sqlite_median"] = archive.median() / zlibSqlite.median();
        }
        if (itemsPerIteration) {
            const double items = n * static_cast<double>(itemsPerIteration);
            state.counters["items/s"] = items / archive.sum;
            state.counters["sqlite_items/s"] = items / sqlite.sum;
            if (zlibSqlite.sum > 0) state.counters["zlib_sqlite_items/s"] = items / zlibSqlite.sum;
        }
    }
};

}  // namespace bench_anchor
