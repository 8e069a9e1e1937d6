// Loading a channels folder of many channel files: the time of one whole
// load and the heap each loaded channel keeps.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/store.h"
#include "tools/fileSystem.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace {

struct ChannelFolder {
    std::string root;
    tools::DirPath channels;
    tools::DirPath logs;

    explicit ChannelFolder(int count) {
        char pattern[] = "/tmp/rivno-channelLoad-XXXXXX";
        root = mkdtemp(pattern);
        channels = tools::DirPath(root + "/Channels/");
        logs = tools::DirPath(root + "/Logs/");
        tools::createDirectory(channels);
        tools::createDirectory(logs);
        for (int i = 0; i < count; ++i) {
            std::ofstream out(channels.str() + "feed" + std::to_string(i) + ".channel");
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
