/*
 * Keeps a saved search's settings, moves them to and from the configuration store, and runs the
 * search against an index. The agent's lock guards its fields: readers take it shared, writers
 * exclusively. A run copies what it needs under the lock, searches without it and takes it again
 * only to publish the results. Separately, a process-wide callback lets other code ask for a run
 * of all agents without knowing who carries it out.
 */
#include "search/searchAgent.h"

#include "config/store.h"
#include "search/index.h"
#include "search/istring.h"
#include "search/registries.h"
#include "tools/displayNames.h"
#include "xlog/messageLog.h"

#include <mutex>

namespace search {

namespace {

// Guards the function and its context together, so a request never pairs one manager's function
// with another's context.
std::mutex requesterLock;
AgentRunRequester requester = nullptr;
void* requesterContext = nullptr;

}  // namespace

// Passing a null function uninstalls the requester. The call waits for a request in progress, so
// once it returns the old context is no longer in use.
void setAllAgentsRunRequester(AgentRunRequester function, void* context) {
    std::lock_guard<std::mutex> lock(requesterLock);
    requester = function;
    requesterContext = context;
}

void requestRunAllSearchAgents() {
    // Held during the call, so that a manager going away waits for it.
    std::lock_guard<std::mutex> lock(requesterLock);
    // The mutex is not recursive: the requester must neither install another requester nor make a
    // new request from inside this call.
    if (requester) requester(requesterContext);
}

SearchAgent::SearchAgent(SearchManager* owner) : owner_(owner) {}
SearchAgent::~SearchAgent() = default;

std::unique_ptr<SearchAgent> SearchAgent::createFromStore(SearchManager* owner, config::Store& store,
                                                          const std::string& sectionName) {
    std::string name;
    {
        // The store's lock is released at the end of this block, because load takes it again
        // itself.
        CThreadSafetyExSharedLock lock(&store.lock());
        name = store.getString(sectionName, "Name", std::string());
    }
    if (name.empty()) return nullptr;
    auto agent = std::make_unique<SearchAgent>(owner);
    agent->load(store, sectionName);
    return agent;
}

void SearchAgent::load(config::Store& store, const std::string& section) {
    // The agent's lock comes first, then the store's, and save keeps the same order. Reversing it
    // in one of them could deadlock the two against each other.
    CThreadSafetyExLock guard(&lock_);
    CThreadSafetyExSharedLock storeGuard(&store.lock());
    name_ = store.getString(section, "Name", std::string());
    query_.load(store, section);
    feedItemDescriptionFormat_ = store.getInt(section, "FeedItemDescriptionFormat", -1);
    // A value outside the range falls back to -1, the default for a missing key, and is not
    // clamped: a stored 7 becomes -1, not 3. The results per page below are treated alike, so 250
    // becomes -1, not 100.
    if (feedItemDescriptionFormat_ < -1 || feedItemDescriptionFormat_ > 3) feedItemDescriptionFormat_ = -1;
    resultsPerPage_ = store.getInt(section, "nResultsPerPage", -1);
    if (resultsPerPage_ < -1 || resultsPerPage_ > 100) resultsPerPage_ = -1;
    maxResults_ = store.getULong(section, "MaxResults", 0);
    scoreCutoff_ = store.getFloat(section, "ScoreCutoff", 0.0f);
    itemHighlightColour_ = store.getInt(section, "ItemHighlightColour", -1);
    channelHighlightColour_ = store.getInt(section, "ChannelHighlightColour", -1);
}

// The mirror of load: the agent is only read, so its lock is shared, while the store is written
// under the exclusive lock. The key names must stay the same in both methods.
void SearchAgent::save(config::Store& store, const std::string& section) {
    CThreadSafetyExSharedLock guard(&lock_);
    CThreadSafetyExLock storeGuard(&store.lock());
    config::ScopedDeferSave deferSave(store);
    store.getSection(section);
    store.setString(section, "Name", name_);
    query_.save(store, section);
    store.setInt(section, "FeedItemDescriptionFormat", feedItemDescriptionFormat_);
    store.setInt(section, "nResultsPerPage", resultsPerPage_);
    store.setULong(section, "MaxResults", maxResults_);
    store.setFloat(section, "ScoreCutoff", scoreCutoff_, 2);
    store.setInt(section, "ItemHighlightColour", itemHighlightColour_);
    store.setInt(section, "ChannelHighlightColour", channelHighlightColour_);
}

void SearchAgent::run(Index* index) {
    Query query;
    uint32_t maxResults;
    float cutoff;
    {
        // Copies the settings so that the search runs without the lock and a slow query does not
        // hold up setters. A change made meanwhile counts from the next run.
        CThreadSafetyExSharedLock guard(&lock_);
        query = query_;
        maxResults = maxResults_;
        cutoff = scoreCutoff_;
    }
    if (internal::searchAgentQueriesGroup.enabled()) {
        xlog::Statement statement(&internal::searchAgentQueriesGroup, __FILE__, __LINE__);
        statement.stream() << "Running search agent: " << getDisplayName(false) << "\n";
        query.dump(statement.stream(), "  ");
        statement.stream() << std::flush;
    }
    std::unique_ptr<SearchResultList> results;
    try {
        // Thrown inside the try block so that a missing index is logged like any other failed run.
        if (!index) throw Exception(internal::istring(12252));
        results = index->executeQuery(query, 0, 2, maxResults, cutoff, std::string(), std::string());
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Search agent failed: " << e.what() << std::endl;
        // Rethrows the original exception with its type intact. The results are still local at
        // this point, so lastResults_ keeps the previous list.
        throw;
    }
    CThreadSafetyExLock guard(&lock_);
    // The assignment destroys the previous list. The exclusive lock makes that wait for readers
    // that hold the shared lock while using getLastResults.
    lastResults_ = std::move(results);
}

SearchManager* SearchAgent::getOwner() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return owner_;
}

// The generated getters return by value, so the caller's copy stays valid after the lock is
// released.
#define SEARCH_AGENT_GET(type, name, field)        \
    type SearchAgent::name() const {               \
        CThreadSafetyExSharedLock guard(&lock_);   \
        return field;                              \
    }
#define SEARCH_AGENT_SET(type, name, field)        \
    void SearchAgent::name(type value) {           \
        CThreadSafetyExLock guard(&lock_);         \
        field = value;                             \
    }

SEARCH_AGENT_GET(std::string, getName, name_)
SEARCH_AGENT_GET(int32_t, getFeedItemDescriptionFormat, feedItemDescriptionFormat_)
SEARCH_AGENT_GET(int32_t, getResultsPerPage, resultsPerPage_)
SEARCH_AGENT_GET(uint32_t, getMaxResults, maxResults_)
SEARCH_AGENT_GET(float, getScoreCutoff, scoreCutoff_)
SEARCH_AGENT_SET(const std::string&, setName, name_)
SEARCH_AGENT_SET(const Query&, setQuery, query_)
SEARCH_AGENT_SET(int32_t, setFeedItemDescriptionFormat, feedItemDescriptionFormat_)
SEARCH_AGENT_SET(int32_t, setResultsPerPage, resultsPerPage_)
SEARCH_AGENT_SET(uint32_t, setMaxResults, maxResults_)
SEARCH_AGENT_SET(float, setScoreCutoff, scoreCutoff_)
SEARCH_AGENT_SET(int32_t, setItemHighlightColour, itemHighlightColour_)
SEARCH_AGENT_SET(int32_t, setChannelHighlightColour, channelHighlightColour_)

bool SearchAgent::getItemHighlightColour(int32_t& colour) const {
    CThreadSafetyExSharedLock guard(&lock_);
    // Zero is a valid colour; only negative values mean none, and then the out argument is left
    // untouched.
    if (itemHighlightColour_ < 0) return false;
    colour = itemHighlightColour_;
    return true;
}

bool SearchAgent::getChannelHighlightColour(int32_t& colour) const {
    CThreadSafetyExSharedLock guard(&lock_);
    if (channelHighlightColour_ < 0) return false;
    colour = channelHighlightColour_;
    return true;
}

std::string SearchAgent::formatName(bool quoted, int maxLength) const {
    // Works on a copy, so the agent's lock is not held while the name is formatted.
    const std::string name = getName();
    return tools::searchAgentDisplayName(
        name, maxLength > 0 ? tools::DisplayNameMode::shortened : tools::DisplayNameMode::singleLine, quoted,
        maxLength);
}

// The limit of 40 is positive, so formatName picks the shortened mode here; a limit of 0 would
// select the single-line mode.
std::string SearchAgent::getDisplayName(bool quoted) const { return formatName(quoted, 40); }

}  // namespace search
