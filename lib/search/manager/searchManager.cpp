// The search manager: its engine, its agents, its thread and the channel
// events it listens to. One pass over the agents is searchManager1.cpp.

#include "search/searchManager.h"

#include "archive/item.h"
#include "archive/unmappedArchiveReads.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "xsqlite/databaseConn.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/searchChannel.h"
#include "config/store.h"
#include "platform/event.h"
#include "platform/threadId.h"
#include "search/index.h"
#include "search/indexDb.h"
#include "search/istring.h"
#include "search/registries.h"
#include "search/searchDll.h"
#include "search/searchSqlite.h"
#include "shared/channelFolders.h"
#include "xlog/messageLog.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace search {

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Folds ASCII letters alone, so "News" equals "news", while bytes of other alphabets have to match
// exactly. The length test comes first, which lets the loop index both strings with one counter.
bool equalsAsciiNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
    }
    return true;
}

// A nice value 5 above the process's, as other background threads of the
// program get for below-normal priority.
void lowerPriority() {
    // On Linux, PRIO_PROCESS with a thread id acts on that one thread, so the rest of the process
    // keeps its priority.
    const id_t tid = platform::currentThreadId();
    // getpriority may return -1 as a genuine nice value. Clearing errno first is what lets the
    // test below tell that value from a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    // 19 is the weakest nice value, so the sum is capped there: 0 becomes 5, and 16 becomes 19
    // rather than 21. The result is not checked, as the thread works at its old priority too.
    setpriority(PRIO_PROCESS, tid, std::min(current + 5, 19));
}

// The results filter's view of one channel.
class ChannelView : public FilterChannel {
public:
    ChannelView(channels::Channel* channel, channels::ChannelManager* manager, shared::ChannelFolders* folders)
        : channel_(channel), manager_(manager), folders_(folders) {}

    std::string getShortName() const override { return channels::getShortChannelName(channel_, false); }

    // Without an archive path or an open database an item counts as not viewed, so a filter on
    // viewed items gets an answer even before the archive is there.
    bool isItemViewed(uint32_t itemId) const override {
        const tools::FilePath path = manager_->getArchiveDatabasePath();
        if (path.isEmpty()) return false;
        archive2::ArchiveDb* db = archive2::getArchiveDb(path);
        return db && db->isViewedItem(itemId);
    }

    std::string getFeedUrl() const override {
        return channel_->hasFeedUrl() ? channel_->getFeedUrl().toString() : std::string();
    }

    std::string getHomeUrl() const override { return channel_->getConfig().getHomeUrl().toString(); }

    // A channel filed directly in the folder is settled from its own settings, without the folder
    // tree or its lock. With subFolders set, the walk goes from the channel's folders up through
    // their parents: a channel filed in B, a child of A, is then in A too.
    bool isInFolder(const std::string& folderId, bool subFolders) const override {
        if (channel_->getSettings().isInChannelFolder(folderId)) return true;
        if (!subFolders || !folders_) return false;
        return anyFolder([&](const tools::ChannelFolderNode* node) { return node->getData().first == folderId; });
    }

    // Channel settings hold folder ids, so a name can be tested only through the folder tree;
    // without a tree the answer is false. The comparison ignores case, unlike the one by id in
    // isInFolder.
    bool isInFolderNamed(const std::string& name, bool subFolders) const override {
        if (!folders_) return false;
        if (subFolders) {
            return anyFolder([&](const tools::ChannelFolderNode* node) {
                return misc::compareNoCaseStr(node->getData().second, name) == 0;
            });
        }
        CThreadSafetyExSharedLock guard(&folders_->getLock());
        for (const std::string& id : channel_->getSettings().getChannelFolderSet()) {
            const tools::ChannelFolderNode* node = folders_->findFolder(id);
            if (node && misc::compareNoCaseStr(node->getData().second, name) == 0) return true;
        }
        return false;
    }

private:
    // Whether a folder the channel is filed in, or one of its parents,
    // passes the test.
    template <class Test>
    bool anyFolder(Test test) const {
        // The ids are copied before the folder lock is taken. The lock then covers the whole
        // climb, because the nodes and their parent links belong to the tree and must not change
        // between two steps.
        const std::set<std::string> ids = channel_->getSettings().getChannelFolderSet();
        CThreadSafetyExSharedLock guard(&folders_->getLock());
        for (const std::string& id : ids) {
            for (const tools::ChannelFolderNode* node = folders_->findFolder(id); node; node = node->getParent()) {
                if (test(node)) return true;
            }
        }
        return false;
    }

    channels::Channel* channel_;
    channels::ChannelManager* manager_;
    shared::ChannelFolders* folders_;
};

}  // namespace

// Gives the results filter its way from a local channel id to a channel. It holds plain pointers
// to the manager and the folders and owns neither, so setChannelManager has to replace it before
// they go away.
class SearchManager::ChannelFinder : public FilterChannelFinder {
public:
    ChannelFinder(channels::ChannelManager* manager, shared::ChannelFolders* folders)
        : manager_(manager), folders_(folders) {}
    std::unique_ptr<FilterChannel> findChannel(int32_t localChannelId) override {
        // Ids of 0 and below name no channel. The test must precede the cast, which would turn -1
        // into 4294967295.
        if (localChannelId <= 0) return nullptr;
        channels::Channel* channel = manager_->findChannelByLocalChannelId(static_cast<uint32_t>(localChannelId));
        if (!channel) return nullptr;
        // A new view is made for each look-up and belongs to the caller. It points at the live
        // channel, so it should be dropped before that channel can be deleted.
        return std::make_unique<ChannelView>(channel, manager_, folders_);
    }

    channels::ChannelManager* getChannelManager() const { return manager_; }

private:
    channels::ChannelManager* manager_;
    shared::ChannelFolders* folders_;
};

SearchManager::SearchManager(bool enableStemming, int32_t engineKind, const tools::FilePath& searchDllPath,
                             const tools::FilePath& searchDllConfigFile, platform::Event* shutdownEvent)
    : TEventSource<Event>("SearchManager"), channels::EventListener("SearchManager") {
    setLock(&eventLock_);
    // Made here and not in start, unlike the other events. Maintenance requested before the thread
    // runs therefore stays signalled, and threadMain finds it on its first wait; stop leaves it
    // alone as well.
    maintenanceEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    // The engine first: when it cannot be made, the process-wide values
    // stay as they were.
    if (engineKind == 1) {
        engine_ =
            std::make_unique<internal::SearchDll>(enableStemming, searchDllPath, searchDllConfigFile, shutdownEvent);
    } else {
        engine_ = std::make_unique<internal::SearchSqlite>(enableStemming, shutdownEvent);
    }
    // From here on the engine, the index and the filter are reachable through process-wide
    // registrations. The destructor takes back those that still point at this manager's objects.
    internal::setSearchStopEvent(shutdownEvent);
    Index::setSearchImpl(engine_.get());
    Index::setResultsFilter(&SearchResultsFilter::instance());
    setAllAgentsRunRequester(&SearchManager::onAllAgentsRunRequest, this);
}

SearchManager::~SearchManager() {
    // Goes first, so that no new request for a run reaches a manager that is being taken apart.
    setAllAgentsRunRequester(nullptr, nullptr);
    // A thread that outlived stop's time-out must not outlive its manager.
    if (thread_.joinable()) {
        if (stopEvent_) stopEvent_->set();
        // Joined before lock_ is taken: the thread takes that lock in its passes, and waiting for
        // it with the lock held would block both for good.
        thread_.join();
    }
    {
        CThreadSafetyExLock guard(&lock_);
        if (index_) {
            index_->setDeferredRunListener(nullptr, nullptr);
            index_->setDamageListener(nullptr, nullptr);
        }
        // The registration is shared by the process, so it is cleared only while it still names
        // this manager's finder. The filter and the engine below get the same test, which leaves
        // another manager's registrations alone.
        if (channelFinder_ && SearchResultsFilter::getChannelFinder() == channelFinder_.get()) {
            SearchResultsFilter::setChannelFinder(nullptr);
        }
        itemScores_.reset();
        if (Index::getResultsFilter() == &SearchResultsFilter::instance()) Index::setResultsFilter(nullptr);
        // The installed engine has to be withdrawn before the reset below destroys it, or the
        // process-wide pointer would dangle.
        if (internal::installedEngine() == engine_.get()) Index::setSearchImpl(nullptr);
        engine_.reset();
        // Agents a stop did not get to delete.
        for (SearchAgent* agent : activeAgents_) delete agent;
        for (SearchAgent* agent : retiredAgents_) delete agent;
        activeAgents_.clear();
        retiredAgents_.clear();
        runRequests_.clear();
    }
}

// ---- Set-up

void SearchManager::setConfigStore(config::Store* store) {
    CThreadSafetyExLock guard(&lock_);
    configStore_ = store;
}

// The manager keeps a plain pointer, and the index calls back through the two listeners with this
// manager as context. The old index is unhooked first, so that it cannot call a manager that no
// longer follows it; null just detaches.
void SearchManager::setIndex(Index* index) {
    CThreadSafetyExLock guard(&lock_);
    if (index_ && index_ != index) {
        index_->setDeferredRunListener(nullptr, nullptr);
        index_->setDamageListener(nullptr, nullptr);
    }
    index_ = index;
    if (index_) {
        index_->setDeferredRunListener(&SearchManager::onDeferredRun, this);
        index_->setDamageListener(&SearchManager::onIndexDamaged, this);
    }
}

void SearchManager::setChannelManager(channels::ChannelManager* manager, shared::ChannelFolders* folders) {
    CThreadSafetyExLock guard(&lock_);
    // The filter holds the finder's bare address, so it must let go before the reset below
    // destroys the finder. With a null manager none is installed afterwards.
    if (channelFinder_ && SearchResultsFilter::getChannelFinder() == channelFinder_.get()) {
        SearchResultsFilter::setChannelFinder(nullptr);
    }
    channelFinder_.reset();
    if (manager) {
        channelFinder_ = std::make_unique<ChannelFinder>(manager, folders);
        SearchResultsFilter::setChannelFinder(channelFinder_.get());
    }
}

// The lock covers the reading of the pointer, not the use of the index. The owner of the index has
// to keep it alive while callers work with it.
Index* SearchManager::getIndex() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return index_;
}

size_t SearchManager::getAgentCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return activeAgents_.size();
}

// Tells whether a thread waits to be joined, not whether it still loops. A thread that ended on
// the process-wide stop event counts as started until stop has joined it.
bool SearchManager::isStarted() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return thread_.joinable();
}

void SearchManager::onDeferredRun(void* context) {
    SearchManager* self = static_cast<SearchManager*>(context);
    // Called before the shared lock is taken, since requestRunAllAgents takes the same lock
    // exclusively.
    self->requestRunAllAgents();
    // The search channels see the changed index too. The lock keeps the
    // channel manager from being taken away during the call.
    CThreadSafetyExSharedLock guard(&self->lock_);
    if (self->channelFinder_) self->channelFinder_->getChannelManager()->updateSearchChannels();
}
void SearchManager::onIndexDamaged(void* context) { static_cast<SearchManager*>(context)->requestIndexMaintenance(); }

void SearchManager::onAllAgentsRunRequest(void* context) {
    static_cast<SearchManager*>(context)->requestRunAllAgents();
}

// The four debug look-ups read the Debug section on each call, so a changed value counts from the
// next call on. Until setConfigStore has been called they return the default.
int32_t SearchManager::getDebugInt(const std::string& key, int32_t defaultValue) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return configStore_ ? configStore_->getInt("Debug", key, defaultValue) : defaultValue;
}
uint32_t SearchManager::getDebugULong(const std::string& key, uint32_t defaultValue) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return configStore_ ? configStore_->getULong("Debug", key, defaultValue) : defaultValue;
}
bool SearchManager::getDebugBool(const std::string& key, bool defaultValue) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return configStore_ ? configStore_->getBool("Debug", key, defaultValue) : defaultValue;
}
std::string SearchManager::getDebugString(const std::string& key, const std::string& defaultValue) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return configStore_ ? configStore_->getString("Debug", key, defaultValue) : defaultValue;
}

// ---- The thread

void SearchManager::start() {
    CThreadSafetyExLock guard(&lock_);
    // A second start is a no-op while a thread exists. After a stop that timed out the old thread
    // is still joinable, so a new one cannot be started beside it.
    if (thread_.joinable()) return;
    try {
        stopEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    } catch (const std::exception&) {
        throw Exception(internal::istring(12214));
    }
    try {
        runEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
        threadEnded_ = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    } catch (const std::exception&) {
        stopEvent_.reset();
        throw Exception(internal::istring(12215));
    }
    try {
        thread_ = std::thread(&SearchManager::threadProcedure, this);
    } catch (const std::exception&) {
        // Dropping the events puts the manager back to its state before start: requests then find
        // no runEvent_ to set, and a later start can try again.
        stopEvent_.reset();
        runEvent_.reset();
        threadEnded_.reset();
        throw Exception(internal::istring(12216));
    }
}

// Signals the thread, waits for it to report its end, then frees the agents and the results. False
// means that the time ran out or that there was no thread; nothing is freed then, because the
// thread may still be using it, and stop can be called again.
bool SearchManager::stop(double timeoutSeconds) {
    platform::Event* ended = nullptr;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        if (stopEvent_) stopEvent_->set();
        // The lock is given up before the wait, since the thread needs lock_ to finish its pass
        // and could otherwise never signal its end.
        ended = threadEnded_.get();
    }
    bool done = false;
    if (ended) {
        // A negative time-out becomes -1, the value threadMain also passes to wait without limit.
        // Others are cut to whole milliseconds: 2.5 gives 2500, and 0.0004 gives 0.
        const int64_t ms = timeoutSeconds < 0 ? -1 : static_cast<int64_t>(std::floor(timeoutSeconds * 1000.0));
        done = ended->wait(ms);
    }
    CThreadSafetyExLock guard(&lock_);
    if (!done) {
        XLOG_ALWAYS() << "WARNING: Couldn't stop the SearchManager worker thread." << std::endl;
        return false;
    }
    // Joining under the lock cannot block here: threadEnded_ was set as the last act of
    // threadProcedure, so the thread has no more use for lock_.
    thread_.join();
    // With the thread gone nobody runs an agent, so active and retired ones can be freed. Pointers
    // that addAgent returned end here, and after a new start the agents have to be added again.
    for (SearchAgent* agent : activeAgents_) delete agent;
    for (SearchAgent* agent : retiredAgents_) delete agent;
    activeAgents_.clear();
    retiredAgents_.clear();
    // They name agents just deleted: the next pass after a new start
    // builds them again.
    runRequests_.clear();
    itemScores_.reset();
    channelsWithResults_.clear();
    stopEvent_.reset();
    runEvent_.reset();
    threadEnded_.reset();
    return true;
}

// The outermost function of the thread. An exception that left it would end the process, so each
// is turned into an ErrorEvent; the inner try blocks are there because raising that event can
// throw too.
void SearchManager::threadProcedure() {
    platform::nameThisThread("searchManager");
    lowerPriority();
    try {
        threadMain();
    } catch (const std::exception& e) {
        try {
            raiseEvent(ErrorEvent(internal::istring(12218), now(), e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            raiseEvent(ErrorEvent(internal::istring(12218), now(), std::string()));
        } catch (...) {
        }
    }
    // Reached on each way out, errors included. stop waits for this signal and frees what the
    // thread used once it has come, so nothing that touches the manager may follow it.
    threadEnded_->set();
}

int SearchManager::threadMain() {
    platform::Event* stop;
    platform::Event* run;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        // The bare pointers stay good for the whole loop, because stop resets the events only
        // after the thread has ended.
        stop = stopEvent_.get();
        run = runEvent_.get();
    }
    platform::Event* maintenance = maintenanceEvent_.get();
    while (true) {
        // Fetched anew in each round, as the process-wide event may be absent. It sits second in
        // the list, so its presence shifts the others: with it run is 2 and maintenance 3, without
        // it they are 1 and 2.
        platform::Event* searchStop = internal::searchStopEvent();
        const int which = searchStop ? platform::waitAny({stop, searchStop, run, maintenance}, -1)
                                     : platform::waitAny({stop, run, maintenance}, -1);
        const int runIndex = searchStop ? 2 : 1;
        if (which == 0 || (searchStop && which == 1)) return 0;
        if (which == runIndex) {
            // Reset before the work, not after it. A request that comes in during the pass sets
            // the event again and brings another pass, where a later reset would wipe it out.
            run->reset();
            runAgents();
            continue;
        }
        if (which == runIndex + 1) {
            maintenance->reset();
            try {
                maintainIndex();
            } catch (const std::exception& e) {
                // The agents still run on what the index holds; the next
                // start tries again.
                XLOG_ALWAYS() << internal::istring(12254) << " " << e.what() << std::endl;
                // The error goes to the listeners and the loop goes on, so a failed maintenance
                // does not cost the manager its thread.
                raiseEvent(ErrorEvent(internal::istring(12254), now(), e.what()));
            }
            continue;
        }
        // Reached when the wait returned none of the known positions. errno is put in the message
        // as the reason, and the loop waits again.
        raiseEvent(ErrorEvent(internal::istring(12219).format(std::to_string(static_cast<unsigned>(errno))), now(),
                              std::string()));
    }
}

// ---- Agents

std::unique_ptr<SearchAgent> SearchManager::createAgent(config::Store& store, const std::string& sectionName) {
    return SearchAgent::createFromStore(this, store, sectionName);
}

// Takes ownership on success only: the name is tested before release, so when a duplicate throws,
// the caller's pointer still owns the agent. Names differing just in ASCII case count as
// duplicates. findAgent takes lock_ again inside this one, so the lock has to admit its owner a
// second time.
SearchAgent* SearchManager::addAgent(std::unique_ptr<SearchAgent>&& agent) {
    if (!agent) return nullptr;
    CThreadSafetyExLock guard(&lock_);
    if (findAgent(agent->formatName(false, 0))) throw Exception(internal::istring(12217));
    SearchAgent* added = agent.release();
    activeAgents_.insert(added);
    return added;
}

// The agent is not deleted, because a pass on the manager's thread may hold its pointer or be
// running it. It moves to the retired set, which stop or the destructor frees, and passes skip it
// from then on. An unknown pointer changes nothing.
void SearchManager::removeAgent(SearchAgent* agent) {
    CThreadSafetyExLock guard(&lock_);
    if (activeAgents_.erase(agent) != 0) retiredAgents_.insert(agent);
}

void SearchManager::removeAllAgents() {
    CThreadSafetyExLock guard(&lock_);
    retiredAgents_.insert(activeAgents_.begin(), activeAgents_.end());
    activeAgents_.clear();
}

// Looks the pointer up without following it. A pass asks this again before each agent, since
// agents can be removed while the pass is under way.
bool SearchManager::isAgentActive(SearchAgent* agent) {
    CThreadSafetyExSharedLock guard(&lock_);
    return activeAgents_.count(agent) != 0;
}

// Compares by the same formatted name that addAgent tests. The result is a borrowed pointer, good
// until the manager frees its agents.
SearchAgent* SearchManager::findAgent(const std::string& name) {
    CThreadSafetyExSharedLock guard(&lock_);
    for (SearchAgent* agent : activeAgents_) {
        if (equalsAsciiNoCase(agent->formatName(false, 0), name)) return agent;
    }
    return nullptr;
}

void SearchManager::requestRunAllAgents() {
    XLOG(internal::runSearchAgentsGroup) << "Requesting all search agents to be run." << std::endl;
    CThreadSafetyExLock guard(&lock_);
    // The requests are a set, so asking several times before the next pass still runs each agent
    // once. Agents added after this call are not included.
    runRequests_.insert(activeAgents_.begin(), activeAgents_.end());
    if (runEvent_) runEvent_->set();
}

void SearchManager::requestRunAgent(SearchAgent* agent) {
    if (!agent) return;
    XLOG(internal::runSearchAgentsGroup) << "Requesting search agent run: " << agent->getDisplayName(false)
                                         << std::endl;
    CThreadSafetyExLock guard(&lock_);
    runRequests_.insert(agent);
    // Before start there is no event to set; the request then waits in the set for whichever pass
    // comes next. An agent retired in the meantime is passed over there.
    if (runEvent_) runEvent_->set();
}

// ---- Channel events

void SearchManager::onRevisedFeedItems(const channels::RevisedFeedItemsEvent& event) {
    Index* index = getIndex();
    channels::Channel* channel = event.getChannel();
    if (!index || !channel || !channel->getChannelManager()) return;
    const tools::FilePath path = channel->getChannelManager()->getArchiveDatabasePath();
    if (path.isEmpty()) return;
    archive2::ArchiveDb* db = archive2::getArchiveDb(path);
    const uint32_t parent = channel->getLocalChannelId();
    // The archive is asked once per story, not once per revised item: a
    // feed whose 20,000 items share one guid asked 20,000 times for the
    // same 20,000 revisions. What this update brought stays searchable;
    // every other revision of its stories goes.
    std::set<uint32_t> current;
    std::vector<const std::string*> stories;
    std::unordered_set<std::string_view> seen;
    for (const archive::Item* item : event.getItems()) {
        current.insert(item->getItemId());
        if (seen.insert(item->getSecondaryItemId()).second) stories.push_back(&item->getSecondaryItemId());
    }
    Index::ItemIdSet older;
    for (const std::string* story : stories) {
        archive::ItemIdList revisions;
        db->getItemRevisions(parent, *story, revisions);
        for (uint32_t id : revisions) {
            if (current.count(id) == 0) older.insert(id);
        }
    }
    // A channel of 10,000 revised items had every page of the archive looked
    // up: kept in the update thread's map, they stayed resident until its
    // next round. A few look-ups leave the map as it is.
    if (stories.size() >= xsqlite::DatabaseConn::kLookUpsWorthARelease) db->releaseReadMemory();
    index->deleteItems(older);
}

void SearchManager::onChannelManagerStarted(const channels::ChannelManagerStartedEvent&) { requestIndexMaintenance(); }

// ---- Keeping the index in line with the archive

void SearchManager::requestIndexMaintenance() { maintenanceEvent_->set(); }

// Asked by the index while it works through its queue; false tells it to leave off. The context
// must be the stop event that maintainIndex passes.
bool SearchManager::continueMaintenance(const IndexProgress&, void* context) {
    const auto* stop = static_cast<const platform::Event*>(context);
    return !stop->isSet() && !internal::isSearchStopping();
}

// Repairs the index if needed, then queues for each searchable channel the archive items that the
// index lacks, and runs the queue where updates may run at once. It works on the manager's thread,
// so agent runs wait until it is done.
void SearchManager::maintainIndex() {
    Index* index = getIndex();
    if (!index) return;
    index->repairIfDamaged(false);
    // An index the user has switched off takes nothing, now or later.
    if (index->getUpdatesWindowType() == Index::UpdatesDisabled) return;
    channels::ChannelManager* channelManager = nullptr;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        if (channelFinder_) channelManager = channelFinder_->getChannelManager();
    }
    if (!channelManager || channelManager->getArchiveDatabasePath().isEmpty()) return;
    // Taken after the early returns above, because taking it uses it up: a request made while
    // there is no archive yet stays for a later run.
    const bool rebuild = index->takeRebuildRequest();

    // The channels whose updates the index takes: not the search channels,
    // nor those excluded from search.
    std::vector<uint32_t> parents;
    {
        // Only ids are collected under the channels lock, so the slow archive reads further down
        // do not hold up the rest of the program.
        CThreadSafetyExSharedLock guard(&channelManager->getChannelsLock());
        for (channels::Channel* channel : channelManager->getChannels()) {
            if (dynamic_cast<channels::SearchChannel*>(channel) || channel->getSettings().isExcludedFromSearch())
                continue;
            if (channel->getLocalChannelId() != 0) parents.push_back(channel->getLocalChannelId());
        }
    }
    archive2::ArchiveDb* db = archive2::getArchiveDb(channelManager->getArchiveDatabasePath());
    // Adds waiting in the queue reach the index when it runs.
    std::set<uint32_t> queued;
    // Read once, before anything is added, so that items already waiting are not queued a second
    // time.
    index->getIndexDb().getQueuedAddIds(queued);
    size_t channelCount = 0;
    size_t itemCount = 0;
    try {
        // A step into every channel's items, all over the file: through the
        // map, 19 MB of an archive of 4,000 feeds stayed resident after it.
        archive::UnmappedArchiveReads unmapped(db);
        for (uint32_t parent : parents) {
            // A new index lacks everything. Otherwise what an update saved
            // and did not index (the program ended between the two) comes
            // after the channel's highest indexed item: a channel's items
            // are saved in one transaction and indexed in one batch.
            uint32_t highest = 0;
            // On a rebuild the index is not asked and highest stays 0, which makes each of the
            // channel's items count as missing.
            if (!rebuild && !index->getHighestItemId(parent, highest)) return;
            // Nearly always the index has them all: one step into the
            // archive's index says so, where reading the channel's items
            // read every row of it.
            if (!db->hasItemAfter(parent, highest)) continue;
            archive::ItemIdList ids;
            db->getFeedItemIdsForParent(parent, 0, false, nullptr, nullptr, internal::searchStopEvent(), ids, true);
            Index::AddRequest request;
            request.parentId = parent;
            for (uint32_t id : ids) {
                // With 100 as the highest indexed id, archive ids 98, 100, 101 and 103, and 103
                // already queued, just 101 is requested.
                if (id > highest && queued.count(id) == 0) request.itemIds.insert(id);
            }
            if (request.itemIds.empty()) continue;
            // One request per channel, carrying all its missing items. They only enter the queue
            // here, and the index takes them up when the queue is run.
            index->queueDeferredUpdate(internal::OpAdd, &request);
            ++channelCount;
            itemCount += request.itemIds.size();
        }
    } catch (...) {
        // What is queued stays queued and is not queued again.
        if (rebuild) index->requestRebuild();
        throw;
    }
    if (channelCount > 0) {
        XLOG_ALWAYS() << (rebuild ? "Rebuilding the search index from the archive: "
                                  : "Queuing the archive items the search index lacks: ")
                      << itemCount << " items of " << channelCount << " channels." << std::endl;
    }
    // Updates that may run now run now, in the background of the manager's
    // thread; other windows take the queue in their own time.
    if (index->getUpdatesWindowType() != Index::UpdatesImmediate) return;
    platform::Event* stop = nullptr;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        stop = stopEvent_.get();
    }
    // The stop event travels as the context of continueMaintenance, which lets stop break into a
    // long queue instead of waiting for its end.
    if (stop) index->executeDeferredUpdates(db, &SearchManager::continueMaintenance, stop);
}

}  // namespace search
