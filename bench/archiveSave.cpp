// Saving feeds into and loading channel items from an archive of 100,000
// items in 500 channels, built once in a temporary folder.
//
// Each benchmark runs its anchor in the same iteration: bare SQLite on a
// copy of the same archive file, writing or reading the same rows with the
// same stored bytes. "x_sqlite" is the archive's time over bare SQLite's
// with the blobs encoded beforehand; "x_zlib_sqlite" counts bare zlib's
// encoding (or decoding) of those bytes into the anchor as well. Times are
// wall-clock (manual timing), so rates are per wall-clock second.

#include "archiveAnchor.h"

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/feedItemCache.h"
#include "archive/item.h"
#include "xsqlite/databaseConn.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChannels = 500;
constexpr int kItemsPerChannel = 200;

using bench_anchor::Anchor;
using bench_anchor::AnchorItem;
using bench_anchor::anchorRows;
using bench_anchor::Clock;
using bench_anchor::Ratios;
using bench_anchor::secondsSince;

// head, the number and "-", built without operator+ (which trips g++ 12's
// false -Wrestrict warning in this form).
std::string label(const char* head, int64_t number) {
    std::string text(head);
    text += std::to_string(number);
    text += '-';
    return text;
}

std::unique_ptr<archive::Item> makeItem(const std::string& id, int64_t time) {
    auto item = std::make_unique<archive::Item>();
    item->setExternalItemId(id);
    item->setSecondaryItemId(std::string("urn:") + id);
    item->setUrl(std::string("https://example.org/items/") + id);
    item->setTimeCreated(time);
    item->getMetadata().addValue(archive::kMetadataName, tools::TextVal(std::string("Item ") + id, tools::textValText));
    std::string body = std::string("<p>The text of item ") + id + ".</p>";
    while (body.size() < 2000) body += std::string(" <p>More words about ") + id + " and the channel it came from.</p>";
    item->addContent(std::make_unique<archive::ItemContent>(body, "text/html", "en"));
    item->addSummary(std::make_unique<archive::ItemSummary>(body.substr(0, 300), "text/html", "en"));
    item->setFingerprint(item->calcFingerprint());
    return item;
}

std::unique_ptr<archive::Feed> makeFeed(uint32_t parent, const std::string& prefix, int count, int64_t time) {
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(parent);
    feed->setTimeCreated(time);
    for (int n = 0; n < count; ++n) feed->getItems().add(makeItem(prefix + std::to_string(n), time + n));
    return feed;
}

// ---------------------------------------------------------------------------

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<archive::DatabaseConn> db;
    std::unique_ptr<Anchor> anchor;
    std::unique_ptr<Anchor> zlibAnchor;
    int64_t counter = 0;

    Fixture() {
        // The options' default: a commit does not wait for the disk.
        xsqlite::setSynchronousMode(1);
        char name[] = "/tmp/rivno-bench-archive-XXXXXX";
        folder = mkdtemp(name);
        db = archive::createArchiveDatabase(tools::FilePath((folder / "archive.db").string()));
        for (uint32_t channel = 1; channel <= kChannels; ++channel) {
            auto feed = makeFeed(channel, label("c", channel), kItemsPerChannel, 1700000000);
            db->saveFeedAs(*feed);
        }
        db->getMainConn().exec("PRAGMA wal_checkpoint( TRUNCATE )");
        // One copy per writer, so that each save lands on a file in the
        // same state as the archive's, not on pages another one just warmed.
        std::filesystem::copy_file(folder / "archive.db", folder / "anchor.db");
        std::filesystem::copy_file(folder / "archive.db", folder / "anchor-zlib.db");
        // All on disk before the clock runs: otherwise the first checkpoint
        // of each pays for writing out some 400 MB.
        for (const char* name : {"archive.db", "anchor.db", "anchor-zlib.db"})
            bench_anchor::syncFile((folder / name).string());
        anchor = std::make_unique<Anchor>((folder / "anchor.db").string());
        zlibAnchor = std::make_unique<Anchor>((folder / "anchor-zlib.db").string());
    }
    ~Fixture() {
        db.reset();
        anchor.reset();
        zlibAnchor.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void saveNewFeeds(benchmark::State& state, int perFeed, int64_t timeBase) {
    Fixture& f = fixture();
    Ratios r;
    double analysis = 0;
    for (auto _ : state) {
        const uint32_t channel = static_cast<uint32_t>(1 + f.counter % kChannels);
        auto feed = makeFeed(channel, label("new", f.counter), perFeed, timeBase + f.counter);
        auto twin = makeFeed(channel, label("new", f.counter), perFeed, timeBase + f.counter);
        ++f.counter;
        std::vector<AnchorItem> encoded = anchorRows(*twin, true);
        std::vector<AnchorItem> bare = anchorRows(*twin, false);

        // The archive and the zlib anchor take turns at going first: the
        // one that runs right after the feeds were made meets caches that
        // making them swept, the other one caches the bare anchor warmed.
        const bool archiveFirst = (f.counter % 2) == 0;
        const auto runArchive = [&] {
            const double cpu = bench_anchor::threadCpuSeconds();
            const auto start = Clock::now();
            benchmark::DoNotOptimize(f.db->saveFeedAs(*feed));
            const double archive = secondsSince(start);
            r.archiveCpu += bench_anchor::threadCpuSeconds() - cpu;
            state.SetIterationTime(archive);
            r.archive += archive;
        };
        const auto runZlibAnchor = [&] {
            const double cpu = bench_anchor::threadCpuSeconds();
            const auto start = Clock::now();
            f.zlibAnchor->save(*twin, bare, true);
            r.zlibSqlite += secondsSince(start);
            r.zlibSqliteCpu += bench_anchor::threadCpuSeconds() - cpu;
        };
        if (archiveFirst)
            runArchive();
        else
            runZlibAnchor();
        auto start = Clock::now();
        f.anchor->save(*twin, encoded, false);
        r.sqlite += secondsSince(start);
        if (archiveFirst)
            runZlibAnchor();
        else
            runArchive();

        // Where the archive's time goes beyond the anchor's: telling new
        // items from known ones, which the anchor never does (on another
        // feed of new items, after the saves, so it warms nothing for them).
        auto probe = makeFeed(channel, label("probe", f.counter), perFeed, timeBase + f.counter);
        archive::ItemRefList saveList, newItems, revisedItems;
        archive::ExistingItemMap existing;
        start = Clock::now();
        f.db->analyzeNewFeed(*probe, saveList, existing, newItems, revisedItems);
        analysis += secondsSince(start);
    }
    r.report(state, perFeed);
    state.counters["analysis_ms"] = analysis / static_cast<double>(state.iterations()) * 1e3;
}

void BM_SaveAllNewFeed100(benchmark::State& state) { saveNewFeeds(state, 100, 1800000000); }
BENCHMARK(BM_SaveAllNewFeed100)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveUnchangedFeed100(benchmark::State& state) {
    Fixture& f = fixture();
    auto stored = makeFeed(77, "c77-", 100, 1700000000);
    Ratios r;
    for (auto _ : state) {
        auto start = Clock::now();
        if (f.db->saveFeedAs(*stored) != 0) state.SkipWithError("an unchanged feed was saved");
        const double archive = secondsSince(start);
        state.SetIterationTime(archive);
        r.archive += archive;
        start = Clock::now();
        if (f.anchor->findDuplicates(*stored) != 100) state.SkipWithError("the anchor missed stored items");
        r.sqlite += secondsSince(start);
    }
    r.report(state, 0);
}
BENCHMARK(BM_SaveUnchangedFeed100)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BulkNewItems(benchmark::State& state) { saveNewFeeds(state, static_cast<int>(state.range(0)), 1900000000); }
// Enough iterations that the WAL checkpoints, which fall on one commit in
// six or so, land on each side about equally often.
BENCHMARK(BM_BulkNewItems)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_LoadNewest200(benchmark::State& state) {
    Fixture& f = fixture();
    const bool cache = state.range(0) != 0;
    archive::setFeedItemCacheEnabled(cache);
    archive::clearFeedItemCache(0);
    const uint32_t channel = 300;
    Ratios r;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            archive::ItemList items(true);
            f.db->loadFeedItemsForParent(channel, -200, false, nullptr, nullptr, items, nullptr, nullptr, false);
            if (items.size() != 200) state.SkipWithError("wrong item count");
        }
        const double archive = secondsSince(start);
        state.SetIterationTime(archive);
        r.archive += archive;
        start = Clock::now();
        if (f.anchor->loadNewest(channel, false) != 200) state.SkipWithError("wrong anchor item count");
        r.sqlite += secondsSince(start);
        start = Clock::now();
        f.anchor->loadNewest(channel, true);
        r.zlibSqlite += secondsSince(start);
    }
    r.report(state, 0);
    archive::setFeedItemCacheEnabled(false);
    archive::clearFeedItemCache(0);
}
BENCHMARK(BM_LoadNewest200)->Arg(0)->Arg(1)->ArgName("cache")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
