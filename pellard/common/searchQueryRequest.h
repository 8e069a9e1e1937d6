#pragma once
// SearchQueryRequest: a search query with its presentation and score
// cut-off, handed to the main frame in a registered message to open the
// Search dialog, a search agent dialog or the new channel wizard; the main
// frame owns the record.

#include "search/query.h"
#include "uiLib/messageBus.h"

#include <cstdint>

struct SearchQueryRequest {
    search::Query query;
    int32_t feedItemDescriptionFormat = -1;  // -1: the target's default
    float scoreCutoff = 0;
};
using SearchQueryRequestPayload = uiLib::TPayload<SearchQueryRequest>;

inline constexpr const char* kStartSearchQueryDlgMsg = "Rivno_StartSearchQueryDlgMsg";
inline constexpr const char* kStartNewSearchAgentDlgMsg = "Rivno_StartNewSearchAgentDlgMsg";
