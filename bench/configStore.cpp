// The configuration store's hot paths: the typed getters on a loaded store
// (the most called accessors of the program) and loading and saving a
// settings file of 1 MB; and the heap a channel's file costs while its
// channel is loaded (BM_ChannelFilesHeap), against the file's own size.

#include "config/iniFileStore.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// A channel's file as a round leaves it: four sections, 48 keys, most
// values flags and counts, a few times, a GUID, URLs and a date.
std::string channelFileText(int n) {
    const std::string time = std::to_string(1797735851 + n);
    std::string text = "[Config]\nChannelGuid=2B70779E-3287-4F27-874F-" + std::to_string(100000000000 + n) +
                       "\nLocalChannelId=" + std::to_string(n + 1) +
                       "\nPreferredDescription=\nPreferredDisplayName=\nPreferredHomeUrl=\nPreferredImageHeight=-1\n"
                       "PreferredImageUrl=\nPreferredImageWidth=-1\nRssChannelUrl=http://127.0.0.1:42219/f/" +
                       std::to_string(n) + "\nSmartSubscribeSettings=\nSoapRequestFilename=\n";
    text += "[Desktop Settings]\nCachedUnviewedFeedItemCount=-1\nLastNewItemTime=" + time + "\n";
    text += "[Settings]\n";
    for (const char* key :
         {"AdditionalSgmlEntityDecoding=0", "AllowEmbeddedMultimedia=0", "AllowEmptyFeeds=1", "AllowSVG=0",
          "ArchiveTime=-1", "AutoSetStrictItemUniqueness=1", "AutoUpdateInterval=86400",
          "ChannelSummaryTemplateFilename=", "EnableOfflineFeedItems=0", "EnableSafeFeedContent=1", "EncodingOverride=",
          "ExcludeFromSearch=0", "FeedItemDescriptionFormat=-1", "HtmlStripperAdjustmentCmds=",
          "IsAutoDownloadEnabled=1", "IsAutoUpdateEnabled=1", "KeepOfflineFeedItemsInterval=7",
          "OfflineFeedItemDownloadFlags=0", "ShowCompactChannelSummary=0", "ShowFeedItemsMode=-1",
          "ShowFeedItemsWindow=0", "SpecificUpdateTime=0", "StrictItemUniqueness=0", "TrackRevisedItems=0"})
        text += std::string(key) + "\n";
    text += "[State]\nCreationTime=" + time + "\nHttpETag=\"" + std::to_string(n) +
            "-1\"\nHttpLastModified=Tue, 15 Dec 2026 10:00:00 GMT\nLastFeed_DisplayName=doten grilotensil " +
            std::to_string(n) + "%0A*0\nLastFetchTime=" + time + "\nLastHouseKeepingTime=" + time +
            "\nLastSuccessfulUpdateTime=" + time +
            "\nLastUpdateWasUserRequested=0\nNConsecutiveUpdateErrors=0\nTotalChannelsUpdates=2\n"
            "TotalFeedItemsReceived=0\n";
    return text;
}

constexpr int kChannels = 1000;

const std::vector<std::string>& channelFiles() {
    static const std::vector<std::string> paths = [] {
        std::filesystem::create_directories(scratch().file("Channels"));
        std::vector<std::string> made;
        for (int n = 0; n < kChannels; ++n) {
            made.push_back(scratch().file("Channels/c" + std::to_string(n) + ".channel"));
            std::ofstream(made.back()) << channelFileText(n);
        }
        return made;
    }();
    return paths;
}

// The heap in use, headers and rounding of the allocator included.
size_t heapInUse() { return mallinfo2().uordblks; }

// The channel files loaded as the start loads them, each into a store the
// channel keeps, then one update's writes to each (a save token, as the
// round takes, and its state keys changed: the token's release compacts).
// Counters: the heap per channel after the load and after the writes, and
// the file's bytes.
void BM_ChannelFilesHeap(benchmark::State& state) {
    const std::vector<std::string>& files = channelFiles();
    double loaded = 0, written = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        std::vector<std::unique_ptr<config::IniFileStore>> stores;
        stores.reserve(files.size());
        for (const std::string& file : files) {
            stores.push_back(std::make_unique<config::IniFileStore>());
            stores.back()->load(tools::FilePath(file));
        }
        loaded = static_cast<double>(heapInUse() - before - stores.capacity() * sizeof(void*)) / kChannels;
        int n = 0;
        for (const auto& store : stores) {
            config::WriteLockedStoreSection section(*store, "State");
            section->setInt64("LastFetchTime", 1797739851 + n);
            section->setVal("HttpETag", "\"" + std::to_string(n++) + "-2\"");
            section->setInt("TotalChannelsUpdates", 3);
            section->setVal("HttpLastModified", "Wed, 16 Dec 2026 10:00:00 GMT");
        }
        written = static_cast<double>(heapInUse() - before - stores.capacity() * sizeof(void*)) / kChannels;
    }
    state.counters["heapPerChannel"] = loaded;
    state.counters["heapPerChannelAfterWrites"] = written;
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(files.front()));
}
BENCHMARK(BM_ChannelFilesHeap)->Unit(benchmark::kMillisecond);

}  // namespace
