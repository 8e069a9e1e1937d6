/*
 * Gives the search module one shared set of log switches and timers. Code asks a message group
 * whether it is enabled before it builds a statement, as SearchAgent::run does.
 */
#pragma once
// The search module's message groups and its statistics tree
// "searchIndexStats", declared in registries.cpp.

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace search::internal {

extern MessageGroup searchPerformanceGroup;
extern MessageGroup searchIndexStatsGroup;
extern MessageGroup searchQueriesGroup;
extern MessageGroup searchResultsGroup;
extern MessageGroup runSearchAgentsGroup;
extern MessageGroup searchAgentQueriesGroup;
extern MessageGroup processSearchAgentResultsGroup;
extern MessageGroup searchAgentResultsGroup;
extern MessageGroup getSearchAgentScoresForItemIdGroup;
extern MessageGroup searchDllGroup;
extern MessageGroup searchResultsFilterGroup;
extern MessageGroup searchResultsHighlightedContentGroup;
extern MessageGroup externalFileQueryStringsGroup;
extern MessageGroup searchResultsCacheGroup;

// A function, unlike the timers below: its first call builds the root, so a timer can take the
// address as its parent during static initialisation.
tools::StatGroup& searchIndexStats();
extern tools::ElapsedTimeStat executeQueryStat;
// Sits below executeQueryStat, not directly below the root, so executeQueryStat must be defined
// before it.
extern tools::ElapsedTimeStat prepareSearchResultsStat;
extern tools::ElapsedTimeStat addItemsStat;
extern tools::ElapsedTimeStat deleteItemsStat;
extern tools::ElapsedTimeStat deleteItemsForParentStat;
extern tools::ElapsedTimeStat deleteAllItemsStat;
extern tools::ElapsedTimeStat optimizeIndexStat;

}  // namespace search::internal
