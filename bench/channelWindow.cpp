// Opening a channel of 10,000 items to its shown summary page: the real
// channel window (document, item pane, splitter and its browser view over
// the program's surface) from openChannel to the view's completed summary
// page, against the anchor of the same iteration: the summary page call of
// the local HTTP interface alone (the same address, over a socket) plus a
// bare QWebEngineView loading that address from the same listener. Every
// part starts from an empty feed item cache. The script check runs first,
// as at the program's start, so the view asks for the address the program
// would (asynchronous item content when scripts run). The summary shows
// the shipped number of items.
//
// Counters: open_ms (ours), page_ms and bare_ms (the anchor's two parts,
// the bare view made once), x_open_over_anchor (open_ms over page_ms +
// bare_ms); new_bare_ms, a bare view made for each load as the window makes
// its own (the time includes making and showing it), and
// x_open_over_new_view_anchor against that.
//
// Under xvfb-run (see pageLoads.h).

#include "archive/feedItemCache.h"
#include "feedEngine/launchRequestHandler.h"
#include "pageLoads.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "tenThousandItemChannel.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kToken = "B3nchT0k3nW1nd";

struct Setup : bench_support::TenThousandItemChannel {
    Setup()
        : TenThousandItemChannel("rivno-bench-chwin", kToken, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* {
              return new CChannelMdiChildWnd(a, d);
          }) {}
};

// Made on first use; deleted at the end of main, while the application
// still runs, so that the engine stops and the temporary machine goes.
Setup* gSetup = nullptr;
Setup& setup() {
    if (!gSetup) gSetup = new Setup;
    return *gSetup;
}

// The channel's window opened and its summary page completed; the window
// (null when none came) and the page's address through loads.
CChannelMdiChildWnd* openToSummary(Setup& s, bench_support::PageLoads& loads) {
    CChannelDoc* document = CChannelDoc::openChannel(s.channel, true);
    auto* window = document ? dynamic_cast<CChannelMdiChildWnd*>(document->getFrameWnd()) : nullptr;
    // The page loads once the loop runs: the view is watched before that.
    if (!window || !loads.watchViewIn(window, "/channels/get?")) return nullptr;
    if (!bench_support::runUntil([&] { return loads.count() > 0; })) return nullptr;
    return window;
}

void closeWindow(CChannelMdiChildWnd* window) {
    delete window;
    QCoreApplication::processEvents();
}

void BM_OpenChannelToSummaryPage(benchmark::State& state) {
    bench_support::webApplication("bench_channelWindow");
    Setup& s = setup();
    if (!s.ready) {
        state.SkipWithError("the channel did not get its 10,000 items");
        return;
    }
    s.window.resize(1100, 800);
    s.window.show();
    DetectJavascript::start(&s.window);
    bench_support::runUntil([] { return DetectJavascript::running() == nullptr; }, 30000);
    std::fprintf(stderr, "scripts in the browser: %s\n", DetectJavascript::isJavascriptAvailable() ? "yes" : "no");

    QWebEngineView bare;
    bare.resize(900, 600);
    bare.show();
    bench_support::PageLoads bareLoads;
    bareLoads.watch(&bare, "/channels/get?");

    // Both browser engines started and the page built once before
    // measuring.
    bench_support::PageLoads loads;
    CChannelMdiChildWnd* first = openToSummary(s, loads);
    if (!first) {
        state.SkipWithError("the channel window did not show its summary page");
        return;
    }
    const std::string url = loads.lastUrl();
    const std::string path = bench_support::pathOf(url);
    std::fprintf(stderr, "the window's page: %s\n", feedEngine::internal::maskApiTokens(path).c_str());
    closeWindow(first);
    bare.load(QUrl(QString::fromStdString(url)));
    if (!bench_support::runUntil([&] { return bareLoads.count() > 0; })) {
        state.SkipWithError("the bare view did not load the page");
        return;
    }

    double openMs = 0, pageMs = 0, bareMs = 0, freshMs = 0;
    size_t pageBytes = 0;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        archive::clearFeedItemCacheForParent(1, nullptr, true);
        clock.start();
        bench_support::PageLoads windowLoads;
        CChannelMdiChildWnd* window = openToSummary(s, windowLoads);
        const double open = clock.nsecsElapsed() / 1e6;
        if (!window) {
            state.SkipWithError("the channel window did not show its summary page");
            return;
        }
        if (windowLoads.lastUrl() != url)
            std::fprintf(stderr, "the window loaded %s\n",
                         feedEngine::internal::maskApiTokens(windowLoads.lastUrl()).c_str());
        openMs += open;
        closeWindow(window);

        archive::clearFeedItemCacheForParent(1, nullptr, true);
        clock.start();
        const std::string answer = bench_support::httpGet(s.port, path);
        pageMs += clock.nsecsElapsed() / 1e6;
        pageBytes = answer.size();

        archive::clearFeedItemCacheForParent(1, nullptr, true);
        const int before = bareLoads.count();
        // A new address each time: the bare view never shows a cached page.
        const QUrl next(QString::fromStdString(url + "&n=" + std::to_string(++n)));
        clock.start();
        bare.load(next);
        if (!bench_support::runUntil([&] { return bareLoads.count() > before; })) {
            state.SkipWithError("the bare view did not load the page");
            return;
        }
        bareMs += clock.nsecsElapsed() / 1e6;

        // Like for like with the window, which makes its own view: a bare
        // view made for the load.
        archive::clearFeedItemCacheForParent(1, nullptr, true);
        {
            clock.start();
            QWebEngineView fresh;
            fresh.resize(900, 600);
            fresh.show();
            bench_support::PageLoads freshLoads;
            freshLoads.watch(&fresh, "/channels/get?");
            fresh.load(QUrl(QString::fromStdString(url + "&n=" + std::to_string(++n))));
            if (!bench_support::runUntil([&] { return freshLoads.count() > 0; })) {
                state.SkipWithError("the new bare view did not load the page");
                return;
            }
            freshMs += clock.nsecsElapsed() / 1e6;
        }
        QCoreApplication::processEvents();
        state.SetIterationTime(open / 1e3);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["open_ms"] = openMs / iterations;
    state.counters["page_ms"] = pageMs / iterations;
    state.counters["bare_ms"] = bareMs / iterations;
    state.counters["page_bytes"] = static_cast<double>(pageBytes);
    state.counters["x_open_over_anchor"] = openMs / (pageMs + bareMs);
    state.counters["new_bare_ms"] = freshMs / iterations;
    state.counters["x_open_over_new_view_anchor"] = openMs / (pageMs + freshMs);
    std::fprintf(stderr, "  with a bare view made for each load: %.1f ms; ratio %.3f\n", freshMs / iterations,
                 openMs / (pageMs + freshMs));
    std::fprintf(stderr, "open %.1f ms; anchor: page call %.1f ms + bare view %.1f ms; ratio %.3f (%zu bytes)\n",
                 openMs / iterations, pageMs / iterations, bareMs / iterations, openMs / (pageMs + bareMs), pageBytes);
}
BENCHMARK(BM_OpenChannelToSummaryPage)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench_support::webApplication("bench_channelWindow");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete gSetup;
    benchmark::Shutdown();
    return 0;
}
