// The archive's blob encoding (archive::compressBlob: a 4-byte length, the
// zlib stream at level 9, masked) over the texts of the real-shaped feed
// farm's 1,000 feeds, against the same encoding made with libdeflate's
// whole-buffer zlib compressor in the same run; and the reading side,
// archive::decompressBlob against libdeflate's zlib decompressor over the
// same stored bytes. The blobs are what a save stores for an item: its
// summary, its full text when it has one, and a metadata-sized record of
// its title, link, id and date. Every libdeflate blob must read back
// through archive::decompressBlob (zlib) as the bytes it was made from, or
// the run fails. CPU time of this thread, min-max over alternating passes
// (RIVNO_BENCH_RUNS, 5 unless set); levels other than 9 are printed for
// comparison only.

#include "feedFarm.h"
// The farm's header names the test helpers' server, which this bench does
// not start.
#include "testing/loopbackHttpServer.cpp"

#include "archive/archiveSupport.h"

#include <libdeflate.h>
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

// The text between the first <tag ...> and </tag> after from, or empty.
std::string element(const std::string& xml, size_t from, size_t end, const std::string& tag) {
    const size_t open = xml.find("<" + tag, from);
    if (open == std::string::npos || open >= end) return std::string();
    const size_t start = xml.find('>', open);
    const size_t close = xml.find("</" + tag + ">", start);
    if (start == std::string::npos || close == std::string::npos || close > end) return std::string();
    return xml.substr(start + 1, close - start - 1);
}

// An item's blobs, as the save stores them.
void itemBlobs(const std::string& xml, std::vector<std::string>& blobs) {
    const bool atom = xml.find("<feed xmlns") != std::string::npos;
    const std::string open = atom ? "<entry>" : "<item";
    const std::string close = atom ? "</entry>" : "</item>";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        if (!atom && xml.compare(at, 6, "<items") == 0) continue;
        const size_t end = xml.find(close, at);
        if (end == std::string::npos) break;
        const std::string summary = element(xml, at, end, atom ? "summary" : "description");
        const std::string content = element(xml, at, end, atom ? "content" : "content:encoded");
        if (!summary.empty()) blobs.push_back(summary);
        if (!content.empty()) blobs.push_back(content);
        blobs.push_back("title\x01"  + element(xml, at, end, "title") + "\x02" "link\x01" +
                        element(xml, at, end, "link") + "\x02" "id\x01" + element(xml, at, end, atom ? "id" : "guid") +
                        "\x02" "date\x01" + element(xml, at, end, atom ? "updated" : "pubDate") + "\x02");
    }
}

// The archive's stored form made with libdeflate.
void libdeflateBlob(libdeflate_compressor* compressor, const std::string& data, std::vector<uint8_t>& out) {
    const size_t bound = libdeflate_zlib_compress_bound(compressor, data.size());
    out.resize(4 + bound);
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
    const size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data() + 4, bound);
    if (size == 0) throw std::runtime_error("libdeflate could not compress a blob");
    for (size_t k = 0; k < size; ++k) out[4 + k] ^= static_cast<uint8_t>((out[0] + k) & 0xFF);
    out.resize(4 + size);
}

// Reads a stored blob with libdeflate: unmasked into a buffer of the
// thread's, then decompressed whole.
bool readWithLibdeflate(libdeflate_decompressor* decompressor, const std::vector<uint8_t>& blob, std::string& out) {
    thread_local std::vector<uint8_t> stream;
    if (blob.size() < 4) return false;
    const size_t expected = static_cast<size_t>(blob[0]) | (static_cast<size_t>(blob[1]) << 8) |
                            (static_cast<size_t>(blob[2]) << 16) | (static_cast<size_t>(blob[3]) << 24);
    stream.resize(blob.size() - 4);
    for (size_t k = 0; k < stream.size(); ++k) stream[k] = blob[4 + k] ^ static_cast<uint8_t>((blob[0] + k) & 0xFF);
    out.resize(expected);
    size_t actual = 0;
    return libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), out.data(), expected, &actual) ==
               LIBDEFLATE_SUCCESS &&
           actual == expected;
}

std::string range(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", *low, *high);
    return text;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

int main() {
    const char* runsText = std::getenv("RIVNO_BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 5;
    std::vector<std::string> blobs;
    size_t rawBytes = 0;
    for (int n = 0; n < 1000; ++n) {
        int items = 0;
        itemBlobs(bench_support::FeedFarm::realFeed(n, 1, items), blobs);
    }
    for (const std::string& blob : blobs) rawBytes += blob.size();

    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!compressor || !decompressor) {
        std::fprintf(stderr, "libdeflate could not be set up\n");
        return 1;
    }
    std::vector<std::vector<uint8_t>> zlibStored(blobs.size()), libdeflateStored(blobs.size());
    std::vector<double> zlibSave, libdeflateSave, zlibRead, libdeflateRead;
    std::string text;
    for (int run = 0; run < runs; ++run) {
        double start = threadCpu();
        for (size_t i = 0; i < blobs.size(); ++i) archive::compressBlob(blobs[i], zlibStored[i], 0);
        zlibSave.push_back(threadCpu() - start);
        start = threadCpu();
        for (size_t i = 0; i < blobs.size(); ++i) libdeflateBlob(compressor, blobs[i], libdeflateStored[i]);
        libdeflateSave.push_back(threadCpu() - start);
        // The reads, over the zlib-made bytes (what every archive holds).
        start = threadCpu();
        for (const std::vector<uint8_t>& blob : zlibStored)
            if (!archive::decompressBlob(blob.data(), blob.size(), text)) throw std::runtime_error("zlib read failed");
        zlibRead.push_back(threadCpu() - start);
        start = threadCpu();
        for (const std::vector<uint8_t>& blob : zlibStored)
            if (!readWithLibdeflate(decompressor, blob, text)) throw std::runtime_error("libdeflate read failed");
        libdeflateRead.push_back(threadCpu() - start);
    }
    // The stored format: what libdeflate makes, zlib reads back whole.
    size_t zlibBytes = 0, libdeflateBytes = 0;
    for (size_t i = 0; i < blobs.size(); ++i) {
        zlibBytes += zlibStored[i].size();
        libdeflateBytes += libdeflateStored[i].size();
        if (!archive::decompressBlob(libdeflateStored[i].data(), libdeflateStored[i].size(), text) || text != blobs[i]) {
            std::fprintf(stderr, "blob %zu made by libdeflate does not read back through zlib\n", i);
            return 1;
        }
    }
    std::printf("%zu blobs of the real-shaped farm's 1,000 feeds, %.1f MB (CPU-s, min-max of %d alternating passes):\n",
                blobs.size(), static_cast<double>(rawBytes) / 1e6, runs);
    std::printf("  save, level 9: zlib (archive::compressBlob) %s, libdeflate %s; libdeflate / zlib %.2f; stored %.2f "
                "MB and %.2f MB\n",
                range(zlibSave).c_str(), range(libdeflateSave).c_str(), minimum(libdeflateSave) / minimum(zlibSave),
                static_cast<double>(zlibBytes) / 1e6, static_cast<double>(libdeflateBytes) / 1e6);
    std::printf("  read: zlib (archive::decompressBlob) %s, libdeflate %s; libdeflate / zlib %.2f\n",
                range(zlibRead).c_str(), range(libdeflateRead).c_str(), minimum(libdeflateRead) / minimum(zlibRead));
    // Other levels, for comparison only: the stored form is made at 9.
    for (int level : {1, 6}) {
        libdeflate_compressor* other = libdeflate_alloc_compressor(level);
        std::vector<uint8_t> out;
        size_t bytes = 0;
        const double start = threadCpu();
        for (const std::string& blob : blobs) {
            libdeflateBlob(other, blob, out);
            bytes += out.size();
        }
        std::printf("  libdeflate level %d: %.3f CPU-s, stored %.2f MB\n", level, threadCpu() - start,
                    static_cast<double>(bytes) / 1e6);
        libdeflate_free_compressor(other);
    }
    libdeflate_free_compressor(compressor);
    libdeflate_free_decompressor(decompressor);
    return 0;
}
