// The sync data file at the size of a large profile: 1,000 channels, each
// with a channel file, 100 new items, 500 viewed items and a 50 KB last
// feed, plus 50,000 item history rows.
//
// BM_WriteRecords / BM_ReadRecords: the file's records written and read
// back (with the reader's skip-and-seek pass) against the anchor, bare
// zlib compressing and inflating the same payloads in the same iteration;
// the "ratio" counter is ours over the anchor's time.
// BM_SaveProfile / BM_LoadProfile: the whole save and load over two
// profiles on disk (channel files and last feeds; no archive).

#include "sync/loadSyncData.h"
#include "sync/saveSyncData.h"
#include "sync/syncData.h"
#include "users/userProfile.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kChannels = 1000;

std::string feedText(int channel) {
    std::string text = "<rss version=\"2.0\"><channel><title>Channel " + std::to_string(channel) + "</title>";
    for (int n = 0; text.size() < 50 * 1024; ++n)
        text += "<item><title>Item " + std::to_string(n) + " of " + std::to_string(channel) +
                "</title><link>http://example.com/" + std::to_string(channel) + "/" + std::to_string(n) +
                "</link><description>Some words about item " + std::to_string(n * 7919 % 10007) +
                "</description></item>";
    return text + "</channel></rss>";
}

std::string channelFile(int channel) {
    return "[Config]\nChannelGuid=G-" + std::to_string(channel) + "\nRssChannelUrl=http://example.com/" +
           std::to_string(channel) + "/feed\nLocalChannelId=" + std::to_string(channel + 1) +
           "\n[Settings]\nArchiveTime=30\nIsAutoUpdateEnabled=1\n";
}

struct Payloads {
    std::vector<std::string> records;  // in file order
    Payloads() {
        std::string history;
        for (int n = 0; n < 50000; ++n) {
            history += "sid-" + std::to_string(n) + '\0' + "fp-" + std::to_string(n * 31) + '\0';
            history.append(8, char(n & 0x7F));
        }
        records.push_back(std::string(3000, 'w'));
        records.push_back(history);
        for (int c = 0; c < kChannels; ++c) {
            records.push_back(channelFile(c));
            std::string fresh, viewed;
            for (int n = 0; n < 100; ++n)
                fresh += "sid-" + std::to_string(c * 1000 + n) + '\0' + "fp-" + std::to_string(n) + '\0';
            for (int n = 0; n < 500; ++n)
                viewed += "http://example.com/" + std::to_string(c) + "/" + std::to_string(n) + '\0' + "ext-" +
                          std::to_string(n) + '\0' + char(n & 1);
            records.push_back(fresh);
            records.push_back(viewed);
            records.push_back(feedText(c));
        }
    }
};

const Payloads& payloads() {
    static Payloads p;
    return p;
}

std::string writeRecords() {
    std::ostringstream out;
    syncdata::writeSyncDataHeader(out, 1, "1.0", "/opt/rivno", "/home/u");
    for (const std::string& r : payloads().records) syncdata::writeCompressedData(out, r.size(), r.data(), nullptr);
    return out.str();
}

double anchorWrite() {
    auto start = Clock::now();
    for (const std::string& r : payloads().records) {
        std::vector<Bytef> buffer(2 * r.size() + 500);
        uLongf size = buffer.size();
        compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(r.data()), r.size(), 9);
        benchmark::DoNotOptimize(buffer.data());
    }
    return secondsSince(start);
}

void BM_WriteRecords(benchmark::State& state) {
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::string file = writeRecords();
        benchmark::DoNotOptimize(file.data());
        double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        anchor += anchorWrite();
    }
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(BM_WriteRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadRecords(benchmark::State& state) {
    const std::string file = writeRecords();
    // The compressed records for the anchor.
    std::vector<std::pair<std::vector<Bytef>, size_t>> packed;
    for (const std::string& r : payloads().records) {
        std::vector<Bytef> buffer(2 * r.size() + 500);
        uLongf size = buffer.size();
        compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(r.data()), r.size(), 9);
        buffer.resize(size);
        packed.emplace_back(std::move(buffer), r.size());
    }
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            std::istringstream in(file);
            syncdata::RemoteSyncData remote;
            syncdata::readSyncDataHeader(in, remote);
            std::vector<uint8_t> bytes;
            std::vector<syncdata::CompressedDataPlace> places(payloads().records.size());
            for (auto& place : places) syncdata::skipCompressedData(in, place);
            for (const auto& place : places) syncdata::readSkippedData(in, place, bytes);
            benchmark::DoNotOptimize(bytes.data());
        }
        double t = secondsSince(start);
        state.SetIterationTime(t);
        ours += t;
        start = Clock::now();
        for (const auto& [data, size] : packed) {
            std::vector<Bytef> out(size);
            uLongf produced = size;
            uncompress(out.data(), &produced, data.data(), data.size());
            benchmark::DoNotOptimize(out.data());
        }
        anchor += secondsSince(start);
    }
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(BM_ReadRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A folder under the system's temporary folder, removed at the end.
struct ScratchDir {
    std::string folder;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rivno-sync-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    const std::string& path() const { return folder; }
};

struct Profiles {
    ScratchDir dir;
    users::UserProfile a, b;
    std::string syncFile;
    Profiles() {
        a.init(false, "a", tools::DirPath(dir.path() + "/install/"), tools::DirPath(dir.path() + "/a/"),
               tools::DirPath(dir.path() + "/a-local/"), false);
        b.init(false, "b", tools::DirPath(dir.path() + "/install/"), tools::DirPath(dir.path() + "/b/"),
               tools::DirPath(dir.path() + "/b-local/"), false);
        a.createKeyDirs();
        b.createKeyDirs();
        for (int c = 0; c < kChannels; ++c) {
            std::string base = a.getChannelsDir().str() + "/c" + std::to_string(c);
            std::ofstream(base + ".channel") << channelFile(c);
            std::ofstream(base + ".xml") << feedText(c);
        }
        syncFile = dir.path() + "/sync.dat";
    }
};

Profiles& profiles() {
    static Profiles p;
    return p;
}

void BM_SaveProfile(benchmark::State& state) {
    Profiles& p = profiles();
    for (auto _ : state) {
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(p.syncFile), p.a, nullptr, 0, true);
    }
}
BENCHMARK(BM_SaveProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadProfile(benchmark::State& state) {
    Profiles& p = profiles();
    {
        syncdata::SaveSyncData saver("1.0");
        saver.save(tools::FilePath(p.syncFile), p.a, nullptr, 0, true);
    }
    for (auto _ : state) {
        syncdata::ProfileLoadSyncData loader("1.0");
        std::ifstream in(p.syncFile, std::ios::binary);
        std::ostringstream log;
        loader.run(in, p.b, nullptr, false, log);
    }
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
