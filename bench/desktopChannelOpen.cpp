// Opening a channel of 10,000 items in the running desktop program with
// 1,000 other channels loaded: the real program (started in this process as
// its main starts it, see desktopSession.h) on a profile of the 1,000
// channels of the real-shaped feed farm (bench/feedFarm.h, in a process of
// its own) and the 10,000-item channel of bench/tenThousandItemChannel.h,
// all updated by the start. A person then double-clicks the channel in My
// Channels, as one opening it does, and the open is timed from the first
// press to the completed summary page of the window's view; the window is
// closed through Window > Close all, and the channel opened again, six
// times in all (the first open and five reopens).
//
// The anchor of each open, in the same run: the window's own page address
// asked of the local interface over a socket (the page call), plus a bare
// QWebEngineView loading that address to its completed page: one made for
// the load (as a window has a view of its own), and one made once and kept
// (each load with an address of its own, so that no view shows a cached
// page). Goal: each open within 1.5 times the page call plus the bare view;
// the ratios against both views are printed.
//
// Under xvfb-run, for example
//   xvfb-run -a -s '-screen 0 1280x1024x24' build/bench/bench/bench_desktopChannelOpen
// RIVNO_BENCH_FEEDS=<n> for another number of other channels.

#include "desktopSession.h"
#include "feedFarm.h"
#include "pageLoads.h"
#include "tenThousandItemChannel.h"
#include "testing/loopbackHttpServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench_support::FeedFarm;

constexpr const char* kLarge = "Ten thousand items";
constexpr int kOpens = 6;

std::unique_ptr<FeedFarm>& farm() {
    static std::unique_ptr<FeedFarm> f;
    return f;
}

struct Open {
    double openMs = 0, pageMs = 0, bareMs = 0, keptMs = 0;
    double ratio() const { return openMs / (pageMs + bareMs); }
    double keptRatio() const { return openMs / (pageMs + keptMs); }
};

// A bare view's load of the address to its completed page, in ms; -1 when
// it did not come.
double loadInBareView(QWebEngineView& bare, const std::string& url) {
    QElapsedTimer clock;
    clock.start();
    bench_support::PageLoads loads;
    loads.watch(&bare, "/channels/get?");
    bare.load(QUrl(QString::fromStdString(url)));
    if (!bench_support::runUntil([&] { return loads.count() > 0; })) return -1;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The anchor of one open: the page call, then a bare view made for the
// load and the kept one, on the address the window loaded.
bool measureAnchor(int port, const std::string& url, int n, QWebEngineView& kept, Open& open) {
    QElapsedTimer clock;
    const std::string path = bench_support::pathOf(url);
    clock.start();
    const std::string answer = bench_support::httpGet(port, path + "&n=" + std::to_string(3 * n));
    open.pageMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (answer.find("200 OK") == std::string::npos) return false;
    clock.start();
    {
        QWebEngineView bare;
        bare.resize(900, 600);
        bare.show();
        if (loadInBareView(bare, url + "&n=" + std::to_string(3 * n + 1)) < 0) return false;
        open.bareMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    open.keptMs = loadInBareView(kept, url + "&n=" + std::to_string(3 * n + 2));
    return open.keptMs >= 0;
}

void BM_OpenChannelFromTheTree(benchmark::State& state) {
    FeedFarm& feeds = *farm();
    for (auto _ : state) {
        testing_support::LoopbackHttpServer large([](const testing_support::LoopbackHttpServer::Request&) {
            return testing_support::LoopbackHttpServer::reply(200, "OK", bench_support::feedBody(),
                                                             {{"Content-Type", "application/rss+xml"}});
        });
        bench_support::DesktopHome home;
        for (int n = 0; n < feeds.feeds(); ++n) home.channel("c" + std::to_string(n), feeds.url(n));
        home.channel("large", large.url("/large.xml"), kLarge);

        driven::Person person;
        bench_support::UpdateCounter updates;
        bench_support::SummaryPageWatch page;
        std::vector<Open> opens;
        std::unique_ptr<QWebEngineView> kept;
        const int channels = feeds.feeds() + 1;
        person.waitsFor("the channel manager runs", [&] { return updates.attach(); });
        person.waitsFor(
            "the start's round ends",
            [&] { return updates.ended() >= channels || (updates.ended() > 0 && updates.quietSeconds() > 30); },
            std::chrono::seconds(1800));
        person.does("stops counting", [&] { updates.detach(); });
        person.pauses(std::chrono::milliseconds(3000));
        for (int n = 0; n < kOpens; ++n) {
            bench_support::opensChannel(person, kLarge, page);
            person.waitsFor(
                "measures the anchor",
                [&, n] {
                    Open open;
                    open.openMs = page.milliseconds();
                    if (!kept) {
                        kept = std::make_unique<QWebEngineView>();
                        kept->resize(900, 600);
                        kept->show();
                    }
                    if (!measureAnchor(home.port(), page.url(), n, *kept, open))
                        throw std::runtime_error("the anchor did not load the page");
                    opens.push_back(open);
                    std::fprintf(stderr,
                                 "%-10s open %4.0f ms; anchor: page call %3.0f ms + bare view made for it %4.0f ms "
                                 "(kept %4.0f ms); ratio %.2f (kept view %.2f)\n",
                                 n == 0 ? "first open" : "reopen", open.openMs, open.pageMs, open.bareMs, open.keptMs,
                                 open.ratio(), open.keptRatio());
                    return true;
                },
                std::chrono::seconds(180));
            bench_support::closesChannelWindows(person);
            person.pauses(std::chrono::milliseconds(1000));
        }
        person.does("closes the kept bare view", [&] { kept.reset(); });
        person.leaves();
        const int exitCode = bench_support::runDesktop(home, person);
        if (person.failed() || !person.finished() || exitCode != 0 || opens.empty()) {
            std::fprintf(stderr, "the person did not finish (exit code %d): %s\nthe last channel window: %s\n",
                         exitCode, person.failure().c_str(), page.seen().c_str());
            state.SkipWithError("the session did not finish");
            return;
        }
        auto medianOf = [&](double (Open::*ratio)() const) {
            std::vector<double> values;
            for (size_t i = 1; i < opens.size(); ++i) values.push_back((opens[i].*ratio)());
            std::sort(values.begin(), values.end());
            return values.empty() ? 0.0 : values[values.size() / 2];
        };
        const double medianReopen = medianOf(&Open::ratio), medianKept = medianOf(&Open::keptRatio);
        std::fprintf(stderr,
                     "through the tree with %d other channels: first open %.2fx its anchor (%.2fx with the kept "
                     "view), reopens %.2fx (%.2fx) (medians); goal <= 1.5x\n",
                     feeds.feeds(), opens.front().ratio(), opens.front().keptRatio(), medianReopen, medianKept);
        state.counters["first_open_ms"] = opens.front().openMs;
        state.counters["first_x_over_anchor"] = opens.front().ratio();
        state.counters["reopen_x_over_anchor"] = medianReopen;
        state.counters["reopen_x_over_kept_view_anchor"] = medianKept;
        state.SetIterationTime(opens.back().openMs / 1e3);
    }
}
BENCHMARK(BM_OpenChannelFromTheTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Forked before any thread starts.
    const char* count = std::getenv("RIVNO_BENCH_FEEDS");
    farm() = std::make_unique<FeedFarm>(FeedFarm::OwnProcess{},
                                        FeedFarm::Shape{count && *count ? std::atoi(count) : FeedFarm::kFeeds, true, true});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    farm().reset();
    return 0;
}
