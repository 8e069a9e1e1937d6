// The configuration store's hot paths: the typed getters on a loaded store
// (the most called accessors of the program) and loading and saving a
// settings file of 1 MB.

#include "config/iniFileStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder of the benchmark's own, removed at exit.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/rivno-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    ~Scratch() { std::filesystem::remove_all(folder); }
    std::string file(const std::string& name) const { return folder + "/" + name; }
    std::string folder;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// About 1 MB: 2,200 sections of 21 keys, values with escapes now and then.
const std::string& bigFile() {
    static const std::string path = [] {
        config::IniFileStore store;
        for (int s = 0; s < 2200; ++s) {
            const std::string section = "Channel " + std::to_string(s) + "/Settings";
            for (int k = 0; k < 20; ++k)
                store.setVal(section, "Key" + std::to_string(k),
                             k % 5 == 0 ? "line one\nline two 100%" : std::string("value ") + std::to_string(s * k));
            store.setVal(section, "Enabled", "1");
        }
        const std::string file = scratch().file("big.ini");
        store.saveAs(file, true);
        return file;
    }();
    return path;
}

config::IniFileStore& loadedStore() {
    static config::IniFileStore* store = [] {
        auto* s = new config::IniFileStore;
        s->load(bigFile());
        return s;
    }();
    return *store;
}

void BM_StoreGetBool(benchmark::State& state) {
    config::IniFileStore& store = loadedStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.getBool("Channel 500/Settings", "Enabled", false));
}
BENCHMARK(BM_StoreGetBool);

void BM_StoreGetInt(benchmark::State& state) {
    config::IniFileStore& store = loadedStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.getInt("Channel 999/Settings", "Key3", 0));
}
BENCHMARK(BM_StoreGetInt);

void BM_StoreGetIntMissingKey(benchmark::State& state) {
    config::IniFileStore& store = loadedStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.getInt("Channel 999/Settings", "NoSuchKey", 7));
}
BENCHMARK(BM_StoreGetIntMissingKey);

void BM_SectionGetBool(benchmark::State& state) {
    config::IniFileStore& store = loadedStore();
    config::ReadLockedStoreSection section(store, "Channel 500/Settings");
    for (auto _ : state) benchmark::DoNotOptimize(section->getBool("Enabled", false));
}
BENCHMARK(BM_SectionGetBool);

void BM_StoreGetString(benchmark::State& state) {
    config::IniFileStore& store = loadedStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.getString("Channel 500/Settings", "Key1", ""));
}
BENCHMARK(BM_StoreGetString);

void BM_StoreGetBoolFourThreads(benchmark::State& state) {
    config::IniFileStore& store = loadedStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.getBool("Channel 500/Settings", "Enabled", false));
}
BENCHMARK(BM_StoreGetBoolFourThreads)->Threads(4);

void BM_Load1MB(benchmark::State& state) {
    const std::string& path = bigFile();
    const auto size = std::filesystem::file_size(path);
    config::IniFileStore store;
    for (auto _ : state) store.load(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["fileBytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Load1MB)->Unit(benchmark::kMillisecond);

void BM_Save1MB(benchmark::State& state) {
    config::IniFileStore store;
    store.load(bigFile());
    const std::string path = scratch().file("saved.ini");
    for (auto _ : state) store.saveAs(path, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_Save1MB)->Unit(benchmark::kMillisecond);

}  // namespace
