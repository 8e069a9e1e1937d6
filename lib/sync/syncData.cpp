// The sync data file's byte format.

#include "sync/syncData.h"

#include "net/internetConn.h"

#include "sync/istring.h"
#include "tools/crc.h"
#include "xlog/messageLog.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

namespace syncdata {

using internal::istring;

namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The bytes still to come, or -1 when the stream cannot tell.
int64_t remainingBytes(std::istream& in) {
    std::streampos here = in.tellg();
    if (here == std::streampos(-1)) {
        in.clear();
        return -1;
    }
    in.seekg(0, std::ios::end);
    std::streampos end = in.tellg();
    in.seekg(here);
    if (end == std::streampos(-1) || !in) {
        in.clear();
        in.seekg(here);
        return -1;
    }
    return static_cast<int64_t>(end - here);
}

void decode(const CompressedDataHeader& header, const std::vector<uint8_t>& compressed, std::vector<uint8_t>& out) {
    out.assign(header.uncompressedSize, 0);
    uLongf produced = header.uncompressedSize;
    int rc = ::uncompress(out.data(), &produced, compressed.data(), static_cast<uLong>(compressed.size()));
    if (rc != Z_OK || produced != header.uncompressedSize) {
        out.clear();
        throw Exception(
            istring(13036).format(std::to_string(header.uncompressedSize), std::to_string(rc == Z_OK ? produced : 0)));
    }
    XLOG(internal::syncLoadGroup) << "Decompressed " << produced << " bytes of data." << std::endl;
    if (tools::crc16(out.size(), out.data()) != header.checksum) {
        out.clear();
        throw Exception(istring(13037));
    }
}

void readRecordBody(std::istream& in, const CompressedDataHeader& header, std::vector<uint8_t>& out,
                    uint32_t maxSize = kMaxRecordSize) {
    out.clear();
    if (header.uncompressedSize == 0) {
        XLOG(internal::syncLoadGroup) << "No compressed data was found." << std::endl;
        // The writer never pairs data bytes with an empty payload; stepping
        // over any keeps the reader on the record boundaries.
        if (header.compressedSize != 0) in.seekg(header.compressedSize, std::ios::cur);
        return;
    }
    if (header.uncompressedSize > std::min(maxSize, kMaxRecordSize) || header.compressedSize > kMaxRecordSize)
        throw Exception(
            istring(13040).format(std::to_string(std::max(header.uncompressedSize, header.compressedSize))));
    // Deflate packs at most about 1032 bytes into one, so a larger stated
    // size cannot be genuine: refused before the buffer is made.
    if (uint64_t(header.uncompressedSize) > uint64_t(header.compressedSize) * 1032 + 1024)
        throw Exception(istring(13040).format(std::to_string(header.uncompressedSize)));
    int64_t remaining = remainingBytes(in);
    if (remaining >= 0 && remaining < int64_t(header.compressedSize)) {
        in.setstate(std::ios::failbit);
        throw Exception(istring(13034));
    }
    std::vector<uint8_t> compressed(header.compressedSize);
    in.read(reinterpret_cast<char*>(compressed.data()), header.compressedSize);
    std::streamsize got = in.gcount();
    if (in.bad() || (in.fail() && !in.eof())) throw Exception(istring(13034));
    if (got != std::streamsize(header.compressedSize)) {
        if (in.fail()) throw Exception(istring(13034));
        throw Exception(istring(13035).format(std::to_string(header.compressedSize), std::to_string(got)));
    }
    XLOG(internal::syncLoadGroup) << "Read " << got << " bytes of compressed data." << std::endl;
    decode(header, compressed, out);
}

void readRecordHeader(std::istream& in, CompressedDataHeader& header) {
    uint8_t bytes[kCompressedDataHeaderSize];
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!in || in.gcount() != std::streamsize(sizeof bytes)) throw Exception(istring(13033));
    header.compressedSize = get32(bytes);
    header.checksum = get32(bytes + 4);
    header.uncompressedSize = get32(bytes + 8);
}

}  // namespace

void encodeSyncDataHeader(const SyncDataHeader& header, uint8_t bytes[kSyncDataHeaderSize]) {
    put32(bytes, header.magic);
    put32(bytes + 4, header.checksum);
    put64(bytes + 8, static_cast<uint64_t>(header.timestamp));
}

void writeSyncDataHeader(std::ostream& out, int64_t timestamp, const std::string& versionString,
                         const std::string& installDir, const std::string& userDataDir) {
    SyncDataHeader header;
    header.timestamp = timestamp;
    uint8_t bytes[kSyncDataHeaderSize];
    encodeSyncDataHeader(header, bytes);
    header.checksum = tools::crc16(sizeof bytes, bytes);
    encodeSyncDataHeader(header, bytes);
    out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    for (const std::string* text : {&versionString, &installDir, &userDataDir})
        out.write(text->c_str(), text->size() + 1);
}

void writeCompressedData(std::ostream& out, size_t count, const void* bytes, uint64_t* runningCount) {
    if (count > kMaxRecordSize) throw Exception(istring(13040).format(std::to_string(count)));
    // Left uninitialised: zlib writes what it produces, and clearing twice
    // the payload first cost as much as a fair part of the compression.
    std::unique_ptr<uint8_t[]> buffer;
    uLongf compressedSize = 0;
    uint32_t checksum = 0;
    if (count > 0) {
        compressedSize = ::compressBound(static_cast<uLong>(count));
        buffer.reset(new uint8_t[compressedSize]);
        if (::compress2(buffer.get(), &compressedSize, static_cast<const Bytef*>(bytes), static_cast<uLong>(count),
                        9) != Z_OK)
            throw Exception(istring(13034));
        checksum = tools::crc16(count, bytes);
    }
    uint8_t header[kCompressedDataHeaderSize];
    put32(header, static_cast<uint32_t>(compressedSize));
    put32(header + 4, checksum);
    put32(header + 8, static_cast<uint32_t>(count));
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(buffer.get()), static_cast<std::streamsize>(compressedSize));
    XLOG(internal::syncSaveGroup) << "Saved " << compressedSize << " bytes of compressed data." << std::endl;
    if (runningCount) *runningCount += kCompressedDataHeaderSize + compressedSize;
}

void readNulString(std::istream& in, std::string& out, const std::string& description) {
    out.clear();
    std::streambuf* buf = in.rdbuf();
    for (;;) {
        int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit | std::ios::failbit);
            throw Exception(istring(13006).format(description));
        }
        if (c == 0) return;
        // A string longer than any record may be cannot be a real name.
        if (out.size() >= kMaxRecordSize) throw Exception(istring(13040).format(std::to_string(out.size())));
        out.push_back(static_cast<char>(c));
    }
}

void readSyncDataHeader(std::istream& in, RemoteSyncData& remote) {
    uint8_t bytes[kSyncDataHeaderSize];
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!in || in.gcount() != std::streamsize(sizeof bytes)) throw Exception(istring(13023));
    if (get32(bytes) != kSyncDataMagic) throw Exception(istring(13024));
    remote.timestamp = static_cast<int64_t>(get64(bytes + 8));
    readNulString(in, remote.versionString, istring(13025));
    readNulString(in, remote.installDir, istring(13026));
    readNulString(in, remote.userDataDir, istring(13027));
    uint32_t stored = get32(bytes + 4);
    put32(bytes + 4, 0);
    if (uint32_t(tools::crc16(sizeof bytes, bytes)) != stored) throw Exception(istring(13029));
}

void readCompressedData(std::istream& in, std::vector<uint8_t>& out, uint32_t maxSize) {
    CompressedDataHeader header;
    readRecordHeader(in, header);
    readRecordBody(in, header, out, maxSize);
}

void skipCompressedData(std::istream& in, CompressedDataPlace& place) {
    readRecordHeader(in, place.header);
    place.position = in.tellg();
    int64_t remaining = remainingBytes(in);
    if (remaining >= 0 && remaining < int64_t(place.header.compressedSize)) {
        in.setstate(std::ios::failbit);
        throw Exception(istring(13034));
    }
    in.seekg(place.header.compressedSize, std::ios::cur);
    if (!in) throw Exception(istring(13034));
}

void readSkippedData(std::istream& in, const CompressedDataPlace& place, std::vector<uint8_t>& out, uint32_t maxSize) {
    in.clear();
    in.seekg(place.position);
    readRecordBody(in, place.header, out, maxSize);
}

uint32_t maxLastFeedRecordSize() {
    return static_cast<uint32_t>(std::min<uint64_t>(net::getNetSettings().maxResponseSize, kMaxRecordSize));
}

}  // namespace syncdata
