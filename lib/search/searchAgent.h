#pragma once
// A saved search: a name, a query and how many of its results count and how
// they are shown and highlighted. The search manager holds the agents and
// runs them on its thread; each successful run replaces the last results.
// The stored query is data: every run hands it to the index, whose query
// parser reads it; it is never run as SQL or a command.

#include "misc/threadSafety.h"
#include "search/query.h"
#include "search/searchResult.h"

#include <cstdint>
#include <memory>
#include <string>

namespace config {
class Store;
}

namespace search {

class Index;
class SearchManager;

class SearchAgent {
public:
    explicit SearchAgent(SearchManager* owner);
    virtual ~SearchAgent();
    SearchAgent(const SearchAgent&) = delete;
    SearchAgent& operator=(const SearchAgent&) = delete;

    // A new agent loaded from the section, or null when the section has no
    // Name.
    static std::unique_ptr<SearchAgent> createFromStore(SearchManager* owner, config::Store& store,
                                                        const std::string& sectionName);

    // Runs the query against the index; on failure the previous results
    // stay and the error reaches the caller.
    virtual void run(Index* index);
    virtual void load(config::Store& store, const std::string& sectionName);
    virtual void save(config::Store& store, const std::string& sectionName);

    SearchManager* getOwner() const;
    std::string getName() const;
    int32_t getFeedItemDescriptionFormat() const;
    int32_t getResultsPerPage() const;
    uint32_t getMaxResults() const;
    float getScoreCutoff() const;
    // False when the colour is negative (no highlight).
    bool getItemHighlightColour(int32_t& colour) const;
    bool getChannelHighlightColour(int32_t& colour) const;
    // Without the lock: the caller holds it (shared) while it reads them.
    const SearchResultList* getLastResults() const { return lastResults_.get(); }
    CThreadSafetyEx& getLock() const { return lock_; }
    // The query itself, for callers that copy it under the lock.
    const Query& getQuery() const { return query_; }

    void setName(const std::string& name);
    void setQuery(const Query& query);
    void setFeedItemDescriptionFormat(int32_t format);
    void setResultsPerPage(int32_t count);
    void setMaxResults(uint32_t count);
    void setScoreCutoff(float cutoff);
    void setItemHighlightColour(int32_t colour);
    void setChannelHighlightColour(int32_t colour);

    // The name in the shared display form; maxLength 0: no limit of its own.
    std::string formatName(bool quoted, int maxLength) const;
    // At most 40 characters.
    std::string getDisplayName(bool quoted) const;

private:
    mutable CThreadSafetyEx lock_;
    SearchManager* owner_;
    std::string name_;
    Query query_;
    int32_t feedItemDescriptionFormat_ = -1;
    int32_t resultsPerPage_ = -1;
    uint32_t maxResults_ = 0;
    float scoreCutoff_ = 0.0f;
    int32_t itemHighlightColour_ = -1;
    int32_t channelHighlightColour_ = -1;
    std::unique_ptr<SearchResultList> lastResults_;
};

// The search manager of the process takes requests for a run of every
// agent through this (the channels ask after their updates); without one
// installed a request does nothing.
using AgentRunRequester = void (*)(void* context);
void setAllAgentsRunRequester(AgentRunRequester requester, void* context);
void requestRunAllSearchAgents();

}  // namespace search
