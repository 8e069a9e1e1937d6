/*
 * Carries one SQLite statement through its life: prepare, bind, exec or fetch, read columns,
 * reset, finalize. The connection checks the calling thread along the way and completes the text
 * of SQLite's errors. done_ records that the statement ran to its end and bars another step until
 * reset clears it. columnCount_ becomes known with the first row, and columnIndex_ then maps names
 * to indexes for the ByName readers, which end in the readers by index. PooledStatement borrows a
 * statement from its connection and hands it back on destruction.
 */
#include "xsqlite/statement.h"

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/istring.h"
#include "xsqlite/logGroups.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sstream>

namespace xsqlite {

using internal::istring;

namespace {

// Default formatter for row dumps. A four-digit year gives 19 characters, well within the buffer;
// a time that can't be converted gives an empty text. localtime_r writes into the local tm, so
// threads that dump at once don't share a result.
std::string localTimeText(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::string();
    char buffer[32];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buffer, n);
}

// Atomic, since one thread may replace the formatter while another dumps a row. It is never null:
// setDumpTimeFormatter puts localTimeText in place of a null.
std::atomic<TimeTextFormatter> timeFormatter{localTimeText};

// Both affixes have five characters, so the size test asks for at least one more: "time_" alone is
// not a time column, "time_a" is.
bool isTimeColumnName(const std::string& name) {
    return name.size() >= 6 && (misc::startsWithNoCase(name, "time_") || misc::endsWithNoCaseRef(name, "_time"));
}

}  // namespace

void setDumpTimeFormatter(TimeTextFormatter formatter) { timeFormatter = formatter ? formatter : localTimeText; }

// ---------------------------------------------------------------------------
// Preparing and finalizing

Statement::Statement(const std::string& sql, DatabaseConn* conn) : Statement(sql, conn, false) {}

// The connection must not be null and must outlive the statement, whose destructor still calls it.
// The thread is checked before SQLite is touched.
Statement::Statement(const std::string& sql, DatabaseConn* conn, bool persistent) : conn_(conn), sql_(sql) {
    conn_->checkThread();
    prepare(persistent);
}

// Takes ownership of a handle that is already prepared, without a thread check or a prepare of its
// own.
Statement::Statement(DatabaseConn* conn, const std::string& sql, sqlite3_stmt* handle)
    : conn_(conn), sql_(sql), handle_(handle), generation_(conn->openGeneration()) {}

void Statement::prepare(bool persistent) {
    sqlite3* db = conn_->getSqliteHandle();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_prepare_v3(): pSqlite=" << static_cast<void*>(db)
                                       << conn_->threadTag() << " ; sql=" << sql_ << std::endl;
    // The v3 interface re-prepares a statement by itself after a schema
    // change (an ATTACH, a VACUUM) instead of failing at the next step.
    sqlite3_stmt* raw = nullptr;
    // Length -1 reads the SQL up to its terminating zero. Only the first statement in the text is
    // compiled, and what follows it is not reported; create is the way through a script. The
    // persistent flag tells SQLite that the statement will be kept for long and used often.
    int rc = sqlite3_prepare_v3(db, sql_.c_str(), -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
    handle_.reset(raw);
    // The message must be fetched before another call on this connection replaces it. Blank SQL or
    // a lone comment is no error: the handle just stays null, a case that db() provides for.
    if (rc != SQLITE_OK) throw Exception(rc, conn_->errorMessage(rc, sqlite3_errmsg(db)));
    generation_ = conn_->openGeneration();
    XLOG(internal::sqliteTraceGroup()) << "- pStatement=" << static_cast<void*>(raw) << std::endl;
}

// Compiles the first statement of a script and tells through tail where the rest begins, so a
// caller can loop. For "BEGIN; COMMIT" the statement keeps the text "BEGIN;" and tail points at "
// COMMIT". Null comes back when there was nothing to compile, such as blanks or a comment.
std::unique_ptr<Statement> Statement::create(DatabaseConn* conn, const char* sql, const char** tail) {
    conn->checkThread();
    sqlite3* db = conn->getSqliteHandle();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_prepare_v2(): pSqlite=" << static_cast<void*>(db)
                                       << conn->threadTag() << " ; sql=" << (sql ? sql : "") << std::endl;
    sqlite3_stmt* raw = nullptr;
    const char* end = sql;
    int rc = sqlite3_prepare_v2(db, sql ? sql : "", -1, &raw, &end);
    // Owned from here on, so that an exception further down finalizes the statement instead of
    // leaking it.
    internal::StatementHandle handle(raw);
    // Set before the error check, so the caller has the position even when this throws.
    if (tail) *tail = end;
    if (rc != SQLITE_OK) throw Exception(rc, conn->errorMessage(rc, sqlite3_errmsg(db)));
    if (!raw) return nullptr;
    XLOG(internal::sqliteTraceGroup()) << "- pStatement=" << static_cast<void*>(raw) << std::endl;
    // The object starts with a null handle and receives the real one by a move: until the object
    // exists the guard above stays the sole owner.
    auto statement = std::unique_ptr<Statement>(new Statement(conn, std::string(sql, end), nullptr));
    statement->handle_ = std::move(handle);
    return statement;
}

// Uses the thread check that doesn't throw, because an exception leaving a destructor ends the
// process.
Statement::~Statement() {
    conn_->checkThreadNoThrow();
    if (handle_) {
        XLOG(internal::sqliteTraceGroup())
            << "Calling sqlite3_finalize(): pStatement=" << static_cast<void*>(handle_.get()) << std::endl;
        handle_.reset();
    }
}

// The result can be null when there is no handle and the connection has none either, so code that
// wants an error text tests it first.
sqlite3* Statement::db() const {
    // Its own connection handle: after a re-open of the connection a
    // statement still held by its caller belongs to the old one.
    return handle_ ? sqlite3_db_handle(handle_.get()) : conn_->currentSqliteHandle();
}

// Never returns; exec relies on that at its end. SQLite's message describes the latest call on the
// connection, so no other call may come between the failure and this one. Without a connection
// handle the general text for the code has to do.
void Statement::raiseSqliteError(int rc) const {
    sqlite3* handle = db();
    throw Exception(rc, conn_->errorMessage(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
}

void Statement::reset(bool clearBindings) {
    conn_->checkThread();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_reset(): pStatement=" << static_cast<void*>(handle_.get())
                                       << std::endl;
    // The result is dropped because sqlite3_reset only repeats the error of the last step, which
    // exec or fetch has already seen.
    sqlite3_reset(handle_.get());
    // Without this the parameters keep their values for the next run, and buffers bound in place
    // must live on as well.
    if (clearBindings) sqlite3_clear_bindings(handle_.get());
    done_ = false;
}

// ---------------------------------------------------------------------------
// Binding

int Statement::checkBind(int rc) const {
    // Every bind method ends here and so returns 0 or throws. Positions count from 1; 0 or one
    // past the last parameter gives SQLITE_RANGE. Binding to a statement that has been stepped but
    // not reset gives SQLITE_MISUSE.
    if (rc != SQLITE_OK) raiseSqliteError(rc);
    return 0;
}

int Statement::bindText(int position, const char* text, size_t length) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding string parameter (" << position
                                          << "): " << misc::printableString(text, text ? length : 0) << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_text(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the caller may free the
    // text at once. The length is in bytes and no terminating zero is needed. A null text binds
    // NULL whatever the length.
    return checkBind(sqlite3_bind_text64(handle_.get(), position, text, static_cast<sqlite3_uint64>(length),
                                         SQLITE_TRANSIENT, SQLITE_UTF8));
}

// An empty string has a non-null data pointer, so it binds '' and not NULL.
int Statement::bindString(int position, const std::string& text) {
    return bindText(position, text.data(), text.size());
}

// Saves the copy that bindString makes: SQLITE_STATIC lets SQLite keep the pointer. The string
// must therefore stay alive and unchanged until the parameter is bound anew or cleared, or the
// statement is finalized; a temporary would leave a dangling pointer.
int Statement::bindStringInPlace(int position, const std::string& text) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding string parameter (" << position
                                          << "): " << misc::printableString(text.data(), text.size()) << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_text(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(sqlite3_bind_text64(handle_.get(), position, text.data(), static_cast<sqlite3_uint64>(text.size()),
                                         SQLITE_STATIC, SQLITE_UTF8));
}

int Statement::bindInt(int position, int32_t value) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding int parameter (" << position << "): " << value << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_int(): pStatement=" << static_cast<void*>(handle_.get())
                                       << std::endl;
    return checkBind(sqlite3_bind_int64(handle_.get(), position, static_cast<sqlite3_int64>(value)));
}

// Widened without a sign: 4294967295 is stored as that number and not as -1, and
// getColumnUnsignedLongData reads it back unchanged.
int Statement::bindULong(int position, uint32_t value) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup())
        << "Binding unsigned long parameter (" << position << "): " << value << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_int64(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(sqlite3_bind_int64(handle_.get(), position, static_cast<sqlite3_int64>(value)));
}

int Statement::bindTime(int position, int64_t value) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding time_t parameter (" << position << "): " << value << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_int64(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(sqlite3_bind_int64(handle_.get(), position, static_cast<sqlite3_int64>(value)));
}

int Statement::bindDouble(int position, double value) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding double parameter (" << position << "): " << value << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_double(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(sqlite3_bind_double(handle_.get(), position, value));
}

// The bytes are not copied, so the buffer must outlive the statement's use of the parameter. A
// null pointer binds NULL, even with a length.
int Statement::bindBlob(int position, const void* data, size_t length) {
    conn_->checkThread();
    // Tested up front so that the hex dump of a large blob costs nothing while the group is off.
    if (internal::bindParametersGroup().enabled()) {
        XLOG(internal::bindParametersGroup()) << "Binding blob parameter (" << position << "):" << std::endl;
        xlog::Statement statement(&internal::bindParametersGroup(), __FILE__, __LINE__);
        xlog::logHexDump(statement.stream(), data, data ? length : 0, "  ");
    }
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_blob(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(
        sqlite3_bind_blob64(handle_.get(), position, data, static_cast<sqlite3_uint64>(length), SQLITE_STATIC));
}

// An empty vector may have a null data pointer, which would bind NULL. A zeroblob of length 0
// stores an empty blob instead, so the two stay distinct. Other vectors are bound in place and
// must stay alive and unchanged.
int Statement::bindBlob(int position, const std::vector<uint8_t>& data) {
    if (!data.empty()) return bindBlob(position, data.data(), data.size());
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding blob parameter (" << position << "): (0 bytes)" << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_zeroblob(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(sqlite3_bind_zeroblob(handle_.get(), position, 0));
}

int Statement::bindNull(int position) {
    conn_->checkThread();
    XLOG(internal::bindParametersGroup()) << "Binding NULL parameter (" << position << ")" << std::endl;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_bind_null(): pStatement="
                                       << static_cast<void*>(handle_.get()) << std::endl;
    return checkBind(sqlite3_bind_null(handle_.get(), position));
}

// ---------------------------------------------------------------------------
// Stepping

int Statement::exec(bool allowFailure) {
    conn_->checkThread();
    if (done_) {
        // Stepping a finished statement would silently run it again.
        if (allowFailure) return -1;
        throw Exception(SQLITE_MISUSE, istring(12416));
    }
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_step(): pStatement=" << static_cast<void*>(handle_.get())
                                       << std::endl;
    int rc = sqlite3_step(handle_.get());
    if (rc == SQLITE_DONE) {
        done_ = true;
        // SQLite counts the rows of the latest INSERT, UPDATE or DELETE on the connection. A
        // statement of another kind, such as CREATE TABLE, leaves the earlier count in place, so
        // the result means something only after one of those three.
        return sqlite3_changes(db());
    }
    // Whatever is not SQLITE_DONE counts as failure, a result row included: queries belong to
    // fetch. A change count is not negative, so -1 is unambiguous.
    if (allowFailure) return -1;
    raiseSqliteError(rc);
}

// Moves to the next row. True means that columns can be read, false that the rows are used up, and
// an error throws. Each step invalidates the blob pointers handed out for the row before.
bool Statement::fetch() {
    conn_->checkThread();
    if (done_) return false;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_step(): pStatement=" << static_cast<void*>(handle_.get())
                                       << std::endl;
    int rc = sqlite3_step(handle_.get());
    if (rc == SQLITE_ROW) {
        // Known only once a row has arrived: after a query without rows getColumnCount still
        // throws, unless an earlier run had one.
        columnCount_ = sqlite3_column_count(handle_.get());
        if (internal::dumpSqlRowsGroup().enabled()) {
            std::ostringstream dump;
            dumpColumns(dump, nullptr, nullptr, 80, "  ");
            XLOG(internal::dumpSqlRowsGroup()) << "--- SQL ROW ---\n" << dump.str() << std::flush;
        }
        return true;
    }
    if (rc == SQLITE_DONE) {
        // Another sqlite3_step would start the query over; with the flag set, further fetches keep
        // returning false until reset.
        done_ = true;
        XLOG(internal::dumpSqlRowsGroup()) << "--- SQL ROW ---\n  No more rows." << std::endl;
        return false;
    }
    if (isFileError(rc)) {
        // Which file, and what SQLite found wrong with it.
        std::string text = istring(12403);
        // Drops the full stop so that SQLite's own message can follow after ": " in one sentence.
        if (!text.empty() && text.back() == '.') text.pop_back();
        sqlite3* handle = db();
        throw Exception(rc,
                        conn_->errorMessage(rc, text + ": " + (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc))));
    }
    // Other failures, such as an interrupt, carry the wrapper's text and the code without SQLite's
    // message.
    throw Exception(rc, istring(12403));
}

// ---------------------------------------------------------------------------
// Columns by index

int Statement::getColumnCount() const {
    if (columnCount_ < 0) throw Exception(-1, istring(12404));
    return columnCount_;
}

std::string Statement::getColumnName(int index) const {
    conn_->checkThread();
    const int count = getColumnCount();
    // Valid indexes run from 0 to count - 1: with three columns, 3 throws and the message names
    // both numbers.
    if (index < 0 || index >= count)
        throw Exception(-1, istring(12405).format(std::to_string(index), std::to_string(count)));
    const char* name = sqlite3_column_name(handle_.get(), index);
    return name ? name : "";
}

std::string Statement::getColumnDeclType(int index) const {
    conn_->checkThread();
    const int count = getColumnCount();
    if (index < 0 || index >= count)
        throw Exception(-1, istring(12405).format(std::to_string(index), std::to_string(count)));
    // SQLite knows a declared type only for a column taken straight from a table; an expression
    // such as count(*) gives null, hence "".
    const char* type = sqlite3_column_decltype(handle_.get(), index);
    return type ? type : "";
}

std::string Statement::getColumnStringData(int index, bool* isNull) const {
    conn_->checkThread();
    // The type must be asked first, because sqlite3_column_text may convert the value and leave
    // its type undefined. The flag is what tells a NULL from an empty text, as both return "".
    if (isNull) *isNull = sqlite3_column_type(handle_.get(), index) == SQLITE_NULL;
    const unsigned char* text = sqlite3_column_text(handle_.get(), index);
    if (!text) return std::string();
    // Asked after the text, so that it measures the converted UTF-8 form: the integer 120 gives 3
    // bytes. Passing the length also keeps zero bytes inside the text.
    const int length = sqlite3_column_bytes(handle_.get(), index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

int32_t Statement::getColumnIntData(int index, bool* isNull) const {
    conn_->checkThread();
    if (isNull) *isNull = sqlite3_column_type(handle_.get(), index) == SQLITE_NULL;
    // Takes the lower 32 bits without a range check: 4294967297 reads as 1. A NULL reads as 0, so
    // callers that care pass isNull.
    return sqlite3_column_int(handle_.get(), index);
}

double Statement::getColumnDoubleData(int index) const {
    conn_->checkThread();
    // A NULL reads as 0.0, with no flag to tell the two apart.
    return sqlite3_column_double(handle_.get(), index);
}

uint32_t Statement::getColumnUnsignedLongData(int index, bool* isNull) const {
    conn_->checkThread();
    if (isNull) *isNull = sqlite3_column_type(handle_.get(), index) == SQLITE_NULL;
    const sqlite3_int64 value = sqlite3_column_int64(handle_.get(), index);
    // The upper 32 bits must be zero. 4294967295 passes, 4294967296 leaves 1 after the shift and
    // throws. The unsigned cast makes -1 a huge number, so negative values throw too.
    if (static_cast<sqlite3_uint64>(value) >> 32) throw Exception(-1, istring(12406));
    return static_cast<uint32_t>(value);
}

// Times are stored as signed 64-bit seconds (bindTime writes them so): items
// dated before 1970 or after 2106 must load again rather than fail the read.
int64_t Statement::getColumnTimeData(int index, bool* isNull) const {
    conn_->checkThread();
    if (isNull) *isNull = sqlite3_column_type(handle_.get(), index) == SQLITE_NULL;
    return static_cast<int64_t>(sqlite3_column_int64(handle_.get(), index));
}

int Statement::getColumnBlobData(int index, int& length, const void*& data) const {
    conn_->checkThread();
    // A NULL and an empty blob look alike to the caller: SQLite returns a null pointer for a blob
    // of length 0 as well.
    if (sqlite3_column_type(handle_.get(), index) == SQLITE_NULL) {
        data = nullptr;
        length = 0;
        return 0;
    }
    // The memory belongs to SQLite and is valid until the next step, reset or finalize. A caller
    // that needs the bytes for longer must copy them.
    data = sqlite3_column_blob(handle_.get(), index);
    length = sqlite3_column_bytes(handle_.get(), index);
    return length;
}

// ---------------------------------------------------------------------------
// Columns by name

int Statement::getColumnIndex(const std::string& name) {
    conn_->checkThread();
    // Filled at the first lookup, which needs a fetched row, and reused for later rows.
    if (columnIndex_.empty()) {
        const int count = getColumnCount();
        for (int i = 0; i < count; ++i) {
            const char* column = sqlite3_column_name(handle_.get(), i);
            columnIndex_.emplace(column ? column : "", i);  // a repeated name keeps its first index
        }
    }
    auto it = columnIndex_.find(name);
    if (it != columnIndex_.end()) return it->second;
    // A result column called "rowid" also answers to its alias "_rowid_", in any letter case. The
    // search runs only after the direct one failed, so a column really named "_rowid_" wins.
    if (misc::compareNoCaseStr(name, "_rowid_") == 0) {
        for (const auto& [column, index] : columnIndex_)
            if (misc::compareNoCaseStr(column, "rowid") == 0) return index;
    }
    throw Exception(-1, istring(12407).format(name));
}

// An unknown name throws before anything is read. The name is looked up on each call, so a loop
// over many rows can fetch the index once and use the reader by index.
std::string Statement::getColumnStringDataByName(const std::string& name, bool* isNull) {
    return getColumnStringData(getColumnIndex(name), isNull);
}
int32_t Statement::getColumnIntDataByName(const std::string& name, bool* isNull) {
    return getColumnIntData(getColumnIndex(name), isNull);
}
double Statement::getColumnDoubleDataByName(const std::string& name) {
    return getColumnDoubleData(getColumnIndex(name));
}
uint32_t Statement::getColumnUnsignedLongDataByName(const std::string& name, bool* isNull) {
    return getColumnUnsignedLongData(getColumnIndex(name), isNull);
}
int64_t Statement::getColumnTimeDataByName(const std::string& name, bool* isNull) {
    return getColumnTimeData(getColumnIndex(name), isNull);
}
// The pointer has the same short life as that of getColumnBlobData.
int Statement::getColumnBlobDataByName(const std::string& name, int& length, const void*& data) {
    return getColumnBlobData(getColumnIndex(name), length, data);
}

// ---------------------------------------------------------------------------
// Row dumps

std::vector<int> Statement::columnList(const char* names) {
    // Turns "a;b" into the indexes of a and b, in that order; a null list gives none. With "a;b;"
    // the rest is empty after the second name and the loop stops, but the gap in "a;;b" is looked
    // up as an empty name.
    std::vector<int> indexes;
    if (!names) return indexes;
    std::string_view rest(names);
    while (!rest.empty()) {
        const size_t semicolon = rest.find(';');
        const std::string_view name = rest.substr(0, semicolon);
        indexes.push_back(getColumnIndex(std::string(name)));
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);  // a final ";" ends the list
    }
    return indexes;
}

void Statement::dumpColumn(std::ostream& os, int index, int maxTextLength, const char* prefix) {
    conn_->checkThread();
    sqlite3_stmt* h = handle_.get();
    const std::string name = getColumnName(index);
    os << (prefix ? prefix : "") << name << " = ";
    // Read before the value, so that each branch fetches it in its stored type and a dump converts
    // nothing under the caller's later reads.
    const int type = sqlite3_column_type(h, index);
    switch (type) {
        case SQLITE_INTEGER: {
            const int value = sqlite3_column_int(h, index);
            os << value;
            // Zero and negative values get no time behind them, since 0 commonly means that no
            // time is set.
            if (value >= 1 && isTimeColumnName(name)) os << " (" << timeFormatter.load()(value) << ")";
            break;
        }
        case SQLITE_FLOAT:
            os << sqlite3_column_double(h, index);
            break;
        case SQLITE_TEXT: {
            const std::string text = getColumnStringData(index);
            os << "'";
            // A limit of 0 or less shows the whole text. With 80, a text of 100 bytes shows its
            // first 80 and then " [100 chars]..." inside the quotes.
            if (maxTextLength > 0 && text.size() > static_cast<size_t>(maxTextLength))
                os << text.substr(0, static_cast<size_t>(maxTextLength)) << " [" << text.size() << " chars]...";
            else
                os << text;
            os << "'";
            break;
        }
        case SQLITE_BLOB: {
            const int length = sqlite3_column_bytes(h, index);
            os << "BLOB (" << length << " " << (length == 1 ? "byte" : "bytes") << ")";
            break;
        }
        case SQLITE_NULL:
            os << "<NULL>";
            break;
        default:
            os << "Unknown column type: " << type;
            break;
    }
    os << "\n";
}

void Statement::dumpColumns(std::ostream& os, const char* showFirst, const char* leaveOut, int maxTextLength,
                            const char* prefix) {
    // Both lists are resolved before the first output, so a wrong name throws without leaving half
    // a dump.
    const std::vector<int> first = columnList(showFirst);
    const std::vector<int> skipped = columnList(leaveOut);
    const std::string p = prefix ? prefix : "";
    for (int index : first) dumpColumn(os, index, maxTextLength, p.c_str());
    // Sets the remaining columns apart when some were put first. With columns id, name and size,
    // showFirst "name", leaveOut "size" and no prefix, the lines start with "name = " and "- id =
    // ".
    const std::string restPrefix = first.empty() ? p : p + "- ";
    const int count = getColumnCount();
    for (int i = 0; i < count; ++i) {
        // Columns already shown are passed over. leaveOut applies only to the rest: a column in
        // both lists is still shown first.
        if (std::find(first.begin(), first.end(), i) != first.end()) continue;
        if (std::find(skipped.begin(), skipped.end(), i) != skipped.end()) continue;
        dumpColumn(os, i, maxTextLength, restPrefix.c_str());
    }
}

// ---------------------------------------------------------------------------
// PooledStatement

PooledStatement::PooledStatement(DatabaseConn& conn, const std::string& sql)
    : statement_(conn.getPooledStatement(sql)) {}

// The statement goes back through its own connection, which must therefore still exist: a
// PooledStatement may not outlive it.
PooledStatement::~PooledStatement() {
    if (!statement_) return;
    try {
        statement_->getConnection()->releasePooledStatement(statement_);
    } catch (const std::exception& e) {
        // Released from a foreign thread: the statement is destroyed, not
        // pooled, and the error is only logged here.
        XLOG_ALWAYS() << "Can't release pooled statement: " << e.what() << std::endl;
    }
}

}  // namespace xsqlite
