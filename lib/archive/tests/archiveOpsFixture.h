/*
 * A test fixture that opens a new archive for each test and writes rows straight into its tables,
 * past the saving code. The add functions insert items, history, feeds and parts; addItem and
 * addFeed return the new row ids, which tests pass on to addPart or to a feed's item list. count
 * and queryPlan then look at the result. Debug switches live in the fixture's own store, which is
 * handed to the archive on the first setSwitch and withdrawn in TearDown.
 */
#pragma once
// An archive in a temporary folder that the tests of queries, clean-ups,
// item history, offline content and analysis fill row by row with SQL, so
// each test states exactly the ids, times and texts it relies on.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "config/store.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace archive_ops_test {

class OpsArchive : public ::testing::Test {
protected:
    void SetUp() override { db = archive::createArchiveDatabase(path); }
    // The archive holds a pointer to this fixture's store, so it is cleared before the store dies
    // with the fixture. The database is closed while its folder still exists.
    void TearDown() override {
        archive::setDebugStore(nullptr);
        db.reset();
    }

    xsqlite::DatabaseConn& conn() { return db->getMainConn(); }

    static int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

    // An item row (NULL for empty texts, as the save path writes them) and,
    // unless told otherwise, its history row.
    uint32_t addItem(uint32_t parentId, const std::string& secondaryId, const std::string& fingerprint,
                     int64_t timeCreated, const std::string& url = std::string(), bool withHistory = true) {
        xsqlite::PooledStatement insert(conn(),
                                        "INSERT INTO item ( item_id , external_item_id , secondary_item_id , parent_id "
                                        ", item_url , time_created , item_fingerprint , metadata ) VALUES ( NULL , ?1 "
                                        ", ?2 , ?3 , ?4 , ?5 , ?6 , NULL )");
        // An empty secondary id leaves both id columns NULL; "a7" gives "ext-a7" and "a7".
        bindOrNull(*insert, 1, secondaryId.empty() ? std::string() : "ext-" + secondaryId);
        bindOrNull(*insert, 2, secondaryId);
        insert->bindULong(3, parentId);
        bindOrNull(*insert, 4, url);
        insert->bindTime(5, timeCreated);
        bindOrNull(*insert, 6, fingerprint);
        insert->exec();
        // Must be read before addHistory, whose own insert on the same connection would replace
        // the last row id.
        const uint32_t itemId = conn().getLastInsertRowId();
        if (withHistory) addHistory(parentId, secondaryId, fingerprint, timeCreated);
        return itemId;
    }

    // Without a parent id the column becomes NULL, which differs from a parent id of 0.
    void addHistory(std::optional<uint32_t> parentId, const std::string& secondaryId, const std::string& fingerprint,
                    int64_t timeCreated) {
        xsqlite::PooledStatement insert(conn(),
                                        "INSERT INTO item_history ( parent_id , secondary_item_id , item_fingerprint "
                                        ", time_created ) VALUES ( ?1 , ?2 , ?3 , ?4 )");
        if (parentId) {
            insert->bindULong(1, *parentId);
        } else {
            insert->bindNull(1);
        }
        bindOrNull(*insert, 2, secondaryId);
        bindOrNull(*insert, 3, fingerprint);
        insert->bindTime(4, timeCreated);
        insert->exec();
    }

    uint32_t addFeed(uint32_t parentId, int64_t timeCreated, const std::vector<uint32_t>& itemIds) {
        const std::vector<uint8_t> packed = archive::packFeedItemIds(itemIds);
        xsqlite::PooledStatement insert(conn(),
                                        "INSERT INTO feed ( feed_id , parent_id , external_feed_id , time_created , "
                                        "feed_items , metadata ) VALUES( NULL , ?1 , NULL , ?2 , ?3 , NULL )");
        insert->bindULong(1, parentId);
        insert->bindTime(2, timeCreated);
        // A feed without items gets NULL, not a blob of length zero.
        if (packed.empty()) {
            insert->bindNull(3);
        } else {
            insert->bindBlob(3, packed);
        }
        insert->exec();
        return conn().getLastInsertRowId();
    }

    // One content or summary part ("item_content" or "item_summary").
    void addPart(const std::string& table, uint32_t itemId, int seqNo, const std::string& text = "part") {
        std::vector<uint8_t> blob;
        archive::compressBlob(text, blob, 0);
        // Any table name other than "item_content" is taken to be the summary table.
        const std::string column = table == "item_content" ? "content" : "summary";
        // Table and column names cannot be bound as parameters, so they are spliced into the SQL;
        // only the values are bound.
        xsqlite::Statement insert("INSERT INTO " + table + " ( item_id , seq_no , media_type , language_tag , " +
                                      column + " ) VALUES ( ?1 , ?2 , 'text/html' , NULL , ?3 )",
                                  &conn());
        insert.bindULong(1, itemId);
        insert.bindInt(2, seqNo);
        insert.bindBlob(3, blob);
        insert.exec();
    }

    int64_t count(const std::string& sql) {
        // The count is read as 32 bits and widened on return, so tests can compare it with signed
        // numbers.
        uint32_t value = 0;
        conn().queryULong(sql, value);
        return value;
    }

    // The detail lines of EXPLAIN QUERY PLAN, joined by "\n".
    std::string queryPlan(xsqlite::DatabaseConn& on, const std::string& sql) {
        // Column 3 of SQLite's plan rows is the readable detail text. The connection is a
        // parameter, so a plan can also be taken on one other than conn().
        xsqlite::Statement plan("EXPLAIN QUERY PLAN " + sql, &on);
        std::string text;
        while (plan.fetch()) text += plan.getColumnStringData(3) + "\n";
        return text;
    }

    // The Debug switches the operations read.
    void setSwitch(const char* key, bool on) {
        // Switches add up in the one store: a second call with another key leaves the first in
        // force until the test ends.
        store.setBool("Debug", key, on);
        archive::setDebugStore(&store);
    }

    // The path is built from dir, so dir stays declared first; db is null until SetUp.
    testing_support::TempDir dir;
    tools::FilePath path{dir.file("archive.db")};
    std::unique_ptr<archive::DatabaseConn> db;
    config::MemoryStore store;

private:
    // SQL treats an empty string and NULL as different values, so the text columns go through here
    // to keep empty texts NULL.
    static void bindOrNull(xsqlite::Statement& statement, int position, const std::string& text) {
        if (text.empty()) {
            statement.bindNull(position);
        } else {
            statement.bindString(position, text);
        }
    }
};

}  // namespace archive_ops_test
