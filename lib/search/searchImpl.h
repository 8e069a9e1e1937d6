#pragma once
// The full-text engine behind the search index: one object per process,
// either the built-in SQLite engine (searchSqlite.h) or the binding to an
// outside search library (searchDll.h). The records that cross this
// interface also cross the library boundary, so they are plain C layouts.
//
// On this system the records hold UTF-8 texts (the wide strings of the
// original layout are UTF-32 here and nothing else in the process keeps
// text wide) and natural 64-bit pointers; ids are decimal texts of at most
// 10 digits plus the terminating NUL.

#include "search/exception.h"
#include "search/searchResult.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace config {
class Store;
}
namespace platform {
class Event;
}
namespace tools {
class DirPath;
}

namespace search::internal {

// Process-wide field names; queries name fields by them.
inline constexpr const char* kFieldDescription = "description";
inline constexpr const char* kFieldTitle = "title";
inline constexpr const char* kFieldItemId = "item_id";
inline constexpr const char* kFieldParentId = "parent_id";

// Result orders an engine may offer besides its ranking.
enum QueryOrder : int32_t {
    OrderRanked = 0,
    // Most recently indexed item ids first; no scores (each result has 1).
    OrderNewestFirst = 1,
};

struct QueryParams {
    const char* queryText = nullptr;
    const char* const* fields = nullptr;
    int32_t fieldCount = 0;
    int64_t windowStart = 0;         // 0: no lower bound
    int64_t windowEnd = 0;           // 0 and from 4294967295 up: no upper bound
    const char* parentId = nullptr;  // decimal text, or null for all parents
    int32_t maxResults = 0;          // 0: every hit
    float minScore = 0.0f;
    int32_t order = OrderRanked;
    // Where a query limited to its best rows puts the number of all its
    // matches (before the minimum score); untouched where the engine does
    // not count them.
    int64_t* matchCount = nullptr;
    // The number of matches the caller knows the query to have (-1: not
    // known): an engine may choose by it how to reach a few of their rows.
    int64_t knownMatches = -1;
    // A ranked query limited to its best rows may give their item ids and
    // scores alone (an empty parent id): reading each row's columns costs
    // more than its place in the ranking. readParentIds gives the parents
    // of the rows a caller goes on with.
    bool idsOnly = false;
    // With idsOnly: how many of the best rows the engine may keep the
    // phrase instances of, to highlight them later without a match.
    int32_t keepInstances = 0;
};

struct IndexDocument {
    const char* parentId;
    const char* itemId;
    const char* description;
    const char* title;
    const char* url;
    int64_t tstamp;
};

struct RawSearchResult {
    char itemId[12];
    float score;
    char parentId[12];
};

class SearchImpl;

// Frees its engine's results array when destroyed.
class QueryResultsHolder {
public:
    QueryResultsHolder(SearchImpl* engine, int32_t handle, RawSearchResult* results)
        : engine_(engine), handle_(handle), results_(results) {}
    ~QueryResultsHolder();
    QueryResultsHolder(const QueryResultsHolder&) = delete;
    QueryResultsHolder& operator=(const QueryResultsHolder&) = delete;
    RawSearchResult* results() const { return results_; }

private:
    SearchImpl* engine_;
    int32_t handle_;
    RawSearchResult* results_;
};

using StopWordList = const wchar_t* const*;

class SearchImpl {
public:
    SearchImpl() = default;
    virtual ~SearchImpl();
    SearchImpl(const SearchImpl&) = delete;
    SearchImpl& operator=(const SearchImpl&) = delete;

    virtual void createIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count,
                             config::Store* store) = 0;
    virtual void unlockIndex(const tools::DirPath& folder) = 0;
    virtual bool isIndexPresent(const tools::DirPath& folder) = 0;
    virtual int32_t openIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count,
                              config::Store* store) = 0;
    virtual void closeIndex(int32_t handle) = 0;
    // Fills results, count and holder (a holder already there is destroyed
    // first); on failure all three keep their values. highlights may be
    // null when no highlighted texts are wanted.
    virtual void executeQuery(int32_t handle, const QueryParams& params, int32_t queryKind, RawSearchResult*& results,
                              int32_t& count, std::unique_ptr<QueryResultsHolder>& holder,
                              const std::string& highlightBegin, const std::string& highlightEnd,
                              HighlightedFields* highlights) = 0;
    virtual void freeQueryResults(int32_t handle, RawSearchResult* results) = 0;
    virtual void addDocuments(int32_t handle, const IndexDocument* documents, int32_t count, int32_t immediate) = 0;
    virtual void deleteItems(int32_t handle, const uint32_t* itemIds, int32_t count, int32_t immediate) = 0;
    virtual void deleteItemsForParentId(int32_t handle, uint32_t parentId, int32_t immediate) = 0;
    virtual void deleteAllItems(int32_t handle, int32_t immediate) = 0;
    virtual void optimizeIndex(int32_t handle) = 0;
    virtual void unlockIndexForHandle(int32_t handle) = 0;

    // True for the outside library's binding.
    virtual bool isLibraryEngine() const { return false; }
    // A fill of a new index from the calling thread (the rebuild) starts
    // or ends. Meanwhile an engine may keep the documents added in one
    // transaction, committed by commitBulkFill and at the end, and gather
    // more of them in memory before it writes them out; a failed add may
    // then take back all documents since the last commit (bulkFillKept
    // tells). The outside library commits every add by itself.
    virtual void setBulkFill(int32_t handle, bool on);
    // The same for an update round's adds from the calling thread, with
    // the index's stored settings left as they are: their transaction is
    // committed by commitBulkFill and at the end (bulkFillKept as in a
    // fill).
    virtual void setAddSpan(int32_t handle, bool on);
    virtual void commitBulkFill(int32_t handle);
    // Whether the documents added in the fill since its last commit are
    // still there to be committed.
    virtual bool bulkFillKept(int32_t handle);

    // Whether the index present in the folder is damaged beyond use, so
    // that it has to be made anew: a file that is no database or has lost
    // its table, or damaged pages. thorough: also the engine's own check
    // of its full-text structures, which reads the whole index. A failure
    // that says nothing about the index itself (a lock, a missing
    // permission) is no damage. The outside library has no such check.
    virtual bool isIndexDamaged(const tools::DirPath& folder, bool thorough);
    // The highest item id the index holds for the parent (0 for none);
    // false when the engine cannot tell, as the outside library cannot.
    virtual bool getHighestItemId(int32_t handle, uint32_t parentId, uint32_t& itemId);

    // The highlighted title and description of the items, as the query of
    // the params highlights them, into highlights (by item id); an item the
    // query does not match gets none. False where the engine makes them
    // only with its query's results (the outside library).
    virtual bool highlightItems(int32_t handle, const QueryParams& params, const std::vector<uint32_t>& itemIds,
                                const std::string& highlightBegin, const std::string& highlightEnd,
                                HighlightedFields& highlights);
    // The parent ids of those of the items the index holds, as (item id,
    // parent id) in no given order; false where the engine cannot tell
    // (it gives every row's parent with its query then).
    virtual bool readParentIds(int32_t handle, const std::vector<uint32_t>& itemIds,
                               std::vector<std::pair<uint32_t, uint32_t>>& parents);

    // The index's only way to run a query: logs it ("SearchQueries") and its
    // raw results ("SearchResults") around the engine call.
    static void runQuery(int32_t handle, const QueryParams& params, int32_t queryKind, RawSearchResult*& results,
                         int32_t& count, std::unique_ptr<QueryResultsHolder>& holder, const std::string& highlightBegin,
                         const std::string& highlightEnd, HighlightedFields* highlights);
    // After a failed update: unlocks the handle's index when the setting
    // AutoUnlockIndexAfterUpdateError is on.
    static void unlockAfterUpdateError(SearchImpl* engine, int32_t handle);
};

// Whether a failure reports a damaged index file (SQLite's codes for a
// damaged or foreign file), as opposed to one of the request or of access.
bool isIndexDamageError(const std::exception& e);

// The installed engine (not owned here) and the search stop event.
void setInstalledEngine(SearchImpl* engine);
SearchImpl* installedEngine();
// The installed engine, or search::Exception when none is installed.
SearchImpl& requireEngine();
void setSearchStopEvent(platform::Event* event);
platform::Event* searchStopEvent();
bool isSearchStopping();

// The ids as SQL string literals joined by ",": '3','5','7'.
std::string formatIdList(int32_t count, const uint32_t* ids);

// Copies text into a record id field, cut to 10 characters.
void copyIdText(char (&field)[12], const std::string& text);

}  // namespace search::internal
