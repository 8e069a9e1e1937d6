#pragma once
// The automatic save of the sync data file during channel blackouts: the
// scheduler queues one job when a blackout begins (and again on later
// passes of the same blackout while the last save failed); the job writes
// the file to the configured location and records the outcome in the
// user's [Sync] section.
//
// The sync module sits above the channels, so the job does not write the
// file itself: the feed engine installs the saver (setAutoSaveSyncData),
// which calls syncdata::SaveSyncData with its version string, the user
// profile and the calling thread's archive connection. The scheduler calls
// onAutoSaveSchedulerPass once per pass of its loop.

#include "jobs/job.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace config {
class Store;
}
namespace shared {
class SyncOptions;
}
namespace tools {
class FileLocation;
}

namespace channels::internal {

// (location, item-history cut-off in seconds since 1970, include last feeds)
using SyncDataSaver =
    std::function<void(const tools::FileLocation& location, int64_t cutoffTime, bool includeLastFeeds)>;

// What the job works with; all three must outlive every job. Passing
// nulls and an empty saver uninstalls it.
void setAutoSaveSyncData(shared::SyncOptions* options, config::Store* userStore, SyncDataSaver saver);

class AutoSaveSyncDataJob : public jobs::Job {
public:
    static constexpr int kDuringBlackouts = 2;

    AutoSaveSyncDataJob();
    AutoSaveSyncDataJob(const AutoSaveSyncDataJob& other);
    ~AutoSaveSyncDataJob() override;

    void run() override;
    std::unique_ptr<jobs::Job> clone() const override;
    const std::string& getJobType() const override;
    void onEnd() override;
    void onException(const std::exception* e) override;
};

bool isAutoSaveSyncDataJobPending();
extern std::atomic<bool> lastAutoSaveSyncDataFailed;

// One scheduler pass: whether channel updates are blacked out now and the
// auto-save mode. Answers whether a job is to be queued (the caller queues
// it); keeps the "was not blacked out last pass" flag.
bool onAutoSaveSchedulerPass(bool blackedOut, int32_t autoSaveMode);
// The installed options' AutoSaveSyncDataMode (0 while none are
// installed), which the scheduler passes to onAutoSaveSchedulerPass.
int32_t getAutoSaveSyncDataMode();
// Back to the state at process start (for tests).
void resetAutoSaveSchedulerState();

}  // namespace channels::internal
