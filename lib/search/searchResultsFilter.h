#pragma once
// Search operators that the engines know nothing of: site:, !site:,
// smartsite:, folder:, !folder:, subfolders: and state:. The filter takes
// them out of a query text before the engine sees it and then decides, hit
// by hit, which results to keep. What it needs to know of a result's
// channel comes through a channel finder that the search manager installs,
// so that this part of the module stays below the channels.

#include "search/searchResult.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace search {

// What the filter asks of the channel of a result.
class FilterChannel {
public:
    virtual ~FilterChannel() = default;
    virtual std::string getShortName() const = 0;
    virtual bool isItemViewed(uint32_t itemId) const = 0;
    virtual std::string getFeedUrl() const = 0;
    // The preferred home URL when the channel sets one, else the feed's.
    virtual std::string getHomeUrl() const = 0;
    // subFolders: a channel filed in a sub-folder counts as filed in its
    // parents too.
    virtual bool isInFolder(const std::string& folderId, bool subFolders) const = 0;
    virtual bool isInFolderNamed(const std::string& name, bool subFolders) const = 0;
};

class FilterChannelFinder {
public:
    virtual ~FilterChannelFinder() = default;
    // Null when there is no such channel.
    virtual std::unique_ptr<FilterChannel> findChannel(int32_t localChannelId) = 0;
};

// The operators of one query. The sets hold each value once, sorted.
struct SearchCriteria {
    std::set<std::string> itemStates;
    std::set<std::string> sites;
    std::set<std::string> excludedSites;
    bool smartSite = false;
    std::set<std::string> folders;
    std::set<std::string> excludedFolders;
    bool includeSubFolders = false;
};

class ISearchResultsFilter {
public:
    virtual ~ISearchResultsFilter() = default;
    // Takes the operators out of the text; the caller gives the criteria
    // back to destroy.
    virtual SearchCriteria* parseCriteria(std::string& queryString) = 0;
    virtual bool acceptItem(const SearchCriteria* criteria, const SearchResult& result, const std::string& itemUrl) = 0;
    virtual void destroy(SearchCriteria* criteria) = 0;
};

// Gives parsed criteria back to their filter.
class SearchCriteriaHandle {
public:
    SearchCriteriaHandle() = default;
    SearchCriteriaHandle(ISearchResultsFilter* filter, SearchCriteria* criteria)
        : filter_(filter), criteria_(criteria) {}
    ~SearchCriteriaHandle() {
        if (filter_ && criteria_) filter_->destroy(criteria_);
    }
    SearchCriteriaHandle(const SearchCriteriaHandle&) = delete;
    SearchCriteriaHandle& operator=(const SearchCriteriaHandle&) = delete;
    const SearchCriteria* get() const { return criteria_; }

private:
    ISearchResultsFilter* filter_ = nullptr;
    SearchCriteria* criteria_ = nullptr;
};

class SearchResultsFilter : public ISearchResultsFilter {
public:
    // The one built-in filter of the process.
    static SearchResultsFilter& instance();

    SearchCriteria* parseCriteria(std::string& queryString) override;
    bool acceptItem(const SearchCriteria* criteria, const SearchResult& result, const std::string& itemUrl) override;
    void destroy(SearchCriteria* criteria) override;

    // Not owned; null: no channel is ever found.
    static void setChannelFinder(FilterChannelFinder* finder);
    static FilterChannelFinder* getChannelFinder();

    // Whether the site (a host, optionally with a path) names the URL's
    // host or a parent domain of it (and, with a path, the URL continues
    // with that path).
    static bool hostMatches(const std::string& site, const std::string& url);
};

// True while the search stop event exists and is signalled.
bool isSearchStopRequested();

}  // namespace search
