#pragma once
// The engine that hands every operation to an outside search library,
// loaded at run time (dlopen) and called through twelve C entry points.
// No such library ships with this system: when the engine setting selects
// it and the library cannot be loaded, the constructor fails with 12209 and
// the caller falls back to the SQLite engine.
//
// The library's C interface on this system: texts are UTF-8, paths have no
// trailing '/', the stop event is the event's file descriptor, the records
// are those of searchImpl.h, and every entry point returns 0 on success or
// a code with a NUL-terminated message in its last argument, a buffer of
// kErrorBufferSize bytes.

#include "search/searchImpl.h"
#include "tools/path.h"

#include <map>
#include <memory>
#include <string>

namespace search::internal {

inline constexpr size_t kErrorBufferSize = 4096;

// Holds the library lock (re-entrant, process-wide) for its scope and logs
// entering and leaving in the group "SearchDll".
class SearchDllCallGuard {
public:
    SearchDllCallGuard(std::string name, bool yield);
    ~SearchDllCallGuard();
    SearchDllCallGuard(const SearchDllCallGuard&) = delete;
    SearchDllCallGuard& operator=(const SearchDllCallGuard&) = delete;

private:
    std::string name_;
};

class SearchDll : public SearchImpl {
public:
    // libraryPath empty: "Search/search.so" under the install folder.
    SearchDll(bool stemming, const tools::FilePath& libraryPath, const tools::FilePath& configFile,
              platform::Event* stopEvent);
    ~SearchDll() override;

    void createIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count,
                     config::Store* store) override;
    void unlockIndex(const tools::DirPath& folder) override;
    bool isIndexPresent(const tools::DirPath& folder) override;
    int32_t openIndex(const tools::DirPath& folder, StopWordList stopWords, int32_t count,
                      config::Store* store) override;
    void closeIndex(int32_t handle) override;
    void executeQuery(int32_t handle, const QueryParams& params, int32_t queryKind, RawSearchResult*& results,
                      int32_t& count, std::unique_ptr<QueryResultsHolder>& holder, const std::string& highlightBegin,
                      const std::string& highlightEnd, HighlightedFields* highlights) override;
    void freeQueryResults(int32_t handle, RawSearchResult* results) override;
    void addDocuments(int32_t handle, const IndexDocument* documents, int32_t count, int32_t immediate) override;
    void deleteItems(int32_t handle, const uint32_t* itemIds, int32_t count, int32_t immediate) override;
    void deleteItemsForParentId(int32_t handle, uint32_t parentId, int32_t immediate) override;
    void deleteAllItems(int32_t handle, int32_t immediate) override;
    void optimizeIndex(int32_t handle) override;
    void unlockIndexForHandle(int32_t handle) override;
    bool isLibraryEngine() const override { return true; }

    struct EntryPoints;

private:
    void check(int result, const char* error) const;

    bool stemming_;
    void* module_ = nullptr;
    std::unique_ptr<EntryPoints> entry_;
    std::unique_ptr<std::map<int32_t, tools::DirPath>> handles_;
};

}  // namespace search::internal
