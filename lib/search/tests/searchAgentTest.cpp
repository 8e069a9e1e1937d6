/*
 * Covers the two sides of a search agent: its settings, saved to and loaded from a config store,
 * and its runs against a real index. The settings test needs no manager and passes null, while the
 * run test uses the fixture's manager and index. A run leaves its hits in the agent, where
 * getLastResults hands them out until a later successful run replaces them.
 */
#include "agentTestSupport.h"
#include "config/store.h"
#include "search/searchAgent.h"

#include <gtest/gtest.h>

namespace {

using search::SearchAgent;

TEST(SearchAgentStore, SavedAgentsLoadBackAndBadStoredValuesFallBack) {
    config::MemoryStore store;
    SearchAgent agent(nullptr);
    agent.setName("Kernel news");
    search::Query query("kernel -rust", true, search::Query::kLocationTitle);
    query.setRelativeWindow(3600);
    agent.setQuery(query);
    agent.setFeedItemDescriptionFormat(2);
    agent.setResultsPerPage(25);
    agent.setMaxResults(40);
    agent.setScoreCutoff(0.333f);
    agent.setItemHighlightColour(0);
    agent.setChannelHighlightColour(0x00FF00);
    agent.save(store, "Search Agent 1");
    // The cutoff is stored with two decimals, so 0.333 becomes 0.33, and the loaded agent is
    // compared with that value.
    EXPECT_EQ(store.getString("Search Agent 1", "ScoreCutoff", ""), "0.33");

    auto loaded = SearchAgent::createFromStore(nullptr, store, "Search Agent 1");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getName(), "Kernel news");
    EXPECT_TRUE(loaded->getQuery() == query);
    EXPECT_EQ(loaded->getFeedItemDescriptionFormat(), 2);
    EXPECT_EQ(loaded->getResultsPerPage(), 25);
    EXPECT_EQ(loaded->getMaxResults(), 40u);
    EXPECT_FLOAT_EQ(loaded->getScoreCutoff(), 0.33f);
    // Starts at a value no setter was given, so the 0 read below must come from the agent. Colour
    // 0 is a real setting, which is why the getter reports set or unset through its return value.
    int32_t colour = -5;
    EXPECT_TRUE(loaded->getItemHighlightColour(colour));
    EXPECT_EQ(colour, 0);
    EXPECT_TRUE(loaded->getChannelHighlightColour(colour));
    EXPECT_EQ(colour, 0x00FF00);

    struct Case {
        const char* key;
        const char* value;
        int32_t format;
        int32_t perPage;
    };
    // Each row damages or changes one key and expects the other to keep its saved value, 2 or 25.
    // Out-of-range values fall back to -1: 500 and -7 results per page, formats 4 and -1. The
    // values 100 and 3 are still accepted.
    const Case cases[] = {
        {"nResultsPerPage", "500", 2, -1},
        {"nResultsPerPage", "-7", 2, -1},
        {"nResultsPerPage", "100", 2, 100},
        {"FeedItemDescriptionFormat", "4", -1, 25},
        {"FeedItemDescriptionFormat", "-1", -1, 25},
        {"FeedItemDescriptionFormat", "3", 3, 25},
    };
    for (const Case& c : cases) {
        config::MemoryStore edited;
        agent.save(edited, "S");
        // Must follow the save, which would otherwise write the agent's own value over the edit.
        edited.setString("S", c.key, c.value);
        SearchAgent again(nullptr);
        again.load(edited, "S");
        EXPECT_EQ(again.getFeedItemDescriptionFormat(), c.format) << c.key << "=" << c.value;
        EXPECT_EQ(again.getResultsPerPage(), c.perPage) << c.key << "=" << c.value;
    }

    // No name, no agent; a missing section loads the defaults.
    store.setString("Search Agent 2", "QueryString", "kernel");
    EXPECT_EQ(SearchAgent::createFromStore(nullptr, store, "Search Agent 2"), nullptr);
    SearchAgent defaults(nullptr);
    defaults.load(store, "Search Agent 9");
    EXPECT_EQ(defaults.getName(), "");
    EXPECT_FALSE(defaults.getItemHighlightColour(colour));
    EXPECT_EQ(defaults.getMaxResults(), 0u);
}

// Adds nothing to the fixture but gives the run test its own suite name.
class SearchAgentRun : public search_test::AgentFixture {};

TEST_F(SearchAgentRun, ARunReplacesTheResultsAndAFailedRunKeepsThem) {
    SearchAgent agent(manager.get());
    agent.setName("Kernel");
    agent.setQuery(search::Query("kernel", false, search::Query::kDefaultLocations));
    // Below the three items that match "kernel", so a count of two shows that the limit works.
    agent.setMaxResults(2);
    EXPECT_EQ(agent.getLastResults(), nullptr);
    agent.run(index.get());
    ASSERT_NE(agent.getLastResults(), nullptr);
    EXPECT_EQ(agent.getLastResults()->getCount(), 2u);
    // Kept only to compare addresses: a failed run must leave the very same list in place, not an
    // equal copy.
    const search::SearchResultList* before = agent.getLastResults();

    // Stored queries are data for the query parser: SQL in them finds
    // nothing and changes nothing, and texts it refuses fail the run.
    const char* const refused[] = {"NOT kernel", "NOT kernel NOT rust"};
    for (const char* text : refused) {
        agent.setQuery(search::Query(text, false, search::Query::kDefaultLocations));
        EXPECT_THROW(agent.run(index.get()), std::exception) << text;
        EXPECT_EQ(agent.getLastResults(), before);
    }
    // No locations leaves no field to search, and the run throws just as it does for a null index.
    agent.setQuery(search::Query("kernel", false, 0));
    EXPECT_THROW(agent.run(index.get()), search::Exception);
    EXPECT_THROW(agent.run(nullptr), search::Exception);
    EXPECT_EQ(agent.getLastResults(), before);

    agent.setQuery(search::Query("x'); DROP TABLE searchable; --", false, search::Query::kDefaultLocations));
    // 0 lifts the limit of two set earlier, so the last run can return all three hits.
    agent.setMaxResults(0);
    agent.run(index.get());
    // Finding nothing is a successful run, so the empty list replaces the earlier hits.
    EXPECT_EQ(agent.getLastResults()->getCount(), 0u);
    agent.setQuery(search::Query("kernel", false, search::Query::kDefaultLocations));
    agent.run(index.get());
    // Three hits also show that the SQL in the previous query left the index table intact.
    EXPECT_EQ(agent.getLastResults()->getCount(), 3u);
}

}  // namespace
