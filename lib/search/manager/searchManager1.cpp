// One pass over the requested search agents, and the tables of results
// that it leaves: the agents that found each item, and the channels of
// every result.

#include "search/index.h"
#include "search/istring.h"
#include "search/registries.h"
#include "search/searchManager.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace search {

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Runs on the manager's thread when runEvent_ is signalled: takes the waiting requests, runs the
// agents one after another, then builds the result tables and tells the listeners. A stop is
// looked for before each agent and again before the event.
void SearchManager::runAgents() {
    // Tested before the requests are taken, so while agents are disabled the requests stay in the
    // set for a later pass.
    if (getDebugBool("DisableSearchAgents", false)) {
        XLOG_ALWAYS() << "Search agents have been disabled." << std::endl;
        return;
    }
    std::set<SearchAgent*> pass;
    Index* index;
    {
        CThreadSafetyExLock guard(&lock_);
        // The swap empties the shared set in one step under the lock. Requests made from now on
        // gather for the next pass, and the loop below can run without holding lock_.
        pass.swap(runRequests_);
        index = index_;
    }
    XLOG(internal::runSearchAgentsGroup) << "Running search agents (" << pass.size() << ")..." << std::endl;
    // With nothing to run, the earlier tables stay and no completion event is sent.
    if (pass.empty()) return;
    size_t visit = 0;
    for (SearchAgent* agent : pass) {
        ++visit;
        if (isSearchStopRequested()) {
            XLOG(internal::runSearchAgentsGroup) << "- SearchManager is stopping - abandoning search agent run."
                                                 << std::endl;
            // Leaves before the results are processed, so the tables of the previous pass remain
            // in place.
            return;
        }
        // An agent may have been removed since it was requested, or during this very pass. Its
        // pointer is still good, because removed agents are kept until the thread has stopped.
        if (!isAgentActive(agent)) {
            XLOG(internal::runSearchAgentsGroup)
                << "- Skipping inactive search agent: " << agent->getDisplayName(false) << std::endl;
            continue;
        }
        XLOG(internal::runSearchAgentsGroup) << "- Running search agent (" << visit << "/" << pass.size()
                                             << "): " << agent->getDisplayName(false) << std::endl;
        try {
            agent->run(index);
        } catch (const std::exception& e) {
            // A failure is reported for this agent alone, and the pass goes on with the next.
            raiseEvent(ErrorEvent(internal::istring(12220).format(agent->formatName(true, 0)), now(), e.what()));
        }
    }
    XLOG(internal::runSearchAgentsGroup) << "- Processing search agent results." << std::endl;
    processAgentResults(pass);
    if (isSearchStopRequested()) {
        XLOG(internal::runSearchAgentsGroup)
            << "- SearchManager is stopping - skipping event listener notification." << std::endl;
        return;
    }
    XLOG(internal::runSearchAgentsGroup) << "- Search agent run complete." << std::endl;
    raiseEvent(SearchAgentsRunCompleteEvent(now()));
}

// Turns results listed by agent into agents listed by item. The new tables cover the agents of
// this pass and replace the old ones whole; they are built in locals, so readers keep the old ones
// until the end.
void SearchManager::processAgentResults(const std::set<SearchAgent*>& agentsRun) {
    auto table = std::make_unique<ItemScoresTable>();
    std::set<int32_t> channels;
    for (SearchAgent* agent : agentsRun) {
        if (!isAgentActive(agent)) continue;
        XLOG(internal::processSearchAgentResultsGroup)
            << "Processing the results for search agent " << agent->getDisplayName(true) << ":" << std::endl;
        // The agent's lock is held while its list is read, as the pointer from getLastResults is
        // the agent's own and a new run could replace the list.
        CThreadSafetyExSharedLock agentGuard(&agent->getLock());
        const SearchResultList* results = agent->getLastResults();
        if (!results) continue;
        for (size_t i = 0; i < results->getCount(); ++i) {
            const SearchResult& result = results->getResult(i);
            XLOG(internal::processSearchAgentResultsGroup)
                << "- Search result: {" << result.itemId << ":" << result.score << "}" << std::endl;
            if (isSearchStopRequested()) {
                XLOG(internal::processSearchAgentResultsGroup)
                    << "- SearchManager is stopping - abandoning processing search agent results." << std::endl;
                // Both tables are still local here, so breaking off discards them and leaves the
                // earlier results untouched.
                return;
            }
            auto found = table->find(result.itemId);
            if (found == table->end()) {
                XLOG(internal::processSearchAgentResultsGroup)
                    << "  - Starting a new SearchAgentScores table for this item." << std::endl;
                found = table->emplace(result.itemId, AgentScoreList()).first;
            }
            found->second.push_back({agent, result.score});
            // The set keeps one entry for a channel however many of its items were found.
            channels.insert(result.localChannelId);
        }
    }
    XLOG(internal::processSearchAgentResultsGroup) << "Search agent results processing completed." << std::endl;
    for (auto& [item, scores] : *table) {
        // Best score first. Being stable, the sort leaves equal scores in the order of the pass: A
        // 40, B 90, C 40 becomes B, A, C.
        std::stable_sort(scores.begin(), scores.end(),
                         [](const AgentScore& a, const AgentScore& b) { return a.score > b.score; });
    }
    {
        // The lock is held just for the exchange and is released before the dump below, which
        // takes it itself. The old score table is destroyed here, and with it the lists that
        // getAgentScoresForItem handed out.
        CThreadSafetyExLock guard(&lock_);
        itemScores_ = std::move(table);
        channelsWithResults_.swap(channels);
    }
    if (internal::searchAgentResultsGroup.enabled()) {
        xlog::Statement statement(&internal::searchAgentResultsGroup, __FILE__, __LINE__);
        statement.stream() << "--- Search agent results ---\n";
        dumpAgentResults(statement.stream(), "  ");
        statement.stream() << std::flush;
    }
}

// Returns null both when no pass has left results and when no agent found the item. The list
// belongs to the current table, so it must not be kept past the next pass or a stop.
const AgentScoreList* SearchManager::getAgentScoresForItem(uint32_t itemId) {
    XLOG(internal::getSearchAgentScoresForItemIdGroup) << "Getting search agent scores for item ID: " << itemId
                                                       << std::endl;
    if (!itemScores_) {
        XLOG(internal::getSearchAgentScoresForItemIdGroup) << "- No search agent results are available."
                                                           << std::endl;
        return nullptr;
    }
    auto found = itemScores_->find(itemId);
    if (found == itemScores_->end()) {
        XLOG(internal::getSearchAgentScoresForItemIdGroup) << "- No matching search agents were found." << std::endl;
        return nullptr;
    }
    if (found->second.empty()) return nullptr;
    if (internal::getSearchAgentScoresForItemIdGroup.enabled()) {
        for (const AgentScore& entry : found->second) {
            XLOG(internal::getSearchAgentScoresForItemIdGroup)
                << "- " << entry.score << " " << entry.agent->getDisplayName(false) << std::endl;
        }
    }
    return &found->second;
}

// A reference to the manager's own set, whose content the next pass exchanges and stop clears.
// Copy it to keep it longer.
const std::set<int32_t>& SearchManager::getChannelsWithResults() { return channelsWithResults_; }

// Writes the agents under each item, best score first as the pass sorted them. A null prefix
// counts as none, and without results nothing is written.
void SearchManager::dumpAgentResults(std::ostream& out, const char* prefix) {
    const std::string p = prefix ? prefix : "";
    CThreadSafetyExSharedLock guard(&lock_);
    if (!itemScores_) return;
    // The map is ordered by item id already.
    for (const auto& [item, scores] : *itemScores_) {
        out << p << "- itemId = " << item << ":\n";
        for (const AgentScore& entry : scores) {
            out << p << "  - " << entry.score << " " << entry.agent->getDisplayName(false) << "\n";
        }
    }
}

}  // namespace search
