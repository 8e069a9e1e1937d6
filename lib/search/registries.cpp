// The search module's static registries: its message groups and the
// statistics tree "searchIndexStats". The root is made on first use, so
// the statistics below it may initialise in any order.

#include "search/registries.h"

namespace search::internal {

MessageGroup searchPerformanceGroup("SearchPerformance", "");
MessageGroup searchIndexStatsGroup("SearchIndexStats", "");
MessageGroup searchQueriesGroup("SearchQueries", "");
MessageGroup searchResultsGroup("SearchResults", "");
MessageGroup runSearchAgentsGroup("RunSearchAgents", "");
MessageGroup searchAgentQueriesGroup("SearchAgentQueries", "");
MessageGroup processSearchAgentResultsGroup("ProcessSearchAgentResults", "");
MessageGroup searchAgentResultsGroup("SearchAgentResults", "");
MessageGroup getSearchAgentScoresForItemIdGroup("GetSearchAgentScoresForItemId", "");
MessageGroup searchDllGroup("SearchDll", "");
MessageGroup searchResultsFilterGroup("SearchResultsFilter", "");
MessageGroup searchResultsHighlightedContentGroup("SearchResultsHighlightedContent", "");
MessageGroup externalFileQueryStringsGroup("ExternalFileQueryStrings", "");
MessageGroup searchResultsCacheGroup("SearchResultsCache", "");

tools::StatGroup& searchIndexStats() {
    static tools::StatGroup root("searchIndexStats", nullptr);
    return root;
}

using tools::ElapsedTimeStat;

ElapsedTimeStat executeQueryStat("executeQuery", 5, &searchIndexStats());
ElapsedTimeStat prepareSearchResultsStat("prepareSearchResults", 4, &executeQueryStat);
ElapsedTimeStat addItemsStat("addItems", 5, &searchIndexStats());
ElapsedTimeStat deleteItemsStat("deleteItems", 12, &searchIndexStats());
ElapsedTimeStat deleteItemsForParentStat("deleteItemsForParent", 4, &searchIndexStats());
ElapsedTimeStat deleteAllItemsStat("deleteAllItems", 4, &searchIndexStats());
ElapsedTimeStat optimizeIndexStat("optimizeIndex", 4, &searchIndexStats());

}  // namespace search::internal

// Referenced by the link step, so that this file is part of every program
// that links the module.
extern "C" void rivno_registries_search() {}
