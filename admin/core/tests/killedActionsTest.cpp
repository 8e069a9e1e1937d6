// A process killed in the middle of an action, then a second run: the
// archive and the index end as after one whole run.

#include "adminTestSupport.h"

#include "admin/core/workers.h"
#include "search/searchSqlite.h"
#include "testing/killedChild.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace admin_test;

namespace {

// Runs the action in a child that kills itself at the sink's call number
// `at` of the kind given ("sub" or "progress"); then runs it whole here.
void killThenRerun(TestUser& user, admin::ThreadProcedure procedure, const std::string& kind, int at) {
    const testing_support::ChildOutcome outcome = testing_support::runInChildKilledAfter(
        [&] {
            struct KillingSink : RecordingSink {
                std::string kind;
                int at = 0, seen = 0;
                void hit(const char* k) {
                    if (kind == k && ++seen == at) ::raise(SIGKILL);
                }
                void subProgress(int position, const char* text) override {
                    hit("sub");
                    RecordingSink::subProgress(position, text);
                }
                void progress(int position, const char* text) override {
                    hit("progress");
                    RecordingSink::progress(position, text);
                }
            } sink;
            sink.kind = kind;
            sink.at = at;
            TestPage t;
            t.page.sink = &sink;
            t.select({&user});
            admin::startWorker(t.page, nullptr, std::string(), procedure, true, true);
            admin::joinWorker(t.page);
            return 0;
        },
        std::chrono::microseconds(-1));
    ASSERT_FALSE(outcome.exitedZero) << "the child ran to its end";
    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), procedure, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_EQ(queryOne(user.archivePath(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryOne(user.archivePath(), "SELECT count(*) FROM item"), "700");
}

std::vector<ChannelSpec> channels() { return {{1, 200, 50}, {2, 250}, {3, 150, 50}}; }

}  // namespace

TEST(AdminKilledActions, RehashKilledInsideAChannelsTransaction) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", channels());
    const std::vector<std::string> rule = queryRows(user.archivePath(), "SELECT item_fingerprint FROM item ORDER BY item_id");
    {
        xsqlite::DatabaseConn conn{tools::FilePath(user.archivePath())};
        conn.exec("UPDATE item SET item_fingerprint = 'old-' || item_id");
    }
    // The second channel's writes are under way at the kill.
    killThenRerun(user, admin::rebuildItemHashesWorkerThread, "sub", 130);
    EXPECT_EQ(queryRows(user.archivePath(), "SELECT item_fingerprint FROM item ORDER BY item_id"), rule);
    EXPECT_EQ(queryOne(user.archivePath(), "SELECT count(*) FROM sqlite_master WHERE name = 'tmp_item_history_index'"),
              "0");
}

TEST(AdminKilledActions, RebuildKilledInTheMiddleOfAChannel) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", channels());
    killThenRerun(user, admin::rebuildIndexWorkerThread, "sub", 200);
    const std::string index = user.folder() + "/Index/" + search::internal::kSearchDbName;
    EXPECT_EQ(queryOne(index, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryOne(index, "SELECT count(*) FROM searchable"), "600");
    EXPECT_EQ(queryOne(index, "SELECT count(DISTINCT item_id) FROM searchable"), "600");
}

TEST(AdminKilledActions, OptimizeKilledBetweenTwoVacuums) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", channels());
    // The second "Defragmenting" line: the archive is vacuumed, its log
    // not yet checkpointed.
    killThenRerun(user, admin::optimizeArchiveWorkerThread, "progress", 5);
    EXPECT_TRUE(std::filesystem::exists(user.folder() + "/OptimizeResults.html"));
}
