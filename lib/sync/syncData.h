#pragma once
// The byte format of the sync data file: a 16-byte header, three header
// strings, then zlib-compressed records, each with its size and CRC-16.
// Both the writer and the reader live here so that they cannot drift apart.
// The namespace is syncdata, not sync: that would clash with POSIX sync().

#include "misc/runtimeError.h"
#include "xlog/messageGroup.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace syncdata {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

inline constexpr uint32_t kSyncDataMagic = 0x434E5953;  // "SYNC"
inline constexpr size_t kSyncDataHeaderSize = 16;
inline constexpr size_t kCompressedDataHeaderSize = 12;
// A record claiming more than this is refused before anything is allocated:
// a damaged or hostile header must not make the reader reserve gigabytes.
inline constexpr uint32_t kMaxRecordSize = 512u << 20;
// The options file and a channel file are settings: a few hundred kilobytes
// in a large profile. A record of either that claims more is refused before
// it is decompressed.
inline constexpr uint32_t kMaxSettingsRecordSize = 16u << 20;

struct SyncDataHeader {
    uint32_t magic = kSyncDataMagic;
    uint32_t checksum = 0;
    int64_t timestamp = 0;
};

struct CompressedDataHeader {
    uint32_t compressedSize = 0;
    uint32_t checksum = 0;
    uint32_t uncompressedSize = 0;
};

// What the reader keeps of the remote side.
struct RemoteSyncData {
    int64_t timestamp = 0;
    std::string versionString;
    std::string installDir;
    std::string userDataDir;
};

// Where a skipped record's data starts, with its header.
struct CompressedDataPlace {
    std::streamoff position = 0;
    CompressedDataHeader header;
};

// ---- Writing

// The header (at the given time) and the three strings.
void writeSyncDataHeader(std::ostream& out, int64_t timestamp, const std::string& versionString,
                         const std::string& installDir, const std::string& userDataDir);
// One data record; adds what it wrote to *runningCount when given.
void writeCompressedData(std::ostream& out, size_t count, const void* bytes, uint64_t* runningCount);
// The header bytes as they go to the file (little-endian).
void encodeSyncDataHeader(const SyncDataHeader& header, uint8_t bytes[kSyncDataHeaderSize]);

// ---- Reading (every failure throws sync::Exception with the format's message)

void readNulString(std::istream& in, std::string& out, const std::string& description);
void readSyncDataHeader(std::istream& in, RemoteSyncData& remote);
// A record that decompresses to more than maxSize bytes is refused (13040)
// before anything is allocated for it.
void readCompressedData(std::istream& in, std::vector<uint8_t>& out, uint32_t maxSize = kMaxRecordSize);
void skipCompressedData(std::istream& in, CompressedDataPlace& place);
void readSkippedData(std::istream& in, const CompressedDataPlace& place, std::vector<uint8_t>& out,
                     uint32_t maxSize = kMaxRecordSize);
// A channel's last feed is one the program took from its server: no larger
// than the largest answer it accepts.
uint32_t maxLastFeedRecordSize();

namespace internal {
extern MessageGroup syncSaveGroup;
extern MessageGroup syncLoadGroup;
extern MessageGroup syncLoadDetailGroup;
extern MessageGroup syncNewFeedItemsGroup;
extern MessageGroup syncLastFeedsGroup;
extern MessageGroup disabledSyncActionsGroup;
}  // namespace internal

}  // namespace syncdata
