/*
 * Holds the ranked hits of a search with their highlighted texts, and keeps recent lists for reuse
 * under a string key. Rows are checked in stretches: keepChecked replaces the next unchecked rows
 * by those that passed and moves the boundary on. Highlighted texts are stored apart from the
 * rows, by item id, so cutting rows leaves them in place. The cache holds lists as shared pointers
 * to const: findShared hands out the cached list itself, find a private copy. One lock guards the
 * map, the capacity and the sequence counter; the lists are read outside it, so nobody may change
 * one once it is added.
 */
#include "search/searchResult.h"

#include "search/query.h"
#include "search/registries.h"
#include "tools/dateTime.h"
#include "tools/shortenText.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <ctime>
#include <ostream>
#include <sstream>

namespace search {

// Asking for a field marks it as set even if the caller assigns nothing: from then on find returns
// a pointer to an empty text instead of null. Code that only wants to look must use find.
std::string& HighlightedTexts::operator[](std::string_view field) {
    if (field == "title") {
        hasTitle_ = true;
        return title_;
    }
    if (field == "description") {
        hasDescription_ = true;
        return description_;
    }
    auto found = others_.find(field);
    // The transparent comparator finds the name without building a string; only a new name pays
    // for one.
    if (found == others_.end()) found = others_.emplace(std::string(field), std::string()).first;
    return found->second;
}

const std::string* HighlightedTexts::find(std::string_view field) const {
    if (field == "title") return hasTitle_ ? &title_ : nullptr;
    if (field == "description") return hasDescription_ ? &description_ : nullptr;
    const auto found = others_.find(field);
    return found == others_.end() ? nullptr : &found->second;
}

SearchResultList::SearchResultList() = default;
SearchResultList::~SearchResultList() = default;

// The copy constructor is deleted, so each field is carried over by hand; a field added to the
// class must be added here too, or cached copies lose it.
std::unique_ptr<SearchResultList> SearchResultList::clone() const {
    auto copy = std::make_unique<SearchResultList>();
    copy->results_ = results_;
    copy->total_ = total_;
    copy->checked_ = checked_;
    if (highlighted_) copy->highlighted_ = std::make_unique<HighlightedFields>(*highlighted_);
    return copy;
}

void SearchResultList::truncate(size_t n) {
    // total_ stays, so a list with a set total of 500 still reports 500 hits after a cut to 20
    // rows. Without a set total getTotal follows the row count.
    if (results_.size() >= n) results_.resize(n);
}

void SearchResultList::removeResult(size_t index) {
    if (index >= results_.size()) return;
    results_.erase(results_.begin() + static_cast<std::ptrdiff_t>(index));
    // Zero means that no total was set; getTotal then uses the row count, which the erase has
    // already lowered.
    if (total_ > 0) --total_;
}

void SearchResultList::keepChecked(size_t end, std::vector<SearchResult> kept) {
    const size_t from = getCheckedCount();
    // Keeps the range inside the list and never before the checked rows. With the default checked_
    // of SIZE_MAX every row counts as checked, the range is empty, kept is cut to nothing and no
    // row changes.
    end = std::max(from, std::min(end, results_.size()));
    // With 10 rows, 4 of them checked, end 8 and 3 kept rows, one row is dropped: the 3 replace
    // rows 4 to 7, the list has 9 rows, 7 of them checked, and a total of 100 becomes 99.
    const size_t dropped = end - from - std::min(end - from, kept.size());
    kept.resize(std::min(kept.size(), end - from));
    const size_t checked = from + kept.size();
    results_.erase(results_.begin() + static_cast<std::ptrdiff_t>(from),
                   results_.begin() + static_cast<std::ptrdiff_t>(end));
    results_.insert(results_.begin() + static_cast<std::ptrdiff_t>(from), kept.begin(), kept.end());
    // A total beyond the rows counts the rows dropped now too.
    if (total_ > 0) total_ -= std::min<uint64_t>(total_, dropped);
    checked_ = checked;
}

void SearchResultList::setHighlightedFields(std::unique_ptr<HighlightedFields> fields) {
    highlighted_ = std::move(fields);
}

bool SearchResultList::getHighlightedField(uint32_t itemId, const std::string& field, std::string& text) const {
    if (!highlighted_) return false;
    const auto item = highlighted_->find(itemId);
    if (item == highlighted_->end()) return false;
    const std::string* value = item->second.find(field);
    if (!value) return false;
    text = *value;
    return true;
}

void SearchResultList::dump(std::ostream& out) const {
    for (size_t i = 0; i < results_.size(); ++i) {
        const SearchResult& r = results_[i];
        out << "  " << i << ": {" << r.itemId << ":" << r.score << "}";
        std::string text;
        if (getHighlightedField(r.itemId, "title", text)) out << "\n    " << text;
        if (getHighlightedField(r.itemId, "description", text)) out << "\n    " << text;
        out << "\n";
    }
}

// ---- The results cache

namespace {

std::string shortQuery(const Query& query) {
    std::string text = query.getQueryString();
    tools::shortenText(text, 50);
    return text;
}

}  // namespace

SearchResultsCache::SearchResultsCache() = default;
SearchResultsCache::~SearchResultsCache() = default;

SearchResultsCache& SearchResultsCache::instance() {
    static SearchResultsCache cache;
    return cache;
}

std::string SearchResultsCache::describe(const Entry& entry) {
    std::ostringstream text;
    text << "[" << tools::formatDateTime(entry.timeAdded, true) << ",0x" << std::hex
         << reinterpret_cast<uintptr_t>(entry.results.get()) << "]";
    return text.str();
}

void SearchResultsCache::add(std::unique_ptr<SearchResultList> results, const std::string& key, const Query& query) {
    addShared(std::shared_ptr<const SearchResultList>(std::move(results)), key, query);
}

void SearchResultsCache::addShared(std::shared_ptr<const SearchResultList> results, const std::string& key,
                                   const Query& query) {
    if (!results) return;
    CThreadSafetyExLock lock(&lock_);
    if (capacity_ <= 0) return;  // the list goes with this scope
    XLOG(internal::searchResultsCacheGroup)
        << "Adding search results to cache: [" << key << "] -> 0x" << std::hex
        << reinterpret_cast<uintptr_t>(results.get()) << std::dec << " (" << shortQuery(query) << ")" << std::endl;
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        XLOG(internal::searchResultsCacheGroup)
            << "- Replacing existing entry in cache: " << describe(found->second) << std::endl;
        entries_.erase(found);
    }
    Entry& entry = entries_[key];
    entry.timeAdded = static_cast<int64_t>(std::time(nullptr));
    entry.results = std::move(results);
    // A replaced key gets a new number too and counts as the youngest again. Lookups change no
    // number, so frequent use does not keep a list in the cache.
    entry.sequence = ++nextSequence_;
    XLOG(internal::searchResultsCacheGroup)
        << "- Added new entry cache (" << entries_.size() << "/" << capacity_ << "): " << describe(entry) << std::endl;
    if (entries_.size() <= static_cast<size_t>(capacity_)) return;
    XLOG(internal::searchResultsCacheGroup) << "Purging old cached search results..." << std::endl;
    // Oldest first by insertion; the sequence orders entries added within
    // the same second.
    std::vector<std::pair<uint64_t, std::string>> byAge;
    for (const auto& [k, e] : entries_) byAge.emplace_back(e.sequence, k);
    std::sort(byAge.begin(), byAge.end());
    // Can exceed one, because setCacheSize does not trim to a smaller positive size: with 5
    // entries and the size lowered to 2, a new key makes 6 and the oldest 4 go. The entry just
    // added has the highest number and the capacity is at least 1 here, so it stays.
    size_t excess = entries_.size() - static_cast<size_t>(capacity_);
    for (size_t i = 0; i < excess; ++i) {
        auto old = entries_.find(byAge[i].second);
        XLOG(internal::searchResultsCacheGroup) << "- [" << old->first << "] -> " << describe(old->second) << std::endl;
        entries_.erase(old);
    }
}

std::unique_ptr<SearchResultList> SearchResultsCache::find(const std::string& key, const Query& query) {
    std::shared_ptr<const SearchResultList> shared = findShared(key, query);
    // The copy is made after findShared has released the lock, so cloning a long list holds up no
    // writer.
    return shared ? shared->clone() : nullptr;
}

std::shared_ptr<const SearchResultList> SearchResultsCache::findShared(const std::string& key, const Query& query) {
    XLOG(internal::searchResultsCacheGroup)
        << "Checking for cached search results: [" << key << "] (" << shortQuery(query) << ")" << std::endl;
    CThreadSafetyExSharedLock lock(&lock_);
    if (capacity_ <= 0) return nullptr;
    const auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    XLOG(internal::searchResultsCacheGroup) << "- Found it: " << describe(found->second) << std::endl;
    // The pointer is copied under the lock, so the reader's list lives on even if the entry is
    // replaced, purged or invalidated right after. Only the key selects the entry; the query
    // serves the log.
    return found->second.results;
}

void SearchResultsCache::setCacheSize(int32_t n) {
    CThreadSafetyExLock lock(&lock_);
    capacity_ = n;
    if (capacity_ <= 0) entries_.clear();
}

int32_t SearchResultsCache::getCacheSize() const {
    CThreadSafetyExSharedLock lock(&lock_);
    return capacity_;
}

size_t SearchResultsCache::getEntryCount() const {
    CThreadSafetyExSharedLock lock(&lock_);
    return entries_.size();
}

void SearchResultsCache::invalidate() {
    CThreadSafetyExLock lock(&lock_);
    entries_.clear();
}

}  // namespace search
