// Uncontended reader and writer locks against the standard shared mutex.

#include "misc/threadSafety.h"

#include <benchmark/benchmark.h>

#include <shared_mutex>

// Measures the cost of taking and at once releasing a lock, with nothing done in between, for
// CThreadSafetyEx and std::shared_mutex. The shared benchmarks use a static lock so that all their
// threads meet on one object; the exclusive ones run on a single thread with a local lock, so they
// never wait.
static void BM_ThreadSafetyExShared(benchmark::State& state) {
    static CThreadSafetyEx lock;
    for (auto _ : state) {
        lock.lockShared(__FILE__, __LINE__);
        lock.unlockShared(__FILE__, __LINE__);
    }
}
// Runs with 1, 2, 4 and 8 threads.
BENCHMARK(BM_ThreadSafetyExShared)->ThreadRange(1, 8);

static void BM_StdSharedMutexShared(benchmark::State& state) {
    static std::shared_mutex lock;
    for (auto _ : state) {
        lock.lock_shared();
        lock.unlock_shared();
    }
}
BENCHMARK(BM_StdSharedMutexShared)->ThreadRange(1, 8);

static void BM_ThreadSafetyExExclusive(benchmark::State& state) {
    CThreadSafetyEx lock;
    for (auto _ : state) {
        lock.lockExclusive(__FILE__, __LINE__);
        lock.unlockExclusive();
    }
}
BENCHMARK(BM_ThreadSafetyExExclusive);

static void BM_StdSharedMutexExclusive(benchmark::State& state) {
    std::shared_mutex lock;
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
}
BENCHMARK(BM_StdSharedMutexExclusive);
