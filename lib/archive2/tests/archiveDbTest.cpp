// The per-user archive's files, schema and maintenance, its workpad items
// and the per-thread cache of archive objects.

#include "archiveTestSupport.h"

#include "archive/exception.h"
#include "archive2/archiveAnalyzeResults.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadConfig.h"
#include "platform/threadId.h"
#include "xsqlite/exception.h"

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

namespace {

using archive2::WorkpadItem;
using archive2_test::ArchiveTest;
using tools::TextVal;

// Runs the per-user archive on files in temporary directories: its creation and upkeep, the
// workpad items, the cache of archive objects per thread and the analysis of viewed items. The
// fixtures build on ArchiveTest and its open db, and the tests check results both through
// ArchiveDb and by SQL on its connections. Where a test closes or replaces files, it drops the
// object that has them open first. The helper here opens a connection of its own and lists the
// stored SQL by rowid, so a schema can be compared statement by statement.
std::vector<std::string> schemaOf(const std::string& path) {
    xsqlite::DatabaseConn conn{tools::FilePath(path)};
    // The record of the archive's identity has tests of its own.
    xsqlite::Statement s("SELECT sql FROM sqlite_master WHERE name <> 'archive_identity' ORDER BY rowid", &conn);
    std::vector<std::string> out;
    while (s.fetch()) out.push_back(s.getColumnStringData(0));
    return out;
}

class PerUserArchive : public ArchiveTest {};

TEST_F(PerUserArchive, PerUserFileHasTheSchemaAndIsMadeWhenMissing) {
    const std::string userPath = dir.file("archive2.db");
    EXPECT_EQ(archive2::getArchive2DbPath(tools::FilePath(archivePath())).str(), userPath);
    std::vector<std::string> expected;
    // Statements that don't begin with CREATE are left out, since sqlite_master has no row for
    // them.
    for (const std::string& sql : archive2::archive2SchemaStatements())
        if (sql.rfind("CREATE", 0) == 0) expected.push_back(sql);
    // viewed_items' primary key makes no index of its own; the others do.
    std::vector<std::string> actual;
    // SQLite stores no SQL text for an index it makes by itself, so such a row reads as empty and
    // has no partner in the expected list.
    for (const std::string& sql : schemaOf(userPath))
        if (!sql.empty()) actual.push_back(sql);
    EXPECT_EQ(actual, expected);

    const uint32_t item = addItem(1, "x", "http://example.org/x");
    db->markItemAsViewed(item);
    // The connections must be closed before the files are removed, or the old object would go on
    // using the lost ones.
    db.reset();
    // The process-wide cache would still remember the lost file's state.
    archive2::internal::resetViewedItemCacheClaim();
    std::filesystem::remove(userPath);
    // The write-ahead log and its shared memory file belong to the lost database and must not meet
    // the new one. Either may be absent; remove() then just returns false.
    std::filesystem::remove(userPath + "-wal");
    std::filesystem::remove(userPath + "-shm");
    db = archive2::ArchiveDb::create(tools::FilePath(archivePath()));
    EXPECT_TRUE(std::filesystem::exists(userPath));
    // The item itself is still in the archive's main file; its viewed mark went with the per-user
    // file.
    EXPECT_FALSE(db->isViewedItem(item));
    db->markItemAsViewed(item);
    db.reset();
    db = archive2::ArchiveDb::create(tools::FilePath(archivePath()));
    EXPECT_TRUE(db->isViewedItem(item)) << "an existing per-user file is kept";
}

TEST_F(PerUserArchive, CreatingAnArchiveReplacesAnOldPerUserFile) {
    testing_support::TempDir other;
    const std::string path = other.file("archive.db");
    // A leftover that can't even be opened as a database must not stop the creation. The mark set
    // below shows that a working file has taken its place.
    other.write("archive2.db", "not a database at all");
    std::unique_ptr<archive2::ArchiveDb> fresh = archive2::createArchiveDb(tools::FilePath(path));
    fresh->markItemAsViewed(3);
    EXPECT_TRUE(fresh->isViewedItem(3));
    fresh.reset();
    // The archive exists now: creating it again fails and keeps it.
    EXPECT_THROW(archive2::createArchiveDb(tools::FilePath(path)), xsqlite::Exception);
}

// The claim goes by archive, not by object: a second object on the same path gets the same cache
// pointer, while an archive at another path gets null as long as the first holds the claim.
TEST_F(PerUserArchive, OnlyTheArchiveThatClaimedItUsesTheViewedItemCache) {
    ASSERT_NE(db->getViewedItemCache(), nullptr);
    std::unique_ptr<archive2::ArchiveDb> same = archive2::ArchiveDb::create(tools::FilePath(archivePath()));
    EXPECT_EQ(same->getViewedItemCache(), db->getViewedItemCache());
    testing_support::TempDir other;
    std::unique_ptr<archive2::ArchiveDb> another = archive2::createArchiveDb(tools::FilePath(other.file("archive.db")));
    EXPECT_EQ(another->getViewedItemCache(), nullptr);
}

TEST_F(PerUserArchive, UserDefinedMetadataNodesRoundTrip) {
    // The apostrophe would break a statement that pasted the text in unescaped.
    const std::map<int32_t, std::string> nodes{{1000, "first"}, {1002, "it's"}};
    db->saveUserDefinedMetadataNodes(nodes);
    std::map<int32_t, std::string> loaded;
    db->getUserDefinedMetadataNodes(loaded);
    EXPECT_EQ(loaded, nodes);
    // Nodes 1000 and 1002 are missing from this second save, so finding 1001 alone proves that
    // saving replaces the whole set.
    db->saveUserDefinedMetadataNodes({{1001, "only"}});
    loaded.clear();
    db->getUserDefinedMetadataNodes(loaded);
    EXPECT_EQ(loaded, (std::map<int32_t, std::string>{{1001, "only"}}));
}

// Gives the tests free pages to compact and a callback that records the questions of vacuum() and
// refuses a chosen one.
class Vacuum : public ArchiveTest {
protected:
    // Leaves free pages in the archive and the per-user file.
    void makeFreePages() {
        // Twenty such rows make 400000 bytes, over six pages even at SQLite's largest page size of
        // 65536, so deleting them leaves whole pages free.
        const std::string big(20000, 'x');
        for (xsqlite::DatabaseConn* conn : {&db->getJoinedConn(), &db->getUserConn()}) {
            // The helper runs several times on the same files, so the table may be there already.
            conn->exec("CREATE TABLE IF NOT EXISTS filler ( t TEXT )");
            for (int i = 0; i < 20; ++i) conn->exec("INSERT INTO filler VALUES ( '" + big + "' )");
            conn->exec("DELETE FROM filler");
        }
    }
    // Counts the unused pages in the connection's main database; a compacted file has 0.
    uint32_t freePages(xsqlite::DatabaseConn& conn) {
        uint32_t n = 0;
        conn.queryULong("PRAGMA freelist_count", n);
        return n;
    }
    struct Answers {
        int refuseAt;  // 1-based, 0: never
        std::vector<std::string> asked;
    };
    static bool answer(tools::FilePath wal, uint64_t size, void* data, const std::string& description) {
        auto* answers = static_cast<Answers*>(data);
        answers->asked.push_back(description);
        EXPECT_GT(size, 0u);
        EXPECT_EQ(wal.str().substr(wal.str().size() - 4), "-wal");
        // The question is recorded before this comparison, so the count starts at 1. With refuseAt
        // 2 the first answer is true and the second false; with 0 no count matches and nothing is
        // refused.
        return static_cast<int>(answers->asked.size()) != answers->refuseAt;
    }
};

TEST_F(Vacuum, ARefusalEndsTheRun) {
    struct Case {
        int refuseAt;
        size_t asked;
        bool archiveCompacted;
        bool userCompacted;
    };
    // A refusal keeps the work already done and skips the rest. Refusing the second question
    // leaves the archive compacted, the per-user file as it was and the third question unasked.
    // Refusing the third spares just the offline file, so both flags match the run without a
    // refusal.
    const Case cases[] = {{1, 1, false, false}, {2, 2, true, false}, {3, 3, true, true}, {0, 3, true, true}};
    for (const Case& c : cases) {
        // An earlier case may have compacted the files, so the free pages are made anew.
        makeFreePages();
        ASSERT_GT(freePages(db->getJoinedConn()), 0u);
        ASSERT_GT(freePages(db->getUserConn()), 0u);
        Answers answers{c.refuseAt, {}};
        db->vacuum(answer, &answers);
        EXPECT_EQ(answers.asked.size(), c.asked) << "refuse at " << c.refuseAt;
        EXPECT_EQ(freePages(db->getJoinedConn()) == 0, c.archiveCompacted) << "refuse at " << c.refuseAt;
        EXPECT_EQ(freePages(db->getUserConn()) == 0, c.userCompacted) << "refuse at " << c.refuseAt;
    }
    // The last case left no free pages in the archive or the per-user file, yet all three
    // questions still come, in this order.
    Answers answers{0, {}};
    db->vacuum(answer, &answers);
    EXPECT_EQ(answers.asked,
              (std::vector<std::string>{"archived content", "viewed items and workpads", "offline content"}));
    // Without a callback nothing is asked and all three are compacted.
    makeFreePages();
    db->vacuum(nullptr, nullptr);
    EXPECT_EQ(freePages(db->getUserConn()), 0u);
    // The connections work after their re-open.
    db->markItemAsViewed(9);
    EXPECT_TRUE(db->isViewedItem(9));
}

TEST_F(PerUserArchive, FileSizesNeedAllThreeFiles) {
    uint64_t a = 1, u = 2, o = 3;
    ASSERT_TRUE(db->getDatabaseFileSizes(a, u, o));
    EXPECT_GT(a, 0u);
    EXPECT_GT(u, 0u);
    EXPECT_GT(o, 0u);
    std::filesystem::remove(dir.file("archive-offline.db"));
    // Distinct start values show that a failed call leaves all three outputs untouched, even
    // though two of the files still exist.
    uint64_t a2 = 11, u2 = 12, o2 = 13;
    EXPECT_FALSE(db->getDatabaseFileSizes(a2, u2, o2));
    EXPECT_EQ(a2, 11u);
    EXPECT_EQ(u2, 12u);
    EXPECT_EQ(o2, 13u);
}

// An empty text comes back from its NULL column as an empty text of type 0.
const TextVal none(std::string(), tools::textValUnknown);

class WorkpadItems : public ArchiveTest {
protected:
    // The items differ in which parts are empty, so that NULL and filled columns both occur. Only
    // the second has custom fields and notes, and the tests below count on that.
    std::vector<WorkpadItem> threeItems() {
        return {
            WorkpadItem("http://one/", TextVal("<b>One</b>", 2), TextVal("d1", 1), none, {}, "CH-1", "sec-1"),
            WorkpadItem("http://two/", TextVal("Two", 1), none, TextVal("notes", 0),
                        {{"Rating", TextVal("5", 0)}, {"Owner", TextVal("<i>me</i>", 2)}}, "", ""),
            WorkpadItem("http://three/", TextVal("It's \"three\"", 0), none, none, {}, "", "sec-3"),
        };
    }
};

TEST_F(WorkpadItems, SavedItemsLoadBackInOrder) {
    const std::vector<WorkpadItem> items = threeItems();
    db->saveWorkpadItems("PAD-1", items);
    // A second workpad in the same table shows that loading and replacing stay within one guid.
    db->saveWorkpadItems("PAD-2", {items[0]});
    std::vector<WorkpadItem> loaded;
    db->loadWorkpadItems("PAD-1", loaded);
    EXPECT_EQ(loaded, items);
    EXPECT_EQ(loaded[0].getTitle().type(), tools::textValHtml);
    EXPECT_EQ(count("SELECT count(*) FROM workpad_items WHERE workpad_guid = 'PAD-1' AND seq_no IN (0,1,2)"), 3u);
    // Items one and three of PAD-1 and the copy of item one in PAD-2 have neither notes nor custom
    // fields, which makes three rows for this count and the next.
    EXPECT_EQ(count("SELECT count(*) FROM workpad_items WHERE notes IS NULL"), 3u);
    EXPECT_EQ(count("SELECT count(*) FROM workpad_items WHERE custom_fields IS NULL"), 3u);

    // Saving replaces the workpad's rows as a whole.
    db->saveWorkpadItems("PAD-1", {items[2]});
    // Loading appends, so the three earlier items must go first.
    loaded.clear();
    db->loadWorkpadItems("PAD-1", loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], items[2]);

    // This vector hides the empty text of the same name declared above the fixture.
    std::vector<WorkpadItem> none;
    db->loadWorkpadItems("NO-SUCH-PAD", none);
    EXPECT_TRUE(none.empty());
    db->deleteWorkpadItems("PAD-1");
    // The row that remains is the one of PAD-2.
    EXPECT_EQ(count("SELECT count(*) FROM workpad_items"), 1u);
    EXPECT_THROW(db->saveWorkpadItems("", items), archive::Exception);
    EXPECT_THROW(db->deleteWorkpadItems(""), archive::Exception);
}

TEST_F(WorkpadItems, AWorkpadLoadsAndSavesItsItemsThroughTheArchive) {
    archive2::WorkpadConfig workpad;
    workpad.setGuid("PAD-9");
    for (const WorkpadItem& item : threeItems()) workpad.insertItem(item, -1);
    workpad.saveItems(*db);
    archive2::WorkpadConfig again;
    again.setGuid("PAD-9");
    // The blank item is there to be replaced: had loading kept it, the comparison would find four
    // items.
    again.insertItem(WorkpadItem(), -1);
    again.loadItems(*db);
    EXPECT_EQ(again.getItems(), threeItems());
}

TEST_F(WorkpadItems, DamagedCustomFieldsCostOnlyThoseFields) {
    db->saveWorkpadItems("PAD-1", threeItems());
    // These bytes don't decode as custom fields. Row 1 is the second item, the one that had fields
    // to lose.
    db->getUserConn().exec("UPDATE workpad_items SET custom_fields = x'41424344' WHERE seq_no = 1");
    std::vector<WorkpadItem> loaded;
    db->loadWorkpadItems("PAD-1", loaded);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_TRUE(loaded[1].getCustomFields().empty());
    EXPECT_EQ(loaded[1].getUrl(), "http://two/");
}

TEST_F(WorkpadItems, SyncDataCarriesEveryWorkpad) {
    db->saveWorkpadItems("PAD-1", threeItems());
    db->saveWorkpadItems("PAD-2", {threeItems()[1]});
    std::vector<uint8_t> image;
    db->getWorkpadItemsForSync(image);

    testing_support::TempDir other;
    std::unique_ptr<archive2::ArchiveDb> target = archive2::createArchiveDb(tools::FilePath(other.file("archive.db")));
    // This workpad exists in the target alone, so it tells replacing from merging.
    target->saveWorkpadItems("LOCAL", threeItems());
    target->importWorkpadItemsForSync(image);
    std::vector<WorkpadItem> one, two, local;
    target->loadWorkpadItems("PAD-1", one);
    target->loadWorkpadItems("PAD-2", two);
    target->loadWorkpadItems("LOCAL", local);
    EXPECT_EQ(one, threeItems());
    EXPECT_EQ(two.size(), 1u);
    EXPECT_TRUE(local.empty()) << "the import replaces every workpad's items";

    // Truncated images are refused before anything is deleted.
    for (size_t cut : {size_t(0), size_t(3), image.size() / 2, image.size() - 1}) {
        std::vector<uint8_t> bad(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(target->importWorkpadItemsForSync(bad), xsqlite::Exception) << "cut at " << cut;
        one.clear();
        target->loadWorkpadItems("PAD-1", one);
        EXPECT_EQ(one.size(), 3u) << "cut at " << cut;
    }

    // An image of no rows empties the table.
    testing_support::TempDir empty;
    std::unique_ptr<archive2::ArchiveDb> blank = archive2::createArchiveDb(tools::FilePath(empty.file("archive.db")));
    std::vector<uint8_t> noRows;
    // Even a table without rows exports a valid image, unlike the zero bytes refused above.
    blank->getWorkpadItemsForSync(noRows);
    target->importWorkpadItemsForSync(noRows);
    one.clear();
    target->loadWorkpadItems("PAD-1", one);
    EXPECT_TRUE(one.empty());
}

// The cache and its limit outlive a single test, so both are put back to a known state before and
// after.
class ArchiveDbCache : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        archive2::clearCachedArchiveDbs();
        archive2::setMaxUnusedArchiveDbs(2);
    }
    void TearDown() override {
        // The cached objects have the fixture's files open, so they go before the base class
        // cleans up.
        archive2::clearCachedArchiveDbs();
        archive2::setMaxUnusedArchiveDbs(2);
        ArchiveTest::TearDown();
    }
    // The threads take their objects while all of them run, then end.
    void endedThreads(int count) {
        // Without the latch a thread could end before the next one asks, and that request might
        // already clear its object away. Waiting for all makes the number of cached objects equal
        // to count.
        std::latch allHaveOne(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&] {
                archive2::getArchiveDb(tools::FilePath(archivePath()));
                allHaveOne.arrive_and_wait();
            });
        for (std::thread& t : threads) t.join();
    }
};

TEST_F(ArchiveDbCache, EachThreadGetsItsOwnObject) {
    archive2::ArchiveDb* mine = archive2::getArchiveDb(tools::FilePath(archivePath()));
    EXPECT_EQ(archive2::getArchiveDb(tools::FilePath(archivePath())), mine);
    EXPECT_EQ(mine->getJoinedConn().getOwnerThreadId(), platform::currentThreadId());
    // Used after the thread has ended: the cache still owns the object, and no request that could
    // clear it comes in between.
    archive2::ArchiveDb* theirs = nullptr;
    uint32_t theirThread = 0;
    std::thread([&] {
        theirs = archive2::getArchiveDb(tools::FilePath(archivePath()));
        theirThread = platform::currentThreadId();
        theirs->markItemAsViewed(4);
    }).join();
    EXPECT_EQ(theirs->getUserConn().getOwnerThreadId(), theirThread);
    EXPECT_NE(theirs, mine);
    // The mark was set through the other thread's object, so the two share what is viewed although
    // they are separate objects.
    EXPECT_TRUE(mine->isViewedItem(4));
    EXPECT_EQ(archive2::cachedArchiveDbCount(), 2u);
}

TEST_F(ArchiveDbCache, ObjectsOfEndedThreadsAreClearedAway) {
    struct Case {
        int32_t maximum;
        size_t remaining;  // after five ended threads and one more request
    };
    // Up to maximum + 1 unused objects stay, plus the new one; -1 is ignored.
    const Case cases[] = {{2, 4}, {-1, 4}, {0, 2}};
    for (const Case& c : cases) {
        archive2::clearCachedArchiveDbs();
        // Sets the value that must survive when the next call passes -1.
        archive2::setMaxUnusedArchiveDbs(2);
        archive2::setMaxUnusedArchiveDbs(c.maximum);
        endedThreads(5);
        // Ending a thread clears nothing by itself; the count falls with the next request, made by
        // the single thread below.
        EXPECT_EQ(archive2::cachedArchiveDbCount(), 5u);
        endedThreads(1);
        EXPECT_EQ(archive2::cachedArchiveDbCount(), c.remaining) << "maximum " << c.maximum;
    }
}

TEST_F(ArchiveDbCache, RemovedObjectsBelongToTheCaller) {
    archive2::ArchiveDb* mine = archive2::getArchiveDb(tools::FilePath(archivePath()));
    // Thread and object must both match: under a foreign thread id the entry stays where it is.
    archive2::removeCachedArchiveDb(platform::currentThreadId() + 1, mine);
    EXPECT_EQ(archive2::cachedArchiveDbCount(), 1u);
    archive2::removeCachedArchiveDb(platform::currentThreadId(), mine);
    EXPECT_EQ(archive2::cachedArchiveDbCount(), 0u);
    // Once removed, the object is no longer deleted by the cache, so the test must do it.
    std::unique_ptr<archive2::ArchiveDb> owned(mine);
    archive2::ArchiveDb* fresh = archive2::getArchiveDb(tools::FilePath(archivePath()));
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(archive2::cachedArchiveDbCount(), 1u);
    archive2::clearCachedArchiveDbs();
    // Clearing an empty cache is allowed and changes nothing.
    archive2::clearCachedArchiveDbs();
    EXPECT_EQ(archive2::cachedArchiveDbCount(), 0u);
}

}  // namespace

namespace {

class Analysis : public ArchiveTest {
protected:
    static void onProgress(CSimpleProgress* progress, void* data, bool& cancel) {
        auto* steps = static_cast<std::vector<std::string>*>(data);
        steps->push_back(progress->getMessage());
        // Ends a run that reports without end; the steps expected here stay far below this limit.
        if (steps->size() > 100) cancel = true;
    }
    static void cancelAtViewedItems(CSimpleProgress* progress, void*, bool& cancel) {
        // Sets cancel afresh at each step, so the run goes on until this message appears.
        cancel = progress->getMessage() == "Analyzing viewed items...";
    }
};

TEST_F(Analysis, ViewedItemsAreCountedAndOrphansReported) {
    const uint32_t a = addItem(1, "a", "u");
    addFeed(1, {a});
    addFeed(2, {});
    // No item has the id 4242, so its viewed row is an orphan, while the row of a is in order.
    db->markItemsAsViewed({a, 4242});
    const std::set<uint32_t> channels{1, 2};
    std::vector<std::string> steps;
    std::unique_ptr<archive::AnalyzeResults> results = db->analyzeDatabase(&channels, onProgress, &steps);
    auto* own = dynamic_cast<archive2::ArchiveAnalyzeResults*>(results.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->viewedItemCount, 2u);
    EXPECT_EQ(own->orphanedViewedItems, std::set<int32_t>{4242});
    EXPECT_TRUE(own->invalidViewedItemRows.empty());
    // The items made here lack what saved feeds have, so the archive's own
    // checks may find problems; orphaned viewed rows add none.
    EXPECT_EQ(own->hasProblems(), own->archive::AnalyzeResults::hasProblems());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "Analyzing viewed items..."), steps.end());

    own->buildReport(true, true);
    // A label that isn't found gives a text of its own, so the comparison fails with a readable
    // value.
    auto row = [&](const std::vector<archive::AnalyzeResults::ReportRow>& table, const std::string& label) {
        for (const auto& r : table)
            if (r.label == label) return r.value;
        return std::string("(missing)");
    };
    // Two viewed rows, the orphan included, over two channels give 1.0.
    EXPECT_EQ(row(own->statsTable, "# viewed items"), "2 (1.0 viewed items/channel)");
    EXPECT_EQ(row(own->problemsTable, "Invalid viewed_item rows"), "None");
    EXPECT_EQ(row(own->problemsTable, "Orphaned viewed_item rows"), "4242");

    // Without a set of channels no orphans are reported, although the row for 4242 is still there.
    std::unique_ptr<archive::AnalyzeResults> noSet = db->analyzeDatabase(nullptr, nullptr, nullptr);
    EXPECT_TRUE(dynamic_cast<archive2::ArchiveAnalyzeResults&>(*noSet).orphanedViewedItems.empty());
    EXPECT_THROW(db->analyzeDatabase(&channels, cancelAtViewedItems, nullptr), archive::Exception);
}

}  // namespace
