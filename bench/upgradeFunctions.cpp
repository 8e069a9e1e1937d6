// The upgrade script's data functions on an archive of an older release
// with 100,000 items, each with two metadata rows (one of them in a link
// group), run as the upgrade action runs them: one script statement, inside
// the user's one transaction, each function reusing its prepared statements.
//
// merge_metadata against its anchor, a bare SQLite update of the same rows
// (one prepared UPDATE reused, in one transaction, binding a blob of the
// same size, on a connection without SQLite's mutex as the upgrade's own,
// in the archive's write-ahead log and timed to its close, whose checkpoint
// the upgrade's run pays too);
// the ratio is anchor time / our time (at least 0.5 is the goal), over the
// sums of the iterations, each of which runs both: a single iteration's
// times swing several-fold with the machine's disk (the commits' syncs).
// cpu_ratio is the same for the CPU time of all the process's threads
// (the helpers' zlib included); the times shown are the means. merge_feed_item_ids is timed
// alone, and so is the action with a script that calls no function.
//
// RIVNO_BENCH_UPGRADE_ITEMS overrides the item count;
// RIVNO_BENCH_UPGRADE_RESULT=<file> keeps the archive merge_metadata left,
// so that the blobs of two builds can be compared.

#include "admin/core/tests/adminTestSupport.h"
#include "admin/core/upgradeScript.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
using namespace admin_test;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's CPU seconds, every thread's: on a loaded machine, where
// the process gets a share of the cores whatever its threads, the times
// follow this more than the longest thread's work; the ratio of the two
// runs' CPU is printed beside the ratio of their times.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int itemCount() {
    const char* text = std::getenv("RIVNO_BENCH_UPGRADE_ITEMS");
    const int n = text ? std::atoi(text) : 100000;
    return n >= 100 ? n : 100000;
}

constexpr int kFeeds = 100;

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The old tables, filled with plain SQL.
void makeOldArchive(const std::string& path, int items) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    for (const char* sql : {
             "CREATE TABLE feed ( feed_id INTEGER PRIMARY KEY , parent_id INTEGER , metadata BLOB , feed_items BLOB )",
             "CREATE TABLE item ( item_id INTEGER PRIMARY KEY , parent_id INTEGER , metadata BLOB )",
             "CREATE TABLE feed_metadata ( feed_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER , "
             "value TEXT )",
             "CREATE TABLE item_metadata ( item_id INTEGER , metadata_type_id INTEGER , metadata_group_id INTEGER , "
             "value TEXT )",
             "CREATE INDEX item_metadata_index ON item_metadata ( item_id , metadata_group_id )",
             "CREATE INDEX feed_metadata_index ON feed_metadata ( feed_id , metadata_group_id )",
             "CREATE TABLE feed_item ( feed_id INTEGER , item_id INTEGER , seq_no INTEGER )",
             "CREATE INDEX feed_item_index ON feed_item ( feed_id , seq_no )",
             "BEGIN",
         }) {
        check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
    }
    for (int f = 1; f <= kFeeds; ++f) {
        const std::string sql = "INSERT INTO feed ( feed_id , parent_id ) VALUES ( " + std::to_string(f) + " , 1 )";
        check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    }
    sqlite3_stmt* item = nullptr;
    sqlite3_stmt* meta = nullptr;
    sqlite3_stmt* link = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO item VALUES ( ?1 , 1 , NULL )", -1, &item, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO item_metadata VALUES ( ?1 , ?2 , ?3 , ?4 )", -1, &meta, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO feed_item VALUES ( ?1 , ?2 , ?3 )", -1, &link, nullptr), db);
    auto row = [&](sqlite3_stmt* s, std::initializer_list<const char*> texts, std::initializer_list<int64_t> numbers) {
        int k = 1;
        for (int64_t n : numbers) sqlite3_bind_int64(s, k++, n);
        for (const char* t : texts) sqlite3_bind_text(s, k++, t, -1, SQLITE_TRANSIENT);
        check(sqlite3_step(s), db);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    };
    for (int i = 1; i <= items; ++i) {
        row(item, {}, {i});
        const std::string title = "Title of item " + std::to_string(i);
        const std::string uri = "http://127.0.0.1/items/" + std::to_string(i);
        sqlite3_bind_int64(meta, 1, i);
        sqlite3_bind_int64(meta, 2, 10);
        sqlite3_bind_null(meta, 3);
        sqlite3_bind_text(meta, 4, title.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(meta), db);
        sqlite3_reset(meta);
        // A link group numbered as the item.
        sqlite3_bind_int64(meta, 1, i);
        sqlite3_bind_int64(meta, 2, -120);
        sqlite3_bind_null(meta, 3);
        sqlite3_bind_text(meta, 4, std::to_string(i).c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(meta), db);
        sqlite3_reset(meta);
        sqlite3_bind_int64(meta, 1, i);
        sqlite3_bind_int64(meta, 2, 30);
        sqlite3_bind_int64(meta, 3, i);
        sqlite3_bind_text(meta, 4, uri.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(meta), db);
        sqlite3_reset(meta);
        row(link, {}, {1 + i % kFeeds, i, i});
    }
    sqlite3_finalize(item);
    sqlite3_finalize(meta);
    sqlite3_finalize(link);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void setWriteAheadLog(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// The user of an older release, with a fresh copy of the archive for each
// run; the master copy is made once and kept in the build folder.
struct BenchUser {
    BenchUser() : items(itemCount()) {
        root = std::filesystem::current_path().string() + "/bench-data/upgrade-" + std::to_string(items);
        master = root + "/master.db";
        if (!std::filesystem::exists(root + "/complete")) {
            std::filesystem::remove_all(root);
            std::filesystem::create_directories(root);
            const auto start = Clock::now();
            makeOldArchive(master, items);
            std::fprintf(stderr, "made the old archive of %d items in %.1f s\n", items, secondsSince(start));
            TestUser::writeFile(root + "/complete", "");
        }
        // Every archive the program leaves is in its write-ahead log, so the
        // copies both sides update are too: the anchor pays the log and its
        // checkpoint at the close as the upgrade does.
        setWriteAheadLog(master);
        std::filesystem::remove_all(root + "/users");
        user = std::make_unique<TestUser>(root + "/users", "bench", std::vector<ChannelSpec>{});
    }
    void freshArchive() {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(user->archivePath() + suffix);
        std::filesystem::copy_file(master, user->archivePath());
    }
    // One run of the action over a script; its seconds.
    double runScript(const std::string& script) {
        const std::string path = root + "/Rivno.upgrade";
        TestUser::writeFile(path, script);
        TestPage t;
        t.select({user.get()});
        t.page.upgradeScriptPath = tools::FilePath(path);
        const auto start = Clock::now();
        if (!admin::startUpgrade(t.page)) throw std::runtime_error("not started");
        admin::joinWorker(t.page);
        const double seconds = secondsSince(start);
        if (t.page.lastErrors != 0) throw std::runtime_error("the upgrade had errors");
        if (std::filesystem::exists(user->archivePath() + "-wal"))
            throw std::runtime_error("the upgrade left its log behind: timing the anchor to its close would not be fair");
        return seconds;
    }
    // The anchor: the same rows updated by a bare prepared UPDATE.
    double bareUpdate(size_t blobSize) {
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(user->archivePath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
              db);
        const std::vector<uint8_t> blob(blobSize, 0x5a);
        const auto start = Clock::now();
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* update = nullptr;
        check(sqlite3_prepare_v2(db, "UPDATE item SET metadata = ?1 WHERE item_id = ?2", -1, &update, nullptr), db);
        for (int i = 1; i <= items; ++i) {
            sqlite3_bind_blob(update, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update, 2, i);
            check(sqlite3_step(update), db);
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
        return secondsSince(start);
    }
    size_t averageBlobSize() {
        const std::string size = queryOne(user->archivePath(), "SELECT avg(length(metadata)) FROM item");
        return static_cast<size_t>(std::atof(size.c_str()));
    }

    int items;
    std::string root, master;
    std::unique_ptr<TestUser> user;
};

BenchUser& benchUser() {
    static BenchUser* user = new BenchUser;
    return *user;
}

void BM_MergeMetadata(benchmark::State& state) {
    BenchUser& b = benchUser();
    double ours = 0, anchor = 0, oursCpu = 0, anchorCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.freshArchive();
        state.ResumeTiming();
        double cpu = processCpuSeconds();
        ours += b.runScript("SELECT merge_metadata() ;\n");
        oursCpu += processCpuSeconds() - cpu;
        state.PauseTiming();
        if (const char* keep = std::getenv("RIVNO_BENCH_UPGRADE_RESULT")) {
            std::filesystem::copy_file(b.user->archivePath(), keep, std::filesystem::copy_options::overwrite_existing);
        }
        const size_t blob = b.averageBlobSize();
        b.freshArchive();
        cpu = processCpuSeconds();
        anchor += b.bareUpdate(blob);
        anchorCpu += processCpuSeconds() - cpu;
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["items"] = b.items;
    state.counters["ours_s"] = ours / runs;
    state.counters["anchor_s"] = anchor / runs;
    state.counters["ratio"] = ours > 0 ? anchor / ours : 0;
    state.counters["ours_cpu_s"] = oursCpu / runs;
    state.counters["anchor_cpu_s"] = anchorCpu / runs;
    state.counters["cpu_ratio"] = oursCpu > 0 ? anchorCpu / oursCpu : 0;
}
BENCHMARK(BM_MergeMetadata)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration runs the script on a fresh copy of the archive.
void timeScript(benchmark::State& state, const char* script) {
    BenchUser& b = benchUser();
    for (auto _ : state) {
        state.PauseTiming();
        b.freshArchive();
        state.ResumeTiming();
        state.counters["ours_s"] = b.runScript(script);
    }
    state.counters["items"] = b.items;
}

// The action around the functions: opening the user's archive, the copy
// of the settings, the transaction and its commit, with a script that
// changes nothing. What merge_metadata adds is ours_s less this.
void BM_ActionWithoutFunctions(benchmark::State& state) { timeScript(state, "SELECT 1 ;\n"); }
BENCHMARK(BM_ActionWithoutFunctions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MergeFeedItemIds(benchmark::State& state) { timeScript(state, "SELECT merge_feed_item_ids() ;\n"); }
BENCHMARK(BM_MergeFeedItemIds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
