// The full-text engine at scale: an index of 1,000,000 items (titles of 5
// to 12 words, descriptions of about 1.3 KB, words drawn from a Zipf
// distribution over 100,000 words) built once and kept in the build folder
// (bench-data/search-<n>), then ranked, newest-first and two-term queries
// for the top 20 with highlights; indexing throughput on a fresh index; and
// a pass of 100 search agents after a batch of 1,000 new items.
// Each measurement runs its anchor, the same statement on bare SQLite FTS5,
// in the same run and reports the ratio (ours / anchor; time for queries,
// items per second for indexing).
//
// RIVNO_BENCH_SEARCH_ITEMS overrides the item count.

#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "search/index.h"
#include "search/indexSettings.h"
#include "search/searchManager.h"
#include "search/searchSqlite.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "xsqlite/databaseConn.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace search::internal;

constexpr uint32_t kVocabulary = 100000;
constexpr uint32_t kChannels = 200;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Word of a Zipf rank: letters from the rank, at least three of them.
std::string wordOf(uint32_t rank) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "da",
                                      "go", "hu", "ji", "be", "fa", "ze", "yo", "wi", "xu", "qe"};
    std::string word;
    uint32_t r = rank + 20;
    while (r > 0) {
        word += syllables[r % 20];
        r /= 20;
    }
    return word;
}

class Generator {
public:
    Generator() : rng_(20261215) {
        cdf_.resize(kVocabulary);
        double sum = 0;
        for (uint32_t r = 0; r < kVocabulary; ++r) cdf_[r] = (sum += 1.0 / (r + 1));
        for (double& v : cdf_) v /= sum;
        words_.reserve(kVocabulary);
        for (uint32_t r = 0; r < kVocabulary; ++r) words_.push_back(wordOf(r));
    }
    const std::string& zipfWord() {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
        const auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
        return words_[static_cast<size_t>(std::min<std::ptrdiff_t>(it - cdf_.begin(), kVocabulary - 1))];
    }
    // Item n's texts: every tenth item holds "tenpct", one in 50,000 "zqxrare".
    void make(uint32_t n, std::string& title, std::string& description) {
        title.clear();
        description.clear();
        const int titleWords = std::uniform_int_distribution<int>(5, 12)(rng_);
        for (int i = 0; i < titleWords; ++i) title += (i ? " " : "") + zipfWord();
        const int descriptionWords = std::uniform_int_distribution<int>(150, 230)(rng_);
        for (int i = 0; i < descriptionWords; ++i) {
            description += (i ? " " : "") + zipfWord();
            if (i % 17 == 16) description += ".";
        }
        if (n % 10 == 0) description += " tenpct";
        if (n % 50000 == 7) title += " zqxrare";
    }
    const std::string& word(uint32_t rank) const { return words_[rank]; }

private:
    std::mt19937_64 rng_;
    std::vector<double> cdf_;
    std::vector<std::string> words_;
};

// Adds items [first, first + count) in engine calls of batch items each.
void addRange(SearchSqlite& engine, int32_t handle, Generator& gen, uint32_t first, uint32_t count, uint32_t batch) {
    std::vector<std::string> texts(batch * 4);
    std::vector<IndexDocument> docs(batch);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(batch, count - done);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t id = first + done + k;
            texts[4 * k] = std::to_string(id);
            texts[4 * k + 1] = std::to_string(id % kChannels + 1);
            gen.make(id, texts[4 * k + 2], texts[4 * k + 3]);
            docs[k] = {texts[4 * k + 1].c_str(), texts[4 * k].c_str(),      texts[4 * k + 3].c_str(),
                       texts[4 * k + 2].c_str(), "http://example.com/item", 1700000000 + id};
        }
        engine.addDocuments(handle, docs.data(), static_cast<int32_t>(n), 1);
        done += n;
    }
}

uint32_t itemCount() {
    const char* env = std::getenv("RIVNO_BENCH_SEARCH_ITEMS");
    return env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 1000000u;
}

tools::DirPath dataFolder() {
    const tools::DirPath binDir = tools::getModuleFilePath().dirPath();
    return tools::DirPath(binDir.str() + "../bench-data/search-" + std::to_string(itemCount()) + "/");
}

struct BigIndex {
    BigIndex() : engine(false, nullptr) {
        search::indexSettings().searchHiliteBeginMarker = "<b>";
        search::indexSettings().searchHiliteEndMarker = "</b>";
        const tools::DirPath folder = dataFolder();
        const tools::FilePath done(folder.str() + "complete");
        if (!tools::fileExists(done)) {
            tools::createDirectories(folder);
            tools::deleteFile(tools::FilePath(folder.str() + kSearchDbName), false);
            engine.createIndex(folder, nullptr, 0, nullptr);
            handle = engine.openIndex(folder, nullptr, 0, nullptr);
            Generator gen;
            const auto start = Clock::now();
            addRange(engine, handle, gen, 1, itemCount(), 1000);
            std::fprintf(stderr, "built %u items in %.1f s (%.0f items/s)\n", itemCount(), secondsSince(start),
                         itemCount() / secondsSince(start));
            std::ofstream(done.str()) << itemCount() << "\n";
        } else {
            handle = engine.openIndex(folder, nullptr, 0, nullptr);
        }
        sqlite3_open_v2((folder.str() + kSearchDbName).c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    }
    ~BigIndex() { sqlite3_close(bare); }
    SearchSqlite engine;
    int32_t handle = 0;
    sqlite3* bare = nullptr;
};

BigIndex& big() {
    static BigIndex index;
    return index;
}

int ours(const std::string& text, int32_t order) {
    const char* fields[] = {kFieldDescription, kFieldTitle};
    QueryParams params;
    params.queryText = text.c_str();
    params.fields = fields;
    params.fieldCount = 2;
    params.maxResults = 20;
    params.order = order;
    RawSearchResult* results = nullptr;
    int32_t count = 0;
    std::unique_ptr<QueryResultsHolder> holder;
    search::HighlightedFields highlights;
    big().engine.executeQuery(big().handle, params, 0, results, count, holder, "", "", &highlights);
    return count;
}

int anchor(const std::string& match, int32_t order) {
    const char* sql = order == OrderNewestFirst
                          ? "SELECT rowid, highlight(searchable, 4, '<b>', '</b>'), highlight(searchable, 5, '<b>', "
                            "'</b>') FROM searchable WHERE searchable MATCH ?1 ORDER BY rowid DESC LIMIT 20"
                          : "SELECT rowid, highlight(searchable, 4, '<b>', '</b>'), highlight(searchable, 5, '<b>', "
                            "'</b>') FROM searchable WHERE searchable MATCH ?1 ORDER BY rank LIMIT 20";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(big().bare, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

void runQuery(benchmark::State& state, const std::string& text, const std::string& match, int32_t order) {
    big();
    int rows = 0;
    const auto start = Clock::now();
    int64_t runs = 0;
    for (auto _ : state) {
        rows = ours(text, order);
        ++runs;
    }
    const double oursMs = secondsSince(start) * 1000 / static_cast<double>(runs);
    const auto anchorStart = Clock::now();
    int anchorRows = 0;
    for (int64_t i = 0; i < runs; ++i) anchorRows = anchor(match, order);
    const double anchorMs = secondsSince(anchorStart) * 1000 / static_cast<double>(runs);
    state.counters["rows"] = rows;
    state.counters["anchor_rows"] = anchorRows;
    state.counters["ours_ms"] = oursMs;
    state.counters["anchor_ms"] = anchorMs;
    state.counters["ratio"] = oursMs / anchorMs;
}

void BM_RareTermTop20(benchmark::State& state) {
    runQuery(state, "zqxrare", "{item_title item_description} : zqxrare", OrderRanked);
}
void BM_TenPercentTermRankedTop20(benchmark::State& state) {
    runQuery(state, "tenpct", "{item_title item_description} : tenpct", OrderRanked);
}
void BM_TenPercentTermNewestFirstTop20(benchmark::State& state) {
    runQuery(state, "tenpct", "{item_title item_description} : tenpct", OrderNewestFirst);
}
void BM_TwoTermAndTop20(benchmark::State& state) {
    Generator gen;
    const std::string a = gen.word(200), b = gen.word(300);
    runQuery(state, a + " " + b, "{item_title item_description} : (" + a + " AND " + b + ")", OrderRanked);
}
BENCHMARK(BM_RareTermTop20)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TenPercentTermRankedTop20)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TenPercentTermNewestFirstTop20)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TwoTermAndTop20)->Unit(benchmark::kMillisecond)->Iterations(20);

// CPU time of the calling thread: the machine is shared, so wall time
// alone says more about the neighbours than about the pass.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One timed pass of adding items: its wall and CPU seconds.
struct Pass {
    double seconds = 0;
    double cpu = 0;
};

void removeIndexFiles(const tools::DirPath& folder) {
    for (const char* name : {"search.db", "search.db-wal", "search.db-shm", "bare.db", "bare.db-wal", "bare.db-shm"})
        tools::deleteFile(tools::FilePath(folder.str() + name), false);
}

// Our connections' journal settings, which the anchor takes: the journal
// mode, the sync level and the journal size limit (0 cuts the write-ahead
// log back at every restart, so the writes after each checkpoint extend
// the file again).
std::vector<std::string> journalPragmas(const tools::DirPath& folder) {
    std::string journal = "wal";
    int32_t synchronous = 1, sizeLimit = -1;
    xsqlite::DatabaseConn conn(tools::FilePath(folder.str() + "search.db"));
    conn.queryString("PRAGMA journal_mode", journal);
    conn.queryInt("PRAGMA synchronous", synchronous);
    conn.queryInt("PRAGMA journal_size_limit", sizeLimit);
    return {"PRAGMA journal_mode=" + journal, "PRAGMA synchronous=" + std::to_string(synchronous),
            "PRAGMA journal_size_limit=" + std::to_string(sizeLimit)};
}

// The anchor's database beside ours with our table, and its insert.
sqlite3* openAnchor(const tools::DirPath& folder, const std::vector<std::string>& pragmas, sqlite3_stmt*& insert) {
    sqlite3* db = nullptr;
    sqlite3_open((folder.str() + "bare.db").c_str(), &db);
    for (const std::string& pragma : pragmas) sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE VIRTUAL TABLE searchable USING fts5 ( item_id, parent_id, tstamp, item_url, item_title, "
                 "item_description, tokenize='unicode61 remove_diacritics 2' )",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO searchable ( rowid, item_id, parent_id, tstamp, item_url, item_title, "
                       "item_description ) VALUES ( ?1, ?1, ?2, ?3, ?4, ?5, ?6 )",
                       -1, &insert, nullptr);
    return db;
}

Pass oursIndexing(const tools::DirPath& folder, const std::vector<IndexDocument>& docs, uint32_t batch) {
    removeIndexFiles(folder);
    SearchSqlite engine(false, nullptr);
    engine.createIndex(folder, nullptr, 0, nullptr);
    const int32_t handle = engine.openIndex(folder, nullptr, 0, nullptr);
    const auto items = static_cast<uint32_t>(docs.size());
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (uint32_t i = 0; i < items; i += batch)
        engine.addDocuments(handle, docs.data() + i, static_cast<int32_t>(std::min(batch, items - i)), 1);
    return {secondsSince(start), threadCpuSeconds() - cpuStart};
}

Pass anchorIndexing(const tools::DirPath& folder, const std::vector<std::string>& pragmas,
                    const std::vector<IndexDocument>& docs, uint32_t batch) {
    removeIndexFiles(folder);
    sqlite3_stmt* insert = nullptr;
    sqlite3* db = openAnchor(folder, pragmas, insert);
    const auto items = static_cast<uint32_t>(docs.size());
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (uint32_t i = 0; i < items; ++i) {
        if (i % batch == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const IndexDocument& d = docs[i];
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, i + 1);
        sqlite3_bind_text(insert, 2, d.parentId, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, d.tstamp);
        sqlite3_bind_text(insert, 4, d.url, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, d.title, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, d.description, -1, SQLITE_STATIC);
        sqlite3_step(insert);
        if (i % batch == batch - 1 || i + 1 == items) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const Pass pass{secondsSince(start), threadCpuSeconds() - cpuStart};
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return pass;
}

// Indexing 20,000 items in engine calls of 50 (one channel update each) or
// 1,000 (a deferred run's batch) on a fresh index, against bare FTS5
// inserts of the same rows in transactions of the same size with the same
// journal settings. Each side runs twice, in the order ours, anchor,
// anchor, ours, and is timed over both passes, so that neither side has
// the first (or the last) place to itself: with one pass each, ours
// always first, the same work measured anywhere from 0.74 to 0.92 of the
// anchor on a loaded machine.
// RIVNO_BENCH_INDEXING_ITEMS overrides the 20,000 (a profile takes fewer).
// cpu_ratio: the same for the calling thread's CPU time, steadier on a
// loaded machine than the times.
void BM_Indexing(benchmark::State& state) {
    const char* itemsText = std::getenv("RIVNO_BENCH_INDEXING_ITEMS");
    const uint32_t items = itemsText && std::atoi(itemsText) > 0 ? static_cast<uint32_t>(std::atoi(itemsText)) : 20000;
    const auto batch = static_cast<uint32_t>(state.range(0));
    Pass ours, anchor;
    for (auto _ : state) {
        const tools::DirPath folder(dataFolder().str() + "../indexing/");
        tools::createDirectories(folder);
        // The same rows for both, made before either clock starts.
        Generator gen;
        std::vector<std::string> rows(items * 2), ids(items), parents(items);
        std::vector<IndexDocument> docs(items);
        for (uint32_t i = 0; i < items; ++i) {
            gen.make(i + 1, rows[2 * i], rows[2 * i + 1]);
            ids[i] = std::to_string(i + 1);
            parents[i] = std::to_string((i + 1) % kChannels + 1);
            docs[i] = {parents[i].c_str(),        ids[i].c_str(), rows[2 * i + 1].c_str(), rows[2 * i].c_str(),
                       "http://example.com/item", 1700000001 + i};
        }
        // Each pass is shown, so that a drift between the two rounds shows.
        const auto add = [batch](Pass& sum, const Pass& pass, const char* side) {
            std::fprintf(stderr, "indexing in batches of %u, %s: %.2f s, %.2f CPU-s\n", batch, side, pass.seconds,
                         pass.cpu);
            sum.seconds += pass.seconds;
            sum.cpu += pass.cpu;
        };
        add(ours, oursIndexing(folder, docs, batch), "ours");
        const std::vector<std::string> pragmas = journalPragmas(folder);
        add(anchor, anchorIndexing(folder, pragmas, docs, batch), "anchor");
        add(anchor, anchorIndexing(folder, pragmas, docs, batch), "anchor");
        add(ours, oursIndexing(folder, docs, batch), "ours");
    }
    state.counters["ours_items_per_s"] = 2 * items / ours.seconds;
    state.counters["anchor_items_per_s"] = 2 * items / anchor.seconds;
    state.counters["ratio"] = anchor.seconds / ours.seconds;
    state.counters["ours_cpu_s"] = ours.cpu / 2;
    state.counters["anchor_cpu_s"] = anchor.cpu / 2;
    state.counters["cpu_ratio"] = ours.cpu > 0 ? anchor.cpu / ours.cpu : 0;
}
BENCHMARK(BM_Indexing)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(50)->Arg(1000);

// A channel update's indexing: 400 feeds of 20 new items each, saved in
// batches of 20 feeds (the update agent's largest batch), their items
// added to the index a feed at a time (arg 0: one index transaction per
// feed) or a batch at a time (arg 1: one add for the batch's feeds), on a
// fresh index. The anchor inserts the same rows into bare FTS5 with one
// transaction per batch. The items' texts are made before either clock
// starts, so both time the index's side alone.
void BM_UpdateBatchIndexing(benchmark::State& state) {
    constexpr uint32_t kFeeds = 400, kFeedItems = 20, kBatchFeeds = 20;
    const bool batched = state.range(0) != 0;
    double oursRate = 0, anchorRate = 0, oursCpu = 0, anchorCpu = 0;
    for (auto _ : state) {
        const tools::DirPath folder(dataFolder().str() + "../update-indexing/");
        tools::createDirectories(folder);
        for (const char* name : {"search.db", "search.db-wal", "search.db-shm", "index.db", "index.db-wal",
                                 "index.db-shm", "bare.db", "bare.db-wal", "bare.db-shm"}) {
            tools::deleteFile(tools::FilePath(folder.str() + name), false);
        }
        Generator gen;
        std::vector<std::vector<std::unique_ptr<archive::Item>>> owned(kFeeds);
        std::vector<std::vector<archive::Item*>> feeds(kFeeds);
        std::string title, description;
        for (uint32_t f = 0; f < kFeeds; ++f) {
            for (uint32_t k = 0; k < kFeedItems; ++k) {
                const uint32_t id = f * kFeedItems + k + 1;
                gen.make(id, title, description);
                auto item = std::make_unique<archive::Item>();
                item->setItemId(id);
                item->setTimeCreated(1700000000 + id);
                item->setUrl("http://example.com/item/" + std::to_string(id));
                item->getMetadata().addValue(archive::kMetadataName, tools::TextVal(title, tools::textValText));
                item->addSummary(std::make_unique<archive::ItemSummary>(description, "text/plain", ""));
                // The texts the index takes, made as the saved items have
                // them made by then.
                search::Index::prepareTitle(*item);
                search::Index::prepareDescription(*item);
                feeds[f].push_back(item.get());
                owned[f].push_back(std::move(item));
            }
        }
        {
            SearchSqlite engine(false, nullptr);
            search::Index::setSearchImpl(&engine);
            std::unique_ptr<search::Index> index = search::Index::openIndex(nullptr, folder);
            const auto start = Clock::now();
            const double cpuStart = threadCpuSeconds();
            for (uint32_t f = 0; f < kFeeds; f += kBatchFeeds) {
                if (batched) {
                    std::vector<search::Index::ItemBatch> batch;
                    for (uint32_t k = f; k < f + kBatchFeeds; ++k) batch.push_back({k % kChannels + 1, &feeds[k]});
                    index->addItemBatches(batch);
                } else {
                    for (uint32_t k = f; k < f + kBatchFeeds; ++k) index->addItems(feeds[k], k % kChannels + 1);
                }
            }
            oursCpu = threadCpuSeconds() - cpuStart;
            oursRate = kFeeds * kFeedItems / secondsSince(start);
            index.reset();
            search::Index::setSearchImpl(nullptr);
        }
        sqlite3_stmt* insert = nullptr;
        sqlite3* db = openAnchor(folder, journalPragmas(folder), insert);
        const auto start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        for (uint32_t f = 0; f < kFeeds; ++f) {
            if (f % kBatchFeeds == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            const std::string parent = std::to_string(f % kChannels + 1);
            for (archive::Item* item : feeds[f]) {
                const std::string itemTitle = search::Index::prepareTitle(*item);
                const std::string itemDescription = search::Index::prepareDescription(*item);
                sqlite3_reset(insert);
                sqlite3_bind_int64(insert, 1, item->getItemId());
                sqlite3_bind_text(insert, 2, parent.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(insert, 3, item->getTimeCreated());
                sqlite3_bind_text(insert, 4, item->getUrl().c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 5, itemTitle.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 6, itemDescription.c_str(), -1, SQLITE_STATIC);
                sqlite3_step(insert);
            }
            if (f % kBatchFeeds == kBatchFeeds - 1 || f + 1 == kFeeds)
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        anchorCpu = threadCpuSeconds() - cpuStart;
        anchorRate = kFeeds * kFeedItems / secondsSince(start);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    state.counters["ours_items_per_s"] = oursRate;
    state.counters["anchor_items_per_s"] = anchorRate;
    state.counters["ratio"] = oursRate / anchorRate;
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["anchor_cpu_s"] = anchorCpu;
    state.counters["cpu_ratio"] = oursCpu > 0 ? anchorCpu / oursCpu : 0;
}
BENCHMARK(BM_UpdateBatchIndexing)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

// One pass of the search manager over 100 agents, each a one-word query
// keeping its best 50 hits, run after a batch of 1,000 new items joined the
// index (the batch leaves again afterwards, so the stored index stays as
// built). The anchor does the same work for each word on bare FTS5: the
// count of matches, the best 50 rows by the same weights and both fields
// highlighted for each of them. The goal is a pass of at most 1 s.
void BM_AgentPassAfterNewItems(benchmark::State& state) {
    constexpr int kAgents = 100;
    constexpr uint32_t kBatch = 1000;
    big();
    search::SearchManager manager(false, 0, tools::FilePath(), tools::FilePath(), nullptr);
    auto index = std::make_unique<search::Index>(dataFolder(), nullptr);
    manager.setIndex(index.get());
    Generator gen;
    std::vector<std::string> words;
    for (int a = 0; a < kAgents; ++a) {
        words.push_back(gen.word(static_cast<uint32_t>(2000 + 37 * a)));
        auto agent = std::make_unique<search::SearchAgent>(&manager);
        agent->setName("agent " + std::to_string(a));
        agent->setQuery(search::Query(words.back(), false, search::Query::kDefaultLocations));
        agent->setMaxResults(50);
        manager.addAgent(std::move(agent));
    }
    sqlite3* bare = big().bare;
    sqlite3_stmt* count = nullptr;
    sqlite3_stmt* top = nullptr;
    sqlite3_stmt* highlight = nullptr;
    sqlite3_prepare_v2(bare, "SELECT count(*) FROM searchable WHERE searchable MATCH ?1", -1, &count, nullptr);
    sqlite3_prepare_v2(bare,
                       "SELECT rowid, item_id, parent_id, - bm25(searchable,0,0,0,0,3,1) AS score FROM searchable "
                       "WHERE searchable MATCH ?1 ORDER BY score DESC LIMIT 50",
                       -1, &top, nullptr);
    sqlite3_prepare_v2(bare,
                       "SELECT highlight(searchable, 4, '<b>', '</b>'), highlight(searchable, 5, '<b>', '</b>') "
                       "FROM searchable WHERE searchable MATCH ?1 AND rowid = ?2",
                       -1, &highlight, nullptr);

    double passMs = 0, anchorMs = 0, passCpuMs = 0, anchorCpuMs = 0;
    int64_t runs = 0;
    size_t tabled = 0;
    for (auto _ : state) {
        const uint32_t first = itemCount() + 1;
        addRange(*static_cast<SearchSqlite*>(manager.getEngine()), index->getHandle(), gen, first, kBatch, kBatch);
        const auto start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        manager.requestRunAllAgents();
        manager.runAgents();
        passCpuMs += (threadCpuSeconds() - cpuStart) * 1000;
        passMs += secondsSince(start) * 1000;
        {
            CThreadSafetyExSharedLock guard(&manager.getLock());
            tabled = manager.getChannelsWithResults().size();
        }

        const auto anchorStart = Clock::now();
        const double anchorCpuStart = threadCpuSeconds();
        for (const std::string& word : words) {
            const std::string match = "{item_description item_title} : (" + word + ")";
            sqlite3_reset(count);
            sqlite3_bind_text(count, 1, match.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(count) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
            std::vector<int64_t> rows;
            sqlite3_reset(top);
            sqlite3_bind_text(top, 1, match.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(top) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(top, 0));
            for (int64_t row : rows) {
                sqlite3_reset(highlight);
                sqlite3_bind_text(highlight, 1, match.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(highlight, 2, row);
                if (sqlite3_step(highlight) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(highlight, 1));
            }
        }
        anchorCpuMs += (threadCpuSeconds() - anchorCpuStart) * 1000;
        anchorMs += secondsSince(anchorStart) * 1000;
        ++runs;

        std::vector<uint32_t> batch(kBatch);
        for (uint32_t i = 0; i < kBatch; ++i) batch[i] = first + i;
        manager.getEngine()->deleteItems(index->getHandle(), batch.data(), static_cast<int32_t>(kBatch), 1);
    }
    sqlite3_finalize(count);
    sqlite3_finalize(top);
    sqlite3_finalize(highlight);
    manager.setIndex(nullptr);
    index.reset();
    const double n = static_cast<double>(runs);
    state.counters["pass_ms"] = passMs / n;
    state.counters["anchor_ms"] = anchorMs / n;
    state.counters["ratio"] = passMs / anchorMs;
    state.counters["pass_cpu_ms"] = passCpuMs / n;
    state.counters["anchor_cpu_ms"] = anchorCpuMs / n;
    state.counters["cpu_ratio"] = passCpuMs / anchorCpuMs;
    state.counters["goal_ms"] = 1000;
    state.counters["channels_with_results"] = static_cast<double>(tabled);
}
BENCHMARK(BM_AgentPassAfterNewItems)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
