// The embedded HTTP server: small answers over loopback, the same answer
// from a bare CivetWeb handler for comparison (the ratios of the request
// rates are printed after the run), and deflate of a large page.
//
// With --serve [port] [threads] [keepAlive 0/1] the program serves one small
// page until it is interrupted (bench/httpServerWrk.sh points wrk at it).

#include "net/httpServer.h"

#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The keep-alive benchmark finds the end of an answer by comparing with this exact text, and the
// bare handler prints it with %s, so it must not contain a zero byte.
const std::string kSmallPage =
    "<html><head><title>Rivno</title></head><body><p>Hello from the local server.</p>"
    "</body></html>\n";

class PageServer : public net::HttpServer {
public:
    explicit PageServer(std::string page) : page_(std::move(page)) {}
    // The server's threads call handleRequest(), which reads page_. They have to be stopped here,
    // while this class and its member still exist; in the base class's destructor it would be too
    // late.
    ~PageServer() override { stop(); }

    bool handleRequest(mg_connection* c, const std::string&, const std::string&, const std::string& httpVersion,
                       const std::string&, const net::HttpHeaderMap& headers, const char*, int,
                       const std::string&) override {
        net::HttpHeaderMap response{{"Content-Type", "text/html"}, {"Cache-Control", "no-cache"}};
        // The request's headers are passed along with the response's, and the deflate benchmark
        // asks for compression through them.
        sendResponse(c, headers, httpVersion, 200, "OK", response, page_.data(), static_cast<int>(page_.size()));
        return true;
    }

    int startOnFreePort(int threads) {
        // Port 0 lets the system choose a free one, so servers running side by side do not
        // collide. The port actually chosen has to be asked for afterwards.
        start({"127.0.0.1:0"}, threads);
        std::vector<std::string> ports;
        getListeningPorts(ports);
        return std::stoi(ports.at(0).substr(ports[0].rfind(':') + 1));
    }

private:
    std::string page_;
};

// One request over a fresh connection, read until the server closes; the
// number of bytes received.
size_t fetch(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t total = 0;
    // A refused connection or an incomplete send skips the reading, so the result is 0, the same
    // as for no answer at all.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return total;
}

// Nothing here asks the server to close, yet fetch() reads until it does. It therefore suits
// servers without keep-alive; BM_WrapperSmallRequestKeepAlive recognises the end of the answer by
// its content instead.
const std::string kGet = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Requests per second of each run, by server threads and client threads,
// for the ratios printed at the end.
std::map<std::string, double>& rates() {
    static std::map<std::string, double> r;
    return r;
}

std::string rateKey(const char* what, const benchmark::State& state) {
    // What follows the first word must be the same for "wrapper" and "bare", since main pairs the
    // two by it, for example "wrapper 32 server threads, 4 client thread(s)".
    return std::string(what) + " " + std::to_string(state.range(0)) + " server threads, " +
           std::to_string(state.threads()) + " client thread(s)";
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The library calls this function once on each benchmark thread, so every client thread starts and
// queries a server of its own.
void BM_WrapperSmallRequest(benchmark::State& state) {
    PageServer server(kSmallPage);
    int port = server.startOnFreePort(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    const double start = nowSeconds();
    for (auto _ : state) bytes += fetch(port, kGet);
    // Only thread 0 writes, so the map needs no lock. Each thread does the same number of
    // iterations, so its own count times the threads is the total: 1,000 iterations on 4 threads
    // in 2 s are 2,000 requests/s. The library may call the function several times to settle on a
    // count; the last run overwrites the earlier ones.
    if (state.thread_index() == 0)
        rates()[rateKey("wrapper", state)] =
            static_cast<double>(state.iterations() * state.threads()) / (nowSeconds() - start);
    if (bytes == 0) state.SkipWithError("no answers");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrapperSmallRequest)->Arg(3)->Arg(32)->Threads(1)->Threads(4)->UseRealTime();

// Requests over one kept connection per benchmark thread.
void BM_WrapperSmallRequestKeepAlive(benchmark::State& state) {
    // Static because all benchmark threads share one server. Thread 0 sets it up before the timed
    // loop, whose start waits for every thread, so the others read the port only when it is valid.
    static PageServer* server = nullptr;
    static int port = 0;
    if (state.thread_index() == 0) {
        server = new PageServer(kSmallPage);
        server->setKeepAlive(true);
        port = server->startOnFreePort(8);
    }
    int fd = -1;
    std::string buffer;
    for (auto _ : state) {
        // Connects in the first iteration only; every later one reuses the socket, which is the
        // point of this benchmark.
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                state.SkipWithError("cannot connect");
                break;
            }
        }
        if (::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kGet.size())) {
            state.SkipWithError("send failed");
            break;
        }
        // Read until the whole answer (head and page) is in.
        buffer.clear();
        char chunk[4096];
        // The size is checked first, because with a shorter buffer the subtraction in the compare
        // would wrap around. The connection stays open, so waiting for it to close would block.
        while (buffer.size() < kSmallPage.size() ||
               buffer.compare(buffer.size() - kSmallPage.size(), kSmallPage.size(), kSmallPage) != 0) {
            ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    state.SetItemsProcessed(state.iterations());
    // The loop's end waits for all threads too, so no request is under way when thread 0 deletes
    // the server. The pointer is reset because the function may be called again.
    if (state.thread_index() == 0) {
        delete server;
        server = nullptr;
    }
}
BENCHMARK(BM_WrapperSmallRequestKeepAlive)->Threads(1)->Threads(4)->UseRealTime();

// The same answer from a bare kit handler: what the wrapper costs on top.
int bareBeginRequest(mg_connection* c) {
    // The length is sent in the head, so it must match the text printed after it.
    mg_printf(c,
              "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: %d\r\nContent-Type: text/html\r\n\r\n%s",
              static_cast<int>(kSmallPage.size()), kSmallPage.c_str());
    // A value other than 0 tells CivetWeb that the request has been answered; with 0 it would go
    // on to handle the request itself.
    return 200;
}

void BM_BareCivetWebSmallRequest(benchmark::State& state) {
    mg_init_library(0);
    std::string threads = std::to_string(state.range(0));
    // Names and values in turn, ended by a null pointer. The thread count is text held by a local
    // string, which has to exist while mg_start reads the list.
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", threads.c_str(),
                             "tcp_nodelay",     "1",           nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = bareBeginRequest;
    mg_context* ctx = mg_start(&callbacks, nullptr, options);
    if (!ctx) {
        state.SkipWithError("cannot start");
        return;
    }
    mg_server_port ports[4];
    int n = mg_get_server_ports(ctx, 4, ports);
    int port = n > 0 ? ports[0].port : 0;
    const double start = nowSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(fetch(port, kGet));
    if (state.thread_index() == 0)
        rates()[rateKey("bare", state)] =
            static_cast<double>(state.iterations() * state.threads()) / (nowSeconds() - start);
    state.SetItemsProcessed(state.iterations());
    mg_stop(ctx);
}
BENCHMARK(BM_BareCivetWebSmallRequest)->Arg(3)->Arg(32)->Threads(1)->Threads(4)->UseRealTime();

// A 500 KB HTML page, deflated at level 9 for each request.
void BM_WrapperDeflateLargePage(benchmark::State& state) {
    std::string page;
    // The running numbers keep the items from being exact repeats, which would compress unusually
    // well. The one in the text jumps about: item 150 gets 1050 % 1000 = 50.
    for (int i = 0; page.size() < 500 * 1024; ++i)
        page += "<div class=\"item\"><a href=\"http://example.org/item/" + std::to_string(i) + "\">Item number " +
                std::to_string(i) + "</a><p>Some text of the feed item, item " + std::to_string(i * 7 % 1000) +
                ".</p></div>\n";
    PageServer server(page);
    int port = server.startOnFreePort(3);
    const std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate\r\n\r\n";
    size_t bytes = 0;
    // Keeps the size of the last answer only, head included; all answers are made from the same
    // page.
    for (auto _ : state) bytes = fetch(port, request);
    state.counters["wireBytes"] = static_cast<double>(bytes);
    // Counts the page before compression, so the rate tells how fast the page is deflated and not
    // how much went over the wire.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_WrapperDeflateLargePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A type that a signal handler may write; volatile makes the waiting loop read it anew each time.
volatile sig_atomic_t gInterrupted = 0;
void onSignal(int) { gInterrupted = 1; }

int serve(int port, int threads, bool keepAlive) {
    PageServer server(kSmallPage);
    server.setKeepAlive(keepAlive);
    try {
        server.start({"127.0.0.1:" + std::to_string(port)}, threads);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::vector<std::string> ports;
    server.getListeningPorts(ports);
    std::printf("serving %s with %d threads, keep-alive %s\n", ports.at(0).c_str(), threads, keepAlive ? "on" : "off");
    // Output to a pipe or file is buffered, and the process now waits for a signal, so without the
    // flush a script reading this line would not see it.
    std::fflush(stdout);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    while (!gInterrupted) ::pause();
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, as it would report --serve as
    // unrecognised. Without further arguments the server takes a free port, 3 threads and no
    // keep-alive.
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        int port = argc > 2 ? std::atoi(argv[2]) : 0;
        int threads = argc > 3 ? std::atoi(argv[3]) : 3;
        bool keepAlive = argc > 4 && std::atoi(argv[4]) != 0;
        return serve(port, threads, keepAlive);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [key, wrapper] : rates()) {
        // Starts from the wrapper's entries and looks up the bare one with the same thread counts:
        // dropping the 8 characters of "wrapper " leaves the shared part of the key. Entries
        // without a partner, such as after a filtered run, are passed over.
        if (key.compare(0, 8, "wrapper ") != 0) continue;
        const std::string rest = key.substr(8);
        const auto bare = rates().find("bare " + rest);
        if (bare == rates().end() || bare->second <= 0) continue;
        std::printf("Small requests, %s: wrapper / bare CivetWeb = %.3f (%.0f vs %.0f requests/s)\n", rest.c_str(),
                    wrapper / bare->second, wrapper, bare->second);
    }
    return 0;
}
