#pragma once
// Running a search and the search-related combo boxes. A search is shown
// as a page that the program's local HTTP interface renders inside a
// search results window; these helpers build that page's address, pick or
// make the window, keep the recently used query texts, and fill the
// minimum-score and content-mode choosers of the search, search agent and
// report dialogs.

#include "search/query.h"

#include <QComboBox>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace search {
class SearchAgent;
}
namespace options {
class GlobalOptions;
}

// Source codes of a query.
inline constexpr int kSearchSourceAdHoc = 1;
inline constexpr int kSearchSourceAgent = 2;

// The local interface's port for pages of the program: the configured one
// unless it is below 1 or the default 2604, then the running listener's,
// or 2604 when that is below 1.
int localInterfacePort(int configuredPort, int listenerPort);

struct SearchQueryUrl {
    int port = 2604;
    uint64_t queryNumber = 0;
    int sourceCode = kSearchSourceAdHoc;
    bool withAgent = false;
    double scoreCutoff = 0;  // the agent's; ignored without one
    int resultsPerPage = 0;  // the agent's
    std::optional<int64_t> localChannelId;
    int32_t descriptionFormat = -1;
    std::string token;
};
// http://127.0.0.1:<port>/search/query?format=html&pQuery=...&local=1
std::string buildSearchQueryUrl(const SearchQueryUrl& parts);

// A results window's document, as the search needs it.
class ISearchResultsDocument {
public:
    virtual ~ISearchResultsDocument() = default;
    // The document owns the query from now on, known by its number.
    virtual void setQuery(std::unique_ptr<search::Query> query, uint64_t number) = 0;
    // Activates the first view and shows the page there.
    virtual void navigateFirstView(const std::string& url) = 0;
};

// What running a search asks of the main program.
class ISearchQueryHost {
public:
    virtual ~ISearchQueryHost() = default;
    virtual int configuredPort() = 0;
    virtual int listenerPort() = 0;
    virtual std::string apiToken() = 0;
    virtual bool isControlDown() = 0;
    // Tell the interface's handler a window is about to open, and that the
    // opening ended (document null when none could be made).
    virtual void windowOpening() = 0;
    virtual void windowOpened(ISearchResultsDocument* document) = 0;
    virtual ISearchResultsDocument* newResultsDocument() = 0;
    // The one shared results document, made when there is none.
    virtual ISearchResultsDocument* sharedResultsDocument() = 0;
    // An ad-hoc query: its text goes into the find box, and it becomes the
    // last query (stored and saved with the search options).
    virtual void setFindBoxText(const std::string& text) = 0;
    virtual void storeLastQuery(const search::Query& query) = 0;
};

// Shows the results of the query; the agent (or null) supplies the cut-off
// and page size. Returns the document used, or null.
ISearchResultsDocument* runSearchQuery(ISearchQueryHost& host, const search::SearchAgent* agent,
                                       const search::Query& query, int sourceCode, int32_t descriptionFormat,
                                       bool newWindow, std::optional<int64_t> localChannelId);
// The agent's query with its description format (the search options'
// default for agents when it has -1).
ISearchResultsDocument* runSearchAgentQuery(ISearchQueryHost& host, const search::SearchAgent& agent,
                                            int32_t defaultAgentFormat, std::optional<int64_t> localChannelId);

// The saved list with text in front, then the older texts not equal to it
// (compared exactly), at most max entries.
std::vector<std::string> mergeSavedQueryStrings(const std::string& text, const std::vector<std::string>& saved,
                                                size_t max);
// Puts text in front of the global options' saved query texts (at most
// MaxSavedQueryStrings); saveNow saves the search options.
void saveQueryString(options::GlobalOptions& options, const std::string& text, bool saveNow);
// An ad-hoc query run by the user: the last query of the global options,
// in front of the saved texts, and the search options saved.
void storeAdHocQuery(options::GlobalOptions& options, const search::Query& query);

void fillSavedQueriesComboBox(QComboBox* combo, const std::vector<std::string>& saved);
void fillMinScoreComboBox(QComboBox* combo);
void selectMinScore(QComboBox* combo, double score);
void fillContentModeComboBox(QComboBox* combo);
void fillContentModeComboBoxWithDefault(QComboBox* combo, int32_t defaultMode);
// The mode's name, empty for a number that is none.
std::string contentModeName(int32_t mode);
