// search/query: runs a query on the full-text index, or takes the results
// of the same query from the results cache, and renders one page of them.

#include "archive/databaseConn.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/getSearchResultsTemplateProcessor.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/uiCallbacks.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "rss/feedSummaryGenerator.h"
#include "search/index.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "shared/basicOptions.h"
#include "shared/searchOptions.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace feedEngine {

namespace {

using internal::equalsNoCase;
using internal::istring;

struct NamedValue {
    const char* name;
    int32_t value;
};
// The hits a first page ranks and keeps for the pages after it: ten pages
// of twenty come from the results cache; a page past them ranks again.
constexpr uint64_t kFirstRankedHits = 200;

const NamedValue kLocations[] = {
    {"title", static_cast<int32_t>(search::Query::kLocationTitle)},
    {"content", static_cast<int32_t>(search::Query::kLocationContent)},
    {nullptr, 0},
};
const NamedValue kDescriptionFormats[] = {{"Default", -1},  {"Full", 0}, {"Excerpt", 1},
                                          {"PlainText", 2}, {"None", 3}, {nullptr, 0}};
const char* const kFormatFlags[] = {"FIDF-FULLCONTENT-SELECTED", "FIDF-EXCERPT-SELECTED", "FIDF-PLAINTEXT-SELECTED",
                                    "FIDF-NONE-SELECTED"};

bool findNamed(const NamedValue* table, const std::string& name, int32_t& out) {
    for (const NamedValue* n = table; n->name; ++n)
        if (equalsNoCase(n->name, name)) {
            out = n->value;
            return true;
        }
    return false;
}

std::string fileUrl(const std::string& path) {
    return (path.empty() || path[0] != '/' ? "file:///" : "file://") + path;
}

std::string installFileUrl(const char* relative) {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    if (!profile) profile = users::currentProfile();
    return fileUrl(profile ? profile->getInstallPath(relative).str() : std::string(relative));
}

int32_t descriptionFormatOf(const ApiArgMap& args) {
    int32_t format = 1;
    std::string name;
    if (LaunchRequestHandler::getArg(args, "feedItemDescriptionFormat", name, "fidf"))
        findNamed(kDescriptionFormats, name, format);
    if (format == -1) {
        shared::SearchOptions* options = FeedEngine::instance().getSearchOptions();
        format = options ? options->getDefaultSearchResultsFeedItemDescriptionFormat() : 1;
    }
    return format >= 0 && format <= 3 ? format : 1;
}

// Item texts come from feeds: on an HTML page they keep only the markup
// the channel pages allow, so that a feed's script never runs in a page
// that holds the API token. The stripper is the process's shared one: a
// server thread that built its own made its first search page cost
// several times a later one.
class ResultPageStripper : public templateProcessor::ValueStripper {
public:
    ResultPageStripper() : stripper_(htmlStripper::sharedSmartHtmlStripper(std::string(), false, false)) {}
    std::string stripHtml(std::string_view html) const override { return stripper_->stripHtml(html); }

private:
    std::shared_ptr<const htmlStripper::SmartHtmlStripper> stripper_;
};

bool rendersHtml(const ApiArgMap& args) {
    std::string format;
    if (!LaunchRequestHandler::getArg(args, "format", format, "f"))
        format = LaunchRequestHandler::getDefaultResponseFormat();
    if (!format.empty() && format[0] == '.') format.erase(0, 1);
    return equalsNoCase(format, "html") || equalsNoCase(format, "htm");
}

}  // namespace

namespace internal {

search::Query buildSearchQuery(const ApiArgMap& args) {
    std::string text;
    LaunchRequestHandler::getArg(args, "query", text, "q");
    bool advanced = false;
    LaunchRequestHandler::getBoolArg(args, "advsyn", advanced);

    uint32_t locations = 0;
    std::vector<std::string> names;
    LaunchRequestHandler::getStringListArg(args, "locations", names, "l");
    for (const std::string& name : names) {
        int32_t bit = 0;
        if (findNamed(kLocations, name, bit)) locations |= static_cast<uint32_t>(bit);
    }
    bool flag = false;
    if (LaunchRequestHandler::getBoolArg(args, "slD", flag) && flag) locations |= search::Query::kLocationContent;
    flag = false;
    if (LaunchRequestHandler::getBoolArg(args, "slT", flag) && flag) locations |= search::Query::kLocationTitle;
    if (locations == 0) locations = search::Query::kDefaultLocations;

    search::Query query(std::move(text), !advanced, locations);
    int32_t age = -1;
    LaunchRequestHandler::getIntArg(args, "age", age);
    uint32_t start = 0, end = 0;
    LaunchRequestHandler::getUnsignedArg(args, "startTimestamp", start, "stime");
    LaunchRequestHandler::getUnsignedArg(args, "endTimestamp", end, "etime");
    if (age >= 1) {
        // An age beyond what the window can hold means any time at all.
        const int64_t seconds = static_cast<int64_t>(age) * 86400;
        query.setRelativeWindow(static_cast<uint32_t>(std::min<int64_t>(seconds, 0xFFFFFFFEll)));
    } else if (start != 0 || end != 0) {
        query.setAbsoluteWindow(start, end);
    }
    return query;
}

std::string buildSearchPageUrl(const ApiArgMap& args, uint32_t pageNumber) {
    std::string url = "/search/query";
    bool first = true;
    const auto separator = [&] {
        url += first ? '?' : '&';
        first = false;
    };
    bool hadPage = false;
    for (const auto& [name, value] : args) {
        separator();
        url += name;
        url += '=';
        if (equalsNoCase(name, "page") || equalsNoCase(name, "p")) {
            url += std::to_string(pageNumber);
            hadPage = true;
        } else {
            // Read as the call reads its arguments ('+' a space), and a
            // '+' of the text written escaped: left bare it reads back as a
            // space, and the link would ask for another query.
            std::string text = value;
            std::replace(text.begin(), text.end(), '+', ' ');
            url += tools::urlEncode(tools::urlDecode(std::string_view(text)), "\"<>?&#+ ", false);
        }
    }
    if (!hadPage) {
        separator();
        url += "page=" + std::to_string(pageNumber);
    }
    separator();
    url += "cache=1";
    return url;
}

}  // namespace internal

void LaunchRequestHandler::searchQueryCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                           const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    FeedEngine& engine = FeedEngine::instance();

    search::Query query;
    uint32_t queryNumber = 0;
    if (getUnsignedArg(args, "pQuery", queryNumber) && queryNumber != 0) {
        IUiCallback* ui = engine.getUiCallback(true);
        if (!ui || !ui->getSearchQuery(queryNumber, query)) throw Exception(istring(12738).format("pQuery"));
    } else {
        query = internal::buildSearchQuery(args);
    }

    int32_t minScore = 0;
    if (getIntArg(args, "minScore", minScore, "ms") && (minScore < 1 || minScore > 100))
        throw Exception(istring(12738).format("minScore"));

    shared::SearchOptions* searchOptions = engine.getSearchOptions();
    const int32_t engineKind = searchOptions ? searchOptions->getSearchImpl() : 0;
    std::string beginHilite, endHilite;
    const bool haveBegin = getArg(args, "beginHilite", beginHilite, "bh");
    const bool haveEnd = getArg(args, "endHilite", endHilite, "eh");
    if (engineKind != 0 && (haveBegin || haveEnd))
        throw Exception(istring(12806).format(haveBegin ? "\"beginHilite\"" : "\"endHilite\"", "FTS5"));

    int32_t page = 1;
    getIntArg(args, "page", page, "p");
    const uint64_t pageIndex = page > 1 ? static_cast<uint64_t>(page) - 1 : 0;

    uint32_t localChannelId = 0;
    getUnsignedArg(args, "localChannelID", localChannelId, "lci");
    const std::optional<uint32_t> channel =
        localChannelId != 0 ? std::optional<uint32_t>(localChannelId) : std::optional<uint32_t>();
    int32_t searchClient = 4;
    getIntArg(args, "searchClient", searchClient, "sc");
    uint32_t maxResults = 0;
    getUnsignedArg(args, "max", maxResults);
    bool useCache = false;
    getBoolArg(args, "cache", useCache);
    bool local = false;
    getBoolArg(args, "local", local);

    // The page asked for, before the query: a page of a long list needs
    // its rows and the number of all, not every hit ranked and highlighted.
    int32_t pageSize = -1;
    getIntArg(args, "pageSize", pageSize, "ps");
    if (pageSize == 0) pageSize = FeedEngine::getSearchResultsPageSize();
    // A configured size of none would divide by zero: all on one page.
    if (pageSize == 0) pageSize = -1;
    const uint64_t wanted = pageSize > 0 ? (pageIndex + 1) * static_cast<uint64_t>(pageSize) : 0;

    // The results.
    const int32_t keyChannel = static_cast<int32_t>(localChannelId);
    const std::string key = search::Query::makeCacheKey(query, channel ? &keyChannel : nullptr);
    search::SearchResultsCache& cache = search::SearchResultsCache::instance();
    // The cache and this request share the list: a page of a long list
    // from the cache costs no copy of it.
    std::shared_ptr<const search::SearchResultList> results;
    if (useCache) results = cache.findShared(key, query);
    search::Index* index = engine.getSearchIndex();
    // A first page checks the rows up to it against the archive, the first
    // page after it from the cache all the others: a copy with them
    // checked replaces the list, and its total counts no item that left
    // the archive since among them.
    if (results && index && results->getCheckedCount() < results->getCount()) {
        try {
            std::shared_ptr<const search::SearchResultList> checked =
                index->checkResults(query, *results, SIZE_MAX);
            if (checked) {
                results = std::move(checked);
                cache.addShared(results, key, query);
            }
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Search query failed: " << e.what() << std::endl;
            throw Exception(istring(12770).format(std::string(e.what())));
        }
    }
    // A cached list of the best hits that ends before this page is run
    // again for more of them.
    uint64_t rankedBefore = 0;
    if (results && wanted > results->getCount() && results->getTotal() > results->getCount()) {
        rankedBefore = results->getCount();
        results.reset();
    }
    // The built-in engine ranks the hits of an unbounded query and keeps
    // the best of them only, checks and highlights the rows up to the page
    // shown, and the others when their pages are asked for.
    const bool rankedPages = engineKind == 0 && wanted > 0 && maxResults == 0;
    if (!results && !query.getQueryString().empty()) {
        try {
            if (!index) throw Exception(istring(12791));
            if (rankedPages) {
                const uint64_t rows = std::max({wanted, kFirstRankedHits, rankedBefore * 4});
                results = index->executeRankedQuery(query, localChannelId, searchClient,
                                                    static_cast<uint32_t>(std::min<uint64_t>(rows, 0x1FFFFFFF)),
                                                    static_cast<float>(minScore) / 100.0f, static_cast<size_t>(wanted));
            } else {
                results = index->executeQuery(query, localChannelId, searchClient, maxResults,
                                              static_cast<float>(minScore) / 100.0f, beginHilite, endHilite);
            }
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Search query failed: " << e.what() << std::endl;
            throw Exception(istring(12770).format(std::string(e.what())));
        }
        cache.addShared(results, key, query);
    }

    // The page.
    const uint64_t total = results ? results->getTotal() : 0;
    uint64_t first = 0, count = 0, pages = 0;
    if (total > 0) {
        if (pageSize < 0) {
            count = total;
        } else {
            const uint64_t size = static_cast<uint64_t>(pageSize);
            pages = (total + size - 1) / size;
            if (pageIndex >= pages) throw Exception(istring(12738).format("page"));
            first = size * pageIndex;
            count = std::min(size, total - first);
        }
    }
    // The list may hold fewer rows than it counted (hits of items that
    // left the archive were dropped on the way): the page shows those it
    // holds.
    const uint64_t held = results ? results->getCount() : 0;
    const uint64_t shown = first < held ? std::min(count, held - first) : 0;
    std::unique_ptr<search::HighlightedFields> pageHighlights;
    if (results && shown > 0 && !results->getHighlightedFields() && index) {
        try {
            pageHighlights =
                index->highlightResults(query, *results, first, shown, beginHilite, endHilite, localChannelId);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Search query failed: " << e.what() << std::endl;
            throw Exception(istring(12770).format(std::string(e.what())));
        }
    }

    std::map<std::string, std::string> params;
    if (total > 0) {
        if (pageSize > 0) {
            params["RESULT-COUNT-MSG"] =
                total == 1 ? std::string(istring(12766, 1).format(1u))
                           : std::string(istring(12767).format(std::to_string(first + 1), std::to_string(first + count),
                                                               std::to_string(total)));
            params["PAGE-COUNT"] = std::to_string(pages);
            params["PAGE-COUNT-MSG"] = istring(12768).format(std::to_string(pageIndex + 1), std::to_string(pages));
        } else {
            const int32_t index = static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
            params["RESULT-COUNT-MSG"] = istring(12766, index).format(std::to_string(total));
        }
    } else if (results) {
        params["NO-SEARCH-RESULTS"] = "true";
    }
    params["PAGE-NO"] = std::to_string(pageIndex + 1);
    params["ITEM-IMAGE-URL"] =
        fileUrl(rss::FeedSummaryGenerator::getItemStateImage(rss::FeedSummaryGenerator::UnreadItemImage).str());
    params["SPACER-IMAGE-URL"] = installFileUrl("Resources/Images/spacer.gif");
    params["PREV-PAGE-IMAGE-URL"] = installFileUrl("Resources/Images/leftArrow.gif");
    params["NEXT-PAGE-IMAGE-URL"] = installFileUrl("Resources/Images/rightArrow.gif");
    if (results) {
        if (pageIndex > 0)
            params["PREV-PAGE-URL"] = internal::buildSearchPageUrl(
                args, static_cast<uint32_t>(std::min<uint64_t>(pageIndex, std::numeric_limits<uint32_t>::max())));
        // Only a bounded page has a next one: all on one page has none.
        if (pageSize > 0 && (pageIndex + 1) * static_cast<uint64_t>(pageSize) < total)
            params["NEXT-PAGE-URL"] = internal::buildSearchPageUrl(args, static_cast<uint32_t>(pageIndex + 2));
    }
    if (engineKind == 0) params["IS-FTS5"] = "true";
    if (engineKind == 1) params["IS-CLUCENE"] = "true";
    if (!query.getEscapeSpecialChars()) params["ADVANCED-SYNTAX"] = "true";
    if (query.searchesContent()) params["SLD-CHECKED"] = "true";
    if (query.searchesTitle()) params["SLT-CHECKED"] = "true";
    const int32_t format = descriptionFormatOf(args);
    params[kFormatFlags[format]] = "true";

    channels::SearchDescriptionFormat description;
    description.format = format;
    if (shared::BasicOptions* general = engine.getGeneralOptions()) {
        description.minWords = general->getFeedItemDescriptionExcerptMinWords();
        description.maxWords = general->getFeedItemDescriptionExcerptMaxWords();
    }
    // One read snapshot of the archive for the page's items: each item's
    // statements took the file's read lock anew, a third of the page's
    // rendering.
    std::optional<xsqlite::ReadTransaction> snapshot;
    if (users::UserProfile* profile = engine.getUserProfile())
        if (archive::DatabaseConn* archive = archive2::getArchiveDb(profile->getArchiveDbPath()))
            snapshot.emplace(archive->getMainConn());
    std::optional<ResultPageStripper> stripper;  // outlives the processor that holds it
    internal::GetSearchResultsTemplateProcessor processor(
        params, description, query, results.get(), static_cast<uint32_t>(std::min<uint64_t>(first, UINT32_MAX)),
        static_cast<int32_t>(std::min<uint64_t>(count, INT32_MAX)), channel, pageSize, !local);
    processor.setPageHighlights(pageHighlights.get());
    if (rendersHtml(args)) processor.setHtmlStripper(&stripper.emplace());
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

}  // namespace feedEngine
