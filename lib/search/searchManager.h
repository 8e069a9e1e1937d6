#pragma once
// The user's search agents and the one thread that runs them against the
// full-text index when asked; the search engine of the process; the search
// events; and, as a channel listener, the removal of older revisions of
// revised items from the index. One per process, made by the feed engine.
//
// This part of the module sits above the channels (it listens to their
// events and looks channels up for the results filter); the rest of the
// module sits below them.

#include "channels/channelEvents.h"
#include "misc/threadSafety.h"
#include "search/searchAgent.h"
#include "search/searchEvents.h"
#include "search/searchImpl.h"
#include "search/searchResultsFilter.h"
#include "tools/path.h"
#include "widgets/events.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace channels {
class ChannelManager;
}
namespace config {
class Store;
}
namespace platform {
class Event;
}
namespace shared {
class ChannelFolders;
}

namespace search {

class Index;
class IndexProgress;

struct AgentScore {
    SearchAgent* agent = nullptr;
    float score = 0.0f;
};
using AgentScoreList = std::vector<AgentScore>;
using ItemScoresTable = std::map<uint32_t, AgentScoreList>;

class SearchManager : public TEventSource<Event>, public channels::EventListener {
public:
    using ISearchResultsFilter = search::ISearchResultsFilter;

    // engineKind 1: the outside search library (its load errors leave the
    // constructor); anything else: the SQLite engine. The shutdown event
    // (not owned, may be null) becomes the search stop event.
    SearchManager(bool enableStemming, int32_t engineKind, const tools::FilePath& searchDllPath,
                  const tools::FilePath& searchDllConfigFile, platform::Event* shutdownEvent);
    ~SearchManager() override;
    SearchManager(const SearchManager&) = delete;
    SearchManager& operator=(const SearchManager&) = delete;

    virtual void start();
    // timeoutSeconds negative: no limit. False (and nothing changed) when
    // the thread did not end in time or there was none.
    virtual bool stop(double timeoutSeconds);
    // A new agent the caller owns until it is added, or null.
    virtual std::unique_ptr<SearchAgent> createAgent(config::Store& store, const std::string& sectionName);
    // Takes ownership; throws 12217 (the caller keeps the agent) when an
    // active agent has the same name, ignoring case.
    virtual SearchAgent* addAgent(std::unique_ptr<SearchAgent>&& agent);
    // Retired agents stay alive until stop, since a pass may use them.
    virtual void removeAgent(SearchAgent* agent);
    virtual void removeAllAgents();
    virtual void requestRunAllAgents();
    virtual void requestRunAgent(SearchAgent* agent);
    // The caller holds getLock() shared while it uses the answers.
    virtual const AgentScoreList* getAgentScoresForItem(uint32_t itemId);
    virtual const std::set<int32_t>& getChannelsWithResults();
    virtual bool isAgentActive(SearchAgent* agent);
    virtual SearchAgent* findAgent(const std::string& name);
    // One pass; the manager's thread calls it.
    virtual void runAgents();
    virtual void processAgentResults(const std::set<SearchAgent*>& agentsRun);
    virtual void dumpAgentResults(std::ostream& out, const char* prefix);
    // One pass of index upkeep; the manager's thread runs it when asked:
    // the engine's check (the full one when the last run did not close the
    // index), a repair of a damaged index, and one queued add per channel
    // with the archive items the index lacks (all of them for a new
    // index), which run at once when the update window lets updates run
    // at once and otherwise in the window, as every deferred update.
    virtual void maintainIndex();

    void onRevisedFeedItems(const channels::RevisedFeedItemsEvent& event) override;
    // The channels are loaded: the index is checked and brought in line
    // with the archive on the manager's thread.
    void onChannelManagerStarted(const channels::ChannelManagerStartedEvent& event) override;

    // Asks the manager's thread to check the index, repair it when it is
    // damaged and queue what it lacks of the archive; before start, the
    // first wait after start takes the request.
    void requestIndexMaintenance();

    void setConfigStore(config::Store* store);
    // Also makes the index ask, after it has executed deferred updates,
    // for a run of every agent and (once setChannelManager gave one) an
    // update of the search channels, and report damage met during use.
    void setIndex(Index* index);
    // Where the results filter finds the channels of hits (state, site and
    // folder operators); folders may be null (folder names then never
    // match and sub-folders do not count).
    void setChannelManager(channels::ChannelManager* manager, shared::ChannelFolders* folders);
    Index* getIndex() const;
    CThreadSafetyEx& getLock() const { return lock_; }
    const std::set<SearchAgent*>& getAgents() const { return activeAgents_; }
    size_t getAgentCount() const;
    internal::SearchImpl* getEngine() const { return engine_.get(); }
    // Whether the worker thread exists (started and not yet stopped).
    bool isStarted() const;

    int32_t getDebugInt(const std::string& key, int32_t defaultValue) const;
    uint32_t getDebugULong(const std::string& key, uint32_t defaultValue) const;
    bool getDebugBool(const std::string& key, bool defaultValue) const;
    std::string getDebugString(const std::string& key, const std::string& defaultValue) const;

protected:
    virtual int threadMain();

private:
    class ChannelFinder;
    void threadProcedure();
    static void onDeferredRun(void* context);
    static void onIndexDamaged(void* context);
    static bool continueMaintenance(const IndexProgress& progress, void* context);
    static void onAllAgentsRunRequest(void* context);

    mutable CThreadSafetyEx lock_;
    CThreadSafetyEx eventLock_;
    Index* index_ = nullptr;
    std::unique_ptr<internal::SearchImpl> engine_;
    config::Store* configStore_ = nullptr;
    std::set<SearchAgent*> activeAgents_;
    std::set<SearchAgent*> retiredAgents_;
    std::set<SearchAgent*> runRequests_;
    std::thread thread_;
    std::unique_ptr<platform::Event> threadEnded_;
    std::unique_ptr<platform::Event> stopEvent_;
    std::unique_ptr<platform::Event> runEvent_;
    // Lives as long as the manager, so that a request from any thread may
    // set it without the lock.
    std::unique_ptr<platform::Event> maintenanceEvent_;
    std::unique_ptr<ItemScoresTable> itemScores_;
    std::set<int32_t> channelsWithResults_;
    std::unique_ptr<ChannelFinder> channelFinder_;
};

}  // namespace search
