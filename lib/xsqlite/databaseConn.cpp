#include "xsqlite/databaseConn.h"

#include "misc/stringHelpers.h"
#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "platform/clock.h"
#include "platform/threadId.h"
#include "tools/fileTests.h"
#include "xsqlite/errorMsgBuf.h"
#include "xsqlite/exception.h"
#include "xsqlite/istring.h"
#include "xsqlite/logGroups.h"
#include "xsqlite/ownerThreadConnection.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace xsqlite {

using internal::istring;

namespace {

std::atomic<int32_t> synchronousMode{-1};
std::atomic<float> defaultBusyTimeout{0};
std::atomic<int32_t> journalSizeLimit{0};
std::atomic<bool> threadChecking{false};
std::atomic<bool> poolingDisabled{false};
std::atomic<int32_t> maxPooledStatements{500};

struct SqlFunctionEntry {
    std::string name;
    int argCount;
    SqlFunction function;
};

struct SqlFunctions {
    std::mutex mutex;
    std::vector<SqlFunctionEntry> entries;
};
SqlFunctions& sqlFunctions() {
    static SqlFunctions* functions = new SqlFunctions;
    return *functions;
}

// Never destroyed: connections owned by static objects may close after the
// end of main.
struct OpenConnections {
    CThreadSafetyEx lock;
    std::set<DatabaseConn*> conns;
};
OpenConnections& openConnections() {
    static OpenConnections* open = new OpenConnections;
    return *open;
}

bool isMemoryPath(const tools::Path& path) { return misc::compareNoCaseStr(path.str(), ":memory:") == 0; }

// A name SQLite reads as one identifier without quoting.
bool isPlainName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

int traceCallback(unsigned type, void* context, void* /*statement*/, void* text) {
    auto* conn = static_cast<DatabaseConn*>(context);
    // An exception must not cross SQLite's C frames: the check only logs here.
    conn->checkThreadNoThrow();
    if (type == SQLITE_TRACE_STMT) {
        const char* sql = static_cast<const char*>(text);
        XLOG(internal::sqlTraceGroup()) << (sql ? sql : "") << std::endl;
    }
    return 0;
}

void detachCallbacks(sqlite3* db) {
    // A handle that outlives its connection (a statement still held keeps it
    // open) must never call back into the gone object.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

void removeDatabaseFiles(const tools::FilePath& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.str() + suffix, ec);
}

// The message of a failure with this code on the file at path; see
// DatabaseConn::errorMessage.
std::string fileErrorMessage(int32_t code, const std::string& message, const tools::FilePath& path,
                             const std::map<tools::FilePath, std::string>& attached) {
    if (!isFileError(code) || path.isEmpty() || isMemoryPath(path)) return message;
    std::string text = message;
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (attached.empty()) return istring(12417).format(text, path.str());
    std::string others;
    for (const auto& entry : attached) {
        if (!others.empty()) others += ", ";
        others += entry.first.str();
    }
    return istring(12418).format(text, path.str(), others);
}

// Whether the database at path, or its journal, has come so near the
// process's file-size limit that the next page would pass it.
bool isAtFileSizeLimit(const tools::FilePath& path) {
    rlimit limit{};
    if (path.isEmpty() || isMemoryPath(path) || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY)
        return false;
    // A write is at most a page of 64 KiB and a frame header.
    constexpr uintmax_t kLargestWrite = 65536 + 24;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(path.str() + suffix, ec);
        if (!ec && size + kLargestWrite > limit.rlim_cur) return true;
    }
    return false;
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide settings

void setSynchronousMode(int32_t mode) { synchronousMode = mode; }
void setDefaultBusyTimeout(float seconds) { defaultBusyTimeout = seconds; }
void setJournalSizeLimit(int32_t bytes) { journalSizeLimit = bytes; }
void setThreadChecking(bool on) { threadChecking = on; }
void setDisablePooledStatements(bool on) { poolingDisabled = on; }
void setMaxPooledStatements(int32_t count) {
    if (count >= 0) maxPooledStatements = count;
}
int32_t getSynchronousMode() { return synchronousMode; }
float getDefaultBusyTimeout() { return defaultBusyTimeout; }
int32_t getJournalSizeLimit() { return journalSizeLimit; }
bool isThreadChecking() { return threadChecking; }
bool arePooledStatementsDisabled() { return poolingDisabled; }

void registerSqlFunction(const std::string& name, SqlFunction function) { registerSqlFunction(name, 1, function); }

void registerSqlFunction(const std::string& name, int argCount, SqlFunction function) {
    SqlFunctions& f = sqlFunctions();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.entries.push_back({name, argCount, function});
}

void forceReopenAll() {
    XLOG(internal::connLifeCycleGroup()) << "Forcing all DatabaseConn's to re-open." << std::endl;
    OpenConnections& open = openConnections();
    CThreadSafetyExLock lock(&open.lock);
    for (DatabaseConn* conn : open.conns) conn->reopenPending_ = true;
}

size_t openConnectionCount() {
    OpenConnections& open = openConnections();
    CThreadSafetyExSharedLock lock(&open.lock);
    return open.conns.size();
}

std::vector<OpenConnectionInfo> listOpenConnections() {
    OpenConnections& open = openConnections();
    CThreadSafetyExSharedLock lock(&open.lock);
    std::vector<OpenConnectionInfo> list;
    list.reserve(open.conns.size());
    for (const DatabaseConn* conn : open.conns) list.push_back({conn->getPath(), conn->getOwnerThreadId()});
    return list;
}

// ---------------------------------------------------------------------------
// Construction and the open-time set-up

DatabaseConn::DatabaseConn(const tools::FilePath& path, OpenHook openHook)
    : path_(path), openHook_(std::move(openHook)) {
    if (!isMemoryPath(path) && !tools::fileExists(path)) throw Exception(-1, istring(12401).format(path.str()));
    handle_ = openHandle(path);
    ownerThreadId_ = platform::currentThreadId();
    // A failure here closes the handle again through its owner.
    applyOpenSettings();
    registerInOpenSet();
}

DatabaseConn::DatabaseConn(const tools::FilePath& path, sqlite3* handle, OpenHook openHook)
    : DatabaseConn(path, internal::ConnectionHandle(handle), std::move(openHook), AdoptTag{}) {}

DatabaseConn::DatabaseConn(const tools::FilePath& path, internal::ConnectionHandle&& handle, OpenHook openHook,
                           AdoptTag)
    : path_(path), handle_(std::move(handle)), openHook_(std::move(openHook)) {
    ownerThreadId_ = platform::currentThreadId();
    applyOpenSettings();
    registerInOpenSet();
}

std::unique_ptr<DatabaseConn> DatabaseConn::createDatabase(const tools::FilePath& path, OpenHook openHook) {
    if (tools::fileExists(path)) throw Exception(-1, istring(12402).format(path.str()));
    const bool onDisk = !isMemoryPath(path) && !path.isEmpty();
    if (onDisk && path.str().find('\0') == std::string::npos) {
        // Claim the name first: a file that another program creates after the
        // test above is then neither taken over nor removed on failure.
        std::unique_ptr<std::FILE, FileCloser> claim(std::fopen(path.str().c_str(), "wx"));
        if (!claim && errno == EEXIST) throw Exception(-1, istring(12402).format(path.str()));
        // Any other failure shows again, with SQLite's code, in the open.
    }
    try {
        internal::ConnectionHandle handle = openHandle(path);
        return std::unique_ptr<DatabaseConn>(
            new DatabaseConn(path, std::move(handle), std::move(openHook), AdoptTag{}));
    } catch (...) {
        if (onDisk) removeDatabaseFiles(path);
        throw;
    }
}

namespace {

// SQLite counts every allocation under one process-wide mutex unless told
// otherwise before it initialises. Nothing here reads those counts, and
// with several threads at work in SQLite (a channel update beside a search,
// the index rebuild's reader beside its writer) that mutex is where they
// queue. A process whose SQLite was initialised some other way first keeps
// the counts; SQLite then refuses the call and nothing else changes.
void stopAllocationCounts() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Opens the file (":memory:" in any case is memory) with SQLite's open
// flags beside read-write-create.
internal::ConnectionHandle openSqliteHandle(const tools::FilePath& path, int extraFlags) {
    stopAllocationCounts();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_open_v2(): db=" << path << std::endl;
    if (path.str().find('\0') != std::string::npos) {
        // The C text would end early and name another file.
        throw Exception(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN));
    }
    // SQLite knows only the lower-case name; ":MEMORY:" would be a file.
    const char* name = isMemoryPath(path) ? ":memory:" : path.str().c_str();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extraFlags, nullptr);
    internal::ConnectionHandle handle(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw Exception(rc, fileErrorMessage(rc, message, path, {}));
    }
    XLOG(internal::sqliteTraceGroup()) << "- pSqlite=" << static_cast<void*>(raw) << std::endl;
    return handle;
}

}  // namespace

internal::ConnectionHandle DatabaseConn::openHandle(const tools::FilePath& path) { return openSqliteHandle(path, 0); }

std::unique_ptr<DatabaseConn> openOwnerThreadConnection(const tools::FilePath& path, OpenHook openHook) {
    if (!isMemoryPath(path) && !tools::fileExists(path)) throw Exception(-1, istring(12401).format(path.str()));
    internal::ConnectionHandle handle = openSqliteHandle(path, SQLITE_OPEN_NOMUTEX);
    return std::make_unique<DatabaseConn>(path, handle.release(), std::move(openHook));
}

void DatabaseConn::applyOpenSettings() {
    sqlite3* db = handle_.get();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_trace_v2(): pSqlite=" << static_cast<void*>(db)
                                       << threadTag() << std::endl;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceCallback, this);

    const float seconds = defaultBusyTimeout;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_busy_timeout(): pSqlite=" << static_cast<void*>(db)
                                       << threadTag() << " ; busyTimeout=" << seconds << std::endl;
    const double millis = static_cast<double>(seconds) * 1000.0;
    sqlite3_busy_timeout(db, millis >= INT_MAX ? INT_MAX : static_cast<int>(millis));
    busyTimeout_ = seconds;
    inTransaction_ = false;

    exec("PRAGMA journal_mode = WAL");
    exec(std::string("PRAGMA journal_size_limit = ") + std::to_string(journalSizeLimit.load()));

    {
        SqlFunctions& f = sqlFunctions();
        std::lock_guard<std::mutex> lock(f.mutex);
        for (const SqlFunctionEntry& entry : f.entries) {
            int rc = sqlite3_create_function(db, entry.name.c_str(), entry.argCount, SQLITE_UTF8, nullptr,
                                             entry.function, nullptr, nullptr);
            if (rc != SQLITE_OK) throw Exception(rc, errorMessage(rc, sqlite3_errmsg(db)));
        }
    }
    if (openHook_) openHook_(*this, db);

    const int32_t mode = synchronousMode;
    if (mode >= 0) {
        try {
            exec(std::string("PRAGMA synchronous = ") + std::to_string(mode));
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't set synchronous mode: " << e.what() << std::endl;
        }
    }

    runPragmaFile();

    if (progressCallback_) sqlite3_progress_handler(db, progressInterval_, progressCallback_, progressArgument_);
}

void DatabaseConn::runPragmaFile() {
    if (path_.isEmpty() || isMemoryPath(path_)) return;
    const tools::FilePath pragmaPath(path_.str() + ".pragma");
    std::unique_ptr<std::ifstream> in = tools::newInputFileStream(pragmaPath);
    if (!in || !in->is_open()) return;
    XLOG_ALWAYS() << "Found pragma file: " << pragmaPath << std::endl;
    std::string line;
    while (std::getline(*in, line)) {
        misc::trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '\'') continue;
        if (!misc::startsWithNoCase(line, "PRAGMA")) {
            XLOG_ALWAYS() << "- Refused (not a PRAGMA): " << line << std::endl;
            continue;
        }
        XLOG_ALWAYS() << "- " << line << std::endl;
        try {
            // One statement per line, and nothing but a pragma: the file sits
            // beside the database and must not be a way to run other SQL.
            const char* tail = nullptr;
            std::unique_ptr<Statement> pragma = Statement::create(this, line.c_str(), &tail);
            if (!pragma) continue;
            const char* rest = tail;
            if (Statement::create(this, rest, &tail)) {
                XLOG_ALWAYS() << "  Refused: more than one statement on the line." << std::endl;
                continue;
            }
            int rc;
            while ((rc = sqlite3_step(pragma->getHandle())) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) throw Exception(rc, sqlite3_errmsg(handle_.get()));
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "  ERROR: " << e.what() << std::endl;
        }
    }
}

void DatabaseConn::registerInOpenSet() {
    OpenConnections& open = openConnections();
    size_t count;
    {
        CThreadSafetyExLock lock(&open.lock);
        open.conns.insert(this);
        count = open.conns.size();
    }
    XLOG(internal::connLifeCycleGroup()) << "DatabaseConn created (#=" << count << "): " << static_cast<void*>(this)
                                         << std::endl;
}

DatabaseConn::~DatabaseConn() {
    checkThreadNoThrow();
    pool_.clear();
    idleStatements_ = 0;
    if (sqlite3* db = handle_.get()) {
        XLOG(internal::sqliteTraceGroup())
            << "Calling sqlite3_close_v2(): pSqlite=" << static_cast<void*>(db) << threadTag() << std::endl;
        detachCallbacks(db);
        handle_.reset();
    }
    OpenConnections& open = openConnections();
    size_t count;
    {
        CThreadSafetyExLock lock(&open.lock);
        open.conns.erase(this);
        count = open.conns.size();
    }
    XLOG(internal::connLifeCycleGroup()) << "DatabaseConn destroyed: " << static_cast<void*>(this) << " (#=" << count
                                         << ")" << std::endl;
}

// ---------------------------------------------------------------------------
// Handle access and re-opening

sqlite3* DatabaseConn::getSqliteHandle() {
    CThreadSafetyExSharedLock lock(&openConnections().lock);
    if (reopenPending_.load() && !reopening_) {
        // Closing the handle inside a transaction would drop the work done
        // so far; the re-open waits until the transaction has ended.
        sqlite3* db = handle_.get();
        if (!db || sqlite3_get_autocommit(db)) reopen();
    }
    return handle_.get();
}

void DatabaseConn::reopen() {
    reopening_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reopening_};

    // The idle statements belong to the old handle. Statements that callers
    // still hold keep it alive (sqlite3_close_v2) and are destroyed, not
    // pooled, when they come back.
    pool_.clear();
    idleStatements_ = 0;
    if (sqlite3* db = handle_.get()) {
        XLOG(internal::sqliteTraceGroup())
            << "Calling sqlite3_close_v2(): pSqlite=" << static_cast<void*>(db) << threadTag() << std::endl;
        detachCallbacks(db);
        handle_.reset();
    }
    handle_ = openHandle(path_);
    ++generation_;
    XLOG(internal::sqliteTraceGroup()) << "- pSqlite=" << static_cast<void*>(handle_.get()) << threadTag() << std::endl;
    try {
        // The new handle gets everything the first one got (functions for
        // the delete triggers, busy timeout, journal settings), then the
        // databases that were attached.
        applyOpenSettings();
        const std::map<tools::FilePath, std::string> attached = attached_;
        for (const auto& [path, alias] : attached) attachDatabase(path, alias);
    } catch (...) {
        // Pending stays set: the next access tries again.
        if (sqlite3* db = handle_.get()) detachCallbacks(db);
        handle_.reset();
        throw;
    }
    reopenPending_ = false;
}

// ---------------------------------------------------------------------------
// Operations

std::string DatabaseConn::errorMessage(int32_t code, const std::string& message) const {
    // A write past the process's file-size limit fails with EFBIG, which
    // SQLite reports as an I/O error; for the person it is a full disk.
    // SQLite's record of the errno is not kept past the calls after the
    // failed write, so the files' sizes tell.
    bool atLimit = (code & 0xFF) == SQLITE_IOERR && isAtFileSizeLimit(path_);
    for (auto it = attached_.begin(); !atLimit && (code & 0xFF) == SQLITE_IOERR && it != attached_.end(); ++it)
        atLimit = isAtFileSizeLimit(it->first);
    if (atLimit) {
        std::string text = message;
        const std::string ioError = sqlite3_errstr(SQLITE_IOERR);
        const size_t at = text.find(ioError);
        if (at != std::string::npos) text.replace(at, ioError.size(), sqlite3_errstr(SQLITE_FULL));
        return fileErrorMessage(code, text, path_, attached_);
    }
    return fileErrorMessage(code, message, path_, attached_);
}

std::string DatabaseConn::threadTag() const {
    return std::string("<") + misc::toHexUnsigned(8, getOwnerThreadId()) + ">";
}

bool DatabaseConn::checkThreadNoThrow() const {
    const uint32_t owner = getOwnerThreadId();
    if (owner == 0) return true;
    const uint32_t current = platform::currentThreadId();
    if (current == owner || !threadChecking) return true;
    XLOG_ALWAYS() << "SQLite threading error: conn=" << static_cast<const void*>(this) << " (threadId=" << owner
                  << ") ; currentThreadId=" << current << std::endl;
    return false;
}

void DatabaseConn::checkThread() const {
    if (!checkThreadNoThrow()) throw Exception(-1, istring(12411));
}

void DatabaseConn::setOpenHook(OpenHook openHook) {
    checkThread();
    openHook_ = std::move(openHook);
    if (openHook_) openHook_(*this, getSqliteHandle());
}

int DatabaseConn::exec(const std::string& sql, bool ignoreErrors) {
    checkThread();
    sqlite3* db = getSqliteHandle();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_exec(): pSqlite=" << static_cast<void*>(db) << threadTag()
                                       << " ; sql=" << sql << std::endl;
    internal::ErrorMsgBuf error;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, error.address());
    if (rc != SQLITE_OK) {
        if (ignoreErrors) return -1;
        throw Exception(rc, errorMessage(rc, error.getText()));
    }
    return getChanges();
}

void DatabaseConn::attachDatabase(const tools::FilePath& path, const std::string& alias) {
    checkThread();
    if (!isPlainName(alias)) throw Exception(-1, istring(12415).format(alias));
    {
        Statement attach("ATTACH DATABASE ?1 AS " + alias, this);
        attach.bindString(1, path.str());
        attach.exec();
    }
    exec("PRAGMA " + alias + ".journal_size_limit = " + std::to_string(journalSizeLimit.load()));
    // The synchronous mode is each schema's own: without it an attached file
    // kept SQLite's default (a sync of its log at every commit) whatever
    // the process set for its databases.
    const int32_t mode = synchronousMode;
    if (mode >= 0) {
        try {
            exec("PRAGMA " + alias + ".synchronous = " + std::to_string(mode));
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't set synchronous mode of " << alias << ": " << e.what() << std::endl;
        }
    }
    attached_.emplace(path, alias);
}

void DatabaseConn::beginTransaction() {
    checkThread();
    XLOG(internal::sqlTransactionsGroup()) << "Begin transaction..." << std::endl;
    const int64_t start = platform::monotonicNanos();
    static const char kBegin[] = "BEGIN IMMEDIATE TRANSACTION";
    for (;;) {
        sqlite3* db = getSqliteHandle();
        XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_exec(): pSqlite=" << static_cast<void*>(db)
                                           << threadTag() << " ; sql=" << kBegin << std::endl;
        internal::ErrorMsgBuf error;
        int rc = sqlite3_exec(db, kBegin, nullptr, nullptr, error.address());
        if (rc == SQLITE_OK) break;
        const int primary = rc & 0xFF;
        // Only a write lock held elsewhere is worth waiting for; any other
        // failure (a transaction already open here) would fail again.
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            throw Exception(rc, errorMessage(rc, sqlite3_errmsg(db)));
        const double elapsed = static_cast<double>(platform::monotonicNanos() - start) / 1e9;
        // SQLite's own code, with the file: "locked" alone does not say
        // which of the program's databases another process holds.
        if (elapsed > static_cast<double>(busyTimeout_)) throw Exception(rc, errorMessage(rc, sqlite3_errmsg(db)));
        XLOG(internal::sqlTransactionsGroup()) << "...waiting for the RESERVED lock..." << std::endl;
        std::this_thread::yield();
    }
    inTransaction_ = true;
    XLOG(internal::sqlTransactionsGroup()) << "...Transaction started." << std::endl;
}

void DatabaseConn::commitTransaction() {
    XLOG(internal::sqlTransactionsGroup()) << "Committing transaction..." << std::endl;
    exec("COMMIT TRANSACTION");
    inTransaction_ = false;
    XLOG(internal::sqlTransactionsGroup()) << "...Transaction committed." << std::endl;
}

void DatabaseConn::rollbackTransaction() {
    XLOG(internal::sqlTransactionsGroup()) << "Rolling back transaction..." << std::endl;
    // A write that filled the disk (or met an I/O error) may have ended the
    // transaction inside SQLite already: nothing is left to undo.
    if (sqlite3* db = currentSqliteHandle(); db && sqlite3_get_autocommit(db)) {
        inTransaction_ = false;
        XLOG(internal::sqlTransactionsGroup()) << "...The transaction had ended already." << std::endl;
        return;
    }
    exec("ROLLBACK TRANSACTION");
    inTransaction_ = false;
    XLOG(internal::sqlTransactionsGroup()) << "...Transaction rolled back." << std::endl;
}

bool DatabaseConn::queryULong(const std::string& sql, uint32_t& value) {
    checkThread();
    Statement query(sql, this);
    if (!query.fetch()) return false;
    value = query.getColumnUnsignedLongData(0);
    return true;
}

bool DatabaseConn::queryInt(const std::string& sql, int32_t& value) {
    checkThread();
    Statement query(sql, this);
    if (!query.fetch()) return false;
    value = query.getColumnIntData(0);
    return true;
}

bool DatabaseConn::queryString(const std::string& sql, std::string& value) {
    checkThread();
    Statement query(sql, this);
    if (!query.fetch()) return false;
    value = query.getColumnStringData(0);
    return true;
}

Statement* DatabaseConn::getPooledStatement(const std::string& sql) {
    checkThread();
    if (poolingDisabled) return new Statement(sql, this);
    XLOG(internal::pooledStatementsGroup()) << "Getting pooled statement: " << sql << std::endl;
    // A pending re-open empties the pool first.
    getSqliteHandle();
    auto it = pool_.find(sql);
    if (it != pool_.end() && it->second) {
        // The entry stays, empty, for the statement's return.
        Statement* statement = it->second.release();
        --idleStatements_;
        XLOG(internal::pooledStatementsGroup())
            << "- Returning pooled statement: " << static_cast<void*>(statement) << std::endl;
        return statement;
    }
    auto statement = std::unique_ptr<Statement>(new Statement(sql, this, true));
    XLOG(internal::pooledStatementsGroup())
        << "- Allocated a new statement: " << static_cast<void*>(statement.get()) << std::endl;
    return statement.release();
}

void DatabaseConn::releasePooledStatement(Statement* statement) {
    if (!statement) return;
    if (statement->getConnection() != this) {
        statement->getConnection()->releasePooledStatement(statement);
        return;
    }
    std::unique_ptr<Statement> owned(statement);
    if (poolingDisabled) return;
    XLOG(internal::pooledStatementsGroup())
        << "Releasing pooled statement: " << static_cast<void*>(statement) << std::endl;
    owned->reset(true);
    if (owned->openGeneration() != generation_ || !handle_) return;  // of a closed handle
    auto it = pool_.find(owned->getSql());
    if (it == pool_.end()) {
        if (pool_.size() >= static_cast<size_t>(maxPooledStatements.load())) {
            XLOG(internal::pooledStatementsGroup()) << "- The pool is full; statement destroyed." << std::endl;
            return;
        }
        it = pool_.emplace(owned->getSql(), nullptr).first;
    }
    if (it->second) return;  // two were out at once; one idle copy is enough
    it->second = std::move(owned);
    ++idleStatements_;
}

void DatabaseConn::releaseReadMemory() {
    if (!checkThreadNoThrow()) return;
    sqlite3* db = handle_.get();
    if (db == nullptr) return;
    for (int n = 0; const char* schema = sqlite3_db_name(db, n); ++n) {
        // Through the file itself, not PRAGMA mmap_size: the limit the
        // connection was given (by its owner or its .pragma file) stays as
        // it is, and the pager still reads through a map. With a read still
        // holding a mapped page SQLite keeps the map; so be it.
        sqlite3_int64 limit = 0;
        if (sqlite3_file_control(db, schema, SQLITE_FCNTL_MMAP_SIZE, &limit) != SQLITE_OK || limit <= 0) continue;
        sqlite3_file_control(db, schema, SQLITE_FCNTL_MMAP_SIZE, &limit);
    }
    sqlite3_db_release_memory(db);
}

void DatabaseConn::setBusyTimeout() {
    checkThread();
    sqlite3* db = getSqliteHandle();
    const float seconds = defaultBusyTimeout;
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_busy_timeout(): pSqlite=" << static_cast<void*>(db)
                                       << threadTag() << " ; busyTimeout=" << seconds << std::endl;
    const double millis = static_cast<double>(seconds) * 1000.0;
    sqlite3_busy_timeout(db, millis >= INT_MAX ? INT_MAX : static_cast<int>(millis));
    busyTimeout_ = seconds;
}

void DatabaseConn::setProgressHandler(int interval, ProgressCallback callback, void* argument) {
    checkThread();
    sqlite3* db = getSqliteHandle();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_progress_handler(): pSqlite=" << static_cast<void*>(db)
                                       << threadTag() << " ; interval=" << interval << std::endl;
    // Kept for re-opens.
    progressInterval_ = interval;
    progressCallback_ = callback;
    progressArgument_ = argument;
    sqlite3_progress_handler(db, interval, callback, argument);
}

int DatabaseConn::getChanges() {
    checkThread();
    sqlite3* db = getSqliteHandle();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_changes(): pSqlite=" << static_cast<void*>(db) << threadTag()
                                       << std::endl;
    return sqlite3_changes(db);
}

uint32_t DatabaseConn::getLastInsertRowId() {
    checkThread();
    sqlite3* db = getSqliteHandle();
    XLOG(internal::sqliteTraceGroup()) << "Calling sqlite3_last_insert_rowid(): pSqlite=" << static_cast<void*>(db)
                                       << threadTag() << std::endl;
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    if (id < 0 || id > static_cast<sqlite3_int64>(UINT32_MAX)) throw Exception(-1, istring(12410));
    return static_cast<uint32_t>(id);
}

// ---------------------------------------------------------------------------
// Scoped write transactions

ScopedTransaction::ScopedTransaction(DatabaseConn& conn) : conn_(conn) {
    conn_.beginTransaction();
    open_ = true;
}

ScopedTransaction::~ScopedTransaction() {
    if (!open_) return;
    try {
        conn_.rollbackTransaction();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't roll back the transaction on " << conn_.getPath() << ": " << e.what() << std::endl;
    } catch (...) {
    }
}

void ScopedTransaction::commit() {
    conn_.commitTransaction();
    open_ = false;
}

void ScopedTransaction::rollback() {
    open_ = false;
    conn_.rollbackTransaction();
}

// ---------------------------------------------------------------------------
// Read snapshots

ReadTransaction::ReadTransaction(DatabaseConn& conn) {
    sqlite3* db = conn.getSqliteHandle();
    if (!db || !sqlite3_get_autocommit(db)) return;
    conn.exec("BEGIN");
    conn_ = &conn;
}

ReadTransaction::~ReadTransaction() {
    if (!conn_) return;
    sqlite3* db = conn_->currentSqliteHandle();
    // Ended already (by a failure that rolled it back, or by the caller).
    if (!db || sqlite3_get_autocommit(db)) return;
    // Straight to SQLite: nothing may throw out of here.
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace xsqlite
