// search/query of the local HTTP interface over an archive and index of
// 100,000 items in 100 channels, built once per run in a temporary folder:
// the first page of 20 (the query runs on the index, every hit is checked
// against the archive and its highlights made, the page rendered from the
// shipped XML template) and the next page, which the page link takes from
// the results cache. The request goes to the handler in-process, as the
// listener's server thread hands it over.
//
// Anchor, in the same run: the same FTS5 statement on bare SQLite over the
// same index file (every hit with both highlights, best first). "ratio" is
// our time over the anchor's; "index_ms" is the index's own share (the
// same query straight on it, with its archive check).

#include "archive/databaseConn.h"
#include "benchEngine.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "hundredThousandItems.h"
#include "search/index.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "search/searchSqlite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* kToken = "bench-T0k3n-0123456789";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Setup {
    bench_support::BenchEngine machine{"rivno-bench-search"};
    users::UserProfile& profile = machine.profile;
    std::unique_ptr<feedEngine::FeedEngine>& engine = machine.engine;
    sqlite3* bare = nullptr;

    Setup() {
        machine.writeProfile(0, "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n");
        bench_support::writeSearchChannels(machine);
        machine.start(kToken);
        bench_support::fillSearchArchive(machine);
        sqlite3_open_v2((profile.getSearchIndexDir().str() + search::internal::kSearchDbName).c_str(), &bare,
                        SQLITE_OPEN_READONLY, nullptr);
    }
    ~Setup() {
        sqlite3_close(bare);
        machine.stop();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// One request as the listener hands it over; the answer's size.
size_t request(const std::string& query) {
    std::string content, type;
    bool silent = false;
    feedEngine::LaunchRequestHandler::instance().processRequest("search/query", query + "&token=" + kToken, nullptr, 0,
                                                                content, type, silent);
    return content.size();
}

// The same statement on bare SQLite: every hit, best first, with both
// highlights.
int anchor(const std::string& word) {
    const char* sql =
        "SELECT rowid, highlight(searchable, 4, '<b>', '</b>'), highlight(searchable, 5, '<b>', '</b>') FROM "
        "searchable WHERE searchable MATCH ?1 ORDER BY rank";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(setup().bare, sql, -1, &stmt, nullptr);
    const std::string match = "{item_title item_description} : " + word;
    sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

void measure(benchmark::State& state, const std::string& word, bool nextPage) {
    setup();
    const std::string first = "q=" + word + "&ps=20";
    // The first page fills the cache that the next page reads.
    if (request(first) < 100) {
        state.SkipWithError("search/query gave no page");
        return;
    }
    const std::string query = nextPage ? first + "&page=2&cache=1" : first;
    size_t bytes = 0;
    int64_t runs = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        bytes = request(query);
        ++runs;
    }
    const double oursMs = secondsSince(start) * 1000 / static_cast<double>(runs);
    // The anchor and the index's share take as many runs, at most 20: a
    // cached page runs a thousand times while the query runs once.
    const int64_t anchorRuns = std::min<int64_t>(runs, 20);
    int rows = 0;
    const auto anchorStart = Clock::now();
    for (int64_t i = 0; i < anchorRuns; ++i) rows = anchor(word);
    const double anchorMs = secondsSince(anchorStart) * 1000 / static_cast<double>(anchorRuns);
    // The index's share: the same query straight on it.
    const search::Query bareQuery(word, true, search::Query::kDefaultLocations);
    const auto indexStart = Clock::now();
    for (int64_t i = 0; i < anchorRuns; ++i)
        benchmark::DoNotOptimize(setup().engine->getSearchIndex()->executeQuery(bareQuery, 0, 4, 0, 0.0f, "", ""));
    state.counters["index_ms"] = secondsSince(indexStart) * 1000 / static_cast<double>(anchorRuns);
    state.counters["ms"] = oursMs;
    state.counters["anchor_ms"] = anchorMs;
    state.counters["ratio"] = oursMs / anchorMs;
    state.counters["hits"] = rows;
    state.counters["page_bytes"] = static_cast<double>(bytes);
    std::fprintf(stderr, "%s %s: %.2f ms, bare FTS5 %.2f ms (%d hits), ratio %.2f\n", word.c_str(),
                 nextPage ? "next page from the cache" : "first page", oursMs, anchorMs, rows, oursMs / anchorMs);
}

void BM_SearchQueryFirstPage1pct(benchmark::State& state) { measure(state, "onepct", false); }
BENCHMARK(BM_SearchQueryFirstPage1pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchQueryNextPageCached1pct(benchmark::State& state) { measure(state, "onepct", true); }
BENCHMARK(BM_SearchQueryNextPageCached1pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchQueryFirstPage10pct(benchmark::State& state) { measure(state, "tenpct", false); }
BENCHMARK(BM_SearchQueryFirstPage10pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchQueryNextPageCached10pct(benchmark::State& state) { measure(state, "tenpct", true); }
BENCHMARK(BM_SearchQueryNextPageCached10pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
