#pragma once
// The answer of search/query: the search results page of the channels
// module (results, items, scores, highlighted excerpts, the query's time
// window) set up for the local HTTP interface, with the query's text, the
// number of results and the handler's page parameters on top. Everything
// this processor does not answer itself goes to that inner processor.

#include "channels/searchResultsTemplateProcessor.h"
#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace search {
class Query;
class SearchResultList;
}  // namespace search

namespace feedEngine::internal {

// The query of search/query from its arguments: the text and its escape
// flag, the searched locations (both when none is named) and the time
// window (a relative age wins over absolute times).
search::Query buildSearchQuery(const ApiArgMap& args);
// The link to another page of the same search: every argument of the
// request with the page number put in, and cache=1, so that the page comes
// from the results cache instead of running the query again.
std::string buildSearchPageUrl(const ApiArgMap& args, uint32_t pageNumber);

class GetSearchResultsTemplateProcessor : public HttpApiTemplateProcessor {
public:
    // results: null shows an empty list. firstResult: the 0-based position
    // of the first result shown; resultCount below 1 shows all from there.
    // apiLinks: links for a remote client (a result's channel through
    // channels/get, its item by the item's own address). Query and results
    // stay the caller's and must outlive the rendering.
    GetSearchResultsTemplateProcessor(const std::map<std::string, std::string>& pageParams,
                                      const channels::SearchDescriptionFormat& descriptionFormat,
                                      const search::Query& query, const search::SearchResultList* results,
                                      uint32_t firstResult, int32_t resultCount, std::optional<uint32_t> localChannelId,
                                      int32_t pageSize, bool apiLinks);
    ~GetSearchResultsTemplateProcessor() override;

    // Highlights of the page's rows where the list holds none (the
    // caller's; they must outlive the rendering).
    void setPageHighlights(const search::HighlightedFields* highlights);

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override;
    bool nextRepeatItem(std::string_view blockName, int index) override;

    // The list shown when the handler gives none.
    static const search::SearchResultList& emptyResultList();

private:
    std::optional<uint32_t> localChannelId_;
    std::unique_ptr<channels::SearchResultsTemplateProcessor> inner_;
};

}  // namespace feedEngine::internal
