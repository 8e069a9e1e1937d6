// The real program's update rounds: the built rivno, started headless as the
// program tests start it (a temporary home, the build folder's Resources
// beside its bin/), on the real-shaped feed farm (bench/feedFarm.h: RSS,
// Atom and RDF feeds of 10-50 items and 5.8-102 KB, gzipped when asked,
// 100 ms latency per answer, connections kept for the client's next
// request unless RIVNO_BENCH_CLOSE=1), with 1,000 channels and then 4,000
// (RIVNO_BENCH_FEEDS=<n>,<n>... for others). Round one: the first start
// finds every channel due and every feed new. Round two: with the
// program stopped the channels are marked for an update at the next start
// (as a script does), and every answer is a 304. Each round is timed from
// the farm's first request to the last channel's "Updated" line in the
// program's log; its CPU is the program's own (user + system of all its
// threads, from /proc) from the first request until the program is quiet:
// the archive, the index and the config saver go on with the round's work
// after its last "Updated" line (the CPU to that line is printed beside);
// quiet is the start of the first 6 s in which it spent under 1% of a core; the program is stopped with
// SIGTERM right after each round and the stop timed to its exit; after the
// full round's stop every channel file must hold its update's state (a
// fault is reported otherwise). Beside each run the curl tool fetches the
// same URLs with --parallel --parallel-max 10 --parallel-immediate
// --compressed, and the ratios are of medians over alternating runs
// (RIVNO_BENCH_RUNS, 3 unless set). The connections each client opened
// are the farm's count of those it accepted meanwhile. RIVNO_BENCH_KEEP=<folder> keeps
// the last run's home there, RIVNO_BENCH_KEEP_OLDER=<folder> the profile
// an older version left as it was before its first start with this version
// (to start the program on it by hand), RIVNO_BENCH_SMAPS=<file> the
// program's memory map (/proc/PID/smaps) when its idle size is taken,
// RIVNO_BENCH_THREADS=1 each thread's name, CPU and wake-ups (voluntary
// switches) in each round and in its life so far, RIVNO_BENCH_PERF=<file>
// a perf record of
// each full round (to see where its time goes) and <file>.304 of each
// all-304 round (RIVNO_BENCH_PERF_GRAPH=dwarf unwinds the stacks of code
// built without frame pointers, at a larger record; RIVNO_BENCH_PERF_RATE=<hz>
// samples more often than 499 a second).
// RIVNO_BENCH_OTHER_DEBUG_INI=<text> adds a
// second program run to each run, on a profile whose debug.ini holds the
// text ("\n" for a new line), measured the same way: two settings side by
// side in one run. RIVNO_BENCH_OTHER_PROGRAM=<path> does the same with
// another build of the program (a copy of bin/rivno in a folder of its own,
// with the build's Resources beside its bin/): old and new alternating.
// Each start is timed from the spawn to the program's "Local port
// listener" line (its engine started: options loaded, the channel
// manager started; the channels load after it, on the manager's thread).
// Memory: the peak resident size of each start (the kernel's high-water
// mark of its memory, sampled until it ends) and the resident size while
// idle, once the full round is quiet. Before its rounds each run also times the first
// start of this version on a profile an older version left: config.ini of
// version 3.4.0 with its one-time conversions still to do (the standard
// content long made), and 1,000 channel files with no channel ID or GUID
// yet; that start is stopped as soon as it has started, which cuts the
// channels' load short: a file the load reached holds its ID and GUID after
// the stop, one it did not reach has neither (the next start gives them),
// and a file with one and not the other, or without its feed URL, is a
// save lost at the stop.
// Each run also times a machine check: the same fixed work on one thread
// (zlib's one-call compression at level 9 of the farm's first 100 feed
// documents, three times over), whose CPU time follows how fast the host
// runs this hour (a neighbour's load on the host, its clock) and not the
// program; the summary prints the full round's CPU over it beside the
// round's own figure, so that two batches of runs taken hours apart can be
// told apart from a change of the program.

#include "config/iniFileStore.h"
#include "feedFarm.h"
#include "options/upgradeKeys.h"
#include "testing/tempDir.h"
#include "tools/path.h"

#include "loopbackPort.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using bench_support::FeedFarm;
using Clock = std::chrono::steady_clock;

constexpr double kRoundTimeout = 900;
const char* kUpdatedLine = "Activity: Updated \"";
const char* kNewItemsLine = " new items)";

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::unique_ptr<FeedFarm>& currentFarm() {
    static std::unique_ptr<FeedFarm> f;
    return f;
}

FeedFarm& farm() { return *currentFarm(); }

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

// A count of the thread's status file ("voluntary_ctxt_switches:"...).
long statusCount(const std::filesystem::path& status, const char* field) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Each thread's name, CPU and wake-ups so far, by its id.
struct ThreadCpu {
    std::string name;
    double cpu = 0;
    long wakeUps = 0;
};
std::map<std::string, ThreadCpu> threadCpu(pid_t pid) {
    std::map<std::string, ThreadCpu> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        threads[entry.path().filename().string()] = {text.substr(open + 1, close - open - 1),
                                                     ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)),
                                                     statusCount(entry.path() / "status", "voluntary_ctxt_switches:")};
    }
    return threads;
}

// Each thread's CPU and wake-ups over the round (since `before`, taken at
// its first answer) and over its whole life, the busiest in the round
// first (to stderr): what a thread spent on the program's start is not
// the round's. The wake-ups are its voluntary switches: a wait that spins
// shows as many of them for its CPU. Each listing names its round:
// unnamed, the all-304 round's (its own program's threads, printed right
// after the full round's) read as a second thread of each name in the
// full round.
void printThreadCpu(pid_t pid, const std::map<std::string, ThreadCpu>& before, const char* roundName) {
    struct Row {
        ThreadCpu round;
        ThreadCpu whole;
    };
    std::vector<Row> rows;
    for (const auto& [tid, now] : threadCpu(pid)) {
        Row row{now, now};
        if (auto was = before.find(tid); was != before.end()) {
            row.round.cpu -= was->second.cpu;
            row.round.wakeUps -= was->second.wakeUps;
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.round.cpu > b.round.cpu; });
    std::fprintf(stderr, "  threads of the %s round:\n", roundName);
    for (const Row& row : rows)
        if (row.whole.cpu >= 0.01)
            std::fprintf(stderr, "  thread %-16s %.2f CPU-s, %ld wake-ups in the round (%.2f CPU-s, %ld in all)\n",
                         row.round.name.c_str(), row.round.cpu, row.round.wakeUps, row.whole.cpu, row.whole.wakeUps);
}

struct Round {
    double start = 0;         // spawn to the listener line, s
    double idleMb = 0;        // resident once the round is quiet
    double peakMb = 0;        // the start's resident high-water mark
    double rate = 0;          // channels/min
    double cpu = 0;           // CPU-s per 1,000 channels, first request until quiet
    double cpuToLast = 0;     // the same to the last update's line
    double quietAfter = 0;    // s from the last update's line to the quiet
    double stop = 0;          // SIGTERM to exit
    double wholeCpu = 0;      // the program's whole run (start, round, stop), per 1,000 channels
    size_t newItemFeeds = 0;  // updates that brought new items
    int connections = 0;      // opened to the farm from the spawn to the stop
};

// The program's home: its folders, config.ini with a free port for the
// listener and the one-time conversions done, and the channel files.
class Home {
public:
    // olderVersion: config.ini as version 3.4.0 left it, the conversions of
    // this version still to do.
    explicit Home(const std::string& debugIni, bool olderVersion = false) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_->path() + "/cfg/rivno/Channels");
        fs::create_directories(dir_->path() + "/data/rivno");
        const std::string configIni = dir_->path() + "/cfg/rivno/config.ini";
        // No blackout: the shipped one (03:00 to 04:00) would hold a run.
        std::ofstream(configIni) << "[System]\nVersion=" << (olderVersion ? "3.4.0" : "3.4.1")
                                 << "\n[Global Options]\nBlackoutTimes=\nAppServerPortNo=" << bench_support::freePort()
                                 << "\n";
        if (olderVersion) {
            config::IniFileStore store;
            store.load(tools::FilePath(configIni));
            for (const std::string& key : options::standardContentKeys())
                store.setBool(options::kAutoUpgradesSection, key, false);
            store.save(true);
        } else {
            options::markAutoUpgradesDone(tools::FilePath(configIni), true);
        }
        if (!debugIni.empty()) std::ofstream(dir_->path() + "/data/rivno/debug.ini") << debugIni;
        for (int n = 0; n < farm().feeds(); ++n)
            dir_->write("cfg/rivno/Channels/c" + std::to_string(n) + ".channel",
                       "[Config]\nRssChannelUrl=" + farm().url(n) + "\n");
    }
    const std::string& path() const { return dir_->path(); }
    std::string log() const { return dir_->path() + "/data/rivno/Logs/rivno.log"; }
    std::string out() const { return dir_->path() + "/out.txt"; }

    // What a script does with the program stopped to have every channel
    // updated at the next start.
    void forceUpdateAtNextStart() const {
        for (int n = 0; n < farm().feeds(); ++n) {
            config::IniFileStore channel;
            const tools::FilePath file(dir_->path() + "/cfg/rivno/Channels/c" + std::to_string(n) + ".channel");
            channel.load(file);
            channel.setInt("Settings", "ForceUpdate", 0);
            channel.saveAs(file, true);
        }
    }

    void keep(const char* folder) const {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::copy(dir_->path(), folder, std::filesystem::copy_options::recursive, ec);
    }

    // The folder goes only when the bench ends: the next run's program
    // would otherwise make its thousands of files just after these were
    // deleted, and the file system's search past recently freed inodes
    // showed in its CPU (up to 0.7 CPU-s of a round).
    ~Home() { laidAside().push_back(std::move(dir_)); }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

private:
    static std::vector<std::unique_ptr<testing_support::TempDir>>& laidAside() {
        static std::vector<std::unique_ptr<testing_support::TempDir>> folders;
        return folders;
    }
    std::unique_ptr<testing_support::TempDir> dir_ = std::make_unique<testing_support::TempDir>();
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

// What the program's standard output holds so far.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The line the program writes once its engine has started.
const char* kStartedLine = "Local port listener: ";

// Watches the program's standard output for the started line from the
// offset it had at the spawn.
class StartWatch {
public:
    StartWatch(const Home& home, Clock::time_point spawned)
        : path_(home.out()), from_(readAll(path_).size()), spawned_(spawned) {}
    // True once the line is there; seconds() then gives the start's time.
    bool poll() {
        if (seconds_ >= 0) return true;
        const std::string text = readAll(path_);
        if (text.size() > from_ && text.find(kStartedLine, from_) != std::string::npos) seconds_ = ::seconds(spawned_);
        return seconds_ >= 0;
    }
    double seconds() const { return seconds_; }

private:
    std::string path_;
    size_t from_;
    Clock::time_point spawned_;
    double seconds_ = -1;
};

// A size of the process's status now (VmRSS:, VmHWM:), in MB; -1 when it
// has none (it has ended).
double statusMb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024;
    return -1;
}

double residentMb(pid_t pid) { return statusMb(pid, "VmRSS:"); }

// The program's peak resident size: the kernel's high-water mark of its
// memory (VmHWM), sampled every 2 ms from the spawn until the program has
// ended. The exit's ru_maxrss is no measure of it: posix_spawn's child runs
// in this process's memory until its exec, and the kernel counts that
// memory's high-water mark into the child's, so every peak became this
// process's own once it had grown past the program's. Sampling also sees
// both parts of a program that becomes another one (an exec starts a new
// mark).
// RIVNO_BENCH_RSS_TRACE=<file>: every 20th sample (40 ms) also appends
// the seconds since the watch began, the resident size and its anonymous
// part (MB) to the file, a start's lines after a line naming its pid: when
// in a run the memory comes.
class PeakWatch {
public:
    explicit PeakWatch(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
    ~PeakWatch() { stop(); }
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;
    // Called once the program has ended and before it is reaped, while its
    // pid is still its own.
    double stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peakMb_;
    }

private:
    void run() {
        const char* tracePath = std::getenv("RIVNO_BENCH_RSS_TRACE");
        std::ofstream trace;
        if (tracePath) {
            trace.open(tracePath, std::ios::app);
            trace << "pid " << pid_ << "\n";
        }
        const auto began = Clock::now();
        for (int sample = 0; !done_; ++sample) {
            peakMb_ = std::max(peakMb_, statusMb(pid_, "VmHWM:"));
            if (trace.is_open() && sample % 20 == 0)
                trace << seconds(began) << ' ' << statusMb(pid_, "VmRSS:") << ' ' << statusMb(pid_, "RssAnon:")
                      << '\n';
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    pid_t pid_;
    std::atomic<bool> done_{false};
    double peakMb_ = 0;  // the watching thread's until stop joins it
    std::thread thread_;
};

// SIGTERM, then the exit; the stop's time, the peak resident size, and the
// CPU of the whole run through usage.
double stopProgram(pid_t pid, PeakWatch& peak, double& peakMb, rusage& usage) {
    const auto stopping = Clock::now();
    ::kill(pid, SIGTERM);
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
    peakMb = peak.stop();
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    const double stop = seconds(stopping);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the program ended with status " + std::to_string(status));
    return stop;
}

struct FirstStart {
    double start = 0;   // spawn to the listener line, s
    double stop = 0;    // SIGTERM right after, to the exit
    double peakMb = 0;  // resident high-water mark
    size_t withId = 0;  // channel files holding a channel ID after the stop
    size_t damaged = 0; // a GUID without an ID or the other way round, or no feed URL
};

// The first start of this version on a profile an older version left: no
// round, only the start and then the stop.
FirstStart runFirstStart(const std::string& program) {
    Home home("", true);
    if (const char* keep = std::getenv("RIVNO_BENCH_KEEP_OLDER")) home.keep(keep);
    const auto spawned = Clock::now();
    StartWatch watch(home, spawned);
    const pid_t pid = spawnProgram(home, program);
    PeakWatch peak(pid);
    while (!watch.poll()) {
        if (seconds(spawned) > kRoundTimeout) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the first start did not end");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FirstStart first;
    first.start = watch.seconds();
    rusage usage{};
    first.stop = stopProgram(pid, peak, first.peakMb, usage);
    for (int n = 0; n < farm().feeds(); ++n) {
        config::IniFileStore file;
        file.load(tools::FilePath(home.path() + "/cfg/rivno/Channels/c" + std::to_string(n) + ".channel"));
        const bool id = file.getULong("Config", "LocalChannelId", 0) != 0;
        const bool guid = !file.getString("Config", "ChannelGuid", "").empty();
        if (id) ++first.withId;
        if (id != guid || file.getString("Config", "RssChannelUrl", "") != farm().url(n)) ++first.damaged;
    }
    return first;
}

// The channel files that hold, after a stop, the identity and the state of
// an update that brought the feed: ID, GUID, feed URL, the answer's ETag
// and the time of the last successful update. Every update of a round
// reached its file by the stop that followed the round when all do.
size_t filesWithUpdateState(const Home& home) {
    size_t whole = 0;
    for (int n = 0; n < farm().feeds(); ++n) {
        config::IniFileStore file;
        file.load(tools::FilePath(home.path() + "/cfg/rivno/Channels/c" + std::to_string(n) + ".channel"));
        if (file.getULong("Config", "LocalChannelId", 0) != 0 && !file.getString("Config", "ChannelGuid", "").empty() &&
            file.getString("Config", "RssChannelUrl", "") == farm().url(n) &&
            !file.getString("State", "HttpETag", "").empty() &&
            file.getULong("State", "LastSuccessfulUpdateTime", 0) != 0)
            ++whole;
    }
    return whole;
}

// One start of the program: a round from the farm's first request to the
// 1,000th update in the log, then SIGTERM and its stop.
Round runRound(const Home& home, const std::string& program, bool measureIdle) {
    std::remove(home.log().c_str());
    const int answeredBefore = farm().answered.load();
    const int connectionsBefore = farm().connections();
    const auto started = Clock::now();
    StartWatch watch(home, started);
    const pid_t pid = spawnProgram(home, program);
    PeakWatch peak(pid);
    while (farm().answered.load() == answeredBefore) {
        if (seconds(started) > kRoundTimeout) throw std::runtime_error("no request from the program");
        watch.poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The first answer goes out 100 ms after its request.
    const auto first = Clock::now() - std::chrono::milliseconds(FeedFarm::kLatencyMs);
    const double cpuAtFirst = processCpu(pid);
    const bool byThread = std::getenv("RIVNO_BENCH_THREADS") != nullptr;
    const std::map<std::string, ThreadCpu> threadsAtFirst =
        byThread ? threadCpu(pid) : std::map<std::string, ThreadCpu>();
    // RIVNO_BENCH_PERF=<file>: perf records the full round (from its first
    // answer until the program is quiet) into the file, and the all-304 round into
    // <file>.304.
    pid_t perf = 0;
    if (const char* record = std::getenv("RIVNO_BENCH_PERF")) {
        const std::string output = measureIdle ? std::string(record) : std::string(record) + ".304";
        const std::string target = std::to_string(pid);
        const char* graph = std::getenv("RIVNO_BENCH_PERF_GRAPH");
        const std::string callGraph = graph && *graph ? graph : "fp";
        const char* rate = std::getenv("RIVNO_BENCH_PERF_RATE");
        const std::string frequency = rate && *rate ? rate : "499";
        const char* argv[] = {"/usr/bin/perf",   "record", "-q",           "-F", frequency.c_str(), "--call-graph",
                              callGraph.c_str(), "-p",     target.c_str(), "-o", output.c_str(),    nullptr};
        if (posix_spawn(&perf, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) perf = 0;
    }
    Round round;
    std::string log;
    std::ifstream in;
    size_t updated = 0;
    while (updated < static_cast<size_t>(farm().feeds())) {
        if (seconds(started) > kRoundTimeout) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the round did not end: " + std::to_string(updated) + " updates");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        watch.poll();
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
    const auto lastUpdate = Clock::now();
    const double wall = std::chrono::duration<double>(lastUpdate - first).count();
    round.cpuToLast = (processCpu(pid) - cpuAtFirst) / farm().feeds() * 1000;
    // Until the quiet: the CPU and time of each sample, the quiet's start
    // the oldest sample of a window of kQuietWindow under kQuietCpu.
    constexpr double kQuietWindow = 6, kQuietCpu = 0.06, kQuietLimit = 120;
    std::vector<std::pair<double, double>> samples{{0.0, processCpu(pid)}};
    double quietCpu = -1;
    while (quietCpu < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        watch.poll();
        const double at = std::chrono::duration<double>(Clock::now() - lastUpdate).count();
        samples.emplace_back(at, processCpu(pid));
        size_t from = samples.size() - 1;
        while (from > 0 && at - samples[from - 1].first <= kQuietWindow) --from;
        if (at - samples[from].first >= kQuietWindow - 0.3 &&
            samples.back().second - samples[from].second < kQuietCpu) {
            quietCpu = samples[from].second;
            round.quietAfter = samples[from].first;
        } else if (at > kQuietLimit) {
            std::fprintf(stderr, "the program was not quiet %.0f s after the round's last update\n", kQuietLimit);
            quietCpu = samples.back().second;
            round.quietAfter = at;
        }
    }
    if (byThread) printThreadCpu(pid, threadsAtFirst, measureIdle ? "full" : "all-304");
    if (perf > 0) {
        ::kill(perf, SIGINT);
        ::waitpid(perf, nullptr, 0);
    }
    round.cpu = (quietCpu - cpuAtFirst) / farm().feeds() * 1000;
    round.rate = farm().feeds() / wall * 60;
    while (!watch.poll()) {
        if (seconds(started) > kRoundTimeout) throw std::runtime_error("no started line from the program");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    round.start = watch.seconds();
    if (measureIdle) {
        round.idleMb = residentMb(pid);
        if (const char* keep = std::getenv("RIVNO_BENCH_SMAPS")) {
            // Read as a stream: the kernel gives its files no size.
            std::ofstream(keep, std::ios::binary) << readAll("/proc/" + std::to_string(pid) + "/smaps");
        }
    }
    rusage usage{};
    round.stop = stopProgram(pid, peak, round.peakMb, usage);
    round.connections = farm().connections() - connectionsBefore;
    round.wholeCpu = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
                     farm().feeds() * 1000;
    return round;
}

struct CurlRun {
    double rate = 0;
    double cpu = 0;  // per 1,000 feeds
    int connections = 0;
};

CurlRun runCurl(const std::string& config) {
    const int connectionsBefore = farm().connections();
    const FeedFarm::CurlRun run = FeedFarm::runCurl(config, true);
    return CurlRun{farm().feeds() / run.seconds * 60, run.cpuSeconds / farm().feeds() * 1000,
                   farm().connections() - connectionsBefore};
}

// The machine check's CPU seconds (its thread's own clock).
double machineCheck() {
    const auto threadCpu = [] {
        timespec at{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
        return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
    };
    const int documents = std::min(100, farm().feeds());
    std::vector<Bytef> out;
    uLong made = 0;
    const double before = threadCpu();
    for (int pass = 0; pass < 3; ++pass) {
        for (int n = 0; n < documents; ++n) {
            const std::string& text = farm().body(n);
            uLongf size = ::compressBound(static_cast<uLong>(text.size()));
            out.resize(size);
            if (::compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uLong>(text.size()), 9) != Z_OK)
                throw std::runtime_error("the machine check's compression failed");
            made += size;
        }
    }
    const double seconds = threadCpu() - before;
    if (made == 0) throw std::runtime_error("the machine check made nothing");
    return seconds;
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

struct Variant {
    Variant(std::string n, std::string d, std::string p = RIVNO_PROGRAM_PATH)
        : name(std::move(n)), debugIni(std::move(d)), program(std::move(p)) {}
    std::string name;
    std::string debugIni;
    std::string program;
    std::vector<double> fullRate, fullCpu, fullStop, fullWhole, nmRate, nmCpu, nmStop, nmWhole;
    std::vector<double> firstStart, firstStop, firstPeak, fullStart, fullIdle, fullPeak, nmStart, nmPeak;
    std::vector<double> fullConnections, nmConnections;
    // The full round's CPU over the machine check of its run.
    std::vector<double> fullOverCheck;
    // To the last update's line, and how long the work went on after it.
    std::vector<double> fullCpuToLast, fullQuietAfter, nmCpuToLast;
};

// The alternating runs over the farm now set up; false when one failed.
bool runFarm(int runs, std::vector<Variant>& variants) {
    testing_support::TempDir curlDir;
    const std::string curlConfig = curlDir.file("urls.txt");
    farm().writeCurlConfig(curlConfig);
    const int feeds = farm().feeds();
    std::vector<double> curlRate, curlCpu, curlConnections, checks;
    for (int run = 0; run < runs; ++run) {
        try {
            const double check = machineCheck();
            checks.push_back(check);
            std::fprintf(stderr, "run %d: machine check %.3f CPU-s\n", run + 1, check);
            for (Variant& variant : variants) {
                const FirstStart first = runFirstStart(variant.program);
                std::fprintf(stderr,
                             "run %d, %s: first start of this version %.2f s, stop %.2f s, peak %.0f MB, %zu channel "
                             "files with an ID (the load's reach before the stop)\n",
                             run + 1, variant.name.c_str(), first.start, first.stop, first.peakMb, first.withId);
                if (first.damaged != 0)
                    std::fprintf(stderr, "run %d: %zu channel files lost part of their identity or feed URL\n",
                                 run + 1, first.damaged);
                variant.firstStart.push_back(first.start);
                variant.firstStop.push_back(first.stop);
                variant.firstPeak.push_back(first.peakMb);
                farm().version = 1;
                Home profile(variant.debugIni);
                const Round full = runRound(profile, variant.program, true);
                if (const size_t whole = filesWithUpdateState(profile); whole != static_cast<size_t>(feeds))
                    std::fprintf(stderr,
                                 "run %d: after the full round's stop %zu channel files of %d hold their ID, GUID, "
                                 "feed URL and update state\n",
                                 run + 1, whole, feeds);
                profile.forceUpdateAtNextStart();
                const int notModifiedBefore = farm().notModified.load();
                const Round unchanged = runRound(profile, variant.program, false);
                std::fprintf(stderr,
                             "run %d, %s: starts %.2f s and %.2f s; idle after the full round %.0f MB, peaks %.0f MB "
                             "and %.0f MB\n",
                             run + 1, variant.name.c_str(), full.start, unchanged.start, full.idleMb, full.peakMb,
                             unchanged.peakMb);
                variant.fullStart.push_back(full.start);
                variant.fullIdle.push_back(full.idleMb);
                variant.fullPeak.push_back(full.peakMb);
                variant.nmStart.push_back(unchanged.start);
                variant.nmPeak.push_back(unchanged.peakMb);
                const int notModified = farm().notModified.load() - notModifiedBefore;
                if (const char* keep = std::getenv("RIVNO_BENCH_KEEP"); keep && run == runs - 1) profile.keep(keep);
                std::fprintf(stderr,
                             "run %d, %s: full %.0f/min %.2f CPU-s (whole run %.2f), stop %.2f s, %d connections, "
                             "%zu feeds with new items; all-304 %.0f/min %.2f CPU-s (whole run %.2f), stop %.2f s, "
                             "%d connections, %d 304s\n",
                             run + 1, variant.name.c_str(), full.rate, full.cpu, full.wholeCpu, full.stop,
                             full.connections, full.newItemFeeds, unchanged.rate, unchanged.cpu, unchanged.wholeCpu,
                             unchanged.stop, unchanged.connections, notModified);
                if (full.newItemFeeds != static_cast<size_t>(feeds) || notModified != feeds)
                    std::fprintf(stderr, "run %d: not every feed was new in round one and unchanged in round two\n",
                                 run + 1);
                variant.fullRate.push_back(full.rate);
                variant.fullCpu.push_back(full.cpu);
                variant.fullCpuToLast.push_back(full.cpuToLast);
                variant.fullQuietAfter.push_back(full.quietAfter);
                variant.nmCpuToLast.push_back(unchanged.cpuToLast);
                variant.fullOverCheck.push_back(check > 0 ? full.cpu / check : 0);
                variant.fullStop.push_back(full.stop);
                variant.fullWhole.push_back(full.wholeCpu);
                variant.fullConnections.push_back(full.connections);
                variant.nmRate.push_back(unchanged.rate);
                variant.nmCpu.push_back(unchanged.cpu);
                variant.nmStop.push_back(unchanged.stop);
                variant.nmWhole.push_back(unchanged.wholeCpu);
                variant.nmConnections.push_back(unchanged.connections);
            }
            farm().version = 1;
            const CurlRun curl = runCurl(curlConfig);
            std::fprintf(stderr, "run %d: curl %.0f/min %.2f CPU-s, %d connections\n", run + 1, curl.rate, curl.cpu,
                         curl.connections);
            curlRate.push_back(curl.rate);
            curlCpu.push_back(curl.cpu);
            curlConnections.push_back(curl.connections);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "run %d failed: %s\n", run + 1, e.what());
            return false;
        }
    }
    const double curl = median(curlRate);
    for (const Variant& v : variants) {
        std::printf(
            "rivno %s over %d real-shaped feeds (%d items), %d ms latency, %s (median of %d alternating runs; "
            "ranges in brackets):\n",
            v.name.c_str(), feeds, farm().totalItems(), FeedFarm::kLatencyMs,
            farm().keepAlive() ? "connections kept" : "a connection per request", runs);
        std::printf(
            "  Full round: %.0f channels/min (%s), %.2f CPU-s per 1,000 feeds (%s; goal <= 3), "
            "whole run %.2f CPU-s; span / curl's %.3f (goal <= 1.1); %.0f connections (%s)\n",
            median(v.fullRate), range(v.fullRate, "%.0f").c_str(), median(v.fullCpu), range(v.fullCpu, "%.2f").c_str(),
            median(v.fullWhole), curl / median(v.fullRate), median(v.fullConnections),
            range(v.fullConnections, "%.0f").c_str());
        std::printf("  Full round's CPU per 1,000 feeds over the run's machine check: %.2f (%s)\n",
                    median(v.fullOverCheck), range(v.fullOverCheck, "%.2f").c_str());
        std::printf(
            "  CPU to the quiet, %.1f s (%s) after the last update; to the last update's line %.2f CPU-s (%s), "
            "all-304 %.2f\n",
            median(v.fullQuietAfter), range(v.fullQuietAfter, "%.1f").c_str(), median(v.fullCpuToLast),
            range(v.fullCpuToLast, "%.2f").c_str(), median(v.nmCpuToLast));
        std::printf("  Stop after the full round: %.2f s (%s; goal <= 2)\n", median(v.fullStop),
                    range(v.fullStop, "%.2f").c_str());
        std::printf(
            "  All-304 round: %.0f channels/min (%s), %.2f CPU-s per 1,000 feeds (%s; goal <= 1), "
            "whole run %.2f CPU-s; span / curl's %.3f; %.0f connections\n",
            median(v.nmRate), range(v.nmRate, "%.0f").c_str(), median(v.nmCpu), range(v.nmCpu, "%.2f").c_str(),
            median(v.nmWhole), curl / median(v.nmRate), median(v.nmConnections));
        std::printf("  Stop after the all-304 round: %.2f s (%s)\n", median(v.nmStop), range(v.nmStop, "%.2f").c_str());
        std::printf(
            "  First start of this version on an older profile: %.2f s (%s; goal <= 2), stop %.2f s (%s), peak "
            "%.0f MB\n",
            median(v.firstStart), range(v.firstStart, "%.2f").c_str(), median(v.firstStop),
            range(v.firstStop, "%.2f").c_str(), median(v.firstPeak));
        std::printf("  Starts before the rounds: full %.2f s (%s), all-304 %.2f s (%s)\n", median(v.fullStart),
                    range(v.fullStart, "%.2f").c_str(), median(v.nmStart), range(v.nmStart, "%.2f").c_str());
        std::printf(
            "  Memory: idle after the full round %.0f MB (%s), peak of the full round's run %.0f MB (%s; goal <= "
            "100 at 1,000 feeds), of the all-304 run %.0f MB\n",
            median(v.fullIdle), range(v.fullIdle, "%.0f").c_str(), median(v.fullPeak),
            range(v.fullPeak, "%.0f").c_str(), median(v.nmPeak));
    }
    std::printf("Machine check (zlib level 9 over 100 of the farm's feeds, three times, one thread): %.3f CPU-s "
                "(%s)\n",
                median(checks), range(checks, "%.3f").c_str());
    std::printf("curl --parallel-immediate --compressed: %.0f channels/min (%s), %.2f CPU-s per 1,000 feeds, %.0f "
                "connections (%s)\n",
                curl, range(curlRate, "%.0f").c_str(), median(curlCpu), median(curlConnections),
                range(curlConnections, "%.0f").c_str());
    std::fflush(stdout);
    return true;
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
    std::vector<int> farmSizes{1000, 4000};
    if (const char* sizes = std::getenv("RIVNO_BENCH_FEEDS")) {
        farmSizes.clear();
        std::istringstream list(sizes);
        for (std::string size; std::getline(list, size, ',');)
            if (std::atoi(size.c_str()) > 0) farmSizes.push_back(std::atoi(size.c_str()));
    }
    const bool keepAlive = std::getenv("RIVNO_BENCH_CLOSE") == nullptr;

    std::vector<Variant> baseVariants{{"as shipped", ""}};
    if (const char* other = std::getenv("RIVNO_BENCH_OTHER_DEBUG_INI")) {
        std::string text = other;
        for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at))
            text.replace(at, 2, "\n");
        baseVariants.push_back({"with debug.ini \"" + std::string(other) + "\"", text});
    }
    if (const char* other = std::getenv("RIVNO_BENCH_OTHER_PROGRAM"))
        baseVariants.push_back({"program " + std::string(other), "", other});
    // The peak of each variant's full round per farm: the growth with the
    // number of channels.
    std::vector<std::vector<double>> peaks(baseVariants.size());
    for (int feeds : farmSizes) {
        currentFarm().reset();
        currentFarm() = std::make_unique<FeedFarm>(FeedFarm::Shape{feeds, true, keepAlive});
        std::vector<Variant> variants = baseVariants;
        if (!runFarm(runs, variants)) return 1;
        for (size_t i = 0; i < variants.size(); ++i) peaks[i].push_back(median(variants[i].fullPeak));
    }
    if (farmSizes.size() > 1)
        for (size_t i = 0; i < baseVariants.size(); ++i)
            std::printf("rivno %s: peak of the full round at %d feeds / at %d feeds %.2f (goal <= 1.2)\n",
                        baseVariants[i].name.c_str(), farmSizes.back(), farmSizes.front(),
                        peaks[i].back() / peaks[i].front());
    currentFarm().reset();
    return 0;
}
