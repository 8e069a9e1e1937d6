#pragma once
// The system's only wrapper of an SQLite connection: opens a database file
// with the fixed open-time settings, runs SQL, answers one-value queries,
// runs immediate transactions, attaches further files, keeps a pool of
// prepared statements and re-opens its file when told to.
//
// A connection and its statements belong to one thread, the owner.

#include "tools/path.h"
#include "xsqlite/sqliteHandles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

namespace xsqlite {

class Statement;

// An application-defined scalar SQL function.
using SqlFunction = void (*)(sqlite3_context* context, int argc, sqlite3_value** argv);
// A progress callback; a non-zero result interrupts the running statement.
using ProgressCallback = int (*)(void* argument);

class DatabaseConn;
// Runs at every open of a connection's file (the first one and every
// re-open), after the registered SQL functions were created, so a
// connection always has the functions its owner installs on it.
using OpenHook = std::function<void(DatabaseConn& conn, sqlite3* handle)>;

class DatabaseConn {
public:
    // Opens an existing database file (":memory:", in any case, needs none).
    // A missing file raises code -1 with "Database not found: <path>".
    explicit DatabaseConn(const tools::FilePath& path, OpenHook openHook = {});
    // Adopts a handle that was opened elsewhere; the connection owns it from
    // here on, also when the set-up raises.
    DatabaseConn(const tools::FilePath& path, sqlite3* handle, OpenHook openHook = {});
    virtual ~DatabaseConn();
    DatabaseConn(const DatabaseConn&) = delete;
    DatabaseConn& operator=(const DatabaseConn&) = delete;

    // Creates a new database file. An existing file raises code -1 with
    // "Database already exists: <path>" and is left alone; when the open or
    // the set-up of the new file fails, the file is removed again.
    static std::unique_ptr<DatabaseConn> createDatabase(const tools::FilePath& path, OpenHook openHook = {});

    // Runs SQL text made by the program (never text from outside: values go
    // through bound statements). Returns the change count, or -1 on failure
    // when errors are ignored.
    virtual int exec(const std::string& sql, bool ignoreErrors = false);
    // The path is bound, never quoted into the text; the alias must be a
    // plain SQL name (letters, digits, '_', not starting with a digit).
    virtual void attachDatabase(const tools::FilePath& path, const std::string& alias);

    // Table images: the table and column texts are names the program
    // supplies. An empty column list means every column.
    virtual void exportTable(const std::string& table, const std::string& columns, std::vector<uint8_t>& buffer);
    // The image is checked whole before anything changes: a truncated or
    // damaged one raises code -1 and leaves the table as it was.
    virtual void importTable(const std::string& table, const std::string& columns, const std::vector<uint8_t>& buffer,
                             bool deleteFirst);

    // BEGIN IMMEDIATE, retried while another connection holds the write
    // lock, for up to the busy timeout.
    virtual void beginTransaction();
    virtual void commitTransaction();
    virtual void rollbackTransaction();

    // Column 0 of the first row; false, with the output unchanged, when the
    // query gives no row.
    virtual bool queryULong(const std::string& sql, uint32_t& value);
    virtual bool queryInt(const std::string& sql, int32_t& value);
    virtual bool queryString(const std::string& sql, std::string& value);

    // A prepared statement for the text, from the pool when one is idle;
    // the caller owns it until it hands it back. Hold it in a
    // PooledStatement.
    Statement* getPooledStatement(const std::string& sql);
    // Resets the statement, clears its bindings and keeps it for the next
    // request of its text (or destroys it). A null pointer is ignored.
    void releasePooledStatement(Statement* statement);
    // The idle statements in the pool.
    size_t pooledStatementCount() const { return idleStatements_; }

    void setBusyTimeout();
    // Gives back what the reads left behind: each file's memory map (made
    // again, at the size it had, by the next read that needs it) and the
    // unused pages of the page cache. For a connection that goes idle after
    // a read over much of its files, whose pages would otherwise stay in
    // the process's resident size for as long as it stays open. The next
    // read maps and faults its pages in again, so it is for after work that
    // read much, not after every small look-up.
    void releaseReadMemory();
    // How many look-ups of one piece of work make it worth the release.
    static constexpr size_t kLookUpsWorthARelease = 1000;
    void setProgressHandler(int interval, ProgressCallback callback, void* argument);
    int getChanges();
    uint32_t getLastInsertRowId();

    // The SQLite handle; a pending re-open is done first (outside a
    // transaction only).
    sqlite3* getSqliteHandle();
    // The handle as it is, without re-opening (null after a failed re-open).
    sqlite3* currentSqliteHandle() const { return handle_.get(); }
    // Counts the opens of the file; a statement prepared under an older
    // number belongs to a closed handle.
    uint32_t openGeneration() const { return generation_; }

    const tools::FilePath& getPath() const { return path_; }
    uint32_t getOwnerThreadId() const { return ownerThreadId_.load(std::memory_order_relaxed); }
    void setOwnerThreadId(uint32_t threadId) { ownerThreadId_.store(threadId, std::memory_order_relaxed); }
    bool isInTransaction() const { return inTransaction_; }
    bool isReopenPending() const { return reopenPending_.load(); }
    float getBusyTimeout() const { return busyTimeout_; }
    const std::map<tools::FilePath, std::string>& getAttachedDatabases() const { return attached_; }

    // Replaces the open hook and runs it at once on the current handle.
    void setOpenHook(OpenHook openHook);

    // Raises code -1 with "SQLite threading error." when thread checking is
    // on, the connection has an owner and the caller is not that owner.
    void checkThread() const;
    // The same test without raising (for destructors and callbacks): logs
    // and returns false.
    bool checkThreadNoThrow() const;

    // The message of a failure with this code on this connection: for a
    // fault of the database files themselves (isFileError) the message
    // followed by the file's path and those of the attached files, so that
    // a report says which file is locked or damaged; else the message.
    std::string errorMessage(int32_t code, const std::string& message) const;

    // The log's "<XXXXXXXX>" tag of the owner thread.
    std::string threadTag() const;

private:
    friend void forceReopenAll();

    struct AdoptTag {};
    DatabaseConn(const tools::FilePath& path, internal::ConnectionHandle&& handle, OpenHook openHook, AdoptTag);

    static internal::ConnectionHandle openHandle(const tools::FilePath& path);
    // Steps of the open-time set-up that every open of the file runs.
    void applyOpenSettings();
    void runPragmaFile();
    void registerInOpenSet();
    void reopen();

    tools::FilePath path_;
    internal::ConnectionHandle handle_;
    std::atomic<uint32_t> ownerThreadId_{0};
    std::atomic<bool> reopenPending_{false};
    bool reopening_ = false;
    std::map<tools::FilePath, std::string> attached_;
    float busyTimeout_ = 0;
    bool inTransaction_ = false;
    // One entry per text, empty while its statement is lent out.
    std::map<std::string, std::unique_ptr<Statement>> pool_;
    size_t idleStatements_ = 0;
    uint32_t generation_ = 1;
    OpenHook openHook_;
    int progressInterval_ = 0;
    ProgressCallback progressCallback_ = nullptr;
    void* progressArgument_ = nullptr;
};

// One read snapshot for a run of statements: outside a transaction it
// begins a deferred one (the first statement takes the file's read lock
// once for all of them) and ends it when it goes; inside a transaction it
// does nothing. Nothing may write on the connection meanwhile.
class ReadTransaction {
public:
    explicit ReadTransaction(DatabaseConn& conn);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    DatabaseConn* conn_ = nullptr;
};

// An immediate transaction rolled back when the scope is left without a
// commit (also when an exception leaves it); a rollback that fails then is
// only logged, since the error leaving the scope is the one to report.
class ScopedTransaction {
public:
    explicit ScopedTransaction(DatabaseConn& conn);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    void commit();
    void rollback();

private:
    DatabaseConn& conn_;
    bool open_ = false;
};

// Process-wide settings, written during start-up before the first
// connection opens; each connection takes them when it opens.
void setSynchronousMode(int32_t mode);  // negative: SQLite's default
void setDefaultBusyTimeout(float seconds);
void setJournalSizeLimit(int32_t bytes);
void setThreadChecking(bool on);
void setDisablePooledStatements(bool on);
// At most this many idle statements per connection (default 500); a
// statement released into a full pool is destroyed.
void setMaxPooledStatements(int32_t count);
int32_t getSynchronousMode();
float getDefaultBusyTimeout();
int32_t getJournalSizeLimit();
bool isThreadChecking();
bool arePooledStatementsDisabled();

// Adds an application SQL function (one argument, or argCount) that every
// connection creates at every open of its file.
void registerSqlFunction(const std::string& name, SqlFunction function);
void registerSqlFunction(const std::string& name, int argCount, SqlFunction function);

// Flags every open connection to re-open its file at its next use.
void forceReopenAll();
// How many connections are open in the process.
size_t openConnectionCount();
// The connections open in the process, one entry per connection (a file
// opened twice shows twice), for the shut-down's report.
struct OpenConnectionInfo {
    tools::FilePath path;
    uint32_t ownerThreadId = 0;
};
std::vector<OpenConnectionInfo> listOpenConnections();

}  // namespace xsqlite
