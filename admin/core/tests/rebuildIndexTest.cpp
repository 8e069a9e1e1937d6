#include "adminTestSupport.h"

#include "admin/core/workers.h"
#include "archive/databaseConn.h"
#include "archive/item.h"
#include "search/index.h"
#include "search/searchSqlite.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

using namespace admin_test;

namespace {

std::string indexPath(const TestUser& user) { return user.folder() + "/Index/" + search::internal::kSearchDbName; }

// The latest revision of every item of the channels, as the archive names
// it: one item per secondary id, the newest.
std::vector<std::string> latestRevisions(const TestUser& user, const std::string& channels) {
    return queryRows(user.archivePath(),
                     "SELECT item_id FROM ( SELECT item_id, MAX(time_created) FROM item WHERE parent_id IN ( " +
                         channels + " ) GROUP BY parent_id, secondary_item_id ) ORDER BY item_id");
}

}  // namespace

TEST(AdminRebuildIndex, IndexHoldsTheLatestRevisionsOfTheChannelsNotExcluded) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 30, 10}, {2, 20, 0, true}, {3, 15, 15}});
    // An old index with a stray row goes.
    std::filesystem::create_directories(user.folder() + "/Index");
    TestUser::writeFile(user.folder() + "/Index/leftover.txt", "x");
    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildIndexWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_EQ(t.sink.texts("finished"), (std::vector<std::string>{"The search index was rebuilt successfully."}));
    EXPECT_FALSE(std::filesystem::exists(user.folder() + "/Index/leftover.txt"));

    const std::vector<std::string> expected = latestRevisions(user, "1, 3");
    ASSERT_EQ(expected.size(), 45u);
    // Revisions exist: the archive holds more rows than the index may.
    EXPECT_EQ(queryOne(user.archivePath(), "SELECT count(*) FROM item"), "90");
    EXPECT_EQ(queryRows(indexPath(user), "SELECT item_id FROM searchable ORDER BY CAST(item_id AS INTEGER)"), expected);
    // The latest texts are what a search finds.
    EXPECT_EQ(queryOne(indexPath(user), "SELECT count(*) FROM searchable WHERE searchable MATCH 'wombat2'"), "25");
    EXPECT_EQ(queryOne(indexPath(user), "SELECT count(*) FROM searchable WHERE searchable MATCH 'wombat1'"), "20");
    EXPECT_EQ(queryOne(indexPath(user), "PRAGMA integrity_check"), "ok");
    // Each row holds the texts the index makes of the item as the archive
    // loads it alone (the rebuild reads whole channels and makes the texts
    // on other threads).
    {
        archive::DatabaseConn archive{tools::FilePath(user.archivePath())};
        xsqlite::DatabaseConn index{tools::FilePath(indexPath(user))};
        xsqlite::PooledStatement rows(index, "SELECT item_id, parent_id, tstamp, item_url, item_title, "
                                             "item_description FROM searchable");
        size_t checked = 0;
        while (rows->fetch()) {
            std::unique_ptr<archive::Item> item =
                archive.loadItem(static_cast<uint32_t>(std::stoul(rows->getColumnStringData(0))), true);
            const search::Index::PreparedItem texts = search::Index::prepareItem(*item);
            EXPECT_EQ(rows->getColumnStringData(2), std::to_string(texts.timeCreated));
            EXPECT_EQ(rows->getColumnStringData(3), texts.url);
            EXPECT_EQ(rows->getColumnStringData(4), texts.title);
            EXPECT_EQ(rows->getColumnStringData(5), texts.description);
            EXPECT_FALSE(texts.description.empty());
            ++checked;
        }
        EXPECT_EQ(checked, expected.size());
    }

    // "i / n channels" for every channel indexed, the excluded one counted
    // but not shown.
    EXPECT_EQ(t.sink.texts("bar"), (std::vector<std::string>{"1 / 3 channels", "3 / 3 channels"}));
    const std::vector<std::string> captions = t.sink.texts("progress");
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Indexing Channel 1..."), captions.end());
    EXPECT_EQ(std::find(captions.begin(), captions.end(), "Indexing Channel 2..."), captions.end());
}

TEST(AdminRebuildIndex, SubProgressTextsCountOverTheRun) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 150}});
    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildIndexWorkerThread, true, true));
    admin::joinWorker(t.page);
    // startWorker's reset, the channel's 0, one per item (150 items: step
    // 1), the channel's 100.
    const std::vector<SinkCall> sub = t.sink.of("sub");
    ASSERT_EQ(sub.size(), 153u);
    EXPECT_FALSE(sub[2].hasText);
    EXPECT_EQ(sub[3].text, "Indexed 1 item");
    EXPECT_EQ(sub[4].text.rfind("Indexed 2 items (", 0), 0u) << sub[4].text;
    EXPECT_EQ(sub[151].position, 100);
    EXPECT_EQ(queryOne(indexPath(user), "SELECT count(*) FROM searchable"), "150");
}

TEST(AdminRebuildIndex, AnUnreadableChannelFileDoesNotStopTheRebuild) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 5}});
    // Channel files that cannot be read (a link to nothing, bytes that are
    // no INI file): their stores are empty, channel 0 has no items, and
    // the action goes on.
    std::filesystem::create_symlink(user.folder() + "/nowhere", user.folder() + "/Channels/dangling.channel");
    TestUser::writeFile(user.folder() + "/Channels/garbage.channel", std::string("\0\xff\xfe[[[\n\x01", 9));
    TestPage t;
    t.select({&user});
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildIndexWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    EXPECT_EQ(queryOne(indexPath(user), "SELECT count(*) FROM searchable"), "5");
}

TEST(AdminRebuildIndex, ACancelStopsAtTheNextItemAndKeepsWhatWasIndexed) {
    testing_support::TempDir dir;
    TestUser user(dir.path(), "reader", {{1, 60}, {2, 60}, {3, 60}});
    TestPage t;
    t.select({&user});
    // Sub-progress calls: startWorker's reset, channel 1's 0, its 60 items
    // and its 100, channel 2's 0; the 10th item of channel 2 asks to cancel.
    int calls = 0;
    t.sink.onSubProgress = [&](int) {
        if (++calls == 1 + 62 + 1 + 10) t.page.cancelRequest = true;
    };
    ASSERT_TRUE(admin::startWorker(t.page, nullptr, std::string(), admin::rebuildIndexWorkerThread, true, true));
    admin::joinWorker(t.page);
    EXPECT_TRUE(t.sink.texts("box").empty());
    // The item that saw the request is indexed, the next one is not, and
    // every batch handed to the index before the cancel is in it.
    EXPECT_EQ(queryOne(indexPath(user), "SELECT count(*) FROM searchable WHERE parent_id = '1'"), "60");
    EXPECT_EQ(queryRows(indexPath(user), "SELECT item_id FROM searchable WHERE parent_id = '2' ORDER BY rowid"),
              queryRows(user.archivePath(),
                        "SELECT item_id FROM item WHERE parent_id = 2 ORDER BY time_created, "
                        "item_id LIMIT 10"));
    EXPECT_EQ(queryOne(indexPath(user), "SELECT count(*) FROM searchable WHERE parent_id = '3'"), "0");
    const std::vector<std::string> captions = t.sink.texts("progress");
    EXPECT_EQ(std::find(captions.begin(), captions.end(), "Indexing Channel 3..."), captions.end());
    EXPECT_EQ(queryOne(indexPath(user), "PRAGMA integrity_check"), "ok");
}
