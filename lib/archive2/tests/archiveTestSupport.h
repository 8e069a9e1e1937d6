/*
 * Gives each test a new archive in a temporary folder and opens it as db, with the viewed item
 * cache on unless a fixture overrides useCache(). The cache switch and its claim belong to the
 * process, not to one object, so SetUp sets them before the archive is opened and TearDown puts
 * them back after it is closed. The helpers insert items and feeds through the main connection and
 * read per-user tables through the user connection. They go past the archive's own methods, so a
 * test can compare what those methods answer with what the tables hold.
 */
#pragma once
// A fresh archive with its per-user file in a temporary folder, and ways
// to put items and feeds into it directly.

#include "archive/archiveSupport.h"
#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbInternal.h"
#include "archive2/viewedItemCache.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace archive2_test {

// prefix followed by the number (appended, which keeps g++ 12's false
// -Wrestrict of "x" + std::to_string away).
inline std::string numbered(const char* prefix, uint64_t number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        archive::DatabaseConn::registerSqlFunctions();
        archive2::internal::resetViewedItemCacheClaim();
        archive2::setViewedItemCacheEnabled(useCache());
        db = archive2::createArchiveDb(tools::FilePath(archivePath()));
    }
    void TearDown() override {
        db.reset();
        archive2::setViewedItemCacheEnabled(false);
        archive2::internal::resetViewedItemCacheClaim();
    }
    virtual bool useCache() const { return true; }

    std::string archivePath() const { return dir.file("archive.db"); }

    // Returns the new item's id.
    uint32_t addItem(uint32_t parentId, const std::string& externalId, const std::string& url,
                     const std::string& secondaryId = std::string(), int64_t created = 0) {
        xsqlite::DatabaseConn& conn = db->getMainConn();
        xsqlite::Statement insert(
            "INSERT INTO item ( external_item_id , secondary_item_id , parent_id , item_url , time_created ) VALUES ( "
            "?1 , ?2 , ?3 , ?4 , ?5 )",
            &conn);
        // An empty external id is left unbound, which SQLite stores as NULL, so the item has no
        // external id rather than an empty one.
        if (!externalId.empty()) insert.bindString(1, externalId);
        // Items without a given secondary id get s1, s2, s3 and so on, counted per test. A call
        // that passes one uses up no number, and passing an earlier one makes a further revision
        // of that item.
        insert.bindString(2, secondaryId.empty() ? numbered("s", nextSecondary++) : secondaryId);
        insert.bindULong(3, parentId);
        insert.bindString(4, url);
        insert.bindTime(5, created ? created : static_cast<int64_t>(std::time(nullptr)));
        insert.exec();
        return conn.getLastInsertRowId();
    }
    void addFeed(uint32_t parentId, const std::vector<uint32_t>& itemIds) {
        xsqlite::Statement insert("INSERT INTO feed ( parent_id , time_created , feed_items ) VALUES ( ?1 , ?2 , ?3 )",
                                  &db->getMainConn());
        const std::vector<uint8_t> packed = archive::packFeedItemIds(itemIds);
        insert.bindULong(1, parentId);
        insert.bindTime(2, static_cast<int64_t>(std::time(nullptr)));
        insert.bindBlob(3, packed);
        insert.exec();
    }
    // Runs on the user connection, so the SQL names per-user tables such as viewed_items.
    uint32_t count(const std::string& sql) {
        uint32_t n = 0;
        db->getUserConn().queryULong(sql, n);
        return n;
    }
    bool hasViewedRow(uint32_t itemId) {
        return count(std::string("SELECT count(*) FROM viewed_items WHERE item_id = ") + std::to_string(itemId)) != 0;
    }
    // Every state the cache knows matches the database.
    void expectCacheAgrees(const std::set<uint32_t>& ids) {
        archive2::ViewedItemCache* cache = db->getViewedItemCache();
        ASSERT_NE(cache, nullptr);
        for (uint32_t id : ids) {
            bool viewed = false;
            // Ids the cache does not know are passed over: knowing nothing is allowed, a wrong
            // state is not.
            if (cache->getViewedState(id, viewed)) {
                EXPECT_EQ(viewed, hasViewedRow(id)) << "item " << id;
            }
        }
    }

    // Declared before db, so the folder outlives the open archive when the members are destroyed
    // in reverse order.
    testing_support::TempDir dir;
    std::unique_ptr<archive2::ArchiveDb> db;
    int nextSecondary = 1;
};

}  // namespace archive2_test
