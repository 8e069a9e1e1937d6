// The download manager's queue operations on a queue of 50,000 rows and a
// table of 50,000 downloaded files: a new request (two look-ups by URL and
// an insert in one transaction), and a worker pass with nothing due. The
// anchor is the same request written against plain SQLite (same tables,
// same indexes, statements prepared once); the ratio is printed after the
// run.

#include "download/downloadManager.h"
#include "shared/autoDownloadOptions.h"
#include "config/store.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/dbConnCache.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

// Used for the printed line only. The fill statements carry their own literal 50000, so a new size
// has to be set in both places.
constexpr int kRows = 50000;

// Time per iteration by full benchmark name: the reporter fills it during the run and main reads
// it afterwards.
std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

// One folder per process, made at the first call and removed at the end of main. mkdtemp writes
// the final name over the X's, hence the writable array.
std::string tempFolder() {
    static std::string folder = [] {
        char name[] = "/tmp/rivno-bench-download-XXXXXX";
        return std::string(mkdtemp(name));
    }();
    return folder;
}

// Fills both the manager's database and the plain one, so the two start with equal rows. The
// inserts name no columns, so the values must follow the tables' column order: queue row 250 gets
// parent_id 50 and item_id 250. The start and expiry of 4000000000 seconds lie in the year 2096,
// which keeps these rows from being due.
const char* const kFill[] = {
    "BEGIN",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
    "INSERT INTO download_queue SELECT 4000000000 , 4000000000 , i , 'http://example.com/queued/' || i || '.mp3' , "
    "i % 100 , i FROM n",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
    "INSERT INTO downloaded SELECT i , 'http://example.com/done/' || i || '.mp3' , '/tmp/x/' || i || '.mp3' , "
    "i % 100 , i , 0 FROM n",
    "COMMIT",
};

// Built once and never deleted; the request and idle benchmarks share it, so the second sees the
// rows that the first queued. The tables must exist before the fill, and the filling connection is
// released before the manager is pointed at the file. The options are loaded from an empty store,
// and being static they live as long as the manager.
download::DownloadManager& manager() {
    static download::DownloadManager* m = [] {
        const std::string path = tempFolder() + "/archive.db";
        auto conn = xsqlite::DatabaseConn::createDatabase(path);
        download::createDownloadTables(*conn);
        for (const char* sql : kFill) conn->exec(sql);
        conn.reset();
        static shared::AutoDownloadOptions options;
        static config::MemoryStore empty;
        options.load(empty);
        auto* manager = new download::DownloadManager();
        manager->configure(path, options, tools::TimeIntervals());
        return manager;
    }();
    return *m;
}

void BM_RequestDownload(benchmark::State& state) {
    download::DownloadManager& m = manager();
    int n = 0;
    for (auto _ : state) {
        // Each pass asks for a new address under /new/, which the filled rows, under /queued/ and
        // /done/, never hold. Both look-ups therefore miss and the insert is part of what is
        // timed.
        ++n;
        const bool queued = m.requestDownload(net::Url("http://example.com/new/" + std::to_string(n) + ".mp3"), 7,
                                              static_cast<uint32_t>(n), 0);
        benchmark::DoNotOptimize(queued);
    }
}
// The iteration count becomes part of the benchmark's reported name, which main looks up as text;
// a change here needs the same change there.
BENCHMARK(BM_RequestDownload)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same request with plain SQLite on a copy of the same tables.
void BM_RequestDownloadBareSqlite(benchmark::State& state) {
    const std::string path = tempFolder() + "/bare.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // The manager's own schema, indexes included.
    const char* const schema[] = {
        "CREATE TABLE download_queue ( start_time DATETIME , expiry_time DATETIME , time_created DATETIME , url "
        "TEXT , parent_id INTEGER , item_id INTEGER )",
        "CREATE TABLE downloaded ( download_time DATETIME , url TEXT , save_filename TEXT , parent_id INTEGER , "
        "item_id INTEGER , delete_time DATETIME )",
        "CREATE INDEX download_queue_url ON download_queue ( url )",
        "CREATE INDEX download_queue_start ON download_queue ( start_time , time_created )",
        "CREATE INDEX download_queue_item ON download_queue ( item_id )",
        "CREATE INDEX download_queue_expiry ON download_queue ( expiry_time )",
        "CREATE INDEX downloaded_url ON downloaded ( url )",
        "CREATE INDEX downloaded_parent ON downloaded ( parent_id )",
        "CREATE INDEX downloaded_item ON downloaded ( item_id )",
    };
    // The tables come first, since the fill and the prepared statements below both refer to them.
    // The indexes exist before the fill, too.
    for (const char* sql : schema) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    for (const char* sql : kFill) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_stmt *done = nullptr, *queued = nullptr, *insert = nullptr;
    sqlite3_prepare_v2(db, "SELECT _rowid_ , save_filename FROM downloaded WHERE url = ?1", -1, &done, nullptr);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM download_queue WHERE url = ?1", -1, &queued, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO download_queue ( start_time , expiry_time , time_created , url , parent_id , "
                       "item_id ) VALUES ( 0 , ?1 , ?2 , ?3 , ?4 , ?5 )",
                       -1, &insert, nullptr);
    int n = 0;
    for (auto _ : state) {
        const std::string url = "http://example.com/new/" + std::to_string(n++) + ".mp3";
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // SQLITE_TRANSIENT makes SQLite copy the text. The binding stays on the statement after
        // the reset, while url dies at the end of the iteration.
        sqlite3_bind_text(done, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        bool found = sqlite3_step(done) == SQLITE_ROW;
        // A stepped statement must be reset before it can take new bindings in the next iteration;
        // it also ends the read before the commit.
        sqlite3_reset(done);
        sqlite3_bind_text(queued, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        // count(*) returns a row even when nothing matches, so the number has to be tested as
        // well. The column is read before the reset, which discards the row.
        found = found || (sqlite3_step(queued) == SQLITE_ROW && sqlite3_column_int(queued, 0) > 0);
        sqlite3_reset(queued);
        if (!found) {
            // Expiry is seven days after the creation time of 1 bound on the next line: 1 + 7 *
            // 86400 = 604801.
            sqlite3_bind_int64(insert, 1, 1 + 7 * 86400);
            sqlite3_bind_int64(insert, 2, 1);
            sqlite3_bind_text(insert, 3, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, 7);
            // n was already raised when the address was built, so the first row pairs new/0.mp3
            // with item 1.
            sqlite3_bind_int64(insert, 5, n);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(done);
    sqlite3_finalize(queued);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_RequestDownloadBareSqlite)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A pass over the queue when nothing is due: expiry check and the search
// for the next due row.
void BM_IdlePassNothingDue(benchmark::State& state) {
    // Called first because it creates and fills the database that the update below works on; this
    // also holds when a filter runs this benchmark alone. The update stands outside the timed
    // loop.
    download::DownloadManager& m = manager();
    // The rows queued by the request benchmark are due; put them off.
    xsqlite::getDatabaseConnForThread(tempFolder() + "/archive.db")
        ->exec("UPDATE download_queue SET start_time = 4000000000 , expiry_time = 4000000000");
    for (auto _ : state) benchmark::DoNotOptimize(m.processQueue());
}
BENCHMARK(BM_IdlePassNothingDue)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Reads the per-iteration times back from the reporter.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The adjusted time is per iteration and in the benchmark's own unit, microseconds for
        // both request benchmarks, so main can divide one by the other directly.
        for (const Run& run : runs) results()[run.benchmark_name()] = run.GetAdjustedRealTime();
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // Read only after the run, when the reporter has stored its times.
    const auto& r = results();
    const std::string ours = "BM_RequestDownload/iterations:2000";
    const std::string anchor = "BM_RequestDownloadBareSqlite/iterations:2000";
    // A filter may have left out either benchmark; then no ratio is printed. The last test keeps
    // the division from a zero anchor.
    if (r.count(ours) && r.count(anchor) && r.at(anchor) > 0)
        std::printf("requestDownload with %d queued rows, manager / plain SQLite: %.3f (%.1f us, anchor %.1f us)\n",
                    kRows, r.at(ours) / r.at(anchor), r.at(ours), r.at(anchor));
    // With an error code the removal reports a failure instead of throwing, so a leftover folder
    // doesn't change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(tempFolder(), ignored);
    return 0;
}
