// The engine-to-GUI bridge under load: four engine threads raise 10,000
// events (jobs, search, downloads and engine events in turn) through the
// forwarders; each is copied, posted to the main frame, handed to its
// family's listener on the GUI thread and freed. A 10 ms GUI timer runs
// meanwhile; its worst lateness is the jitter the bridge leaves to the
// main frame's timer. Counters: bridged events per second (the target is
// 10,000 or more) and the jitter in ms (the target is 50 or less), for a
// burst and for 10,000 events spread over one second.

#include "download/downloadEvents.h"
#include "feedEngine/engineEvents.h"
#include "jobs/jobEvents.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/downloadManagerEventHandler.h"
#include "pellard/shell/feedEngineEventHandler.h"
#include "pellard/shell/forwardedEventDispatcher.h"
#include "pellard/shell/jobManagerEventHandler.h"
#include "pellard/shell/searchManagerEventHandler.h"
#include "pellard/widgets/guiMessagePump.h"
#include "search/searchEvents.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kEvents = 10000;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_bridgedEvents";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QCoreApplication(argc, argv);
    }();
    return *instance;
}

template <class Listener, class Info>
struct Counting : Listener {
    Counting() : Listener("bench listener") {}
    void onInfoMsg(const Info&) override { ++count; }
    int count = 0;
};

struct MainFrame : uiLib::IMessageTarget, IAppBridgeHost {
    MainFrame() {
        dispatcher.setJobListener(&jobs);
        dispatcher.setSearchListener(&searches);
        dispatcher.setDownloadListener(&downloads);
        dispatcher.setFeedEngineListener(&engine);
    }
    int64_t onMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>& payload) override {
        dispatcher.handle(id, payload);
        return 0;
    }
    uiLib::WindowHandle getMainWindow() const override { return window.load(); }
    int delivered() const { return jobs.count + searches.count + downloads.count + engine.count; }

    std::atomic<uiLib::WindowHandle> window{0};
    ForwardedEventDispatcher dispatcher;
    Counting<jobs::EventListener, jobs::InfoMsgEvent> jobs;
    Counting<search::EventListener, search::InfoMsgEvent> searches;
    Counting<download::EventListener, download::InfoMsgEvent> downloads;
    Counting<feedEngine::EventListener, feedEngine::InfoMsgEvent> engine;
};

void raise(int family, int n) {
    const std::string text = "Event " + std::to_string(n);
    switch (family) {
        case 0:
            JobManagerEventHandler::instance().onEvent(jobs::InfoMsgEvent(n, text, "details"));
            break;
        case 1:
            SearchManagerEventHandler::instance().onEvent(search::InfoMsgEvent(text, n));
            break;
        case 2:
            DownloadManagerEventHandler::instance().onEvent(download::InfoMsgEvent(n, text, "details"));
            break;
        default:
            FeedEngineEventHandler::instance().onEvent(feedEngine::InfoMsgEvent(text, n));
            break;
    }
}

// Paced: the engine threads raise their events spread over the given
// milliseconds (0: as fast as they can).
void runBridge(benchmark::State& state, int spreadMs) {
    app();
    static GuiMessagePump* pump = new GuiMessagePump;
    (void)pump;
    bridgeMessages::registerAll();
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    double seconds = 0, worstJitter = 0;
    for (auto _ : state) {
        MainFrame frame;
        frame.window = bus.addWindow(&frame, "main frame");
        setAppBridgeHost(&frame);
        QEventLoop loop;
        QElapsedTimer clock;
        qint64 last = 0;
        double worst = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            qint64 now = clock.nsecsElapsed();
            if (last) worst = std::max(worst, (now - last) / 1e6 - 10.0);
            last = now;
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (frame.delivered() == kEvents) loop.quit();
        });
        clock.start();
        tick.start(10);
        poll.start(1);
        std::vector<std::thread> engines;
        const auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < kThreads; ++t)
            engines.emplace_back([t, start, spreadMs] {
                constexpr int perThread = kEvents / kThreads;
                for (int i = 0; i < perThread; ++i) {
                    if (spreadMs > 0 && i % 25 == 0)
                        std::this_thread::sleep_until(start +
                                                      std::chrono::microseconds(1000LL * spreadMs * i / perThread));
                    raise((t + i) % 4, i);
                }
            });
        loop.exec();
        seconds += clock.nsecsElapsed() / 1e9;
        for (auto& e : engines) e.join();
        setAppBridgeHost(nullptr);
        bus.removeWindow(frame.window);
        worstJitter = std::max(worstJitter, worst);
    }
    state.counters["bridged_events_per_s"] = static_cast<double>(state.iterations()) * kEvents / seconds;
    state.counters["timer_jitter_ms"] = worstJitter;
}
void BM_BridgedEventsFromFourEngineThreads(benchmark::State& state) { runBridge(state, 0); }
BENCHMARK(BM_BridgedEventsFromFourEngineThreads)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10,000 events in one second, the rate the main frame must keep up with
// while its 250 ms timer stays on time.
void BM_TenThousandEventsASecond(benchmark::State& state) { runBridge(state, 1000); }
BENCHMARK(BM_TenThousandEventsASecond)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
