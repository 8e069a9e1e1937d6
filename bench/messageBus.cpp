// The message bus on Qt's event loop: 10,000 posts from a worker thread
// delivered on the GUI thread, against the same posts as bare
// QCoreApplication::postEvent calls, in the same iteration. A 10 ms GUI
// timer runs meanwhile; its worst lateness is the jitter the bus leaves
// to timers. Counters: posts per second of both, their ratio, the jitter.

#include "pellard/widgets/guiMessagePump.h"
#include "uiLib/messageBus.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kPosts = 10000;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_messageBus";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QCoreApplication(argc, argv);
    }();
    return *instance;
}

struct Payload : uiLib::MessagePayload {
    explicit Payload(int n) : n(n) {}
    int n;
};

struct Counter : uiLib::IMessageTarget {
    int64_t onMessage(uiLib::MessageId, int64_t, std::unique_ptr<uiLib::MessagePayload>&) override {
        return ++count;
    }
    int count = 0;
};

const QEvent::Type kBareEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct BareEvent : QEvent {
    explicit BareEvent(int n) : QEvent(kBareEvent), payload(std::make_unique<Payload>(n)) {}
    std::unique_ptr<Payload> payload;  // the same owned payload as on the bus
};

struct BareReceiver : QObject {
    bool event(QEvent* e) override {
        if (e->type() != kBareEvent) return QObject::event(e);
        ++count;
        return true;
    }
    int count = 0;
};

// Runs the GUI loop until done() with a 10 ms timer; returns the seconds
// taken and the timer's worst lateness in milliseconds.
template <class Done>
double runLoop(Done done, double& jitterMs) {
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
        if (done()) loop.quit();
    });
    clock.start();
    tick.start(10);
    poll.start(1);
    loop.exec();
    jitterMs = worst;
    return clock.nsecsElapsed() / 1e9;
}

void BM_BusPostsFromAWorker(benchmark::State& state) {
    app();
    static GuiMessagePump* pump = new GuiMessagePump;
    (void)pump;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    double busSeconds = 0, bareSeconds = 0, worstJitter = 0;
    for (auto _ : state) {
        Counter target;
        uiLib::WindowHandle window = bus.addWindow(&target);
        std::thread sender([&] {
            for (int i = 0; i < kPosts; ++i) bus.post(window, uiLib::WM_APP + 1, i, std::make_unique<Payload>(i));
        });
        double jitter = 0;
        busSeconds += runLoop([&] { return target.count == kPosts; }, jitter);
        sender.join();
        bus.removeWindow(window);
        worstJitter = std::max(worstJitter, jitter);

        BareReceiver receiver;
        std::thread bare([&] {
            for (int i = 0; i < kPosts; ++i) QCoreApplication::postEvent(&receiver, new BareEvent(i));
        });
        bareSeconds += runLoop([&] { return receiver.count == kPosts; }, jitter);
        bare.join();
    }
    const double n = static_cast<double>(state.iterations()) * kPosts;
    state.counters["bus_posts_per_s"] = n / busSeconds;
    state.counters["postEvent_posts_per_s"] = n / bareSeconds;
    state.counters["bus_over_postEvent_time"] = busSeconds / bareSeconds;
    state.counters["timer_jitter_ms"] = worstJitter;
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_BusPostsFromAWorker)->Unit(benchmark::kMillisecond)->Iterations(10);

// One send from a worker and its answer: the round trip through the loop.
void BM_BusSendRoundTrip(benchmark::State& state) {
    app();
    static GuiMessagePump* pump = new GuiMessagePump;
    (void)pump;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    Counter target;
    uiLib::WindowHandle window = bus.addWindow(&target);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sends{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        while (!stop) {
            int64_t result = 0;
            if (bus.send(window, uiLib::WM_APP + 2, 0, nullptr, &result, 1000) == uiLib::SendResult::Ok) ++sends;
        }
        finished = true;
    });
    for (auto _ : state) {
        const int64_t before = sends;
        double jitter = 0;
        runLoop([&] { return sends >= before + 1000; }, jitter);
    }
    stop = true;
    // The worker's last send is answered by this loop.
    while (!finished) QCoreApplication::processEvents();
    worker.join();
    bus.removeWindow(window);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BusSendRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
