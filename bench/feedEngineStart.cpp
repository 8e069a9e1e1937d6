// The feed engine's start with 1,000 channels, up to the channel manager's
// started event, and its stop once the services are idle (the channel
// files saved); next to the
// plain work underneath (reading the same channel files and opening the
// archive with bare SQLite), with the ratio printed after the run. The
// start is timed twice: on a profile that has started with this version
// before, and on its first start with it, where the one-time conversions
// rewrite every channel file before the engine starts.

#include "channels/channelEvents.h"
#include "config/delayedSave.h"
#include "config/iniFileStore.h"
#include "feedEngine/engineStartup.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/localPortListener.h"
#include "options/globalOptions.h"
#include "options/upgradeKeys.h"
#include "platform/event.h"
#include "users/userProfile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kChannels = 1000;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::map<std::string, double>& seconds() {
    static std::map<std::string, double> s;
    return s;
}

struct Listener : channels::EventListener {
    Listener() : channels::EventListener("bench") {}
    std::atomic<bool> started{false};
    std::atomic<bool> idle{false};
    void onChannelManagerStarted(const channels::ChannelManagerStartedEvent&) override { started = true; }
    void onChannelManagerIdle(const channels::ChannelManagerIdleEvent&) override { idle = true; }
};

// A fresh machine folder with the channel files; their feeds are on a
// port nobody listens on, so each update ends at once. upgraded: the
// profile has started with this version before; otherwise this is its
// first start with it, and the one-time conversions run first.
std::string makeMachine(bool upgraded) {
    char folder[] = "/tmp/rivno-bench-XXXXXX";
    const std::string root = ::mkdtemp(folder);
    std::filesystem::create_directories(root + "/install");
    std::filesystem::create_directories(root + "/cfg/rivno/Channels");
    std::filesystem::create_directories(root + "/data/rivno");
    const std::string configIni = root + "/cfg/rivno/config.ini";
    std::ofstream(configIni) << "[System]\nVersion=3.4.1\n[Global Options]\nAppServerPortNo=0\n";
    if (upgraded) options::markAutoUpgradesDone(tools::FilePath(configIni));
    std::ofstream(root + "/data/rivno/debug.ini")
        << "[Debug]\nChannelQueueCheckInterval=1\nMaxLocalPortListenerAutoAssignAttempts=0\n"
           "DefaultStoreDelayedSaveInterval=1\n";
    for (int i = 0; i < kChannels; ++i)
        std::ofstream(root + "/cfg/rivno/Channels/c" + std::to_string(i) + ".channel")
            << "[Config]\nRssChannelUrl=http://127.0.0.1:9/feed/" << i << "\n";
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    return root;
}

// Arg 1: a later start (the conversions done); arg 0: the first start
// with this version, which converts every channel file once.
void BM_EngineStartAndStop(benchmark::State& state) {
    const bool upgraded = state.range(0) != 0;
    const std::string suffix = upgraded ? "" : "_first";
    for (auto _ : state) {
        const std::string root = makeMachine(upgraded);
        {
            users::UserProfile profile;
            users::setCurrentProfile(&profile);
            users::initGlobalUserProfile(tools::DirPath(root + "/install/"));
            feedEngine::HeadlessFeedEngineNotify notify;
            options::GlobalOptions options;
            platform::Event shutdown(platform::Event::Reset::Manual, false);
            Listener listener;
            auto engine = std::make_unique<feedEngine::FeedEngine>();
            feedEngine::FeedEngine::setCurrent(engine.get());

            const double start = nowSeconds();
            feedEngine::EngineStartup startup;
            startup.profile = &profile;
            startup.notify = &notify;
            startup.shutdownEvent = &shutdown;
            startup.options = &options;
            startup.startupLogging = false;
            startup.appListener = &listener;
            feedEngine::startEngine(*engine, startup);
            while (!listener.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double started = nowSeconds();
            while (!listener.idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Idle services: the updated channels' delayed saves are written
            // too. Each is a flushed file, so on a slow disk the backlog
            // outlasts the updates by far; it is measured on its own.
            const double idle = nowSeconds();
            config::internal::DelayedSaveWorkerThread& saves = config::internal::delayedSaveWorker();
            while (saves.queueLength() > 0 && nowSeconds() - idle < 120)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seconds()["backlog" + suffix] = nowSeconds() - idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double stopStart = nowSeconds();
            feedEngine::stopEngine(*engine);
            const double stopped = nowSeconds();
            feedEngine::LocalPortListener::instance().stop();
            seconds()["start" + suffix] = started - start;
            seconds()["stop" + suffix] = stopped - stopStart;
            state.counters["start_s"] = started - start;
            state.counters["stop_s"] = stopped - stopStart;
            feedEngine::FeedEngine::setCurrent(nullptr);
            engine.reset();
            users::setCurrentProfile(nullptr);
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}
BENCHMARK(BM_EngineStartAndStop)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain work: every channel file read whole, the archive opened and
// asked for its items with bare SQLite.
void BM_PlainFilesAndSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const std::string root = makeMachine(true);
        const double start = nowSeconds();
        size_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root + "/cfg/rivno/Channels")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            bytes += text.str().size();
        }
        sqlite3* db = nullptr;
        sqlite3_open_v2((root + "/data/rivno/archive.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS item(id INTEGER PRIMARY KEY);"
                     "SELECT count(*) FROM item;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        seconds()["plain"] = nowSeconds() - start;
        benchmark::DoNotOptimize(bytes);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}
BENCHMARK(BM_PlainFilesAndSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& s = seconds();
    if (s["plain"] > 0)
        std::printf(
            "Engine start with %d channels: %.3f s (plain files and SQLite: %.3f s, ratio %.1f); stop when idle: %.3f "
            "s (the delayed saves of the updates were written %.3f s after idle)\n",
            kChannels, s["start"], s["plain"], s["start"] / s["plain"], s["stop"], s["backlog"]);
    if (s["plain"] > 0 && s["start_first"] > 0)
        std::printf(
            "First start of this version with %d channels (one-time conversions of every channel file): %.3f s "
            "(plain files and SQLite: %.3f s, ratio %.1f)\n",
            kChannels, s["start_first"], s["plain"], s["start_first"] / s["plain"]);
    return 0;
}
