// The configuration module's static registries. Its message groups are
// declared beside their code (store.cpp, delayedSave.cpp); here is the
// statistics tree "configStore", whose three elapsed-time statistics show
// the store's own timings of loads, saves and deferred saves.

#include <cstdio>

#include "config/storeStats.h"
#include "tools/stat.h"

namespace config::internal {

namespace {

// An elapsed-time statistic that reports the counts and times the store
// keeps itself (lock-free counters of its hot paths).
class StoreElapsedStat : public tools::ElapsedTimeStat {
public:
    using Source = ElapsedStat& (*)();
    StoreElapsedStat(const char* name, tools::Stat* parent, Source source)
        : ElapsedTimeStat(name, tools::kStatStore, parent), source_(source) {}

    void report(tools::StatReport& out) const override {
        const ElapsedStat& stat = source_();
        const uint64_t count = stat.samples.load(std::memory_order_relaxed);
        const double seconds = static_cast<double>(stat.nanos.load(std::memory_order_relaxed)) / 1e9;
        char average[64] = "";
        if (count) std::snprintf(average, sizeof average, "%.5f", seconds / static_cast<double>(count));
        out.emplace_back("count", std::to_string(count));
        out.emplace_back("averageElapsedTime", average);
        out.emplace_back("minElapsedTimes", "");
        out.emplace_back("maxElapsedTimes", "");
    }
    void reset() override {
        ElapsedStat& stat = source_();
        stat.samples.store(0, std::memory_order_relaxed);
        stat.nanos.store(0, std::memory_order_relaxed);
    }

private:
    Source source_;
};

}  // namespace

// Made on first use, so that statistics of other files may hang below it
// whatever the order of initialisation.
tools::StatGroup& configStoreStats() {
    static tools::StatGroup root("configStore", nullptr);
    return root;
}

namespace {
StoreElapsedStat loadConfigStore("loadConfigStore", &configStoreStats(), &loadConfigStoreStat);
StoreElapsedStat saveConfigStore("saveConfigStore", &configStoreStats(), &saveConfigStoreStat);
StoreElapsedStat deferredSave("deferredSave", &configStoreStats(), &deferredSaveStat);
}  // namespace

}  // namespace config::internal

// Referenced by the link step (cmake/RivnoRegistries.cmake), so that this
// file is part of every program that links the module.
extern "C" void rivno_registries_config() {}
