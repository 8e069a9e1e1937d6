// What a plug-in channel update and a library hook call cost beside their
// outside anchors, in the same run:
// - one plug-in channel update (invocation file, channel save, the script
//   run with its captured feed) against a bare posix_spawn of the same
//   trivial script with its output read (the added milliseconds are the
//   update's own overhead);
// - one library hook call against a bare call of the same dlopen'ed entry
//   point and against a bare fork of this process;
// - the round trip to the process a library's calls run in, with a handler
//   that does nothing, against a bare call of that handler: what the
//   isolation alone costs.
// The hook library is the tests' one, built beside the benchmark.

#include "channels/channel.h"
#include "channels/channelHook.h"
#include "channels/channelHookAbi.h"
#include "channels/callHostProtocol.h"
#include "channels/channelHookLibrary.h"
#include "channels/channelManager.h"
#include "channels/channelUpdateReq.h"
#include "channels/pluginChannel.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

extern char** environ;

namespace {

std::map<std::string, double>& results() {
    static std::map<std::string, double> map;
    return map;
}

using Clock = std::chrono::steady_clock;

const char kScript[] =
    "#!/bin/sh\nprintf '<rss version=\"2.0\"><channel><title>t</title><item><title>a</title></item></channel></rss>'\n";

std::string hookLibrary() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    return std::filesystem::path(self).parent_path().string() + "/pluginScriptsHook.so";
}

// A copy of the library that passes the owner and mode check.
std::string privateCopy(const testing_support::TempDir& dir, const std::string& from) {
    const std::string to = dir.path() + "/hook.so";
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    return to;
}

void BM_PluginChannelUpdate(benchmark::State& state) {
    testing_support::TempDir dir;
    const tools::DirPath channelsDir(dir.path() + "/Channels/"), logsDir(dir.path() + "/Logs/");
    tools::createDirectory(channelsDir);
    tools::createDirectory(logsDir);
    const std::string script = dir.write("plugin/feed.sh", kScript);
    ::chmod(script.c_str(), 0755);
    const std::string channelFile = dir.write("Channels/p.channel", "[Config]\nScriptFilename=" + script + "\n");
    config::MemoryStore debug("debug.ini");
    auto manager = std::make_unique<channels::ChannelManager>(channelsDir, logsDir, nullptr);
    manager->setDebugStore(&debug);
    auto store = std::make_unique<config::IniFileStore>();
    store->load(tools::FilePath(channelFile));
    channels::Channel* channel = manager->createChannel(std::move(store), nullptr, nullptr);
    manager->addChannel(channel, true);
    auto& plugin = dynamic_cast<channels::PluginChannel&>(*channel);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        channels::ChannelUpdateReq request(channel, nullptr, nullptr, nullptr);
        plugin.fetchFeed(request);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (request.getFeedData().empty()) state.SkipWithError("no feed");
    }
    results()["updateMs"] = seconds / double(state.iterations()) * 1000;
    manager->setState(channels::ChannelManager::STARTING);
    manager->setState(channels::ChannelManager::ACTIVE);
    manager->stop(1, nullptr);
}
BENCHMARK(BM_PluginChannelUpdate)->Unit(benchmark::kMillisecond)->Iterations(200);

// The anchor: the same script started bare, its output read to the end.
void BM_BareScriptSpawn(benchmark::State& state) {
    testing_support::TempDir dir;
    const std::string script = dir.write("feed.sh", kScript);
    ::chmod(script.c_str(), 0755);
    const std::string invocation = dir.write("invocation.ini", "[System]\n");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        int out[2];
        if (::pipe(out) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(invocation.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, script.c_str(), &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string feed;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) feed.append(buffer, size_t(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(feed.data());
    }
    results()["spawnMs"] = seconds / double(state.iterations()) * 1000;
}
BENCHMARK(BM_BareScriptSpawn)->Unit(benchmark::kMillisecond)->Iterations(200);

class BenchHook : public channels::DllChannelHook {
public:
    using channels::DllChannelHook::invokeEvent;
};

void BM_LibraryHookCall(benchmark::State& state) {
    const std::string from = hookLibrary();
    if (!std::filesystem::exists(from)) {
        state.SkipWithError("the hook library is not built");
        return;
    }
    testing_support::TempDir dir;
    const std::string library = privateCopy(dir, from);
    const std::string hookFile = dir.write("bench.hook", "[Config]\nScriptFilename=" + library + "\n");
    const std::string request = dir.write("request.ini", "[Config]\nCommand=ProcessEvent\nEventName=Bench\n");
    BenchHook hook;
    hook.loadDefinition(tools::FilePath(hookFile));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto [out, err] = hook.invokeEvent(nullptr, tools::FilePath(request));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (out.empty() || !err.empty()) state.SkipWithError("the call failed");
    }
    results()["hookUs"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_LibraryHookCall)->Unit(benchmark::kMicrosecond)->Iterations(500);

// Anchor: the same entry point called bare, with the same files.
void BM_BareLibraryCall(benchmark::State& state) {
    const std::string from = hookLibrary();
    if (!std::filesystem::exists(from)) {
        state.SkipWithError("the hook library is not built");
        return;
    }
    testing_support::TempDir dir;
    const std::string library = privateCopy(dir, from);
    const std::string request = dir.write("request.ini", "[Config]\nCommand=ProcessEvent\nEventName=Bench\n");
    const std::string outPath = dir.file("out.txt"), errPath = dir.file("err.txt");
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto getInfo =
        handle ? reinterpret_cast<get_channel_hook_info_fn>(::dlsym(handle, "get_channel_hook_info")) : nullptr;
    channel_hook_info info{};
    if (getInfo == nullptr || getInfo(CHANNEL_HOOK_ABI_VERSION, &info, "bench.hook") == 0) {
        state.SkipWithError("the library does not load");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::ofstream(outPath, std::ios::trunc).close();
        std::ofstream(errPath, std::ios::trunc).close();
        const int handled = info.process_event(request.c_str(), outPath.c_str(), errPath.c_str());
        std::ifstream in(outPath);
        std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (handled == 0 || out.empty()) state.SkipWithError("the call failed");
    }
    results()["bareCallUs"] = seconds / double(state.iterations()) * 1e6;
    ::dlclose(handle);
}
BENCHMARK(BM_BareLibraryCall)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// What the call host's echo handler does with a request.
int echoHandler(const std::string& request, std::string& reply) {
    reply = request;
    return request.empty() ? 0 : 1;
}

void BM_WorkerRoundTrip(benchmark::State& state) {
    // The build's own call host, with its handler that needs no library.
    channels::internal::setCallHostProgram(RIVNO_CALL_HOST_PATH);
    channels::internal::IsolatedWorker worker({channels::callHost::kEchoHandler, {}, -1}, 11797, 11798);
    const std::string request(3 * 60, 'p');  // three paths' worth
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        int result = 0;
        std::string failure;
        if (!worker.call(request, 60, result, failure) || result != 1) state.SkipWithError("the call failed");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    results()["roundTripUs"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_WorkerRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// Anchor: the bare round trip between two processes, a blocking send and
// receive over the same kind of socket, the other side echoing one byte.
void BM_BareSocketRoundTrip(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(ends[1], buffer, 1, MSG_NOSIGNAL) != 1) ::_exit(0);
        }
    }
    ::close(ends[1]);
    const std::string request(3 * 60, 'p');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        char reply = 0;
        if (::send(ends[0], request.data(), request.size(), 0) != ssize_t(request.size()) ||
            ::recv(ends[0], &reply, 1, 0) != 1)
            state.SkipWithError("the round trip failed");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    results()["bareTripUs"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_BareSocketRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// Anchor: the same handler called in this process.
void BM_BareHandlerCall(benchmark::State& state) {
    const std::function<int(const std::string&, std::string&)> handler = echoHandler;
    const std::string request(3 * 60, 'p');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A copy of the request, as the worker's side makes one.
        std::string reply;
        const int result = handler(std::string(request), reply);
        benchmark::DoNotOptimize(result);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    results()["bareHandlerUs"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_BareHandlerCall)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// Anchor: a bare fork of this process whose child ends at once.
void BM_BareFork(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    results()["forkUs"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_BareFork)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

int main(int argc, char** argv) {
    // Nothing here reads the user's profile; a throw-away one makes sure.
    testing_support::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto value = [](const char* key) { return results().count(key) ? results().at(key) : 0.0; };
    const double update = value("updateMs"), spawn = value("spawnMs");
    std::printf("Plug-in channel update: %.2f ms ; bare spawn of the script: %.2f ms ; overhead %.2f ms ; ratio %.2f\n",
                update, spawn, update - spawn, spawn > 0 ? update / spawn : 0.0);
    const double hook = value("hookUs"), bare = value("bareCallUs"), fork = value("forkUs");
    std::printf("Library hook call: %.1f us ; bare call: %.1f us (ratio %.1f) ; bare fork: %.1f us (ratio %.2f)\n",
                hook, bare, bare > 0 ? hook / bare : 0.0, fork, fork > 0 ? hook / fork : 0.0);
    const double trip = value("roundTripUs"), handlerCall = value("bareHandlerUs");
    const double bareTrip = value("bareTripUs");
    std::printf(
        "Worker round trip: %.2f us ; bare handler call: %.3f us (ratio %.0f) ; bare socket round trip: %.2f us "
        "(ratio %.2f)\n",
        trip, handlerCall, handlerCall > 0 ? trip / handlerCall : 0.0, bareTrip, bareTrip > 0 ? trip / bareTrip : 0.0);
    return 0;
}
