#pragma once
// The job that works off the search index's queue of deferred updates, and
// the test of whether the user's update window lets it run now.
//
// SearchIndexUpdatesWindowType (section Search): 2 opens the window during
// the blackout times of the general options (when channels do not update),
// 3 during the search options' own time intervals, 4 always, any other
// value never.

#include "jobs/job.h"

#include <cstdint>
#include <memory>
#include <string>

namespace shared {
class SearchOptions;
class BasicOptions;
}  // namespace shared

namespace feedEngine::internal {

class ExecuteDeferredSearchIndexUpdateOperationsJob : public jobs::Job {
public:
    ExecuteDeferredSearchIndexUpdateOperationsJob();
    ExecuteDeferredSearchIndexUpdateOperationsJob(const ExecuteDeferredSearchIndexUpdateOperationsJob& other);
    ~ExecuteDeferredSearchIndexUpdateOperationsJob() override;

    // Sets the last run time, then has the engine's index execute its
    // deferred updates with the calling thread's archive database, asking
    // the window test before each operation.
    void run() override;
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;
    static const std::string& getJobName();
};

// With the engine's options, at the present time; false without options.
bool isSearchIndexUpdateWindowOpen();
// The same test on the given options at the time now (seconds since 1970).
bool isSearchIndexUpdateWindowOpen(const shared::SearchOptions* search, const shared::BasicOptions* general,
                                   int64_t now);

// True while a job of this kind exists (queued, running or a copy).
bool isDeferredSearchIndexUpdateJobAlive();
int64_t getDeferredSearchIndexUpdateLastRunTime();
void setDeferredSearchIndexUpdateLastRunTime(int64_t time);

// The periodic task's rule: whether to queue the job now, given the window
// type, whether a job is alive, the pending operations, the window test,
// the Debug key ForceOverdueDeferredSearchIndexUpdateTheshold (minutes),
// the last run time and now.
bool shouldQueueDeferredSearchIndexUpdateJob(int32_t windowType, bool jobAlive, int32_t pendingOperations,
                                             bool windowOpen, int32_t overdueThresholdMinutes, int64_t lastRunTime,
                                             int64_t now);

}  // namespace feedEngine::internal
