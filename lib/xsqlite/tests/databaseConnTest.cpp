/*
 * Runs database connections against real files in a temporary folder and checks result codes,
 * message texts, log lines and the state left behind. A fixture supplies paths and new databases;
 * second connections are opened on the same file by constructor, to play the rival writer, the
 * late reader or the next start. Process-wide settings take effect at an open, so the tests set
 * them ahead of it. Several tests turn on the re-open: forceReopenAll() only marks a connection,
 * and its next use that reaches SQLite, outside a transaction, swaps the handle and must rebuild
 * everything that lived on the old one.
 */
#include "xsqlite/databaseConn.h"
#include "xsqlite/ownerThreadConnection.h"

#include "platform/threadId.h"
#include "testSupport.h"
#include "testing/fileMaps.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace xsqlite_test;
using xsqlite::DatabaseConn;

// Reads argv[0] without looking at the argument count, so it has to be registered with at least
// one argument. An argument of 21 gives 42.
void doubleIt(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int64(context, 2 * sqlite3_value_int64(argv[0]));
}

// Reaches a connection only through an open hook, never through registerSqlFunction(), so a
// correct result after a re-open shows that the hook ran again.
void tripleIt(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int64(context, 3 * sqlite3_value_int64(argv[0]));
}

// GoogleTest builds a new fixture for each test, so the default file name can be reused from test
// to test. Connections are locals of the test bodies and are closed before the folder member is
// destroyed.
class DatabaseConnTest : public ::testing::Test {
protected:
    std::string dbPath(const std::string& name = "test.db") const { return temp.file(name); }
    // Refuses a file that already exists, so a test calls this once per name and opens further
    // connections to the same file with the constructor.
    std::unique_ptr<DatabaseConn> create(const std::string& name = "test.db") {
        return DatabaseConn::createDatabase(tools::FilePath(dbPath(name)));
    }

    // Declared before the folder and therefore destroyed after it. The test bodies change
    // process-wide settings and leave them changed at their end, so restoring them is not done
    // there.
    SettingsGuard settings;
    testing_support::TempDir temp;
};

// Opening and creating are opposites: the first needs the file, the second needs its absence. Both
// refusals carry -1, which is not a SQLite result code, and neither may touch the disk.
TEST_F(DatabaseConnTest, OpenAndCreateReportMissingAndExistingFiles) {
    const std::string missing = dbPath("missing.db");
    auto e = expectSqliteError([&] { DatabaseConn conn{tools::FilePath(missing)}; });
    EXPECT_EQ(e.getErrorCode(), -1);
    EXPECT_EQ(std::string(e.what()), "Database not found: " + missing + " (rc=-1).");
    EXPECT_FALSE(tools::fileExists(missing));

    const std::string existing = temp.write("existing.db", "not a database");
    e = expectSqliteError([&] { DatabaseConn::createDatabase(tools::FilePath(existing)); });
    EXPECT_EQ(e.getErrorCode(), -1);
    EXPECT_EQ(std::string(e.what()), "Database already exists: " + existing + " (rc=-1).");
    // The refusal has to come before anything is written: the old content is still there byte for
    // byte.
    EXPECT_EQ(testing_support::readFile(existing), "not a database");

    // A file the SQLite layer cannot read as a database gives SQLite's code.
    e = expectSqliteError([&] {
        // The open and a query share the lambda because SQLite reads a file's header only on first
        // access. The error may thus come from either of them, and the test does not fix which.
        DatabaseConn conn{tools::FilePath(existing)};
        conn.exec("SELECT * FROM sqlite_master");
    });
    EXPECT_EQ(e.getErrorCode(), SQLITE_NOTADB);
}

TEST_F(DatabaseConnTest, NewDatabaseOpensInWalModeWithTheProcessSettings) {
    // All three values are set before the open, since the connection picks them up there.
    xsqlite::setJournalSizeLimit(65536);
    xsqlite::setSynchronousMode(0);
    xsqlite::setDefaultBusyTimeout(2.5f);
    {
        auto conn = create();
        EXPECT_TRUE(tools::fileExists(dbPath()));
        EXPECT_EQ(textOf(*conn, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(intOf(*conn, "PRAGMA journal_size_limit"), 65536);
        EXPECT_EQ(intOf(*conn, "PRAGMA synchronous"), 0);
        // 2.5 has an exact binary form, so the float can be compared for equality.
        EXPECT_EQ(conn->getBusyTimeout(), 2.5f);
        EXPECT_FALSE(conn->isInTransaction());
        conn->exec("CREATE TABLE t(x)");
    }
    // A negative mode leaves SQLite's own default in place.
    xsqlite::setSynchronousMode(-1);
    // The synchronous mode belongs to a connection and is not stored in the file, so the 0 used
    // above does not carry over. SQLite's default, FULL, reads back as 2.
    DatabaseConn again{tools::FilePath(dbPath())};
    EXPECT_EQ(intOf(again, "PRAGMA synchronous"), 2);
    EXPECT_EQ(again.getOwnerThreadId(), platform::currentThreadId());
}

// The connection of one thread's work: opened as any other (a missing file
// is not created, the settings and the open hook are there), with no
// mutex of SQLite's around its calls where an ordinary one has one.
TEST_F(DatabaseConnTest, OwnerThreadConnectionOpensAsAnyOtherWithoutSqlitesMutex) {
    const std::string missing = dbPath("missing.db");
    auto e = expectSqliteError([&] { xsqlite::openOwnerThreadConnection(tools::FilePath(missing)); });
    EXPECT_EQ(e.getErrorCode(), -1);
    EXPECT_EQ(std::string(e.what()), "Database not found: " + missing + " (rc=-1).");
    EXPECT_FALSE(tools::fileExists(missing));

    // The temporary connection is closed at the end of this statement; what remains is a file with
    // one table for the open below.
    create()->exec("CREATE TABLE t(x)");
    xsqlite::setSynchronousMode(1);
    int hookRuns = 0;
    auto conn = xsqlite::openOwnerThreadConnection(tools::FilePath(dbPath()), [&](DatabaseConn&, sqlite3* db) {
        ++hookRuns;
        sqlite3_create_function(db, "rivno_test_double", 1, SQLITE_UTF8, nullptr, doubleIt, nullptr, nullptr);
    });
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(textOf(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(intOf(*conn, "PRAGMA synchronous"), 1);
    EXPECT_EQ(intOf(*conn, "SELECT rivno_test_double(21)"), 42);
    EXPECT_EQ(conn->getOwnerThreadId(), platform::currentThreadId());
    conn->exec("INSERT INTO t VALUES(1)");
    EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 1);
    // SQLite returns a null mutex for a connection opened without serialization.
    EXPECT_EQ(sqlite3_db_mutex(conn->getSqliteHandle()), nullptr);
    // A library built single-threaded has no mutexes at all, so the contrast with an ordinary
    // connection can only be checked where this is not 0.
    if (sqlite3_threadsafe() != 0) {
        DatabaseConn ordinary{tools::FilePath(dbPath())};
        EXPECT_NE(sqlite3_db_mutex(ordinary.getSqliteHandle()), nullptr);
    }
}

TEST_F(DatabaseConnTest, MemoryDatabaseNeedsNoFileAndKeepsItsJournal) {
    DatabaseConn conn{tools::FilePath(":MEMORY:")};
    // An in-memory database cannot use a write-ahead log, so the switch to WAL made for files must
    // not turn into an error here.
    EXPECT_EQ(textOf(conn, "PRAGMA journal_mode"), "memory");
    EXPECT_EQ(conn.exec("CREATE TABLE t(x)"), 0);
    // Both inserts run, but the result is the change count of the last statement alone: 1, not 2.
    EXPECT_EQ(conn.exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"), 1);
}

// The hook runs when the new file is already open, so its exception must close the connection,
// remove the file and its log, and still reach the caller unchanged.
TEST_F(DatabaseConnTest, FailedSetUpOfANewFileRemovesIt) {
    const std::string path = dbPath("fails.db");
    // Compared with a count taken beforehand, not with 0, so connections open elsewhere in the
    // process do not matter.
    const size_t openBefore = xsqlite::openConnectionCount();
    auto e = expectSqliteError([&] {
        DatabaseConn::createDatabase(tools::FilePath(path), [](DatabaseConn&, sqlite3*) {
            throw xsqlite::Exception(SQLITE_ERROR, "hook failed");
        });
    });
    EXPECT_EQ(std::string(e.what()), "hook failed (rc=1).");
    EXPECT_FALSE(tools::fileExists(path));
    EXPECT_FALSE(tools::fileExists(path + "-wal"));
    EXPECT_EQ(xsqlite::openConnectionCount(), openBefore);

    // A folder that does not exist: SQLite's own code, and nothing is left.
    const std::string nowhere = temp.file("no/such/folder/x.db");
    e = expectSqliteError([&] { DatabaseConn::createDatabase(tools::FilePath(nowhere)); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_CANTOPEN);
}

TEST_F(DatabaseConnTest, PragmaFileRunsSinglePragmaLinesOnly) {
    {
        auto conn = create();
        conn->exec("CREATE TABLE t(x)");
    }
    temp.write("test.db.pragma",
               "   pragma cache_size = 1234   \n"
               "# PRAGMA cache_size = 99\n"
               "' PRAGMA user_version = 5\n"
               "SELECT 1\n"
               "PRAGMA user_version = 7; DROP TABLE t\n"
               "PRAGMA application_id = 9; CREATE TABLE evil(x)\n"
               "PRAGMA no_such_pragma garbage\n"
               "\n"
               "PRAGMA temp_store = 2\r\n");
    LogCapture log;
    DatabaseConn conn{tools::FilePath(dbPath())};

    EXPECT_EQ(intOf(conn, "PRAGMA cache_size"), 1234);
    // Comes from the last line of the file, so reading went on past the refused, failing and blank
    // lines, and the trailing carriage return did no harm.
    EXPECT_EQ(intOf(conn, "PRAGMA temp_store"), 2);
    // user_version is stored in the database file and starts at 0. Still 0 means that a line with
    // two statements is refused whole: its first half, which would have set 7, did not run either.
    EXPECT_EQ(intOf(conn, "PRAGMA user_version"), 0);
    EXPECT_EQ(intOf(conn, "PRAGMA application_id"), 0);
    EXPECT_EQ(intOf(conn, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), 1);
    EXPECT_EQ(intOf(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'evil'"), 0);

    EXPECT_TRUE(log.has("Found pragma file: {" + dbPath() + ".pragma}"));
    EXPECT_TRUE(log.has("- pragma cache_size = 1234\n"));
    // Commented lines are passed over silently, whereas refused ones leave a line in the log.
    EXPECT_FALSE(log.has("cache_size = 99"));
    EXPECT_FALSE(log.has("user_version = 5"));
    EXPECT_TRUE(log.has("- Refused (not a PRAGMA): SELECT 1"));
    EXPECT_TRUE(log.has("  Refused: more than one statement on the line."));
    EXPECT_TRUE(log.has("  ERROR: "));
}

// Three results are kept apart: the number of changed rows, 0 when a valid statement matched
// nothing, and -1 for a failure the caller chose to allow.
TEST_F(DatabaseConnTest, ExecReportsFailuresOrReturnsMinusOne) {
    auto conn = create();
    conn->exec("CREATE TABLE t(x PRIMARY KEY)");
    EXPECT_EQ(conn->exec("INSERT INTO t VALUES(1)"), 1);
    EXPECT_EQ(conn->exec("UPDATE t SET x = 5 WHERE x = 99"), 0);
    EXPECT_EQ(conn->exec("SELEKT 1", true), -1);
    auto e = expectSqliteError([&] { conn->exec("SELEKT 1"); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(std::string(e.what()), "near \"SELEKT\": syntax error (rc=1).");
    e = expectSqliteError([&] { conn->exec("INSERT INTO t VALUES(1)"); });
    // This is the primary code, 19, and not the extended one for a primary key, 1555.
    EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT);
}

TEST_F(DatabaseConnTest, OneValueQueries) {
    auto conn = create();
    conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES(NULL)");
    // 77 is a marker. Without a row the call gives false and leaves the variable alone; a row
    // holding NULL gives true and overwrites it with 0. Callers can only tell the two apart by the
    // return value.
    int32_t i = 77;
    EXPECT_FALSE(conn->queryInt("SELECT 1 FROM t WHERE 0", i));
    EXPECT_EQ(i, 77);
    EXPECT_TRUE(conn->queryInt("SELECT x FROM t", i));
    EXPECT_EQ(i, 0);
    std::string s = "old";
    EXPECT_TRUE(conn->queryString("SELECT x FROM t", s));
    EXPECT_EQ(s, "");
    uint32_t u = 0;
    // 4294967295 is 2^32-1, the largest value accepted. One more raises instead of wrapping round
    // to 0.
    EXPECT_TRUE(conn->queryULong("SELECT 4294967295", u));
    EXPECT_EQ(u, 4294967295u);
    auto e = expectSqliteError([&] { conn->queryULong("SELECT 4294967296", u); });
    EXPECT_EQ(std::string(e.what()), "getColumnUnsignedLongData() overflow (rc=-1).");
}

TEST_F(DatabaseConnTest, LastInsertRowIdMustFitIn32Bits) {
    auto conn = create();
    conn->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, x)");
    conn->exec("INSERT INTO t(id, x) VALUES(4294967295, 1)");
    EXPECT_EQ(conn->getLastInsertRowId(), 4294967295u);
    // SQLite gives the next row the largest id plus one, here 4294967296, which needs 33 bits. The
    // insert itself succeeds; the exception comes from the getter.
    conn->exec("INSERT INTO t(x) VALUES(2)");
    auto e = expectSqliteError([&] { conn->getLastInsertRowId(); });
    EXPECT_EQ(e.getErrorCode(), -1);
    EXPECT_EQ(std::string(e.what()), "Row ID overflow (rc=-1).");
}

// The folder and the file name both contain an apostrophe, which would end a quoted SQL literal if
// the path were pasted into the statement text.
TEST_F(DatabaseConnTest, AttachBindsThePathAndChecksTheAlias) {
    std::filesystem::create_directories(temp.file("it's here"));
    const std::string otherPath = temp.file("it's here/o'ther.db");
    {
        auto other = DatabaseConn::createDatabase(tools::FilePath(otherPath));
        other->exec("CREATE TABLE o(v); INSERT INTO o VALUES(42)");
    }
    xsqlite::setJournalSizeLimit(4096);
    xsqlite::setSynchronousMode(1);
    auto conn = create();
    conn->attachDatabase(tools::FilePath(otherPath), "other");
    EXPECT_EQ(intOf(*conn, "SELECT v FROM other.o"), 42);
    EXPECT_EQ(intOf(*conn, "PRAGMA other.journal_size_limit"), 4096);
    // The process's synchronous mode holds for the attached file too.
    EXPECT_EQ(intOf(*conn, "PRAGMA other.synchronous"), 1);
    ASSERT_EQ(conn->getAttachedDatabases().size(), 1u);
    EXPECT_EQ(conn->getAttachedDatabases().begin()->second, "other");

    // One alias for each way of not being a plain identifier: a second statement, nothing at all,
    // a leading digit, a blank and a quote.
    for (const char* alias : {"x; DROP TABLE o", "", "1abc", "a b", "a'b"}) {
        auto e = expectSqliteError([&] { conn->attachDatabase(tools::FilePath(otherPath), alias); });
        EXPECT_EQ(std::string(e.what()), std::string("Invalid database alias: ") + alias + " (rc=-1).");
    }
    // A refused alias must not enter the list either, since a re-open attaches the databases
    // again.
    EXPECT_EQ(conn->getAttachedDatabases().size(), 1u);
}

TEST_F(DatabaseConnTest, TransactionsCommitAndRollBack) {
    LogCapture log({"SqlTransactions"});
    auto conn = create();
    conn->exec("CREATE TABLE t(x)");
    conn->beginTransaction();
    EXPECT_TRUE(conn->isInTransaction());
    conn->exec("INSERT INTO t VALUES(1)");
    conn->commitTransaction();
    EXPECT_FALSE(conn->isInTransaction());
    conn->beginTransaction();
    conn->exec("INSERT INTO t VALUES(2)");
    conn->rollbackTransaction();
    EXPECT_FALSE(conn->isInTransaction());
    // Only the committed row is left; the 2 went with the rollback.
    EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 1);
    EXPECT_TRUE(log.has("Begin transaction...\n...Transaction started.\n"));
    EXPECT_TRUE(log.has("Committing transaction...\n...Transaction committed.\n"));
    EXPECT_TRUE(log.has("Rolling back transaction...\n...Transaction rolled back.\n"));

    // A transaction inside a transaction cannot succeed by waiting: it is
    // reported at once, and the open one stays usable.
    xsqlite::setDefaultBusyTimeout(60);
    // The connection was opened before the default changed, hence this call. With 60 seconds
    // allowed, any waiting on the nested BEGIN would show as a stalled test.
    conn->setBusyTimeout();
    conn->beginTransaction();
    auto e = expectSqliteError([&] { conn->beginTransaction(); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(std::string(e.what()), "cannot start a transaction within a transaction (rc=1).");
    EXPECT_TRUE(conn->isInTransaction());
    conn->commitTransaction();
}

// A write that fills the disk ends the transaction inside SQLite: the
// failure is the write's, and the transaction's end undoes nothing more
// (no "cannot rollback" in the log); the connection then works as before.
TEST_F(DatabaseConnTest, ATransactionSqliteEndedItselfIsNotRolledBackAgain) {
    auto conn = create();
    conn->exec("CREATE TABLE t(x)");
    conn->exec("INSERT INTO t VALUES(1)");
    // Both ways of ending a transaction are tried: the scope object's destructor and an explicit
    // rollback call.
    for (const bool scoped : {true, false}) {
        SCOPED_TRACE(scoped ? "scoped" : "by hand");
        // At SQLite's default page size of 4096 bytes, 20 pages are 81920 bytes, while the loop
        // below tries to add 100 rows of 4000 bytes, or 400000. An insert is therefore bound to
        // fail part of the way.
        conn->exec("PRAGMA max_page_count = 20");
        LogCapture log;
        {
            // Optional, so that one block serves both cases: the object exists only in the scoped
            // pass, and its destructor runs at the closing brace, before the checks that follow.
            std::optional<xsqlite::ScopedTransaction> transaction;
            if (scoped)
                transaction.emplace(*conn);
            else
                conn->beginTransaction();
            expectSqliteError([&] {
                for (int i = 0; i < 100; ++i) conn->exec("INSERT INTO t VALUES(randomblob(4000))");
            });
            if (!scoped) conn->rollbackTransaction();
        }
        EXPECT_FALSE(conn->isInTransaction());
        EXPECT_EQ(log.text().find("cannot rollback"), std::string::npos) << log.text();
        // The limit stays on the connection until it is changed, so it is raised again before the
        // connection is shown to be still usable.
        conn->exec("PRAGMA max_page_count = 1000000");
        xsqlite::ScopedTransaction again(*conn);
        conn->exec("INSERT INTO t VALUES(2)");
        again.commit();
    }
    // One row from the start and one from each of the two passes; none of the blobs inserted
    // before the failure survived.
    EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 3);
}

TEST_F(DatabaseConnTest, SecondConnectionIsLockedOutWhileTheFirstWrites) {
    // Every locked-out call below waits this long before it fails, so the value is kept short.
    xsqlite::setDefaultBusyTimeout(0.2f);
    auto first = create();
    first->exec("CREATE TABLE t(x)");
    DatabaseConn second{tools::FilePath(dbPath())};

    // BEGIN IMMEDIATE takes the write lock at once, before any write.
    first->beginTransaction();
    // Both failures carry SQLite's own code and name the locked file.
    auto e = expectSqliteError([&] { second.beginTransaction(); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(std::string(e.what()), "database is locked, in " + dbPath() + " (rc=5).");
    // A BEGIN that failed must not leave the connection believing that it is in a transaction.
    EXPECT_FALSE(second.isInTransaction());

    first->exec("INSERT INTO t VALUES(1)");
    e = expectSqliteError([&] { second.exec("INSERT INTO t VALUES(2)"); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(std::string(e.what()), "database is locked, in " + dbPath() + " (rc=5).");

    // Readers go on while the writer works (write-ahead log).
    EXPECT_EQ(intOf(second, "SELECT count(*) FROM t"), 0);
    first->commitTransaction();
    // The reader's earlier query has ended, so this one starts from a new snapshot and sees the
    // commit.
    EXPECT_EQ(intOf(second, "SELECT count(*) FROM t"), 1);
}

TEST_F(DatabaseConnTest, ADamagedPageNamesTheFileAndSqlitesCode) {
    const std::string damaged = dbPath("damaged.db");
    {
        auto conn = create("damaged.db");
        // 200 rows of 500 random bytes make about 100000 bytes, enough to spread the table over
        // many pages so that one can be damaged while the schema on the first page stays readable.
        conn->exec(
            "CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
            "INSERT INTO t SELECT randomblob(500) FROM n");
    }  // the last connection folds the journal into the file
    {
        // The table's third page, over-written: a leaf in the middle of the table.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char header[18] = {};
        file.read(reinterpret_cast<char*>(header), sizeof header);
        // SQLite's header holds the page size at offset 16, high byte first: 0x10 0x00 gives 16 *
        // 256 + 0 = 4096. A failed read leaves zeros, and the stored 1 that stands for 65536 gives
        // 1; the assertion below stops the test in both cases.
        const size_t pageSize = header[16] * 256u + header[17];
        ASSERT_GE(pageSize, 512u);
        // Pages are numbered from 1, so an offset of three pages is the start of page 4: byte
        // 12288 with 4096-byte pages. The seek is also needed because a file stream may not go
        // straight from reading to writing.
        file.seekp(static_cast<std::streamoff>(3 * pageSize));
        // 0xFF is no valid type byte for a b-tree page, so SQLite notices the damage as soon as
        // the scan reaches it.
        file.write(std::string(pageSize, '\xFF').data(), static_cast<std::streamsize>(pageSize));
    }
    // count(x) has to visit every leaf of the table, so the scan is sure to meet the damaged one.
    // The error arises while stepping, not in the prepare, which is why the message speaks of the
    // next row.
    const auto readAll = [](DatabaseConn& conn, const std::string& table) {
        xsqlite::Statement select("SELECT count(x) FROM " + table, &conn);
        while (select.fetch()) {
        }
    };
    DatabaseConn conn{tools::FilePath(damaged)};
    auto e = expectSqliteError([&] { readAll(conn, "t"); });
    // The low byte is the primary code. An extended code such as 779 (11 + 3 * 256) would also
    // pass as 11.
    EXPECT_EQ(e.getErrorCode() & 0xFF, SQLITE_CORRUPT);
    EXPECT_EQ(std::string(e.what()),
              "Can't get the next row: database disk image is malformed, in " + damaged + " (rc=11).");

    // Through a connection with attached files, every file it reads is named.
    auto joined = create("joined.db");
    joined->attachDatabase(tools::FilePath(damaged), "other");
    e = expectSqliteError([&] { readAll(*joined, "other.t"); });
    EXPECT_EQ(std::string(e.what()), "Can't get the next row: database disk image is malformed, in " +
                                         dbPath("joined.db") + " (with " + damaged + " attached) (rc=11).");

    // Errors of the SQL itself stay as they were.
    e = expectSqliteError([&] { conn.exec("SELEKT 1"); });
    EXPECT_EQ(std::string(e.what()), "near \"SELEKT\": syntax error (rc=1).");
}

TEST_F(DatabaseConnTest, SecondConnectionGetsTheLockWhenTheFirstCommitsInTime) {
    // An upper bound, not a delay: the waiting BEGIN goes on soon after the other connection
    // commits.
    xsqlite::setDefaultBusyTimeout(30);
    auto first = create();
    first->exec("CREATE TABLE t(x)");
    DatabaseConn second{tools::FilePath(dbPath())};

    first->beginTransaction();
    first->exec("INSERT INTO t VALUES(1)");
    // Commits from a thread that does not own the connection, which works because thread checking
    // is not switched on here. The main thread leaves this connection alone until the join.
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first->commitTransaction();
    });
    // Called while the other connection most likely still holds the write lock, so it has to wait
    // inside the busy timeout instead of failing with SQLITE_BUSY.
    second.beginTransaction();
    committer.join();
    second.exec("INSERT INTO t VALUES(2)");
    second.commitTransaction();
    EXPECT_EQ(intOf(second, "SELECT count(*) FROM t"), 2);
}

TEST_F(DatabaseConnTest, ReadTransactionHoldsOneSnapshotAndNestsInAWrite) {
    auto conn = create();
    conn->exec("CREATE TABLE t(v INTEGER)");
    conn->exec("INSERT INTO t VALUES (1)");
    DatabaseConn writer{tools::FilePath(dbPath())};
    {
        xsqlite::ReadTransaction snapshot(*conn);
        // The first read fixes the snapshot, so it has to come before the other connection's
        // insert.
        EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 1);
        writer.exec("INSERT INTO t VALUES (2)");
        // Later reads of the run still see the state of its first one.
        EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 1);
    }
    EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 2);
    // The connection is out of the snapshot: it can write again.
    conn->beginTransaction();
    {
        // Within an open write transaction this object must not begin one of its own, which SQLite
        // would refuse, nor end the caller's when it leaves the scope. The other connection's
        // count stays at 2 until the real commit makes it 3.
        xsqlite::ReadTransaction inside(*conn);
        conn->exec("INSERT INTO t VALUES (3)");
    }
    // The write transaction is still open and still the caller's.
    EXPECT_EQ(intOf(writer, "SELECT count(*) FROM t"), 2);
    conn->commitTransaction();
    EXPECT_EQ(intOf(writer, "SELECT count(*) FROM t"), 3);
    {
        // A failure inside leaves the connection usable.
        xsqlite::ReadTransaction snapshot(*conn);
        EXPECT_THROW(conn->exec("SELECT nothing FROM nowhere"), xsqlite::Exception);
    }
    // Works as a probe: had the failed query left the read transaction open, this BEGIN would be
    // refused as nested.
    conn->beginTransaction();
    conn->commitTransaction();
}

TEST_F(DatabaseConnTest, OwnerThreadCheck) {
    auto conn = create();
    // Uses the connection from a new thread and returns the error text, or "" on success. The
    // exception is caught inside the thread, since one leaving a thread function ends the process,
    // and the join comes before the text is read.
    auto useElsewhere = [&] {
        std::string error;
        std::thread other([&] {
            try {
                conn->exec("SELECT 1");
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        other.join();
        return error;
    };

    {
        LogCapture log;
        EXPECT_EQ(useElsewhere(), "");
        EXPECT_FALSE(log.has("threading error"));
    }

    xsqlite::setThreadChecking(true);
    {
        LogCapture log;
        EXPECT_EQ(useElsewhere(), "SQLite threading error (rc=-1).");
        std::ostringstream expected;
        // The expected text stops before the current thread's id, because the helper thread's id
        // is not known here.
        expected << "SQLite threading error: conn=" << static_cast<void*>(conn.get())
                 << " (threadId=" << conn->getOwnerThreadId() << ") ; currentThreadId=";
        EXPECT_TRUE(log.has(expected.str())) << log.text();
    }
    // Without an owner any thread may use it.
    conn->setOwnerThreadId(0);
    EXPECT_EQ(useElsewhere(), "");
    conn->setOwnerThreadId(platform::currentThreadId());
}

TEST_F(DatabaseConnTest, RegisteredFunctionsAndOpenHookReachEveryOpen) {
    xsqlite::registerSqlFunction("rivno_test_double", doubleIt);
    // Declared before the connection because the hook holds a reference to it and is called again
    // at the re-open.
    int hookRuns = 0;
    auto conn = DatabaseConn::createDatabase(tools::FilePath(dbPath()), [&](DatabaseConn&, sqlite3* db) {
        ++hookRuns;
        sqlite3_create_function(db, "rivno_test_triple", 1, SQLITE_UTF8, nullptr, tripleIt, nullptr, nullptr);
    });
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(intOf(*conn, "SELECT rivno_test_double(21)"), 42);
    EXPECT_EQ(intOf(*conn, "SELECT rivno_test_triple(5)"), 15);

    // A trigger that calls the function, as the archive's delete triggers do.
    conn->exec(
        "CREATE TABLE t(x); CREATE TABLE log(y);"
        "CREATE TRIGGER d AFTER DELETE ON t BEGIN INSERT INTO log VALUES(rivno_test_double(old.x)); END;"
        "INSERT INTO t VALUES(4)");
    xsqlite::forceReopenAll();
    // This use performs the re-open. SQL functions live on the handle and not in the file, so the
    // delete would fail in its trigger if they were not registered on the new handle first.
    conn->exec("DELETE FROM t");
    EXPECT_EQ(hookRuns, 2);
    // The trigger logged the doubled value of the deleted row: 2 * 4.
    EXPECT_EQ(intOf(*conn, "SELECT y FROM log"), 8);
    EXPECT_EQ(intOf(*conn, "SELECT rivno_test_triple(2)"), 6);
}

// Bytes held by the page caches of the connection, those of attached databases included. SQLite
// reports no high-water mark for this figure, so the second output is ignored.
int64_t cacheBytes(DatabaseConn& conn) {
    int now = 0, highest = 0;
    sqlite3_db_status(conn.getSqliteHandle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0);
    return now;
}

// A connection that read its files whole and goes idle gives back their
// maps and its cache's pages; the limits it was given stay, so its next
// read goes through a map again (for a connection that reads through one).
TEST_F(DatabaseConnTest, ReleaseReadMemoryGivesBackTheMapsAndTheCacheAndKeepsTheLimits) {
    const std::string otherPath = dbPath("other.db");
    // 400 rows of 2000 bytes sum to the 800000 expected below. The checkpoint moves them from the
    // write-ahead log into the database file, because a memory map covers only that file.
    const char* fill =
        "CREATE TABLE t(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO t SELECT randomblob(2000) FROM n; PRAGMA wal_checkpoint(TRUNCATE)";
    DatabaseConn::createDatabase(tools::FilePath(otherPath))->exec(fill);
    // Both filling connections are temporaries and already closed, so the maps counted later
    // belong to the connection under test.
    create()->exec(fill);
    const struct {
        int32_t mapLimit;
        int maps;  // of each file while it is read
    } cases[] = {{64 << 20, 1}, {0, 0}};
    // The first case allows 64 MiB, far more than a file needs, so one map covers each; the second
    // allows 0, which turns mapping off and sends the reads through the cache.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapLimit);
        DatabaseConn conn{tools::FilePath(dbPath())};
        // A negative size is in KiB: 8 MiB, room for both tables of about 0.8 MB each, so no page
        // is pushed out before the cache is measured.
        conn.exec("PRAGMA cache_size = -8192");
        conn.attachDatabase(tools::FilePath(otherPath), "other");
        conn.exec("PRAGMA mmap_size = " + std::to_string(c.mapLimit));
        const auto readAll = [&] {
            EXPECT_EQ(intOf(conn, "SELECT sum(length(b)) FROM t"), 800000);
            EXPECT_EQ(intOf(conn, "SELECT sum(length(b)) FROM other.t"), 800000);
        };
        readAll();
        EXPECT_EQ(testing_support::mapsOfFile(dbPath()), c.maps);
        EXPECT_EQ(testing_support::mapsOfFile(otherPath), c.maps);
        // Without a map the pages are in the cache; with one it held few.
        if (c.mapLimit == 0) {
            EXPECT_GT(cacheBytes(conn), 1'000'000);
        }
        conn.releaseReadMemory();
        EXPECT_EQ(testing_support::mapsOfFile(dbPath()), 0);
        EXPECT_EQ(testing_support::mapsOfFile(otherPath), 0);
        EXPECT_LT(cacheBytes(conn), 100'000);
        EXPECT_EQ(intOf(conn, "PRAGMA mmap_size"), c.mapLimit);
        EXPECT_EQ(intOf(conn, "PRAGMA other.mmap_size"), c.mapLimit);
        // Reading again shows that the limits still work and are not merely reported: the maps
        // come back where they were allowed.
        readAll();
        EXPECT_EQ(testing_support::mapsOfFile(dbPath()), c.maps);
        EXPECT_EQ(testing_support::mapsOfFile(otherPath), c.maps);
    }
}

TEST_F(DatabaseConnTest, ReopenRestoresSettingsAndAttachedDatabases) {
    const std::string otherPath = dbPath("other.db");
    DatabaseConn::createDatabase(tools::FilePath(otherPath))->exec("CREATE TABLE o(v); INSERT INTO o VALUES(7)");
    xsqlite::setDefaultBusyTimeout(3);
    auto conn = create();
    conn->exec("CREATE TABLE t(x)");
    conn->attachDatabase(tools::FilePath(otherPath), "other");
    const uint32_t generation = conn->openGeneration();

    xsqlite::forceReopenAll();
    // The call has only set a mark so far; the old handle is still open, and the generation has
    // not moved.
    EXPECT_TRUE(conn->isReopenPending());
    // Accessors that do not reach SQLite leave it pending.
    EXPECT_EQ(conn->getPath().str(), dbPath());
    EXPECT_FALSE(conn->isInTransaction());
    EXPECT_TRUE(conn->isReopenPending());
    EXPECT_EQ(conn->openGeneration(), generation);

    // The first query carries out the re-open, and it can only find the table if the other
    // database was attached again before the statement was prepared.
    EXPECT_EQ(intOf(*conn, "SELECT v FROM other.o"), 7);
    EXPECT_FALSE(conn->isReopenPending());
    EXPECT_EQ(conn->openGeneration(), generation + 1);
    EXPECT_EQ(textOf(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(conn->getBusyTimeout(), 3.0f);
    EXPECT_EQ(conn->getAttachedDatabases().size(), 1u);
}

TEST_F(DatabaseConnTest, ReopenWaitsUntilTheTransactionEnds) {
    auto conn = create();
    conn->exec("CREATE TABLE t(x)");
    const uint32_t generation = conn->openGeneration();
    conn->beginTransaction();
    conn->exec("INSERT INTO t VALUES(1)");
    xsqlite::forceReopenAll();
    // Used with a re-open pending but inside a transaction, so the old handle stays: closing it
    // would roll back the first insert.
    conn->exec("INSERT INTO t VALUES(2)");
    EXPECT_EQ(conn->openGeneration(), generation);
    conn->commitTransaction();
    // The first use after the commit performs the delayed re-open. Both rows are there, so nothing
    // was lost by waiting.
    EXPECT_EQ(intOf(*conn, "SELECT count(*) FROM t"), 2);
    EXPECT_EQ(conn->openGeneration(), generation + 1);
}

TEST_F(DatabaseConnTest, StatementHeldAcrossAReopenFinishesOnTheOldHandle) {
    auto conn = create();
    conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)");
    {
        xsqlite::PooledStatement select(*conn, "SELECT x FROM t ORDER BY x");
        // One row is read so that the statement is in the middle of its result when the connection
        // changes its handle.
        ASSERT_TRUE(select->fetch());
        xsqlite::forceReopenAll();
        conn->exec("INSERT INTO t VALUES(3)");  // re-opens
        ASSERT_TRUE(select->fetch());
        // The second row still comes from the old handle, which sqlite3_close_v2 keeps alive until
        // this statement is finalized.
        EXPECT_EQ(select->getColumnIntData(0), 2);
    }
    // It belonged to the closed handle: destroyed, not pooled.
    EXPECT_EQ(conn->pooledStatementCount(), 0u);
    {
        xsqlite::PooledStatement select(*conn, "SELECT count(*) FROM t");
        ASSERT_TRUE(select->fetch());
        EXPECT_EQ(select->getColumnIntData(0), 3);
    }
    // This statement was prepared on the current handle, so it goes back to the pool at the end of
    // its scope, unlike the one before.
    EXPECT_EQ(conn->pooledStatementCount(), 1u);
}

TEST_F(DatabaseConnTest, ReopenClearsTheIdlePool) {
    auto conn = create();
    conn->exec("CREATE TABLE t(x)");
    { xsqlite::PooledStatement s(*conn, "SELECT x FROM t"); }
    EXPECT_EQ(conn->pooledStatementCount(), 1u);
    xsqlite::forceReopenAll();
    // The pool held a statement with the same text from the old handle. Equal generations show
    // that this is a new one and not that leftover.
    xsqlite::PooledStatement s(*conn, "SELECT x FROM t");
    EXPECT_EQ(s->openGeneration(), conn->openGeneration());
    EXPECT_FALSE(s->fetch());
}

// A nonzero result from a progress handler makes SQLite abort the running statement with
// SQLITE_INTERRUPT.
int interruptAlways(void*) { return 1; }

TEST_F(DatabaseConnTest, ProgressHandlerCanInterruptAndSurvivesAReopen) {
    auto conn = create();
    // An interval of 1 calls the handler after about every virtual machine instruction, so the
    // interruption does not depend on how long the query runs.
    conn->setProgressHandler(1, interruptAlways, nullptr);
    const char* slow =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 100000) "
        "SELECT count(*) FROM c";
    auto e = expectSqliteError([&] { conn->exec(slow); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_INTERRUPT);
    xsqlite::forceReopenAll();
    // The handler is set on a handle, so the new one interrupts only if the connection installed
    // it again.
    e = expectSqliteError([&] { conn->exec(slow); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_INTERRUPT);
    // Zero and null remove the handler; the same query now runs to its end and counts 100000.
    conn->setProgressHandler(0, nullptr, nullptr);
    EXPECT_EQ(intOf(*conn, slow), 100000);
}

TEST_F(DatabaseConnTest, ExceptionsLogAndLifeCycleLines) {
    std::ostringstream exceptions;
    xsqlite::setExceptionLogStream(&exceptions);
    LogCapture log({"SqliteConnLifeCycle", "SqliteTrace"});
    {
        auto conn = create();
        conn->exec("SELECT 1", true);
        expectSqliteError([&] { conn->exec("SELEKT"); });
    }
    // The log stream was given as a pointer to a local, so it is taken back before that local goes
    // out of scope.
    xsqlite::setExceptionLogStream(nullptr);
    // Compared as a whole: the failure left exactly one line, and the statement that ran with
    // failures allowed left none.
    EXPECT_EQ(exceptions.str(), "SQLITE EXCEPTION: near \"SELEKT\": syntax error\n");
    EXPECT_TRUE(log.has("DatabaseConn created (#=1): "));
    EXPECT_TRUE(log.has("DatabaseConn destroyed: "));
    EXPECT_TRUE(log.has("Calling sqlite3_open_v2(): db={" + dbPath() + "}"));
    EXPECT_TRUE(log.has("Creating SQLite exception: errorCode=1 ; near \"SELEKT\": syntax error\n"));
    EXPECT_TRUE(log.has("> ; sql=SELECT 1\n"));
}

}  // namespace
