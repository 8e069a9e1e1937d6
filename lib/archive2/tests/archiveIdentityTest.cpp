// The per-user file's rows name items of one archive: when a new archive
// takes the old one's place under the same name, they never reach its
// items, whose ids start again at 1.

#include "archiveTestSupport.h"

#include "archive/feed.h"
#include "archive/item.h"

#include <filesystem>
#include <fstream>

namespace {

using archive2::ItemIdSet;

// All items and queries of these tests use this one channel, so the ids a fresh archive hands out
// depend on nothing but the number of items saved.
constexpr uint32_t kChannel = 1;

// Saves one feed of count items named prefix0, prefix1 and so on, and returns their ids in feed
// order. The ids are read back from the Item objects, which have them once saveFeedAs is through,
// so the loop over the feed has to follow the save.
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
        item->addContent(std::make_unique<archive::ItemContent>("body " + id, "text/html", "en"));
        item->setFingerprint(item->calcFingerprint());
        feed.getItems().add(std::move(item));
    }
    EXPECT_NE(db.saveFeedAs(feed), 0u);
    std::vector<uint32_t> ids;
    for (const archive::Item* item : feed.getItems().items()) ids.push_back(item->getItemId());
    return ids;
}

// SQLite keeps -wal and -shm files beside a database in WAL mode, and ones left from the old file
// must not meet its replacement. Call this with the connections closed. A file that is not there
// is no error for std::filesystem::remove.
void removeJournals(const std::string& path) {
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
}

class ArchiveIdentity : public archive2_test::ArchiveTest {
protected:
    std::string userPath() const { return archive2::getArchive2DbPath(tools::FilePath(archivePath())).str(); }

    // Five items of the channel, viewed and flagged as new.
    std::vector<uint32_t> viewedAndNewItems() {
        const std::vector<uint32_t> ids = saveItems(*db, "old", 5);
        const ItemIdSet set(ids.begin(), ids.end());
        db->markItemsAsViewed(set);
        db->saveNewItems(kChannel, set);
        return ids;
    }

    // Asks in three ways, as they can disagree: isViewedItem may answer from memory, hasViewedRow
    // reads the table, and getNewItems gives the channel's flagged set. The set is fetched once
    // before the loop.
    void expectViewedAndNew(const std::vector<uint32_t>& ids, bool expected, const char* what) {
        ItemIdSet newItems;
        db->getNewItems(kChannel, newItems);
        for (uint32_t id : ids) {
            EXPECT_EQ(db->isViewedItem(id), expected) << what << ": item " << id;
            EXPECT_EQ(hasViewedRow(id), expected) << what << ": item " << id;
            EXPECT_EQ(newItems.count(id), expected ? 1u : 0u) << what << ": item " << id;
        }
    }
};

TEST_F(ArchiveIdentity, ANewArchiveUnderTheSameNameGetsNoneOfTheOldViewedOrNewRows) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> replace;
    } cases[] = {
        {"emptied to 0 bytes", [](const std::string& path) { std::ofstream(path, std::ios::trunc); }},
        {"an SQLite file without tables",
         [](const std::string& path) {
             // The old file goes first, so that createDatabase starts a new one. The reset closes
             // it at once and leaves a database that has no tables yet.
             std::filesystem::remove(path);
             xsqlite::DatabaseConn::createDatabase(tools::FilePath(path)).reset();
         }},
        {"another archive copied over it",
         [](const std::string& path) {
             // The reset closes the other archive before it is copied, so its content is in the
             // one file that copy_file takes. The folder goes away when the lambda returns.
             testing_support::TempDir other;
             archive::createArchiveDatabase(tools::FilePath(other.file("archive.db"))).reset();
             std::filesystem::copy_file(other.file("archive.db"), path,
                                        std::filesystem::copy_options::overwrite_existing);
         }},
    };
    for (const Case& c : cases) {
        // The first round uses the archive from SetUp; later rounds find db empty, as each round
        // ends with a reset. Just the archive and its journals are removed here, so the per-user
        // file of the round before is still in place.
        if (!db) {
            std::filesystem::remove(archivePath());
            removeJournals(archivePath());
            db = archive2::createArchiveDb(tools::FilePath(archivePath()));
        }
        const std::vector<uint32_t> oldIds = viewedAndNewItems();
        expectViewedAndNew(oldIds, true, c.what);
        // The connection is closed before the files under it are swapped.
        db.reset();
        removeJournals(archivePath());
        c.replace(archivePath());

        db = std::make_unique<archive2::ArchiveDb>(archivePath());
        EXPECT_EQ(count("SELECT count(*) FROM viewed_items"), 0u) << c.what;
        EXPECT_EQ(count("SELECT count(*) FROM new_items"), 0u) << c.what;
        const std::vector<uint32_t> ids = saveItems(*db, "new", 5);
        // Equal ids give the next check its meaning: with other ids it would pass even if the old
        // rows were still there.
        EXPECT_EQ(ids, oldIds) << c.what << ": the new archive gives the same ids out again";
        expectViewedAndNew(ids, false, c.what);
        // The per-user file now belongs to the new archive.
        db->markItemsAsViewed(ItemIdSet(ids.begin(), ids.end()));
        // A second open of the same archive has to keep the rows just written, so dropping them at
        // each open would fail here.
        db.reset();
        db = std::make_unique<archive2::ArchiveDb>(archivePath());
        for (uint32_t id : ids) EXPECT_TRUE(db->isViewedItem(id)) << c.what << ": item " << id;
        db.reset();
    }
}

TEST_F(ArchiveIdentity, FilesFromBeforeIdentitiesKeepTheirRowsAndAreTrackedFromThen) {
    const std::vector<uint32_t> ids = viewedAndNewItems();
    db.reset();
    // What a profile written before identities were kept looks like.
    for (const std::string& path : {archivePath(), userPath()}) {
        xsqlite::DatabaseConn conn{tools::FilePath(path)};
        conn.exec("DROP TABLE archive_identity");
    }
    archive2::internal::resetViewedItemCacheClaim();  // as at a new start
    db = std::make_unique<archive2::ArchiveDb>(archivePath());
    expectViewedAndNew(ids, true, "after the first open");
    db.reset();
    // The first open had no identities to compare. If it left the two files with ones that differ,
    // this open would take the archive for a new one and drop the rows.
    db = std::make_unique<archive2::ArchiveDb>(archivePath());
    expectViewedAndNew(ids, true, "after the second open");
    db.reset();

    // From then on a new archive under the name is told apart.
    removeJournals(archivePath());
    std::ofstream(archivePath(), std::ios::trunc).close();
    db = std::make_unique<archive2::ArchiveDb>(archivePath());
    EXPECT_EQ(count("SELECT count(*) FROM viewed_items"), 0u);
    expectViewedAndNew(saveItems(*db, "new", 5), false, "in the new archive");
}

}  // namespace
