// Channel updates end to end: 1,000 RSS channels on a loopback server that
// answers each request after 100 ms, updated by the channel manager's
// threads at concurrency 10 (fetch, parse, save to the archive, events),
// next to the curl tool fetching the same URLs with --parallel
// --parallel-max 10 --parallel-immediate. Passes: every feed changed (50 items each), then every
// feed unchanged (304). Also the scheduler's queue rebuilt for 10,000
// channels, and the time one update adds to its transfer. The rates, the
// CPU per 1,000 channels (the process's; the farm serves from a process of
// its own), the bytes written per 1,000 and the ratio to curl are printed
// after the run, and the CPU beside curl's own (its 200s, and its 304s with
// the ETags sent back).

#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "config/delayedSave.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "feedFarm.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"
#include "xsqlite/databaseConn.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testing_support::LoopbackHttpServer;

namespace {

using bench_support::FeedFarm;

constexpr int kChannels = FeedFarm::kFeeds;
constexpr int kItems = FeedFarm::kItems;

std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The farm runs in a process of its own: this process's CPU is the
// updating side's.
double updateCpuSeconds() { return processCpuSeconds(); }

// The bytes this process has handed to write calls so far (/proc/self/io's
// wchar): the archive's log frames, its checkpoints and the channel files.
// Unlike the CPU, the same from run to run.
double writtenMegabytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    double bytes = 0;
    while (in >> key >> bytes)
        if (key == "wchar:") return bytes / 1e6;
    return 0;
}

double seconds() { return static_cast<double>(platform::monotonicNanos()) / 1e9; }

// Forked at the first call, which main makes before any thread starts.
FeedFarm& farm() {
    static FeedFarm f{FeedFarm::OwnProcess{}};
    return f;
}

class EndCounter : public channels::EventListener {
public:
    EndCounter() : channels::EventListener("EndCounter") {}
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent& event) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++ends;
        if (!event.isUpdatedOk()) ++failures;
        changed.notify_all();
    }
    void onNewFeedItem(const channels::NewFeedItemEvent&) override { ++newItems; }
    bool waitFor(int count, double timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(static_cast<int>(timeout * 1000)),
                                [&] { return ends >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int ends = 0;
    int failures = 0;
    std::atomic<int> newItems{0};
};

struct Profile {
    testing_support::TempDir dir;
    config::MemoryStore debug{"debug.ini"};
    EndCounter counter;
    std::unique_ptr<channels::ChannelManager> manager;
    Profile() {
        tools::createDirectory(tools::DirPath(dir.path() + "/Channels/"));
        tools::createDirectory(tools::DirPath(dir.path() + "/Logs/"));
        archive::DatabaseConn::registerSqlFunctions();
        archive2::createArchiveDb(tools::FilePath(dir.file("archive.db"))).reset();
        for (int n = 0; n < kChannels; ++n)
            dir.write("Channels/c" + std::to_string(n) + ".channel", "[Config]\nRssChannelUrl=" + farm().url(n) + "\n");
        manager = std::make_unique<channels::ChannelManager>(tools::DirPath(dir.path() + "/Channels/"),
                                                             tools::DirPath(dir.path() + "/Logs/"), nullptr);
        // RIVNO_BENCH_DEBUG=<key>=<number>: one debug setting of the
        // channel manager, to compare two values in two runs.
        if (const char* setting = std::getenv("RIVNO_BENCH_DEBUG"); setting && std::strchr(setting, '=')) {
            const std::string text = setting;
            debug.setInt("Debug", text.substr(0, text.find('=')), std::stoi(text.substr(text.find('=') + 1)));
        }
        manager->setDebugStore(&debug);
        manager->setArchiveDatabasePath(tools::FilePath(dir.file("archive.db")));
        manager->addHandler(&counter);
    }
    ~Profile() {
        manager->stop(30, nullptr);
        manager->removeHandler(&counter);
    }
};

// The last end event comes just before its channel leaves the running set;
// a new round asked for earlier would merge into that update.
void waitUntilIdle(channels::ChannelManager& manager) {
    while (manager.getQueuedChannelCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// cpu is the updating side's, farmCpu the feed farm's over the same pass.
void recordPass(const char* key, double wall, double cpu, double farmCpu, double written, int channels,
                benchmark::State& state) {
    results()[std::string(key) + "Rate"] = channels / wall * 60;
    results()[std::string(key) + "Written"] = written / channels * 1000;
    results()[std::string(key) + "Cpu"] = cpu / channels * 1000;
    results()[std::string(key) + "FarmCpu"] = farmCpu / channels * 1000;
    state.counters["channels/min"] = channels / wall * 60;
    state.counters["cpu s/1000"] = cpu / channels * 1000;
}

void BM_UpdatePasses(benchmark::State& state) {
    // As in the program: the engine runs the delayed-save thread, so that a
    // channel file written after each update costs one write per burst.
    config::Store::setDefaultDelayedSaveInterval(5);
    config::startDelayedSaveWorkerThread(nullptr);
    for (auto _ : state) {
        farm().version = 1;
        Profile profile;
        // Full pass: the start-up pass finds every channel due.
        double cpu = updateCpuSeconds();
        double farmCpu = farm().cpuSeconds();
        double written = writtenMegabytes();
        double start = seconds();
        profile.manager->start(1, 10, false);
        if (!profile.counter.waitFor(kChannels, 600)) state.SkipWithError("first pass did not end");
        recordPass("full", seconds() - start, updateCpuSeconds() - cpu, farm().cpuSeconds() - farmCpu,
                   writtenMegabytes() - written, kChannels,
                   state);
        if (profile.counter.failures != 0 || profile.counter.newItems != kChannels * kItems)
            state.SkipWithError("first pass lost updates or items");

        // Every feed changed again.
        waitUntilIdle(*profile.manager);
        farm().version = 2;
        cpu = updateCpuSeconds();
        farmCpu = farm().cpuSeconds();
        written = writtenMegabytes();
        start = seconds();
        profile.manager->updateAllChannels(false);
        if (!profile.counter.waitFor(2 * kChannels, 600)) state.SkipWithError("changed pass did not end");
        recordPass("changed", seconds() - start, updateCpuSeconds() - cpu, farm().cpuSeconds() - farmCpu,
                   writtenMegabytes() - written, kChannels,
                   state);

        // Nothing changed: every answer is a 304.
        waitUntilIdle(*profile.manager);
        cpu = updateCpuSeconds();
        farmCpu = farm().cpuSeconds();
        written = writtenMegabytes();
        start = seconds();
        profile.manager->updateAllChannels(false);
        if (!profile.counter.waitFor(3 * kChannels, 600)) state.SkipWithError("304 pass did not end");
        recordPass("notModified", seconds() - start, updateCpuSeconds() - cpu, farm().cpuSeconds() - farmCpu,
                   writtenMegabytes() - written, kChannels,
                   state);
        if (profile.counter.newItems != 2 * kChannels * kItems) state.SkipWithError("the 304 pass raised new items");

        // The stop right after a pass, in the feed engine's order: the
        // delayed saves (every channel changed in the pass) first, then the
        // channel manager.
        waitUntilIdle(*profile.manager);
        start = seconds();
        if (!config::stopDelayedSaveWorkerThread(30).empty()) state.SkipWithError("channel files not saved");
        profile.manager->stop(30, nullptr);
        results()["stopSeconds"] = seconds() - start;
        state.counters["stop s"] = results()["stopSeconds"];
    }
    config::stopDelayedSaveWorkerThread(30);
}
BENCHMARK(BM_UpdatePasses)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

// The curl tool over the same URLs (FeedFarm::runCurl); its own CPU per
// 1,000 URLs goes under key + "Cpu". Conditional: every answer is a 304.
void runCurl(benchmark::State& state, const std::string& key, bool conditional) {
    testing_support::TempDir dir;
    const std::string config = dir.file("urls.txt");
    farm().writeCurlConfig(config, conditional);
    farm().version = 1;
    for (auto _ : state) {
        const int notModifiedBefore = farm().notModified.load();
        try {
            const FeedFarm::CurlRun run = FeedFarm::runCurl(config);
            results()[key] = kChannels / run.seconds * 60;
            results()[key + "Cpu"] = run.cpuSeconds / kChannels * 1000;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        if (conditional && farm().notModified.load() - notModifiedBefore != kChannels)
            state.SkipWithError("curl's conditional requests were not all answered with a 304");
        state.counters["channels/min"] = results()[key];
        state.counters["cpu s/1000"] = results()[key + "Cpu"];
    }
}

void BM_CurlParallelImmediateAnchor(benchmark::State& state) { runCurl(state, "curlImmediateRate", false); }
BENCHMARK(BM_CurlParallelImmediateAnchor)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

// The same with the ETag of the served version sent back: curl's own CPU
// for 1,000 answers of 304, beside the all-304 pass's.
void BM_CurlNotModifiedAnchor(benchmark::State& state) { runCurl(state, "curlNotModifiedRate", true); }
BENCHMARK(BM_CurlNotModifiedAnchor)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_QueueRebuild10000(benchmark::State& state) {
    testing_support::TempDir dir;
    tools::createDirectory(tools::DirPath(dir.path() + "/Channels/"));
    channels::ChannelManager manager(tools::DirPath(dir.path() + "/Channels/"), tools::DirPath(dir.path() + "/"),
                                     nullptr);
    config::MemoryStore debug("debug.ini");
    manager.setDebugStore(&debug);
    for (int n = 0; n < 10000; ++n) {
        const std::string path =
            dir.write("Channels/q" + std::to_string(n) + ".channel",
                      "[Config]\nRssChannelUrl=http://127.0.0.1:9/" + std::to_string(n) +
                          "\n[State]\nLastFetchTime=" + std::to_string(1'700'000'000 + (n * 7919) % 86400) + "\n");
        auto store = std::make_unique<config::IniFileStore>();
        store->load(tools::FilePath(path));
        channels::Channel* channel = manager.createChannel(std::move(store), nullptr, nullptr);
        manager.addChannel(channel, true);
    }
    for (auto _ : state) manager.rebuildChannelQueue(false, true);
    if (manager.getChannelQueue().size() != 10000) state.SkipWithError("queue incomplete");
    manager.setState(channels::ChannelManager::STARTING);
    manager.setState(channels::ChannelManager::ACTIVE);
    manager.stop(10, nullptr);
}
BENCHMARK(BM_QueueRebuild10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// From a request to the end of its update (fetch, parse, save, events) for
// one channel whose server answers at once, next to the bare transfer of
// the same feed through the HTTP client: the difference is what the update
// side adds to a transfer.
void BM_RequestToSaved(benchmark::State& state) {
    const std::string body = FeedFarm::feed(0, 1);
    std::atomic<int> version{0};
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        // A new feed every time, so that every update parses and saves.
        const int v = ++version;
        std::string changed = body;
        const std::string tag = "<guid>0-1-";
        for (size_t at = changed.find(tag); at != std::string::npos; at = changed.find(tag, at + 1))
            changed.insert(at + tag.size(), std::to_string(v) + "x");
        return LoopbackHttpServer::reply(200, "OK", changed);
    });
    channels::Channel* channel = nullptr;
    testing_support::TempDir dir;
    archive::DatabaseConn::registerSqlFunctions();
    tools::createDirectory(tools::DirPath(dir.path() + "/Channels/"));
    tools::createDirectory(tools::DirPath(dir.path() + "/Logs/"));
    archive2::createArchiveDb(tools::FilePath(dir.file("archive.db"))).reset();
    dir.write("Channels/one.channel", "[Config]\nRssChannelUrl=" + server.url("/one") + "\n");
    config::MemoryStore debug("debug.ini");
    EndCounter counter;
    channels::ChannelManager manager(tools::DirPath(dir.path() + "/Channels/"), tools::DirPath(dir.path() + "/Logs/"),
                                     nullptr);
    manager.setDebugStore(&debug);
    manager.setArchiveDatabasePath(tools::FilePath(dir.file("archive.db")));
    manager.addHandler(&counter);
    manager.start(1, 10, false);
    if (!counter.waitFor(1, 30)) state.SkipWithError("the first update did not end");
    waitUntilIdle(manager);
    channel = manager.getChannels().at(0);
    double updateSeconds = 0;
    int n = 1;
    for (auto _ : state) {
        const double start = seconds();
        channel->requestUpdate(channels::kUpdateUserRequested, nullptr);
        if (!counter.waitFor(++n, 30)) state.SkipWithError("an update did not end");
        updateSeconds += seconds() - start;
        waitUntilIdle(manager);
    }
    manager.stop(30, nullptr);
    manager.removeHandler(&counter);
    net::InternetConn conn;
    conn.open(false);
    double transferSeconds = 0;
    for (int64_t i = 0; i < state.iterations(); ++i) {
        net::HttpGetRequest request(server.url("/one"));
        const double start = seconds();
        conn.sendHttpRequest(request);
        transferSeconds += seconds() - start;
    }
    const double iterations = static_cast<double>(state.iterations());
    results()["requestToSavedMs"] = updateSeconds / iterations * 1000;
    results()["transferMs"] = transferSeconds / iterations * 1000;
    state.counters["update ms"] = results()["requestToSavedMs"];
    state.counters["transfer ms"] = results()["transferMs"];
}
BENCHMARK(BM_RequestToSaved)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    farm();
    // Nothing here reads the user's profile; a throw-away one makes sure.
    testing_support::TempDir home;
    // The archive's connections as the feed engine opens them: the basic
    // option "SQLiteSynchronousMode" is 1 unless the user changes it.
    xsqlite::setSynchronousMode(1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& r = results();
    auto value = [&](const char* key) { return r.count(key) ? r.at(key) : 0.0; };
    // The farm's process's CPU is reported apart.
    std::printf("Full pass: %.0f channels/min, %.2f CPU-s per 1,000 channels (goal <= 3; the farm's own %.2f), "
                "%.1f MB written\n",
                value("fullRate"), value("fullCpu"), value("fullFarmCpu"), value("fullWritten"));
    std::printf("Changed pass: %.0f channels/min, %.2f CPU-s per 1,000 channels (the farm's own %.2f), %.1f MB written\n",
                value("changedRate"), value("changedCpu"), value("changedFarmCpu"), value("changedWritten"));
    std::printf("All-304 pass: %.0f channels/min, %.2f CPU-s per 1,000 channels (goal <= 1; the farm's own %.2f), "
                "%.1f MB written\n",
                value("notModifiedRate"), value("notModifiedCpu"), value("notModifiedFarmCpu"),
                value("notModifiedWritten"));
    std::printf("Stop after the all-304 pass (every channel file to save): %.2f s\n", value("stopSeconds"));
    std::printf("One update from request to saved: %.2f ms ; the bare transfer: %.2f ms ; added: %.2f ms\n",
                value("requestToSavedMs"), value("transferMs"), value("requestToSavedMs") - value("transferMs"));
    const double curl = value("curlImmediateRate");
    std::printf("curl --parallel-immediate: %.0f channels/min", curl);
    if (curl > 0)
        std::printf(" ; full pass / curl %.3f ; changed pass / curl %.3f ; all-304 pass / curl %.3f",
                    value("fullRate") / curl, value("changedRate") / curl, value("notModifiedRate") / curl);
    std::printf("\n");
    // The updating side's CPU beside the curl tool's own for the same
    // transfers (curl runs in a process of its own; the farm's CPU is in
    // neither figure).
    const double curlCpu = value("curlImmediateRateCpu");
    const double curlNotModifiedCpu = value("curlNotModifiedRateCpu");
    std::printf("curl's own CPU per 1,000: %.2f s (200s), %.2f s (304s)", curlCpu, curlNotModifiedCpu);
    if (curlCpu > 0 && curlNotModifiedCpu > 0)
        std::printf(" ; full pass CPU / curl %.1f ; all-304 pass CPU / curl (304s) %.1f", value("fullCpu") / curlCpu,
                    value("notModifiedCpu") / curlNotModifiedCpu);
    std::printf("\n");
    return 0;
}
