// The offline content downloader's pass over 200 image requests served by a
// loopback server, in images per second; the anchor is bare libcurl fetching
// the same URLs one after the other on one easy handle. The ratio of the
// times is printed after the run.

#include "archive/databaseConn.h"
#include "channels/offlineContentDownloader.h"
#include "config/store.h"
#include "testing/loopbackHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using testing_support::LoopbackHttpServer;

constexpr int kImages = 200;

// Filled by Collector while the benchmarks run and read by main afterwards; the key is the full
// benchmark name, the value milliseconds per iteration.
std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

LoopbackHttpServer& server() {
    static LoopbackHttpServer s([](const LoopbackHttpServer::Request&) {
        // Each reply carries the same 8 + 6000 = 6008 bytes whatever the path, so both benchmarks
        // transfer equal bodies.
        static const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(6000, 'i');
        return LoopbackHttpServer::reply(200, "OK", image, {{"Content-Type", "image/png"}});
    });
    return s;
}

// Answers with constants and drops the notifications, so no real channel manager is needed; only
// the archive path and the settings store hold state.
class Host : public channels::IOfflineContentHost {
public:
    explicit Host(std::string archive) : archive_(std::move(archive)) {}
    bool hasChannel(uint32_t) override { return true; }
    std::string getChannelDisplayName(uint32_t) override { return "Bench"; }
    size_t getQueuedChannelCount() override { return 0; }
    tools::FilePath getArchiveDatabasePath() override { return archive_; }
    config::Store* getDebugStore() override { return &store_; }
    void raiseInfoMsg(const std::string&) override {}
    void raiseEndDownloadOfflineFeedItem(uint32_t, const std::string&) override {}
    void raiseChannelWarning(uint32_t, const std::string&, const std::string&) override {}

private:
    std::string archive_;
    config::MemoryStore store_;
};

void BM_OfflinePassImages(benchmark::State& state) {
    char name[] = "/tmp/rivno-bench-offline-XXXXXX";
    const std::string folder = mkdtemp(name);
    const std::string archivePath = folder + "/archive.db";
    // The database must exist before the pass, because the host hands its path to the worker.
    archive::createArchiveDatabase(archivePath);
    channels::internal::DownloadOfflineContentWorkerThread worker;
    worker.initialize(std::make_unique<Host>(archivePath));
    int round = 0;
    for (auto _ : state) {
        // Filling the queue stays outside the measured time; only downloadDueItems() is timed.
        state.PauseTiming();
        // Item ids run from 1 to 200. The round number keeps URLs distinct between iterations:
        // /img/0/0.png to /img/0/199.png, then /img/1/0.png and so on.
        for (int i = 0; i < kImages; ++i)
            worker.queueItemImage(1, static_cast<uint32_t>(i + 1),
                                  server().url("/img/" + std::to_string(round) + "/" + std::to_string(i) + ".png"));
        ++round;
        state.ResumeTiming();
        worker.downloadDueItems();
    }
    // kIsRate divides the total by the elapsed time: 3 iterations make 600 images over the seconds
    // measured.
    state.counters["images/s"] =
        benchmark::Counter(static_cast<double>(kImages * state.iterations()), benchmark::Counter::kIsRate);
    // With an error code, a failed removal does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_OfflinePassImages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// libcurl takes any return value other than the size offered as a write error and ends the
// transfer, so the full size is reported.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareLibcurlImages(benchmark::State& state) {
    // One handle for all rounds lets libcurl reuse its connection where the server keeps it open.
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kImages; ++i) {
            const std::string url = server().url("/img/" + std::to_string(round) + "/" + std::to_string(i) + ".png");
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_perform(easy);
        }
        ++round;
    }
    curl_easy_cleanup(easy);
    state.counters["images/s"] =
        benchmark::Counter(static_cast<double>(kImages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLibcurlImages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

class Collector : public benchmark::ConsoleReporter {
public:
    // Stores the times first, then passes the runs on so the usual console table still appears.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) results()[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const auto& r = results();
    // These names must match the registrations: Iterations(3) adds "/iterations:3" and
    // UseRealTime() adds "/real_time". Changing either there without changing it here drops the
    // ratio line.
    const std::string ours = "BM_OfflinePassImages/iterations:3/real_time";
    const std::string anchor = "BM_BareLibcurlImages/iterations:3/real_time";
    // A filter on the command line can leave one benchmark out, and then nothing is printed. Times
    // are per iteration of 200 images, so 50 ms gives 200 * 1000 / 50 = 4000 images/s.
    if (r.count(ours) && r.count(anchor) && r.at(anchor) > 0)
        std::printf("Offline pass of %d images, downloader / bare libcurl: %.3f (%.0f ms = %.0f images/s, anchor %.0f ms)\n",
                    kImages, r.at(ours) / r.at(anchor), r.at(ours), kImages * 1000.0 / r.at(ours), r.at(anchor));
    return 0;
}
