// The automatic save of sync data during channel blackouts.

#include "channels/autoSaveSyncDataJob.h"

#include "channels/istring.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "shared/registries.h"
#include "shared/syncOptions.h"
#include "tools/fileLocation.h"
#include "xlog/messageLog.h"

#include <ctime>
#include <mutex>

namespace channels::internal {

namespace {

// Counts the living job objects, copies included, so a job counts as pending from its construction
// until its last copy is gone.
std::atomic<int> jobCount{0};
// Starts as true, so a process that starts during a blackout treats its first pass as the
// beginning of one.
std::atomic<bool> notBlackedOutLastPass{true};

std::mutex setupMutex;
shared::SyncOptions* syncOptions = nullptr;
config::Store* userStore = nullptr;
SyncDataSaver saver;

// A failed attempt sets the timestamp too. Without installed options just the flag is kept, and
// without a store the timestamp is not saved.
void recordOutcome(bool failed) {
    lastAutoSaveSyncDataFailed = failed;
    std::lock_guard<std::mutex> guard(setupMutex);
    if (!syncOptions) return;
    syncOptions->setLastAutoSaveSyncDataTimestamp(static_cast<int64_t>(std::time(nullptr)));
    if (userStore) syncOptions->save(*userStore);
}

}  // namespace

std::atomic<bool> lastAutoSaveSyncDataFailed{false};

void setAutoSaveSyncData(shared::SyncOptions* options, config::Store* store, SyncDataSaver newSaver) {
    std::lock_guard<std::mutex> guard(setupMutex);
    syncOptions = options;
    userStore = store;
    saver = std::move(newSaver);
}

AutoSaveSyncDataJob::AutoSaveSyncDataJob() : jobs::Job(istring(11709)) { ++jobCount; }
// The destructor counts down for copies as well, so a copy that did not count up would drive the
// number below zero.
AutoSaveSyncDataJob::AutoSaveSyncDataJob(const AutoSaveSyncDataJob& other) : jobs::Job(other) { ++jobCount; }
AutoSaveSyncDataJob::~AutoSaveSyncDataJob() { --jobCount; }

std::unique_ptr<jobs::Job> AutoSaveSyncDataJob::clone() const { return std::make_unique<AutoSaveSyncDataJob>(*this); }

const std::string& AutoSaveSyncDataJob::getJobType() const {
    static const std::string type = "AutoSaveSyncData";
    return type;
}

void AutoSaveSyncDataJob::run() {
    XLOG(shared::operationsGroup) << "Auto-saving the sync data." << std::endl;
    shared::SyncOptions* options;
    SyncDataSaver save;
    {
        // The setup is copied so that the save itself runs without the lock, which recordOutcome()
        // and the scheduler's mode query also need.
        std::lock_guard<std::mutex> guard(setupMutex);
        options = syncOptions;
        save = saver;
    }
    std::unique_ptr<tools::FileLocation> location;
    int64_t days = 30;
    bool includeLastFeeds = false;
    if (options) {
        location = options->getSyncDataFileLocation();
        days = options->getSyncHistorySize();
        includeLastFeeds = options->getIncludeLastFeedsInSyncData();
    }
    if (!location) throw RuntimeError(istring(11710));
    // Whether an automatic save should also run the post-save command is
    // still open: it is not run.
    if (!save) throw RuntimeError(istring(11710));
    // The history size is in days: 30 gives a cut-off 2592000 seconds before now.
    save(*location, static_cast<int64_t>(std::time(nullptr)) - days * 86400, includeLastFeeds);
}

void AutoSaveSyncDataJob::onEnd() { recordOutcome(false); }
// The exception is not looked at; the outcome alone decides whether later passes try again.
void AutoSaveSyncDataJob::onException(const std::exception*) { recordOutcome(true); }

bool isAutoSaveSyncDataJobPending() { return jobCount.load() > 0; }

// In a blackout the first pass answers true and the following ones false, until a failed save
// makes them true again once no job is left.
bool onAutoSaveSchedulerPass(bool blackedOut, int32_t autoSaveMode) {
    if (!blackedOut) {
        notBlackedOutLastPass = true;
        return false;
    }
    bool queue = autoSaveMode == AutoSaveSyncDataJob::kDuringBlackouts && jobCount.load() <= 0 &&
                 (notBlackedOutLastPass.load() || lastAutoSaveSyncDataFailed.load());
    // Cleared even when nothing is queued, so switching the mode on in mid-blackout does not count
    // as a new beginning.
    notBlackedOutLastPass = false;
    return queue;
}

int32_t getAutoSaveSyncDataMode() {
    std::lock_guard<std::mutex> guard(setupMutex);
    return syncOptions ? syncOptions->getAutoSaveSyncDataMode() : 0;
}

// The job count is left alone, since it follows the living objects.
void resetAutoSaveSchedulerState() {
    notBlackedOutLastPass = true;
    lastAutoSaveSyncDataFailed = false;
}

}  // namespace channels::internal
