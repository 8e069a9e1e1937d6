// Loading a config.ini of 5,000 keys into the global options: the file
// read into the user's store and every section loaded from it, as at the
// program's start. The anchor, run in the same iteration, is the bare
// config::IniFileStore load of the same file ("x_store" is the options'
// time over the anchor's); times are wall-clock.

#include "options/globalOptions.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "tools/fileSystem.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kKeys = 5000;

struct Profile {
    std::string root;
    tools::FilePath file;
    size_t keys = 0;

    options::GlobalOptionsEnvironment environment(config::Store& store) const {
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        env.installDir = tools::DirPath(root + "/install/");
        env.reportsDir = tools::DirPath(root + "/reports/");
        env.channelFiles = [] { return std::vector<tools::FilePath>(); };
        return env;
    }

    // A profile as a first start writes it, then grown to 5,000 keys with
    // folders, excluded pages, saved queries and menu items.
    Profile() {
        char pattern[] = "/tmp/rivno-bench-options-XXXXXX";
        root = mkdtemp(pattern);
        file = tools::FilePath(root + "/config.ini");
        config::IniFileStore store;
        store.load(file);
        options::GlobalOptions first(environment(store));
        first.load();
        store.save(true);
        keys = countKeys(store);
        int n = 0;
        while (keys < kKeys) {
            const std::string i = std::to_string(n++);
            store.setVal("Channel Folders", "Node-0." + std::to_string(9 + n), "{f" + i + "}:Folder " + i);
            store.setVal("Auto-discovery", "ExcludeUrl-" + std::to_string(n), "http://site" + i + ".test/page");
            store.setVal("Saved Query Strings", std::to_string(n), "query number " + i);
            store.setVal("IE Context Menu Items", "Item" + i, "Caption " + i);
            keys += 4;
        }
        store.save(true);
    }
    ~Profile() { tools::deleteDirectory(tools::DirPath(root + "/")); }

    static size_t countKeys(config::Store& store) {
        size_t count = 0;
        store.forEachKey(
            [](config::StoreSection*, const std::string&, const std::string&, void* user) {
                ++*static_cast<size_t*>(user);
                return true;
            },
            &count);
        return count;
    }
};

void BM_LoadGlobalOptions5000Keys(benchmark::State& state) {
    Profile profile;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            config::IniFileStore store;
            store.load(profile.file);
            options::GlobalOptions loaded(profile.environment(store));
            loaded.load();
            if (loaded.autoDiscovery().getExcludedUrls().size() < 1000) state.SkipWithError("the options lack keys");
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        ours += seconds;

        start = Clock::now();
        {
            config::IniFileStore bare;
            bare.load(profile.file);
            benchmark::DoNotOptimize(bare.isDirty());
        }
        anchor += secondsSince(start);
    }
    state.counters["keys"] = static_cast<double>(profile.keys);
    state.counters["store_ms"] = anchor / static_cast<double>(state.iterations()) * 1e3;
    if (anchor > 0) state.counters["x_store"] = ours / anchor;
}
BENCHMARK(BM_LoadGlobalOptions5000Keys)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
