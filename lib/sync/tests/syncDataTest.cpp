// The sync data file's byte format: header, strings and records, and how
// the reader refuses damaged input.

#include "sync/syncData.h"

#include "tools/crc.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <zlib.h>

namespace {

using syncdata::Exception;

// Builds the undamaged file that several tests start from: a 16-byte header, three zero-terminated
// strings and one record holding "hello sync". Offsets used further down are counted from these
// exact strings, so changing one of them moves headerEnd.
std::string validFile() {
    std::ostringstream out;
    syncdata::writeSyncDataHeader(out, 1700000000, "1.0", "/opt/rivno", "/home/u/.config/rivno");
    std::string payload = "hello sync";
    syncdata::writeCompressedData(out, payload.size(), payload.data(), nullptr);
    return out.str();
}

// Reads the bytes as a file and gives the refusal's text, or an empty string when nothing was
// refused. Only syncdata::Exception is caught, so another exception leaves the function and fails
// the calling test. The header goes first because the record starts where it ends.
std::string errorOf(const std::string& bytes, bool withRecord) {
    std::istringstream in(bytes);
    try {
        syncdata::RemoteSyncData remote;
        syncdata::readSyncDataHeader(in, remote);
        if (withRecord) {
            std::vector<uint8_t> data;
            syncdata::readCompressedData(in, data);
        }
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

TEST(SyncDataFormat, HeaderAndRecordRoundTrip) {
    std::string file = validFile();
    // Stops the test if the header is short, as the fixed offsets read below need those bytes.
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(file.substr(0, 4), "SYNC");
    // The high half of the checksum field is always zero.
    EXPECT_EQ(file[6], 0);
    EXPECT_EQ(file[7], 0);
    std::istringstream in(file);
    syncdata::RemoteSyncData remote;
    syncdata::readSyncDataHeader(in, remote);
    EXPECT_EQ(remote.timestamp, 1700000000);
    EXPECT_EQ(remote.versionString, "1.0");
    EXPECT_EQ(remote.installDir, "/opt/rivno");
    EXPECT_EQ(remote.userDataDir, "/home/u/.config/rivno");
    std::vector<uint8_t> data;
    syncdata::readCompressedData(in, data);
    EXPECT_EQ(std::string(data.begin(), data.end()), "hello sync");
    // The reader has to take exactly the record's bytes, so nothing may be left after the only
    // record.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(SyncDataFormat, EmptyPayloadIsTwelveZeroBytes) {
    std::ostringstream out;
    uint64_t count = 0;
    syncdata::writeCompressedData(out, 0, nullptr, &count);
    EXPECT_EQ(out.str(), std::string(12, '\0'));
    EXPECT_EQ(count, 12u);
    // The extra byte stands where a following record would begin; the position of 12 checked below
    // shows it was left unread. The vector starts with one byte so that a reader that failed to
    // empty it would be noticed.
    std::istringstream in(out.str() + "X");
    std::vector<uint8_t> data{1};
    syncdata::readCompressedData(in, data);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(in.tellg(), 12);
}

TEST(SyncDataFormat, StringsKeepEveryNonZeroByte) {
    // As a signed char 0xFF is -1, the usual value of eof, so a reader that compared plain chars
    // with eof would stop after "caf".
    std::string name = "caf\xff\xe9.channel";
    std::istringstream in(name + std::string(1, '\0'));
    std::string out;
    syncdata::readNulString(in, out, "compressed filename");
    EXPECT_EQ(out, name);
}

TEST(SyncDataFormat, SkippedRecordsAreReadBackByPlace) {
    std::ostringstream out;
    std::string a = "first", b = "second";
    syncdata::writeCompressedData(out, a.size(), a.data(), nullptr);
    syncdata::writeCompressedData(out, b.size(), b.data(), nullptr);
    std::istringstream in(out.str());
    syncdata::CompressedDataPlace pa, pb;
    syncdata::skipCompressedData(in, pa);
    syncdata::skipCompressedData(in, pb);
    std::vector<uint8_t> data;
    // The second record is read before the first, so a place must be enough to find its record
    // wherever the stream now stands.
    syncdata::readSkippedData(in, pb, data);
    EXPECT_EQ(std::string(data.begin(), data.end()), b);
    syncdata::readSkippedData(in, pa, data);
    EXPECT_EQ(std::string(data.begin(), data.end()), a);
}

// Each case damages a valid file in one way and names the refusal.
TEST(SyncDataFormat, DamagedFilesAreRefusedWithTheirError) {
    const std::string good = validFile();
    // This comes to 53, each string counted with its closing zero: "1.0" takes 4 bytes. The
    // record's own header begins at this offset.
    const size_t headerEnd = 16 + 4 + 11 + 22;  // header and three strings
    auto with = [&](size_t at, char byte) {
        std::string s = good;
        s[at] = byte;
        return s;
    };
    // Rewrites the record header's three 4-byte fields: compressed size at 53, checksum at 57,
    // uncompressed size at 61. A size of 0 keeps the stored one and a crcXor of 0 keeps the
    // checksum, so (0, 11, 0) only turns the uncompressed size from 10 into 11. memcpy copes with
    // the unaligned offsets.
    auto recordWithSizes = [&](uint32_t compressed, uint32_t uncompressed, uint32_t crcXor) {
        std::string s = good;
        uint32_t c = 0, k = 0, u = 0;
        memcpy(&c, &s[headerEnd], 4);
        memcpy(&k, &s[headerEnd + 4], 4);
        memcpy(&u, &s[headerEnd + 8], 4);
        if (compressed) c = compressed;
        if (uncompressed) u = uncompressed;
        k ^= crcXor;
        memcpy(&s[headerEnd], &c, 4);
        memcpy(&s[headerEnd + 4], &k, 4);
        memcpy(&s[headerEnd + 8], &u, 4);
        return s;
    };
    // The cuts follow from the layout: 18 bytes end after "1.", headerEnd - 2 loses the last
    // letter and the closing zero, and headerEnd + 5 leaves 5 of the record header's 12 bytes.
    // Deflate cannot expand data by much more than 1000 to 1, so a record this short cannot hold 1
    // << 24 = 16777216 bytes.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"fewer than 16 bytes", good.substr(0, 15), "Can't read the sync data header."},
        {"foreign magic", with(0, 'Z'), "Not an Rivno sync data file."},
        {"high checksum half set", with(7, 1), "Checksum error in the sync data header."},
        {"time changed", with(9, 0x55), "Checksum error in the sync data header."},
        {"end inside the version", good.substr(0, 18), "Unexpected EOF while reading the remote version string."},
        {"end inside the user folder", good.substr(0, headerEnd - 2),
         "Unexpected EOF while reading the user data directory."},
        {"end inside a record header", good.substr(0, headerEnd + 5), "Can't read the compressed data header."},
        {"end inside compressed data", good.substr(0, good.size() - 3), "Can't read the compressed data."},
        {"stated size past any deflate ratio", recordWithSizes(0, 1u << 24, 0),
         "A record of 16777216 bytes is larger than a sync data file may hold."},
        {"inflated size differs", recordWithSizes(0, 11, 0), "Expected 11 bytes of uncompressed data but got 10."},
        {"inflates past the stated size", recordWithSizes(0, 9, 0), "Expected 9 bytes of uncompressed data but got 0."},
        {"checksum differs", recordWithSizes(0, 0, 1), "Checksum error."},
        {"huge uncompressed size", recordWithSizes(0, 0xFFFFFFFF, 0),
         "A record of 4294967295 bytes is larger than a sync data file may hold."},
        {"huge compressed size", recordWithSizes(0x7FFFFFF0, 0, 0), "A record of 2147483632 bytes is larger than a sync data file may hold."},
        {"compressed size past the end", recordWithSizes(1000, 0, 0), "Can't read the compressed data."},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes, true), c.error) << c.what;
    // The undamaged file must pass, or the refusals above would prove nothing about the damage.
    EXPECT_EQ(errorOf(good, true), "");
}

TEST(SyncDataFormat, CompressionBombStaysWithinTheStatedSize) {
    // 64 MB of zeros compress to a few KB; the header claims 1 KB.
    std::vector<uint8_t> zeros(64u << 20, 0);
    std::vector<uint8_t> packed(compressBound(zeros.size()));
    // compress2 takes packedSize as the room in the buffer and sets it to the length written,
    // which then goes into the record header.
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9), Z_OK);
    std::string record(12, '\0');
    uint32_t c = packedSize, k = 0, u = 1024;
    memcpy(&record[0], &c, 4);
    memcpy(&record[4], &k, 4);
    memcpy(&record[8], &u, 4);
    record.append(reinterpret_cast<const char*>(packed.data()), packedSize);
    std::istringstream in(record);
    std::vector<uint8_t> data;
    // Any syncdata refusal will do here; the check after it makes sure no inflated bytes stay in
    // the caller's vector.
    EXPECT_THROW(syncdata::readCompressedData(in, data), Exception);
    EXPECT_TRUE(data.empty());
}

TEST(SyncDataFormat, MutatedFilesGiveTypedErrorsOnly) {
    const std::string good = validFile();
    // The fixed seed gives the same sequence of numbers on each run, so a failing round can be
    // found again.
    std::mt19937 random(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = char(random()); break;
                case 1: bytes.erase(at, 1 + random() % 8); break;
                default: bytes.insert(at, 1 + random() % 4, char(random())); break;
            }
            // The next edit takes a remainder by the size, which must not be zero.
            if (bytes.empty()) bytes = "S";
        }
        std::istringstream in(bytes);
        // A changed file that still reads to its end passes too. An exception of another type,
        // such as std::bad_alloc, would leave the loop and fail the test.
        try {
            syncdata::RemoteSyncData remote;
            syncdata::readSyncDataHeader(in, remote);
            std::vector<uint8_t> data;
            while (in.peek() != std::char_traits<char>::eof()) syncdata::readCompressedData(in, data);
        } catch (const Exception&) {
        }
    }
}

}  // namespace
