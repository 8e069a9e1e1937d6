/*
 * Holds what the search engines share: the pointers to the installed engine and the stop event,
 * default answers for optional abilities, and the logged path to a query. A query goes through
 * runQuery, which fetches the installed engine, calls its executeQuery and can log the request and
 * the hits. An engine therefore has to be installed before the first query. The pointers are
 * atomic, but the objects behind them belong to others and must outlive their use.
 */
#include "search/searchImpl.h"

#include "platform/event.h"
#include "search/indexSettings.h"
#include "search/registries.h"
#include "tools/dateTime.h"
#include "xlog/messageLog.h"
#include "xsqlite/exception.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace search {

IndexSettings& indexSettings() {
    static IndexSettings settings;
    return settings;
}

}  // namespace search

namespace search::internal {

namespace {

std::atomic<SearchImpl*> engine{nullptr};
std::atomic<platform::Event*> stopEvent{nullptr};

}  // namespace

QueryResultsHolder::~QueryResultsHolder() {
    // The engine must still exist at this point, so holders have to be destroyed before it. A
    // query that returned no array leaves nothing to free.
    if (engine_ && results_) engine_->freeQueryResults(handle_, results_);
}

SearchImpl::~SearchImpl() = default;

bool SearchImpl::isIndexDamaged(const tools::DirPath&, bool) { return false; }

// Returning false leaves itemId untouched, so a caller must test the result before reading it.
bool SearchImpl::getHighestItemId(int32_t, uint32_t, uint32_t&) { return false; }

void SearchImpl::setBulkFill(int32_t, bool) {}

void SearchImpl::setAddSpan(int32_t, bool) {}

void SearchImpl::commitBulkFill(int32_t) {}

// True fits an engine without batches: no open transaction exists whose documents could be lost.
bool SearchImpl::bulkFillKept(int32_t) { return true; }

bool SearchImpl::highlightItems(int32_t, const QueryParams&, const std::vector<uint32_t>&, const std::string&,
                                const std::string&, HighlightedFields&) {
    return false;
}

bool isIndexDamageError(const std::exception& e) {
    const auto* database = dynamic_cast<const xsqlite::Exception*>(&e);
    if (!database) return false;
    // SQLite's extended codes keep the primary code in the low byte: 779 (SQLITE_CORRUPT_INDEX)
    // masked with 0xFF gives 11, SQLITE_CORRUPT. Negative values are excluded first because their
    // low byte could match by chance, as -245 also gives 11.
    const int32_t code = database->getErrorCode();
    return code >= 0 && ((code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB);
}

bool SearchImpl::readParentIds(int32_t, const std::vector<uint32_t>&, std::vector<std::pair<uint32_t, uint32_t>>&) {
    return false;
}

void SearchImpl::runQuery(int32_t handle, const QueryParams& params, int32_t queryKind, RawSearchResult*& results,
                          int32_t& count, std::unique_ptr<QueryResultsHolder>& holder,
                          const std::string& highlightBegin, const std::string& highlightEnd,
                          HighlightedFields* highlights) {
    // Fetched before logging, so without an engine the call throws and no query is logged.
    SearchImpl& impl = requireEngine();
    if (searchQueriesGroup.enabled()) {
        xlog::Statement statement(&searchQueriesGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        log << "SEARCH QUERY: " << (params.queryText ? params.queryText : "") << "\n";
        for (int32_t i = 0; i < params.fieldCount; ++i) log << (i == 0 ? "- {" : ",") << params.fields[i];
        log << "}";
        if (params.windowStart > 0) {
            log << " ; start=" << params.windowStart << "/" << tools::formatDateTime(params.windowStart, true);
        }
        if (params.windowEnd > 0 && params.windowEnd != 4294967295LL) {
            log << " ; end=" << params.windowEnd << "/" << tools::formatDateTime(params.windowEnd, true);
        }
        if (params.minScore > 0) log << " ; minScore=" << params.minScore;
        if (params.maxResults != 0) log << " ; maxResults=" << params.maxResults;
        log << std::endl;
    }
    // If this throws, the exception goes straight to the caller and no results are logged.
    impl.executeQuery(handle, params, queryKind, results, count, holder, highlightBegin, highlightEnd, highlights);
    if (searchResultsGroup.enabled()) {
        xlog::Statement statement(&searchResultsGroup, __FILE__, __LINE__);
        CMessageLog& log = statement.stream();
        log << "SEARCH RESULTS: " << count << "\n";
        for (int32_t i = 0; i < count; ++i) {
            log << "- " << i << ": itemId=" << results[i].itemId << " ; score=" << results[i].score
                << " ; parentId=" << results[i].parentId << "\n";
        }
        log << std::flush;
    }
}

void SearchImpl::unlockAfterUpdateError(SearchImpl* impl, int32_t handle) {
    // Update methods call this from their catch blocks; a null engine or a disabled setting makes
    // it do nothing.
    if (impl && indexSettings().autoUnlockIndexAfterUpdateError) impl->unlockIndexForHandle(handle);
}

// Replacing or clearing the pointer does not destroy the previous engine.
void setInstalledEngine(SearchImpl* impl) { engine = impl; }
SearchImpl* installedEngine() { return engine.load(); }

SearchImpl& requireEngine() {
    SearchImpl* impl = engine.load();
    if (!impl) throw Exception("No search engine is installed.");
    return *impl;
}

void setSearchStopEvent(platform::Event* event) { stopEvent = event; }
platform::Event* searchStopEvent() { return stopEvent.load(); }

// With no event registered, the search counts as not stopping.
bool isSearchStopping() {
    platform::Event* event = stopEvent.load();
    return event && event->isSet();
}

// A count of 0 gives an empty string and never reads ids.
std::string formatIdList(int32_t count, const uint32_t* ids) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        if (i) text += ",";
        // Decimal digits need no escaping inside the quotes.
        text += '\'';
        text += std::to_string(ids[i]);
        text += '\'';
    }
    return text;
}

void copyIdText(char (&field)[12], const std::string& text) {
    // The largest 32-bit id, 4294967295, has exactly 10 digits and fits whole. The NUL then lands
    // at index 10, inside the 12-byte field.
    const size_t n = std::min<size_t>(text.size(), 10);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace search::internal
