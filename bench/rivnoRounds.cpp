// The real program's update rounds: the built rivno, started headless as the
// program tests start it (a temporary home, the build folder's Resources
// beside its bin/), on 1,000 channels of the channel update benchmark's
// feed farm (100 ms latency per answer). Round one: the first start finds
// every channel due and every feed new (50 items each). Round two: with the
// program stopped the channels are marked for an update at the next start
// (as a script does), and every answer is a 304. Each round is timed from
// the farm's first request to the program's 1,000th "Updated" line in its
// log, and its CPU is the program's own (user + system of all its threads,
// from /proc) over the same span; the program is stopped with SIGTERM right
// after each round and the stop timed to its exit. Beside each run the curl
// tool fetches the same URLs with --parallel --parallel-max 10
// --parallel-immediate, and the ratios are of medians over alternating
// runs (RIVNO_BENCH_RUNS, 3 unless set). RIVNO_BENCH_KEEP=<folder> keeps
// the last run's home there. RIVNO_BENCH_OTHER_DEBUG_INI=<text> adds a
// second program run to each run, on a profile whose debug.ini holds the
// text ("\n" for a new line), measured the same way: two settings side by
// side in one run. RIVNO_BENCH_OTHER_PROGRAM=<path> does the same with
// another build of the program (a copy of bin/rivno in a folder of its own,
// with the build's Resources beside its bin/): old and new alternating.

#include "config/iniFileStore.h"
#include "feedFarm.h"
#include "options/upgradeKeys.h"
#include "tools/path.h"
// The test helpers' library exists only in builds with tests; the bench
// compiles them in itself.
#include "testing/loopbackHttpServer.cpp"
#include "testing/tempDir.cpp"
#include "testing/tempDir.h"

#include "loopbackPort.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bench_support::FeedFarm;
using Clock = std::chrono::steady_clock;

constexpr double kRoundTimeout = 600;
const char* kUpdatedLine = "Activity: Updated \"";
const char* kNewItemsLine = "(received 50 new items)";

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

FeedFarm& farm() {
    static FeedFarm f;
    return f;
}

// User + system CPU of all the process's threads so far.
double processCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are 14 and 15.
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct Round {
    double rate = 0;          // channels/min
    double cpu = 0;           // CPU-s per 1,000 channels, first request to last update
    double stop = 0;          // SIGTERM to exit
    double wholeCpu = 0;      // the program's whole run (start, round, stop), per 1,000 channels
    size_t newItemFeeds = 0;  // updates that brought 50 new items
};

// The program's home: its folders, config.ini with a free port for the
// listener and the one-time conversions done, and the channel files.
class Home {
public:
    explicit Home(const std::string& debugIni) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_.path() + "/cfg/rivno/Channels");
        fs::create_directories(dir_.path() + "/data/rivno");
        const std::string configIni = dir_.path() + "/cfg/rivno/config.ini";
        // No blackout: the shipped one (03:00 to 04:00) would hold a run.
        std::ofstream(configIni) << "[System]\nVersion=3.4.1\n[Global Options]\nBlackoutTimes=\nAppServerPortNo="
                                 << bench_support::freePort() << "\n";
        options::markAutoUpgradesDone(tools::FilePath(configIni), true);
        if (!debugIni.empty()) std::ofstream(dir_.path() + "/data/rivno/debug.ini") << debugIni;
        for (int n = 0; n < FeedFarm::kFeeds; ++n)
            dir_.write("cfg/rivno/Channels/c" + std::to_string(n) + ".channel",
                       "[Config]\nRssChannelUrl=" + farm().url(n) + "\n");
    }
    const std::string& path() const { return dir_.path(); }
    std::string log() const { return dir_.path() + "/data/rivno/Logs/rivno.log"; }

    // What a script does with the program stopped to have every channel
    // updated at the next start.
    void forceUpdateAtNextStart() const {
        for (int n = 0; n < FeedFarm::kFeeds; ++n) {
            config::IniFileStore channel;
            const tools::FilePath file(dir_.path() + "/cfg/rivno/Channels/c" + std::to_string(n) + ".channel");
            channel.load(file);
            channel.setInt("Settings", "ForceUpdate", 0);
            channel.saveAs(file, true);
        }
    }

    void keep(const char* folder) const {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::copy(dir_.path(), folder, std::filesystem::copy_options::recursive, ec);
    }

private:
    testing_support::TempDir dir_;
};

pid_t spawnProgram(const Home& home, const std::string& program) {
    const std::string& root = home.path();
    std::vector<std::string> env = {"HOME=" + root, "XDG_CONFIG_HOME=" + root + "/cfg",
                                    "XDG_DATA_HOME=" + root + "/data", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = root + "/out.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("can't start " + program);
    return pid;
}

// One start of the program: a round from the farm's first request to the
// 1,000th update in the log, then SIGTERM and its stop.
Round runRound(const Home& home, const std::string& program) {
    std::remove(home.log().c_str());
    const int answeredBefore = farm().answered.load();
    const auto started = Clock::now();
    const pid_t pid = spawnProgram(home, program);
    while (farm().answered.load() == answeredBefore) {
        if (seconds(started) > kRoundTimeout) throw std::runtime_error("no request from the program");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The first answer goes out 100 ms after its request.
    const auto first = Clock::now() - std::chrono::milliseconds(FeedFarm::kLatencyMs);
    const double cpuAtFirst = processCpu(pid);
    Round round;
    std::string log;
    std::ifstream in;
    size_t updated = 0;
    while (updated < static_cast<size_t>(FeedFarm::kFeeds)) {
        if (seconds(started) > kRoundTimeout) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the round did not end: " + std::to_string(updated) + " updates");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!in.is_open()) in.open(home.log(), std::ios::binary);
        if (!in.is_open()) continue;
        in.clear();
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Count whole lines only.
        log += chunk;
        const size_t lastLine = log.rfind('\n');
        if (lastLine == std::string::npos) continue;
        const std::string lines = log.substr(0, lastLine + 1);
        log.erase(0, lastLine + 1);
        updated += countOf(lines, kUpdatedLine);
        round.newItemFeeds += countOf(lines, kNewItemsLine);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - first).count();
    round.cpu = (processCpu(pid) - cpuAtFirst) / FeedFarm::kFeeds * 1000;
    round.rate = FeedFarm::kFeeds / wall * 60;
    const auto stopping = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    round.stop = seconds(stopping);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the program ended with status " + std::to_string(status));
    round.wholeCpu = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
                     FeedFarm::kFeeds * 1000;
    return round;
}

struct CurlRun {
    double rate = 0;
    double cpu = 0;  // per 1,000 feeds
};

CurlRun runCurl(const std::string& config) {
    const FeedFarm::CurlRun run = FeedFarm::runCurl(config);
    return CurlRun{FeedFarm::kFeeds / run.seconds * 60, run.cpuSeconds / FeedFarm::kFeeds * 1000};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string range(const std::vector<double>& values, const char* format) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, format, *low);
    std::string result = text;
    std::snprintf(text, sizeof text, format, *high);
    return result + "-" + text;
}

}  // namespace

int main() {
    // Nothing here reads the user's profile; a throw-away one makes sure.
    testing_support::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    const char* runsText = std::getenv("RIVNO_BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 3;

    testing_support::TempDir curlDir;
    const std::string curlConfig = curlDir.file("urls.txt");
    farm().writeCurlConfig(curlConfig);

    struct Variant {
        Variant(std::string n, std::string d, std::string p = RIVNO_PROGRAM_PATH)
            : name(std::move(n)), debugIni(std::move(d)), program(std::move(p)) {}
        std::string name;
        std::string debugIni;
        std::string program;
        std::vector<double> fullRate, fullCpu, fullStop, fullWhole, nmRate, nmCpu, nmStop, nmWhole;
    };
    std::vector<Variant> variants{{"as shipped", ""}};
    if (const char* other = std::getenv("RIVNO_BENCH_OTHER_DEBUG_INI")) {
        std::string text = other;
        for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at))
            text.replace(at, 2, "\n");
        variants.push_back({"with debug.ini \"" + std::string(other) + "\"", text});
    }
    if (const char* other = std::getenv("RIVNO_BENCH_OTHER_PROGRAM"))
        variants.push_back({"program " + std::string(other), "", other});
    std::vector<double> curlRate, curlCpu;
    for (int run = 0; run < runs; ++run) {
        try {
            for (Variant& variant : variants) {
                farm().version = 1;
                Home profile(variant.debugIni);
                const Round full = runRound(profile, variant.program);
                profile.forceUpdateAtNextStart();
                const int notModifiedBefore = farm().notModified.load();
                const Round unchanged = runRound(profile, variant.program);
                const int notModified = farm().notModified.load() - notModifiedBefore;
                if (const char* keep = std::getenv("RIVNO_BENCH_KEEP"); keep && run == runs - 1) profile.keep(keep);
                std::fprintf(stderr,
                             "run %d, %s: full %.0f/min %.2f CPU-s (whole run %.2f), stop %.2f s, %zu feeds with 50 "
                             "new items; all-304 %.0f/min %.2f CPU-s (whole run %.2f), stop %.2f s, %d 304s\n",
                             run + 1, variant.name.c_str(), full.rate, full.cpu, full.wholeCpu, full.stop,
                             full.newItemFeeds, unchanged.rate, unchanged.cpu, unchanged.wholeCpu, unchanged.stop,
                             notModified);
                if (full.newItemFeeds != static_cast<size_t>(FeedFarm::kFeeds) || notModified != FeedFarm::kFeeds)
                    std::fprintf(stderr, "run %d: not every feed was new in round one and unchanged in round two\n",
                                 run + 1);
                variant.fullRate.push_back(full.rate);
                variant.fullCpu.push_back(full.cpu);
                variant.fullStop.push_back(full.stop);
                variant.fullWhole.push_back(full.wholeCpu);
                variant.nmRate.push_back(unchanged.rate);
                variant.nmCpu.push_back(unchanged.cpu);
                variant.nmStop.push_back(unchanged.stop);
                variant.nmWhole.push_back(unchanged.wholeCpu);
            }
            farm().version = 1;
            const CurlRun curl = runCurl(curlConfig);
            std::fprintf(stderr, "run %d: curl %.0f/min %.2f CPU-s\n", run + 1, curl.rate, curl.cpu);
            curlRate.push_back(curl.rate);
            curlCpu.push_back(curl.cpu);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "run %d failed: %s\n", run + 1, e.what());
            return 1;
        }
    }
    const double curl = median(curlRate);
    for (const Variant& v : variants) {
        std::printf(
            "rivno %s over %d feeds of %d items, %d ms latency (median of %d alternating runs; ranges in "
            "brackets):\n",
            v.name.c_str(), FeedFarm::kFeeds, FeedFarm::kItems, FeedFarm::kLatencyMs, runs);
        std::printf(
            "  Full round: %.0f channels/min (%s), %.2f CPU-s per 1,000 feeds (%s; goal <= 3), "
            "whole run %.2f CPU-s; full round / curl %.3f\n",
            median(v.fullRate), range(v.fullRate, "%.0f").c_str(), median(v.fullCpu), range(v.fullCpu, "%.2f").c_str(),
            median(v.fullWhole), median(v.fullRate) / curl);
        std::printf("  Stop after the full round: %.2f s (%s; goal <= 2)\n", median(v.fullStop),
                    range(v.fullStop, "%.2f").c_str());
        std::printf(
            "  All-304 round: %.0f channels/min (%s), %.2f CPU-s per 1,000 feeds (%s; goal <= 1), "
            "whole run %.2f CPU-s; all-304 round / curl %.3f\n",
            median(v.nmRate), range(v.nmRate, "%.0f").c_str(), median(v.nmCpu), range(v.nmCpu, "%.2f").c_str(),
            median(v.nmWhole), median(v.nmRate) / curl);
        std::printf("  Stop after the all-304 round: %.2f s (%s)\n", median(v.nmStop), range(v.nmStop, "%.2f").c_str());
    }
    std::printf("curl --parallel-immediate: %.0f channels/min (%s), %.2f CPU-s per 1,000 feeds\n", curl,
                range(curlRate, "%.0f").c_str(), median(curlCpu));
    return 0;
}
