#pragma once
// The full-text index over the feed items of the archive: one per process.
// Updates pass the update window (at once, queued for later, or dropped);
// queries run through the installed engine and are checked against the
// archive. The engine, the settings and the stop-word list are process-wide
// and set before the index opens.

#include "misc/threadSafety.h"
#include "search/indexDb.h"
#include "search/indexSettings.h"
#include "search/searchImpl.h"
#include "search/searchResult.h"
#include "search/searchResultsFilter.h"
#include "tools/path.h"
#include "tools/performanceLogger.h"
#include "tools/stat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace archive {
class DatabaseConn;
class Item;
}  // namespace archive
namespace config {
class Store;
}
namespace tools {
class TimeIntervals;
}

namespace search {

class Query;

// One parent's items for Index::addItemBatches (not owned).
struct IndexItemBatch {
    uint32_t parentId = 0;
    const std::vector<archive::Item*>* items = nullptr;
};

// Logs "INDEX PERFORMANCE (label)" with the elapsed time in the group
// "SearchPerformance".
class PerformanceLogger : public CPerformanceLogger {
public:
    explicit PerformanceLogger(const std::string& label);
};

class Index {
public:
    enum UpdatesWindowType : int32_t {
        UpdatesImmediate = 0,
        UpdatesDisabled = 1,
        UpdatesInIntervals = 2,
        UpdatesDeferred = 3,
    };
    struct AddRequest {
        std::set<uint32_t> itemIds;
        uint32_t parentId = 0;
    };
    using ItemIdSet = std::set<uint32_t>;

    // ---- Process-wide

    // Opens the index of the folder, creating it when the engine finds none
    // there; a failed creation deletes the folder's index files again.
    static std::unique_ptr<Index> openIndex(config::Store* store, const tools::DirPath& folder);
    static void createIndex(const tools::DirPath& folder, config::Store* store);
    static bool isIndexPresent(const tools::DirPath& folder);
    static void unlockIndex(const tools::DirPath& folder);
    // Deletes the index files of the folder: the engines' files and the
    // queue, nothing else that may lie there.
    static void deleteIndexFiles(const tools::DirPath& folder);
    static tools::FilePath getIndexDbPath(const tools::DirPath& folder);
    // The empty file an index object keeps in its folder while it is open
    // and deletes when it closes cleanly: found at an open, it tells that
    // the last run ended without closing the index.
    static tools::FilePath getOpenRecordPath(const tools::DirPath& folder);
    static void loadStopWords(const tools::FilePath& path);
    static const std::vector<const wchar_t*>& getStopWords();
    static void setSearchImpl(internal::SearchImpl* engine);
    // The filter that takes search operators out of query texts and checks
    // every hit (not owned); null: texts unchanged and every hit kept.
    static void setResultsFilter(ISearchResultsFilter* filter);
    static ISearchResultsFilter* getResultsFilter();
    // The archive whose per-thread connections queries check their hits
    // against when the caller passes none.
    static void setArchivePath(const tools::FilePath& path);

    Index(const tools::DirPath& folder, config::Store* store);
    virtual ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // ---- Slots

    // A new list owned by the caller. With maxResults above 0 the engine is
    // asked for the best rows only (more when hits of deleted items had to
    // be dropped), so highlights are made for the rows returned.
    virtual std::unique_ptr<SearchResultList> executeQuery(const Query& query, uint32_t parentId, int32_t queryKind,
                                                           uint32_t maxResults, float minScore,
                                                           const std::string& highlightBegin,
                                                           const std::string& highlightEnd,
                                                           archive::DatabaseConn* archive = nullptr,
                                                           int32_t order = internal::OrderRanked);
    // The best maxResults rows of the query without their highlights; the
    // list knows how many hits there are in all (SearchResultList::getTotal),
    // so that a page of many hits costs the ranking and its own rows.
    // Only the first checkedRows rows kept are checked against the
    // archive (and the filter) now, their parents read; checkResults checks
    // the others when a page shows them.
    std::unique_ptr<SearchResultList> executeRankedQuery(const Query& query, uint32_t parentId, int32_t queryKind,
                                                         uint32_t maxResults, float minScore,
                                                         size_t checkedRows = SIZE_MAX);
    // A copy of the list with its first checkedRows rows checked (those
    // that left the index or the archive since the query, or that the
    // filter refuses, gone, and off the total); null when they are checked
    // already.
    std::unique_ptr<SearchResultList> checkResults(const Query& query, const SearchResultList& results,
                                                   size_t checkedRows);
    // The highlights of the results from first on (count of them), as the
    // query makes them; null where the engine makes them only with its
    // query. parentId: the one parent the list was ranked in (0: all).
    std::unique_ptr<HighlightedFields> highlightResults(const Query& query, const SearchResultList& results,
                                                        size_t first, size_t count, const std::string& highlightBegin,
                                                        const std::string& highlightEnd, uint32_t parentId = 0);
    virtual void addItems(const std::vector<archive::Item*>& items, uint32_t parentId, int32_t immediate = 1);
    // The items of several parents in one engine call, in this order: one
    // transaction of the engine for all of them instead of one for each
    // parent (a channel update's batch of saved feeds). Each parent's items
    // are let through (or queued) by the updates window as addItems would.
    // When the built-in engine refuses the call, nothing of it is in the
    // index (it is one transaction); a re-added item replaces its row.
    using ItemBatch = IndexItemBatch;
    void addItemBatches(const std::vector<ItemBatch>& batches, int32_t immediate = 1);
    virtual void deleteItems(const ItemIdSet& itemIds);
    virtual void deleteItemsForParent(uint32_t parentId);
    virtual void deleteAllItems();
    virtual void optimize();
    // A fill of the new index from this thread starts or ends, its
    // documents so far are committed, and whether those since the last
    // commit are still there (the engine's setBulkFill, commitBulkFill and
    // bulkFillKept).
    void setBulkFill(bool on);
    // The same for an update round's adds from this thread (the engine's
    // setAddSpan): commitBulkFill commits them, bulkFillKept tells.
    void setAddSpan(bool on);
    // Whether another thread waits to write the index while a span of adds
    // holds its write lock (a delete of old revisions from the update
    // agent, a deferred update), and the listener called when one starts
    // to: the span's owner commits then, so that the other waits for one
    // commit and not for the rest of the span.
    bool isAddSpanWanted() const { return otherWriters_.load() > 0; }
    void setAddSpanWantedListener(std::function<void()> listener);
    void commitBulkFill();
    bool bulkFillKept();
    virtual void setUpdatesWindow(UpdatesWindowType type, const tools::TimeIntervals* intervals);
    virtual int32_t executeDeferredUpdates(archive::DatabaseConn* archive, ProgressCallback callback, void* userData);
    virtual void addItemsNow(const std::vector<archive::Item*>& items, uint32_t parentId, int32_t immediate);
    virtual void deleteItemsNow(const ItemIdSet& itemIds, int32_t immediate);
    virtual void deleteItemsForParentNow(uint32_t parentId, int32_t immediate);
    virtual void deleteAllItemsNow(int32_t immediate);
    virtual bool isUpdateAllowedNow(internal::DeferredOp op, const void* argument);
    virtual void queueDeferredUpdate(internal::DeferredOp op, const void* argument);

    internal::IndexDb& getIndexDb();
    int32_t countDeferredUpdates();

    // Called after a deferred run that executed operations: the search
    // manager runs its agents and the channels update their search channels.
    using DeferredRunListener = void (*)(void* context);
    void setDeferredRunListener(DeferredRunListener listener, void* context);

    // Called once each time the index is found damaged during use; the
    // search manager then repairs and refills it on its own thread.
    using DamageListener = void (*)(void* context);
    void setDamageListener(DamageListener listener, void* context);
    // Makes the index anew, empty, when it was found damaged during use or
    // the engine finds it damaged now (thorough: with the engine's full
    // check, which reads the whole index; the first call after an open
    // that found the last run's open record makes it in any case). The
    // update queue stays. True when it was made anew; a new index then
    // asks for a rebuild.
    bool repairIfDamaged(bool thorough);
    // Whether the index was made anew (by openIndex or a repair) since the
    // last call: it holds nothing of the archive yet.
    bool takeRebuildRequest();
    void requestRebuild() { rebuildRequested_ = true; }
    // The highest item id indexed for the parent (0 for none); false when
    // the engine cannot tell.
    bool getHighestItemId(uint32_t parentId, uint32_t& itemId);

    const tools::DirPath& getFolder() const { return folder_; }
    int32_t getHandle() const { return handle_; }
    UpdatesWindowType getUpdatesWindowType() const;

    // The text of an item's document fields as the index stores them.
    static std::string prepareTitle(archive::Item& item);
    static std::string prepareDescription(archive::Item& item);

    // An item's document, its texts made already: a caller that reads
    // items on one thread and indexes them on another keeps these instead
    // of whole items.
    struct PreparedItem {
        uint32_t itemId = 0;
        int64_t timeCreated = 0;
        std::string url, title, description;
    };
    static PreparedItem prepareItem(archive::Item& item);
    // As addItems, with the documents made.
    void addPreparedItems(const std::vector<PreparedItem>& items, uint32_t parentId, int32_t immediate = 1);
    // The items of several parents in one engine call, in this order: one
    // transaction of the engine for all of them. Each parent's items are
    // let through (or queued) by the updates window as addItems would.
    struct PreparedBatch {
        uint32_t parentId = 0;
        const std::vector<PreparedItem>* items = nullptr;
    };
    void addPreparedBatches(const std::vector<PreparedBatch>& batches, int32_t immediate = 1);
    // The outside library's query syntax: a backslash before each of
    // :?*[]{}~^!+-|&()\"
    static std::string escapeSpecialChars(const std::string& text);

private:
    class OtherWriter;
    // The engine's own files: every file of the index but the queue.
    static void deleteEngineFiles(const tools::DirPath& folder);
    // Runs an engine call with the handle under the shared side of the
    // engine lock; a failure that reports a damaged file marks the index
    // for repair and becomes 12253.
    template <class Call>
    void callEngine(Call&& call);
    void reportDamage(const std::exception& e);
    // The query's text as the engines take it, the fields it searches and
    // the filter's criteria (the caller's to give back to the filter).
    std::string engineQueryText(const Query& query, std::vector<const char*>& fields, ISearchResultsFilter* filter,
                                SearchCriteria*& criteria);
    std::unique_ptr<SearchResultList> runQuery(const Query& query, uint32_t parentId, int32_t queryKind,
                                               uint32_t maxResults, float minScore, const std::string& highlightBegin,
                                               const std::string& highlightEnd, archive::DatabaseConn* archive,
                                               int32_t order, bool withHighlights, size_t checkedRows = SIZE_MAX);
    // The archive of setArchivePath, or null.
    static archive::DatabaseConn* defaultArchive();
    // Checks the list's rows from its checked count on until checkedRows
    // are checked or the rows end: the parents the ranking left out read,
    // the rows of items the index or the archive no longer holds and those
    // the filter refuses dropped.
    void checkRows(SearchResultList& list, size_t checkedRows, archive::DatabaseConn* archive,
                   ISearchResultsFilter* filter, const SearchCriteria* criteria);
    // The batches' items to the engine in one call, the window passed.
    void addItemsToEngine(const std::vector<ItemBatch>& batches, int32_t immediate);
    // Whether a parent's items go to the engine now (else they are queued
    // or dropped by the updates window); the ids are listed only for a
    // window that may queue them.
    template <class Items, class IdOf>
    bool allowsAdd(uint32_t parentId, const Items& items, IdOf idOf);

    tools::DirPath folder_;
    // Engine calls hold it shared; a repair, which closes the handle and
    // makes the files anew, holds it exclusive.
    std::shared_mutex engineLock_;
    std::atomic<int32_t> handle_{0};
    std::atomic<bool> damaged_{false};
    std::atomic<bool> rebuildRequested_{false};
    // openIndex has just found the files sound (or made them): the first
    // quick check of a repair has nothing new to find. An index that opened
    // at once was not checked, and the first repair checks it.
    std::atomic<bool> checkedAtOpen_{false};
    // The last run left its open record behind: it ended while an update
    // may have been half written, which only the full check finds.
    std::atomic<bool> thoroughCheckPending_{false};
    // The thread whose span of adds is open (0: none), and the writes of
    // other threads under way.
    std::atomic<uint32_t> spanThread_{0};
    std::atomic<int> otherWriters_{0};
    std::mutex spanListenerLock_;
    std::function<void()> spanWantedListener_;
    std::mutex damageListenerLock_;
    DamageListener damageListener_ = nullptr;
    void* damageListenerContext_ = nullptr;
    config::Store* store_;
    mutable CThreadSafetyEx windowLock_;
    UpdatesWindowType windowType_ = UpdatesImmediate;
    std::unique_ptr<tools::TimeIntervals> intervals_;
    std::mutex mapLock_;
    std::map<uint32_t, std::unique_ptr<internal::IndexDb>> connections_;
    DeferredRunListener listener_ = nullptr;
    void* listenerContext_ = nullptr;
};

}  // namespace search
