#pragma once
// The built-in full-text engine: one FTS5 table "searchable" in the file
// "search.db" of the index folder.
//
// Rows are keyed by the item id (the FTS5 rowid equals it), so a re-added
// item replaces its old row, deletes by id are point deletes, and the
// newest-first order is a walk down the rowids.

#include "search/searchImpl.h"
#include "tools/path.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace xsqlite {
class DatabaseConn;
class Statement;
}  // namespace xsqlite

namespace search::internal {

inline constexpr const char* kSearchDbName = "search.db";
// Internal highlight markers, replaced before texts leave the engine.
inline constexpr const char* kOpenMarker = "[<!\x02";
inline constexpr const char* kCloseMarker = "\x03!>]";

class TermTokenizer;

// One instance of a query's phrase in a row: its column and its first and
// last token.
struct PhraseInstance {
    int column;
    int offset;
    int last;
};

// The index's own SQL functions on a connection to it (its queries'
// highlights, ranking and count); false when one could not be made.
bool registerQueryFunctions(sqlite3* db);

class SearchSqlite : public SearchImpl {
public:
    SearchSqlite(bool stemming, platform::Event* stopEvent);
    ~SearchSqlite() override;

    void createIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count,
                     config::Store* store) override;
    void unlockIndex(const tools::DirPath& folder) override;
    bool isIndexPresent(const tools::DirPath& folder) override;
    bool isIndexDamaged(const tools::DirPath& folder, bool thorough) override;
    bool getHighestItemId(int32_t handle, uint32_t parentId, uint32_t& itemId) override;
    int32_t openIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count,
                      config::Store* store) override;
    void closeIndex(int32_t handle) override;
    void executeQuery(int32_t handle, const QueryParams& params, int32_t queryKind, RawSearchResult*& results,
                      int32_t& count, std::unique_ptr<QueryResultsHolder>& holder, const std::string& highlightBegin,
                      const std::string& highlightEnd, HighlightedFields* highlights) override;
    bool highlightItems(int32_t handle, const QueryParams& params, const std::vector<uint32_t>& itemIds,
                        const std::string& highlightBegin, const std::string& highlightEnd,
                        HighlightedFields& highlights) override;
    bool readParentIds(int32_t handle, const std::vector<uint32_t>& itemIds,
                       std::vector<std::pair<uint32_t, uint32_t>>& parents) override;
    void freeQueryResults(int32_t handle, RawSearchResult* results) override;
    void addDocuments(int32_t handle, const IndexDocument* documents, int32_t count, int32_t immediate) override;
    void deleteItems(int32_t handle, const uint32_t* itemIds, int32_t count, int32_t immediate) override;
    void deleteItemsForParentId(int32_t handle, uint32_t parentId, int32_t immediate) override;
    void deleteAllItems(int32_t handle, int32_t immediate) override;
    void optimizeIndex(int32_t handle) override;
    void unlockIndexForHandle(int32_t handle) override;
    void setBulkFill(int32_t handle, bool on) override;
    void setAddSpan(int32_t handle, bool on) override;
    void commitBulkFill(int32_t handle) override;
    bool bulkFillKept(int32_t handle) override;

    int32_t getHandle() const { return handle_; }
    // The tokenizer text of the table DDL: the setting when it is a plain
    // tokenizer specification (letters, digits, '_' and blanks), else the
    // built-in choice.
    std::string tokenizerFor(const std::string& setting) const;

    // The context snippet of a highlighted description (markers kept).
    static std::string makeSnippet(const std::string& text, int32_t maxContextLen, int32_t startBoost);

private:
    // The FTS5 match of the query's text over its fields; empty when there
    // is nothing to look for.
    std::string matchOf(xsqlite::DatabaseConn& conn, const QueryParams& params);
    // The calling thread's connection to the open file.
    xsqlite::DatabaseConn& threadConn();
    // The connection a query reads through for the length of one call:
    // the calling thread's own when it has one (a thread that writes,
    // whose open fill its reads must see), else one of the readers that
    // every thread shares, given back when the call ends.
    class ReadLease {
    public:
        explicit ReadLease(SearchSqlite& owner);
        ~ReadLease();
        ReadLease(const ReadLease&) = delete;
        ReadLease& operator=(const ReadLease&) = delete;
        xsqlite::DatabaseConn& conn() const { return *conn_; }

    private:
        SearchSqlite& owner_;
        xsqlite::DatabaseConn* conn_ = nullptr;
        std::unique_ptr<xsqlite::DatabaseConn> reader_;
        uint64_t opened_ = 0;
    };
    std::unique_ptr<xsqlite::DatabaseConn> makeReader(bool mapped);
    // The readers idle between calls: a server's threads share these
    // instead of each opening (and mapping) the index for itself, so that
    // the file is mapped once and the connections' caches are as many as
    // the searches that run at once, not as the threads that ever searched.
    std::vector<std::unique_ptr<xsqlite::DatabaseConn>> idleReaders_;
    // The one reader that maps the file; the others read through their
    // caches. Null while none does.
    const xsqlite::DatabaseConn* mappedReader_ = nullptr;
    bool mapping_ = false;  // one maps, or is being made to
    // Each reader's number, never used again: what a thread kept of a
    // ranking is for the reader it ranked on, not for one made later at
    // the same address.
    std::map<const xsqlite::DatabaseConn*, uint64_t> readerSerials_;
    uint64_t nextReaderSerial_ = 0;
    // Counts the opens of the file: a reader leased before a close goes.
    uint64_t openCount_ = 0;
    uint64_t serialOf(const xsqlite::DatabaseConn& conn) const;
    // The table's tokenizer for the calling thread's connection (conn),
    // made at its first query.
    const TermTokenizer& threadTokenizer(xsqlite::DatabaseConn& conn);
    static tools::FilePath dbPath(const tools::DirPath& folder);

    const int32_t handle_;
    const bool stemming_;
    platform::Event* const stopEvent_;
    tools::DirPath rawResultsFolder_;
    bool escapeDisabled_ = false;
    // The instances of the best rows of the thread's last ranking, for the
    // highlights of the page that shows them: the match, the file's state
    // it saw (see fileVersion), and the instances by rowid.
    struct KeptInstances {
        const xsqlite::DatabaseConn* conn = nullptr;
        uint64_t connSerial = 0;
        std::string match;
        std::pair<int64_t, int64_t> dataVersion;
        std::map<uint32_t, std::vector<PhraseInstance>> rows;
    };
    std::map<uint32_t, KeptInstances> keptInstances_;
    // Keeps the instances of a ranking's best rows for the calling thread
    // (none: drops what it kept before).
    void keepInstances(xsqlite::DatabaseConn& conn, const std::string& match,
                       std::map<uint32_t, std::vector<PhraseInstance>> rows);
    // The rows of itemIds the thread's last ranking kept the instances of,
    // highlighted from them into fetched, and the others left in rest;
    // false (nothing made) when the index changed since.
    bool highlightKept(xsqlite::DatabaseConn& conn, const std::string& match, const std::vector<uint32_t>& itemIds,
                       std::map<uint32_t, std::pair<std::string, std::string>>& fetched, std::vector<uint32_t>& rest);
    // The table's tokenizer and its arguments, as its DDL names them.
    std::vector<std::string> tokenizer_;
    tools::FilePath path_;
    std::unique_ptr<xsqlite::DatabaseConn> conn_;
    // One connection per thread to the open file, dropped with it: a
    // process-wide cache keyed by path would keep writing to a file that was
    // deleted and made anew under the same name.
    std::mutex connectionsLock_;
    std::map<uint32_t, std::unique_ptr<xsqlite::DatabaseConn>> connections_;
    // The threads' connections that add documents outside a fill: they read
    // the index's pages through SQLite's own cache, not the memory map.
    std::set<const xsqlite::DatabaseConn*> unmappedConnections_;
    // One a connection, made at its first query and gone before it; a
    // query used to set one up each time.
    std::map<const xsqlite::DatabaseConn*, std::unique_ptr<TermTokenizer>> tokenizers_;
    // The threads in a bulk fill: whether the thread's connection holds
    // the fill's open transaction, and whether a failure ended one with
    // documents not yet committed (the owning thread alone reads and
    // changes its entry's value; entries come and go under the lock).
    struct Fill {
        bool open = false;
        bool lost = false;
        // A rebuild's fill (its settings set, its connection mapped), not
        // a round's span of adds.
        bool bulk = false;
        // The table's highest row when the fill began, and the rows the
        // fill added above it (a bit for each id, up to kFillIdBits).
        int64_t highestBefore = 0;
        std::vector<uint64_t> added;
        // A span's stored merge setting from before it, given back after
        // its commit; none when the table stored none.
        std::optional<int64_t> automergeBefore;
    };
    std::map<uint32_t, Fill> fills_;
    // The calling thread's entry; null outside a fill.
    Fill* threadFill();
    void beginFill(xsqlite::DatabaseConn& conn, bool bulk);
    // Commits the calling thread's fill and ends it, committed or not.
    void endFill(int32_t handle);
    // The rows of the documents, on the caller's transaction.
    void addDocumentRows(xsqlite::DatabaseConn& conn, xsqlite::Statement& replace, xsqlite::Statement& append,
                         const IndexDocument* documents, int32_t count, Fill* fill);
};

}  // namespace search::internal
