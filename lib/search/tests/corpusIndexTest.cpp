// The index over real feeds: query results checked against the items' own
// texts, consistency through adds, revisions and deletes, the results
// cache, and a deferred run killed half-way.

#include "searchTestSupport.h"

#include "search/query.h"
#include "search/searchResult.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>

namespace {

using search::Index;
using search::Query;

class CorpusIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        corpus = std::make_unique<search_test::CorpusArchive>(dir);
        ASSERT_GE(corpus->itemsByParent.size(), 20u);
        index = Index::openIndex(nullptr, search_test::folderOf(dir, "index"));
    }
    void TearDown() override { index.reset(); }

    std::vector<uint32_t> ids(const std::string& text, uint32_t max = 0, uint32_t parent = 0,
                              int32_t order = search::internal::OrderRanked, uint32_t locations = 0x600) {
        Query q(text, true, locations);
        auto list = index->executeQuery(q, parent, 0, max, 0, "", "", corpus->db.get(), order);
        std::vector<uint32_t> out;
        for (size_t i = 0; i < list->getCount(); ++i) out.push_back(list->getResult(i).itemId);
        return out;
    }
    // The words of a text: ASCII letter and digit runs, lower case.
    static std::set<std::string> words(const std::string& text) {
        std::set<std::string> out;
        std::string word;
        for (char ch : text + " ") {
            const auto c = static_cast<unsigned char>(ch);
            if (std::isalnum(c) || c >= 0x80) {
                word += static_cast<char>(std::tolower(c));
            } else if (!word.empty()) {
                out.insert(word);
                word.clear();
            }
        }
        return out;
    }
    // The items whose prepared title or description hold every word.
    std::set<uint32_t> oracle(const std::vector<std::string>& all, bool titleOnly = false) {
        std::set<uint32_t> out;
        for (const auto& [parent, list] : corpus->itemsByParent) {
            for (uint32_t id : list) {
                auto item = corpus->db->loadItem(id, false);
                if (!item) continue;
                std::set<std::string> w = words(Index::prepareTitle(*item));
                if (!titleOnly) {
                    const std::set<std::string> d = words(Index::prepareDescription(*item));
                    w.insert(d.begin(), d.end());
                }
                bool hit = true;
                for (const std::string& word : all) hit = hit && w.count(word);
                if (hit) out.insert(id);
            }
        }
        return out;
    }
    static std::set<uint32_t> asSet(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

    testing_support::TempDir dir;
    search_test::EngineScope engine;
    std::unique_ptr<search_test::CorpusArchive> corpus;
    std::unique_ptr<Index> index;
};

TEST_F(CorpusIndexTest, QueriesFindWhatTheItemsSay) {
    corpus->indexAll(*index);
    struct Case {
        std::string text;
        std::vector<std::string> allOf;  // the oracle's words
        bool titleOnly = false;
    } cases[] = {
        {"the", {"the"}},  // a stop word is searched like any word
        {"server", {"server"}},
        {"example", {"example"}},
        {"Server with", {"server", "with"}},
        {"server AND with", {"server", "with"}},
        {std::string("server\0with", 11), {"server", "with"}},
        {"title:server", {"server"}, true},
        {"\"the\"", {"the"}},
    };
    for (const Case& c : cases) {
        const std::set<uint32_t> expected = oracle(c.allOf, c.titleOnly);
        EXPECT_FALSE(expected.empty()) << c.text;
        EXPECT_EQ(asSet(ids(c.text)), expected) << c.text;
    }
    // OR is the union, NOT the difference.
    EXPECT_EQ(asSet(ids("server OR with")).size(),
              asSet(ids("server")).size() + asSet(ids("with")).size() - asSet(ids("server with")).size());
    EXPECT_EQ(asSet(ids("server NOT with")).size(), asSet(ids("server")).size() - asSet(ids("server with")).size());
    // Prefixes take in the whole word and more.
    const auto prefix = asSet(ids("examp*"));
    for (uint32_t id : ids("example")) EXPECT_TRUE(prefix.count(id)) << id;
    // Ranked top pages are the first rows of the full ranking.
    const auto all = ids("the");
    const auto top = ids("the", 5);
    ASSERT_EQ(top.size(), 5u);
    EXPECT_TRUE(std::equal(top.begin(), top.end(), all.begin()));
    // Newest first: descending ids.
    const auto newest = ids("the", 10, 0, search::internal::OrderNewestFirst);
    EXPECT_TRUE(std::is_sorted(newest.rbegin(), newest.rend()));
    EXPECT_EQ(newest.front(), *std::max_element(all.begin(), all.end()));
    // One channel only.
    const uint32_t parent = corpus->itemsByParent.begin()->first;
    const std::set<uint32_t> mine(corpus->itemsByParent.begin()->second.begin(),
                                  corpus->itemsByParent.begin()->second.end());
    for (uint32_t id : ids("the", 0, parent)) EXPECT_TRUE(mine.count(id));
    // Edge cases that search nothing.
    for (const char* text : {"", "   ", "()", "\"\"", "!!!"}) EXPECT_TRUE(ids(text).empty()) << text;
    EXPECT_THROW(ids("NOT the"), search::Exception);
    EXPECT_THROW(ids("the", 0, 0, 0, 0), search::Exception);  // no location
}

TEST_F(CorpusIndexTest, IndexFollowsAddsRevisionsAndDeletes) {
    corpus->indexAll(*index);
    const auto before = ids("the");
    ASSERT_GE(before.size(), 3u);
    // A deleted item is dropped from results even before its row goes.
    const uint32_t gone = before[0];
    corpus->db->getMainConn().exec("DELETE FROM item WHERE item_id = " + std::to_string(gone));
    auto after = ids("the", 2);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(std::count(after.begin(), after.end(), gone), 0);
    index->deleteItems({gone});
    EXPECT_EQ(ids("the").size(), before.size() - 1);
    // Adding the same items again (a revision) keeps one row per item.
    corpus->indexAll(*index);
    EXPECT_EQ(ids("the").size(), before.size() - 1);
    const uint32_t parent = corpus->itemsByParent.begin()->first;
    index->deleteItemsForParent(parent);
    for (uint32_t id : ids("the")) {
        EXPECT_EQ(std::count(corpus->itemsByParent[parent].begin(), corpus->itemsByParent[parent].end(), id), 0);
    }
}

// Documents made ahead (as a reader on another thread makes them), and
// every channel's items in one add (as a channel update's batch), give
// the rows that the items themselves give a channel at a time.
TEST_F(CorpusIndexTest, PreparedItemsAndItemBatchesGiveTheRowsOfTheItems) {
    const auto rows = [&](const std::string& folder) {
        xsqlite::DatabaseConn conn{tools::FilePath(dir.file(folder) + "/" + search::internal::kSearchDbName)};
        xsqlite::Statement select(
            "SELECT rowid, item_id, parent_id, tstamp, item_url, item_title, item_description "
            "FROM searchable ORDER BY rowid",
            &conn);
        std::vector<std::string> out;
        while (select.fetch()) {
            std::string row;
            for (int c = 0; c < 7; ++c) row += select.getColumnStringData(c) + "|";
            out.push_back(row);
        }
        return out;
    };
    corpus->indexAll(*index);
    const std::vector<std::string> expected = rows("index");
    EXPECT_GE(expected.size(), 20u);
    // The engine serves one index at a time.
    index.reset();
    index = Index::openIndex(nullptr, search_test::folderOf(dir, "prepared"));
    for (const auto& [parent, list] : corpus->itemsByParent) {
        std::vector<Index::PreparedItem> prepared;
        for (uint32_t id : list)
            if (auto item = corpus->db->loadItem(id, false)) prepared.push_back(Index::prepareItem(*item));
        index->addPreparedItems(prepared, parent, 1);
    }
    EXPECT_EQ(rows("prepared"), expected);

    index.reset();
    index = Index::openIndex(nullptr, search_test::folderOf(dir, "batches"));
    std::vector<std::unique_ptr<archive::ItemList>> lists;
    std::vector<Index::ItemBatch> batches;
    for (const auto& [parent, list] : corpus->itemsByParent) {
        lists.push_back(std::make_unique<archive::ItemList>(true));
        for (uint32_t id : list)
            if (auto item = corpus->db->loadItem(id, false)) lists.back()->add(std::move(item));
        batches.push_back({parent, &lists.back()->items()});
    }
    index->addItemBatches(batches);
    EXPECT_EQ(rows("batches"), expected);
}

TEST_F(CorpusIndexTest, CachedPagesMatchQueriesUntilTheIndexChanges) {
    corpus->indexAll(*index);
    search::SearchResultsCache& cache = search::SearchResultsCache::instance();
    cache.setCacheSize(5);
    const Query q("the", true, 0x600);
    const std::string key = Query::makeCacheKey(q);
    auto fresh = index->executeQuery(q, 0, 4, 10, 0, "", "", corpus->db.get());
    cache.add(fresh->clone(), key, q);
    auto cached = cache.find(key, q);
    ASSERT_NE(cached, nullptr);
    ASSERT_EQ(cached->getCount(), fresh->getCount());
    for (size_t i = 0; i < fresh->getCount(); ++i) {
        EXPECT_EQ(cached->getResult(i).itemId, fresh->getResult(i).itemId);
        std::string a, b;
        EXPECT_EQ(fresh->getHighlightedField(fresh->getResult(i).itemId, "title", a),
                  cached->getHighlightedField(fresh->getResult(i).itemId, "title", b));
        EXPECT_EQ(a, b);
    }
    corpus->indexAll(*index);  // new or revised items
    EXPECT_EQ(cache.find(key, q), nullptr);
}

// A page's highlights, made for its own rows after the ranking, are those
// the whole list got with its query, whether the list counts its matches
// exactly or claims far more of them than it holds (the index reaches the
// rows another way then).
TEST_F(CorpusIndexTest, PageHighlightsAreThoseOfTheWholeListHoweverManyMatchesItClaims) {
    corpus->indexAll(*index);
    const Query q("the", true, 0x600);
    auto whole = index->executeQuery(q, 0, 4, 0, 0, "[[", "]]", corpus->db.get());
    ASSERT_GE(whole->getCount(), 12u);
    const uint64_t counted = whole->getCount();
    for (const uint64_t claimed : {counted, uint64_t{1} << 32}) {
        auto ranked = index->executeRankedQuery(q, 0, 4, static_cast<uint32_t>(counted), 0);
        ASSERT_EQ(ranked->getCount(), counted);
        ranked->setTotal(claimed);
        for (const size_t first : {size_t{0}, size_t{5}, static_cast<size_t>(counted - 3)}) {
            SCOPED_TRACE("claimed " + std::to_string(claimed) + ", from " + std::to_string(first));
            auto page = index->highlightResults(q, *ranked, first, 5, "[[", "]]");
            ASSERT_TRUE(page);
            EXPECT_EQ(page->size(), std::min<size_t>(5, counted - first));
            for (size_t i = first; i < first + 5 && i < counted; ++i) {
                const uint32_t id = ranked->getResult(i).itemId;
                ASSERT_EQ(id, whole->getResult(i).itemId);
                for (const char* field : {"title", "description"}) {
                    std::string expected;
                    ASSERT_TRUE(whole->getHighlightedField(id, field, expected)) << field;
                    const auto found = page->find(id);
                    ASSERT_NE(found, page->end());
                    const std::string* made = found->second.find(field);
                    ASSERT_NE(made, nullptr) << field;
                    EXPECT_EQ(*made, expected) << id << " " << field;
                }
            }
        }
    }
}

// A deferred run whose process dies half-way: the next run does the rest,
// and the index ends up as if everything had run at once.
TEST_F(CorpusIndexTest, DeferredRunKilledHalfWayIsFinishedByTheNextRun) {
    index->setUpdatesWindow(Index::UpdatesDeferred, nullptr);
    corpus->indexAll(*index);
    // indexAll calls the ...Now form; queue through the window instead.
    index->deleteAllItems();
    for (const auto& [parent, list] : corpus->itemsByParent) {
        archive::ItemList items(true);
        for (uint32_t id : list) items.add(corpus->db->loadItem(id, true));
        index->addItems(items.items(), parent);
    }
    const int32_t queued = index->countDeferredUpdates();
    ASSERT_EQ(queued, static_cast<int32_t>(corpus->itemsByParent.size()));
    EXPECT_TRUE(ids("the").empty());

    const pid_t child = fork();
    if (child == 0) {
        // The child's own connections: the parent's belong to its thread.
        auto archive = std::make_unique<archive2::ArchiveDb>(tools::FilePath(dir.file("archive.db")));
        Index childIndex(search_test::folderOf(dir, "index"), nullptr);
        int calls = 0;
        auto dieSoon = [](const search::IndexProgress&, void* data) {
            if (++*static_cast<int*>(data) == 6) _exit(0);
            return true;
        };
        childIndex.executeDeferredUpdates(archive.get(), dieSoon, &calls);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int32_t left = index->countDeferredUpdates();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, queued);

    EXPECT_EQ(index->executeDeferredUpdates(corpus->db.get(), nullptr, nullptr), left);
    EXPECT_EQ(index->countDeferredUpdates(), 0);
    EXPECT_EQ(asSet(ids("the")), oracle({"the"}));
}

}  // namespace
