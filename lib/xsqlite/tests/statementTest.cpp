/*
 * Exercises a Statement through its life: preparing, binding, stepping with exec or fetch, reading
 * columns, resetting, dumping rows and being lent out by the connection's pool. Each test gets a
 * new in-memory database with an empty table t, so rows never carry over from one test to the
 * next. Failures are caught with expectSqliteError and judged by code or message: misused columns
 * give -1, while failures of preparing, binding or stepping give SQLite's own result code. Tests
 * that change process-wide settings, such as the pool's limit, do so while the fixture holds its
 * SettingsGuard.
 */
#include "xsqlite/statement.h"

#include "testSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using namespace xsqlite_test;
using xsqlite::DatabaseConn;
using xsqlite::PooledStatement;
using xsqlite::Statement;

class StatementTest : public ::testing::Test {
protected:
    StatementTest() : conn(tools::FilePath(":memory:")) {
        // The column value has no declared type, so SQLite stores what is bound to it unconverted;
        // BoundValuesRoundTrip depends on that.
        conn.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value)");
    }
    // Declared before conn, so it is constructed first and destroyed last: the connection opens
    // and closes while the guard is in place.
    SettingsGuard settings;
    DatabaseConn conn;
};

TEST_F(StatementTest, ExecCountsChangesAndRefusesRows) {
    Statement insert("INSERT INTO t(name) VALUES(?1)", &conn);
    insert.bindString(1, "a");
    EXPECT_EQ(insert.exec(), 1);

    // Stepping a finished statement again would run it twice.
    auto e = expectSqliteError([&] { insert.exec(); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_MISUSE);
    // With true, exec answers -1 instead of throwing, here for a finished statement and below for
    // one that returns a row.
    EXPECT_EQ(insert.exec(true), -1);
    insert.reset(false);
    EXPECT_EQ(insert.exec(), 1);  // the binding stayed

    // The two inserts made ids 1 and 2, so nothing matches 99: no change is a valid count of 0,
    // not an error.
    Statement update("UPDATE t SET name = 'x' WHERE id = 99", &conn);
    EXPECT_EQ(update.exec(), 0);

    Statement select("SELECT name FROM t", &conn);
    e = expectSqliteError([&] { select.exec(); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_ROW);
    Statement select2("SELECT name FROM t", &conn);
    EXPECT_EQ(select2.exec(true), -1);
    // One row from the first exec and one from the exec after reset; the refused calls in between
    // inserted nothing.
    EXPECT_EQ(intOf(conn, "SELECT count(*) FROM t WHERE name = 'a'"), 2);
}

TEST_F(StatementTest, FetchEndsAndReportsStepFailures) {
    conn.exec("INSERT INTO t(name) VALUES('a')");
    Statement select("SELECT name FROM t", &conn);
    EXPECT_TRUE(select.fetch());
    // sqlite3_step on a finished statement would normally start it over and deliver the row again,
    // so fetch has to keep answering false until reset is called.
    EXPECT_FALSE(select.fetch());
    EXPECT_FALSE(select.fetch());
    select.reset(false);
    EXPECT_TRUE(select.fetch());

    // The smallest 64-bit integer has no positive counterpart, so abs overflows. The statement
    // prepares without error and fails only when stepped, which gives the message of fetch.
    Statement failing("SELECT abs(-9223372036854775807 - 1)", &conn);
    auto e = expectSqliteError([&] { failing.fetch(); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(std::string(e.what()), "Can't get the next row (rc=1).");

    // This one fails while being prepared, so the message is SQLite's own text with the code
    // appended.
    e = expectSqliteError([&] { Statement bad("SELECT x FROM nowhere", &conn); });
    EXPECT_EQ(std::string(e.what()), "no such table: nowhere (rc=1).");
}

TEST_F(StatementTest, ColumnsNeedARowAndAValidIndex) {
    // Nothing has been fetched yet. SQLite knows the columns as soon as a statement is prepared,
    // but the column calls insist on a fetched row.
    Statement select("SELECT id, name, value FROM t", &conn);
    auto e = expectSqliteError([&] { select.getColumnCount(); });
    EXPECT_EQ(std::string(e.what()), "Statement has not been initialized (rc=-1).");
    e = expectSqliteError([&] { select.getColumnIndex("id"); });
    EXPECT_EQ(e.getErrorCode(), -1);

    conn.exec("INSERT INTO t(name) VALUES('a')");
    Statement row("SELECT id, name, value AS v FROM t", &conn);
    ASSERT_TRUE(row.fetch());
    EXPECT_EQ(row.getColumnCount(), 3);
    EXPECT_EQ(row.getColumnName(2), "v");
    EXPECT_EQ(row.getColumnDeclType(1), "TEXT");
    // The column value was declared without a type, which comes back as an empty string.
    EXPECT_EQ(row.getColumnDeclType(2), "");
    // The indexes just outside the valid 0 to 2; the message gives the index and the column count,
    // as in 3/3.
    for (int bad : {3, -1}) {
        e = expectSqliteError([&] { row.getColumnName(bad); });
        EXPECT_EQ(std::string(e.what()), std::string("Column index error: ") + std::to_string(bad) + "/3 (rc=-1).");
    }
}

TEST_F(StatementTest, UnsignedLongValuesMustFitIn32Bits) {
    struct Case {
        const char* value;
        bool fits;
        uint32_t expected;
    };
    // Both sides of each bound: 4294967295 is the largest value 32 bits hold, one more overflows,
    // and so does -1. NULL reads as 0, so only isNull tells it from a real zero.
    const Case cases[] = {
        {"0", true, 0},    {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"-1", false, 0},
        {"NULL", true, 0},
    };
    for (const Case& c : cases) {
        Statement select(std::string("SELECT ") + c.value, &conn);
        ASSERT_TRUE(select.fetch());
        if (c.fits) {
            bool isNull = false;
            EXPECT_EQ(select.getColumnUnsignedLongData(0, &isNull), c.expected) << c.value;
            EXPECT_EQ(isNull, std::string(c.value) == "NULL");
            EXPECT_EQ(select.getColumnTimeData(0), static_cast<int64_t>(c.expected));
        } else {
            auto e = expectSqliteError([&] { select.getColumnUnsignedLongData(0); });
            EXPECT_EQ(std::string(e.what()), "getColumnUnsignedLongData() overflow (rc=-1).") << c.value;
            // Times keep their full signed 64-bit range.
            EXPECT_EQ(select.getColumnTimeData(0), std::stoll(c.value)) << c.value;
        }
    }
}

TEST_F(StatementTest, ColumnNamesResolveExactlyWithRowidAlias) {
    // A table without an INTEGER PRIMARY KEY: its rowid keeps that name.
    conn.exec("CREATE TABLE r(name, value); INSERT INTO r VALUES('a', 5)");
    Statement select("SELECT rowid, name AS id, value AS id, value FROM r", &conn);
    ASSERT_TRUE(select.fetch());
    // The rowid alias is found even in capitals, while ordinary names are compared with case: ID
    // below matches nothing although id exists.
    EXPECT_EQ(select.getColumnIndex("_ROWID_"), 0);
    EXPECT_EQ(select.getColumnIndex("id"), 1);  // the first of the repeated names
    EXPECT_EQ(select.getColumnStringDataByName("id"), "a");
    EXPECT_EQ(select.getColumnIntDataByName("value"), 5);
    auto e = expectSqliteError([&] { select.getColumnIndex("ID"); });
    EXPECT_EQ(std::string(e.what()), "Unknown column: ID (rc=-1).");

    // The table has a rowid, but this query does not select it: the alias is looked up among the
    // result columns only.
    Statement noRowid("SELECT name FROM r", &conn);
    ASSERT_TRUE(noRowid.fetch());
    expectSqliteError([&] { noRowid.getColumnIndex("_rowid_"); });
}

TEST_F(StatementTest, BoundValuesRoundTrip) {
    Statement insert("INSERT INTO t(id, name, value) VALUES(?1, ?2, ?3)", &conn);
    const char textWithZero[] = {'a', '\0', 'b'};
    const uint8_t blob[] = {0, 1, 2, 255};
    struct Case {
        int id;
        std::function<void(Statement&)> bind;
        const char* type;
    };
    // An empty vector is stored as a blob of length zero, but a null pointer as NULL. The last
    // case binds nothing, and an unbound parameter is stored as NULL too. The text case passes its
    // length, since a zero byte sits in the middle.
    const std::vector<Case> cases = {
        {1, [&](Statement& s) { s.bindText(3, textWithZero, 3); }, "text"},
        {2, [&](Statement& s) { s.bindBlob(3, blob, sizeof blob); }, "blob"},
        {3, [&](Statement& s) { s.bindBlob(3, std::vector<uint8_t>()); }, "blob"},
        {4, [&](Statement& s) { s.bindBlob(3, nullptr, 0); }, "null"},
        {5, [&](Statement& s) { s.bindDouble(3, 2.5); }, "real"},
        {6, [&](Statement& s) { s.bindTime(3, 5000000000LL); }, "integer"},
        {7, [&](Statement& s) { s.bindULong(3, 4294967295u); }, "integer"},
        {8, [&](Statement& s) { s.bindInt(3, -7); }, "integer"},
        {9, [&](Statement& s) { s.bindNull(3); }, "null"},
        {10, [&](Statement&) {}, "null"},
    };
    for (const Case& c : cases) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // has to come first.
        insert.reset(true);
        insert.bindInt(1, c.id);
        insert.bindString(2, "n");
        c.bind(insert);
        EXPECT_EQ(insert.exec(), 1) << c.id;
    }
    Statement select("SELECT value, typeof(value) FROM t WHERE id = ?1", &conn);
    for (const Case& c : cases) {
        select.reset(true);
        select.bindInt(1, c.id);
        ASSERT_TRUE(select.fetch()) << c.id;
        EXPECT_EQ(select.getColumnStringData(1), c.type) << c.id;
    }
    // Leaves select standing on the row with this id, which the reads after each call rely on.
    auto valueOf = [&](int id) {
        select.reset(true);
        select.bindInt(1, id);
        EXPECT_TRUE(select.fetch());
    };
    valueOf(1);
    EXPECT_EQ(select.getColumnStringData(0), std::string(textWithZero, 3));
    valueOf(2);
    int length = 0;
    const void* data = nullptr;
    EXPECT_EQ(select.getColumnBlobData(0, length, data), 4);
    EXPECT_EQ(std::memcmp(data, blob, 4), 0);
    valueOf(4);
    // Starts out non-null, so the check below shows that a NULL column clears the pointer rather
    // than leaving it alone.
    data = blob;
    EXPECT_EQ(select.getColumnBlobData(0, length, data), 0);
    EXPECT_EQ(data, nullptr);
    valueOf(5);
    EXPECT_EQ(select.getColumnDoubleData(0), 2.5);
    valueOf(6);
    bool isNull = true;
    EXPECT_EQ(select.getColumnTimeData(0, &isNull), 5000000000LL);
    EXPECT_FALSE(isNull);
    valueOf(7);
    EXPECT_EQ(select.getColumnUnsignedLongData(0), 4294967295u);
    valueOf(8);
    EXPECT_EQ(select.getColumnIntData(0, &isNull), -7);
    EXPECT_FALSE(isNull);
    valueOf(9);
    EXPECT_EQ(select.getColumnIntData(0, &isNull), 0);
    EXPECT_TRUE(isNull);

    insert.reset(true);
    // The statement has three parameters, so index 4 is out of range.
    auto e = expectSqliteError([&] { insert.bindInt(4, 1); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_RANGE);
}

TEST_F(StatementTest, CreateSplitsAScriptIntoStatements) {
    const char* script = "CREATE TABLE a(x);  INSERT INTO a VALUES(1); -- the end\n  ";
    std::vector<std::string> texts;
    const char* rest = script;
    // The variable rest is both the start of the next statement and the place where its end is
    // stored. The loop stops when only the comment and blanks remain, for which create returns
    // null.
    while (auto statement = Statement::create(&conn, rest, &rest)) {
        texts.push_back(statement->getSql());
        // Has to run before the next create: the INSERT can't be prepared until table a exists.
        statement->exec();
    }
    // The blanks between two statements go to the second one's text.
    EXPECT_EQ(texts, (std::vector<std::string>{"CREATE TABLE a(x);", "  INSERT INTO a VALUES(1);"}));
    EXPECT_EQ(intOf(conn, "SELECT x FROM a"), 1);
    EXPECT_EQ(Statement::create(&conn, "", &rest), nullptr);
    auto e = expectSqliteError([&] { Statement::create(&conn, "SELEKT", &rest); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_ERROR);
}

TEST_F(StatementTest, PoolLendsOneStatementPerTextAndResetsIt) {
    conn.exec("INSERT INTO t(name) VALUES('a')");
    const std::string sql = "SELECT ?1, name FROM t";
    Statement* first = conn.getPooledStatement(sql);
    // The first is still on loan, so the same text has to yield a second statement.
    Statement* second = conn.getPooledStatement(sql);
    EXPECT_NE(first, second);
    // Leaves a binding and a current row behind, which the pool must clear before it lends the
    // statement again.
    first->bindInt(1, 5);
    ASSERT_TRUE(first->fetch());
    conn.releasePooledStatement(first);
    conn.releasePooledStatement(second);  // one idle copy is enough
    EXPECT_EQ(conn.pooledStatementCount(), 1u);

    Statement* again = conn.getPooledStatement(sql);
    EXPECT_EQ(again, first);
    // Only idle statements are counted, so lending the one copy brings the count to 0.
    EXPECT_EQ(conn.pooledStatementCount(), 0u);
    ASSERT_TRUE(again->fetch());  // before its first row again
    bool isNull = false;
    again->getColumnIntData(0, &isNull);
    EXPECT_TRUE(isNull);  // and unbound
    conn.releasePooledStatement(again);
    conn.releasePooledStatement(nullptr);
}

TEST_F(StatementTest, PoolHandsBackOnExceptionsAndStaysBounded) {
    try {
        PooledStatement s(conn, "SELECT name FROM t");
        // Unwinding destroys the PooledStatement, which gives the statement back to the pool.
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(conn.pooledStatementCount(), 1u);

    xsqlite::setMaxPooledStatements(2);
    // Each pass ends the life of its PooledStatement, so five different texts are returned in
    // turn, but only two may stay idle.
    for (int i = 0; i < 5; ++i) PooledStatement s(conn, std::string("SELECT ") + std::to_string(i));
    EXPECT_EQ(conn.pooledStatementCount(), 2u);

    // A text that does not prepare leaves nothing behind.
    expectSqliteError([&] { PooledStatement s(conn, "SELEKT"); });
    EXPECT_EQ(conn.pooledStatementCount(), 2u);
}

TEST_F(StatementTest, DisabledPoolPreparesEveryTime) {
    xsqlite::setDisablePooledStatements(true);
    LogCapture log({"PooledStatements"});
    Statement* first = conn.getPooledStatement("SELECT 1");
    conn.releasePooledStatement(first);
    EXPECT_EQ(conn.pooledStatementCount(), 0u);
    // Not compared with first, since a newly prepared statement may happen to get the same
    // address.
    Statement* second = conn.getPooledStatement("SELECT 1");
    ASSERT_TRUE(second->fetch());
    conn.releasePooledStatement(second);
    EXPECT_EQ(conn.pooledStatementCount(), 0u);
    EXPECT_EQ(log.text(), "");
}

// Makes the expected dump independent of time zone and locale.
std::string fixedTime(int64_t seconds) { return std::string("T") + std::to_string(seconds); }

TEST_F(StatementTest, RowDumps) {
    xsqlite::setDumpTimeFormatter(fixedTime);
    const std::string hundred(100, 'x');
    conn.exec("CREATE TABLE d(time_created, timeout, t_time, name, b, one, f, n)");
    conn.exec("INSERT INTO d VALUES(1700000000, 30, 0, '" + hundred + "', x'0102', x'01', 1.5, NULL)");
    Statement select("SELECT * FROM d", &conn);
    ASSERT_TRUE(select.fetch());

    struct Case {
        int index;
        int max;
        std::string line;
    };
    // Only time_created gets a formatted time: timeout merely begins with the same letters, and
    // t_time holds 0. A maximum of 80 cuts the 100 characters and notes the full length, while 0
    // means no limit.
    const Case cases[] = {
        {0, 80, "> time_created = 1700000000 (T1700000000)\n"},
        {1, 80, "> timeout = 30\n"},
        {2, 80, "> t_time = 0\n"},
        {3, 80, "> name = '" + std::string(80, 'x') + " [100 chars]...'\n"},
        {3, 0, "> name = '" + hundred + "'\n"},
        {4, 80, "> b = BLOB (2 bytes)\n"},
        {5, 80, "> one = BLOB (1 byte)\n"},
        {6, 80, "> f = 1.5\n"},
        {7, 80, "> n = <NULL>\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        select.dumpColumn(os, c.index, c.max, "> ");
        EXPECT_EQ(os.str(), c.line);
    }

    std::ostringstream os;
    // The first list is written first and in its own order, so n precedes f. The remaining columns
    // follow in table order, marked with a dash, except those in the second list.
    select.dumpColumns(os, "n;f;", "name;b;one", 10, "  ");
    EXPECT_EQ(os.str(),
              "  n = <NULL>\n"
              "  f = 1.5\n"
              "  - time_created = 1700000000 (T1700000000)\n"
              "  - timeout = 30\n"
              "  - t_time = 0\n");
    std::ostringstream plain;
    // Without a first list, the columns left come in table order and without the dash; a null
    // prefix counts as empty.
    select.dumpColumns(plain, nullptr, "time_created;timeout;t_time;name;b;one", 0, nullptr);
    EXPECT_EQ(plain.str(), "f = 1.5\nn = <NULL>\n");
    // An unknown name in the first list is an error and is not skipped.
    expectSqliteError([&] { select.dumpColumns(plain, "nope", nullptr, 0, ""); });
    xsqlite::setDumpTimeFormatter(nullptr);
}

TEST_F(StatementTest, DiagnosticGroupsWriteRowsAndBindings) {
    conn.exec("INSERT INTO t(name) VALUES('a')");
    LogCapture log({"DumpSqlRows", "BindParameters"});
    Statement select("SELECT name FROM t WHERE name = ?1", &conn);
    // The line feed makes the text differ from the stored 'a', so fetch finds no row, and it must
    // appear in the log as <0A>.
    select.bindString(1, "a\n");
    EXPECT_FALSE(select.fetch());
    select.reset(true);
    select.bindString(1, "a");
    EXPECT_TRUE(select.fetch());
    EXPECT_TRUE(log.has("Binding string parameter (1): a<0A>\n"));
    EXPECT_TRUE(log.has("--- SQL ROW ---\n  No more rows.\n"));
    EXPECT_TRUE(log.has("--- SQL ROW ---\n  name = 'a'\n"));
}

}  // namespace
