// The archive's blob encoding (archive::compressBlob: a 4-byte length, the
// zlib stream at level 9, masked) over the texts of the real-shaped feed
// farm's 1,000 feeds, against the same stored form made with bare zlib at
// level 9 in the same run (the anchor); and the reading side,
// archive::decompressBlob against bare zlib's inflate over the bytes zlib
// made (what every existing archive holds), and over the archive's own.
// The blobs are what a save stores for an item: its summary, its full
// text when it has one, and a metadata-sized record of its title, link, id
// and date. Every blob the archive makes must read back through bare zlib
// as the bytes it was made from, and every zlib blob through the archive,
// or the run fails. CPU time of this thread, min-max over alternating
// passes (RIVNO_BENCH_RUNS, 5 unless set); libdeflate's other levels are
// printed for the choice of level only (one pass each). By size class of
// the blobs, the writers' own cost per blob (the bare stream, best of the
// passes): libdeflate's level 9, zlib's compress2, zlib's level 9
// through a kept stream reset for each blob at each memory level from 2
// to 8 (marked where its bytes are not compress2's; the run fails when
// level 8's, or the smallest level's that should make them, are not), and
// archive::compressBlob whole: the archive makes its blobs under
// archive::kBlobsMadeByZlibBelow bytes with zlib. Also the count of blobs
// whose bytes repeat an earlier one's (what a cache of recent inputs
// could answer).

#include "feedFarm.h"

#include "archive/archiveSupport.h"

#include <libdeflate.h>
#include <zlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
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

// The anchor: the stored form made and read with bare zlib at its best
// for many small blobs, as the archive did before: a level-9 deflater kept
// and reset per blob (memory level 5 below 1 KB, which makes the same
// bytes for less reset), and an inflater kept and reset, inflating the
// unmasked stream into the exact length with zlib's spare room for its
// fast loop.
class ZlibBlobs {
public:
    ZlibBlobs() {
        deflateInit2(&small_, 9, Z_DEFLATED, 15, 5, Z_DEFAULT_STRATEGY);
        deflateInit2(&large_, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        inflateInit(&inflater_);
    }
    ~ZlibBlobs() {
        deflateEnd(&small_);
        deflateEnd(&large_);
        inflateEnd(&inflater_);
    }
    ZlibBlobs(const ZlibBlobs&) = delete;
    ZlibBlobs& operator=(const ZlibBlobs&) = delete;

    void save(const std::string& data, std::vector<uint8_t>& out) {
        z_stream& z = data.size() < 1024 ? small_ : large_;
        deflateReset(&z);
        const size_t bound = deflateBound(&z, static_cast<uLong>(data.size()));
        out.resize(4 + bound);
        const uint32_t length = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data() + 4;
        z.avail_out = static_cast<uInt>(bound);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib could not compress a blob");
        const size_t size = z.total_out;
        for (size_t k = 0; k < size; ++k) out[4 + k] ^= static_cast<uint8_t>((out[0] + k) & 0xFF);
        out.resize(4 + size);
    }

    bool read(const std::vector<uint8_t>& blob, std::string& out) {
        if (blob.size() < 4) return false;
        const size_t expected = static_cast<size_t>(blob[0]) | (static_cast<size_t>(blob[1]) << 8) |
                                (static_cast<size_t>(blob[2]) << 16) | (static_cast<size_t>(blob[3]) << 24);
        stream_.resize(blob.size() - 4);
        for (size_t k = 0; k < stream_.size(); ++k)
            stream_[k] = blob[4 + k] ^ static_cast<uint8_t>((blob[0] + k) & 0xFF);
        out.assign(expected + 258, '\0');
        inflateReset(&inflater_);
        inflater_.next_in = stream_.data();
        inflater_.avail_in = static_cast<uInt>(stream_.size());
        inflater_.next_out = reinterpret_cast<Bytef*>(out.data());
        inflater_.avail_out = static_cast<uInt>(out.size());
        const bool ok = inflate(&inflater_, Z_FINISH) == Z_STREAM_END && inflater_.total_out == expected;
        out.resize(expected);
        return ok;
    }

private:
    z_stream small_{}, large_{}, inflater_{};
    std::vector<uint8_t> stream_;
};

// The stored form at another libdeflate level, for the choice of level.
void libdeflateBlob(libdeflate_compressor* compressor, const std::string& data, std::vector<uint8_t>& out) {
    const size_t bound = libdeflate_zlib_compress_bound(compressor, data.size());
    out.resize(4 + bound);
    const size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data() + 4, bound);
    if (size == 0) throw std::runtime_error("libdeflate could not compress a blob");
    out.resize(4 + size);  // the length field left unwritten: only the size counts here
}

std::string range(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", *low, *high);
    return text;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }


// The writers compared by size class: each makes the bare zlib stream of
// one blob into out (no length field, no mask: the writers' own cost).
struct KeptZlib {
    explicit KeptZlib(int memLevel) { deflateInit2(&z, 9, Z_DEFLATED, 15, memLevel, Z_DEFAULT_STRATEGY); }
    ~KeptZlib() { deflateEnd(&z); }
    KeptZlib(const KeptZlib&) = delete;
    KeptZlib& operator=(const KeptZlib&) = delete;
    size_t compress(const std::string& data, std::vector<uint8_t>& out) {
        deflateReset(&z);
        out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib could not compress a blob");
        out.resize(z.total_out);
        return z.total_out;
    }
    z_stream z{};
};

// zlib's memory level m keeps 2^(m+6) symbols before it must end a
// block, and each chain of a blob under 1 KB is shorter than level 9's
// chain budget: below those sizes a smaller level makes compress2's bytes.
int smallestSameMemLevel(size_t size) {
    for (int m = 1; m < 8; ++m)
        if (size + 2 <= (size_t{1} << (m + 6)) && size <= 1024) return m;
    return 8;
}

void sizeClasses(const std::vector<std::string>& blobs, int runs) {
    const size_t limits[] = {64, 96, 128, 160, 192, 224, 256, 320, 384, 512, 1024, 2048, 4096, 8192, 16384, 65536, SIZE_MAX};
    libdeflate_compressor* level9 = libdeflate_alloc_compressor(9);
    // Kept streams at memory levels 1 to 8 (index m - 1).
    std::vector<std::unique_ptr<KeptZlib>> kept;
    for (int m = 1; m <= 8; ++m) kept.push_back(std::make_unique<KeptZlib>(m));
    KeptZlib& kept8 = *kept[7];
    constexpr int kLowestMemLevel = 2;
    std::printf("  by size class (CPU-us per blob, min of %d passes; a kept zlib stream at memory levels 2 to 8, * "
                "where its bytes are not compress2's; archive: archive::compressBlob whole; stored bytes / "
                "compress2's):\n",
                runs);
    std::printf("  %-11s %6s %6s | %8s %8s |", "bytes", "blobs", "MB", "libdefl9", "compress2");
    for (int m = kLowestMemLevel; m <= 8; ++m) std::printf("    m%d ", m);
    std::printf("| %8s | %6s\n", "archive", "ld9/z");
    size_t low = 0;
    std::vector<uint8_t> out, reference;
    for (size_t limit : limits) {
        std::vector<const std::string*> members;
        size_t bytes = 0;
        for (const std::string& b : blobs)
            if (b.size() >= low && b.size() < limit) {
                members.push_back(&b);
                bytes += b.size();
            }
        if (!members.empty()) {
            constexpr size_t kLevels = 9 - kLowestMemLevel;
            double best[3] = {1e9, 1e9, 1e9};
            double bestKept[kLevels];
            std::fill(std::begin(bestKept), std::end(bestKept), 1e9);
            size_t stored[2] = {0, 0};
            for (int run = 0; run < runs; ++run) {
                double start = threadCpu();
                for (const std::string* b : members) {
                    out.resize(libdeflate_zlib_compress_bound(level9, b->size()));
                    stored[0] += libdeflate_zlib_compress(level9, b->data(), b->size(), out.data(), out.size());
                }
                best[0] = std::min(best[0], threadCpu() - start);
                start = threadCpu();
                for (const std::string* b : members) {
                    uLongf size = compressBound(static_cast<uLong>(b->size()));
                    out.resize(size);
                    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(b->data()),
                              static_cast<uLong>(b->size()), 9);
                    stored[1] += size;
                }
                best[1] = std::min(best[1], threadCpu() - start);
                for (size_t level = 0; level < kLevels; ++level) {
                    KeptZlib& writer = *kept[level + kLowestMemLevel - 1];
                    start = threadCpu();
                    for (const std::string* b : members) writer.compress(*b, out);
                    bestKept[level] = std::min(bestKept[level], threadCpu() - start);
                }
                start = threadCpu();
                for (const std::string* b : members) archive::compressBlob(*b, out, 0);
                best[2] = std::min(best[2], threadCpu() - start);
            }
            // The smallest memory level that makes compress2's bytes for
            // every blob, and level 8, must make them; the others are marked
            // where they do not.
            bool same[kLevels];
            std::fill(std::begin(same), std::end(same), true);
            for (const std::string* b : members) {
                uLongf size = compressBound(static_cast<uLong>(b->size()));
                reference.resize(size);
                compress2(reference.data(), &size, reinterpret_cast<const Bytef*>(b->data()),
                          static_cast<uLong>(b->size()), 9);
                reference.resize(size);
                const int m = smallestSameMemLevel(b->size());
                kept[static_cast<size_t>(m - 1)]->compress(*b, out);
                if (out != reference) throw std::runtime_error("a kept zlib stream did not make compress2's bytes");
                kept8.compress(*b, out);
                if (out != reference) throw std::runtime_error("a kept zlib stream did not make compress2's bytes");
                for (size_t level = 0; level < kLevels; ++level) {
                    kept[level + kLowestMemLevel - 1]->compress(*b, out);
                    if (out != reference) same[level] = false;
                }
            }
            const double n = static_cast<double>(members.size());
            char label[32];
            std::snprintf(label, sizeof label, "%zu-%s", low, limit == SIZE_MAX ? "" : std::to_string(limit).c_str());
            std::printf("  %-11s %6zu %6.2f | %8.1f %8.1f |", label, members.size(), static_cast<double>(bytes) / 1e6,
                        best[0] / n * 1e6, best[1] / n * 1e6);
            for (size_t level = 0; level < kLevels; ++level)
                std::printf(" %5.1f%c", bestKept[level] / n * 1e6, same[level] ? ' ' : '*');
            std::printf("| %8.1f | %6.3f\n", best[2] / n * 1e6,
                        static_cast<double>(stored[0]) / static_cast<double>(stored[1]));
        }
        low = limit;
    }
    libdeflate_free_compressor(level9);
}

// Blobs whose bytes are those of an earlier blob of the round: what a
// cache of recent inputs could answer without compressing.
size_t repeatedBlobs(const std::vector<std::string>& blobs) {
    std::unordered_set<std::string_view> seen;
    size_t repeats = 0;
    for (const std::string& blob : blobs)
        if (!seen.insert(blob).second) ++repeats;
    return repeats;
}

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

    ZlibBlobs zlib;
    std::vector<std::vector<uint8_t>> zlibStored(blobs.size()), archiveStored(blobs.size());
    std::vector<double> zlibSave, archiveSave, zlibRead, archiveRead, archiveReadOwn;
    std::string text;
    for (int run = 0; run < runs; ++run) {
        double start = threadCpu();
        for (size_t i = 0; i < blobs.size(); ++i) zlib.save(blobs[i], zlibStored[i]);
        zlibSave.push_back(threadCpu() - start);
        start = threadCpu();
        for (size_t i = 0; i < blobs.size(); ++i) archive::compressBlob(blobs[i], archiveStored[i], 0);
        archiveSave.push_back(threadCpu() - start);
        // The reads, over the zlib-made bytes (what every archive holds).
        start = threadCpu();
        for (const std::vector<uint8_t>& blob : zlibStored)
            if (!zlib.read(blob, text)) throw std::runtime_error("zlib read failed");
        zlibRead.push_back(threadCpu() - start);
        start = threadCpu();
        for (const std::vector<uint8_t>& blob : zlibStored)
            if (!archive::decompressBlob(blob.data(), blob.size(), text)) throw std::runtime_error("archive read failed");
        archiveRead.push_back(threadCpu() - start);
        start = threadCpu();
        for (const std::vector<uint8_t>& blob : archiveStored)
            if (!archive::decompressBlob(blob.data(), blob.size(), text)) throw std::runtime_error("archive read failed");
        archiveReadOwn.push_back(threadCpu() - start);
    }
    // The stored format both ways: what the archive makes, zlib reads back
    // whole, and the archive reads what zlib made.
    size_t zlibBytes = 0, archiveBytes = 0;
    for (size_t i = 0; i < blobs.size(); ++i) {
        zlibBytes += zlibStored[i].size();
        archiveBytes += archiveStored[i].size();
        if (!zlib.read(archiveStored[i], text) || text != blobs[i]) {
            std::fprintf(stderr, "blob %zu made by the archive does not read back through zlib\n", i);
            return 1;
        }
        if (!archive::decompressBlob(zlibStored[i].data(), zlibStored[i].size(), text) || text != blobs[i]) {
            std::fprintf(stderr, "blob %zu made by zlib does not read back through the archive\n", i);
            return 1;
        }
    }
    std::printf("%zu blobs of the real-shaped farm's 1,000 feeds, %.1f MB (CPU-s, min-max of %d alternating passes):\n",
                blobs.size(), static_cast<double>(rawBytes) / 1e6, runs);
    std::printf("  save, level 9: zlib %s, archive::compressBlob %s; archive / zlib %.2f; stored %.2f MB and %.2f MB "
                "(archive / zlib %.3f)\n",
                range(zlibSave).c_str(), range(archiveSave).c_str(), minimum(archiveSave) / minimum(zlibSave),
                static_cast<double>(zlibBytes) / 1e6, static_cast<double>(archiveBytes) / 1e6,
                static_cast<double>(archiveBytes) / static_cast<double>(zlibBytes));
    std::printf("  read of zlib's blobs: zlib %s, archive::decompressBlob %s; archive / zlib %.2f\n",
                range(zlibRead).c_str(), range(archiveRead).c_str(), minimum(archiveRead) / minimum(zlibRead));
    std::printf("  read of the archive's own blobs: archive::decompressBlob %s; / zlib on its blobs %.2f\n",
                range(archiveReadOwn).c_str(), minimum(archiveReadOwn) / minimum(zlibRead));
    std::printf("  blobs whose bytes repeat an earlier blob's: %zu\n", repeatedBlobs(blobs));
    sizeClasses(blobs, runs);
    // Other levels of libdeflate, for the choice of level only: one pass.
    for (int level : {1, 6, 9, 10, 12}) {
        libdeflate_compressor* other = libdeflate_alloc_compressor(level);
        if (!other) return 1;
        std::vector<uint8_t> out;
        size_t bytes = 0;
        const double start = threadCpu();
        for (const std::string& blob : blobs) {
            libdeflateBlob(other, blob, out);
            bytes += out.size();
        }
        const double seconds = threadCpu() - start;
        std::printf("  libdeflate level %d: %.3f CPU-s (/ zlib %.2f), stored %.2f MB (/ zlib %.3f)\n", level, seconds,
                    seconds / minimum(zlibSave), static_cast<double>(bytes) / 1e6,
                    static_cast<double>(bytes) / static_cast<double>(zlibBytes));
        libdeflate_free_compressor(other);
    }
    return 0;
}
