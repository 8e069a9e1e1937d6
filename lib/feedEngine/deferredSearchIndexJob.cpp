/*
 * Works off the search index's postponed updates in a job, and holds the tests that decide when to
 * queue one and how long it may go on. run() stamps the last run time, then hands the index a
 * callback that repeats the window test, so that a window closing midway can end the work. The
 * constructors and the destructor keep one shared count of job objects, which the alive test
 * reads. The queueing rule itself takes plain arguments and reads no engine state.
 */
#include "feedEngine/deferredSearchIndexJob.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/istring.h"
#include "search/index.h"
#include "shared/basicOptions.h"
#include "shared/searchOptions.h"
#include "users/userProfile.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <ctime>

namespace feedEngine::internal {

namespace {

// Atomic, since jobs can be made, copied and destroyed on different threads.
std::atomic<int32_t> liveJobs{0};

MessageGroup& operationsGroup() {
    // Looked up once, on the first call: if the group is not registered by then, the fallback
    // serves for the rest of the process.
    static MessageGroup* group = MessageGroup::findByName("Operations");
    static MessageGroup fallback("Operations (engine)", "");
    return group ? *group : fallback;
}

bool continueWhileWindowOpen(const search::IndexProgress&, void*) { return isSearchIndexUpdateWindowOpen(); }

}  // namespace

ExecuteDeferredSearchIndexUpdateOperationsJob::ExecuteDeferredSearchIndexUpdateOperationsJob()
    : jobs::Job(istring(12720)) {
    ++liveJobs;
}

// A copy, such as one made by clone(), counts as a job of its own: its destructor takes one off,
// so without this increment the count would fall below the number of live objects.
ExecuteDeferredSearchIndexUpdateOperationsJob::ExecuteDeferredSearchIndexUpdateOperationsJob(
    const ExecuteDeferredSearchIndexUpdateOperationsJob& other)
    : jobs::Job(other) {
    ++liveJobs;
}

ExecuteDeferredSearchIndexUpdateOperationsJob::~ExecuteDeferredSearchIndexUpdateOperationsJob() { --liveJobs; }

void ExecuteDeferredSearchIndexUpdateOperationsJob::run() {
    XLOG(operationsGroup()) << istring(12720) << std::endl;
    // Stamped before the check for an index and a profile, so a run that finds neither still
    // restarts the overdue period.
    setDeferredSearchIndexUpdateLastRunTime(static_cast<int64_t>(std::time(nullptr)));
    FeedEngine& engine = FeedEngine::instance();
    search::Index* index = engine.getSearchIndex();
    users::UserProfile* profile = engine.getUserProfile();
    if (!index || !profile) return;
    index->executeDeferredUpdates(archive2::getArchiveDb(profile->getArchiveDbPath()), &continueWhileWindowOpen, this);
}

std::unique_ptr<jobs::Job> ExecuteDeferredSearchIndexUpdateOperationsJob::clone() const {
    return std::make_unique<ExecuteDeferredSearchIndexUpdateOperationsJob>(*this);
}

const std::string& ExecuteDeferredSearchIndexUpdateOperationsJob::getJobType() const { return getJobName(); }

const std::string& ExecuteDeferredSearchIndexUpdateOperationsJob::getJobName() {
    static const std::string name = "ExecuteDeferredSearchIndexUpdateOperations";
    return name;
}

bool isSearchIndexUpdateWindowOpen() {
    FeedEngine& engine = FeedEngine::instance();
    return isSearchIndexUpdateWindowOpen(engine.getSearchOptions(), engine.getGeneralOptions(),
                                         static_cast<int64_t>(std::time(nullptr)));
}

bool isSearchIndexUpdateWindowOpen(const shared::SearchOptions* search, const shared::BasicOptions* general,
                                   int64_t now) {
    if (!search) return false;
    // Each getter copies its value under its group's shared lock.
    switch (search->getSearchIndexUpdatesWindowType()) {
        case 2:
            // Without general options the blackout window counts as closed; type 3 does not need
            // them.
            return general && general->getBlackoutTimes().findActiveIntervalAt(now, nullptr, nullptr, nullptr);
        case 3:
            return search->getSearchIndexUpdatesWindowTimeIntervals().findActiveIntervalAt(now, nullptr, nullptr,
                                                                                           nullptr);
        case 4:
            return true;
        default:
            return false;
    }
}

bool isDeferredSearchIndexUpdateJobAlive() { return liveJobs.load() > 0; }

// The engine's periodic task keeps the same time under its own name.
int64_t getDeferredSearchIndexUpdateLastRunTime() { return getLastDeferredUpdateCheckTime(); }
void setDeferredSearchIndexUpdateLastRunTime(int64_t time) { setLastDeferredUpdateCheckTime(time); }

bool shouldQueueDeferredSearchIndexUpdateJob(int32_t windowType, bool jobAlive, int32_t pendingOperations,
                                             bool windowOpen, int32_t overdueThresholdMinutes, int64_t lastRunTime,
                                             int64_t now) {
    if (windowType < 2 || windowType > 4 || jobAlive || pendingOperations <= 0) return false;
    // Type 4 ignores windowOpen and goes by elapsed time: with a threshold of 5 minutes and a last
    // run at 1000, a now of 1299 gives false and 1300 true. The cast comes before the
    // multiplication, so a large threshold does not overflow 32 bits.
    if (windowType == 4)
        return overdueThresholdMinutes <= 0 || now - lastRunTime >= static_cast<int64_t>(overdueThresholdMinutes) * 60;
    return windowOpen;
}

}  // namespace feedEngine::internal
