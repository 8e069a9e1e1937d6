/*
 * Checks Query as a value, with its cache key, time window, stored form and location text, and
 * then the containers for what a query finds, SearchResultList and SearchResultsCache. The objects
 * are built in memory, without an index. The escape default is shared by all queries, so the test
 * that changes it sets it back at its end.
 */
#include "config/store.h"
#include "search/query.h"
#include "search/searchResult.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using search::Query;

TEST(QueryTest, CacheKeyCarriesLocationsWindowEscapeAndChannel) {
    Query q("news", true, Query::kDefaultLocations);
    // The same digest is expected below for queries with other flags, locations and windows, so
    // those settings are told apart only by the suffix. The suffix holds the locations as four hex
    // digits, the window as kind and two values, "|e" for escaping and "/12" for the channel: a
    // relative hour gives ",0600:2:3600:0|e".
    const std::string digest = Query::makeCacheKey(q).substr(0, 32);
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(Query::makeCacheKey(q), digest + ",0600:0:0:0|e");
    int32_t channel = 12;
    EXPECT_EQ(Query::makeCacheKey(q, &channel), digest + ",0600:0:0:0|e/12");
    Query plain("news", false, 0x200);
    EXPECT_EQ(Query::makeCacheKey(plain), digest + ",0200:0:0:0");
    Query relative = q;
    relative.setRelativeWindow(3600);
    EXPECT_EQ(Query::makeCacheKey(relative), digest + ",0600:2:3600:0|e");
}

// An end of 0 means the window is open. 2000 and 1000 are swapped into order, but 2000 and 0 must
// stay as given, or "since 2000" would turn into "up to 2000".
TEST(QueryTest, WindowsSwapOnlyWithAClosedEnd) {
    Query q;
    q.setAbsoluteWindow(2000, 1000);
    EXPECT_EQ(q.getWindowVal1(), 1000u);
    EXPECT_EQ(q.getWindowVal2(), 2000u);
    q.setAbsoluteWindow(2000, 0);
    EXPECT_EQ(q.getWindowVal1(), 2000u);
    EXPECT_EQ(q.getWindowVal2(), 0u);
    q.clearWindow();
    EXPECT_EQ(q.getWindowStart(), 0);
    EXPECT_EQ(q.getWindowEnd(), 0xFFFFFFFFLL);

    q.setRelativeWindow(3600);
    const int64_t now = std::time(nullptr);
    // The start follows the clock, which may tick between the two readings, hence the tolerance of
    // two seconds.
    EXPECT_NEAR(static_cast<double>(q.getWindowStart()), static_cast<double>(now - 3600), 2);
    std::string description, endHint, endStamp;
    q.describeWindow(description, &endHint, nullptr, nullptr, &endStamp);
    EXPECT_EQ(description.rfind("from the last ", 0), 0u) << description;
    EXPECT_TRUE(endHint.empty());
    EXPECT_TRUE(endStamp.empty());
}

TEST(QueryTest, SavedAndLoadedQueryIsEqualAndMissingSectionTakesDefaults) {
    config::MemoryStore store;
    Query q("\"red fox\" OR hound", false, 0x400);
    q.setAbsoluteWindow(100, 200);
    q.save(store, "Search Agent 1");
    Query loaded;
    loaded.load(store, "Search Agent 1");
    EXPECT_TRUE(loaded == q);

    Query::setDefaultEscapeSpecialChars(false);
    // Built with values that differ from the expected defaults, so the checks show that load
    // resets each of them instead of leaving the object alone.
    Query missing("x", true, 0);
    missing.load(store, "No Such Section");
    EXPECT_FALSE(missing.getEscapeSpecialChars());
    EXPECT_EQ(missing.getSearchLocations(), 0x600u);
    EXPECT_EQ(missing.getQueryString(), "");
    Query::setDefaultEscapeSpecialChars(true);
}

TEST(QueryTest, LocationTexts) {
    EXPECT_EQ(Query("", true, 0x600).getSearchLocationsText(), "title, content");
    EXPECT_EQ(Query("", true, 0x400).getSearchLocationsText(), "content");
    EXPECT_EQ(Query("", true, 0).getSearchLocationsText(), "");
}

// A list with one hit, whose item id tells which list the cache handed back.
std::unique_ptr<search::SearchResultList> listOf(uint32_t id) {
    auto list = std::make_unique<search::SearchResultList>();
    list->addResult({id, 0.5f, 1});
    return list;
}

TEST(SearchResultsCacheTest, EvictsOldestReplacesAndHandsOutClones) {
    search::SearchResultsCache cache;
    cache.setCacheSize(5);
    const Query q;
    for (uint32_t i = 1; i <= 5; ++i) cache.add(listOf(i), "k" + std::to_string(i), q);
    cache.add(listOf(10), "k3", q);  // replaces, does not grow
    EXPECT_EQ(cache.getEntryCount(), 5u);
    EXPECT_EQ(cache.find("k3", q)->getResult(0).itemId, 10u);
    // The cache holds its limit of five, k1 to k5, as the second k3 took the place of the first.
    // Adding k6 therefore pushes out k1 and the count stays at five.
    cache.add(listOf(6), "k6", q);
    EXPECT_EQ(cache.getEntryCount(), 5u);
    EXPECT_EQ(cache.find("k1", q), nullptr);  // the oldest went
    EXPECT_NE(cache.find("k2", q), nullptr);

    auto clone = cache.find("k2", q);
    // Emptying the returned list must not touch the cached one, so callers are free to change what
    // find gives them.
    clone->truncate(0);
    EXPECT_EQ(cache.find("k2", q)->getCount(), 1u);

    cache.invalidate();
    EXPECT_EQ(cache.find("k2", q), nullptr);
    // A size of 0 turns caching off: add still accepts the list, but find returns null.
    cache.setCacheSize(0);
    cache.add(listOf(7), "k7", q);
    EXPECT_EQ(cache.find("k7", q), nullptr);
}

TEST(SearchResultListTest, TruncateHighlightsAndClone) {
    search::SearchResultList list;
    list.addResult({1, 0.9f, 3});
    list.addResult({2, 0.1f, 3});
    // A limit above the count of two changes nothing.
    list.truncate(3);
    EXPECT_EQ(list.getCount(), 2u);
    std::string text;
    EXPECT_FALSE(list.getHighlightedField(1, "title", text));
    auto fields = std::make_unique<search::HighlightedFields>();
    (*fields)[1]["title"] = "<b>x</b>";
    // The list takes ownership of the map, which is keyed by item id and then field name, so item
    // 2 and the field "description" both miss.
    list.setHighlightedFields(std::move(fields));
    EXPECT_TRUE(list.getHighlightedField(1, "title", text));
    EXPECT_EQ(text, "<b>x</b>");
    EXPECT_FALSE(list.getHighlightedField(2, "title", text));
    EXPECT_FALSE(list.getHighlightedField(1, "description", text));
    auto copy = list.clone();
    // Removing from the original after cloning shows that the copy has its own hits and still
    // finds the highlights of item 1.
    list.removeResult(0);
    EXPECT_EQ(copy->getCount(), 2u);
    EXPECT_TRUE(copy->getHighlightedField(1, "title", text));
}

}  // namespace
