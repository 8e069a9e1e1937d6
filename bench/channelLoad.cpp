// Loading a channels folder of many channel files: the time of one whole
// load and the heap each loaded channel keeps.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/delayedSave.h"
#include "config/store.h"
#include "tools/fileSystem.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

struct ChannelFolder {
    std::string root;
    tools::DirPath channels;
    tools::DirPath logs;

    // addressOnly: each file holds only its feed's address, as a channel
    // made by a script or an import before the program's first start.
    explicit ChannelFolder(int count, bool addressOnly = false) {
        char pattern[] = "/tmp/rivno-channelLoad-XXXXXX";
        root = mkdtemp(pattern);
        channels = tools::DirPath(root + "/Channels/");
        logs = tools::DirPath(root + "/Logs/");
        tools::createDirectory(channels);
        tools::createDirectory(logs);
        for (int i = 0; i < count; ++i) {
            std::ofstream out(channels.str() + "feed" + std::to_string(i) + ".channel");
            if (addressOnly) {
                out << "[Config]\nRssChannelUrl=http://feeds" << i << ".example.test/rss.xml\n";
                continue;
            }
            out << "[Config]\nLocalChannelId=" << 1000 + i << "\nChannelGuid={00000000-0000-0000-0000-"
                << std::to_string(100000000000LL + i) << "}\nRssChannelUrl=http://feeds" << i
                << ".example.test/rss.xml\nPreferredDisplayName=Feed number " << i
                << "\n[Settings]\nAutoUpdateInterval=60\nArchiveTime=30\nChannelFolder-1=ROOT\n"
                   "[State]\nLastFetchTime=1797089400\nLastSuccessfulUpdateTime=1797089400\n"
                   "HttpLastModified=Sat, 12 Dec 2026 15:30:00 GMT\nHttpETag=\"abc\"\nTotalChannelsUpdates=12\n";
        }
    }
    ~ChannelFolder() { tools::deleteDirectory(tools::DirPath(root + "/")); }
};

void stopManager(channels::ChannelManager& manager) {
    manager.setState(channels::ChannelManager::STARTING);
    manager.setState(channels::ChannelManager::ACTIVE);
    manager.stop(1, nullptr);
}

void BM_LoadChannels(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ChannelFolder folder(count);
    config::MemoryStore debug("debug.ini");
    double bytesPerChannel = 0;
    for (auto _ : state) {
        channels::ChannelManager manager(folder.channels, folder.logs, nullptr);
        manager.setDebugStore(&debug);
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        manager.loadChannels();
        const size_t after = mallinfo2().uordblks;
        state.PauseTiming();
        if (manager.getChannelCount() != static_cast<size_t>(count)) state.SkipWithError("channels missing");
        bytesPerChannel = static_cast<double>(after - before) / count;
        stopManager(manager);
        state.ResumeTiming();
    }
    state.counters["bytesPerChannel"] = bytesPerChannel;
}
BENCHMARK(BM_LoadChannels)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A first start: every file holds only its address, so each channel gets
// its GUID and saves all its keys as it loads, and the saves queue on the
// delayed-save worker as in the program. The load runs on a thread of its
// own, as the program's channel schedule does. The heap it keeps a channel
// (in use after the load) and the small freed blocks it leaves in the
// allocator's fast bins (holes the load's later blocks did not reuse) are
// the channel count's share of a round's peak. (What the heap took from the
// system is no measure here: the loading thread's heap stays from one run
// to the next.)
void BM_FirstLoadChannels(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    config::MemoryStore debug("debug.ini");
    double bytesPerChannel = 0;
    double fastBinBytesPerChannel = 0;
    // The program's interval: the saves queue rather than write at once.
    config::Store::setDefaultDelayedSaveInterval(5);
    config::startDelayedSaveWorkerThread(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<ChannelFolder>(count, true);
        channels::ChannelManager manager(folder->channels, folder->logs, nullptr);
        manager.setDebugStore(&debug);
        malloc_trim(0);
        const struct mallinfo2 before = mallinfo2();
        state.ResumeTiming();
        std::thread([&] { manager.loadChannels(); }).join();
        state.PauseTiming();
        const struct mallinfo2 after = mallinfo2();
        if (manager.getChannelCount() != static_cast<size_t>(count)) state.SkipWithError("channels missing");
        bytesPerChannel = (static_cast<double>(after.uordblks) - static_cast<double>(before.uordblks)) / count;
        fastBinBytesPerChannel = (static_cast<double>(after.fsmblks) - static_cast<double>(before.fsmblks)) / count;
        config::internal::delayedSaveWorker().flush(-1, nullptr);
        stopManager(manager);
        folder.reset();
        state.ResumeTiming();
    }
    config::stopDelayedSaveWorkerThread(-1);
    config::Store::setDefaultDelayedSaveInterval(0);
    state.counters["bytesPerChannel"] = bytesPerChannel;
    state.counters["fastBinBytesPerChannel"] = fastBinBytesPerChannel;
}
BENCHMARK(BM_FirstLoadChannels)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CachedNextUpdateTime(benchmark::State& state) {
    ChannelFolder folder(1);
    channels::ChannelManager manager(folder.channels, folder.logs, nullptr);
    manager.loadChannels();
    channels::Channel* channel = manager.getChannels().front();
    int64_t time = 0;
    bool skipping = false;
    channel->getNextUpdateTime(time, skipping);
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel->getNextUpdateTime(time, skipping));
    }
    stopManager(manager);
}
BENCHMARK(BM_CachedNextUpdateTime);

}  // namespace
