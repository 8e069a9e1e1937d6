#pragma once
// What a search returns: the matching items, best first, with their scores
// and highlighted texts; and the process-wide cache of the local HTTP
// interface's recent result lists.

#include "misc/threadSafety.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace search {

class Query;

struct SearchResult {
    uint32_t itemId = 0;
    float score = -1.0f;
    int32_t localChannelId = -1;
};

// The highlighted texts of one item by field name ("title",
// "description"); a field never set is absent. The two fields of every
// search sit in the entry itself: a list holds one entry per hit, tens of
// thousands for a common term.
class HighlightedTexts {
public:
    std::string& operator[](std::string_view field);
    const std::string* find(std::string_view field) const;

private:
    std::string title_;
    std::string description_;
    bool hasTitle_ = false;
    bool hasDescription_ = false;
    std::map<std::string, std::string, std::less<>> others_;
};

// Item id -> its highlighted texts.
using HighlightedFields = std::unordered_map<uint32_t, HighlightedTexts>;

class SearchResultList {
public:
    SearchResultList();
    virtual ~SearchResultList();
    SearchResultList(const SearchResultList&) = delete;
    SearchResultList& operator=(const SearchResultList&) = delete;

    std::unique_ptr<SearchResultList> clone() const;
    void addResult(const SearchResult& result) { results_.push_back(result); }
    size_t getCount() const { return results_.size(); }
    // How many hits the search had: more than the list holds when it holds
    // the best of them only.
    uint64_t getTotal() const { return std::max<uint64_t>(total_, results_.size()); }
    void setTotal(uint64_t total) { total_ = total; }
    const SearchResult& getResult(size_t index) const { return results_[index]; }
    // Cuts the list to n when it holds at least n; never grows it.
    void truncate(size_t n);
    void removeResult(size_t index);
    // A ranked list may hold rows not yet checked against the archive
    // (their parents unread): those from this place on. A page is shown
    // only from checked rows.
    size_t getCheckedCount() const { return std::min(checked_, results_.size()); }
    void setCheckedCount(size_t n) { checked_ = n; }
    // The rows from the checked count to end checked: kept (in their order)
    // stay, the others leave the list and the total.
    void keepChecked(size_t end, std::vector<SearchResult> kept);
    void setHighlightedFields(std::unique_ptr<HighlightedFields> fields);
    const HighlightedFields* getHighlightedFields() const { return highlighted_.get(); }
    bool getHighlightedField(uint32_t itemId, const std::string& field, std::string& text) const;
    void dump(std::ostream& out) const;

private:
    std::vector<SearchResult> results_;
    uint64_t total_ = 0;
    size_t checked_ = SIZE_MAX;
    std::unique_ptr<HighlightedFields> highlighted_;
};

class SearchResultsCache {
public:
    SearchResultsCache();
    virtual ~SearchResultsCache();
    SearchResultsCache(const SearchResultsCache&) = delete;
    SearchResultsCache& operator=(const SearchResultsCache&) = delete;

    // The one process-wide cache.
    static SearchResultsCache& instance();

    void add(std::unique_ptr<SearchResultList> results, const std::string& key, const Query& query);
    // A clone of the cached list, or null.
    std::unique_ptr<SearchResultList> find(const std::string& key, const Query& query);
    // The same without the copy: the cache and its readers share a list
    // that nobody changes once it is in the cache, so that a page of a
    // long list costs no more than a page of a short one.
    void addShared(std::shared_ptr<const SearchResultList> results, const std::string& key, const Query& query);
    std::shared_ptr<const SearchResultList> findShared(const std::string& key, const Query& query);
    void setCacheSize(int32_t n);
    int32_t getCacheSize() const;
    size_t getEntryCount() const;

    // Forgets every entry. Index updates call it, so that a cached page
    // never names items that were added, revised or deleted since.
    void invalidate();

private:
    struct Entry {
        int64_t timeAdded = 0;
        std::shared_ptr<const SearchResultList> results;
        uint64_t sequence = 0;
    };
    static std::string describe(const Entry& entry);

    mutable CThreadSafetyEx lock_;
    std::map<std::string, Entry> entries_;
    int32_t capacity_ = 5;
    uint64_t nextSequence_ = 0;
};

}  // namespace search
