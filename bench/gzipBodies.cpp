// The HTTP client's decoding of gzip-coded bodies
// (net::internal::decompressHttpResponse, what every compressed feed of an
// update round goes through) over the real-shaped feed farm's 1,000 feeds,
// gzipped as the farm serves them (level 6), against bare zlib in the same run (the
// anchor): one inflater kept and reset, inflating each body into a buffer
// of its known decoded size, the CRC checked as zlib's gzip mode does. Both
// start from a copy of the received body, as the client holds it. Every
// decoded body must be the feed it was made from, or the run fails. CPU
// time of this thread, min-max over alternating passes (RIVNO_BENCH_RUNS, 5
// unless set).

#include "feedFarm.h"

#include "net/gzipDecoder.h"

#include <zlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

double threadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class ZlibBodies {
public:
    ZlibBodies() {
        if (inflateInit2(&z_, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
    }
    ~ZlibBodies() { inflateEnd(&z_); }
    void decode(const std::vector<char>& body, size_t size, std::vector<char>& out) {
        inflateReset(&z_);
        out.resize(size);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        z_.avail_in = static_cast<uInt>(body.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib could not decode a body");
    }

private:
    z_stream z_{};
};

// One side's CPU seconds per pass.
struct Passes {
    std::vector<double> seconds;
    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double worst() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

}  // namespace

int main() {
    const char* runsText = std::getenv("RIVNO_BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 5;
    std::vector<std::string> feeds;
    std::vector<std::vector<char>> bodies;
    size_t feedBytes = 0;
    size_t bodyBytes = 0;
    for (int n = 0; n < 1000; ++n) {
        int items = 0;
        feeds.push_back(bench_support::FeedFarm::realFeed(n, 1, items));
        const std::string body = bench_support::FeedFarm::gzip(feeds.back());
        bodies.emplace_back(body.begin(), body.end());
        feedBytes += feeds.back().size();
        bodyBytes += body.size();
    }
    ZlibBodies zlib;
    Passes zlibCpu, clientCpu;
    std::vector<char> buffer;
    for (int run = 0; run < runs; ++run) {
        double start = threadCpu();
        for (size_t i = 0; i < bodies.size(); ++i) {
            std::vector<char> received = bodies[i];
            zlib.decode(received, feeds[i].size(), buffer);
        }
        zlibCpu.seconds.push_back(threadCpu() - start);
        if (std::string(buffer.begin(), buffer.end()) != feeds.back()) {
            std::fprintf(stderr, "bare zlib decoded the last body wrongly\n");
            return 1;
        }
        start = threadCpu();
        for (size_t i = 0; i < bodies.size(); ++i) {
            std::vector<char> received = bodies[i];
            net::internal::decompressHttpResponse(received, 64ull << 20);
            if (run == 0 && std::string(received.begin(), received.end()) != feeds[i]) {
                std::fprintf(stderr, "feed %zu decoded wrongly\n", i);
                return 1;
            }
            buffer.swap(received);
        }
        clientCpu.seconds.push_back(threadCpu() - start);
    }
    std::printf("1,000 real-shaped feeds: %.1f MB gzipped to %.1f MB\n", static_cast<double>(feedBytes) / 1e6,
                static_cast<double>(bodyBytes) / 1e6);
    std::printf("  bare zlib inflate (anchor): %.4f-%.4f CPU-s\n", zlibCpu.best(), zlibCpu.worst());
    std::printf("  decompressHttpResponse:     %.4f-%.4f CPU-s\n", clientCpu.best(), clientCpu.worst());
    std::printf("  client / zlib: %.2f (best against best)\n", clientCpu.best() / zlibCpu.best());
    return 0;
}
