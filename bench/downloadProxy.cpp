// The download proxy under 32 concurrent 50 KB image requests from a local
// origin, against the anchor: the same 32 requests sent by bare libcurl
// straight to the origin in the same iteration.
//
// Each iteration is one burst: 32 client threads start together, each
// fetching one image (through the proxy, then directly). The counters give
// the 99th percentile of a request's time both ways over all bursts, the
// time the proxy adds at that percentile ("added_p99_ms", the figure to
// hold under 20 ms), the ratio of the two percentiles, and the process's
// peak resident size. The arguments are the number of proxy threads (0:
// as shipped without a DownloadProxyThreads setting, one thread; 8: a
// profile that raised it) and of clients in a burst (32, and 1 for the
// cost of a single request).

#include "feedEngine/downloadProxy.h"
#include "net/httpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kServerThreads = 32;
constexpr size_t kImageSize = 50 * 1024;

class Origin : public net::HttpServer {
public:
    Origin() : image_(kImageSize, '\0') {
        // As incompressible as a real PNG or JPEG.
        uint32_t state = 2463534242u;
        for (char& c : image_) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
    }
    bool handleRequest(mg_connection* connection, const std::string&, const std::string&,
                       const std::string& httpVersion, const std::string&, const net::HttpHeaderMap& headers,
                       const char*, int, const std::string&) override {
        net::HttpHeaderMap out{{"Content-Type", "image/png"}};
        sendResponse(connection, headers, httpVersion, 200, "OK", out, image_.data(), static_cast<int>(image_.size()));
        return true;
    }

private:
    std::string image_;
};

size_t sink(char*, size_t size, size_t count, void* user) {
    *static_cast<size_t*>(user) += size * count;
    return size * count;
}

// One GET with a fresh handle, as a page's image request; seconds taken.
double fetch(const std::string& url) {
    const auto start = Clock::now();
    CURL* h = curl_easy_init();
    size_t bytes = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return bytes == kImageSize ? seconds : 1e9;  // a wrong answer spoils the percentile
}

// One client thread per URL, all released together.
void burst(const std::vector<std::string>& urls, std::vector<double>& times) {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<double> mine(urls.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < urls.size(); ++i)
        clients.emplace_back([&, i] {
            {
                std::unique_lock lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            mine[i] = fetch(urls[i]);
        });
    {
        std::lock_guard lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& t : clients) t.join();
    times.insert(times.end(), mine.begin(), mine.end());
}

double percentile(std::vector<double> times, double p) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, static_cast<size_t>(p * static_cast<double>(times.size())))];
}

void BM_ConcurrentImages(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Origin origin;
    origin.start({"127.0.0.1:0"}, kServerThreads);
    std::vector<std::string> bound;
    origin.getListeningPorts(bound);
    const std::string originBase = "http://" + bound.front();
    feedEngine::DownloadProxy proxy;
    const int32_t threads =
        state.range(0) == 0 ? feedEngine::DownloadProxy::kDefaultThreads : static_cast<int32_t>(state.range(0));
    state.counters["threads"] = threads;
    proxy.start(feedEngine::DownloadProxy::kDefaultMaxRequestTableSize, threads);
    const std::string proxyBase = "http://" + proxy.baseAddress();

    std::vector<double> proxied, direct;
    int round = 0;
    for (auto _ : state) {
        std::vector<std::string> viaProxy, straight;
        for (int i = 0; i < static_cast<int>(state.range(1)); ++i) {
            const std::string image = originBase + "/img/" + std::to_string(round) + "-" + std::to_string(i) + ".png";
            viaProxy.push_back(proxyBase + "/" + std::to_string(proxy.addRequest(image)));
            straight.push_back(image);
        }
        const auto start = Clock::now();
        burst(viaProxy, proxied);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        burst(straight, direct);
        ++round;
    }
    proxy.stop();
    origin.stop();
    const double p99Proxy = percentile(proxied, 0.99), p99Direct = percentile(direct, 0.99);
    state.counters["p99_proxy_ms"] = p99Proxy * 1000;
    state.counters["p99_direct_ms"] = p99Direct * 1000;
    state.counters["added_p99_ms"] = (p99Proxy - p99Direct) * 1000;
    state.counters["ratio"] = p99Direct > 0 ? p99Proxy / p99Direct : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_ConcurrentImages)
    ->Args({0, 32})
    ->Args({8, 32})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

}  // namespace
