// The HTTP client against a loopback server: many slow transfers at once
// through one pool; an update pass over 1,000 feeds on ten servers with
// kept connections, next to bare libcurl fetching the same URLs (CPU time of
// the fetching thread; the servers run on threads of their own), each alone
// and the two in turn pass by pass; and
// download throughput next to the curl command-line tool on the same body.
// The ratios to the anchors are printed after the run.

#include "net/asyncHttpPool.h"
#include "net/internetConn.h"
#include "platform/clock.h"
#include "testing/loopbackHttpServer.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

// Measures the HTTP client against an anchor doing the same transfers, with every server on a
// loopback address in this process. The update benchmarks drive a libcurl multi handle and the
// client's pool through the same 1,000 URLs, while the download ones fetch one large body through
// the client and through a spawned curl. Each side stores its seconds in a shared map under a
// fixed key, and main divides the pairs once the run is over. Servers, bodies and the map are
// function-local statics, built at first use and kept until the process exits.
extern char** environ;

using testing_support::LoopbackHttpServer;

namespace {

constexpr int kTransfers = 32;
// With 32 transfers of 200 ms each, fetching in turn would take at least 6.4 s, while a pool that
// truly overlaps them ends a little after 0.2 s.
constexpr int kLatencyMs = 200;

// The body size of the throughput runs: RIVNO_BENCH_BODY_MB, default 1024.
uint64_t bodyBytes() {
    // Counts in MiB: the default gives 1024 << 20 = 1,073,741,824 bytes. An unset variable, a zero
    // and text that does not start with a number all end at that default.
    const char* mb = std::getenv("RIVNO_BENCH_BODY_MB");
    const uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 1024;
    return (n ? n : 1024) << 20;
}

// One 1 MiB chunk that the server sends over and over, so a 1 GiB body does not need 1 GiB of
// memory. The body size is a whole number of MiB, so the division by this chunk's size leaves no
// remainder.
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
        // Any target other than /slow gets the large body. Content-Length and the repeat count
        // both come from this one size and have to agree: 1,073,741,824 bytes is 1,024 repeats of
        // the chunk.
        const uint64_t size = bodyBytes();
        return LoopbackHttpServer::Script{
            LoopbackHttpServer::send(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + std::to_string(size) +
                                     "\r\nConnection: close\r\n\r\n"),
            LoopbackHttpServer::repeat(block(), size / block().size())};
    });
    return s;
}

// What each benchmark measured, for the ratios printed at the end.
std::map<std::string, double>& results() {
    // Values are seconds. A benchmark that was filtered out leaves its key absent, which main
    // relies on to leave out the ratio.
    static std::map<std::string, double> r;
    return r;
}

double threadCpuSeconds() {
    // Counts only the calling thread, which keeps the work of the server threads in this process
    // out of the figure.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The calling thread's time in the kernel, in seconds.
double threadSystemSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

// ---- An update pass: 1,000 conditional GETs --------------------------------

constexpr int kFeeds = 1000;
constexpr int kHosts = 10;
// Both passes keep this many requests open, so the two sides load the servers alike. The bare pass
// launches all its slots without checking for URLs left, so this must not exceed kFeeds.
constexpr int kInFlight = 16;

const std::string& feedBody() {
    static const std::string body = [] {
        std::string b = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>";
        // Stops at the first item that reaches 8,000 bytes, so the body is slightly longer than
        // that once the closing tags are added.
        for (int i = 0; b.size() < 8000; ++i)
            b += "<item><title>Item " + std::to_string(i) + "</title><link>http://example.org/" + std::to_string(i) +
                 "</link><description>Some text of the item.</description></item>";
        return b + "</channel></rss>";
    }();
    return body;
}

// Ten servers that keep their connections: every other feed is unchanged
// (304 to the request's If-None-Match), the rest send 8 KB.
std::vector<std::unique_ptr<LoopbackHttpServer>>& feedServers() {
    static std::vector<std::unique_ptr<LoopbackHttpServer>> servers = [] {
        std::vector<std::unique_ptr<LoopbackHttpServer>> list;
        for (int i = 0; i < kHosts; ++i) {
            list.push_back(std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request& r) {
                // The feed number is what follows the last slash: "/feed/42" gives 42, which is
                // even and yields a 304 when the request carries the matching tag. Without that
                // header an even feed gets the full body too.
                const int n = std::atoi(r.target.c_str() + r.target.rfind('/') + 1);
                if (n % 2 == 0 && r.header("If-None-Match") == "\"v1\"")
                    return LoopbackHttpServer::keptReply(304, "Not Modified", "", {{"ETag", "\"v1\""}});
                return LoopbackHttpServer::keptReply(200, "OK", feedBody(),
                                                     {{"ETag", "\"v1\""}, {"Content-Type", "application/rss+xml"}});
            }));
            // Goes with keptReply above: the update passes are meant to reuse connections, so each
            // server has to leave them open after a reply.
            list.back()->setKeepAlive(true);
        }
        return list;
    }();
    return servers;
}

std::vector<std::string> feedUrls() {
    std::vector<std::string> urls;
    // Feed i lives on server i % 10. As 10 is even, a server's index and its feeds share parity:
    // servers 0, 2, 4, 6 and 8 give the 304s and the others the bodies. An odd kHosts would mix
    // both kinds on each server.
    for (int i = 0; i < kFeeds; ++i) urls.push_back(feedServers()[i % kHosts]->url("/feed/" + std::to_string(i)));
    return urls;
}

// Bare libcurl's pass: one multi handle, kInFlight easy handles reused
// across passes, the same request the client sends with the shipped
// settings (HTTP version, keep-alive, user agent, conditional and other
// headers), so that both make libcurl and the servers do the same work.
class BarePass {
public:
    BarePass() : urls_(feedUrls()), agent_(net::effectiveUserAgent()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // The multi handle owns the connection cache, so keeping it for the object's lifetime lets
        // later passes reuse the connections opened by the first.
        multi_ = curl_multi_init();
        const bool http10 = net::getNetSettings().httpVersion != "HTTP/1.1";
        httpVersion_ = http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
        // The slots get their final number here and must not be resized afterwards, because
        // libcurl is given raw pointers to a slot and to its body.
        slots_.resize(kInFlight);
        for (Slot& slot : slots_) {
            slot.easy = curl_easy_init();
            slot.headers = curl_slist_append(slot.headers, "If-None-Match: \"v1\"");
            // HTTP/1.0 closes after each reply unless asked otherwise, so the header is spelled
            // out there; HTTP/1.1 keeps connections by default.
            if (http10) slot.headers = curl_slist_append(slot.headers, "Connection: keep-alive");
            // A name with nothing after the colon tells libcurl to leave out a header it would
            // otherwise add itself, here Accept and Expect.
            for (const char* h : {"Accept-Encoding: gzip", "Pragma: no-cache", "Accept:", "Expect:"})
                slot.headers = curl_slist_append(slot.headers, h);
        }
    }
    ~BarePass() {
        for (Slot& slot : slots_) {
            // libcurl does not copy the header list, so the easy handle that refers to it goes
            // first and the list after it. The multi handle is cleaned up last, once no easy
            // handle remains.
            curl_easy_cleanup(slot.easy);
            curl_slist_free_all(slot.headers);
        }
        curl_multi_cleanup(multi_);
    }
    // A copy would hold the same raw libcurl handles and free them a second time.
    BarePass(const BarePass&) = delete;
    BarePass& operator=(const BarePass&) = delete;

    // One pass over every URL; the fetching thread's CPU seconds.
    double run() {
        const double start = threadCpuSeconds();
        size_t next = 0;
        int running = 0;
        // Points a slot at the next URL and hands it to the multi handle. The handle must not be
        // in the multi handle at that moment, so the loop below removes it before launching again.
        // Clearing the body keeps its capacity, so later feeds seldom need to allocate.
        const auto launch = [&](Slot& slot) {
            slot.body.clear();
            curl_easy_setopt(slot.easy, CURLOPT_URL, urls_[next++].c_str());
            curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, slot.headers);
            curl_easy_setopt(slot.easy, CURLOPT_USERAGENT, agent_.c_str());
            curl_easy_setopt(slot.easy, CURLOPT_HTTP_VERSION, httpVersion_);
            curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, &write);
            curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot.body);
            curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
            curl_easy_setopt(slot.easy, CURLOPT_NOSIGNAL, 1L);
            curl_multi_add_handle(multi_, slot.easy);
        };
        for (Slot& slot : slots_) launch(slot);
        int done = 0;
        // Every URL ends in exactly one completion message, failed or not, so counting messages up
        // to kFeeds ends the loop. Each completion starts one more transfer until the URLs run
        // out; the last 16 finish without a successor.
        while (done < kFeeds) {
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                // Counts transport errors only: a 304 is a completed transfer and reports
                // CURLE_OK.
                if (msg->data.result != CURLE_OK) ++failures;
                Slot* slot = nullptr;
                // The result and the slot pointer are read before the handle is removed, since
                // removal invalidates the message.
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slot);
                curl_multi_remove_handle(multi_, msg->easy_handle);
                ++done;
                if (next < urls_.size()) launch(*slot);
            }
            // Sleeps until a socket is ready or 100 ms have passed. The check avoids a needless
            // wait after the last completion, which would lengthen the pass.
            if (done < kFeeds) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        }
        return threadCpuSeconds() - start;
    }

    // Adds up over all passes and is never reset; the benchmarks look at it once, after their
    // loop.
    int failures = 0;

private:
    struct Slot {
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::vector<char> body;
    };
    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* body = static_cast<std::vector<char>*>(user);
        body->insert(body->end(), data, data + size * count);
        // Any other number than the bytes offered would make libcurl abort the transfer with a
        // write error.
        return size * count;
    }

    std::vector<std::string> urls_;
    std::string agent_;
    long httpVersion_ = CURL_HTTP_VERSION_1_0;
    CURLM* multi_ = nullptr;
    std::vector<Slot> slots_;
};

// The same pass as a channel update agent makes it: one asynchronously
// opened connection, one pool that lives across passes, and each request
// freed as its transfer ends (a pass that held all 1,000 made the
// allocator grow and trim the heap around libcurl's receive buffers, some
// 200 system calls a pass that the agent does not make).
class ClientPass {
public:
    ClientPass() : urls_(feedUrls()) { conn_.open(true); }
    ~ClientPass() { pool_.clear(); }
    ClientPass(const ClientPass&) = delete;
    ClientPass& operator=(const ClientPass&) = delete;

    // Fetches every URL once and returns the calling thread's CPU seconds. It fills the pool to
    // kInFlight, then waits for one finished transfer at a time, checks it, frees it with its
    // request and launches the next, so the number in flight stays at 16 until the URLs run out.
    double run() {
        const double start = threadCpuSeconds();
        struct InFlight {
            net::AsyncHttp* transfer;
            std::unique_ptr<net::HttpGetRequest> request;
        };
        std::vector<InFlight> inFlight;
        inFlight.reserve(kInFlight);
        size_t next = 0;
        const auto launch = [&] {
            auto request = std::make_unique<net::HttpGetRequest>(urls_[next]);
            request->addHeader("If-None-Match", "\"v1\"");
            ++next;
            auto* transfer = new net::AsyncHttp(&conn_, request.get(), nullptr, nullptr);
            // The transfer holds only a raw pointer to its request, so the request is stored
            // beside it and must outlive it.
            inFlight.push_back(InFlight{transfer, std::move(request)});
            pool_.addAndStart(transfer);
        };
        while (next < urls_.size() && pool_.size() < kInFlight) launch();
        for (int done = 0; done < kFeeds; ++done) {
            net::AsyncHttp* finished = nullptr;
            // Any outcome but a finished transfer, such as ten seconds without one, ends the pass
            // as a single failure rather than waiting again for each remaining feed.
            if (pool_.wait(nullptr, 0, nullptr, &finished, 10.0) != net::AsyncHttpPool::TransferFinished) {
                ++failures;
                break;
            }
            std::string error;
            finished->checkCompletion(&error, nullptr);
            const std::unique_ptr<net::HttpResponse> response = finished->takeResponse();
            if (!error.empty() || !response) ++failures;
            const auto it = std::find_if(inFlight.begin(), inFlight.end(),
                                         [&](const InFlight& f) { return f.transfer == finished; });
            // The transfer goes before its request, which is freed only by the removal below. The
            // search ran first because it compares against this pointer.
            delete finished;
            if (it != inFlight.end()) {
                *it = std::move(inFlight.back());
                // Order in the list does not matter, so the last entry fills the gap and nothing
                // else is shifted. The move assignment also frees the finished transfer's request.
                inFlight.pop_back();
            }
            if (next < urls_.size()) launch();
        }
        // A failed pass leaves transfers that point at its requests.
        if (!inFlight.empty()) pool_.clear();
        return threadCpuSeconds() - start;
    }

    int failures = 0;

private:
    std::vector<std::string> urls_;
    net::InternetConn conn_;
    net::AsyncHttpPool pool_;
};

// Runs one kind of pass for the benchmark's iterations and stores its fastest time under the given
// key. Pass needs a default constructor, a run() returning CPU seconds and a failures count. Its
// construction lies before the clocks start, so setup is not charged.
template <class Pass>
void updatePass(benchmark::State& state, const char* result) {
    Pass pass;
    double cpu = 0;
    double fastest = 1e9;
    const double systemStart = threadSystemSeconds();
    for (auto _ : state) {
        const double took = pass.run();
        cpu += took;
        fastest = std::min(fastest, took);
    }
    if (pass.failures) state.SkipWithError("a transfer failed");
    // The fastest pass: the machine's other load only ever adds to a pass.
    results()[result] = fastest;
    // A pass is exactly 1,000 feeds, so the mean per pass is already the figure per 1,000: 20
    // passes taking 1.2 s in total give 60 ms. With another kFeeds this would need scaling.
    state.counters["cpuMsPer1000"] = 1000 * cpu / static_cast<double>(state.iterations());
    state.counters["fastestCpuMs"] = 1000 * fastest;
    state.counters["kernelMsPer1000"] =
        1000 * (threadSystemSeconds() - systemStart) / static_cast<double>(state.iterations());
}

void BM_UpdatePassBareLibcurl(benchmark::State& state) { updatePass<BarePass>(state, "updateBare"); }
BENCHMARK(BM_UpdatePassBareLibcurl)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UpdatePassClient(benchmark::State& state) { updatePass<ClientPass>(state, "updateClient"); }
BENCHMARK(BM_UpdatePassClient)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The two passes in turn, so that both meet the same load on a shared
// machine: the ratio of their fastest passes, and of their medians.
void BM_UpdatePassInterleaved(benchmark::State& state) {
    BarePass bare;
    ClientPass client;
    std::vector<double> bareTimes;
    std::vector<double> clientTimes;
    for (auto _ : state) {
        bareTimes.push_back(bare.run());
        clientTimes.push_back(client.run());
    }
    if (bare.failures || client.failures) state.SkipWithError("a transfer failed");
    // Takes its vector by value, so sorting leaves the recorded order alone. For an even count it
    // picks the upper middle value: of 20 passes, index 10, the 11th smallest.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    // Dereferencing the minimum needs at least one recorded pass, which the fixed iteration count
    // provides.
    const double bareFastest = *std::min_element(bareTimes.begin(), bareTimes.end());
    const double clientFastest = *std::min_element(clientTimes.begin(), clientTimes.end());
    results()["interleavedBare"] = bareFastest;
    results()["interleavedClient"] = clientFastest;
    results()["interleavedBareMedian"] = median(bareTimes);
    results()["interleavedClientMedian"] = median(clientTimes);
    state.counters["x_libcurl_fastest"] = clientFastest / bareFastest;
    state.counters["x_libcurl_median"] = median(clientTimes) / median(bareTimes);
}
BENCHMARK(BM_UpdatePassInterleaved)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Counts what it is given and keeps nothing.
class CountingBuf : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    // Reporting all n characters as written keeps the stream in a good state; a smaller number
    // would set its badbit and stop the output.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<uint64_t>(n);
        return n;
    }
    // No put area is ever set up, so each character written singly arrives here and is counted as
    // one byte.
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
        // Declared ahead of the requests and transfers, so it is destroyed after them; the
        // transfers go first, then the requests they point to. A new pool each iteration keeps one
        // round's transfers out of the next.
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
        // Taken before the scope ends, so the measured time covers building, starting and
        // finishing the transfers but not destroying them.
        state.SetIterationTime(static_cast<double>(platform::monotonicNanos() - start) / 1e9);
    }
    state.counters["transfers"] = kTransfers;
}
BENCHMARK(BM_ConcurrentSlowTransfers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DownloadThroughputClient(benchmark::State& state) {
    net::InternetConn conn;
    conn.open(false);
    const std::string url = server().url("/big");
    // Both clocks start after the URL is made, since that call also starts the server on first
    // use.
    const int64_t start = platform::monotonicNanos();
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        CountingBuf buf;
        std::ostream out(&buf);
        conn.downloadToStream(url, out);
        // A truncated download would look fast, so the count is compared with the full size.
        if (buf.count != bodyBytes()) state.SkipWithError("short body");
    }
    results()["throughputClient"] =
        static_cast<double>(platform::monotonicNanos() - start) / 1e9 / static_cast<double>(state.iterations());
    results()["throughputClientCpu"] = (threadCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes()));
}
BENCHMARK(BM_DownloadThroughputClient)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadThroughputCurlTool(benchmark::State& state) {
    const std::string url = server().url("/big");
    const int64_t start = platform::monotonicNanos();
    double curlCpu = 0;
    for (auto _ : state) {
        // Discards the body through /dev/null, the counterpart of the counting buffer on the
        // client's side. The time includes starting the process.
        const char* argv[] = {"/usr/bin/curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("can't run curl");
            break;
        }
        int status = 0;
        rusage usage{};
        // Reports the usage of this one child, so neither the server threads nor earlier curl runs
        // enter the sum of its user and system time.
        wait4(pid, &status, 0, &usage);
        curlCpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // Death by a signal counts as a failure as well as a nonzero exit code.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    results()["throughputCurl"] =
        static_cast<double>(platform::monotonicNanos() - start) / 1e9 / static_cast<double>(state.iterations());
    results()["throughputCurlCpu"] = curlCpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes()));
}
BENCHMARK(BM_DownloadThroughputCurlTool)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto ratio = [](const char* title, const char* ours, const char* anchor) {
        const auto& r = results();
        // Skips the line when either side did not run, and guards the division. With 0.060 s
        // against 0.050 s it prints 1.200 (client 60.00 ms, anchor 50.00 ms).
        if (!r.count(ours) || !r.count(anchor) || r.at(anchor) <= 0) return;
        std::printf("%s: %.3f (client %.2f ms, anchor %.2f ms)\n", title, r.at(ours) / r.at(anchor), 1000 * r.at(ours),
                    1000 * r.at(anchor));
    };
    ratio("Update pass CPU (fastest pass), client / bare libcurl", "updateClient", "updateBare");
    ratio("Update pass CPU, interleaved, fastest passes, client / bare libcurl", "interleavedClient",
          "interleavedBare");
    ratio("Update pass CPU, interleaved, median passes, client / bare libcurl", "interleavedClientMedian",
          "interleavedBareMedian");
    ratio("Download time, client / curl tool", "throughputClient", "throughputCurl");
    ratio("Download CPU, client thread / curl tool", "throughputClientCpu", "throughputCurlCpu");
    return 0;
}
