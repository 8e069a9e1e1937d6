#pragma once
// The configuration store's process-wide statistics: counts, seconds and
// characters of loads and saves, counts and seconds of value reads and
// writes, and the elapsed-time statistics of the group "configStore".
// Counters are relaxed atomics: exact totals under concurrent use of
// several stores are not needed, torn values are not wanted.

#include <atomic>
#include <cstdint>
#include <string>

class MessageGroup;

namespace config::internal {

struct CallStat {
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> nanos{0};
    std::atomic<uint64_t> chars{0};

    void add(int64_t elapsedNanos, uint64_t characters = 0) {
        count.fetch_add(1, std::memory_order_relaxed);
        nanos.fetch_add(elapsedNanos, std::memory_order_relaxed);
        if (characters) chars.fetch_add(characters, std::memory_order_relaxed);
    }
};

CallStat& loadStat();
CallStat& saveStat();
CallStat& getValStat();
CallStat& setValStat();

// An elapsed-time statistic of the group "configStore": loadConfigStore,
// saveConfigStore, deferredSave.
struct ElapsedStat {
    explicit ElapsedStat(const char* statName) : name(statName) {}
    const char* name;
    std::atomic<uint64_t> samples{0};
    std::atomic<int64_t> nanos{0};
    void addSample(int64_t elapsedNanos) {
        samples.fetch_add(1, std::memory_order_relaxed);
        nanos.fetch_add(elapsedNanos, std::memory_order_relaxed);
    }
};

ElapsedStat& loadConfigStoreStat();
ElapsedStat& saveConfigStoreStat();
ElapsedStat& deferredSaveStat();

// Times one run of a statistic; when "ConfigStats" is on it logs the start
// and the end ("STATS: ...").
class ElapsedStatTimer {
public:
    explicit ElapsedStatTimer(ElapsedStat& stat);
    ~ElapsedStatTimer();
    ElapsedStatTimer(const ElapsedStatTimer&) = delete;
    ElapsedStatTimer& operator=(const ElapsedStatTimer&) = delete;
    int64_t elapsedNanos() const;

private:
    ElapsedStat& stat_;
    int64_t start_;
};

}  // namespace config::internal
