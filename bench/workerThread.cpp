// Requests through one worker thread's queue: throughput with one and with
// several producers, and the round trip of a single request.

#include "tools/workerThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace {

std::atomic<int64_t> processed{0};

class NoOp : public tools::WorkerThreadRequest {
public:
    NoOp() : WorkerThreadRequest("NoOp", 0) {}
    void process() override { processed.fetch_add(1, std::memory_order_relaxed); }
};

class Signal : public tools::WorkerThreadRequest {
public:
    explicit Signal(platform::Event& done) : WorkerThreadRequest("Signal", 0), done_(done) {}
    void process() override { done_.set(); }

private:
    platform::Event& done_;
};

// Each iteration queues a batch and waits until the worker has served all
// of it; with equal priorities the signal comes last.
void BM_QueueThroughput(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const int batch = 100'000;
    platform::Event external;
    tools::WorkerThread worker("bench");
    worker.start(&external, tools::kThreadPriorityNormal, false);
    platform::Event done(platform::Event::Reset::Auto);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < batch / producers; ++i) worker.queueRequest(std::make_unique<NoOp>());
            });
        for (auto& t : threads) t.join();
        worker.queueRequest(std::make_unique<Signal>(done));
        done.wait(-1);
    }
    state.SetItemsProcessed(state.iterations() * (batch / producers) * producers);
    worker.stop(-1, false);
}
BENCHMARK(BM_QueueThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Queue one request, wait until it has run: wake-up latency of an idle worker.
void BM_RoundTrip(benchmark::State& state) {
    platform::Event external;
    tools::WorkerThread worker("bench");
    worker.start(&external, tools::kThreadPriorityNormal, false);
    platform::Event done(platform::Event::Reset::Auto);
    for (auto _ : state) {
        worker.queueRequest(std::make_unique<Signal>(done));
        done.wait(-1);
    }
    state.SetItemsProcessed(state.iterations());
    worker.stop(-1, false);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
