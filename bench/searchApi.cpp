// search/query of the local HTTP interface over an archive and index of
// 100,000 and of 1,000,000 items in 100 channels, each built once per run in
// a temporary folder: the first page of 20 (the query ranks the hits, the
// best of them are checked against the archive and the page's highlights
// made, the page rendered from the shipped XML template) and the next page,
// which the page link takes from the results cache. The request goes to the
// handler in-process, as the listener's server thread hands it over.
//
// Anchor, in the same run: bare SQLite over the same index file ranking the
// matches and highlighting the best 20 (both fields), which is what a first
// page shows. "ratio" is our time over that anchor's; "all_anchor_ms" is
// bare SQLite ranking and highlighting every match, and "index_ms" the
// index's own share (the same query straight on it, every match
// highlighted, with its archive check); "ranked_ms" is the first page's
// ranking alone (the best 200, the first 20 checked); "paired_ratio" the
// ratio of the page and the anchor timed in turns.
//
// Through the listener (the ...ThroughListener runs): the same first page
// asked of the running local interface as a page's script or another
// program asks, a fresh connection a request, so that each lands on
// whichever of the server's threads takes it; beside it, in the same run,
// the same bare SQLite anchor. The first 32 requests after the engine's
// start (cold threads) are printed apart from the rest.

#include "archive/databaseConn.h"
#include "benchEngine.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "hundredThousandItems.h"
#include "loopbackPort.h"
#include "search/index.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "search/searchSqlite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* kToken = "bench-T0k3n-0123456789";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Setup {
    bench_support::BenchEngine machine;
    users::UserProfile& profile = machine.profile;
    std::unique_ptr<feedEngine::FeedEngine>& engine = machine.engine;
    sqlite3* bare = nullptr;
    const int port = bench_support::freePort();
    // The requests through the listener since the start, and the first
    // ones' times (ms).
    int listenerRequests = 0;
    std::vector<double> coldMs;

    explicit Setup(int itemsPerChannel) : machine("rivno-bench-search-" + std::to_string(itemsPerChannel)) {
        machine.writeProfile(port, "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n");
        bench_support::writeSearchChannels(machine);
        machine.start(kToken);
        bench_support::fillSearchArchive(machine, itemsPerChannel);
        sqlite3_open_v2((profile.getSearchIndexDir().str() + search::internal::kSearchDbName).c_str(), &bare,
                        SQLITE_OPEN_READONLY, nullptr);
    }
    ~Setup() {
        sqlite3_close(bare);
        machine.stop();
    }
};

// One engine at a time: the local interface and the results cache are the
// process's.
Setup& setup(int itemsPerChannel) {
    static std::unique_ptr<Setup> current;
    static int currentSize = 0;
    if (!current || currentSize != itemsPerChannel) {
        current.reset();
        current = std::make_unique<Setup>(itemsPerChannel);
        currentSize = itemsPerChannel;
        // The engine goes before the process-wide objects it made: left to
        // the static destructors it outlived them, the exit crashed and
        // left the temporary folder behind (2 GB for a million items). A
        // handler registered after they were made runs before they go, so
        // one is registered for each engine.
        std::atexit([] { current.reset(); });
    }
    return *current;
}

// One request as the listener hands it over; the answer's size.
size_t request(const std::string& query) {
    std::string content, type;
    bool silent = false;
    feedEngine::LaunchRequestHandler::instance().processRequest("search/query", query + "&token=" + kToken, nullptr, 0,
                                                                content, type, silent);
    return content.size();
}

// One request through the listener on a connection of its own, as a
// page's script asks it: the answer's body size (0 when it failed).
size_t requestThroughListener(int port, const std::string& query, std::string* head = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    size_t body = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string text = "GET /search/query?" + query + "&token=" + kToken +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nConnection: close\r\n\r\n";
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
            std::string answer;
            char buffer[65536];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<size_t>(n));
            const size_t end = answer.find("\r\n\r\n");
            if (answer.rfind("HTTP/1.1 200", 0) == 0 && end != std::string::npos) body = answer.size() - end - 4;
            if (head) *head = answer.substr(0, std::min<size_t>(answer.size(), 1500));
        }
    }
    ::close(fd);
    return body;
}

// The same match on bare SQLite, best first with both highlights: the best
// 20 (limit 20) or every match (limit 0). The rows it gave.
int anchor(sqlite3* bare, const std::string& word, int limit) {
    std::string sql =
        "SELECT rowid, highlight(searchable, 4, '<b>', '</b>'), highlight(searchable, 5, '<b>', '</b>') FROM "
        "searchable WHERE searchable MATCH ?1 ORDER BY rank";
    if (limit > 0) sql += " LIMIT " + std::to_string(limit);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(bare, sql.c_str(), -1, &stmt, nullptr);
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

template <typename F>
double msPerRun(int64_t runs, F&& work) {
    const auto start = Clock::now();
    for (int64_t i = 0; i < runs; ++i) work();
    return secondsSince(start) * 1000 / static_cast<double>(runs);
}

void measure(benchmark::State& state, int itemsPerChannel, const std::string& word, bool nextPage) {
    Setup& machine = setup(itemsPerChannel);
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
    // The anchors and the index's share take as many runs, at most 20: a
    // cached page runs a thousand times while the query runs once.
    const int64_t anchorRuns = std::min<int64_t>(runs, 20);
    int rows = 0;
    const double anchorMs = msPerRun(anchorRuns, [&] { anchor(machine.bare, word, 20); });
    const double allAnchorMs =
        msPerRun(std::min<int64_t>(anchorRuns, 5), [&] { rows = anchor(machine.bare, word, 0); });
    // The index's share: the same query straight on it.
    const search::Query bareQuery(word, true, search::Query::kDefaultLocations);
    state.counters["index_ms"] = msPerRun(std::min<int64_t>(anchorRuns, 5), [&] {
        benchmark::DoNotOptimize(machine.engine->getSearchIndex()->executeQuery(bareQuery, 0, 4, 0, 0.0f, "", ""));
    });
    // The first page's ranking alone: the best 200 ranked, the first 20
    // checked, as a first page asks for them.
    state.counters["ranked_ms"] = msPerRun(anchorRuns, [&] {
        benchmark::DoNotOptimize(machine.engine->getSearchIndex()->executeRankedQuery(bareQuery, 0, 4, 200, 0.0f, 20));
    });
    // The page and the anchor in turns as well: on a shared machine the
    // load changes within a second, and the ratio of the two runs above,
    // a second apart, carries that change. "paired_ratio" is the sum of
    // our times over the anchor's in 20 alternating rounds.
    double pairedOurs = 0;
    double pairedAnchor = 0;
    for (int k = 0; k < 20; ++k) {
        pairedOurs += msPerRun(1, [&] { request(query); });
        pairedAnchor += msPerRun(1, [&] { anchor(machine.bare, word, 20); });
    }
    state.counters["paired_ratio"] = pairedOurs / pairedAnchor;
    state.counters["ms"] = oursMs;
    state.counters["anchor_ms"] = anchorMs;
    state.counters["all_anchor_ms"] = allAnchorMs;
    state.counters["ratio"] = oursMs / anchorMs;
    state.counters["hits"] = rows;
    state.counters["page_bytes"] = static_cast<double>(bytes);
    std::fprintf(stderr,
                 "%d items, %s %s: %.2f ms, bare FTS5 top 20 %.2f ms, every match %.2f ms (%d hits), ratio %.2f, "
                 "in turns %.2f / %.2f ms, ratio %.2f\n",
                 bench_support::kSearchChannels * itemsPerChannel, word.c_str(),
                 nextPage ? "next page from the cache" : "first page", oursMs, anchorMs, allAnchorMs, rows,
                 oursMs / anchorMs, pairedOurs / 20, pairedAnchor / 20, pairedOurs / pairedAnchor);
}

// This process's resident size in MB, and the part of it that maps the
// index file.
std::pair<double, double> residentMb(const std::string& indexPath) {
    double total = 0, index = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) total = std::atof(line.c_str() + 6) / 1024.0;
    std::ifstream smaps("/proc/self/smaps");
    bool inIndex = false;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find(' ') < line.find(':') + 40 && line.find('-') < line.find(' '))
            inIndex = line.size() >= indexPath.size() &&
                      line.compare(line.size() - indexPath.size(), indexPath.size(), indexPath) == 0;
        else if (inIndex && line.rfind("Rss:", 0) == 0)
            index += std::atof(line.c_str() + 4) / 1024.0;
    }
    return {total, index};
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measureThroughListener(benchmark::State& state, int itemsPerChannel, const std::string& word) {
    Setup& machine = setup(itemsPerChannel);
    const std::string query = "q=" + word + "&ps=20";
    std::vector<double> ours, bare;
    size_t bytes = 0;
    const std::string indexPath = machine.profile.getSearchIndexDir().str() + search::internal::kSearchDbName;
    const auto before = residentMb(indexPath);
    // Ours and the anchor in turns, one request each.
    for (auto _ : state) {
        const auto start = Clock::now();
        std::string head;
        bytes = requestThroughListener(machine.port, query, &head);
        const double ms = secondsSince(start) * 1000;
        if (bytes < 100) {
            std::fprintf(stderr, "the listener on port %d answered: %s\n", machine.port, head.c_str());
            state.SkipWithError("search/query through the listener gave no page");
            return;
        }
        if (machine.listenerRequests++ < 32)
            machine.coldMs.push_back(ms);
        else
            ours.push_back(ms);
        bare.push_back(msPerRun(1, [&] { anchor(machine.bare, word, 20); }));
    }
    if (ours.empty()) {
        state.SkipWithError("no request after the first 32 (cold threads)");
        return;
    }
    double oursSum = 0, bareSum = 0;
    for (double ms : ours) oursSum += ms;
    for (size_t i = bare.size() - ours.size(); i < bare.size(); ++i) bareSum += bare[i];
    state.counters["ms"] = medianOf(ours);
    state.counters["anchor_ms"] = medianOf(bare);
    state.counters["ratio"] = oursSum / bareSum;
    state.counters["cold_ms"] = medianOf(machine.coldMs);
    state.counters["page_bytes"] = static_cast<double>(bytes);
    const auto after = residentMb(indexPath);
    state.counters["rss_growth_mb"] = after.first - before.first;
    std::fprintf(stderr,
                 "resident %.0f MB before the listener's requests, %.0f MB after them (the index file's maps %.0f MB "
                 "before, %.0f MB after)\n",
                 before.first, after.first, before.second, after.second);
    const double coldMax = machine.coldMs.empty() ? 0 : *std::max_element(machine.coldMs.begin(), machine.coldMs.end());
    std::fprintf(stderr,
                 "%d items, %s first page through the listener, a connection a request: median %.2f ms, bare FTS5 "
                 "top 20 in turns %.2f ms, ratio of the sums %.2f (%zu requests); the first %zu after the start: "
                 "median %.2f ms, max %.2f ms\n",
                 bench_support::kSearchChannels * itemsPerChannel, word.c_str(), medianOf(ours), medianOf(bare),
                 oursSum / bareSum, ours.size(), machine.coldMs.size(), medianOf(machine.coldMs), coldMax);
}

constexpr int kHundredThousand = 1000;  // items per channel
constexpr int kMillion = 10000;

// First, while the server's threads are cold.
void BM_SearchQueryFirstPage1pctThroughListener(benchmark::State& state) {
    measureThroughListener(state, kHundredThousand, "onepct");
}
BENCHMARK(BM_SearchQueryFirstPage1pctThroughListener)->Unit(benchmark::kMillisecond)->Iterations(532);

void BM_SearchQueryFirstPage1pct(benchmark::State& state) { measure(state, kHundredThousand, "onepct", false); }
BENCHMARK(BM_SearchQueryFirstPage1pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchQueryNextPageCached1pct(benchmark::State& state) { measure(state, kHundredThousand, "onepct", true); }
BENCHMARK(BM_SearchQueryNextPageCached1pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchQueryFirstPage10pct(benchmark::State& state) { measure(state, kHundredThousand, "tenpct", false); }
BENCHMARK(BM_SearchQueryFirstPage10pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchQueryNextPageCached10pct(benchmark::State& state) { measure(state, kHundredThousand, "tenpct", true); }
BENCHMARK(BM_SearchQueryNextPageCached10pct)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A million items: the archive and index are made once (some minutes).
void BM_SearchQueryFirstPage1pctMillionThroughListener(benchmark::State& state) {
    measureThroughListener(state, kMillion, "onepct");
}
BENCHMARK(BM_SearchQueryFirstPage1pctMillionThroughListener)->Unit(benchmark::kMillisecond)->Iterations(232);

void BM_SearchQueryFirstPage1pctMillion(benchmark::State& state) { measure(state, kMillion, "onepct", false); }
BENCHMARK(BM_SearchQueryFirstPage1pctMillion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchQueryFirstPage10pctMillion(benchmark::State& state) { measure(state, kMillion, "tenpct", false); }
BENCHMARK(BM_SearchQueryFirstPage10pctMillion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchQueryNextPageCached10pctMillion(benchmark::State& state) { measure(state, kMillion, "tenpct", true); }
BENCHMARK(BM_SearchQueryNextPageCached10pctMillion)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
