/*
 * Checks how Index turns updates and queries into engine calls and into rows of its deferred
 * update queue. The fixture installs a RecordingEngine and opens an index in a temporary folder;
 * tests then call Index, or fill the queue through IndexDb, and compare the strings the fake
 * collected and the number of rows left. The engine has to be installed before the index opens and
 * removed only after the index is gone. The index settings are shared by the tests, so a test that
 * changes them puts them back.
 */
#include "archive/item.h"
#include "search/index.h"
#include "search/indexDb.h"
#include "search/query.h"
#include "search/searchImpl.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/timeIntervals.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace search;
using namespace search::internal;

// Records the calls that reach the engine.
class RecordingEngine : public SearchImpl {
public:
    // Setting present here is what lets a second openIndex on the same folder take the path for an
    // existing index.
    void createIndex(const tools::DirPath& f, StopWordList, int32_t, config::Store*) override {
        tools::createDirectories(f);
        present = true;
    }
    void unlockIndex(const tools::DirPath&) override { calls.push_back("unlock"); }
    bool isIndexPresent(const tools::DirPath&) override { return present; }
    // Kept in a list apart from calls, so that damage checks do not disturb the tests that compare
    // calls exactly. Reporting no damage keeps a repair from being started.
    bool isIndexDamaged(const tools::DirPath&, bool thorough) override {
        checks.push_back(thorough ? "thorough" : "quick");
        return false;
    }
    // Any number would do, as no method of this class looks at the handle it is given.
    int32_t openIndex(const tools::DirPath&, StopWordList, int32_t, config::Store*) override { return 7; }
    void closeIndex(int32_t) override {}
    void executeQuery(int32_t, const QueryParams& p, int32_t, RawSearchResult*& r, int32_t& c,
                      std::unique_ptr<QueryResultsHolder>& h, const std::string&, const std::string&,
                      HighlightedFields*) override {
        // The text has the form "query [fox] description title 0..0": the query as the engine gets
        // it, the fields in their order, then the two ends of the time window.
        std::string call = std::string("query [") + p.queryText + "]";
        for (int32_t i = 0; i < p.fieldCount; ++i) call += std::string(" ") + p.fields[i];
        call += " " + std::to_string(p.windowStart) + ".." + std::to_string(p.windowEnd);
        calls.push_back(call);
        // An empty result: no rows, a count of 0 and no holder, so there is nothing for the caller
        // to free.
        r = nullptr;
        c = 0;
        h.reset();
    }
    void freeQueryResults(int32_t, RawSearchResult*) override {}
    void addDocuments(int32_t, const IndexDocument*, int32_t count, int32_t) override {
        calls.push_back("add" + std::to_string(count));
    }
    // The ids are listed in the order they arrive, which lets a test see that a queued {4, 2}
    // reaches the engine as "delete 2 4".
    void deleteItems(int32_t, const uint32_t* ids, int32_t count, int32_t) override {
        std::string call = "delete";
        for (int32_t i = 0; i < count; ++i) call += " " + std::to_string(ids[i]);
        calls.push_back(call);
    }
    void deleteItemsForParentId(int32_t, uint32_t parent, int32_t) override {
        calls.push_back("deleteParent " + std::to_string(parent));
    }
    void deleteAllItems(int32_t, int32_t) override { calls.push_back("deleteAll"); }
    void optimizeIndex(int32_t) override { calls.push_back("optimize"); }
    void unlockIndexForHandle(int32_t) override {}

    bool present = false;
    std::vector<std::string> calls;
    std::vector<std::string> checks;
};

class IndexQueueTest : public ::testing::Test {
protected:
    // The engine goes in first because openIndex already calls it. The folder is new and present
    // is false, so each test starts on a newly created index.
    void SetUp() override {
        Index::setSearchImpl(&engine);
        folder = tools::DirPath(dir.path() + "/index/");
        index = Index::openIndex(nullptr, folder);
    }
    // The index goes first, while the fake is still installed. The pointer given to Index is then
    // cleared, since engine dies with the fixture.
    void TearDown() override {
        index.reset();
        Index::setSearchImpl(nullptr);
    }
    // Queues without consulting a window.
    void queueRaw(int op, const std::vector<uint8_t>& blob) {
        // Writing the row directly lets a test store operation codes and malformed blobs that the
        // queue methods of IndexDb would not produce.
        xsqlite::Statement insert("INSERT INTO deferred_update_op ( update_op , op_info ) VALUES( ?1 , ?2 )",
                                  &index->getIndexDb().connection());
        insert.bindInt(1, op);
        insert.bindBlob(2, blob);
        insert.exec();
    }
    // Passes on the number of operations that executeDeferredUpdates reports as done. The null
    // first argument means there is no archive to load items from.
    int32_t run(ProgressCallback callback = nullptr, void* data = nullptr) {
        return index->executeDeferredUpdates(nullptr, callback, data);
    }

    testing_support::TempDir dir;
    RecordingEngine engine;
    tools::DirPath folder;
    std::unique_ptr<Index> index;
};

// The blob is a row of 32-bit little-endian numbers: the count of ids, the ids in ascending order,
// then the parent. For {7, 3, 5} under parent 12 that is 3, 3, 5, 7, 12, or 20 bytes. Queues
// stored on disk depend on this layout.
TEST_F(IndexQueueTest, AddBlobLayout) {
    index->getIndexDb().queueAdd({7, 3, 5}, 12);
    xsqlite::Statement row("SELECT update_op, op_info FROM deferred_update_op", &index->getIndexDb().connection());
    ASSERT_TRUE(row.fetch());
    EXPECT_EQ(row.getColumnIntData(0), 1);
    int length = 0;
    const void* data = nullptr;
    row.getColumnBlobData(1, length, data);
    const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{3, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0}));
}

// Each case makes three calls, and the one with no ids must leave no trace, so a deferring window
// queues 2 rows: one for {4, 2} and one for parent 9. UpdatesDisabled drops the calls without
// queueing them, and UpdatesInIntervals without a list of intervals defers.
TEST_F(IndexQueueTest, WindowDecidesBetweenEngineQueueAndNothing) {
    struct Case {
        Index::UpdatesWindowType type;
        bool withIntervals;
        bool activeInterval;
        bool reachesEngine;
        int queued;
    } cases[] = {
        {Index::UpdatesImmediate, false, false, true, 0},    {Index::UpdatesDisabled, false, false, false, 0},
        {Index::UpdatesInIntervals, true, true, true, 0},    {Index::UpdatesInIntervals, true, false, false, 2},
        {Index::UpdatesInIntervals, false, false, false, 2}, {Index::UpdatesDeferred, false, false, false, 2},
    };
    for (const Case& c : cases) {
        engine.calls.clear();
        // Rows queued by the case before would otherwise be counted in this one.
        index->getIndexDb().connection().exec("DELETE FROM deferred_update_op");
        tools::TimeIntervals intervals(tools::TimeIntervals::Empty{});
        if (c.withIntervals) {
            // The whole day (an end of 0), or its first second only.
            if (c.activeInterval) {
                intervals.addInterval(0, 0);
            } else {
                intervals.addInterval(1, 1);
            }
        }
        index->setUpdatesWindow(c.type, c.withIntervals ? &intervals : nullptr);
        index->deleteItems({4, 2});
        index->deleteItemsForParent(9);
        index->deleteItems({});
        EXPECT_EQ(!engine.calls.empty(), c.reachesEngine) << c.type;
        EXPECT_EQ(index->countDeferredUpdates(), c.queued) << c.type;
        engine.calls.clear();
        index->deleteAllItems();  // never consults the window
        // Holds for every case, even with updates disabled or deferred.
        EXPECT_EQ(engine.calls, std::vector<std::string>{"deleteAll"});
    }
}

// Several parents' items go to the engine in one call when the window lets
// them through, and are queued a parent at a time (each its own add) when
// it defers them; a parent without items is neither.
TEST_F(IndexQueueTest, ItemBatchesAreOneEngineCallOrAQueuedAddForEachParent) {
    // Owns the items while the lists hold plain pointers. Growth of this vector moves the
    // unique_ptrs, not the items, so pointers handed out earlier stay valid.
    std::vector<std::unique_ptr<archive::Item>> owned;
    const auto items = [&owned](std::initializer_list<uint32_t> ids) {
        std::vector<archive::Item*> list;
        for (uint32_t id : ids) {
            owned.push_back(std::make_unique<archive::Item>());
            owned.back()->setItemId(id);
            owned.back()->setUrl("http://example.org/" + std::to_string(id));
            list.push_back(owned.back().get());
        }
        return list;
    };
    const std::vector<archive::Item*> first = items({1, 2}), none, second = items({7, 8, 9});
    // The batches refer to the three lists by address, so the lists must live as long as the
    // batches are used.
    const std::vector<Index::ItemBatch> batches = {{4, &first}, {5, &none}, {6, &second}};

    // No window has been set yet, so the updates go straight through: 2 + 0 + 3 items make the
    // single call "add5".
    index->addItemBatches(batches);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"add5"});
    EXPECT_EQ(index->countDeferredUpdates(), 0);

    engine.calls.clear();
    index->setUpdatesWindow(Index::UpdatesDeferred, nullptr);
    // Two rows, for parents 4 and 6; parent 5 has no items and gets none.
    index->addItemBatches(batches);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(index->countDeferredUpdates(), 2);

    index->setUpdatesWindow(Index::UpdatesDisabled, nullptr);
    // The count stays at 2: disabling updates discards the new batches but leaves what was already
    // queued.
    index->addItemBatches(batches);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(index->countDeferredUpdates(), 2);
}

// Six rows go in, three of them malformed or unknown. Bad rows must neither stop the run nor stay
// behind: the queue ends empty, while only the two sound deletes reach the engine between the two
// optimize calls.
TEST_F(IndexQueueTest, RunsAddsFirstAndOptimisesBeforeDeletesAndAtTheEnd) {
    index->getIndexDb().queueDelete({4, 2});
    index->getIndexDb().queueAdd({1}, 5);
    index->getIndexDb().queueDeleteForParent(9);
    queueRaw(9, {1, 2, 3, 4});         // unknown code
    queueRaw(OpDeleteForParent, {1});  // too short
    // By the layout above, 5 ids and a parent would need 24 bytes after the count, but one
    // follows. The count has to be checked against the blob's length before any id is read.
    queueRaw(OpAdd, {5, 0, 0, 0, 1});  // claims 5 ids
    engine.calls.clear();
    std::vector<std::string> messages;
    // The lambda captures nothing and reaches the vector through the data pointer. Returning true
    // lets the run go on.
    auto record = [](const IndexProgress& p, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(p.text);
        return true;
    };
    EXPECT_EQ(run(record, &messages), 4);
    // The add's item no longer loads (no archive here): nothing to add.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"optimize", "delete 2 4", "deleteParent 9", "optimize"}));
    EXPECT_EQ(index->countDeferredUpdates(), 0);
    EXPECT_EQ(messages.back(), "Finalizing search index updates...");

    engine.calls.clear();
    // An empty queue still gets the closing optimize, but not the one that precedes deletes.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"optimize"});
}

// The callback asks to stop at its first call. One of the two rows is gone afterwards, yet the
// result is 0, so the operation under way when the stop came is not counted in it.
TEST_F(IndexQueueTest, StopAskedDuringAnOperationKeepsTheRest) {
    index->getIndexDb().queueDelete({1});
    index->getIndexDb().queueDelete({2});
    auto stop = [](const IndexProgress&, void*) { return false; };
    EXPECT_EQ(run(stop), 0);
    EXPECT_EQ(index->countDeferredUpdates(), 1);
}

// With a threshold of 2, five deletes give four optimize calls: one before the first delete, one
// after the second, one after the fourth and the closing one after the fifth.
TEST_F(IndexQueueTest, OptimisesAfterEveryThresholdOperations) {
    const int32_t saved = indexSettings().deferredUpdateOperationsForceIndexOptimizeThreshold;
    indexSettings().deferredUpdateOperationsForceIndexOptimizeThreshold = 2;
    for (uint32_t i = 1; i <= 5; ++i) index->getIndexDb().queueDelete({i});
    engine.calls.clear();
    EXPECT_EQ(run(), 5);
    indexSettings().deferredUpdateOperationsForceIndexOptimizeThreshold = saved;
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"optimize", "delete 1", "delete 2", "optimize", "delete 3",
                                                      "delete 4", "optimize", "delete 5", "optimize"}));
}

TEST_F(IndexQueueTest, QueueConnectionsArePerThreadAndTheQueueSurvivesReopening) {
    IndexDb* mine = &index->getIndexDb();
    EXPECT_EQ(mine, &index->getIndexDb());
    IndexDb* other = nullptr;
    // The join makes it certain that other is set before it is read. Only the address is compared;
    // it must not be dereferenced, as the thread it belonged to has ended.
    std::thread([&] { other = &index->getIndexDb(); }).join();
    EXPECT_NE(mine, other);

    index->setUpdatesWindow(Index::UpdatesDeferred, nullptr);
    index->deleteItemsForParent(3);
    // Closes the old index before the new one opens. Assigning directly would run openIndex while
    // the old index still had the folder open.
    index.reset();
    index = Index::openIndex(nullptr, folder);  // present: opened, not created
    EXPECT_EQ(index->countDeferredUpdates(), 1);
}

// A start reads the whole index once for its quick check, and not on the
// start path: the open of an index that is there leaves it to the first
// maintenance that follows; a new index needs none.
TEST_F(IndexQueueTest, AStartChecksTheIndexOnce) {
    using Checks = std::vector<std::string>;
    EXPECT_EQ(engine.checks, Checks{}) << "a new index needs no check";
    // The first call after creation makes no check, and the second makes the quick one. After the
    // reopening below, the first call already checks.
    index->repairIfDamaged(false);
    EXPECT_EQ(engine.checks, Checks{});
    index->repairIfDamaged(false);
    EXPECT_EQ(engine.checks, Checks{"quick"});

    index.reset();
    engine.checks.clear();
    index = Index::openIndex(nullptr, folder);
    EXPECT_EQ(engine.checks, Checks{});
    index->repairIfDamaged(false);
    EXPECT_EQ(engine.checks, Checks{"quick"});
    // Asking for the thorough check runs it even though the quick one has just passed, and a later
    // plain call runs the quick one again.
    index->repairIfDamaged(true);
    index->repairIfDamaged(false);
    EXPECT_EQ(engine.checks, (Checks{"quick", "thorough", "quick"}));
}

TEST_F(IndexQueueTest, StopWordFileGivesLowerCaseWordsAndReplacesTheList) {
    // Of the five lines only the last gives a word: empty lines and those starting with #, ' or //
    // are skipped, and "  Und  " is trimmed and put in lower case.
    const std::string first = dir.write("stop1.txt", "\n# comment\n'quoted\n// slashes\n  Und  \n");
    Index::loadStopWords(tools::FilePath(first));
    ASSERT_EQ(Index::getStopWords().size(), 1u);
    EXPECT_EQ(std::wstring(Index::getStopWords()[0]), L"und");
    Index::loadStopWords(tools::FilePath(dir.write("stop2.txt", "Der\ndie\n")));
    ASSERT_EQ(Index::getStopWords().size(), 2u);
    EXPECT_EQ(std::wstring(Index::getStopWords()[1]), L"die");
    // A file that cannot be read throws and leaves the list loaded before it, here still two
    // words.
    EXPECT_THROW(Index::loadStopWords(tools::FilePath(dir.file("missing.txt"))), search::Exception);
    EXPECT_EQ(Index::getStopWords().size(), 2u);
}

TEST_F(IndexQueueTest, QueryTextsAreCommentFreeEscapedForTheLibraryAndReadFromQueryFiles) {
    const std::string file = dir.write("q.txt", "unused");
    // When external files are allowed and the query text is the path of q.txt, the query is read
    // from q.fts5 beside it, not from q.txt. The byte order mark is dropped, lines are trimmed,
    // empty ones left out and the rest joined by a space, giving "fox hound".
    dir.write("q.fts5", "\xEF\xBB\xBF  fox \n\n  hound  \n");
    // The location bits choose the fields: 0x200 is title, 0x400 is description, and 0x600 gives
    // both with description first. Engine setting 1 escapes the plus sign and 0 leaves it alone.
    // The window normally ends at 4294967295, the largest 32-bit value; the unlimited setting
    // sends 0..0 instead.
    struct Case {
        std::string text;
        uint32_t locations;
        int32_t engineSetting;
        bool external;
        bool unlimited;
        std::string call;
    } cases[] = {
        {"# comment\nfox", 0x600, 0, false, false, "query [\nfox] description title 0..4294967295"},
        {"a+b", 0x200, 0, false, false, "query [a+b] title 0..4294967295"},
        {"a+b", 0x400, 1, false, false, "query [a\\+b] description 0..4294967295"},
        {file, 0x600, 0, true, false, "query [fox hound] description title 0..4294967295"},
        {file, 0x600, 0, false, false, "query [" + file + "] description title 0..4294967295"},
        {"fox", 0x600, 0, false, true, "query [fox] description title 0..0"},
    };
    for (const Case& c : cases) {
        // All three settings are assigned for each case, so none carries over from the case
        // before.
        indexSettings().searchImpl = c.engineSetting;
        indexSettings().allowExternalFileQueryStrings = c.external;
        indexSettings().forceUnlimitedSearchQueryTimestamps = c.unlimited;
        engine.calls.clear();
        index->executeQuery(Query(c.text, true, c.locations), 0, 0, 0, 0, "", "");
        EXPECT_EQ(engine.calls, std::vector<std::string>{c.call}) << c.text;
    }
    indexSettings() = IndexSettings();
    engine.calls.clear();
    // Without any location there is no field to search, and the query is refused before the engine
    // is called.
    EXPECT_THROW(index->executeQuery(Query("fox", true, 0), 0, 0, 0, 0, "", ""), search::Exception);
    EXPECT_TRUE(engine.calls.empty());
}

TEST(IndexEscapeTest, LibrarySyntaxCharactersGetBackslashes) {
    EXPECT_EQ(Index::escapeSpecialChars("a+b"), "a\\+b");
    EXPECT_EQ(Index::escapeSpecialChars("x:\"y\"\\"), "x\\:\\\"y\\\"\\\\");
}

}  // namespace
