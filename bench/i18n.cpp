// Localised string lookups: the cached path every message takes, on one
// thread and on eight, and the first lookups through a LANG file.

#include "i18n/iniFile.h"
#include "i18n/istring.h"
#include "i18n/langFileResourceBundle.h"
#include "i18n/resourceBundleChain.h"
#include "i18n/stringTable.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Ids 50000 to 50004 are the ones cachedLookup cycles through, so they must stay consecutive.
// 50005 serves indexedLookup, and its text names 50001 and 50006, which are entries here too.
const i18n::StringTableEntry entries[] = {
    {50000, "Can't open file %1"},
    {50001, "Channel updates are being delayed (%1 seconds left)."},
    {50002, "Last updated: %1 - %2 errors"},
    {50003, "Item content unavailable: %1"},
    {50004, "The request has timed out."},
    {50005, "[*:50001:1>50006:*]"},
    {50006, "Channel updates are being delayed (1 second left)."},
};
const i18n::StringTableRegistration registration(entries);

// The benchmark never reads the user's real registry.
const bool privateRegistry = (platform::Registry::setCurrentUserFile("/nonexistent/rivno-bench/registry.ini"), true);

// The static is initialised once even when the eight threads of cachedLookup arrive together, and
// they then share the one chain. It is never deleted, so no destructor runs at exit.
i18n::ResourceBundleChain& chain() {
    static auto* c = new i18n::ResourceBundleChain("bench");
    return *c;
}

void cachedLookup(benchmark::State& state) {
    (void)privateRegistry;
    int32_t i = 0;
    for (auto _ : state) {
        i18n::istringBase s(50000 + i, chain());
        benchmark::DoNotOptimize(s.data());
        // Each thread has its own i, which runs 0, 1, 2, 3, 4, 0, so the ids stay within 50000 to
        // 50004.
        i = (i + 1) % 5;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(cachedLookup);
BENCHMARK(cachedLookup)->Threads(8)->UseRealTime();

void cachedLookupAndFormat(benchmark::State& state) {
    const std::string path = "/var/lib/feeds/example.channel";
    for (auto _ : state) {
        i18n::istringBase s(50000, chain());
        benchmark::DoNotOptimize(s.format(path).data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(cachedLookupAndFormat);

void indexedLookup(benchmark::State& state) {
    int32_t i = 0;
    for (auto _ : state) {
        i18n::istringBase s(50005, chain(), i);
        benchmark::DoNotOptimize(s.data());
        // Flips the index between 0 and 1, so both are looked up equally often.
        i ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(indexedLookup);

// 2000 distinct ids through a fresh LANG file bundle over a 2000-entry
// file with a symbol map.
void langFileFirstLookups(benchmark::State& state) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/rivno-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string lang = std::string(folder) + "/rivno.deu.lang";
    {
        // The inner block closes both streams, which flushes them to disk before the bundle opens
        // the file.
        std::ofstream l(lang), m(std::string(folder) + "/rivno.deu.smap");
        l << "[Config]\nType=Rivno LANG file\n[Strings]\n";
        m << "[Module: bench]\n";
        for (int i = 0; i < 2000; ++i) {
            // Odd ids take two steps: for i = 1 the map has 60001=SYMBOL_1 and the LANG file has
            // SYMBOL_1 with the text. Even ids such as 60002 stand in the LANG file directly.
            if (i % 2) {
                m << 60000 + i << "=SYMBOL_" << i << "\n";
                l << "SYMBOL_" << i << "=Symbol text number " << i << " with %1\n";
            } else {
                l << 60000 + i << "=Plain text number " << i << "\n";
            }
        }
    }
    for (auto _ : state) {
        i18n::clearIniFileCache();  // the files are parsed within the measurement
        i18n::LangFileResourceBundle bundle("bench");
        bundle.open(lang, nullptr);
        std::string text;
        for (int i = 0; i < 2000; ++i) benchmark::DoNotOptimize(bundle.getString(60000 + i, text));
    }
    // One iteration makes 2000 lookups, so the rate is per lookup, with the opening of the bundle
    // spread over them.
    state.SetItemsProcessed(state.iterations() * 2000);
    std::filesystem::remove_all(folder);
}
BENCHMARK(langFileFirstLookups)->Unit(benchmark::kMillisecond);

}  // namespace
