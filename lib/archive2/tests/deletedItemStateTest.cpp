// A deleted item's per-user state never reaches an item saved later, also
// when the per-user clean-up after the delete fails or never runs.

#include "archiveTestSupport.h"

#include "archive/feed.h"
#include "archive/item.h"
#include "xsqlite/exception.h"
#include "xsqlite/tests/killAtChange.h"

#include <chrono>
#include <thread>

namespace {

using archive2::ItemIdSet;
using archive2_test::numbered;

constexpr uint32_t kChannel = 1;

std::vector<uint32_t> saveItems(archive::DatabaseConn& db, const std::string& prefix, int count) {
    archive::Feed feed;
    feed.setParentId(kChannel);
    feed.setTimeCreated(1700000000);
    for (int n = 0; n < count; ++n) {
        auto item = std::make_unique<archive::Item>();
        const std::string id = prefix + std::to_string(n);
        item->setSecondaryItemId(id);
        item->setExternalItemId(id);
        item->setUrl("http://example.org/" + id);
        item->setTimeCreated(1700000000 + n);
        item->addContent(std::make_unique<archive::ItemContent>("body " + id, "text/html", "en"));
        item->setFingerprint(item->calcFingerprint());
        feed.getItems().add(std::move(item));
    }
    EXPECT_NE(db.saveFeedAs(feed), 0u);
    std::vector<uint32_t> ids;
    for (const archive::Item* item : feed.getItems().items()) ids.push_back(item->getItemId());
    return ids;
}

class DeletedItemState : public archive2_test::ArchiveTest {
protected:
    std::string userPath() const { return archive2::getArchive2DbPath(tools::FilePath(archivePath())).str(); }

    // Three items of the channel, viewed and flagged as new.
    std::vector<uint32_t> viewedAndNewItems() {
        const std::vector<uint32_t> ids = saveItems(*db, "old", 3);
        const ItemIdSet set(ids.begin(), ids.end());
        db->markItemsAsViewed(set);
        db->saveNewItems(kChannel, set);
        EXPECT_EQ(count("SELECT count(*) FROM viewed_items"), 3u);
        return ids;
    }

    // A delete whose clean-up and journal entry were both lost: the
    // per-user rows of its item and of ids never given out (900, 901) stay.
    void loseADeleteOfAnEarlierRun(uint32_t id) {
        xsqlite::DatabaseConn archive{tools::FilePath(archivePath())};
        archive.exec(numbered("DELETE FROM item WHERE item_id = ", id));
        xsqlite::DatabaseConn user{tools::FilePath(userPath())};
        user.exec("INSERT INTO viewed_items VALUES ( 900 )");
        user.exec("INSERT INTO new_items VALUES ( 1 , 901 )");
    }
    uint32_t leftRows() {
        return count("SELECT count(*) FROM viewed_items WHERE item_id = 900") +
               count("SELECT count(*) FROM new_items WHERE item_id = 901");
    }

    // Items saved after the delete start out neither viewed nor new, as
    // the per-user file and this process's caches tell it.
    void expectFreshItemsCarryNoState(const std::vector<uint32_t>& oldIds) {
        const std::vector<uint32_t> ids = saveItems(*db, "new", 3);
        for (uint32_t id : ids) {
            EXPECT_EQ(std::count(oldIds.begin(), oldIds.end(), id), 0) << "id " << id << " given out again";
            EXPECT_FALSE(db->isViewedItem(id)) << id;
            EXPECT_FALSE(hasViewedRow(id)) << id;
            EXPECT_EQ(count(numbered("SELECT count(*) FROM new_items WHERE item_id = ", id)), 0u) << id;
        }
        ItemIdSet newItems;
        db->getNewItems(kChannel, newItems);
        for (uint32_t id : ids) EXPECT_EQ(newItems.count(id), 0u) << id;
        // Another object on the same files (another thread's, or the next
        // start's) agrees, and the rows the clean-up left are gone by now.
        archive2::ArchiveDb other(archivePath());
        for (uint32_t id : ids) EXPECT_FALSE(other.isViewedItem(id)) << id;
        for (uint32_t id : oldIds) {
            EXPECT_FALSE(hasViewedRow(id)) << id;
            EXPECT_FALSE(other.isViewedItem(id)) << id;
            EXPECT_EQ(count(numbered("SELECT count(*) FROM new_items WHERE item_id = ", id)), 0u) << id;
        }
        newItems.clear();
        other.getNewItems(kChannel, newItems);
        EXPECT_TRUE(newItems.empty());
        uint32_t pending = 99;
        other.getMainConn().queryULong("SELECT count(*) FROM deleted_item_journal", pending);
        EXPECT_EQ(pending, 0u);
    }
};

TEST_F(DeletedItemState, CleanUpAfterADeleteEmptiesTheJournal) {
    const std::vector<uint32_t> oldIds = viewedAndNewItems();
    db->deleteContentForParent(kChannel);
    EXPECT_EQ(count("SELECT count(*) FROM viewed_items"), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM new_items"), 0u);
    uint32_t pending = 99;
    db->getMainConn().queryULong("SELECT count(*) FROM deleted_item_journal", pending);
    EXPECT_EQ(pending, 0u);
    expectFreshItemsCarryNoState(oldIds);
}

TEST_F(DeletedItemState, LockedUserFileDuringTheDelete) {
    const std::vector<uint32_t> oldIds = viewedAndNewItems();
    {
        // Another process holds the per-user file: the clean-up after the
        // archive's delete fails.
        xsqlite::DatabaseConn holder{tools::FilePath(userPath())};
        holder.beginTransaction();
        std::string what = "(no error)";
        try {
            db->deleteContentForParent(kChannel);
        } catch (const xsqlite::Exception& e) {
            // The error says which file is locked, with SQLite's code.
            EXPECT_EQ(e.getErrorCode(), 5);
            what = e.what();
        }
        EXPECT_NE(what.find(userPath()), std::string::npos) << what;
        EXPECT_NE(what.find("locked"), std::string::npos) << what;
        holder.rollbackTransaction();
    }
    EXPECT_EQ(db->getFeedItemCount(kChannel), 0u);
    expectFreshItemsCarryNoState(oldIds);
}

// The child of the case below: deletes the channel's content of the
// archive at the path it is given.
TEST(DeletedItemStateChild, DISABLED_DeletesTheChannel) {
    xsqlite_test::childWork([](const std::string& path) {
        // Waits out the held per-user file until it is killed.
        xsqlite::setDefaultBusyTimeout(120);
        archive2::ArchiveDb archive{tools::FilePath(path)};
        archive.deleteContentForParent(kChannel);
        return 0;
    });
}

TEST_F(DeletedItemState, ProcessKilledBetweenTheDeleteAndTheCleanUp) {
    const std::vector<uint32_t> oldIds = viewedAndNewItems();
    db.reset();

    bool deleted = false;
    {
        // The per-user file is held, so the child stops in its clean-up,
        // right after the archive's delete (with its journal entry) has
        // committed; it dies there.
        xsqlite::DatabaseConn holder{tools::FilePath(userPath())};
        holder.beginTransaction();
        xsqlite_test::ChildCase child("DeletedItemStateChild.DISABLED_DeletesTheChannel", archivePath(), 0);
        xsqlite::DatabaseConn archive{tools::FilePath(archivePath())};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!deleted && std::chrono::steady_clock::now() < until) {
            uint32_t items = 1;
            archive.queryULong(numbered("SELECT count(*) FROM item WHERE parent_id = ", kChannel), items);
            deleted = items == 0;
            if (!deleted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        child.kill();
        const xsqlite_test::KilledAtChange outcome = child.wait();
        EXPECT_TRUE(outcome.killed) << "the child ended on its own";
        holder.rollbackTransaction();
    }
    ASSERT_TRUE(deleted);

    db = std::make_unique<archive2::ArchiveDb>(archivePath());
    expectFreshItemsCarryNoState(oldIds);
}

TEST_F(DeletedItemState, RowsOfItemsThatAreGoneWithoutAJournalEntryGoAtOpen) {
    const std::vector<uint32_t> ids = viewedAndNewItems();
    db.reset();
    loseADeleteOfAnEarlierRun(ids[0]);
    archive2::internal::resetViewedItemCacheClaim();  // as at a new start
    db = std::make_unique<archive2::ArchiveDb>(archivePath());
    EXPECT_EQ(count("SELECT count(*) FROM viewed_items WHERE item_id NOT IN ( " + numbered("", ids[1]) + " , " +
                    numbered("", ids[2]) + " )"),
              0u);
    EXPECT_EQ(count("SELECT count(*) FROM new_items WHERE item_id NOT IN ( " + numbered("", ids[1]) + " , " +
                    numbered("", ids[2]) + " )"),
              0u);
    EXPECT_FALSE(db->isViewedItem(ids[0]));
    // The rows of items that are still there stay.
    EXPECT_TRUE(db->isViewedItem(ids[1]));
    EXPECT_TRUE(db->isViewedItem(ids[2]));
    EXPECT_EQ(count("SELECT count(*) FROM new_items"), 2u);
}

// The rows such a delete left are an earlier run's: the walk over every
// per-user row that finds them runs at the first open of the archive in a
// process, not at each thread's connection, and again at the next start.
TEST_F(DeletedItemState, RowsWithoutItemsAreLookedForOncePerProcess) {
    const std::vector<uint32_t> ids = viewedAndNewItems();
    loseADeleteOfAnEarlierRun(ids[0]);
    {
        archive2::ArchiveDb secondThreads(archivePath());
        EXPECT_EQ(leftRows(), 2u) << "walked again by a later connection of the process";
    }
    archive2::internal::resetViewedItemCacheClaim();  // as at a new start
    archive2::ArchiveDb nextStarts(archivePath());
    EXPECT_EQ(leftRows(), 0u);
    EXPECT_TRUE(nextStarts.isViewedItem(ids[1]));
}

}  // namespace
