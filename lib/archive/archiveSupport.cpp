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

// zlib's best ratio is about 1032:1; a length field that claims more than
// the stream can hold belongs to a damaged row.
constexpr size_t kMaxInflateRatio = 1032;
constexpr size_t kInflateSlack = 1024;

void applyRunningXor(uint8_t* bytes, size_t length, uint8_t seed) {
    for (size_t k = 0; k < length; ++k) bytes[k] ^= static_cast<uint8_t>((seed + k) & 0xFF);
}

// The same bytes as compress2 at level 9, without setting up and tearing
// down zlib's 300 KB of state for every blob: each thread keeps one
// deflater and resets it, which costs a tenth of a fresh one for the
// small parts that make up most of a feed.
class Deflater {
public:
    explicit Deflater(int memLevel = 8) {
        ok_ = deflateInit2(&z_, 9, Z_DEFLATED, 15, memLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    int run(Bytef* out, uLongf& outLength, const Bytef* in, size_t inLength) {
        if (!ok_) return Z_MEM_ERROR;
        if (deflateReset(&z_) != Z_OK) return Z_STREAM_ERROR;
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = static_cast<uInt>(inLength);
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(outLength);
        const int rc = deflate(&z_, Z_FINISH);
        if (rc != Z_STREAM_END) return rc == Z_OK ? Z_BUF_ERROR : rc;
        outLength = z_.total_out;
        return Z_OK;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// The reading side of the same idea: a channel list decodes three blobs
// per item, and a fresh inflater costs a 32 KB window and its state each
// time. The stored stream is unmasked a chunk at a time on the way in, so
// the row's bytes are neither copied whole nor changed.
//
// zlib decodes with its fast loop only while 258 bytes of output room are
// left: a blob inflated into exactly its length went symbol by symbol
// through the slow one, and most blobs (an item's metadata and texts) are
// shorter than that. Those up to a limit go into a buffer of the
// inflater's with that room to spare and are copied out; a stream that
// runs past its length field ends up there, not in the output, and fails
// as before.
constexpr size_t kInflateRoom = 258;
constexpr size_t kStagedInflateLimit = 16u << 10;

class Inflater {
public:
    Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // True when the masked stream inflates to exactly expected bytes.
    bool run(const uint8_t* masked, size_t length, uint8_t seed, uint8_t* out, size_t expected) {
        if (!ok_ || inflateReset(&z_) != Z_OK) return false;
        // A damaged stream stops early and leaves input behind; the reset
        // keeps it, so it is dropped here.
        z_.next_in = nullptr;
        z_.avail_in = 0;
        const bool staged = expected <= kStagedInflateLimit;
        if (staged) {
            if (staging_.empty()) staging_.resize(kStagedInflateLimit + kInflateRoom);
            z_.next_out = staging_.data();
            z_.avail_out = static_cast<uInt>(expected + kInflateRoom);
        } else {
            z_.next_out = out;
            z_.avail_out = static_cast<uInt>(expected);
        }
        uint8_t chunk[4096];
        size_t done = 0;
        int rc = Z_OK;
        while (rc == Z_OK) {
            if (z_.avail_in == 0) {
                if (done == length) break;
                const size_t size = std::min(sizeof(chunk), length - done);
                for (size_t k = 0; k < size; ++k) {
                    chunk[k] = masked[done + k] ^ static_cast<uint8_t>((seed + done + k) & 0xFF);
                }
                done += size;
                z_.next_in = chunk;
                z_.avail_in = static_cast<uInt>(size);
            }
            rc = inflate(&z_, done == length ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR && z_.avail_in == 0 && done < length) rc = Z_OK;
        }
        if (rc != Z_STREAM_END || z_.total_out != expected) return false;
        if (staged && expected) std::memcpy(out, staging_.data(), expected);
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
    std::vector<uint8_t> staging_;
};

// Below this many bytes a deflater with a smaller hash table and symbol
// buffer (memory level 5) makes the same stream as compress2 with its
// memory level 8: the compression level fixes the search, the window and
// the header, while the memory level only sizes the hash table (positions
// that merely share a hash are skipped by the search, and no chain of
// fewer than 1,024 positions reaches its limit) and the symbol buffer
// (2,048 symbols: one block either way). Its reset clears 8 KB of hash
// heads instead of 64 KB, which was most of what a small blob cost.
constexpr size_t kSmallDeflateInput = 1024;
constexpr int kSmallDeflateMemLevel = 5;

int deflateOneShot(Bytef* out, uLongf& outLength, const Bytef* in, size_t inLength) {
    // Inputs beyond zlib's 32-bit counters go the one-call way.
    if (inLength > 0x3FFFFFFFu) {
        return compress2(out, &outLength, in, static_cast<uLong>(inLength), 9);
    }
    if (inLength < kSmallDeflateInput) {
        thread_local Deflater small(kSmallDeflateMemLevel);
        return small.run(out, outLength, in, inLength);
    }
    thread_local Deflater deflater;
    return deflater.run(out, outLength, in, inLength);
}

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
    const uLong bound = compressBound(static_cast<uLong>(length));
    // The stream goes into a buffer the thread keeps, and the blob gets
    // only its bytes: a fresh buffer of the bound was zeroed for every
    // part of every saved item, several times what the stream then filled.
    thread_local std::vector<uint8_t> scratch;
    constexpr size_t kKeptScratch = 1u << 20;
    std::vector<uint8_t> large;
    std::vector<uint8_t>& buffer = 4 + bound > kKeptScratch ? large : scratch;
    if (buffer.size() < 4 + bound) buffer.resize(4 + bound);
    const uint32_t length32 = static_cast<uint32_t>(length);
    buffer[0] = static_cast<uint8_t>(length32 & 0xFF);
    buffer[1] = static_cast<uint8_t>((length32 >> 8) & 0xFF);
    buffer[2] = static_cast<uint8_t>((length32 >> 16) & 0xFF);
    buffer[3] = static_cast<uint8_t>((length32 >> 24) & 0xFF);
    uLongf compressedSize = bound;
    static const uint8_t kNothing = 0;
    const Bytef* source = length ? static_cast<const Bytef*>(data) : &kNothing;
    const int rc = deflateOneShot(buffer.data() + 4, compressedSize, source, length);
    if (rc != Z_OK) throw Exception(std::string("Can't compress blob data: zlib rc=") + std::to_string(rc));
    applyRunningXor(buffer.data() + 4, compressedSize, buffer[0]);
    output.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(4 + compressedSize));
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
    if (expected > streamLength * kMaxInflateRatio + kInflateSlack) {
        allocate(0);
        return false;
    }
    uint8_t* out = allocate(expected);
    thread_local Inflater inflater;
    if (!inflater.run(in + 4, streamLength, in[0], out, expected)) {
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
