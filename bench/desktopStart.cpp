// The program's start on a profile of 1,000 channels and 100,000 archived
// and indexed items, made once per run in a temporary folder: the real
// program, started as the user starts it, (a) headless, up to its "Local
// port listener" line, which it prints once the engine has started, and
// (b) as the desktop program on Qt's offscreen platform, up to the log line
// of its main window's first paint, which comes once the message loop runs
// after the whole start-up. Each start ends with SIGTERM and the program's
// own shut-down before the next begins. One start of each comes first and
// is not counted: it does the profile's one-time work and brings the
// program's libraries into memory. Targets: the desktop start 1.5 s or
// less, and 1.3 times the headless start or less (medians of the
// iterations). Beside them, both starts to the channel manager's started
// event, once the channels are loaded in the background. Both programs log
// their start-up steps with times in microseconds since the process
// started; RIVNO_BENCH_LOGS=<folder> keeps the last logs of each kind there,
// RIVNO_BENCH_KEEP=<folder> the profile; RIVNO_BENCH_X11=1 starts the
// desktop program on the X server of DISPLAY instead (under xvfb-run, say).

#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "benchEngine.h"
#include "search/index.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench_support::freePort;

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 1000;
constexpr int kItemsPerChannel = 100;
constexpr double kStartTimeout = 120;
const char* kWindowLine = "The main window is on the screen.";
const char* kHeadlessLine = "Local port listener:";
// The engine's line on the channel manager's started event, which comes
// once it has loaded the channels, in both programs; the headless one's
// activity line says how many.
const char* kLoadedLine = "Starting the Download Manager.";
const char* kChannelCountLine = "Activity: Rivno started OK: ";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Item texts from syllables, the same for every run.
class Texts {
public:
    std::string words(int count) {
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "da",
                                          "go", "hu", "ji", "be", "fa", "ze", "yo", "wi", "xu", "qe"};
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i) text += ' ';
            const int length = std::uniform_int_distribution<int>(2, 4)(rng_);
            for (int s = 0; s < length; ++s) text += syllables[std::uniform_int_distribution<int>(0, 19)(rng_)];
        }
        return text;
    }

private:
    std::mt19937_64 rng_{20261216};
};

std::unique_ptr<archive::Feed> makeFeed(uint32_t channel, Texts& texts) {
    auto feed = std::make_unique<archive::Feed>();
    feed->setParentId(channel);
    feed->setTimeCreated(1700000000);
    for (int n = 0; n < kItemsPerChannel; ++n) {
        const int serial = static_cast<int>(channel) * kItemsPerChannel + n;
        const std::string id = std::to_string(serial);
        auto item = std::make_unique<archive::Item>();
        item->setExternalItemId("g" + id);
        item->setUrl("https://example.org/items/" + id);
        item->setTimeCreated(1700000000 + serial);
        item->getMetadata().addValue(archive::kMetadataName, tools::TextVal(texts.words(7), tools::textValText));
        item->addContent(std::make_unique<archive::ItemContent>("<p>" + texts.words(50) + "</p>", "text/html", "en"));
        item->setFingerprint(item->calcFingerprint());
        feed->getItems().add(std::move(item));
    }
    return feed;
}

// The machine: its profile is made by the engine itself, started
// in-process on the channel files, which then archives and indexes the
// items; it is stopped before the program starts on it.
struct Machine {
    bench_support::BenchEngine machine{"rivno-bench-desktop"};

    Machine() {
        // Feeds on a port nobody listens on: the channels never change. The
        // start-up lines with their times say where a start's time goes.
        machine.writeProfile(freePort(),
                             "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\n"
                             "[MessageLog]\nStartup=1\nFeedEngineStartup=1\n"
                             "_HighPrecisionTimestamps=1\n");
        for (int i = 1; i <= kChannels; ++i) machine.writeChannel(i, "http://127.0.0.1:9/feed/" + std::to_string(i));
        const auto start = Clock::now();
        machine.start("bench-T0k3n-0123456789");
        archive2::ArchiveDb* archive = archive2::getArchiveDb(machine.profile.getArchiveDbPath());
        search::Index* index = machine.engine->getSearchIndex();
        Texts texts;
        for (uint32_t c = 1; c <= static_cast<uint32_t>(kChannels); ++c) {
            std::unique_ptr<archive::Feed> feed = makeFeed(c, texts);
            archive->saveFeedAs(*feed);
            std::vector<archive::Item*> items;
            for (size_t i = 0; i < feed->getItems().size(); ++i) items.push_back(feed->getItems().at(i));
            if (index) index->addItemsNow(items, c, 1);
        }
        machine.stop();
        archive2::clearCachedArchiveDbs();
        std::fprintf(stderr, "made a profile of %d channels and %d items in %.1f s: %s\n", kChannels,
                     kChannels * kItemsPerChannel, secondsSince(start), machine.root().c_str());
    }

    std::vector<std::string> environment(bool desktop) const {
        const std::string& root = machine.root();
        std::vector<std::string> env = {"HOME=" + root, "XDG_CONFIG_HOME=" + root + "/cfg",
                                        "XDG_DATA_HOME=" + root + "/data", "PATH=/usr/bin:/bin"};
        if (desktop) {
            env.push_back("XDG_RUNTIME_DIR=" + root + "/runtime");
            // RIVNO_BENCH_X11=1: the real X server of this run's DISPLAY
            // (xvfb-run, say) instead of the offscreen platform.
            const char* display = std::getenv("DISPLAY");
            const char* x11 = std::getenv("RIVNO_BENCH_X11");
            if (x11 && std::string(x11) == "1" && display && *display) {
                env.push_back(std::string("DISPLAY=") + display);
                if (const char* auth = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + auth);
            } else {
                // A display is named, so the program takes its desktop path;
                // Qt draws offscreen all the same.
                env.push_back("DISPLAY=:rivno-offscreen");
                env.push_back("QT_QPA_PLATFORM=offscreen");
            }
        }
        return env;
    }
    std::string desktopLog() const { return machine.root() + "/data/rivno/Logs/Rivno.log"; }
    std::string headlessLog() const { return machine.root() + "/data/rivno/Logs/rivno.log"; }
};

Machine& machine() {
    static Machine m;
    return m;
}

// A started program: its process and the read end of its output.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> argv{const_cast<char*>(RIVNO_PROGRAM_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child child;
    const int rc = posix_spawn(&child.pid, RIVNO_PROGRAM_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error(std::string("can't start the program: ") + std::strerror(rc));
    }
    child.output = pipeFds[0];
    return child;
}

// Reads what is there (waiting up to waitMs for it); false at its end.
bool drain(int fd, std::string& text, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// SIGTERM, then the program's own shut-down to its end; what it wrote.
void stop(Child& child, std::string& output) {
    ::kill(child.pid, SIGTERM);
    while (drain(child.output, output, 1000)) {
    }
    ::close(child.output);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the program ended with status %d:\n%s\n", status, output.c_str());
}

struct StartTimes {
    double shown = -1;   // desktop: the first shown window; headless: the engine started
    double loaded = -1;  // the channel manager has loaded the channels
    std::string loadedLine;
};

// From the program's start to its lines, in its output or its log file;
// then it is stopped.
StartTimes timeStart(bool desktop) {
    Machine& m = machine();
    // The file of the last run would show its lines at once.
    const std::string logPath = desktop ? m.desktopLog() : m.headlessLog();
    std::remove(logPath.c_str());
    const auto start = Clock::now();
    Child child = spawn({}, m.environment(desktop));
    std::string output;
    StartTimes times;
    bool open = true;
    while (secondsSince(start) < kStartTimeout) {
        if (open) open = drain(child.output, output, 1);
        const std::string log = readFile(logPath);
        if (times.shown < 0 && (desktop ? log : output).find(desktop ? kWindowLine : kHeadlessLine) != std::string::npos)
            times.shown = secondsSince(start);
        if (times.loaded < 0 && log.find(kLoadedLine) != std::string::npos) times.loaded = secondsSince(start);
        if ((times.shown >= 0 && times.loaded >= 0) || !open) break;
    }
    stop(child, output);
    const std::string log = readFile(logPath);
    if (const size_t at = log.find(kChannelCountLine); at != std::string::npos)
        times.loadedLine = log.substr(at, log.find('\n', at) - at);
    // RIVNO_BENCH_LOGS: a folder that keeps the last start's log of each
    // kind, with the times of its start-up lines.
    if (const char* keep = std::getenv("RIVNO_BENCH_LOGS"))
        std::ofstream(std::string(keep) + (desktop ? "/desktop.log" : "/headless.log")) << log;
    if (times.shown < 0 || times.loaded < 0) throw std::runtime_error("the program did not start:\n" + output + log);
    return times;
}

// 0: headless, engine started; 1: desktop, window shown; 2 and 3: the
// same starts to the channels loaded.
std::vector<double>& samples(int which) {
    static std::vector<double> s[4];
    return s[which];
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string& loadedLines() {
    static std::string s;
    return s;
}

// Each iteration: one headless start, then one desktop start; the time is
// the desktop start's to its shown window.
void BM_DesktopAndHeadlessStart(benchmark::State& state) {
    machine();
    timeStart(false);
    timeStart(true);
    for (auto _ : state) {
        const StartTimes headless = timeStart(false);
        const StartTimes desktop = timeStart(true);
        samples(0).push_back(headless.shown);
        samples(1).push_back(desktop.shown);
        samples(2).push_back(headless.loaded);
        samples(3).push_back(desktop.loaded);
        if (!headless.loadedLine.empty()) loadedLines() = headless.loadedLine;
        state.SetIterationTime(desktop.shown);
        state.counters["headless_s"] = headless.shown;
        state.counters["desktop_s"] = desktop.shown;
        state.counters["ratio"] = desktop.shown / headless.shown;
    }
}
BENCHMARK(BM_DesktopAndHeadlessStart)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // RIVNO_BENCH_KEEP: where the profile is kept, to start the program on
    // it by hand (under a profiler, say).
    if (const char* keep = std::getenv("RIVNO_BENCH_KEEP"); keep && !samples(0).empty()) {
        std::error_code ec;
        std::filesystem::rename(machine().machine.root(), keep, ec);
        std::fprintf(stderr, "the profile is in %s%s\n", keep, ec ? (": " + ec.message()).c_str() : "");
    }
    const double headless = median(samples(0));
    const double desktop = median(samples(1));
    if (headless > 0 && desktop > 0) {
        std::printf(
            "Start with %d channels and %d items (median of %zu): desktop to the first shown window (%s) %.3f s "
            "(target 1.5 s), headless to the engine started %.3f s; ratio %.2f (target 1.3)\n",
            kChannels, kChannels * kItemsPerChannel, samples(1).size(),
            std::getenv("RIVNO_BENCH_X11") && std::string(std::getenv("RIVNO_BENCH_X11")) == "1" ? "X11" : "offscreen",
            desktop, headless, desktop / headless);
        std::printf("To the channel manager started (headless: \"%s\"): desktop %.3f s, headless %.3f s; ratio %.2f\n",
                    loadedLines().c_str(), median(samples(3)), median(samples(2)),
                    median(samples(3)) / median(samples(2)));
    }
    return 0;
}
