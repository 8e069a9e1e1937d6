#include "platform/event.h"
#include "search/indexSettings.h"
#include "search/queryParser.h"
#include "search/searchSqlite.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace search::internal;

struct Doc {
    uint32_t id;
    uint32_t parent;
    std::string title;
    std::string description;
    int64_t tstamp = 1500;
};

class SearchSqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = tools::DirPath(dir.path() + "/");
        engine.createIndex(folder, nullptr, 0, nullptr);
        handle = engine.openIndex(folder, nullptr, 0, nullptr);
    }
    // In a fill or a span: two "alpha" rows wait for the commit (this
    // connection sees them), then a "beta" row and a failed add, which
    // takes "beta" back.
    void addCommitThenFail() {
        add({{1, 1, "alpha", ""}, {2, 1, "alpha", ""}});
        EXPECT_EQ(rowCount(), 0);
        EXPECT_EQ(ids(query("alpha")).size(), 2u);
        engine.commitBulkFill(handle);
        EXPECT_EQ(rowCount(), 2);
        EXPECT_TRUE(engine.bulkFillKept(handle));
        add({{4, 2, "beta", ""}});
        IndexDocument bad[2] = {{"1", "3", "", "lost", "", 0}, {"1", "no-id", "", "lost", "", 0}};
        EXPECT_THROW(engine.addDocuments(handle, bad, 2, 1), std::exception);
        EXPECT_FALSE(engine.bulkFillKept(handle));
    }
    void add(const std::vector<Doc>& docs) {
        std::vector<std::string> pool;
        pool.reserve(docs.size() * 2);
        std::vector<IndexDocument> records;
        for (const Doc& d : docs) {
            pool.push_back(std::to_string(d.id));
            const char* id = pool.back().c_str();
            pool.push_back(std::to_string(d.parent));
            records.push_back({pool.back().c_str(), id, d.description.c_str(), d.title.c_str(), "http://x/", d.tstamp});
        }
        engine.addDocuments(handle, records.data(), static_cast<int32_t>(records.size()), 1);
    }
    struct Hit {
        std::string id;
        float score;
    };
    std::vector<Hit> query(const std::string& text, const char* parent = nullptr, float minScore = 0, int64_t start = 0,
                           int64_t end = 0, int32_t maxResults = 0, search::HighlightedFields* highlights = nullptr,
                           int32_t order = OrderRanked,
                           std::vector<const char*> fields = {kFieldDescription, kFieldTitle}) {
        QueryParams params;
        params.queryText = text.c_str();
        params.fields = fields.data();
        params.fieldCount = static_cast<int32_t>(fields.size());
        params.parentId = parent;
        params.minScore = minScore;
        params.windowStart = start;
        params.windowEnd = end;
        params.maxResults = maxResults;
        params.order = order;
        RawSearchResult* results = nullptr;
        int32_t count = -1;
        std::unique_ptr<QueryResultsHolder> holder;
        engine.executeQuery(handle, params, 0, results, count, holder, "<b>", "</b>", highlights);
        std::vector<Hit> hits;
        for (int32_t i = 0; i < count; ++i) hits.push_back({results[i].itemId, results[i].score});
        return hits;
    }
    std::vector<std::string> ids(const std::vector<Hit>& hits) {
        std::vector<std::string> out;
        for (const Hit& h : hits) out.push_back(h.id);
        return out;
    }
    int64_t rowCount() {
        xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
        uint32_t n = 0;
        conn.queryULong("SELECT count(*) FROM searchable", n);
        return n;
    }

    testing_support::TempDir dir;
    tools::DirPath folder;
    SearchSqlite engine{false, nullptr};
    int32_t handle = 0;
};

TEST_F(SearchSqliteTest, TableUsesTheDiacriticFreeTokenizerAndRefusesOddTokenizerSettings) {
    xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
    std::string sql;
    conn.queryString("SELECT sql FROM sqlite_master WHERE name = 'searchable'", sql);
    EXPECT_EQ(sql,
              "CREATE VIRTUAL TABLE searchable USING fts5 ( item_id, parent_id, tstamp, item_url, item_title, "
              "item_description, tokenize='unicode61 remove_diacritics 2' )");
    EXPECT_EQ(engine.tokenizerFor("porter ascii"), "porter ascii");
    EXPECT_EQ(engine.tokenizerFor("x' ); DROP TABLE t; --"), "unicode61 remove_diacritics 2");
    EXPECT_EQ(SearchSqlite(true, nullptr).tokenizerFor(""), "porter unicode61 remove_diacritics 2");
}

TEST_F(SearchSqliteTest, PercentRanksWithinTheSearchedChannels) {
    add({{1, 10, "apple", "apple apple apple apple"},
         {2, 10, "pear", "apple"},
         {3, 20, "apple apple", "apple apple"},
         {4, 20, "plum", "apple and much else besides apple here"},
         {5, 20, "nothing", "nothing"}});
    const auto all = query("apple");
    ASSERT_EQ(all.size(), 4u);
    std::vector<float> scores;
    for (const Hit& h : all) scores.push_back(h.score);
    EXPECT_NEAR(scores[0], 1.0f, 1e-5);
    EXPECT_NEAR(scores[1], 2.0f / 3, 1e-5);
    EXPECT_NEAR(scores[2], 1.0f / 3, 1e-5);
    EXPECT_NEAR(scores[3], 0.01f, 1e-5);  // rank 0, reported as 0.01

    const auto channel = query("apple", "10");
    ASSERT_EQ(channel.size(), 2u);
    EXPECT_NEAR(channel[0].score, 1.0f, 1e-5);
    EXPECT_NEAR(channel[1].score, 0.01f, 1e-5);

    // The best rows alone carry the same scores as the whole list.
    const auto top = query("apple", nullptr, 0, 0, 0, 2);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].id, all[0].id);
    EXPECT_EQ(top[1].id, all[1].id);
    EXPECT_NEAR(top[1].score, all[1].score, 1e-5);

    const auto good = query("apple", nullptr, 0.5f);
    EXPECT_EQ(good.size(), 2u);
    EXPECT_EQ(query("plum").at(0).score, 0.01f);
}

// The whole list of a ranked query: tied rows share their percent rank
// and keep the order of their ids, and every row gets its highlights.
TEST_F(SearchSqliteTest, TiedRowsShareTheirRankAndKeepTheirIdOrder) {
    add({{5, 1, "t", "kiwi banana banana"},
         {2, 2, "t", "kiwi kiwi"},
         {3, 1, "t", "kiwi banana banana"},
         {4, 1, "t", "kiwi kiwi"},
         {1, 2, "t", "kiwi banana banana"},
         {6, 1, "t", "banana"}});
    search::HighlightedFields highlights;
    const auto all = query("kiwi", nullptr, 0, 0, 0, 0, &highlights);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"2", "4", "1", "3", "5"}));
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i].score, i < 2 ? 0.75f : 0.01f, 1e-5) << i;
    ASSERT_EQ(highlights.size(), 5u);
    EXPECT_EQ(highlights[4]["description"], "<b>kiwi</b> <b>kiwi</b>");
    EXPECT_EQ(highlights[1]["title"], "t");

    const auto channel = query("kiwi", "1", 0, 0, 0, 0, &highlights);
    EXPECT_EQ(ids(channel), (std::vector<std::string>{"4", "3", "5"}));
    EXPECT_EQ(query("kiwi", nullptr, 0.5f).size(), 2u);
}

// The best ids alone, as a first page ranks them: the number of matches
// comes from the ranking itself and counts those of the channel and time
// window only, and the rows and their ranks are the whole list's.
TEST_F(SearchSqliteTest, BestIdsCountTheMatchesOfTheirChannelAndWindow) {
    add({{1, 10, "fig", "fig fig", 900},
         {2, 10, "fig", "", 1000},
         {3, 20, "fig fig", "fig", 1500},
         {4, 20, "fig", "fig other words", 2000},
         {5, 10, "fig", "fig", 2500},
         {6, 20, "pear", "", 1500}});
    struct Case {
        const char* parent;
        int64_t start, end;
        int64_t matches;
    };
    const Case cases[] = {{nullptr, 0, 0, 5},       {"10", 0, 0, 3},       {"20", 0, 0, 2},
                          {nullptr, 1000, 2000, 3}, {"10", 1000, 2000, 1}, {"30", 0, 0, 0}};
    for (const Case& c : cases) {
        const std::vector<const char*> fields = {kFieldDescription, kFieldTitle};
        QueryParams params;
        params.queryText = "fig";
        params.fields = fields.data();
        params.fieldCount = 2;
        params.parentId = c.parent;
        params.windowStart = c.start;
        params.windowEnd = c.end;
        params.maxResults = 2;
        params.idsOnly = true;
        int64_t matches = -1;
        params.matchCount = &matches;
        RawSearchResult* results = nullptr;
        int32_t count = -1;
        std::unique_ptr<QueryResultsHolder> holder;
        engine.executeQuery(handle, params, 0, results, count, holder, "", "", nullptr);
        const std::string label = std::string(c.parent ? c.parent : "all") + " " + std::to_string(c.start);
        EXPECT_EQ(matches, c.matches) << label;
        const auto whole = query("fig", c.parent, 0, c.start, c.end);
        ASSERT_EQ(count, static_cast<int32_t>(std::min<size_t>(2, whole.size()))) << label;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(results[i].itemId, whole[i].id) << label;
            EXPECT_NEAR(results[i].score, whole[i].score, 1e-5) << label;
        }
    }
}

// The ranking's own scores are FTS5's bm25 scores, bit for bit: a score a
// rounding apart would break ties and move rows between pages. Lengths
// above 127 and 16383 tokens take two and three bytes in the row's size
// blob; a row whose blob is gone is an error, as it is for bm25.
TEST_F(SearchSqliteTest, RankingScoresAreThoseOfBm25) {
    const char* words[] = {"alpha", "beta", "gamma", "delta", "alphabet", "omega"};
    std::vector<Doc> docs;
    for (uint32_t i = 1; i <= 40; ++i) {
        std::string title;
        std::string description;
        for (uint32_t k = 0; k < i % 7 + 1; ++k) title += std::string(words[(i * 5 + k * 3) % 6]) + " ";
        const uint32_t length = i == 7 ? 20000 : i == 8 ? 300 : i * 3 % 17;
        for (uint32_t k = 0; k < length; ++k) description += std::string(words[(i + k * k) % 6]) + " ";
        docs.push_back({i, i % 3 + 1, title, description});
    }
    add(docs);
    xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
    ASSERT_TRUE(registerQueryFunctions(conn.getSqliteHandle()));
    const auto compare = [&conn](const std::string& match, const std::string& weights) {
        const std::string args = weights.empty() ? std::string() : ", " + weights;
        xsqlite::Statement both("SELECT searchable.rowid, - bm25( searchable" + args +
                                    " ), rivno_rank( searchable, d.sz" + args +
                                    " ) FROM searchable LEFT JOIN searchable_docsize AS d ON d.id = "
                                    "searchable.rowid WHERE searchable MATCH ?1",
                                &conn);
        both.bindString(1, match);
        size_t rows = 0;
        while (both.fetch()) {
            ++rows;
            EXPECT_EQ(both.getColumnDoubleData(1), both.getColumnDoubleData(2))
                << match << " [" << weights << "] row " << both.getColumnUnsignedLongData(0);
        }
        return rows;
    };
    for (const char* match :
         {"alpha", "alpha OR beta", "\"alpha beta\"", "alp*", "alpha beta", "alpha NOT gamma",
          "omega OR alphabet OR delta", "{item_title} : gamma", "{item_title item_description} : (beta)"}) {
        for (const char* weights : {"", "0,0,0,0,4,1", "0,0,0,0,1,1", "1,2", "0,0,0,0,0.5,3"})
            EXPECT_GT(compare(match, weights), 0u) << match << " [" << weights << "]";
    }
    conn.exec("DELETE FROM searchable_docsize WHERE id = 7");
    EXPECT_THROW(compare("omega", "0,0,0,0,4,1"), std::exception);
}

// The highlights of a first page's rows, made from what the ranking saw
// of them, are those a match of the rows makes: terms at either end,
// several, phrases, prefixes, a column without the term, HTML in the
// text, more marks than a text takes and more instances than are kept.
// After a change to the index, the rows are matched again.
TEST_F(SearchSqliteTest, HighlightsOfRankedRowsAreThoseOfTheirMatch) {
    std::string many;
    std::string more;
    for (int i = 0; i < 300; ++i) many += "a fox jumps over, ";
    for (int i = 0; i < 1100; ++i) more += "fox ";
    add({{1, 1, "Fox at the start", "and the end is a fox"},
         {2, 1, "nothing here", "red fox and a red fox, <b>fox</b> &amp; fox; the red-fox"},
         {3, 2, "red fox", "no match in this text"},
         {4, 2, "foxes and fox", many},
         {5, 2, "fox", more},
         {6, 1, "Caf\xC3\xA9 fox e-mail", "e-mail of the foxes"}});
    SearchSqlite reference(false, nullptr);
    const int32_t referenceHandle = reference.openIndex(folder, nullptr, 0, nullptr);
    const auto texts = [](search::HighlightedFields& fields, uint32_t id) {
        const std::string* title = fields[id].find("title");
        const std::string* description = fields[id].find("description");
        return std::string(title ? *title : "(none)") + " | " + (description ? *description : "(none)");
    };
    // The ids of the best five rows, ranked as a first page ranks them
    // (their instances kept); params point at text and fields.
    const auto rankBest = [&](QueryParams& params, const std::string& text, const std::vector<const char*>& fields) {
        params.queryText = text.c_str();
        params.fields = fields.data();
        params.fieldCount = static_cast<int32_t>(fields.size());
        params.maxResults = 5;
        params.idsOnly = true;
        params.keepInstances = 5;
        RawSearchResult* results = nullptr;
        int32_t count = -1;
        std::unique_ptr<QueryResultsHolder> holder;
        engine.executeQuery(handle, params, 0, results, count, holder, "", "", nullptr);
        std::vector<uint32_t> ids;
        for (int32_t i = 0; i < count; ++i) ids.push_back(static_cast<uint32_t>(std::stoul(results[i].itemId)));
        return ids;
    };
    // The best rows highlighted by this engine and by one that ranked
    // nothing.
    const auto compare = [&](const std::string& text, const std::vector<const char*>& fields) {
        QueryParams params;
        const std::vector<uint32_t> ids = rankBest(params, text, fields);
        search::HighlightedFields kept;
        search::HighlightedFields matched;
        EXPECT_TRUE(engine.highlightItems(handle, params, ids, "<b>", "</b>", kept));
        EXPECT_TRUE(reference.highlightItems(referenceHandle, params, ids, "<b>", "</b>", matched));
        EXPECT_EQ(kept.size(), matched.size()) << text;
        for (uint32_t id : ids) EXPECT_EQ(texts(kept, id), texts(matched, id)) << text << " row " << id;
        return ids.size();
    };
    const std::vector<const char*> both = {kFieldDescription, kFieldTitle};
    const std::vector<const char*> titles = {kFieldTitle};
    for (const char* text : {"fox", "\"red fox\"", "fox*", "red fox", "cafe", "e-mail", "fox OR jumps", "end"}) {
        EXPECT_GT(compare(text, both), 0u) << text;
        compare(text, titles);
    }

    // A change on this connection and one on another, between the ranking
    // and the highlights.
    const auto rankThenChange = [&](const std::function<void()>& change) {
        QueryParams params;
        const std::string text = "fox";
        const std::vector<const char*> fields = {kFieldDescription, kFieldTitle};
        const std::vector<uint32_t> ids = rankBest(params, text, fields);
        EXPECT_NE(std::find(ids.begin(), ids.end(), 1u), ids.end());
        change();
        search::HighlightedFields highlights;
        EXPECT_TRUE(engine.highlightItems(handle, params, {1}, "<b>", "</b>", highlights));
        return texts(highlights, 1);
    };
    EXPECT_EQ(rankThenChange([&] {
                  add({{1, 1, "Fox fox", "a fox changed"}});
              }),
              "<b>Fox</b> <b>fox</b> | a <b>fox</b> changed");
    EXPECT_EQ(rankThenChange([&] {
                  xsqlite::DatabaseConn other(tools::FilePath(dir.path() + "/search.db"));
                  other.exec("UPDATE searchable SET item_title = 'the fox again' WHERE rowid = 1");
              }),
              "the <b>fox</b> again | a <b>fox</b> changed");
}

TEST_F(SearchSqliteTest, TimeWindowAndNewestFirst) {
    add({{1, 1, "fox", "", 900}, {2, 1, "fox", "", 1000}, {3, 1, "fox", "", 2000}, {4, 1, "fox", "", 2500}});
    EXPECT_EQ(query("fox", nullptr, 0, 1000, 2000).size(), 2u);
    EXPECT_EQ(query("fox", nullptr, 0, 0, 0xFFFFFFFFLL).size(), 4u);
    EXPECT_EQ(query("fox", nullptr, 0, 1000, 0).size(), 3u);
    EXPECT_EQ(ids(query("fox", nullptr, 0, 0, 0, 3, nullptr, OrderNewestFirst)),
              (std::vector<std::string>{"4", "3", "2"}));
}

TEST_F(SearchSqliteTest, HighlightsTitleAndSnippet) {
    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "filler words go here. ";
    add({{1, 1, "The Red Fox", "A quick red fox jumps."},
         {2, 1, "Other", longText + "the fox at the end."},
         {3, 1, "fox", longText}});
    search::HighlightedFields highlights;
    query("fox", nullptr, 0, 0, 0, 0, &highlights);
    EXPECT_EQ(highlights[1]["title"], "The Red <b>Fox</b>");
    EXPECT_EQ(highlights[1]["description"], "A quick red <b>fox</b> jumps.");
    const std::string& snippet = highlights[2]["description"];
    EXPECT_NE(snippet.find("<b>fox</b>"), std::string::npos);
    EXPECT_LT(snippet.size(), 500u);
    // No highlight in a long description: its start, cut to 200..400 bytes.
    const std::string& plain = highlights[3]["description"];
    EXPECT_GE(plain.size(), 200u);
    EXPECT_LE(plain.size(), 405u);
    EXPECT_EQ(plain.substr(plain.size() - 4), " ...");

    // The best row of many matches gets the same texts afterwards.
    add({{4, 1, "fox fox", "fox"}, {5, 1, "no", "fox"}, {6, 1, "no", "fox"}});
    search::HighlightedFields best;
    const auto one = query("fox", nullptr, 0, 0, 0, 1, &best);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(best.size(), 1u);
    EXPECT_EQ(best[4]["title"], "<b>fox</b> <b>fox</b>");
    EXPECT_EQ(best[4]["description"], "<b>fox</b>");

    // So do the best rows of many matches beyond one batch of them.
    std::vector<Doc> many;
    for (uint32_t id = 100; id < 400; ++id) many.push_back({id, 2, "gnu " + std::to_string(id), "a gnu"});
    add(many);
    search::HighlightedFields manyBest;
    const auto sixty = query("gnu", nullptr, 0, 0, 0, 60, &manyBest);
    ASSERT_EQ(sixty.size(), 60u);
    EXPECT_EQ(manyBest.size(), 60u);
    for (const Hit& hit : sixty) {
        const uint32_t id = static_cast<uint32_t>(std::stoul(hit.id));
        EXPECT_EQ(manyBest[id]["title"], "<b>gnu</b> " + hit.id);
        EXPECT_EQ(manyBest[id]["description"], "a <b>gnu</b>");
    }

    // Newest first makes the same texts.
    search::HighlightedFields newest;
    query("fox", nullptr, 0, 0, 0, 5, &newest, OrderNewestFirst);
    EXPECT_EQ(newest.count(1), 0u);
    EXPECT_EQ(newest[2]["description"], highlights[2]["description"]);
    EXPECT_EQ(newest[3]["title"], highlights[3]["title"]);

    // Searching titles only: the description comes without highlights.
    search::HighlightedFields titleOnly;
    query("fox", nullptr, 0, 0, 0, 0, &titleOnly, OrderRanked, {kFieldTitle});
    EXPECT_EQ(titleOnly.count(2), 0u);
    EXPECT_EQ(titleOnly[1]["description"], "A quick red fox jumps.");
}

TEST_F(SearchSqliteTest, HighlightsMarkWhatFts5HighlightMarks) {
    add({{1, 1, "The quick red fox, the red fox fox", ""},
         {2, 1, "e-mail foxes: red-fox and Caf\xC3\xA9 fox", ""},
         {3, 1, "fox", ""}});
    xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
    for (const char* text :
         {"fox", "\"red fox\"", "fox*", "red OR fox", "quick fox", "\"fox fox\"", "e-mail", "cafe"}) {
        search::HighlightedFields highlights;
        query(text, nullptr, 0, 0, 0, 0, &highlights, OrderRanked, {kFieldTitle});
        xsqlite::Statement builtIn(
            "SELECT rowid, highlight( searchable, 4, '<b>', '</b>' ) FROM searchable WHERE searchable MATCH ?1", &conn);
        builtIn.bindString(1, "{item_title} : (" + translateQuery(text).expression + ")");
        size_t rows = 0;
        while (builtIn.fetch()) {
            ++rows;
            EXPECT_EQ(highlights[builtIn.getColumnUnsignedLongData(0)]["title"], builtIn.getColumnStringData(1))
                << text;
        }
        EXPECT_GT(rows, 0u) << text;
        EXPECT_EQ(highlights.size(), rows) << text;
    }
}

TEST_F(SearchSqliteTest, SnippetsOfMegabyteItemsAreThoseOfTheirShortForms) {
    // Each long text has a short twin the snippet cannot tell from it: the
    // same context around the same first highlights.
    auto repeated = [](const std::string& piece, size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += piece;
        return text;
    };
    const std::string tail = "the fox at the end.";
    const std::string dense = "a fox and a hen. ";
    add({{1, 1, "one", repeated("filler words go here. ", 1 << 20) + tail},
         {2, 1, "two", repeated("filler words go here. ", 2000) + tail},
         {3, 1, "three", repeated(dense, 1 << 20)},
         {4, 1, "four", repeated(dense, 20000)}});
    search::HighlightedFields highlights;
    ASSERT_EQ(query("fox", nullptr, 0, 0, 0, 0, &highlights).size(), 4u);
    EXPECT_EQ(highlights[1]["description"], highlights[2]["description"]);
    EXPECT_EQ(highlights[3]["description"], highlights[4]["description"]);
    const std::string& late = highlights[1]["description"];
    ASSERT_GT(late.size(), tail.size());
    EXPECT_EQ(late.substr(late.size() - 26), "the <b>fox</b> at the end.");
    EXPECT_LT(late.size(), 500u);
    EXPECT_EQ(highlights[3]["description"].substr(0, 24), "a <b>fox</b> and a hen. ");
    EXPECT_LT(highlights[3]["description"].size(), 2000u);
}

TEST_F(SearchSqliteTest, ReaddingReplacesAndDeletesRemoveExactlyTheirRows) {
    add({{1, 1, "alpha", ""}, {2, 1, "alpha", ""}, {12, 2, "alpha", ""}, {21, 2, "alpha", ""}});
    add({{2, 1, "beta", ""}});  // a revision of item 2
    EXPECT_EQ(rowCount(), 4);
    EXPECT_EQ(ids(query("beta")), (std::vector<std::string>{"2"}));
    // One batch with rows above the table's highest, one of them twice, and
    // one below it.
    add({{30, 2, "gamma", ""}, {30, 2, "delta", ""}, {12, 2, "delta", ""}, {31, 2, "delta", ""}});
    EXPECT_EQ(rowCount(), 6);
    EXPECT_EQ(ids(query("gamma")), std::vector<std::string>{});
    EXPECT_EQ(ids(query("delta", nullptr, 0, 0, 0, 0, nullptr, OrderNewestFirst)),
              (std::vector<std::string>{"31", "30", "12"}));
    // Rows below the highest that the table does not hold (a rebuild that
    // fills its channels in any id order) go in as well, and the second of
    // two in one batch replaces the first.
    add({{25, 1, "epsilon", ""}, {25, 1, "zeta", ""}, {22, 1, "zeta", ""}});
    EXPECT_EQ(rowCount(), 8);
    EXPECT_EQ(ids(query("epsilon")), std::vector<std::string>{});
    EXPECT_EQ(ids(query("zeta", nullptr, 0, 0, 0, 0, nullptr, OrderNewestFirst)),
              (std::vector<std::string>{"25", "22"}));
    const uint32_t added[] = {30, 31};
    engine.deleteItems(handle, added, 2, 1);
    add({{12, 2, "alpha", ""}});
    const uint32_t gone[] = {1, 21};
    engine.deleteItems(handle, gone, 2, 1);
    EXPECT_EQ(ids(query("alpha")), (std::vector<std::string>{"12"}));
    engine.deleteItemsForParentId(handle, 1, 1);
    EXPECT_EQ(rowCount(), 1);
    engine.deleteAllItems(handle, 1);
    EXPECT_EQ(rowCount(), 0);
}

// A fill (the rebuild's): its adds wait in one transaction until a
// commit, an add that fails takes back what the fill added since its last
// commit and says so, and its end commits the rest and sets the stored
// hash size and merge width back.
TEST_F(SearchSqliteTest, AFillCommitsItsAddsTogetherAndAFailedAddTakesBackWhatItHeld) {
    const auto storedSettings = [this] {
        xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
        std::string size, merge;
        conn.queryString("SELECT v FROM searchable_config WHERE k = 'hashsize'", size);
        conn.queryString("SELECT v FROM searchable_config WHERE k = 'automerge'", merge);
        return size + " " + merge;
    };
    engine.setBulkFill(handle, true);
    EXPECT_EQ(storedSettings(), "8388608 8");
    addCommitThenFail();
    EXPECT_EQ(ids(query("beta")), std::vector<std::string>{});
    add({{4, 2, "beta", ""}});
    EXPECT_EQ(rowCount(), 2);
    engine.setBulkFill(handle, false);
    EXPECT_EQ(rowCount(), 3);
    EXPECT_EQ(ids(query("lost")), std::vector<std::string>{});
    EXPECT_EQ(storedSettings(), "1048576 4");
    // Outside a fill every add is committed by itself.
    add({{5, 2, "gamma", ""}});
    EXPECT_EQ(rowCount(), 4);
}

bool indexFileMapped(const std::string& path);

// An update round's span of adds: as in a fill, its adds wait in one
// transaction until a commit and a failed add takes back what it held
// since the last one, and its end commits the rest; the stored hash size
// is the default after each commit (the span's larger one lives in its
// transaction), the other settings stay as they were, and the adds read
// the index through the cache.
TEST_F(SearchSqliteTest, ASpanOfAddsCommitsTogetherAndLeavesTheSettingsAndTheMapAlone) {
    const auto storedSettings = [this] {
        xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
        std::string settings;
        conn.queryString("SELECT group_concat(k || '=' || v, ' ') FROM searchable_config", settings);
        return settings;
    };
    const std::string before = storedSettings();
    engine.setAddSpan(handle, true);
    addCommitThenFail();
    add({{5, 2, "gamma", ""}});
    EXPECT_FALSE(indexFileMapped(dir.path() + "/search.db"));
    // A rebuild's end leaves a span alone.
    engine.setBulkFill(handle, false);
    EXPECT_EQ(rowCount(), 2);
    engine.setAddSpan(handle, false);
    EXPECT_EQ(rowCount(), 3);
    EXPECT_EQ(ids(query("beta OR lost")), std::vector<std::string>{});
    EXPECT_EQ(ids(query("gamma")), std::vector<std::string>{"5"});
    EXPECT_EQ(storedSettings(), "hashsize=1048576 " + before);
    // Outside a span every add is committed by itself.
    add({{6, 2, "delta", ""}});
    EXPECT_EQ(rowCount(), 4);
}

// A span's commit merges with the span's wider setting; after it the
// table stores what it stored before: a value of its own, or none (a
// width that a span cut short left behind is not kept).
TEST_F(SearchSqliteTest, ASpanGivesBackTheStoredMergeWidth) {
    const auto storedMerge = [this] {
        xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
        std::string merge = "none";
        conn.queryString("SELECT v FROM searchable_config WHERE k = 'automerge'", merge);
        return merge;
    };
    const auto setMerge = [this](const char* value) {
        xsqlite::DatabaseConn conn(tools::FilePath(dir.path() + "/search.db"));
        conn.exec(std::string("INSERT INTO searchable ( searchable , rank ) VALUES ( 'automerge' , ") + value + " )");
    };
    struct Case {
        const char* stored;  // null: none stored
        const char* after;
    } cases[] = {{nullptr, "none"}, {"6", "6"}, {"8", "none"}, {"4", "4"}};
    uint32_t id = 100;
    for (const Case& c : cases) {
        if (c.stored) setMerge(c.stored);
        engine.setAddSpan(handle, true);
        add({{++id, 3, "span row", ""}});
        engine.setAddSpan(handle, false);
        EXPECT_EQ(storedMerge(), c.after) << (c.stored ? c.stored : "none");
        EXPECT_EQ(ids(query("span")).size(), id - 100) << (c.stored ? c.stored : "none");
    }
}

// Rows a fill adds below its highest are told apart from absent ones
// without a look-up, and rows the table held before the fill with one: a
// second add replaces either.
TEST_F(SearchSqliteTest, AFillReplacesRowsItAddedAndRowsFromBefore) {
    add({{10, 1, "before", ""}});
    engine.setBulkFill(handle, true);
    add({{3, 1, "low", ""}, {20, 1, "high", ""}, {15, 2, "first", ""}});
    add({{15, 2, "second", ""}, {10, 1, "again", ""}, {12, 2, "new", ""}});
    engine.setBulkFill(handle, false);
    EXPECT_EQ(rowCount(), 5);
    EXPECT_EQ(ids(query("first")), std::vector<std::string>{});
    EXPECT_EQ(ids(query("before")), std::vector<std::string>{});
    EXPECT_EQ(ids(query("second OR again OR new OR low OR high", nullptr, 0, 0, 0, 0, nullptr, OrderNewestFirst)),
              (std::vector<std::string>{"20", "15", "12", "10", "3"}));
}

// Whether the process maps the index file now.
bool indexFileMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
    return false;
}

// An update round's adds read the index's pages into the connection's
// bounded cache: through the memory map, every page their merges touched
// stayed in the process's resident size, which then grew with the index.
// A query (on a thread of its own, as the interface's are) still maps it.
TEST_F(SearchSqliteTest, AddsReadTheIndexThroughTheCacheAndQueriesThroughTheMap) {
    const std::string path = dir.path() + "/search.db";
    uint32_t id = 1;
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<Doc> docs;
        for (int i = 0; i < 200; ++i, ++id)
            docs.push_back({id, 1 + id % 7, "title " + std::to_string(id % 97),
                            "words of item " + std::to_string(id) + " alpha beta gamma " + std::to_string(id % 13)});
        add(docs);
    }
    EXPECT_FALSE(indexFileMapped(path));
    size_t hits = 0;
    std::thread([&] { hits = query("alpha").size(); }).join();
    EXPECT_EQ(hits, static_cast<size_t>(id - 1));
    EXPECT_TRUE(indexFileMapped(path));
}

// What the process holds of the index file: its maps and its connections
// (not its open files: SQLite keeps a closed connection's file open while
// another holds a lock on it, for the next open to take over).
struct IndexHold {
    int maps = 0;
    int connections = 0;
};
IndexHold indexHold(const std::string& path) {
    IndexHold hold;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++hold.maps;
    for (const xsqlite::OpenConnectionInfo& conn : xsqlite::listOpenConnections())
        if (std::filesystem::weakly_canonical(conn.path.str()) == path) ++hold.connections;
    return hold;
}

// The local interface's server threads (dozens of them) each opened and
// mapped the index for itself at its first search, and kept both: the
// process's resident size grew by a map of the file for every thread that
// had searched. However many threads search, one after another or at once,
// the process holds one map of the file and a few connections to it.
TEST_F(SearchSqliteTest, QueriesOfManyThreadsShareAFewConnectionsAndOneMapOfTheIndex) {
    const std::string path = std::filesystem::canonical(dir.path() + "/search.db").string();
    std::vector<Doc> docs;
    for (uint32_t id = 1; id <= 300; ++id)
        docs.push_back({id, 1 + id % 5, "title " + std::to_string(id), id % 10 == 0 ? "rare alpha" : "alpha"});
    add(docs);  // this thread's own connection, unmapped by its adds
    const IndexHold before = indexHold(path);
    const auto search = [this] {
        search::HighlightedFields highlights;
        const auto hits = query("rare", nullptr, 0, 0, 0, 0, &highlights);
        const bool marked = !highlights.empty() && highlights.begin()->second[kFieldDescription] == "<b>rare</b> alpha";
        return hits.size() == 30 && highlights.size() == 30 && marked;
    };
    std::atomic<int> right{0};
    for (int n = 0; n < 12; ++n) std::thread([&] { right += search() ? 1 : 0; }).join();
    {
        std::vector<std::thread> together;
        for (int n = 0; n < 6; ++n)
            together.emplace_back([&] {
                for (int i = 0; i < 4; ++i) right += search() ? 1 : 0;
            });
        for (std::thread& t : together) t.join();
    }
    EXPECT_EQ(right.load(), 12 + 6 * 4);
    const IndexHold after = indexHold(path);
    EXPECT_EQ(after.maps - before.maps, 1);
    EXPECT_LE(after.connections - before.connections, 2);
    // This thread's own connection still serves its queries.
    EXPECT_EQ(query("rare").size(), 30u);
    engine.closeIndex(handle);
    EXPECT_EQ(indexHold(path).maps, 0);
    handle = engine.openIndex(folder, nullptr, 0, nullptr);
    std::thread([&] { EXPECT_TRUE(search()); }).join();
}

TEST_F(SearchSqliteTest, AnIndexMadeAnewUnderTheSameNameStartsEmpty) {
    add({{1, 1, "old", ""}});
    EXPECT_EQ(query("old").size(), 1u);  // this thread now has a connection
    engine.closeIndex(handle);
    for (const char* name : {"search.db", "search.db-wal", "search.db-shm"}) {
        tools::deleteFile(tools::FilePath(dir.path() + "/" + name), false);
    }
    engine.createIndex(folder, nullptr, 0, nullptr);
    handle = engine.openIndex(folder, nullptr, 0, nullptr);
    EXPECT_TRUE(query("old").empty());
    add({{1, 1, "new", ""}});
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(SearchSqliteTest, StopEventDuringAddLeavesTheTableAsItWas) {
    add({{1, 1, "kept", ""}});
    platform::Event stop;
    stop.set();
    SearchSqlite stopping(false, &stop);
    const int32_t h = stopping.openIndex(folder, nullptr, 0, nullptr);
    IndexDocument doc{"1", "2", "", "lost", "", 0};
    stopping.addDocuments(h, &doc, 1, 1);
    EXPECT_EQ(rowCount(), 1);
    // More rows than go between two looks at the event: none of them stays.
    std::vector<std::string> ids;
    for (int i = 0; i < 600; ++i) ids.push_back(std::to_string(10 + i));
    std::vector<IndexDocument> docs;
    for (const std::string& id : ids) docs.push_back({"1", id.c_str(), "", "lost", "", 0});
    stopping.addDocuments(h, docs.data(), static_cast<int32_t>(docs.size()), 1);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(query("lost").empty());
}

TEST_F(SearchSqliteTest, BadQueriesGiveQueryErrorsOrLiteralSearches) {
    add({{1, 1, "e-mail alerts", "Caf\xC3\xA9 au lait; x'y"}, {2, 1, "mail", "stop the the and"}});
    std::string manyNots;  // deeper than FTS5 nests its expressions
    std::string manyOrs;
    for (int i = 0; i < 300; ++i) {
        manyNots += " NOT w" + std::to_string(i);
        manyOrs += " OR w" + std::to_string(i);
    }
    struct Case {
        std::string text;
        std::vector<std::string> ids;  // empty with error = a query error
        bool error = false;
    } cases[] = {
        {"", {}},
        {"e-mail", {"1"}},
        {"\"e-mail alerts", {"1"}},  // open quote
        {"cafe", {"1"}},             // diacritics removed
        {"CAF\xC3\x89", {"1"}},
        {"the", {"2"}},  // stop words are words here
        {"NOT mail", {}, true},
        {"x'y", {"1"}},
        {"NEAR(", {}},
        {"*", {}},
        {"{nosuchcol}: x", {}},
        {"item_url : x", {}},
        {"AND", {}},
        {std::string("mail\0alerts", 11), {"1", "2"}},  // a C string: it ends at the NUL
        {"\xFF\xFE mail", {"2", "1"}},
        {std::string(100 * 1024, 'q'), {}, true},
        {std::string(60000, 'q'), {}},
        {"mail OR lait", {"1", "2"}},
        // Terms of punctuation and symbols alone name nothing, as "!" does.
        {"alerts \xE2\x80\x94 mail", {"1"}},
        {"\xC2\xAB"
         "alerts\xC2\xBB \xE2\x80\xA6 \xE2\x80\xA2 \xE3\x80\x82 \xF0\x9F\x98\x80 e-mail",
         {"1"}},
        {"mail \"\xE2\x80\x94 \xC2\xAB\"", {"1", "2"}},
        {"\xE2\x80\x94", {}},
        {"mail" + manyNots, {"1", "2"}},
        {"mail" + manyNots + " NOT lait", {"2"}},
        {"lait" + manyOrs, {"1"}},
    };
    for (const Case& c : cases) {
        if (c.error) {
            EXPECT_THROW(query(c.text), search::Exception) << c.text.substr(0, 40);
            continue;
        }
        std::vector<std::string> got;
        EXPECT_NO_THROW(got = ids(query(c.text))) << c.text.substr(0, 40);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.ids;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.text.substr(0, 40);
    }
}

TEST_F(SearchSqliteTest, SymbolTermsAreDroppedUnderTheStemmingTokenizerToo) {
    SearchSqlite stemming(true, nullptr);
    const tools::DirPath other(dir.path() + "/stemming/");
    tools::createDirectory(other);
    stemming.createIndex(other, nullptr, 0, nullptr);
    const int32_t h = stemming.openIndex(other, nullptr, 0, nullptr);
    IndexDocument doc{"1", "7", "", "running alerts", "", 0};
    stemming.addDocuments(h, &doc, 1, 1);
    const std::string text = "\xE2\x80\x94 runs \xC2\xAB";
    std::vector<const char*> fields = {kFieldTitle};
    QueryParams params;
    params.queryText = text.c_str();
    params.fields = fields.data();
    params.fieldCount = 1;
    RawSearchResult* results = nullptr;
    int32_t count = -1;
    std::unique_ptr<QueryResultsHolder> holder;
    stemming.executeQuery(h, params, 0, results, count, holder, "", "", nullptr);
    EXPECT_EQ(count, 1);
}

TEST(SnippetTest, KeepsShortTextsAndNeverCutsMarkers) {
    const std::string open = kOpenMarker, close = kCloseMarker;
    const std::string shortText = "A " + open + "fox" + close + " here.";
    EXPECT_EQ(SearchSqlite::makeSnippet(shortText, 200, 1), shortText);
    std::string text;
    for (int i = 0; i < 100; ++i) text += "word" + std::to_string(i) + " ";
    text += open + "fox" + close;
    for (int i = 0; i < 100; ++i) text += " tail" + std::to_string(i);
    const std::string snippet = SearchSqlite::makeSnippet(text, 50, 1);
    EXPECT_EQ(snippet.rfind("... ", 0), 0u) << snippet;
    EXPECT_NE(snippet.find(open + "fox" + close), std::string::npos);
    EXPECT_EQ(snippet.substr(snippet.size() - 4), " ...");
    EXPECT_LT(snippet.size(), 200u);
}

}  // namespace
