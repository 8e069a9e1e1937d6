/*
 * Moves rows between two separate in-memory databases through a byte buffer and checks both the
 * bytes and the rows that arrive. A typical test fills source, calls exportTable, hands the buffer
 * to importTable on target and compares the two tables through rows(). An image is a row count and
 * a column count, four bytes each with the low byte first, then for each cell a type byte and its
 * data. The tests of refused calls also check that the buffer or the target table is left as it
 * was.
 */
#include "testSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

using namespace xsqlite_test;
using xsqlite::DatabaseConn;
using Bytes = std::vector<uint8_t>;

class TableImageTest : public ::testing::Test {
protected:
    TableImageTest() : source(tools::FilePath(":memory:")), target(tools::FilePath(":memory:")) {
        // The columns have no declared type, so SQLite keeps each value in the type it was given.
        // A REAL column would turn the integer 1 into 1.0 and change the type codes in the image.
        for (DatabaseConn* c : {&source, &target}) c->exec("CREATE TABLE t(a, b, c, d, e)");
    }
    // Every row as text, in rowid order, for comparisons.
    static std::string rows(DatabaseConn& conn) {
        // quote() keeps apart what plain text would blur: NULL, the empty text '' and the empty
        // blob X'' all read differently.
        std::string all;
        xsqlite::Statement select("SELECT quote(a), quote(b), quote(c), quote(d), quote(e) FROM t ORDER BY rowid",
                                  &conn);
        while (select.fetch()) {
            for (int i = 0; i < 5; ++i) all += select.getColumnStringData(i) + (i < 4 ? "," : ";");
        }
        return all;
    }

    // Declared before the connections, so the defaults are restored before either one opens and
    // again after both are destroyed.
    SettingsGuard settings;
    DatabaseConn source;
    DatabaseConn target;
};

// With no rows the column count is zero too, although t has five columns. The two bytes already in
// the buffer show that an export appends and does not overwrite.
TEST_F(TableImageTest, EmptyTableAppendsAZeroHeader) {
    Bytes buffer = {0xAA, 0xBB};
    source.exportTable("t", "", buffer);
    EXPECT_EQ(buffer, (Bytes{0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TableImageTest, ImageOfOneRowIsByteExact) {
    source.exec("INSERT INTO t VALUES(1, 2.5, 'ab', x'010203', NULL)");
    Bytes buffer;
    source.exportTable("t", "", buffer);
    const Bytes expected = {
        1, 0, 0, 0,                           // rows
        5, 0, 0, 0,                           // columns
        1, 1, 0, 0, 0,                        // INTEGER 1
        2, 0, 0, 0, 0, 0,   0,   0x04, 0x40,  // FLOAT 2.5
        3, 2, 0, 0, 0, 'a', 'b',              // TEXT "ab"
        4, 3, 0, 0, 0, 1,   2,   3,           // BLOB 01 02 03
        5,                                    // NULL
    };
    // The header takes 8 bytes and the cells 5 + 9 + 7 + 8 + 1, which makes 38.
    EXPECT_EQ(buffer.size(), 38u);
    EXPECT_EQ(buffer, expected);

    target.importTable("t", "", buffer, false);
    EXPECT_EQ(rows(target), "1,2.5,'ab',X'010203',NULL;");
}

TEST_F(TableImageTest, RoundTripKeepsEveryKindOfValue) {
    // Covers both ends of the 32-bit range, empty text and an empty blob, a two-byte UTF-8
    // character and a quote inside a text.
    source.exec(
        "INSERT INTO t VALUES(-2147483648, -0.125, '', x'', 'caf\xC3\xA9');"
        "INSERT INTO t VALUES(2147483647, 1e300, 'it''s', zeroblob(3), NULL)");
    source.exec("INSERT INTO t(a) VALUES(NULL)");
    Bytes buffer;
    source.exportTable("t", "a, b, c, d, e", buffer);
    // This row must be gone after the import, because the last argument, true, deletes the old
    // rows first.
    target.exec("INSERT INTO t VALUES('old', 0, 0, 0, 0)");
    target.importTable("t", "a,b,c,d,e", buffer, true);
    EXPECT_EQ(rows(target), rows(source));
    // The empty blob and zeroblob(3) count, the NULL of the third row does not: an empty blob must
    // not come back as NULL.
    EXPECT_EQ(intOf(target, "SELECT count(*) FROM t WHERE typeof(d) = 'blob'"), 2);
}

TEST_F(TableImageTest, IntegersBeyond32BitsAreRefusedNotCut) {
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would silently store 1. Column a is valid
    // and comes first, so the failure strikes after the image has been started.
    source.exec("INSERT INTO t(a, b) VALUES(1, 4294967297)");
    Bytes buffer = {9};
    auto e = expectSqliteError([&] { source.exportTable("t", "", buffer); });
    EXPECT_EQ(e.getErrorCode(), -1);
    EXPECT_EQ(std::string(e.what()), "Integer value out of the 32-bit range in column b: 4294967297 (rc=-1).");
    EXPECT_EQ(buffer, Bytes{9});  // nothing of the half image stays
}

TEST_F(TableImageTest, ImportReadsOnlyTheFirstOfTwoImages) {
    source.exec("INSERT INTO t(a) VALUES(1)");
    Bytes buffer;
    source.exportTable("t", "a", buffer);
    // The second export holds both rows and lands behind the first image. The import must stop
    // after the one row that the first header announces and ignore the bytes that follow.
    source.exec("INSERT INTO t(a) VALUES(2)");
    source.exportTable("t", "a", buffer);
    target.importTable("t", "a", buffer, false);
    EXPECT_EQ(intOf(target, "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(intOf(target, "SELECT a FROM t"), 1);
}

TEST_F(TableImageTest, EmptyImageEmptiesTheTableOnlyWithDeleteFirst) {
    target.exec("INSERT INTO t(a) VALUES(1)");
    Bytes empty;
    source.exportTable("t", "", empty);
    // An image of zero rows and zero columns is valid, unlike the one with a row but no columns
    // that is refused further down.
    target.importTable("t", "", empty, false);
    EXPECT_EQ(intOf(target, "SELECT count(*) FROM t"), 1);
    target.importTable("t", "", empty, true);
    EXPECT_EQ(intOf(target, "SELECT count(*) FROM t"), 0);
    EXPECT_FALSE(target.isInTransaction());
}

TEST_F(TableImageTest, InsertTextNamesTheColumnsAndNumbersTheParameters) {
    source.exec("INSERT INTO t(a, b) VALUES(1, 2)");
    Bytes buffer;
    source.exportTable("t", "a,b", buffer);
    // The capture has to be in place before the import, since the statement text is checked
    // through the log line it causes.
    LogCapture log({"PooledStatements"});
    target.importTable("t", "a,b", buffer, false);
    EXPECT_TRUE(log.has("Getting pooled statement: INSERT INTO t ( a,b ) VALUES (?1,?2)\n")) << log.text();
    EXPECT_EQ(rows(target), "1,2,NULL,NULL,NULL;");
}

TEST_F(TableImageTest, FailingRowLeavesTheTableAsItWas) {
    // Only the target's k has a primary key, so the source can hold the id 1 twice. The import
    // deletes row 100, inserts the first 1 and fails on the second; the rollback must bring row
    // 100 back.
    target.exec("CREATE TABLE k(id PRIMARY KEY, v); INSERT INTO k VALUES(100, 'kept')");
    source.exec(
        "CREATE TABLE k(id, v); INSERT INTO k VALUES(1, 'a'); INSERT INTO k VALUES(1, 'dup');"
        "INSERT INTO k VALUES(2, 'b')");
    Bytes buffer;
    source.exportTable("k", "", buffer);
    auto e = expectSqliteError([&] { target.importTable("k", "", buffer, true); });
    EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT);
    EXPECT_FALSE(target.isInTransaction());
    EXPECT_EQ(textOf(target, "SELECT group_concat(id || v) FROM k"), "100kept");
}

TEST_F(TableImageTest, TruncatedOrDamagedImagesAreRefusedBeforeAnythingChanges) {
    source.exec("INSERT INTO t VALUES(1, 2.5, 'ab', x'010203', NULL); INSERT INTO t VALUES(7, 'x', NULL, 3, 4)");
    Bytes good;
    source.exportTable("t", "", good);
    target.exec("INSERT INTO t(a) VALUES('kept')");

    std::vector<std::pair<std::string, Bytes>> cases;
    // Cuts the image at each length from 0 to one byte short of the whole, so the end falls inside
    // the header, inside values and between cells.
    for (size_t n = 0; n < good.size(); ++n)
        cases.emplace_back(std::string("prefix ") + std::to_string(n), Bytes(good.begin(), good.begin() + n));
    // Offsets in the first row: the header fills 0 to 7, the integer 8 to 12, the float 13 to 21,
    // the text 22 to 28 and the blob 29 to 36. A length follows its type byte, so the text's
    // starts at 23 and the blob's ends at 33. Changing the first row's values moves these offsets.
    Bytes unknownType = good;
    unknownType[8] = 9;
    cases.emplace_back("type code 9", unknownType);
    Bytes longText = good;
    longText[23] = 0xFF;  // the text's length: far past the end
    cases.emplace_back("text length", longText);
    Bytes longBlob = good;
    longBlob[33] = 0xFF;  // the blob's length, high byte
    cases.emplace_back("blob length", longBlob);
    cases.emplace_back("no columns", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 5});
    cases.emplace_back("huge column count", Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 5});
    cases.emplace_back("huge row count", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 5});

    for (const auto& [name, image] : cases) {
        // Deleting first is switched on so that a refusal that came too late would cost the 'kept'
        // row.
        auto e = expectSqliteError([&] { target.importTable("t", "", image, true); });
        EXPECT_EQ(e.getErrorCode(), -1) << name;
        EXPECT_EQ(std::string(e.what()), "The table image is truncated or damaged (rc=-1).") << name;
        EXPECT_FALSE(target.isInTransaction()) << name;
    }
    EXPECT_EQ(rows(target), "'kept',NULL,NULL,NULL,NULL;");

    // After all the refusals the same connection must still take the undamaged image.
    target.importTable("t", "", good, true);
    EXPECT_EQ(rows(target), rows(source));
}

}  // namespace
