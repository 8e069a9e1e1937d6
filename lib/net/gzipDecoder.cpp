#include "net/gzipDecoder.h"

#include "misc/runtimeError.h"
#include "net/istring.h"
#include "xlog/hexDump.h"
#include "xlog/messageLog.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>

namespace net::internal {

extern MessageGroup httpActivityGroup;

namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr size_t kOutputStep = 65536;

[[noreturn]] void throwHeaderError() { throw RuntimeError(istring(11510)); }

[[noreturn]] void throwFailure(int rc) { throw RuntimeError(istring(11514).format(rc)); }

uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Frees the inflate state on every way out.
struct InflateGuard {
    z_stream* stream;
    ~InflateGuard() { inflateEnd(stream); }
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Deflate never packs more than 1,032 output bytes into one input byte: a
// trailer that claims more is no length to make room for.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The member decoded at once into the size its trailer gives, when it
// decodes cleanly to exactly that size and its CRC matches: true. Anything
// else (a claimed length that is wrong or too large, bytes after the
// member, corrupt or cut data) is false and leaves the buffer alone, for
// the streaming decoder to find out what is wrong, with its errors.
// libdeflate decodes a typical feed in less than half zlib's time; its
// one-shot form needs the output's size, which the stream decoder finds as
// it goes (a 64 KB step at a time, zeroed and copied as it grows).
bool decodeWholeMember(std::vector<char>& buffer, size_t offset, uint64_t maxOutput) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    const size_t size = buffer.size();
    if (size - offset < 8) return false;
    const uint32_t claimed = readLe32(bytes + size - 4);
    if (claimed == 0 || claimed > maxOutput || claimed > kMaxDeflateRatio * (size - offset)) return false;
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
    if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    std::vector<char> output(claimed);
    size_t read = 0;
    size_t written = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(decompressor.get(), bytes + offset, size - offset - 8,
                                                                  output.data(), output.size(), &read, &written);
    if (rc != LIBDEFLATE_SUCCESS || written != output.size()) return false;
    const size_t trailer = offset + read;
    if (size - trailer < 8) return false;
    if (readLe32(bytes + trailer + 4) != claimed) return false;
    if (readLe32(bytes + trailer) != libdeflate_crc32(0, output.data(), output.size())) return false;
    buffer.swap(output);
    return true;
}

}  // namespace

void decompressHttpResponse(std::vector<char>& buffer, uint64_t maxOutput) {
    if (buffer.empty()) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    const size_t size = buffer.size();
    XLOG(httpActivityGroup) << "Decompressing a compressed HTTP response: #bytes=" << size << std::endl;
    if (httpActivityGroup.enabled()) {
        xlog::Statement statement(&httpActivityGroup, __FILE__, __LINE__);
        xlog::hexDump(statement.stream(), bytes, std::min<size_t>(size, 256), "  ");
    }
    if (size < 10) throwHeaderError();
    if (bytes[0] != 0x1F || bytes[1] != 0x8B) throw RuntimeError(istring(11511));
    if (bytes[2] != 8) throw RuntimeError(istring(11512));
    const uint8_t flags = bytes[3];
    size_t offset = 10;
    if (flags & kFlagExtra) {
        if (size - offset < 2) throwHeaderError();
        const size_t extra = bytes[offset] | (static_cast<size_t>(bytes[offset + 1]) << 8);
        offset += 2;
        if (size - offset < extra) throwHeaderError();
        offset += extra;
    }
    for (uint8_t textFlag : {kFlagName, kFlagComment}) {
        if (!(flags & textFlag)) continue;
        const void* end = std::memchr(bytes + offset, 0, size - offset);
        if (!end) throwHeaderError();
        offset = static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) + 1;
    }
    if (flags & kFlagHeaderCrc) {
        if (size - offset < 2) throwHeaderError();
        offset += 2;
    }
    if (offset >= size) throwHeaderError();
    XLOG(httpActivityGroup) << "Starting decompression at offset " << offset << " ; #bytes=" << (size - offset)
                            << std::endl;
    if (decodeWholeMember(buffer, offset, maxOutput)) return;

    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(bytes + offset);
    stream.avail_in = static_cast<uInt>(std::min<size_t>(size - offset, UINT32_MAX));
    const int initRc = inflateInit2(&stream, -15);
    if (initRc != Z_OK) throw RuntimeError(istring(11513).format(initRc));
    InflateGuard guard{&stream};

    std::vector<char> output;
    uint32_t crc = crc32(0, nullptr, 0);
    size_t total = 0;
    for (;;) {
        output.resize(total + kOutputStep);
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + total);
        stream.avail_out = static_cast<uInt>(kOutputStep);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const size_t now = total + (kOutputStep - stream.avail_out);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(output.data() + total), static_cast<uInt>(now - total));
        total = now;
        // A small body that decodes to gigabytes must not take the memory.
        if (total > maxOutput) throw RuntimeError(istring(11591).format(static_cast<unsigned long long>(maxOutput)));
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) throwFailure(rc);
    }
    output.resize(total);
    // The trailer: CRC-32 and length of the decoded data, modulo 2^32. A
    // body that was cut or corrupted must not pass as the document.
    const size_t trailer = size - stream.avail_in;
    if (size - trailer < 8) throwFailure(Z_DATA_ERROR);
    if (readLe32(bytes + trailer) != crc || readLe32(bytes + trailer + 4) != static_cast<uint32_t>(output.size()))
        throwFailure(Z_DATA_ERROR);
    buffer.swap(output);
}

}  // namespace net::internal
