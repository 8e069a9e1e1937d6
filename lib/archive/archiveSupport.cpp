// The encodings, switches and shared state of the archive operations.

#include "archive/archiveSupport.h"

#include "archive/databaseOps.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "config/store.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/statement.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace archive {

namespace {

std::atomic<config::Store*> debugStore{nullptr};
std::atomic<size_t> maxItemContentSize{0};
std::atomic<size_t> maxItemSummarySize{0};
std::atomic<DownloadTablesCreator> downloadTablesCreator{nullptr};
std::atomic<DeletedItemNotifier> deletedItemNotifier{nullptr};

// Deflate's best ratio is about 1032:1; a length field that claims more
// than the stream can hold belongs to a damaged row.
constexpr size_t kMaxInflateRatio = 1032;
constexpr size_t kInflateSlack = 1024;

// The running value repeats every 256 bytes: seen from a 256-byte step of
// the stream it is always the 256 bytes that start at the seed in this
// table, so the mask is a plain exclusive-or of two arrays that the
// compiler does a vector at a time (a blob's stream is masked whole on
// the way out and unmasked whole on the way in).
struct MaskTable {
    uint8_t bytes[512];
    constexpr MaskTable() : bytes() {
        for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = static_cast<uint8_t>(k & 0xFF);
    }
};
constexpr MaskTable kMask;

void maskInto(uint8_t* out, const uint8_t* in, size_t length, uint8_t seed) {
    const uint8_t* mask = kMask.bytes + seed;
    for (size_t done = 0; done < length; done += 256) {
        const size_t step = std::min<size_t>(256, length - done);
        for (size_t k = 0; k < step; ++k) out[done + k] = in[done + k] ^ mask[k];
    }
}

// A stored blob holds a zlib stream, made and read whole. libdeflate does
// both from one buffer into another, faster than zlib's streaming
// deflate and inflate, and its zlib streams are the same format: every
// archive written by zlib reads through it, and zlib reads what it writes.
// Level 9, as the stored form has always been made. On feed texts it
// costs three quarters of zlib's level 9 and its streams come out about
// 3% larger; libdeflate's level 1 costs about half of zlib's level 9,
// its streams as large as its own level 9's, and only its levels 10 to 12
// come under zlib's size, at two to three times zlib's cost. Each thread
// keeps its compressor and decompressor, so that a blob does not allocate
// the compressor's 650 KB of tables.
constexpr int kBlobLevel = 9;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_compressor* blobCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kBlobLevel));
    return compressor.get();
}

libdeflate_decompressor* blobDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// libdeflate readies 192 KB of match tables for every blob, some 12-16 us
// whatever its length, which is most of the cost of a short blob. zlib's
// level 9 through a stream the thread keeps and resets costs less below
// kBlobsMadeByZlibBelow (the farm's blobs by size class, best of each of
// four runs: 7.5-12.7 us against 12.3-23.5 under 64 bytes, 13.4-13.6
// against 14.3-15.1 at 96-128; at 128-160 libdeflate's 14.7-19.2 against
// 15.9-21.7, and libdeflate cheaper in every class above). Blobs under 128
// bytes are about a tenth of a round's. The stream's memory level 2
// clears a 1 KB hash head at its reset instead of level 8's 64 KB, and
// makes compress2's own bytes for these lengths: 256 symbols fit before
// a block must end (a blob under 254 bytes has fewer) and every hash
// chain is shorter than level 9's chain budget.
constexpr int kSmallBlobMemLevel = 2;
static_assert(kBlobsMadeByZlibBelow + 2 <= (size_t{1} << (kSmallBlobMemLevel + 6)));

class SmallBlobDeflater {
public:
    SmallBlobDeflater() {
        ready_ = deflateInit2(&stream_, kBlobLevel, Z_DEFLATED, MAX_WBITS, kSmallBlobMemLevel, Z_DEFAULT_STRATEGY) ==
                 Z_OK;
    }
    ~SmallBlobDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    SmallBlobDeflater(const SmallBlobDeflater&) = delete;
    SmallBlobDeflater& operator=(const SmallBlobDeflater&) = delete;

    // The stream's size, 0 when it did not fit into room.
    size_t compress(const void* data, size_t length, uint8_t* out, size_t room) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return 0;
        stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        stream_.avail_in = static_cast<uInt>(length);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(room);
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return 0;
        return static_cast<size_t>(stream_.total_out);
    }
    size_t bound(size_t length) { return ready_ ? deflateBound(&stream_, static_cast<uLong>(length)) : 0; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

SmallBlobDeflater& smallBlobDeflater() {
    thread_local SmallBlobDeflater deflater;
    return deflater;
}

// Buffers a thread keeps from one blob to the next, up to this size; a
// larger one (an offline page) is made for its blob and let go after it.
constexpr size_t kKeptScratch = 1u << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Stored blobs

void compressBlob(const void* data, size_t length, std::vector<uint8_t>& output, size_t cap) {
    if (internal::blobDataEncodingGroup.enabled()) {
        XLOG(internal::blobDataEncodingGroup) << "Compressing the original blob data:" << std::endl;
        xlog::logHexDump(logStreamNoSource(), data, length, "");
    }
    if (cap != 0 && length > cap) length = cap;
    // The length field is 32 bits; anything longer is cut there.
    if (length > 0xFFFFFFFFu) length = 0xFFFFFFFFu;
    const bool small = length < kBlobsMadeByZlibBelow;
    libdeflate_compressor* compressor = small ? nullptr : blobCompressor();
    if (!small && !compressor) throw Exception("Can't compress blob data: no compressor");
    const size_t bound =
        small ? smallBlobDeflater().bound(length) : libdeflate_zlib_compress_bound(compressor, length);
    if (bound == 0) throw Exception("Can't compress blob data: no compressor");
    // The stream goes into a buffer the thread keeps, and the blob gets
    // only its bytes: a fresh buffer of the bound was zeroed for every
    // part of every saved item, several times what the stream then filled.
    thread_local std::vector<uint8_t> scratch;
    std::vector<uint8_t> large;
    std::vector<uint8_t>& buffer = bound > kKeptScratch ? large : scratch;
    if (buffer.size() < bound) buffer.resize(bound);
    static const uint8_t kNothing = 0;
    const void* source = length ? data : &kNothing;
    const size_t compressedSize = small ? smallBlobDeflater().compress(source, length, buffer.data(), bound)
                                        : libdeflate_zlib_compress(compressor, source, length, buffer.data(), bound);
    if (compressedSize == 0) throw Exception("Can't compress blob data: the stream did not fit its bound");
    const uint32_t length32 = static_cast<uint32_t>(length);
    output.resize(4 + compressedSize);
    output[0] = static_cast<uint8_t>(length32 & 0xFF);
    output[1] = static_cast<uint8_t>((length32 >> 8) & 0xFF);
    output[2] = static_cast<uint8_t>((length32 >> 16) & 0xFF);
    output[3] = static_cast<uint8_t>((length32 >> 24) & 0xFF);
    maskInto(output.data() + 4, buffer.data(), compressedSize, output[0]);
    if (internal::blobDataEncodingGroup.enabled()) {
        XLOG(internal::blobDataEncodingGroup) << "Final encoded blob data:" << std::endl;
        xlog::logHexDump(logStreamNoSource(), output.data(), output.size(), "");
    }
}

void compressBlob(const std::vector<uint8_t>& data, std::vector<uint8_t>& output) {
    compressBlob(data.data(), data.size(), output, 0);
}

void compressBlob(const std::string& data, std::vector<uint8_t>& output, size_t cap) {
    compressBlob(data.data(), data.size(), output, cap);
}

bool decompressBlob(const void* data, size_t length, const std::function<uint8_t*(size_t)>& allocate) {
    if (internal::blobDataDecodingGroup.enabled()) {
        XLOG(internal::blobDataDecodingGroup) << "Decompressing the blob data:" << std::endl;
        xlog::logHexDump(logStreamNoSource(), data, length, "");
    }
    if (length < 4) return true;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const size_t expected = static_cast<size_t>(in[0]) | (static_cast<size_t>(in[1]) << 8) |
                            (static_cast<size_t>(in[2]) << 16) | (static_cast<size_t>(in[3]) << 24);
    const size_t streamLength = length - 4;
    libdeflate_decompressor* decompressor = blobDecompressor();
    if (!decompressor || expected > streamLength * kMaxInflateRatio + kInflateSlack) {
        allocate(0);
        return false;
    }
    // The row's bytes stay as they are: the stream is unmasked into a
    // buffer of the thread's.
    thread_local std::vector<uint8_t> scratch;
    std::vector<uint8_t> large;
    std::vector<uint8_t>& stream = streamLength > kKeptScratch ? large : scratch;
    if (stream.size() < streamLength) stream.resize(streamLength);
    maskInto(stream.data(), in + 4, streamLength, in[0]);
    uint8_t* out = allocate(expected);
    uint8_t spare = 0;
    // Without a count to return, the stream must fill the output exactly:
    // one that ends short fails, and one that runs past the length field
    // stops at its end and fails.
    if (libdeflate_zlib_decompress(decompressor, stream.data(), streamLength, out ? out : &spare, expected,
                                   nullptr) != LIBDEFLATE_SUCCESS) {
        allocate(0);
        return false;
    }
    return true;
}

bool decompressBlob(const void* data, size_t length, std::vector<uint8_t>& output) {
    bool touched = false;
    const bool ok = decompressBlob(data, length, [&](size_t size) {
        touched = true;
        output.assign(size, 0);
        return output.data();
    });
    if (!ok && touched) output.clear();
    bool logged = ok && touched;
    if (logged && internal::blobDataDecodingGroup.enabled()) {
        XLOG(internal::blobDataDecodingGroup) << "Final decoded blob data:" << std::endl;
        xlog::logHexDump(logStreamNoSource(), output.data(), output.size(), "");
    }
    return ok;
}

bool decompressBlob(const void* data, size_t length, InflatedBlob& output) {
    output.size_ = 0;
    bool touched = false;
    const bool ok = decompressBlob(data, length, [&](size_t size) {
        touched = true;
        if (size > output.capacity_) {
            output.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
            output.capacity_ = size;
        }
        output.size_ = size;
        return output.bytes_.get();
    });
    if (!ok) output.size_ = 0;
    if (ok && touched && internal::blobDataDecodingGroup.enabled()) {
        XLOG(internal::blobDataDecodingGroup) << "Final decoded blob data:" << std::endl;
        xlog::logHexDump(logStreamNoSource(), output.data(), output.size(), "");
    }
    return ok;
}

bool decompressBlob(const void* data, size_t length, std::string& output) {
    bool touched = false;
    const bool ok = decompressBlob(data, length, [&](size_t size) {
        touched = true;
        output.assign(size, '\0');
        return reinterpret_cast<uint8_t*>(output.data());
    });
    if (!ok && touched) output.clear();
    if (ok && touched && internal::blobDataDecodingGroup.enabled()) {
        XLOG(internal::blobDataDecodingGroup) << "Final decoded blob data:" << std::endl;
        xlog::logHexDump(logStreamNoSource(), output.data(), output.size(), "");
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Text values and packed fields

std::string encodeTextVal(const tools::TextVal& value) {
    if (value.type() == 0) return value.text();
    std::string stored;
    stored.reserve(value.text().size() + 2);
    stored.push_back('\xFF');
    stored.push_back(static_cast<char>(value.type() & 0xFF));
    stored += value.text();
    return stored;
}

void decodeTextVal(const std::string& stored, tools::TextVal& value) {
    if (stored.size() >= 2 && static_cast<uint8_t>(stored[0]) == 0xFF) {
        const size_t end = stored.find('\0', 2);
        value.set(stored.substr(2, end == std::string::npos ? std::string::npos : end - 2),
                  static_cast<uint8_t>(stored[1]));
        return;
    }
    value.set(stored, 0);
}

bool writePackedString(const std::string& text, uint8_t*& cursor, size_t& room) {
    if (room < text.size() + 1) return false;
    std::memcpy(cursor, text.data(), text.size());
    cursor[text.size()] = 0;
    cursor += text.size() + 1;
    room -= text.size() + 1;
    return true;
}

bool readPackedString(const uint8_t*& cursor, const uint8_t* end, std::string& text) {
    if (!cursor || cursor >= end) return false;
    const void* zero = std::memchr(cursor, 0, static_cast<size_t>(end - cursor));
    if (!zero) return false;
    const uint8_t* stop = static_cast<const uint8_t*>(zero);
    text.assign(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor));
    cursor = stop + 1;
    return true;
}

bool writePackedTextVal(const tools::TextVal& value, uint8_t*& cursor, size_t& room) {
    if (room < value.text().size() + 2) return false;
    *cursor++ = static_cast<uint8_t>(value.type() & 0xFF);
    --room;
    return writePackedString(value.text(), cursor, room);
}

bool readPackedTextVal(const uint8_t*& cursor, const uint8_t* end, tools::TextVal& value) {
    if (!cursor || cursor >= end) return false;
    const uint8_t* at = cursor + 1;
    std::string text;
    if (!readPackedString(at, end, text)) return false;
    value.set(std::move(text), *cursor);
    cursor = at;
    return true;
}

// ---------------------------------------------------------------------------
// feed_items

std::vector<uint8_t> packFeedItemIds(const std::vector<uint32_t>& itemIds) {
    std::vector<uint8_t> bytes;
    bytes.reserve(itemIds.size() * 4);
    for (uint32_t id : itemIds) {
        bytes.push_back(static_cast<uint8_t>(id >> 24));
        bytes.push_back(static_cast<uint8_t>(id >> 16));
        bytes.push_back(static_cast<uint8_t>(id >> 8));
        bytes.push_back(static_cast<uint8_t>(id));
    }
    return bytes;
}

void unpackFeedItemIds(const void* data, size_t length, std::vector<uint32_t>& itemIds) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p) return;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        itemIds.push_back((static_cast<uint32_t>(p[i]) << 24) | (static_cast<uint32_t>(p[i + 1]) << 16) |
                          (static_cast<uint32_t>(p[i + 2]) << 8) | static_cast<uint32_t>(p[i + 3]));
    }
}

// ---------------------------------------------------------------------------
// Settings

void setDebugStore(config::Store* store) { debugStore = store; }
config::Store* getDebugStore() { return debugStore; }

bool getDebugBool(const char* key, bool defaultValue) {
    config::Store* store = debugStore;
    if (!store) return defaultValue;
    return store->getBool("Debug", key, defaultValue);
}

void checkTestSwitch(const char* key, const char* operation) {
    if (getDebugBool(key, false)) {
        throw Exception(std::string("Test exception: DatabaseConn::") + operation + "()");
    }
}

void setMaxItemContentSize(size_t bytes) { maxItemContentSize = bytes; }
void setMaxItemSummarySize(size_t bytes) { maxItemSummarySize = bytes; }
size_t getMaxItemContentSize() { return maxItemContentSize; }
size_t getMaxItemSummarySize() { return maxItemSummarySize; }

void setDownloadTablesCreator(DownloadTablesCreator creator) { downloadTablesCreator = creator; }
void setDeletedItemNotifier(DeletedItemNotifier notifier) { deletedItemNotifier = notifier; }
DownloadTablesCreator getDownloadTablesCreator() { return downloadTablesCreator; }

namespace internal {
void noteDeletedItem(uint32_t itemId) {
    if (DeletedItemNotifier notify = deletedItemNotifier) notify(itemId);
}
}  // namespace internal

DeletedIdSet& deletedItemIds() {
    static DeletedIdSet set;
    return set;
}

namespace {

std::string performanceText(const char* label) {
    if (!internal::archivePerformanceGroup.enabled()) return std::string();
    std::string text = "ARCHIVE PERFORMANCE (";
    text += label;
    text += ')';
    return text;
}

}  // namespace

PerformanceLogger::PerformanceLogger(const char* label)
    : CPerformanceLogger(&internal::archivePerformanceGroup, performanceText(label)) {}

// ---------------------------------------------------------------------------
// Schemas created whole

namespace {

bool isPragma(const std::string& sql) { return sql.rfind("PRAGMA", 0) == 0; }

// The table a "CREATE TABLE name(..." statement creates; empty for others.
std::string createdTable(const std::string& sql) {
    static const std::string prefix = "CREATE TABLE ";
    if (sql.rfind(prefix, 0) != 0) return std::string();
    const size_t end = sql.find_first_of("( ", prefix.size());
    return sql.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

}  // namespace

void createSchema(xsqlite::DatabaseConn& conn, const std::vector<std::string>& statements,
                  DownloadTablesCreator extra) {
    for (const std::string& sql : statements) {
        if (!isPragma(sql)) continue;
        conn.exec(sql);
        if (sql.rfind("PRAGMA auto_vacuum", 0) == 0) {
            // Switching to WAL at open has already written the file's first
            // page, so the pragma alone no longer takes; rebuilding the
            // still empty file makes it take.
            int32_t mode = 0;
            conn.queryInt("PRAGMA auto_vacuum", mode);
            if (std::to_string(mode) != sql.substr(sql.find('=') + 1).erase(0, 1)) conn.exec("VACUUM");
        }
    }
    internal::ScopedTransaction transaction(conn);
    for (const std::string& sql : statements)
        if (!isPragma(sql)) conn.exec(sql);
    if (extra) extra(conn);
    transaction.commit();
}

namespace {

// The schema's tables that the file lacks; sets *empty when it has no
// table at all.
std::string missingTables(xsqlite::DatabaseConn& conn, const std::vector<std::string>& statements, bool& empty) {
    std::set<std::string> present;
    {
        xsqlite::Statement tables("SELECT name FROM sqlite_master WHERE type = 'table'", &conn);
        while (tables.fetch()) present.insert(tables.getColumnStringData(0));
    }
    empty = present.empty();
    std::string missing;
    for (const std::string& sql : statements) {
        const std::string table = createdTable(sql);
        if (table.empty() || present.count(table)) continue;
        if (!missing.empty()) missing += ", ";
        missing += table;
    }
    return missing;
}

}  // namespace

bool ensureSchema(xsqlite::DatabaseConn& conn, const std::vector<std::string>& statements,
                  DownloadTablesCreator extra) {
    bool empty = false;
    std::string missing = missingTables(conn, statements, empty);
    if (missing.empty()) return false;
    if (empty) {
        // Another thread or process may be completing the same file: ask
        // again under the write lock before creating anything.
        {
            internal::ScopedTransaction check(conn);
            missing = missingTables(conn, statements, empty);
        }
        if (missing.empty()) return false;
        if (empty) {
            XLOG_ALWAYS() << "Creating the missing schema of " << conn.getPath() << std::endl;
            try {
                createSchema(conn, statements, extra);
            } catch (const xsqlite::Exception&) {
                // Whoever won the race has created it whole.
                if (missingTables(conn, statements, empty).empty()) return false;
                throw;
            }
            return true;
        }
    }
    throw xsqlite::Exception(-1, internal::istring(13293).format(missing));
}

namespace {

const char kArchiveIdentityTable[] =
    "CREATE TABLE IF NOT EXISTS archive_identity(   identity    TEXT ,   adopted     INTEGER)";

}  // namespace

ArchiveIdentity readArchiveIdentity(xsqlite::DatabaseConn& conn, const std::string& schema) {
    ArchiveIdentity result;
    {
        xsqlite::Statement table(
            "SELECT count(*) FROM " + schema + ".sqlite_master WHERE type = 'table' AND name = 'archive_identity'",
            &conn);
        if (!table.fetch() || table.getColumnUnsignedLongData(0) == 0) return result;
    }
    xsqlite::Statement select("SELECT identity , adopted FROM " + schema + ".archive_identity", &conn);
    if (select.fetch()) {
        result.identity = select.getColumnStringData(0);
        result.adopted = select.getColumnIntData(1) != 0;
    }
    return result;
}

void writeNewArchiveIdentity(xsqlite::DatabaseConn& conn) {
    conn.exec(kArchiveIdentityTable);
    conn.exec("DELETE FROM archive_identity");
    conn.exec("INSERT INTO archive_identity ( identity , adopted ) VALUES ( lower( hex( randomblob( 16 ) ) ) , 0 )");
}

bool readRecordedArchiveIdentity(xsqlite::DatabaseConn& conn, std::string& identity) {
    {
        xsqlite::Statement table(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'archive_identity'", &conn);
        if (!table.fetch() || table.getColumnUnsignedLongData(0) == 0) return false;
    }
    xsqlite::Statement select("SELECT identity FROM archive_identity", &conn);
    if (!select.fetch()) return false;
    identity = select.getColumnStringData(0);
    return true;
}

void recordArchiveIdentity(xsqlite::DatabaseConn& conn, const std::string& identity) {
    std::optional<internal::ScopedTransaction> transaction;
    if (!conn.isInTransaction()) transaction.emplace(conn);
    conn.exec("CREATE TABLE IF NOT EXISTS archive_identity(   identity    TEXT)");
    conn.exec("DELETE FROM archive_identity");
    xsqlite::Statement insert("INSERT INTO archive_identity ( identity ) VALUES ( ?1 )", &conn);
    insert.bindString(1, identity);
    insert.exec();
    if (transaction) transaction->commit();
}

void adoptArchiveIdentity(xsqlite::DatabaseConn& conn) {
    internal::ScopedTransaction transaction(conn);
    conn.exec(kArchiveIdentityTable);
    conn.exec(
        "INSERT INTO archive_identity ( identity , adopted ) SELECT lower( hex( randomblob( 16 ) ) ) , 1 WHERE NOT "
        "EXISTS ( SELECT 1 FROM archive_identity )");
    transaction.commit();
}

}  // namespace archive
