// A channel's newest 200 items out of an archive of 100,000 items in 500
// channels (built once in a temporary folder): as ids, loaded with their
// contents and summaries (the feed item cache off, as it is by default),
// and from the cache; plus the item revisions lookup. Each runs its anchor,
// bare SQLite reading the same rows of a copy of the file (and bare zlib
// decoding them for "x_zlib_sqlite"), in the same iteration; times are
// wall-clock.

#include "archiveAnchor.h"

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive/feedItemCache.h"
#include "archive/metadataNode.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Channel ids run from 1 to kChannels. The row serials and timestamps in fill() rely on these
// sizes: kItemsPerChannel must stay at or below 1000 and kChannels below 600, or serials collide
// or channels stop interleaving cleanly.
constexpr uint32_t kChannels = 500;
constexpr uint32_t kItemsPerChannel = 200;  // 100,000 items in all
// Item k of a channel is stamped kBaseTime + k * 600 + channel. Channel 500's first item gets
// 1700000500 and channel 1's second gets 1700000601, so all the k-th items come before any item k
// + 1, and no two items share a time.
constexpr int64_t kBaseTime = 1700000000;

// Builds repeatable filler: the same seed and count give the same text on every run. The seed
// picks the first word and each further word lies 7 places on, modulo the 14 entries, so seed 1
// starts at index 3, then 10: "item report ". Every twelfth word ends a sentence, and the text
// keeps its trailing space.
std::string words(uint32_t seed, size_t count) {
    static const char* const kWords[] = {"feed",  "channel", "archive", "item",   "reader", "update", "news",
                                         "story", "today",   "update",  "report", "world",  "local",  "market"};
    std::string text;
    for (size_t n = 0; n < count; ++n) {
        text += kWords[(seed * 31 + n * 7) % (sizeof kWords / sizeof *kWords)];
        text += (n % 12 == 11) ? ". " : " ";
    }
    return text;
}

// Owns the temporary folder, the archive's database in it and the anchor's connection to a copy of
// that database. Both sides must hold identical rows for the ratios to mean anything, so nothing
// may be written to the archive after the constructor has made the copy.
class Archive {
public:
    Archive() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/rivno-bench-archive-XXXXXX";
        folder_ = mkdtemp(pattern);
        db_ = archive::createArchiveDatabase(tools::FilePath(folder_ + "/archive.db"));
        fill();
        // In WAL mode, committed rows can still sit in the -wal file. The checkpoint moves them
        // into archive.db, which is the only file copied next; without it the anchor could read a
        // copy that lacks rows.
        db_->getMainConn().exec("PRAGMA wal_checkpoint( TRUNCATE )");
        std::filesystem::copy_file(folder_ + "/archive.db", folder_ + "/anchor.db");
        for (const char* name : {"/archive.db", "/anchor.db"}) bench_anchor::syncFile(folder_ + name);
        anchor_ = std::make_unique<bench_anchor::Anchor>(folder_ + "/anchor.db");
    }
    ~Archive() {
        // Both connections close before their files are deleted. The members' own destructors
        // would run only after this body, which is too late for that.
        db_.reset();
        anchor_.reset();
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing, which matters because an exception leaving a destructor ends the process.
        std::filesystem::remove_all(folder_, ignored);
    }
    archive::DatabaseConn& db() { return *db_; }
    bench_anchor::Anchor& anchor() { return *anchor_; }

private:
    // Each channel's 200 rows are 200 distinct items, so the newest 200 are
    // the whole channel and the walk reads every row.
    void fill() {
        xsqlite::DatabaseConn& conn = db_->getMainConn();
        // One transaction spans all 300,000 inserts (an item, a content and a summary for each of
        // 100,000 items). Without it SQLite would commit each insert separately, and building the
        // archive would take far longer.
        conn.beginTransaction();
        xsqlite::PooledStatement item(conn,
                                      "INSERT INTO item ( item_id , external_item_id , secondary_item_id , parent_id , "
                                      "item_url , time_created , item_fingerprint , metadata ) VALUES ( NULL , ?1 , ?2 "
                                      ", ?3 , ?4 , ?5 , ?6 , ?7 )");
        xsqlite::PooledStatement content(conn,
                                         "INSERT INTO item_content ( item_id , seq_no , media_type , language_tag , "
                                         "content ) VALUES ( ?1 , 0 , 'text/html' , 'en' , ?2 )");
        xsqlite::PooledStatement summary(conn,
                                         "INSERT INTO item_summary( item_id , seq_no , media_type , language_tag , "
                                         "summary )VALUES ( ?1 , 0 , 'text/plain' , NULL , ?2 )");
        // A few dozen different blobs are enough to load: each compression
        // at level 9 costs more than the whole insert.
        constexpr uint32_t kVariants = 64;
        std::vector<std::vector<uint8_t>> metadataBlobs(kVariants), contentBlobs(kVariants), summaryBlobs(kVariants);
        for (uint32_t v = 0; v < kVariants; ++v) {
            archive::MetadataGroup metadata;
            metadata.addValue(archive::kMetadataName,
                              tools::TextVal("Title of story " + std::to_string(v), tools::textValText));
            archive::compressBlob(metadata.serializeTree(), metadataBlobs[v]);
            archive::compressBlob("<p>" + words(v, 180) + "</p>", contentBlobs[v], 0);
            archive::compressBlob(words(v + 1, 40), summaryBlobs[v], 0);
        }
        for (uint32_t channel = 1; channel <= kChannels; ++channel) {
            for (uint32_t k = 0; k < kItemsPerChannel; ++k) {
                // Serials are unique across channels because k stays below 1000: channel 1 uses
                // 1000 to 1199, channel 2 uses 2000 to 2199. BM_ItemRevisions rebuilds the
                // secondary id below from the same formula, so the two must change together.
                const uint32_t serial = channel * 1000 + k;
                const std::string secondary =
                    "http://example.org/" + std::to_string(channel) + "/" + std::to_string(serial);
                // One index picks all three blobs, so serial 1000 takes variant 40 (1000 % 64).
                // Within a channel's 200 consecutive serials each variant turns up three or four
                // times.
                const std::vector<uint8_t>& metadataBlob = metadataBlobs[serial % kVariants];
                const std::vector<uint8_t>& contentBlob = contentBlobs[serial % kVariants];
                const std::vector<uint8_t>& summaryBlob = summaryBlobs[serial % kVariants];

                item->reset(true);
                item->bindString(1, "guid-" + std::to_string(serial));
                item->bindString(2, secondary);
                item->bindULong(3, channel);
                item->bindString(4, secondary);
                // Channels interleave in time, as they do in a real archive.
                item->bindTime(5, kBaseTime + static_cast<int64_t>(k) * 600 + channel);
                item->bindString(6, "fp-" + std::to_string(serial));
                item->bindBlob(7, metadataBlob);
                item->exec();
                // The item was inserted with a NULL item_id, so SQLite chose the id. It has to be
                // read here, before the content and summary inserts can replace the connection's
                // last row id.
                const uint32_t itemId = conn.getLastInsertRowId();
                content->reset(true);
                content->bindULong(1, itemId);
                content->bindBlob(2, contentBlob);
                content->exec();
                summary->reset(true);
                summary->bindULong(1, itemId);
                summary->bindBlob(2, summaryBlob);
                summary->exec();
            }
        }
        conn.commitTransaction();
    }

    std::string folder_;
    std::unique_ptr<archive::DatabaseConn> db_;
    std::unique_ptr<bench_anchor::Anchor> anchor_;
};

// The archive is built on the first call and shared by the benchmarks after that. Each calls this
// ahead of its loop, which keeps the build out of the measured times; the folder is removed when
// the static is destroyed at normal exit.
Archive& theArchive() {
    static Archive archive;
    return archive;
}

// Steps through the channels in a scattered order: 1, 98, 195 and so on. As 97 and 500 share no
// factor, all 500 channels come up once before one repeats, and the result stays within 1 to 500.
uint32_t nextChannel(uint32_t& n) { return (n++ * 97) % kChannels + 1; }

using bench_anchor::Clock;
using bench_anchor::secondsSince;

void BM_NewestItemIds200(benchmark::State& state) {
    Archive& a = theArchive();
    uint32_t n = 0;
    bench_anchor::Ratios r;
    for (auto _ : state) {
        const uint32_t channel = nextChannel(n);
        auto start = Clock::now();
        {
            // The list lives in its own block so that freeing it falls inside the measured time.
            archive::ItemIdList ids;
            a.db().getFeedItemIdsForParent(channel, -200, false, nullptr, nullptr, nullptr, ids, true);
            benchmark::DoNotOptimize(ids.data());
        }
        const double archive = secondsSince(start);
        // Only the archive's share is handed to the framework. The anchor's time in the same
        // iteration goes into the ratios alone, which is why the registration needs UseManualTime.
        state.SetIterationTime(archive);
        r.archive += archive;
        start = Clock::now();
        a.anchor().newestIds(channel);
        r.sqlite += secondsSince(start);
    }
    r.report(state, 0);
}
BENCHMARK(BM_NewestItemIds200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Shared body of the uncached and cached runs. The cache setting is global to the process, so it
// is set before the loop and undone after it. In the cached run the 20 channels come up in a full
// cycle (2, 19, 16 and so on), so the first 20 iterations each meet a new channel and later ones
// repeat them.
void loadNewest(benchmark::State& state, bool cached) {
    Archive& a = theArchive();
    archive::setFeedItemCacheEnabled(cached);
    uint32_t n = 0;
    size_t loaded = 0;
    bench_anchor::Ratios r;
    for (auto _ : state) {
        // The cached run keeps to 20 channels, so that they stay cached.
        const uint32_t channel = cached ? nextChannel(n) % 20 + 1 : nextChannel(n);
        auto start = Clock::now();
        {
            archive::ItemList items(true);
            a.db().loadFeedItemsForParent(channel, -200, false, nullptr, nullptr, items, nullptr, nullptr, false);
            loaded = items.size();
        }
        const double archive = secondsSince(start);
        state.SetIterationTime(archive);
        r.archive += archive;
        start = Clock::now();
        // The anchor reads the channel twice, first the rows alone and then with zlib decoding,
        // and each pass is timed into its own total.
        a.anchor().loadNewest(channel, false);
        r.sqlite += secondsSince(start);
        start = Clock::now();
        a.anchor().loadNewest(channel, true);
        r.zlibSqlite += secondsSince(start);
    }
    r.report(state, 0);
    // This is the count from the last iteration. Each channel holds 200 rows, so another number
    // would mean that the load is not doing the intended work.
    state.counters["items"] = static_cast<double>(loaded);
    // Turns the cache off and clears it so that its state does not carry over into whichever
    // benchmark runs next.
    archive::setFeedItemCacheEnabled(false);
    archive::clearFeedItemCache(0);
}

void BM_LoadNewestItems200(benchmark::State& state) { loadNewest(state, false); }
BENCHMARK(BM_LoadNewestItems200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadNewestItems200Cached(benchmark::State& state) { loadNewest(state, true); }
BENCHMARK(BM_LoadNewestItems200Cached)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ItemRevisions(benchmark::State& state) {
    Archive& a = theArchive();
    uint32_t n = 0;
    bench_anchor::Ratios r;
    for (auto _ : state) {
        const uint32_t channel = nextChannel(n);
        const std::string secondary =
            "http://example.org/" + std::to_string(channel) + "/" + std::to_string(channel * 1000 + 8);
        auto start = Clock::now();
        {
            archive::ItemIdList ids;
            a.db().getItemRevisions(channel, secondary, ids);
            benchmark::DoNotOptimize(ids.data());
        }
        const double archive = secondsSince(start);
        state.SetIterationTime(archive);
        r.archive += archive;
        start = Clock::now();
        a.anchor().revisions(channel, secondary);
        r.sqlite += secondsSince(start);
    }
    r.report(state, 0);
}
BENCHMARK(BM_ItemRevisions)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
