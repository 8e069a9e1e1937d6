// Viewed-state questions of a channel window: which of 10,000 items are
// viewed, with the viewed item cache empty (cold) and filled (warm), and
// the unviewed count of a channel of 50,000 items, half of them viewed.
// Each runs its anchor in the same iteration: bare SQLite asking the same
// question of the same files ("x_sqlite" is the per-user archive's time
// over the anchor's); times are wall-clock. And the new-item sets of an
// update round's batch: 1,000 channels' first feeds of 25 items each,
// saved together, against bare SQLite writing the same rows into a file of
// the same table and index, one prepared single-row insert a row in one
// transaction.

#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/viewedItemCache.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures the per-user archive against bare SQLite on the same data. A Fixture, built once and
// shared by the benchmarks, fills an archive in a temporary folder, and Anchor opens the same
// files through its own connection. Each iteration times the archive call first and hands that
// time to the benchmark library, then times the anchor separately; reportRatio() turns the two
// totals into counters. Saving new-item sets uses a second anchor, which writes to a file of its
// own.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bare SQLite on the same two files, attached as the archive joins them.
class Anchor {
public:
    // The files and their tables must exist by now: the connection is read-only, and the
    // statements are prepared here once, so that later calls pay only for binding and stepping.
    explicit Anchor(const std::string& folder) {
        sqlite3_open_v2((folder + "/archive.db").c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        // Appended, not added up: g++ 12 warns falsely about the sum.
        std::string attach = "ATTACH DATABASE '";
        attach += folder;
        attach += "/archive2.db' AS archive2";
        sqlite3_exec(db_, attach.c_str(), nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_,
                           "SELECT item_id FROM archive2.viewed_items WHERE item_id IN ( SELECT value FROM "
                           "json_each( ?1 ) )",
                           -1, &viewed_, nullptr);
        sqlite3_prepare_v2(db_,
                           "SELECT count(*) FROM item WHERE parent_id = ?1 AND item_id NOT IN ( SELECT item_id FROM "
                           "archive2.viewed_items )",
                           -1, &unviewed_, nullptr);
        // Counts only the item with the highest item_id among those sharing a secondary_item_id.
        // If ids 3 and 8 share one, only 8 can count.
        sqlite3_prepare_v2(db_,
                           "SELECT count(*) FROM item WHERE parent_id = ?1 AND item_id NOT IN ( SELECT item_id FROM "
                           "archive2.viewed_items ) AND item_id IN ( SELECT max(item_id) FROM item WHERE parent_id = "
                           "?1 GROUP BY secondary_item_id )",
                           -1, &latestUnviewed_, nullptr);
    }
    ~Anchor() {
        // Statements go before the connection: sqlite3_close() refuses to close while prepared
        // statements remain.
        sqlite3_finalize(viewed_);
        sqlite3_finalize(unviewed_);
        sqlite3_finalize(latestUnviewed_);
        sqlite3_close(db_);
    }
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;

    size_t viewed(const std::string& jsonIds) {
        // The ids are collected in a set and not merely counted, so the anchor also pays for
        // building a result, as the archive does when it fills its own.
        std::set<uint32_t> found;
        // SQLITE_STATIC makes no copy, so the caller's string must stay unchanged while the
        // statement is stepped.
        sqlite3_bind_text(viewed_, 1, jsonIds.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(viewed_) == SQLITE_ROW) found.insert(static_cast<uint32_t>(sqlite3_column_int64(viewed_, 0)));
        sqlite3_reset(viewed_);
        return found.size();
    }
    int64_t unviewed(uint32_t parent, bool latest) {
        sqlite3_stmt* s = latest ? latestUnviewed_ : unviewed_;
        sqlite3_bind_int64(s, 1, parent);
        // A failed step gives -1. The caller compares it with a uint32_t, which widens to int64_t,
        // so -1 never equals a real count.
        int64_t count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_reset(s);
        return count;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* viewed_ = nullptr;
    sqlite3_stmt* unviewed_ = nullptr;
    sqlite3_stmt* latestUnviewed_ = nullptr;
};

// Both times are totals in seconds over the whole run. With 100 iterations, an archive total of
// 0.6 and an anchor total of 0.5, sqlite_ms is 5 and x_sqlite is 1.2. The ratio is left out when
// the anchor total is zero.
void reportRatio(benchmark::State& state, double archive, double anchor) {
    state.counters["sqlite_ms"] = anchor / static_cast<double>(state.iterations()) * 1e3;
    if (anchor > 0) state.counters["x_sqlite"] = archive / anchor;
}

constexpr uint32_t kChannel = 1;
constexpr int kItems = 50000;

struct Fixture {
    Fixture() {
        // mkdtemp() writes the folder's final name over the X characters, so the pattern has to be
        // a writable array.
        char pattern[] = "/tmp/rivno-bench-XXXXXX";
        folder = mkdtemp(pattern);
        archive::DatabaseConn::registerSqlFunctions();
        archive2::setViewedItemCacheEnabled(true);
        db = archive2::createArchiveDb(tools::FilePath(folder + "/archive.db"));
        xsqlite::DatabaseConn& conn = db->getMainConn();
        // One transaction around all inserts; otherwise SQLite would commit each of the 50,000
        // rows separately.
        conn.beginTransaction();
        xsqlite::PooledStatement insert(conn,
                                        "INSERT INTO item ( secondary_item_id , parent_id , item_url , time_created ) "
                                        "VALUES ( ?1 , ?2 , ?3 , ?4 )");
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (int i = 0; i < kItems; ++i) {
            insert->reset(true);
            std::string secondaryId = "s";
            secondaryId += std::to_string(i);
            insert->bindString(1, secondaryId);
            insert->bindULong(2, kChannel);
            std::string url = "http://example.org/item/";
            url += std::to_string(i);
            insert->bindString(3, url);
            // Each item is one second older than the one before, so the channel covers about the
            // last 14 hours.
            insert->bindTime(4, now - i);
            insert->exec();
        }
        conn.commitTransaction();
        archive2::ItemIdSet viewed;
        // Marks the odd ids, 25,000 of them. This relies on the inserted items having the ids 1 to
        // 50,000.
        for (uint32_t id = 1; id <= kItems; id += 2) viewed.insert(id);
        db->markItemsAsViewed(viewed);
        // Takes every fifth id: 1 gives 6, 2 gives 11, and 10,000 wraps round to 1. The 10,000
        // results are distinct and spread over the whole channel, and half of them are odd, hence
        // viewed.
        for (uint32_t id = 1; id <= 10000; ++id) queryIds.insert(id * 5 % kItems + 1);
        while (queryIds.size() < 10000) queryIds.insert(static_cast<uint32_t>(queryIds.size() + 20000));
        // The same ids as a JSON array for json_each(), for example [1,6]. A length above 1 means
        // an id already follows the bracket, so a comma is due.
        jsonIds.push_back('[');
        for (uint32_t id : queryIds) {
            if (jsonIds.size() > 1) jsonIds += ',';
            jsonIds += std::to_string(id);
        }
        jsonIds += ']';
        // Comes last, when the tables exist and the rows are committed; the anchor's connection
        // sees only committed data.
        anchor = std::make_unique<Anchor>(folder);
    }
    ~Fixture() {
        // Both are released by hand because members are destroyed only after this body, and the
        // connections should be closed before their files are removed.
        anchor.reset();
        db.reset();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    std::unique_ptr<archive2::ArchiveDb> db;
    archive2::ItemIdSet queryIds;
    std::string jsonIds;
    std::unique_ptr<Anchor> anchor;
};

// Built on first use and kept until the program exits, so the costly filling happens once. What
// one benchmark changes, such as the cache or the saved sets, is there for the next.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CheckForViewedItemsCold(benchmark::State& state) {
    Fixture& f = fixture();
    double archive = 0, anchor = 0;
    for (auto _ : state) {
        // Emptied in every iteration, before the clock starts, because the lookup that follows may
        // fill the cache again.
        archive2::ViewedItemCache::instance().clear();
        archive2::ItemIdSet viewed;
        auto start = Clock::now();
        f.db->checkForViewedItems(f.queryIds, viewed);
        const double seconds = secondsSince(start);
        // Only the archive's time is reported as the iteration's time; the anchor's goes into the
        // counters alone.
        state.SetIterationTime(seconds);
        archive += seconds;
        start = Clock::now();
        // Compares how many ids were found, not which ones. With the fixture's ids both sides
        // should find 5,000.
        if (f.anchor->viewed(f.jsonIds) != viewed.size()) state.SkipWithError("the anchor disagrees");
        anchor += secondsSince(start);
    }
    state.counters["ids"] = static_cast<double>(f.queryIds.size());
    reportRatio(state, archive, anchor);
}
BENCHMARK(BM_CheckForViewedItemsCold)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CheckForViewedItemsWarm(benchmark::State& state) {
    Fixture& f = fixture();
    archive2::ItemIdSet warmup;
    // An untimed first lookup fills the cache, so that even the first measured iteration finds it
    // warm.
    f.db->checkForViewedItems(f.queryIds, warmup);
    double archive = 0, anchor = 0;
    for (auto _ : state) {
        archive2::ItemIdSet viewed;
        auto start = Clock::now();
        f.db->checkForViewedItems(f.queryIds, viewed);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        archive += seconds;
        start = Clock::now();
        benchmark::DoNotOptimize(f.anchor->viewed(f.jsonIds));
        anchor += secondsSince(start);
    }
    reportRatio(state, archive, anchor);
}
BENCHMARK(BM_CheckForViewedItemsWarm)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CountUnviewedItems(benchmark::State& state) {
    Fixture& f = fixture();
    // The argument chooses between counting all unviewed items and only the latest of each
    // secondary id. The fixture gives every item its own secondary id, so both counts should be
    // 25,000 and only the cost differs.
    const bool latest = state.range(0) != 0;
    double archive = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const uint32_t count = f.db->countUnviewedItems(kChannel, 0, latest, nullptr);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        archive += seconds;
        start = Clock::now();
        if (f.anchor->unviewed(kChannel, latest) != count) state.SkipWithError("the anchor disagrees");
        anchor += secondsSince(start);
    }
    reportRatio(state, archive, anchor);
}
BENCHMARK(BM_CountUnviewedItems)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Bare SQLite writing new-item rows into a file of its own, synchronised
// as the per-user file is.
class NewItemsAnchor {
public:
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be handed over. When a later run opens the same path, the table and its rows are still there
    // and CREATE TABLE has no effect.
    NewItemsAnchor(const std::string& path, uint32_t synchronous) {
        sqlite3_open(path.c_str(), &db_);
        const std::string mode = "PRAGMA synchronous = " + std::to_string(synchronous);
        sqlite3_exec(db_, mode.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode = WAL; CREATE TABLE new_items( parent_id INTEGER , item_id INTEGER , "
                     "UNIQUE ( parent_id , item_id ) ); CREATE INDEX new_items_index ON new_items( parent_id )",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO new_items VALUES ( ?1 , ?2 )", -1, &insert_, nullptr);
    }
    ~NewItemsAnchor() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    NewItemsAnchor(const NewItemsAnchor&) = delete;
    NewItemsAnchor& operator=(const NewItemsAnchor&) = delete;

    void write(const std::vector<std::pair<uint32_t, archive2::ItemIdSet>>& sets) {
        // Takes the write lock at once instead of at the first insert. The whole batch then shares
        // a single commit.
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const auto& [parent, ids] : sets) {
            for (uint32_t id : ids) {
                sqlite3_bind_int64(insert_, 1, parent);
                sqlite3_bind_int64(insert_, 2, id);
                sqlite3_step(insert_);
                // A stepped statement must be reset before new values can be bound to it.
                sqlite3_reset(insert_);
                sqlite3_clear_bindings(insert_);
            }
        }
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

void BM_SaveNewItemSetsOfABatch(benchmark::State& state) {
    Fixture& f = fixture();
    uint32_t synchronous = 2;
    // Asks the archive's user connection for its level, so that both sides sync to disk equally
    // often; 2 is SQLite's FULL.
    f.db->getUserConn().queryULong("PRAGMA synchronous", synchronous);
    NewItemsAnchor bare(f.folder + "/bareNewItems.db", synchronous);
    constexpr uint32_t kChannels = 1000;
    constexpr uint32_t kItemsEach = 25;
    // Every run of the benchmark writes channels of its own: a set saved
    // before is known to be written and skipped.
    static uint32_t nextChannel = 1000, nextItem = 1000000;
    double archive = 0, anchor = 0;
    for (auto _ : state) {
        std::vector<std::pair<uint32_t, archive2::ItemIdSet>> sets;
        for (uint32_t c = 0; c < kChannels; ++c) {
            archive2::ItemIdSet ids;
            // The counters never go back: channel 1000 gets items 1000000 to 1000024, channel 1001
            // starts at 1000025. They also stay clear of the fixture's channel 1 and its 50,000
            // items. The sets are built before the clock starts.
            for (uint32_t i = 0; i < kItemsEach; ++i) ids.insert(nextItem++);
            sets.emplace_back(nextChannel++, std::move(ids));
        }
        auto start = Clock::now();
        f.db->saveNewItemSets(sets);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        archive += seconds;
        start = Clock::now();
        // Writes the very sets the archive has just saved, 25,000 rows, all new to this file as
        // well.
        bare.write(sets);
        anchor += secondsSince(start);
    }
    state.counters["rows"] = kChannels * kItemsEach;
    reportRatio(state, archive, anchor);
}
BENCHMARK(BM_SaveNewItemSetsOfABatch)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
