// The HTTP client against a loopback server: many slow transfers at once
// through one pool, and download throughput next to the curl command-line
// tool on the same body.

#include "net/asyncHttpPool.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "testing/loopbackHttpServer.h"
// The test helpers' library exists only in builds with tests; the bench
// compiles the server in itself.
#include "testing/loopbackHttpServer.cpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <streambuf>
#include <vector>

extern char** environ;

using testing_support::LoopbackHttpServer;

namespace {

constexpr int kTransfers = 32;
constexpr int kLatencyMs = 200;

// The body size of the throughput runs: RIVNO_BENCH_BODY_MB, default 1024.
uint64_t bodyBytes() {
    const char* mb = std::getenv("RIVNO_BENCH_BODY_MB");
    const uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 1024;
    return (n ? n : 1024) << 20;
}

const std::string& block() {
    static const std::string b(1 << 20, 'z');
    return b;
}

LoopbackHttpServer& server() {
    static LoopbackHttpServer s([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/slow") {
            return LoopbackHttpServer::Script{
                LoopbackHttpServer::delay(kLatencyMs),
                LoopbackHttpServer::send(LoopbackHttpServer::response(200, "OK", "feed"))};
        }
        const uint64_t size = bodyBytes();
        return LoopbackHttpServer::Script{
            LoopbackHttpServer::send(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + std::to_string(size) +
                                     "\r\nConnection: close\r\n\r\n"),
            LoopbackHttpServer::repeat(block(), size / block().size())};
    });
    return s;
}

// Counts what it is given and keeps nothing.
class CountingBuf : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        ++count;
        return c;
    }
};

void BM_ConcurrentSlowTransfers(benchmark::State& state) {
    net::InternetConn conn;
    conn.open(true);
    const std::string url = server().url("/slow");
    for (auto _ : state) {
        const int64_t start = platform::monotonicNanos();
        net::AsyncHttpPool pool;
        std::vector<std::unique_ptr<net::HttpGetRequest>> requests;
        std::vector<std::unique_ptr<net::AsyncHttp>> transfers;
        for (int i = 0; i < kTransfers; ++i) {
            requests.push_back(std::make_unique<net::HttpGetRequest>(url));
            transfers.push_back(std::make_unique<net::AsyncHttp>(&conn, requests.back().get(), nullptr, nullptr));
            pool.addAndStart(transfers.back().get());
        }
        int ok = 0;
        for (int i = 0; i < kTransfers; ++i) {
            net::AsyncHttp* finished = nullptr;
            if (pool.wait(nullptr, 0, nullptr, &finished, 10.0) != net::AsyncHttpPool::TransferFinished) break;
            std::string error;
            finished->checkCompletion(&error, nullptr);
            if (error.empty()) ++ok;
        }
        if (ok != kTransfers) state.SkipWithError("a transfer failed");
        state.SetIterationTime(static_cast<double>(platform::monotonicNanos() - start) / 1e9);
    }
    state.counters["transfers"] = kTransfers;
}
BENCHMARK(BM_ConcurrentSlowTransfers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DownloadThroughputClient(benchmark::State& state) {
    net::InternetConn conn;
    conn.open(false);
    const std::string url = server().url("/big");
    for (auto _ : state) {
        CountingBuf buf;
        std::ostream out(&buf);
        conn.downloadToStream(url, out);
        if (buf.count != bodyBytes()) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes()));
}
BENCHMARK(BM_DownloadThroughputClient)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadThroughputCurlTool(benchmark::State& state) {
    const std::string url = server().url("/big");
    for (auto _ : state) {
        const char* argv[] = {"/usr/bin/curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("can't run curl");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes()));
}
BENCHMARK(BM_DownloadThroughputCurlTool)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
