// Viewed-state questions of a channel window: which of 10,000 items are
// viewed, with the viewed item cache empty (cold) and filled (warm), and
// the unviewed count of a channel of 50,000 items, half of them viewed.

#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/viewedItemCache.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kChannel = 1;
constexpr int kItems = 50000;

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/rivno-bench-XXXXXX";
        folder = mkdtemp(pattern);
        archive::DatabaseConn::registerSqlFunctions();
        archive2::setViewedItemCacheEnabled(true);
        db = archive2::createArchiveDb(tools::FilePath(folder + "/archive.db"));
        xsqlite::DatabaseConn& conn = db->getMainConn();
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
            insert->bindTime(4, now - i);
            insert->exec();
        }
        conn.commitTransaction();
        archive2::ItemIdSet viewed;
        for (uint32_t id = 1; id <= kItems; id += 2) viewed.insert(id);
        db->markItemsAsViewed(viewed);
        for (uint32_t id = 1; id <= 10000; ++id) queryIds.insert(id * 5 % kItems + 1);
        while (queryIds.size() < 10000) queryIds.insert(static_cast<uint32_t>(queryIds.size() + 20000));
    }
    ~Fixture() {
        db.reset();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    std::unique_ptr<archive2::ArchiveDb> db;
    archive2::ItemIdSet queryIds;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CheckForViewedItemsCold(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        archive2::ViewedItemCache::instance().clear();
        archive2::ItemIdSet viewed;
        state.ResumeTiming();
        f.db->checkForViewedItems(f.queryIds, viewed);
        benchmark::DoNotOptimize(viewed.size());
    }
    state.counters["ids"] = static_cast<double>(f.queryIds.size());
}
BENCHMARK(BM_CheckForViewedItemsCold)->Unit(benchmark::kMillisecond);

void BM_CheckForViewedItemsWarm(benchmark::State& state) {
    Fixture& f = fixture();
    archive2::ItemIdSet warmup;
    f.db->checkForViewedItems(f.queryIds, warmup);
    for (auto _ : state) {
        archive2::ItemIdSet viewed;
        f.db->checkForViewedItems(f.queryIds, viewed);
        benchmark::DoNotOptimize(viewed.size());
    }
}
BENCHMARK(BM_CheckForViewedItemsWarm)->Unit(benchmark::kMillisecond);

void BM_CountUnviewedItems(benchmark::State& state) {
    Fixture& f = fixture();
    const bool latest = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.db->countUnviewedItems(kChannel, 0, latest, nullptr));
}
BENCHMARK(BM_CountUnviewedItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
