// The desktop program's memory over rounds of updates: the real program
// (started in this process as its main starts it, see desktopSession.h) on
// a profile of 1,000 channels of the real-shaped feed farm (bench/
// feedFarm.h, in a process of its own, connections kept). Its first start
// updates every channel (every feed new). Then, in each round, a person
// opens one channel from My Channels, waits for its summary page, closes it
// through Window > Close all and chooses Channel > Update all channels;
// the farm answers each round with the other of its two versions of every
// feed (RIVNO_BENCH_NEW_VERSIONS=0: the same version, so that every answer
// is a 304): the start and the first warm-up round bring the items of each
// version once, and the rounds after them bring nothing new. "Update all channels" does nothing
// within three hours of the last one: the main frame's clock (its own seam,
// read only by that command) moves on three hours before each round.
// After the start's round, two warm-up rounds and five measured ones the
// resident size of the program (and of its page engine's helpers) is taken
// 3 s after the round's last update ended; the growth is that of the five
// measured rounds. The anchor, in the same run: the bare Qt program of
// desktopSession.h, which with the channel window in the rounds makes,
// shows and destroys a view of its own in as many rounds, so that its
// growth is what Qt keeps of the views alone. Goal: growth at most 10 MB over the five rounds.
//
// Under xvfb-run, for example
//   xvfb-run -a -s '-screen 0 1280x1024x24' build/bench/bench/bench_desktopRounds
// RIVNO_BENCH_FEEDS=<n> for another number of channels, RIVNO_BENCH_ROUNDS=<n>
// for another number of measured rounds; RIVNO_BENCH_WINDOW=0 leaves the
// channel window out of the rounds, RIVNO_BENCH_UPDATE=0 the updates (to
// tell which of the two grows).

#include "desktopSession.h"
#include "feedFarm.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench_support::FeedFarm;
using bench_support::Memory;

constexpr int kWarmUpRounds = 2;
constexpr const char* kOpened = "Round channel";

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::unique_ptr<FeedFarm>& farm() {
    static std::unique_ptr<FeedFarm> f;
    return f;
}

void BM_DesktopRoundsMemory(benchmark::State& state) {
    FeedFarm& feeds = *farm();
    const int rounds = envInt("RIVNO_BENCH_ROUNDS", 5);
    const bool newVersions = envInt("RIVNO_BENCH_NEW_VERSIONS", 1) != 0;
    const bool window = envInt("RIVNO_BENCH_WINDOW", 1) != 0;
    const bool update = envInt("RIVNO_BENCH_UPDATE", 1) != 0;
    for (auto _ : state) {
        Memory anchor;
        // The anchor's rounds: a bare view made, shown and destroyed in each.
        std::vector<Memory> anchorRounds;
        if (!bench_support::measureBareAnchor(anchor, window ? kWarmUpRounds + rounds : 0, &anchorRounds)) {
            state.SkipWithError("the bare Qt program did not show its page");
            return;
        }
        std::fprintf(stderr, "anchor (bare Qt program): %.1f MB + page engine helpers %.1f MB (%d)\n", anchor.ownMb,
                     anchor.helpersMb, anchor.helpers);

        bench_support::DesktopHome home;
        for (int n = 0; n < feeds.feeds(); ++n)
            home.channel("c" + std::to_string(n), feeds.url(n), n == 0 ? kOpened : "");

        driven::Person person;
        bench_support::UpdateCounter updates;
        bench_support::SummaryPageWatch page;
        std::vector<Memory> after;
        const int channels = feeds.feeds();
        auto measure = [&](const std::string& what) {
            person.pauses(std::chrono::milliseconds(3000));
            person.does("measures", [&, what] {
                after.push_back(bench_support::memoryNow());
                const Memory& m = after.back();
                // Widgets left behind by the windows closed show here.
                const QWidgetList widgets = QApplication::allWidgets();
                const auto views = std::count_if(widgets.begin(), widgets.end(),
                                                 [](QWidget* w) { return qobject_cast<QWebEngineView*>(w) != nullptr; });
                // What the allocator has handed out, against what it holds.
                const struct mallinfo2 heap = ::mallinfo2();
                std::fprintf(stderr,
                             "%-22s %7.1f MB + helpers %6.1f MB (%d)  open %4.0f ms  widgets %lld (page views %lld)  "
                             "heap in use %.1f MB of %.1f MB\n",
                             what.c_str(), m.ownMb, m.helpersMb, m.helpers, page.milliseconds(),
                             static_cast<long long>(widgets.size()), static_cast<long long>(views),
                             static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0,
                             static_cast<double>(heap.arena + heap.hblkhd) / 1048576.0);
            });
        };
        person.waitsFor("the channel manager runs", [&] { return updates.attach(); });
        // The start's round: every channel is due. On a small farm (or a
        // slow start, under a memory profiler) the round may end before the
        // person comes: then no end is counted, and 30 s of quiet ends it.
        person.waitsFor(
            "the start's round ends",
            [&] { return updates.ended() >= channels || updates.quietSeconds() > 30; },
            std::chrono::seconds(1800));
        measure("after the start");
        for (int round = 1; round <= kWarmUpRounds + rounds; ++round) {
            if (window) {
                bench_support::opensChannel(person, kOpened, page);
                person.pauses(std::chrono::milliseconds(500));
                bench_support::closesChannelWindows(person);
            }
            if (!update) {
                measure("after window " + std::to_string(round));
                continue;
            }
            auto target = std::make_shared<int>(0);
            person.does("moves the clock on", [&, target, round] {
                if (newVersions) feeds.version = 1 + round % 2;
                driven::moveFrameClock(person.mainWindow(), 10800 + 60);
                *target = updates.ended() + channels;
            });
            person.choosesCommand(33038);
            person.waitsFor("the round's updates end", [&, target] { return updates.ended() >= *target; },
                            std::chrono::seconds(1800));
            measure((round <= kWarmUpRounds ? "after warm-up round " : "after round ") +
                    std::to_string(round <= kWarmUpRounds ? round : round - kWarmUpRounds));
        }
        person.does("stops counting", [&] { updates.detach(); });
        person.leaves();
        const int exitCode = bench_support::runDesktop(home, person);
        if (person.failed() || !person.finished() || exitCode != 0) {
            std::fprintf(stderr, "the person did not finish (exit code %d): %s\nthe last channel window: %s\n",
                         exitCode, person.failure().c_str(), page.seen().c_str());
            state.SkipWithError("the session did not finish");
            return;
        }
        const Memory& first = after[static_cast<size_t>(kWarmUpRounds)];
        const Memory& last = after.back();
        std::fprintf(stderr, "growth per measured round:");
        for (size_t i = static_cast<size_t>(kWarmUpRounds) + 1; i < after.size(); ++i)
            std::fprintf(stderr, " %+.1f", after[i].ownMb - after[i - 1].ownMb);
        std::fprintf(stderr, " MB\n");
        double anchorGrowth = 0;
        if (!anchorRounds.empty()) {
            std::fprintf(stderr, "bare Qt program, a view made and destroyed a round:");
            for (size_t i = static_cast<size_t>(kWarmUpRounds); i < anchorRounds.size(); ++i)
                std::fprintf(stderr, " %+.1f", anchorRounds[i].ownMb - anchorRounds[i - 1].ownMb);
            anchorGrowth = anchorRounds.back().ownMb - anchorRounds[kWarmUpRounds - 1].ownMb;
            std::fprintf(stderr, " MB; over %d rounds %+.1f MB against the program's %+.1f MB\n", rounds,
                         anchorGrowth, last.ownMb - first.ownMb);
        }
        std::fprintf(stderr,
                     "growth over %d rounds: %+.1f MB (helpers %+.1f MB); goal <= 10 MB; program %.1f MB = %.2fx the "
                     "bare Qt program's %.1f MB (helpers %.1f MB against %.1f MB)\n",
                     rounds, last.ownMb - first.ownMb, last.helpersMb - first.helpersMb, last.ownMb,
                     last.ownMb / anchor.ownMb, anchor.ownMb, last.helpersMb, anchor.helpersMb);
        state.counters["rss_mb"] = last.ownMb;
        state.counters["helpers_mb"] = last.helpersMb;
        state.counters["growth_mb"] = last.ownMb - first.ownMb;
        state.counters["helpers_growth_mb"] = last.helpersMb - first.helpersMb;
        state.counters["anchor_mb"] = anchor.ownMb;
        state.counters["anchor_helpers_mb"] = anchor.helpersMb;
        state.counters["anchor_view_growth_mb"] = anchorGrowth;
        state.counters["x_rss_over_anchor"] = last.ownMb / anchor.ownMb;
    }
}
BENCHMARK(BM_DesktopRoundsMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == bench_support::kBareAnchorSwitch)
        return bench_support::runBareAnchor(argc, argv);
    // Forked before any thread starts.
    farm() = std::make_unique<FeedFarm>(FeedFarm::OwnProcess{},
                                        FeedFarm::Shape{envInt("RIVNO_BENCH_FEEDS", FeedFarm::kFeeds), true, true});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    farm().reset();
    return 0;
}
