/*
 * Answers template lookups in two layers: the base class with the values set in the constructor is
 * asked first, and what it does not answer goes to an inner processor built over the same query
 * and result list. Paging, description format and link mode are given to the inner processor once,
 * while the output kind and HTML stripper are passed along again with each forwarded parameter.
 */
#include "feedEngine/getSearchResultsTemplateProcessor.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "feedEngine/feedEngine.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "shared/searchOptions.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"

#include <algorithm>

namespace feedEngine::internal {

namespace {

// Null when there is no user profile; the inner processor is then built without an archive.
archive::DatabaseConn* callerArchive() {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    return profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
}

int32_t searchEngineKind() {
    shared::SearchOptions* options = FeedEngine::instance().getSearchOptions();
    return options ? options->getSearchImpl() : 0;
}

}  // namespace

const search::SearchResultList& GetSearchResultsTemplateProcessor::emptyResultList() {
    // One list for the whole program, so a reference to it stays valid after the constructor has
    // returned.
    static const search::SearchResultList empty;
    return empty;
}

GetSearchResultsTemplateProcessor::GetSearchResultsTemplateProcessor(
    const std::map<std::string, std::string>& pageParams, const channels::SearchDescriptionFormat& descriptionFormat,
    const search::Query& query, const search::SearchResultList* results, uint32_t firstResult, int32_t resultCount,
    std::optional<uint32_t> localChannelId, int32_t pageSize, bool apiLinks)
    : HttpApiTemplateProcessor(nullptr, 0, nullptr), localChannelId_(localChannelId) {
    const search::SearchResultList& list = results ? *results : emptyResultList();
    // The channel id is passed as a pointer to this object's own member, not to the constructor's
    // argument, which ends with the call. The member is declared before inner_ and so outlives it.
    inner_ = std::make_unique<channels::SearchResultsTemplateProcessor>(
        query, list, searchEngineKind(), localChannelId_ ? &*localChannelId_ : nullptr, pageSize,
        FeedEngine::instance().getChannelManager(), callerArchive());
    if (apiLinks) inner_->setRemoteClient(true);
    inner_->setPaging(firstResult, resultCount);
    inner_->setDescriptionFormat(descriptionFormat);

    std::string text = query.getQueryString();
    // Line breaks become spaces before either parameter is made, so the quoted form is a single
    // line too.
    std::replace(text.begin(), text.end(), '\n', ' ');
    // The quoted form has to be made first, because the next line moves the text away.
    setParameter("QUERY-STRING-QUOTED", HttpApiTemplateProcessor::text(tools::quoteString(text)));
    setParameter("QUERY-STRING", HttpApiTemplateProcessor::text(std::move(text)));
    setParameter("RESULT-COUNT", HttpApiTemplateProcessor::text(formatUnsigned(list.getTotal())));
    for (const auto& [name, value] : pageParams) setParameter(name, HttpApiTemplateProcessor::text(value));
}

GetSearchResultsTemplateProcessor::~GetSearchResultsTemplateProcessor() = default;

void GetSearchResultsTemplateProcessor::setPageHighlights(const search::HighlightedFields* highlights) {
    inner_->setPageHighlights(highlights);
}

bool GetSearchResultsTemplateProcessor::getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                                                     tools::TextVal& value) {
    if (HttpApiTemplateProcessor::getParameter(name, args, value)) return true;
    // The inner processor never runs a template itself: it writes its
    // values for the output this run produces.
    inner_->setOutputKind(outputKind());
    inner_->setHtmlStripper(htmlStripper());
    return inner_->getParameter(name, args, value);
}

bool GetSearchResultsTemplateProcessor::nextRepeatItem(std::string_view blockName, int index) {
    // False from the base may mean an unknown block or its end; the inner processor is asked in
    // both cases.
    if (HttpApiTemplateProcessor::nextRepeatItem(blockName, index)) return true;
    return inner_->nextRepeatItem(blockName, index);
}

}  // namespace feedEngine::internal
