// The hot queries of saving and loading use the archive's indexes.

#include "archiveFixture.h"

#include <gtest/gtest.h>

using archive_test::ArchiveFiles;

namespace {

// Asks SQLite how it would run the query, without running it. Column 3 of each EXPLAIN QUERY PLAN
// row is the readable detail. Each detail ends with a line break here, which the check for a plain
// table scan relies on.
std::string planOf(xsqlite::DatabaseConn& conn, const std::string& sql) {
    xsqlite::Statement explain("EXPLAIN QUERY PLAN " + sql, &conn);
    std::string plan;
    while (explain.fetch()) plan += explain.getColumnStringData(3) + "\n";
    return plan;
}

}  // namespace

// Compares plan texts, not times, so the result doesn't depend on the machine. The queries are
// written out here with their literals, so a change to a query in the archive code has to be
// repeated in this table for the test to go on covering it.
TEST(QueryPlanTest, HotQueriesSearchThroughIndexes) {
    ArchiveFiles a;
    // Some rows, so that the planner sees real tables.
    for (uint32_t parent = 1; parent <= 5; ++parent) {
        // Five channels of 40 items. The prefix differs for each channel, "p1-" to "p5-", so their
        // items differ as well.
        auto feed = archive_test::makeFeed(parent, 40, std::string("p") + std::to_string(parent) + "-");
        a.db->saveFeedAs(*feed);
    }
    // The program never runs ANALYZE, but the sqlite3 tool or a .pragma file
    // may have: the plans must hold with and without statistics.
    for (const char* analyze : {"", "ANALYZE"}) {
        // The pass without statistics has to come first: ANALYZE stores its results in the
        // database, where they stay for the plans that follow.
        if (*analyze) a.db->getMainConn().exec(analyze);
        // The index text is a fragment of the plan, and its wording matters. COVERING means that
        // the index alone answers the query, without reading table rows. A part such as
        // (parent_id=?) names the columns the search narrows by, so an index used merely for its
        // order would not match. In the joins, CROSS JOIN makes SQLite keep json_each as the outer
        // loop and look up each of its values in turn.
        struct Case {
            const char* what;
            std::string sql;
            std::string index;
        } cases[] = {
            {"item by id", "SELECT * FROM item WHERE item_id = 5", "USING INTEGER PRIMARY KEY"},
            {"item contents", "SELECT * FROM item_content WHERE item_id = 5", "USING INDEX item_content_index"},
            {"item summaries", "SELECT * FROM item_summary WHERE item_id = 5", "USING INDEX item_summary_index"},
            {"feed items", "SELECT feed_items FROM feed WHERE feed_id = 3", "USING INTEGER PRIMARY KEY"},
            {"last feed", "SELECT max(feed_id) FROM feed WHERE parent_id = 3", "USING COVERING INDEX feed_index"},
            {"channel walk",
             "SELECT item_id , secondary_item_id , external_item_id , item_fingerprint , item_url  FROM item WHERE "
             "parent_id = 3 ORDER BY time_created DESC , item_id",
             "USING INDEX item_index (parent_id=?)"},
            {"channel items oldest first",
             "SELECT item_id FROM item INDEXED BY item_index WHERE parent_id = 3 ORDER BY time_created",
             "USING INDEX item_index (parent_id=?)"},
            {"channel items with their secondary ids",
             "SELECT item_id , secondary_item_id , time_created FROM item INDEXED BY item_index WHERE parent_id = 3 "
             "ORDER BY time_created",
             "USING INDEX item_index (parent_id=?)"},
            {"a run of channel items",
             "SELECT i.item_id , i.external_item_id , i.secondary_item_id , i.item_url , i.time_created , "
             "i.item_fingerprint , i.metadata FROM json_each( '[1,2]' ) AS r CROSS JOIN item AS i ON i.item_id = "
             "r.value",
             "USING INTEGER PRIMARY KEY"},
            {"a run's contents",
             "SELECT p.item_id , p.seq_no , p.media_type , p.language_tag , p.content FROM json_each( '[1,2]' ) AS r "
             "CROSS JOIN item_content AS p ON p.item_id = r.value",
             "USING INDEX item_content_index (item_id=?)"},
            {"a run's summaries",
             "SELECT p.item_id , p.seq_no , p.media_type , p.language_tag , p.summary FROM json_each( '[1,2]' ) AS r "
             "CROSS JOIN item_summary AS p ON p.item_id = r.value",
             "USING INDEX item_summary_index (item_id=?)"},
            {"a range of channel items",
             "SELECT item_id , external_item_id , secondary_item_id , item_url , time_created , item_fingerprint , "
             "metadata FROM item WHERE item_id BETWEEN 5 AND 70",
             "USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"},
            {"a range's contents",
             "SELECT item_id , seq_no , media_type , language_tag , content FROM item_content WHERE item_id BETWEEN 5 "
             "AND 70",
             "USING INDEX item_content_index (item_id>? AND item_id<?)"},
            {"a range's summaries",
             "SELECT item_id , seq_no , media_type , language_tag , summary FROM item_summary WHERE item_id BETWEEN 5 "
             "AND 70",
             "USING INDEX item_summary_index (item_id>? AND item_id<?)"},
            {"duplicates",
             "SELECT i.item_fingerprint , i.item_id FROM json_each( '[\"a\",\"b\"]' ) AS j CROSS JOIN item AS i ON "
             "i.item_fingerprint = j.value AND i.parent_id = 3",
             "USING COVERING INDEX item_index2 (item_fingerprint=? AND parent_id=?)"},
            {"history",
             "SELECT h.parent_id , h.item_fingerprint , h.secondary_item_id FROM json_each( '[\"a\"]' ) AS j CROSS "
             "JOIN item_history AS h ON h.secondary_item_id = j.value AND h.parent_id = 3 UNION ALL SELECT "
             "h.parent_id , h.item_fingerprint , h.secondary_item_id FROM json_each( '[\"a\"]' ) AS j CROSS JOIN "
             "item_history AS h ON h.secondary_item_id = j.value AND h.parent_id IS NULL",
             "USING COVERING INDEX item_history_index (parent_id=? AND secondary_item_id=?)"},
            {"history without imported rows",
             "SELECT h.parent_id , h.item_fingerprint , h.secondary_item_id FROM json_each( '[\"a\"]' ) AS j CROSS "
             "JOIN item_history AS h ON h.secondary_item_id = j.value AND h.parent_id = 3",
             "USING COVERING INDEX item_history_index (parent_id=? AND secondary_item_id=?)"},
            {"any imported history row", "SELECT 1 FROM item_history WHERE parent_id IS NULL LIMIT 1",
             "COVERING INDEX item_history_index"},
            {"any item of a channel", "SELECT 1 FROM item WHERE parent_id = 3 LIMIT 1",
             "COVERING INDEX item_index (parent_id=?)"},
            {"any history row of a channel", "SELECT 1 FROM item_history WHERE parent_id = 3 LIMIT 1",
             "COVERING INDEX item_history_index"},
        };
        for (const Case& c : cases) {
            // Planned on the connection that ran ANALYZE, so the second pass sees the new
            // statistics.
            const std::string plan = planOf(a.db->getMainConn(), c.sql);
            // The whole plan goes into the message, since the wording may differ between SQLite
            // releases and the reader then needs to see what was chosen.
            EXPECT_NE(plan.find(c.index), std::string::npos) << c.what << " " << analyze << ":\n" << plan;
            // The line break limits this to a scan that uses no index: "SCAN item USING INDEX ..."
            // goes on after the table name and doesn't match.
            EXPECT_EQ(plan.find("SCAN item\n"), std::string::npos) << c.what << ":\n" << plan;
            // A temporary index built and freed at every save costs more
            // than the lookups themselves.
            EXPECT_EQ(plan.find("LIST SUBQUERY"), std::string::npos) << c.what << ":\n" << plan;
        }
    }
}
