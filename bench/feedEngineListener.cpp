// The local port listener serving offline items by id (10 KB pages from
// the archive) over kept connections, with its requests serialised (the
// default) and not, next to a bare CivetWeb handler answering the same
// bytes from memory; the ratios are printed after the run.

#include "bareCivetWeb.h"
#include "loopbackPort.h"

#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/headlessUi.h"
#include "feedEngine/localPortListener.h"
#include "users/userProfile.h"

#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using bench_support::freePort;

constexpr int kItems = 100;
// Shared by the archive's items and the bare handler, so both sides of the ratio send the same
// 10,240 body bytes.
const std::string kPage(10 * 1024, 'x');

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Requests per second by benchmark name, written in runClient and read in main. Looking up a name
// that never ran inserts 0, which main takes as no result.
std::map<std::string, double>& rates() {
    static std::map<std::string, double> r;
    return r;
}

// A profile in a folder of its own, an archive with the offline pages and a
// listener on a free port.
struct Setup {
    std::string root;
    users::UserProfile profile;
    feedEngine::HeadlessFeedEngineNotify notify;
    int port = 0;
    Setup() {
        // A writable array, since mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/rivno-bench-XXXXXX";
        root = ::mkdtemp(folder);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        std::filesystem::create_directories(root + "/install");
        users::setCurrentProfile(&profile);
        users::initGlobalUserProfile(tools::DirPath(root + "/install/"));
        profile.createKeyDirs();
        feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
        engine.bindApplication(&profile, nullptr, &notify, nullptr);
        engine.configureDatabase();
        archive2::ArchiveDb* archive = archive2::getArchiveDb(profile.getArchiveDbPath());
        for (int i = 1; i <= kItems; ++i)
            archive->saveOfflineFeedItem(1, static_cast<uint32_t>(i), "http://example.org/" + std::to_string(i),
                                         "text/html", std::vector<uint8_t>(kPage.begin(), kPage.end()));
        port = freePort();
        feedEngine::LocalPortListener::setActualPort(port);
        feedEngine::LocalPortListener::instance().start({"127.0.0.1:" + std::to_string(port)}, 3);
    }
    // The listener stops before its folder goes, and while the profile and notify members still
    // exist. The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Setup() {
        feedEngine::LocalPortListener::instance().stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// The first caller builds it; the other client threads wait in the static's initialisation, so
// there is one listener for them all.
Setup& setup() {
    static Setup s;
    return s;
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a kept connection; false when the answer did not come.
bool exchange(int fd, const std::string& request, std::string& buffer) {
    // A short send counts as failure. MSG_NOSIGNAL turns a connection closed by the server into an
    // error return instead of a SIGPIPE that would end the run.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    buffer.clear();
    char chunk[16384];
    size_t headEnd = std::string::npos, length = 0;
    for (;;) {
        // The head is searched for until its blank line has arrived, which may take several reads.
        // The body length is then parsed just once.
        if (headEnd == std::string::npos && (headEnd = buffer.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > headEnd) return false;
            // 16 is the length of "Content-Length: "; strtoul stops at the carriage return.
            length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
        }
        // The connection stays open, so the length marks the answer's end, not a close. With the
        // blank line at offset 100 and a 10,240-byte body, the answer is complete at 10,344 bytes.
        if (headEnd != std::string::npos && buffer.size() >= headEnd + 4 + length) return true;
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

void runClient(benchmark::State& state, int port, const std::string& key) {
    const int fd = connectTo(port);
    if (fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::string buffer;
    // Each thread starts at a different item. The ids run from 1 to 100: i = 99 asks for item 100,
    // and i = 100 wraps to item 1.
    int i = state.thread_index();
    const double start = nowSeconds();
    for (auto _ : state) {
        const std::string request = "GET /offline/item/*" + std::to_string(1 + (i++ % kItems)) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (!exchange(fd, request, buffer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    ::close(fd);
    // One thread writes, so the map needs no lock. iterations() is this thread's own count, hence
    // the multiplication by the thread count. A repeated run overwrites the earlier rate.
    if (state.thread_index() == 0)
        rates()[key] = static_cast<double>(state.iterations() * state.threads()) / (nowSeconds() - start);
    state.SetItemsProcessed(state.iterations());
}

void BM_ListenerOfflineItem(benchmark::State& state) {
    Setup& s = setup();
    const bool serialised = state.range(0) != 0;
    // One thread sets the option, before the timed loop, whose start waits for all the threads.
    // The key disables serialising, so the value is inverted.
    if (state.thread_index() == 0)
        s.profile.getUserDebugStore()->setBool("Debug", "DisableSerializeLocalPortListenerRequests", !serialised);
    runClient(state, s.port, serialised ? "serialised" : "parallel");
}
// Wall time is used because the clients mostly wait for the server's threads, which their own CPU
// time would not show.
BENCHMARK(BM_ListenerOfflineItem)->Arg(1)->Arg(0)->Threads(3)->UseRealTime();

int bareBeginRequest(mg_connection* c) {
    // The header's spelling must match what exchange searches for, and without a length the client
    // could not find the end of the page.
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: text/html\r\n\r\n", static_cast<int>(kPage.size()));
    mg_write(c, kPage.data(), kPage.size());
    // A nonzero return tells CivetWeb that the request has been answered.
    return 200;
}

struct BareServer {
    static const char** options() {
        // Name and value pairs ended by a null. Port 0 lets the system choose a free one. A kept
        // connection occupies a worker thread, so three workers serve the three clients.
        static const char* list[] = {"listening_ports", "127.0.0.1:0", "num_threads", "3", "tcp_nodelay", "1",
                                     "enable_keep_alive", "yes", nullptr};
        return list;
    }
    bench_support::BareCivetWeb server{options(), bareBeginRequest};
    // Declared after server, because members are initialised in order and this one asks the
    // running server for its port.
    const int port = server.port();
};

void BM_BareCivetWebPage(benchmark::State& state) {
    static BareServer bare;
    runClient(state, bare.port, "bare");
}
BENCHMARK(BM_BareCivetWebPage)->Threads(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bare = rates()["bare"];
    for (const char* key : {"serialised", "parallel"}) {
        // A benchmark left out by a filter, or one that failed to connect, has no rate; skipping
        // it also avoids dividing by zero.
        if (bare <= 0 || rates()[key] <= 0) continue;
        std::printf("Offline item by id (10 KB, 3 threads), %s: listener / bare CivetWeb = %.3f (%.0f vs %.0f requests/s)\n",
                    key, rates()[key] / bare, rates()[key], bare);
    }
    return 0;
}
