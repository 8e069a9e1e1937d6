/*
 * Runs the worker that recomputes item fingerprints on a temporary user's archive and checks what
 * it leaves in the database. A test prepares the stored state through a direct connection, selects
 * the user on a test page, starts the worker and joins it before reading any result. Expected
 * values come from the engine's own calculation, so no hash is written down here. The page's sink
 * records messages by kind, such as box, finished and bar.
 */
#include "adminTestSupport.h"

#include "admin/core/workers.h"

#include <gtest/gtest.h>

using namespace admin_test;

namespace {

// item_id|fingerprint of every item as the engine computes it now.
std::vector<std::string> ruleFingerprints(const TestUser& user) {
    auto db = archive2::ArchiveDb::create(tools::FilePath(user.archivePath()));
    std::vector<std::string> rows;
    // Sorted by id like storedFingerprints(), so the two lists can be compared as a whole.
    for (const std::string& id : queryRows(user.archivePath(), "SELECT item_id FROM item ORDER BY item_id")) {
        std::unique_ptr<archive::Item> item = db->loadItem(static_cast<uint32_t>(std::stoul(id)), true);
        rows.push_back(id + "|" + item->calcFingerprint());
    }
    return rows;
}

std::vector<std::string> storedFingerprints(const TestUser& user) {
    return queryRows(user.archivePath(), "SELECT item_id, item_fingerprint FROM item ORDER BY item_id");
}

std::vector<std::string> history(const TestUser& user) {
    // Sorting by all three columns keeps the comparison independent of the order in which rows are
    // stored.
    return queryRows(user.archivePath(),
                     "SELECT parent_id, secondary_item_id, item_fingerprint FROM item_history ORDER BY 1, 2, 3");
}

// Gives every item (and its history rows) a fingerprint of an older rule.
void scramble(const TestUser& user) {
    xsqlite::DatabaseConn conn{tools::FilePath(user.archivePath())};
    // History goes first because its rows find their item through the fingerprint both still
    // share. With item updated first, the subquery would match nothing and set NULL.
    conn.exec("UPDATE item_history SET item_fingerprint = 'old-' || ( SELECT item_id FROM item WHERE "
              "item.item_fingerprint = item_history.item_fingerprint )");
    conn.exec("UPDATE item SET item_fingerprint = 'old-' || item_id");
}

bool tempIndexExists(const TestUser& user) {
    return queryOne(user.archivePath(),
                    "SELECT count(*) FROM sqlite_master WHERE name = 'tmp_item_history_index'") != "0";
}

}  // namespace

TEST(AdminRebuildItemHashes, EveryFingerprintFollowsTheRuleAndHistoryFollows) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 40, 10}, {2, 0}, {3, 25, 5}});
    const std::vector<std::string> rule = ruleFingerprints(user);
    const std::vector<std::string> historyBefore = history(user);
    ASSERT_EQ(rule, storedFingerprints(user));
    // 80 is the sum of the counts given to the user: 40 + 10 + 0 + 25 + 5.
    ASSERT_EQ(historyBefore.size(), 80u);
    scramble(user);
    // Without this check a worker that changes nothing could pass.
    ASSERT_NE(rule, storedFingerprints(user));

    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildItemHashesWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_EQ(t.sink.texts("finished"), (std::vector<std::string>{"The item hashes were rebuilt successfully."}));
    EXPECT_EQ(storedFingerprints(user), rule);
    EXPECT_EQ(history(user), historyBefore);
    EXPECT_FALSE(tempIndexExists(user));
    EXPECT_EQ(queryOne(user.archivePath(), "PRAGMA integrity_check"), "ok");
    // The channel without items: 0, then 100.
    const std::vector<std::string> bars = t.sink.texts("bar");
    EXPECT_EQ(bars, (std::vector<std::string>{"1 / 3 channels", "2 / 3 channels", "3 / 3 channels"}));
}

TEST(AdminRebuildItemHashes, CancelRollsBackTheChannelInProgressOnly) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 20}, {2, 30}});
    const std::vector<std::string> rule = ruleFingerprints(user);
    scramble(user);
    const std::vector<std::string> scrambled = storedFingerprints(user);
    TestPage t;
    t.select({&user});
    // Channel 2's writes begin after its 0 and its first item's message.
    int subCalls = 0;
    bool inSecond = false;
    t.sink.onSubProgress = [&](int position) {
        ++subCalls;
        // The first 100 ends channel 1. A later position from 11 to 99 falls inside channel 2,
        // when there are writes to undo.
        if (position == 100) inSecond = true;
        if (inSecond && position > 10 && position < 100) t.page.cancelRequest = true;
    };
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildItemHashesWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    // Index k holds item k + 1, so k < 20 covers channel 1 and the rest channel 2.
    const std::vector<std::string> stored = storedFingerprints(user);
    // Channel 1 (items 1..20) rewritten, channel 2 as it was.
    for (size_t k = 0; k < stored.size(); ++k) EXPECT_EQ(stored[k], k < 20 ? rule[k] : scrambled[k]) << k;
    EXPECT_FALSE(tempIndexExists(user));
}

TEST(AdminRebuildItemHashes, StaleTemporaryIndexOfAnInterruptedRunIsReplaced) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 5}});
    {
        xsqlite::DatabaseConn conn{tools::FilePath(user.archivePath())};
        // SQLite refuses a plain CREATE INDEX under a name already in use, so a leftover index
        // would stop a run that does not drop it first.
        conn.exec("CREATE INDEX tmp_item_history_index ON item_history ( parent_id )");
    }
    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildItemHashesWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_FALSE(tempIndexExists(user));
}
