// Saving feeds into and loading channel items from an archive of 100,000
// items in 500 channels, built once in a temporary folder.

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

namespace {

constexpr uint32_t kChannels = 500;
constexpr int kItemsPerChannel = 200;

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

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<archive::DatabaseConn> db;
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
    }
    ~Fixture() {
        db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SaveAllNewFeed100(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto feed = makeFeed(1 + f.counter % kChannels, label("new", f.counter), 100, 1800000000 + f.counter);
        ++f.counter;
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.db->saveFeedAs(*feed));
    }
}
BENCHMARK(BM_SaveAllNewFeed100)->Unit(benchmark::kMillisecond);

void BM_SaveUnchangedFeed100(benchmark::State& state) {
    Fixture& f = fixture();
    auto stored = makeFeed(77, "c77-", 100, 1700000000);
    for (auto _ : state) {
        if (f.db->saveFeedAs(*stored) != 0) state.SkipWithError("an unchanged feed was saved");
    }
}
BENCHMARK(BM_SaveUnchangedFeed100)->Unit(benchmark::kMicrosecond);

void BM_BulkNewItems(benchmark::State& state) {
    Fixture& f = fixture();
    const int perFeed = static_cast<int>(state.range(0));
    int64_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto feed = makeFeed(1 + f.counter % kChannels, label("bulk", f.counter), perFeed, 1900000000 + f.counter);
        ++f.counter;
        state.ResumeTiming();
        f.db->saveFeedAs(*feed);
        items += perFeed;
    }
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BulkNewItems)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadNewest200(benchmark::State& state) {
    Fixture& f = fixture();
    const bool cache = state.range(0) != 0;
    archive::setFeedItemCacheEnabled(cache);
    archive::clearFeedItemCache(0);
    uint32_t channel = 300;
    for (auto _ : state) {
        archive::ItemList items(true);
        f.db->loadFeedItemsForParent(channel, -200, false, nullptr, nullptr, items, nullptr, nullptr, false);
        if (items.size() != 200) state.SkipWithError("wrong item count");
    }
    archive::setFeedItemCacheEnabled(false);
    archive::clearFeedItemCache(0);
}
BENCHMARK(BM_LoadNewest200)->Arg(0)->Arg(1)->ArgName("cache")->Unit(benchmark::kMillisecond);

}  // namespace
