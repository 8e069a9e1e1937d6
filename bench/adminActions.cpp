// The administration actions on an archive of 100,000 items made by the
// engine's own parser and save (20 channels of 5,000, a tenth of them
// revised), built once and kept in the build folder (bench-data/admin-<n>).
//
// Rebuild index: the whole action for the user against its anchor, a bare
// SQLite FTS5 table of the same schema and tokenizer filled with the same
// texts in one transaction; the ratio is ours / anchor in items per second
// (at least 0.8 is the goal), and cpu_ratio the same for the CPU time of
// all the process's threads. Beside it: reading the items one by one
// (load_only and load_and_prepare: the single-item load, one statement
// look-up of each table, a read lock and timers for every item, on one
// thread; not the rebuild's way) and whole with their texts
// (bulk_load_and_prepare: the channel item reader the rebuild uses, its
// helpers reading the rows); and the index's and the archive's integrity
// checks.
// Rehash and optimise: the action's time, then PRAGMA integrity_check and
// the item count. Killed: each action in a child killed in its middle, then
// run again: the check and the count must come out the same.
//
// RIVNO_BENCH_ADMIN_ITEMS overrides the item count;
// RIVNO_BENCH_ADMIN_REBUILD_ONLY leaves out the load counters, whose
// helper threads callgrind (--separate-threads=yes) would count in the
// same files as the rebuild's.
//
// Where the rebuild's work goes (instructions under callgrind, 100,000
// items of which 90,000 are indexed): the feeder's FTS5 inserts 3.5 G
// against 4.85 G for the anchor's (the fill's larger hash and wider
// merges); the reader's helpers 2.4 G (the runs' item, content and summary
// rows, inflating the blobs, making the items and their texts); the worker
// 0.6 G (the channel's ids and secondary ids in time order, the batches).
// Older revisions are passed over unread. With idle cores the three run
// side by side and the rebuild takes about the feeder's time, with the
// archive's opening, the old index's deletion and the new one's creation
// before it (about 60 ms) and the closing and syncs after it (about
// 40 ms); on a loaded machine the process gets a share of the cores
// whatever its threads, and the ratio follows the CPU ratio instead.

#include "admin/core/tests/adminTestSupport.h"
#include "admin/core/workers.h"
#include "archive/channelItemReader.h"
#include "search/index.h"
#include "search/searchSqlite.h"
#include "testing/killedChild.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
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
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kernel's share of that, and the page faults: what the instruction
// counts do not show.
struct KernelShare {
    double systemSeconds = 0;
    long minorFaults = 0;
    static KernelShare now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {seconds(usage.ru_stime), usage.ru_minflt};
    }
    KernelShare since(const KernelShare& start) const {
        return {systemSeconds - start.systemSeconds, minorFaults - start.minorFaults};
    }
};

int itemCount() {
    const char* text = std::getenv("RIVNO_BENCH_ADMIN_ITEMS");
    const int n = text ? std::atoi(text) : 100000;
    return n >= 20 ? n : 100000;
}

constexpr int kChannels = 20;

// The user folder, made once: later runs find it complete by its marker.
struct BenchUser {
    BenchUser() {
        const int n = itemCount();
        root = std::filesystem::current_path().string() + "/bench-data/admin-" + std::to_string(n);
        const std::string marker = root + "/complete";
        if (!std::filesystem::exists(marker)) {
            std::filesystem::remove_all(root);
            std::vector<ChannelSpec> channels;
            for (int c = 1; c <= kChannels; ++c) {
                const int items = n / kChannels;
                channels.push_back({c, items - items / 10, items / 10});
            }
            const auto start = Clock::now();
            TestUser made(root, "bench", channels);
            std::fprintf(stderr, "made the archive of %d items in %.1f s\n", n, secondsSince(start));
            TestUser::writeFile(marker, "");
        }
        profile.init(false, "bench", tools::DirPath(root + "/"), tools::DirPath(root + "/bench/"),
                     tools::DirPath(root + "/bench/"), false);
    }
    std::string archive() const { return root + "/bench/archive.db"; }
    std::string root;
    users::UserProfile profile;
};

BenchUser& benchUser() {
    static BenchUser* user = new BenchUser;
    return *user;
}

struct NullSink : admin::IArchivePageSink {
    void actionStarting(bool, bool) override {}
    void finished(const char*) override {}
    int messageBox(uint32_t, const char* text) override {
        boxes += text ? text : "";
        return 1;
    }
    void caption(const char*) override {}
    void progress(int, const char* text) override {
        if (killAtDefragment > 0 && text && std::string(text).rfind("Defragmenting", 0) == 0 &&
            ++defragments == killAtDefragment)
            ::raise(SIGKILL);
    }
    void barText(const char*) override {}
    void showSubProgress(bool) override {}
    void subProgress(int, const char*) override {
        if (killAt > 0 && ++calls == killAt) ::raise(SIGKILL);
    }
    void addUserFlow() override {}
    void removeUserRow(users::UserProfile*) override {}
    std::string boxes;
    int killAt = 0, calls = 0, killAtDefragment = 0, defragments = 0;
};

// Runs the action for the bench user; the errors.
int runAction(admin::ThreadProcedure procedure, int killAt = 0, int killAtDefragment = 0) {
    NullSink sink;
    sink.killAt = killAt;
    sink.killAtDefragment = killAtDefragment;
    config::IniFileStore config;
    admin::ArchivePageState page;
    page.sink = &sink;
    page.adminConfig = &config;
    page.freeSpace = [](const std::string&, uint64_t& bytes) { return bytes = 1ull << 50, true; };
    page.selectedUsers = {&benchUser().profile};
    admin::startWorker(page, nullptr, std::string(), procedure, true, true);
    admin::joinWorker(page);
    if (!sink.boxes.empty()) throw std::runtime_error(sink.boxes);
    return page.lastErrors;
}

void checkArchive(benchmark::State& state) {
    const bool ok = queryOne(benchUser().archive(), "PRAGMA integrity_check") == "ok";
    const int items = std::stoi(queryOne(benchUser().archive(), "SELECT count(*) FROM item"));
    state.counters["integrity_ok"] = ok ? 1 : 0;
    state.counters["items"] = items;
    if (!ok) state.SkipWithError("integrity_check failed");
}

// The anchor: the texts the index takes, into a bare FTS5 table. Not
// inlined, so that callgrind can count it alone
// (--toggle-collect='*bareFts5Seconds*').
__attribute__((noinline)) double bareFts5Seconds(const std::vector<std::array<std::string, 6>>& rows,
                                                 const std::string& path) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE VIRTUAL TABLE searchable USING fts5 ( item_id, parent_id, tstamp, item_url, item_title, "
                 "item_description, tokenize='porter unicode61 remove_diacritics 2' )",
                 nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO searchable ( rowid, item_id, parent_id, tstamp, item_url, item_title, "
                       "item_description ) VALUES ( ?1, ?1, ?2, ?3, ?4, ?5, ?6 )",
                       -1, &insert, nullptr);
    for (const auto& row : rows) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, std::stoll(row[0]));
        for (int c = 1; c < 6; ++c)
            sqlite3_bind_text(insert, c + 1, row[c].data(), static_cast<int>(row[c].size()), SQLITE_STATIC);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = secondsSince(start);
    sqlite3_close(db);
    return seconds;
}

// Reading the items as the rebuild does, without indexing them: the share
// of the rebuild's time that is the archive's.
double loadSeconds() {
    auto db = archive2::ArchiveDb::create(tools::FilePath(benchUser().archive()));
    const auto start = Clock::now();
    for (int c = 1; c <= kChannels; ++c) {
        db->processEachItemForParent(
            static_cast<uint32_t>(c), [](archive::Item*, uint32_t, int32_t, int32_t, void*) { return true; }, nullptr);
    }
    return secondsSince(start);
}

// Reading them whole, channel by channel, as the rebuild now does: the
// channel item reader with the rows read and the texts made on its
// helpers, each helper on a connection of its own (every revision here).
double bulkLoadSeconds() {
    auto db = archive2::ArchiveDb::create(tools::FilePath(benchUser().archive()));
    const auto start = Clock::now();
    size_t bytes = 0;
    archive::ReaderConnections connections(db->getMainConn().getPath());
    for (int c = 1; c <= kChannels; ++c) {
        xsqlite::ReadTransaction snapshot(db->getMainConn());
        archive::processEachItemOfChannel(
            *db, static_cast<uint32_t>(c),
            [](archive::Item* item, uint32_t, int32_t, int32_t, void* context) {
                *static_cast<size_t*>(context) += search::Index::prepareItem(*item).description.size();
                return true;
            },
            &bytes, [](archive::Item& item) -> std::unique_ptr<archive::ItemNote> {
                item.getPlainTextSummary();
                return nullptr;
            }, archive::ChannelItemReader::Revisions::All,
            &connections);
    }
    benchmark::DoNotOptimize(bytes);
    return secondsSince(start);
}

// The same with the texts the index takes made from each item (a copy of
// the item, as the rebuild keeps one for its batch): what is left of the
// rebuild's time is the index's insert.
double loadAndPrepareSeconds() {
    auto db = archive2::ArchiveDb::create(tools::FilePath(benchUser().archive()));
    const auto start = Clock::now();
    size_t bytes = 0;
    for (int c = 1; c <= kChannels; ++c) {
        db->processEachItemForParent(
            static_cast<uint32_t>(c),
            [](archive::Item* item, uint32_t, int32_t, int32_t, void* context) {
                std::unique_ptr<archive::Item> copy = item->clone();
                *static_cast<size_t*>(context) +=
                    search::Index::prepareTitle(*copy).size() + search::Index::prepareDescription(*copy).size();
                return true;
            },
            &bytes);
    }
    benchmark::DoNotOptimize(bytes);
    return secondsSince(start);
}

void BM_RebuildIndex(benchmark::State& state) {
    BenchUser& user = benchUser();
    const std::string index = user.root + "/bench/Index/" + search::internal::kSearchDbName;
    double ours = 0, anchor = 0, oursCpu = 0, anchorCpu = 0;
    KernelShare oursKernel, anchorKernel;
    int64_t indexed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        double cpu = processCpuSeconds();
        KernelShare kernel = KernelShare::now();
        if (runAction(admin::rebuildIndexWorkerThread) != 0) state.SkipWithError("the rebuild failed");
        ours = secondsSince(start);
        oursCpu = processCpuSeconds() - cpu;
        oursKernel = KernelShare::now().since(kernel);
        indexed = std::stoll(queryOne(index, "SELECT count(*) FROM searchable"));
        // The same rows as the rebuild wrote them.
        std::vector<std::array<std::string, 6>> rows;
        {
            xsqlite::DatabaseConn conn{tools::FilePath(index)};
            xsqlite::PooledStatement select(conn,
                                            "SELECT item_id, parent_id, tstamp, item_url, item_title, item_description "
                                            "FROM searchable");
            while (select->fetch()) {
                std::array<std::string, 6> row;
                for (int c = 0; c < 6; ++c) row[c] = select->getColumnStringData(c);
                rows.push_back(std::move(row));
            }
        }
        cpu = processCpuSeconds();
        kernel = KernelShare::now();
        anchor = bareFts5Seconds(rows, user.root + "/anchor.db");
        anchorCpu = processCpuSeconds() - cpu;
        anchorKernel = KernelShare::now().since(kernel);
    }
    state.counters["indexed"] = static_cast<double>(indexed);
    state.counters["ours_items_per_s"] = indexed / ours;
    state.counters["anchor_items_per_s"] = indexed / anchor;
    state.counters["ratio"] = anchor / ours;
    state.counters["goal_ratio"] = 0.8;
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["anchor_cpu_s"] = anchorCpu;
    state.counters["cpu_ratio"] = oursCpu > 0 ? anchorCpu / oursCpu : 0;
    state.counters["ours_sys_s"] = oursKernel.systemSeconds;
    state.counters["anchor_sys_s"] = anchorKernel.systemSeconds;
    state.counters["ours_minor_faults"] = static_cast<double>(oursKernel.minorFaults);
    state.counters["anchor_minor_faults"] = static_cast<double>(anchorKernel.minorFaults);
    if (!std::getenv("RIVNO_BENCH_ADMIN_REBUILD_ONLY")) {
        state.counters["load_only_items_per_s"] = itemCount() / loadSeconds();
        state.counters["load_and_prepare_items_per_s"] = itemCount() / loadAndPrepareSeconds();
        state.counters["bulk_load_and_prepare_items_per_s"] = itemCount() / bulkLoadSeconds();
    }
    state.counters["index_integrity_ok"] = queryOne(index, "PRAGMA integrity_check") == "ok" ? 1 : 0;
    checkArchive(state);
}
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RebuildItemHashes(benchmark::State& state) {
    for (auto _ : state)
        if (runAction(admin::rebuildItemHashesWorkerThread) != 0) state.SkipWithError("the rehash failed");
    checkArchive(state);
}
BENCHMARK(BM_RebuildItemHashes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OptimizeArchive(benchmark::State& state) {
    for (auto _ : state)
        if (runAction(admin::optimizeArchiveWorkerThread) != 0) state.SkipWithError("the optimisation failed");
    checkArchive(state);
}
BENCHMARK(BM_OptimizeArchive)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0 rebuild, 1 rehash: the child dies at the sub-progress message in
// the middle of the run; arg 2 optimise dies at its second database.
void BM_KilledThenRunAgain(benchmark::State& state) {
    const admin::ThreadProcedure procedures[] = {admin::rebuildIndexWorkerThread, admin::rebuildItemHashesWorkerThread,
                                                 admin::optimizeArchiveWorkerThread};
    const admin::ThreadProcedure procedure = procedures[state.range(0)];
    const bool optimise = state.range(0) == 2;
    const int killAt = optimise ? 0 : 50 * kChannels;
    bool killed = false;
    for (auto _ : state) {
        const auto outcome = testing_support::runInChildKilledAfter(
            [&] { return runAction(procedure, killAt, optimise ? 2 : 0); }, std::chrono::microseconds(-1));
        killed = !outcome.exitedZero;
        if (runAction(procedure) != 0) state.SkipWithError("the second run failed");
    }
    state.counters["child_killed"] = killed ? 1 : 0;
    checkArchive(state);
}
BENCHMARK(BM_KilledThenRunAgain)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
