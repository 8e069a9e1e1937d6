// The main frame's 250 ms tick with the real engine holding 1,000
// channels: the queue's rule, the feed-found indicators of a current
// window whose page has feeds, the updating-channels pane (read from the
// channel manager under its lock, written when the count changes) and the
// commands' states, in the steady state of a running program (the queue
// has emptied, so the pane is read and left alone). The anchor, in the
// same iteration, is a bare QTimer slot's work on a plain window: the
// same count over a plain vector of 1,000 flags and a bare QStatusBar
// message when it changed.
// Counters: microseconds per tick of each and their ratio (the goal is a
// tick of 2 ms or less).

#include "benchEngine.h"

#include "channels/channelManager.h"
#include "pellard/frame/frameTickClock.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/mainFrameRunning.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 1000;
constexpr int kTicks = 2000;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_mainFrameTick";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

class PageWindow : public QMdiSubWindow, public IPageFeedsView {
public:
    bool pageHasFeeds() const override { return true; }
};

// The engine with its channels loaded and their first updates (against a
// port nobody listens on) over.
void startWithChannels(bench_support::BenchEngine& m) {
    m.writeProfile(0, "[Debug]\nChannelQueueCheckInterval=1\n");
    for (int i = 1; i <= kChannels; ++i) m.writeChannel(i, "http://127.0.0.1:9/feed" + std::to_string(i));
    m.start("bench-token-0123456789");
    channels::ChannelManager* manager = m.engine->getChannelManager();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end &&
           (manager->getChannelCount() < static_cast<size_t>(kChannels) || manager->getQueuedChannelCount() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void BM_TickWith1000Channels(benchmark::State& state) {
    app();
    bench_support::BenchEngine machine("bench_mainFrameTick");
    startWithChannels(machine);
    state.counters["channels"] = static_cast<double>(machine.engine->getChannelManager()->getChannelCount());
    CMainFrame frame("Rivno", {});
    frame.setGlobalOptions(&machine.options);
    frame.useTickClock(std::make_unique<ManualTickClock>());
    frame.attachEngine(machine.engine.get());
    auto* page = new PageWindow;
    page->setWidget(new QWidget);
    frame.mdiArea()->addSubWindow(page);
    frame.show();
    app().processEvents();
    QMainWindow bare;
    auto* statusBar = new QStatusBar(&bare);
    bare.setStatusBar(statusBar);
    bare.show();
    std::vector<bool> queued(kChannels, false);
    long long bareLast = -1;

    double oursUs = 0, bareUs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kTicks; ++i) frame.tick();
        oursUs += clock.nsecsElapsed() / 1e3;

        clock.start();
        for (int i = 0; i < kTicks; ++i) {
            long long n = 0;
            for (bool q : queued) n += q;
            if (n != bareLast) {
                bareLast = n;
                statusBar->showMessage(n < 1 ? QString() : QStringLiteral("Updating %1 channels...").arg(n));
            }
        }
        bareUs += clock.nsecsElapsed() / 1e3;
    }
    const double ticks = static_cast<double>(state.iterations()) * kTicks;
    state.counters["tick_us"] = oursUs / ticks;
    state.counters["bare_slot_us"] = bareUs / ticks;
    state.counters["tick_over_bare"] = oursUs / bareUs;
    frame.attachEngine(nullptr);
    machine.stop();
}
BENCHMARK(BM_TickWith1000Channels)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
