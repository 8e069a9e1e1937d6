// The local HTTP interface under wrk on loopback (16 kept connections, two
// wrk threads): /buildInfo with the token, the same without a token, and
// /channels/list with 500 channels, next to a bare CivetWeb handler that
// answers the bytes of the real /buildInfo answer, its head too, in one
// write, to the same request line, with the same server threads and
// options. The figures and the ratios against bare CivetWeb are printed
// after the run; BM_BuildInfoAgainstBareInTurns takes the two in turns,
// RIVNO_BENCH_ROUNDS rounds (3 unless set), and prints the ratios' range
// and median.
//
// Needs wrk on the PATH; a benchmark is skipped without it.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "bareCivetWeb.h"
#include "benchEngine.h"
#include "procStat.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/accountSid.h"
#include "config/iniFileStore.h"
#include "config/secureString.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/localPortListener.h"
#include "users/userProfile.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_support::freePort;

constexpr int kChannels = 500;
constexpr int kServerThreads = 16;
const char* kToken = "bench-T0k3n-0123456789";

struct Figures {
    double rate = 0;
    double p50ms = 0;
    double p99ms = 0;
    double requests = 0;
    // The CPU of this process (the servers, ours and the bare one, run in
    // it) per request: steadier than the rate on a loaded machine, where
    // wrk's own share of the cores decides the rate.
    double cpuUsPerRequest = 0;
};

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> f;
    return f;
}

double latencyMs(const std::string& text) {
    const double value = std::atof(text.c_str());
    if (text.find("us") != std::string::npos) return value / 1000;
    if (text.find("ms") != std::string::npos) return value;
    if (text.find('s') != std::string::npos) return value * 1000;
    return value;
}

// One wrk run; false when wrk is missing or gave no figures. The CPU per
// request is that of the process the clock reads (this one unless told).
bool runWrk(const std::string& url, Figures& out, int connections = 16, double (*cpuClock)() = processCpuSeconds) {
    const std::string threads = connections >= 2 ? "2" : "1";
    const std::string command =
        "wrk -t" + threads + " -c" + std::to_string(connections) + " -d5s --latency '" + url + "' 2>&1";
    const double cpuBefore = cpuClock();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
    const double cpu = cpuClock() - cpuBefore;
    std::istringstream lines(text);
    std::string line;
    bool haveRate = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "Requests/sec:") {
            out.rate = std::atof(second.c_str());
            haveRate = true;
        } else if (first == "50%") {
            out.p50ms = latencyMs(second);
        } else if (first == "99%") {
            out.p99ms = latencyMs(second);
        } else if (second == "requests") {
            out.requests = std::atof(first.c_str());
        } else if (first == "Non-2xx") {
            std::fprintf(stderr, "%s: %s\n", url.c_str(), line.c_str());
        }
    }
    if (!haveRate) std::fprintf(stderr, "%s\n", text.c_str());
    if (out.requests > 0) out.cpuUsPerRequest = cpu * 1e6 / out.requests;
    return haveRate;
}

// The answer of /buildInfo as the engine gives it, head and body (read
// once it runs).
std::string& buildInfoAnswer() {
    static std::string answer;
    return answer;
}

// What curl prints for the command.
std::string curlOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

std::string buildInfoUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/buildInfo?token=" + kToken;
}

// True once buildInfo on the port answers 200, tried every 20 ms.
bool waitForBuildInfo(int port, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (curlOutput("curl -s -o /dev/null -w '%{http_code}' '" + buildInfoUrl(port) + "'") == "200") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The anchor answers with the same bytes as the real buildInfo call, its
// head too: the same headers, the same size, in one write.
std::string buildInfoBytes(int port) {
    const std::string answer = curlOutput("curl -s -i '" + buildInfoUrl(port) + "'");
    if (answer.find("<error>") != std::string::npos || answer.find("<version>") == std::string::npos)
        std::fprintf(stderr, "buildInfo did not answer with its own template:\n%s\n", answer.c_str());
    std::fprintf(stderr, "buildInfo answers %zu bytes:\n%s\n", answer.size(), answer.c_str());
    return answer;
}

constexpr int kPageItems = 200;

// The feed of channel 1: 200 items with some markup, from a bare CivetWeb
// server of its own.
const std::string& feedBody() {
    static const std::string body = [] {
        std::string text =
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bench</title>"
            "<link>http://example.org/</link><description>d</description>";
        for (int i = 1; i <= kPageItems; ++i)
            text += "<item><title>Item " + std::to_string(i) + " &amp; more</title><link>http://example.org/" +
                    std::to_string(i) + "</link><guid>g" + std::to_string(i) +
                    "</guid><description><![CDATA[<p>The body of item " + std::to_string(i) +
                    " with <b>some</b> markup, a <a href=\"http://example.org/x\">link</a> and enough words to "
                    "make an excerpt worth cutting: lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
                    "eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>]]></description></item>";
        return text + "</channel></rss>";
    }();
    return body;
}

int feedBeginRequest(mg_connection* c) {
    const std::string& body = feedBody();
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: application/rss+xml\r\n\r\n",
              static_cast<int>(body.size()));
    mg_write(c, body.data(), body.size());
    return 200;
}

// A machine folder with the channel files (their feeds on a port nobody
// listens on, but channel 1's), the shipped API templates and a started
// engine.
struct Setup {
    bench_support::BenchEngine machine{"rivno-bench"};
    users::UserProfile& profile = machine.profile;
    std::unique_ptr<feedEngine::FeedEngine>& engine = machine.engine;
    int port = 0;

    mg_context* feedServer = nullptr;

    Setup() {
        mg_init_library(0);
        const char* feedOptions[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
        mg_callbacks feedCallbacks{};
        feedCallbacks.begin_request = feedBeginRequest;
        feedServer = mg_start(&feedCallbacks, nullptr, feedOptions);
        mg_server_port feedPorts[2];
        const int feedPort = feedServer && mg_get_server_ports(feedServer, 2, feedPorts) > 0 ? feedPorts[0].port : 9;
        // A port of the system's choice, so that another run on this machine
        // (which may hold the default port) cannot keep the listener out.
        machine.writeProfile(freePort(), "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\nnHttpServerThreads=" +
                                             std::to_string(kServerThreads) + "\n");
        for (int i = 1; i <= kChannels; ++i)
            machine.writeChannel(
                i, "http://127.0.0.1:" + std::to_string(i == 1 ? feedPort : 9) + "/feed/" + std::to_string(i));
        shared::BasicOptions::setBuiltInChannelSummaryTemplateFilename(
            tools::Path(bench_support::repositoryRoot() + "/Resources/Channel Summary Templates/Vediz.template"));
        machine.start(kToken);
        port = feedEngine::LocalPortListener::getActualPort();
        // Ready once the engine answers API calls.
        waitForBuildInfo(port, 500);
        buildInfoAnswer() = buildInfoBytes(port);
        // Channel 1 holds the page's 200 items.
        channels::ChannelManager* manager = engine->getChannelManager();
        if (channels::Channel* one = manager ? manager->findChannelByLocalChannelId(1) : nullptr) {
            manager->requestUpdate(one, 0);
            archive2::ArchiveDb* archive = archive2::getArchiveDb(profile.getArchiveDbPath());
            for (int i = 0; i < 1500 && archive->getFeedItemCount(1) < kPageItems; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::fprintf(stderr, "channel 1 holds %u items\n", archive->getFeedItemCount(1));
        }
    }
    ~Setup() {
        machine.stop();
        if (feedServer) mg_stop(feedServer);
    }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
};

Setup& setup() {
    static Setup s;
    return s;
}

void measure(benchmark::State& state, const std::string& key, const std::string& url, int connections = 16) {
    for (auto _ : state) {
        Figures f;
        if (!runWrk(url, f, connections)) {
            state.SkipWithError("wrk gave no figures (is it installed?)");
            return;
        }
        figures()[key] = f;
        state.counters["req_per_s"] = f.rate;
        state.counters["p50_ms"] = f.p50ms;
        state.counters["p99_ms"] = f.p99ms;
        state.counters["cpu_us_per_req"] = f.cpuUsPerRequest;
    }
}

void BM_BuildInfoWithToken(benchmark::State& state) {
    measure(state, "buildInfo", setup().url(std::string("/buildInfo?token=") + kToken));
}
BENCHMARK(BM_BuildInfoWithToken)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BuildInfoMissingToken(benchmark::State& state) { measure(state, "missingToken", setup().url("/buildInfo")); }
BENCHMARK(BM_BuildInfoMissingToken)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChannelsList500(benchmark::State& state) {
    measure(state, "channelsList", setup().url(std::string("/channels/list?token=") + kToken));
}
BENCHMARK(BM_ChannelsList500)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string& pageBytes() {
    static std::string page;
    return page;
}

// The summary page of the 200-item channel, one client.
void BM_ChannelsGet200(benchmark::State& state) {
    const std::string url = setup().url(std::string("/channels/get?id=1&sfim=All&token=") + kToken);
    FILE* pipe = ::popen(("curl -s '" + url + "'").c_str(), "r");
    if (pipe) {
        char buffer[65536];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) pageBytes().append(buffer, n);
        ::pclose(pipe);
    }
    size_t links = 0;
    for (size_t at = pageBytes().find("http://example.org/"); at != std::string::npos;
         at = pageBytes().find("http://example.org/", at + 1))
        ++links;
    std::fprintf(stderr, "channels/get page: %zu bytes, %zu items\n", pageBytes().size(), links);
    // An error page answers in microseconds: timing one would say nothing
    // of the summary page.
    if (links < 200) {
        state.SkipWithError("channels/get did not answer with the channel's summary page");
        return;
    }
    measure(state, "channelsGet", url, 1);
}
BENCHMARK(BM_ChannelsGet200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int barePageRequest(mg_connection* c) {
    const std::string& page = pageBytes();
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
              static_cast<int>(page.size()));
    mg_write(c, page.data(), page.size());
    return 200;
}

// The same page's bytes from bare CivetWeb, one client.
void BM_BareCivetWebPage(benchmark::State& state) {
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", "enable_keep_alive", "yes", nullptr};
    bench_support::BareCivetWeb bare(options, barePageRequest);
    measure(state, "barePage", bare.url(std::string("/channels/get?id=1&sfim=All&token=") + kToken), 1);
}
BENCHMARK(BM_BareCivetWebPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int bareBeginRequest(mg_connection* c) {
    const std::string& answer = buildInfoAnswer();
    mg_write(c, answer.data(), answer.size());
    return 200;
}

// The bare server that answers the bytes of buildInfoAnswer(), with the
// listener's own options (its threads and time-outs too); its port is 0
// when it did not start.
struct BareServer {
    std::string threads = std::to_string(kServerThreads);
    std::string requestTimeout = std::to_string(feedEngine::LocalPortListener::kRequestTimeoutMs);
    std::string keepAliveTimeout = std::to_string(feedEngine::LocalPortListener::kKeepAliveTimeoutMs);
    const char* options[15] = {"listening_ports",
                               "127.0.0.1:0",
                               "num_threads",
                               threads.c_str(),
                               "enable_directory_listing",
                               "no",
                               "enable_keep_alive",
                               "yes",
                               "tcp_nodelay",
                               "1",
                               "request_timeout_ms",
                               requestTimeout.c_str(),
                               "keep_alive_timeout_ms",
                               keepAliveTimeout.c_str(),
                               nullptr};
    bench_support::BareCivetWeb server{options, bareBeginRequest};

    // The same request line as the engine's call, the token's query too:
    // the client sends and the kit reads the same bytes for either server,
    // so that the ratio is the servers' alone.
    std::string url() const { return server.url(std::string("/buildInfo?token=") + kToken); }
};

void BM_BareCivetWeb(benchmark::State& state) {
    // The bytes to answer come from the engine's own answer.
    setup();
    if (buildInfoAnswer().empty()) {
        state.SkipWithError("no buildInfo answer to repeat");
        return;
    }
    BareServer bare;
    measure(state, "bare", bare.url());
}
BENCHMARK(BM_BareCivetWeb)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Rounds of the in-turns runs: a run of wrk lasts five seconds and a
// neighbour's load moves the rate of one round by a tenth either way, so a
// claim about the ratio wants more rounds than a quick look does.
int turnRounds() {
    const char* text = std::getenv("RIVNO_BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : 3;
    return rounds > 0 ? rounds : 3;
}

// "low-high (median m)" of the ratios.
std::string spreadOf(std::vector<double> ratios, const char* format) {
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    char text[128];
    std::snprintf(text, sizeof text, format, ratios.front(), ratios.back(), median);
    return text;
}

// The rate of each run, rounds in turn.
std::vector<std::pair<Figures, Figures>>& turns() {
    static std::vector<std::pair<Figures, Figures>> t;
    return t;
}

// buildInfo and the bare server in turns, in rounds: on a machine whose
// load moves by the second, a ratio of two runs taken a minute apart says
// more of the load than of the servers; each round's pair is taken within
// seconds, and the rounds show the spread.
void BM_BuildInfoAgainstBareInTurns(benchmark::State& state) {
    const std::string url = setup().url(std::string("/buildInfo?token=") + kToken);
    if (buildInfoAnswer().empty()) {
        state.SkipWithError("no buildInfo answer to repeat");
        return;
    }
    BareServer bare;
    for (auto _ : state) {
        for (int round = 0; round < turnRounds(); ++round) {
            Figures ours, anchor;
            if (!runWrk(url, ours) || !runWrk(bare.url(), anchor)) {
                state.SkipWithError("wrk gave no figures (is it installed?)");
                return;
            }
            turns().emplace_back(ours, anchor);
        }
    }
}
BENCHMARK(BM_BuildInfoAgainstBareInTurns)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Through the real program: bin/rivno --headless on a home of its own
// (16 server threads, the same token), its buildInfo next to the bare
// server in this process, in turns (RIVNO_BENCH_ROUNDS rounds, 3 unless
// set). The CPU per request is the program's own (its /proc stat) against
// this process's.
pid_t programPid = 0;

double programCpuSeconds() {
    return bench_support::statCpuSeconds("/proc/" + std::to_string(programPid) + "/stat");
}

int runThroughProgram(const std::string& program) {
    bench_support::BenchEngine machine{"rivno-bench-program"};
    const int port = freePort();
    machine.writeProfile(port, "[Debug]\nMaxLocalPortListenerAutoAssignAttempts=0\nnHttpServerThreads=" +
                                   std::to_string(kServerThreads) + "\n");
    {
        // The token in the options' own section, enciphered as the program
        // keeps it (with the key of this account).
        config::setSecureStringKey(config::getCurrentUserSidString());
        const tools::FilePath path(machine.root() + "/cfg/rivno/config.ini");
        config::IniFileStore store;
        store.load(path);
        store.setString("Global Options", "HttpApiToken", config::encodeSecureString(kToken));
        store.save(true);
    }
    const std::string log = machine.root() + "/program.log";
    programPid = ::fork();
    if (programPid == 0) {
        ::setenv("HOME", machine.root().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (machine.root() + "/cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (machine.root() + "/data").c_str(), 1);
        ::unsetenv("DISPLAY");
        if (FILE* out = std::freopen(log.c_str(), "w", stdout)) (void)out;
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), "--headless", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 1;
    if (programPid > 0 && waitForBuildInfo(port, 1500)) {
        buildInfoAnswer() = buildInfoBytes(port);
        BareServer bare;
        std::vector<double> rates, cpus;
        for (int round = 1; round <= turnRounds(); ++round) {
            Figures ours, anchor;
            if (!runWrk(buildInfoUrl(port), ours, 16, programCpuSeconds) || !runWrk(bare.url(), anchor)) break;
            std::printf("round %d: program %9.0f requests/s, p50 %.3f ms, p99 %.3f ms, %.1f us CPU a request; "
                        "bare CivetWeb %9.0f requests/s, p50 %.3f ms, p99 %.3f ms, %.1f us CPU a request\n",
                        round, ours.rate, ours.p50ms, ours.p99ms, ours.cpuUsPerRequest, anchor.rate, anchor.p50ms,
                        anchor.p99ms, anchor.cpuUsPerRequest);
            rates.push_back(anchor.rate > 0 ? ours.rate / anchor.rate : 0);
            cpus.push_back(anchor.cpuUsPerRequest > 0 ? ours.cpuUsPerRequest / anchor.cpuUsPerRequest : 0);
        }
        if (!rates.empty()) {
            std::printf("program / bare CivetWeb: rate %s, CPU a request %s\n",
                        spreadOf(rates, "%.3f-%.3f (median %.3f)").c_str(),
                        spreadOf(cpus, "%.2f-%.2fx (median %.2fx)").c_str());
            status = 0;
        }
    } else {
        std::fprintf(stderr, "%s did not answer buildInfo on port %d; its log:\n%s\n", program.c_str(), port,
                     curlOutput("cat '" + log + "'").c_str());
    }
    if (programPid > 0) {
        ::kill(programPid, SIGTERM);
        ::waitpid(programPid, nullptr, 0);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // --program=<bin/rivno>: the small call through the running program
    // instead of the benchmarks in this process.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--program=", 0) == 0) return runThroughProgram(argv[i] + 10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Figures bare = figures()["bare"];
    for (const char* key : {"buildInfo", "missingToken", "channelsList", "bare"}) {
        const Figures f = figures()[key];
        if (f.rate <= 0) continue;
        std::printf("%-13s %9.0f requests/s, p50 %.3f ms, p99 %.3f ms, %.1f us CPU a request", key, f.rate, f.p50ms,
                    f.p99ms, f.cpuUsPerRequest);
        if (bare.rate > 0 && std::string(key) != "bare")
            std::printf("; / bare CivetWeb = %.3f (%.0f vs %.0f requests/s), CPU %.2fx bare's", f.rate / bare.rate,
                        f.rate, bare.rate, bare.cpuUsPerRequest > 0 ? f.cpuUsPerRequest / bare.cpuUsPerRequest : 0);
        std::printf("\n");
    }
    if (!turns().empty()) {
        std::vector<double> rates, cpus;
        for (const auto& [ours, anchor] : turns()) {
            std::printf("in turns: buildInfo %9.0f requests/s, p99 %.3f ms, %.1f us CPU; bare CivetWeb %9.0f requests/s, "
                        "p99 %.3f ms, %.1f us CPU\n",
                        ours.rate, ours.p99ms, ours.cpuUsPerRequest, anchor.rate, anchor.p99ms, anchor.cpuUsPerRequest);
            rates.push_back(anchor.rate > 0 ? ours.rate / anchor.rate : 0);
            cpus.push_back(anchor.cpuUsPerRequest > 0 ? ours.cpuUsPerRequest / anchor.cpuUsPerRequest : 0);
        }
        std::printf("buildInfo / bare CivetWeb in turns: rate %s, CPU a request %s\n",
                    spreadOf(rates, "%.3f-%.3f (median %.3f)").c_str(),
                    spreadOf(cpus, "%.2f-%.2fx (median %.2fx)").c_str());
    }
    const Figures page = figures()["channelsGet"], barePage = figures()["barePage"];
    if (page.rate > 0) {
        std::printf("channelsGet   %9.0f requests/s, p50 %.3f ms, p99 %.3f ms (200 items, one client)", page.rate,
                    page.p50ms, page.p99ms);
        if (barePage.rate > 0)
            std::printf("; / bare CivetWeb with the same page = %.4f (p50 %.3f vs %.3f ms)", page.rate / barePage.rate,
                        page.p50ms, barePage.p50ms);
        std::printf("\n");
    }
    return 0;
}
