#pragma once
// One prepared SQLite statement of a connection: binds parameters by
// position (from 1), steps, reads columns by index (from 0) or by name and
// dumps the current row as text.

#include "xsqlite/sqliteHandles.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace xsqlite {

class DatabaseConn;

class Statement {
public:
    // Prepares the text at once; a failed prepare raises from here.
    Statement(const std::string& sql, DatabaseConn* conn);
    // Adopts a handle prepared elsewhere on the connection's handle.
    Statement(DatabaseConn* conn, const std::string& sql, sqlite3_stmt* handle);
    virtual ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the first statement of sql and points tail at the rest; null
    // when the text holds no statement (blanks, comments). The statement's
    // own text is the part of sql up to the tail.
    static std::unique_ptr<Statement> create(DatabaseConn* conn, const char* sql, const char** tail);

    void reset(bool clearBindings);

    // Each returns 0 or raises. Text is copied by SQLite; a blob is not: its
    // bytes must stay unchanged until the statement was stepped and reset
    // or re-bound. A null blob pointer binds NULL.
    int bindText(int position, const char* text, size_t length);
    int bindString(int position, const std::string& text);
    // Binds the text in place, without SQLite's copy: like a blob, it must
    // stay unchanged until the statement was stepped and reset or re-bound.
    int bindStringInPlace(int position, const std::string& text);
    int bindInt(int position, int32_t value);
    int bindULong(int position, uint32_t value);
    int bindTime(int position, int64_t value);
    int bindDouble(int position, double value);
    int bindBlob(int position, const void* data, size_t length);
    // An empty vector binds a zero-length blob.
    int bindBlob(int position, const std::vector<uint8_t>& data);
    int bindNull(int position);

    // For statements without rows: the change count. Any result other than
    // the end (a row included) gives -1 with allowFailure, else raises.
    virtual int exec(bool allowFailure = false);
    // The next row: true while there is one, false at the end (and on every
    // later call until a reset).
    virtual bool fetch();
    bool step() { return fetch(); }

    // After a row was fetched: the result's column count.
    int getColumnCount() const;
    std::string getColumnName(int index) const;
    std::string getColumnDeclType(int index) const;

    // isNull may be null when not wanted.
    std::string getColumnStringData(int index, bool* isNull = nullptr) const;
    int32_t getColumnIntData(int index, bool* isNull = nullptr) const;
    double getColumnDoubleData(int index) const;
    // Raises code -1 for a value outside 0 .. 2^32-1.
    uint32_t getColumnUnsignedLongData(int index, bool* isNull = nullptr) const;
    int64_t getColumnTimeData(int index, bool* isNull = nullptr) const;
    // The pointer stays valid until the next step, reset or finalize; a
    // NULL column gives a null pointer and 0.
    int getColumnBlobData(int index, int& length, const void*& data) const;

    virtual int getColumnIndex(const std::string& name);
    std::string getColumnStringDataByName(const std::string& name, bool* isNull = nullptr);
    int32_t getColumnIntDataByName(const std::string& name, bool* isNull = nullptr);
    double getColumnDoubleDataByName(const std::string& name);
    uint32_t getColumnUnsignedLongDataByName(const std::string& name, bool* isNull = nullptr);
    int64_t getColumnTimeDataByName(const std::string& name, bool* isNull = nullptr);
    int getColumnBlobDataByName(const std::string& name, int& length, const void*& data);

    // Column lists are names separated by ";" (null or "" for none).
    virtual void dumpColumns(std::ostream& os, const char* showFirst, const char* leaveOut, int maxTextLength,
                             const char* prefix);
    virtual void dumpColumn(std::ostream& os, int index, int maxTextLength, const char* prefix);

    const std::string& getSql() const { return sql_; }
    DatabaseConn* getConnection() const { return conn_; }
    sqlite3_stmt* getHandle() const { return handle_.get(); }
    uint32_t openGeneration() const { return generation_; }

private:
    friend class DatabaseConn;
    // Pooled statements are prepared as persistent ones.
    Statement(const std::string& sql, DatabaseConn* conn, bool persistent);
    void prepare(bool persistent);
    sqlite3* db() const;
    [[noreturn]] void raiseSqliteError(int rc) const;
    int checkBind(int rc) const;
    std::vector<int> columnList(const char* names);

    DatabaseConn* conn_;
    std::string sql_;
    internal::StatementHandle handle_;
    int columnCount_ = -1;
    std::map<std::string, int> columnIndex_;
    uint32_t generation_ = 0;
    bool done_ = false;
};

// Holds a statement taken from the pool and gives it back at the end of the
// scope, also when an exception leaves it.
class PooledStatement {
public:
    PooledStatement(DatabaseConn& conn, const std::string& sql);
    explicit PooledStatement(Statement* statement) : statement_(statement) {}
    ~PooledStatement();
    PooledStatement(const PooledStatement&) = delete;
    PooledStatement& operator=(const PooledStatement&) = delete;
    PooledStatement(PooledStatement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    PooledStatement& operator=(PooledStatement&&) = delete;

    Statement* get() const { return statement_; }
    Statement* operator->() const { return statement_; }
    Statement& operator*() const { return *statement_; }

private:
    Statement* statement_;
};

// Renders the time of an INTEGER "time_"/"_time" column in row dumps. The
// default is the local date and time as "YYYY-MM-DD HH:MM:SS"; the program
// installs the tools' relative date text at start-up.
using TimeTextFormatter = std::string (*)(int64_t seconds);
void setDumpTimeFormatter(TimeTextFormatter formatter);

}  // namespace xsqlite
