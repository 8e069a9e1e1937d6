// Table images: every row of a table as a byte buffer and back. The layout
// is a file format (it travels in the sync data file): little-endian, no
// padding; a header of row count and column count (4 bytes each), then each
// value as a type code (SQLite's fundamental type numbers) and its bytes:
// 1 INTEGER 4 bytes, 2 FLOAT 8 bytes, 3 TEXT and 4 BLOB a 4-byte length and
// the bytes, 5 NULL nothing.

#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/istring.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace xsqlite {

using internal::istring;

namespace {

constexpr uint8_t kInteger = 1;
constexpr uint8_t kFloat = 2;
constexpr uint8_t kText = 3;
constexpr uint8_t kBlob = 4;
constexpr uint8_t kNull = 5;
constexpr size_t kHeaderSize = 8;

// Shifting out the low byte first gives little-endian output on a host of either byte order:
// 0x01020304 is appended as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes that must already exist, since indexing does not grow the vector;
// exportTable uses it to fill in the header it reserved.
void putU32At(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each byte is widened before its shift: a plain p[3] would be promoted to int, and a value of
// 0x80 or more shifted by 24 would not fit it. The caller guarantees four readable bytes.
uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Starts at the most significant byte, p[7], and shifts it up as the lower ones join. This matches
// exportTable, which writes the low half of a FLOAT first.
uint64_t getU64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// SQLite gives a null pointer for a zero-length blob, so an empty value never touches data.
void putBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
    if (length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + length);
    }
}

[[noreturn]] void damagedImage() { throw Exception(-1, istring(12413)); }

struct ImageHeader {
    uint32_t rows;
    uint32_t columns;
};

// Walks the whole image before anything is read for real: the import then
// never looks past the buffer, and a damaged image changes nothing.
ImageHeader checkImage(const std::vector<uint8_t>& buffer, uint32_t maxColumns) {
    if (buffer.size() < kHeaderSize) damagedImage();
    const ImageHeader header{getU32(buffer.data()), getU32(buffer.data() + 4)};
    // The column count is ignored here because exportTable writes 0 for it when the table has no
    // rows.
    if (header.rows == 0) return header;
    // Zero columns with a large row count would keep the outer loop spinning without consuming a
    // byte. With at least one column each value takes a type byte, so the buffer's size bounds the
    // walk. The upper limit also bounds the INSERT text that importTable builds.
    if (header.columns == 0 || header.columns > maxColumns) damagedImage();
    const size_t size = buffer.size();
    size_t pos = kHeaderSize;
    for (uint32_t r = 0; r < header.rows; ++r) {
        for (uint32_t c = 0; c < header.columns; ++c) {
            if (pos >= size) damagedImage();
            const uint8_t type = buffer[pos++];
            size_t need;
            switch (type) {
                case kInteger:
                    need = 4;
                    break;
                case kFloat:
                    need = 8;
                    break;
                case kText:
                case kBlob:
                    if (size - pos < 4) damagedImage();
                    need = getU32(buffer.data() + pos);
                    pos += 4;
                    break;
                case kNull:
                    need = 0;
                    break;
                default:
                    damagedImage();
            }
            // pos never exceeds size, so this subtraction cannot wrap, while pos + need could
            // where size_t has 32 bits. For a first value of type TEXT, the type is at 8, the
            // length at 9 to 12 and pos is now 13: in a 20-byte buffer a length of 7 fits and 8 is
            // refused.
            if (size - pos < need) damagedImage();
            pos += need;
        }
    }
    return header;
}

}  // namespace

// Appends the image behind whatever buffer already holds and cuts it back to that size on failure.
// importTable reads its header at offset 0, so an image appended to other data has to be separated
// first. Both table and columns go into the SQL text as they are; an empty column list selects all
// columns.
void DatabaseConn::exportTable(const std::string& table, const std::string& columns, std::vector<uint8_t>& buffer) {
    checkThread();
    const size_t start = buffer.size();
    try {
        // Reserves the header, because the counts are known only after the last row.
        buffer.resize(start + kHeaderSize, 0);
        PooledStatement select(*this, "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + table);
        sqlite3_stmt* h = select->getHandle();
        uint32_t rows = 0;
        uint32_t columnCount = 0;
        while (select->fetch()) {
            const int n = sqlite3_column_count(h);
            for (int i = 0; i < n; ++i) {
                const int type = sqlite3_column_type(h, i);
                switch (type) {
                    case SQLITE_INTEGER: {
                        // The image holds 32 bits: a wider value is refused
                        // rather than cut to its lower half.
                        const sqlite3_int64 value = sqlite3_column_int64(h, i);
                        // 2147483647 still passes and 2147483648 raises; the handler below then
                        // removes the rows already written.
                        if (value < INT32_MIN || value > INT32_MAX)
                            throw Exception(-1, istring(12414).format(select->getColumnName(i), std::to_string(value)));
                        buffer.push_back(kInteger);
                        // The bit pattern survives the cast: -1 is stored as FF FF FF FF, and
                        // importTable casts it back to int32_t.
                        putU32(buffer, static_cast<uint32_t>(static_cast<int32_t>(value)));
                        break;
                    }
                    case SQLITE_FLOAT: {
                        const double value = sqlite3_column_double(h, i);
                        uint64_t bits;
                        std::memcpy(&bits, &value, sizeof bits);
                        buffer.push_back(kFloat);
                        putU32(buffer, static_cast<uint32_t>(bits));
                        putU32(buffer, static_cast<uint32_t>(bits >> 32));
                        break;
                    }
                    case SQLITE_TEXT: {
                        const unsigned char* text = sqlite3_column_text(h, i);
                        // Must follow sqlite3_column_text: that call may convert the value to
                        // UTF-8, and the length has to be that of the converted text.
                        const int length = sqlite3_column_bytes(h, i);
                        buffer.push_back(kText);
                        putU32(buffer, static_cast<uint32_t>(length));
                        putBytes(buffer, text, static_cast<size_t>(length));
                        break;
                    }
                    case SQLITE_NULL:
                        buffer.push_back(kNull);
                        break;
                    default: {
                        const void* blob = sqlite3_column_blob(h, i);
                        const int length = sqlite3_column_bytes(h, i);
                        buffer.push_back(kBlob);
                        putU32(buffer, static_cast<uint32_t>(length));
                        putBytes(buffer, blob, static_cast<size_t>(length));
                        break;
                    }
                }
            }
            ++rows;
            columnCount = static_cast<uint32_t>(n);
        }
        putU32At(buffer, start, rows);
        putU32At(buffer, start + 4, columnCount);
    } catch (...) {
        // A half image with an empty header would read as "no rows" and
        // empty the table of whoever imports it.
        buffer.resize(start);
        throw;
    }
}

// Checks the complete image first, then deletes and inserts in one transaction, so a failure on a
// later row also undoes the earlier ones. The header's column count has to match the column list,
// or the table's columns when the list is empty, else SQLite refuses the INSERT.
void DatabaseConn::importTable(const std::string& table, const std::string& columns, const std::vector<uint8_t>& buffer,
                               bool deleteFirst) {
    checkThread();
    sqlite3* db = getSqliteHandle();
    // A limit of -1 only queries the current value. Each column needs one parameter, so the
    // smaller limit applies.
    const int maxColumns =
        std::min(sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1), sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    const ImageHeader header = checkImage(buffer, static_cast<uint32_t>(std::max(maxColumns, 1)));

    // An image without rows still empties the table when deleteFirst is set; otherwise it changes
    // nothing.
    if (header.rows == 0) {
        if (!deleteFirst) return;
        beginTransaction();
        try {
            exec("DELETE FROM " + table);
        } catch (...) {
            // A failing rollback is swallowed so that the rethrow below reports the original
            // error.
            try {
                rollbackTransaction();
            } catch (...) {
            }
            throw;
        }
        commitTransaction();
        return;
    }

    std::string sql = "INSERT INTO " + table;
    if (!columns.empty()) sql += " ( " + columns + " )";
    sql += " VALUES (";
    // Parameters are numbered from 1 like the bind positions; three columns give "VALUES
    // (?1,?2,?3)".
    for (uint32_t j = 1; j <= header.columns; ++j) {
        if (j > 1) sql += ",";
        sql += '?';
        sql += std::to_string(j);
    }
    sql += ")";
    PooledStatement insert(*this, sql);

    beginTransaction();
    try {
        if (deleteFirst) exec("DELETE FROM " + table);
        const uint8_t* p = buffer.data() + kHeaderSize;  // checked above: every read stays inside
        for (uint32_t r = 0; r < header.rows; ++r) {
            // Clearing the bindings is what makes NULL work: the kNull case binds nothing, so
            // without it the previous row's value would be stored again. SQLite also refuses new
            // bindings on a stepped statement until it is reset.
            insert->reset(true);
            for (uint32_t j = 1; j <= header.columns; ++j) {
                const int position = static_cast<int>(j);
                const uint8_t type = *p++;
                switch (type) {
                    case kInteger:
                        insert->bindInt(position, static_cast<int32_t>(getU32(p)));
                        p += 4;
                        break;
                    case kFloat: {
                        const uint64_t bits = getU64(p);
                        double value;
                        std::memcpy(&value, &bits, sizeof value);
                        insert->bindDouble(position, value);
                        p += 8;
                        break;
                    }
                    case kText: {
                        const uint32_t length = getU32(p);
                        p += 4;
                        // SQLite copies the text, unlike the blob below, which it reads straight
                        // from buffer.
                        insert->bindText(position, reinterpret_cast<const char*>(p), length);
                        p += length;
                        break;
                    }
                    case kBlob: {
                        const uint32_t length = getU32(p);
                        p += 4;
                        // In place: the buffer stays unchanged while the row is
                        // inserted. A zero-length blob is still a blob.
                        if (length == 0)
                            insert->bindBlob(position, std::vector<uint8_t>());
                        else
                            insert->bindBlob(position, p, length);
                        p += length;
                        break;
                    }
                    default:  // kNull: the parameter stays NULL
                        break;
                }
            }
            insert->exec();
        }
        // Inside the try, so a commit that raises is followed by a rollback as well.
        commitTransaction();
    } catch (...) {
        try {
            rollbackTransaction();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace xsqlite
