#pragma once
// The background thread that runs the slow per-user archive writes the user
// interface and the local HTTP interface ask for, one at a time in priority
// order, on its own archive connection.

#include "archive2/workpadItem.h"
#include "misc/threadSafety.h"
#include "tools/workerThread.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace archive2 {
class ArchiveDb;
}
namespace channels {
class Channel;
}

namespace feedEngine {

// Where a request class tells the user interface it has run: unset (0)
// until the application sets its main window.
struct CompletionTarget {
    intptr_t window = 0;
    uint32_t message = 0;
};

class ArchiveDbWorkerThreadRequest : public tools::WorkerThreadRequest {
public:
    ArchiveDbWorkerThreadRequest(std::string description, int32_t priority)
        : tools::WorkerThreadRequest(std::move(description), priority) {}
    virtual void execute(archive2::ArchiveDb& archive) = 0;
    // Runs execute on the worker's archive connection.
    void process() override;
};

class DeleteChannelArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    explicit DeleteChannelArchiveDbRequest(channels::Channel* channel);
    void execute(archive2::ArchiveDb& archive) override;
    channels::Channel* getChannel() const { return channel_; }

private:
    channels::Channel* channel_;
};

class SaveWorkpadItemsArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    SaveWorkpadItemsArchiveDbRequest(std::string workpadGuid, std::vector<archive2::WorkpadItem> items);
    void execute(archive2::ArchiveDb& archive) override;

private:
    std::string workpadGuid_;
    std::vector<archive2::WorkpadItem> items_;
};

class CountUnviewedFeedItemsArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    explicit CountUnviewedFeedItemsArchiveDbRequest(channels::Channel* channel);
    void execute(archive2::ArchiveDb& archive) override;
    channels::Channel* getChannel() const { return channel_; }
    static void setNotifyWindow(intptr_t window);

private:
    channels::Channel* channel_;
};

class MarkFeedItemAsViewedArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    MarkFeedItemAsViewedArchiveDbRequest(channels::Channel* channel, uint32_t itemId, bool viewed, bool callerFlag);
    void execute(archive2::ArchiveDb& archive) override;
    bool isViewed() const { return viewed_; }
    uint32_t getItemId() const { return itemId_; }
    channels::Channel* getChannel() const { return channel_; }
    // The caller asks for the user interface to be told.
    bool getCallerFlag() const { return callerFlag_; }
    static void setNotifyWindow(intptr_t window);

private:
    channels::Channel* channel_;
    uint32_t itemId_;
    bool viewed_;
    bool callerFlag_;
    bool constructed_ = true;
};

class MarkFeedItemsAsViewedArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    MarkFeedItemsAsViewedArchiveDbRequest(channels::Channel* channel, std::set<uint32_t> itemIds, bool viewed);
    void execute(archive2::ArchiveDb& archive) override;
    channels::Channel* getChannel() const { return channel_; }
    const std::set<uint32_t>& getItemIds() const { return itemIds_; }
    bool isViewed() const { return viewed_; }
    static void setNotifyWindow(intptr_t window);

private:
    channels::Channel* channel_;
    std::set<uint32_t> itemIds_;
    bool viewed_;
};

// Writes a channel's new-item set as it stands when the request runs, not
// as it stood when it was queued: an update that adds items in between has
// written them already, and a set taken earlier would remove them again.
class SaveNewFeedItemsArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    explicit SaveNewFeedItemsArchiveDbRequest(channels::Channel* channel);
    void execute(archive2::ArchiveDb& archive) override;
    channels::Channel* getChannel() const { return channel_; }

private:
    channels::Channel* channel_;
};

// Applies viewed-item state that came from elsewhere (another machine's
// sync data, an import) to a channel's items, by external id and by URL;
// what is not yet in the archive is kept for when it arrives.
class ImportViewedItemsStateArchiveDbRequest : public ArchiveDbWorkerThreadRequest {
public:
    ImportViewedItemsStateArchiveDbRequest(channels::Channel* channel, std::set<std::string> viewedIds,
                                           std::set<std::string> unviewedIds, std::set<std::string> viewedUrls,
                                           std::set<std::string> unviewedUrls);
    void execute(archive2::ArchiveDb& archive) override;
    // The items the run changed, empty until it has run.
    const std::set<uint32_t>& getChangedToViewed() const { return changedToViewed_; }
    const std::set<uint32_t>& getChangedToUnviewed() const { return changedToUnviewed_; }
    channels::Channel* getChannel() const { return channel_; }
    static void setNotifyWindow(intptr_t window);

private:
    channels::Channel* channel_;
    std::set<std::string> viewedIds_;
    std::set<std::string> unviewedIds_;
    std::set<std::string> viewedUrls_;
    std::set<std::string> unviewedUrls_;
    std::set<uint32_t> changedToViewed_;
    std::set<uint32_t> changedToUnviewed_;
};

// The notifications a completed request would post; the window layer
// installs the poster with the main window. Unset: nothing is posted.
using CompletionPoster = void (*)(const CompletionTarget& target, const ArchiveDbWorkerThreadRequest& request);
void setCompletionPoster(CompletionPoster poster);

class ArchiveDbWorkerThread : public tools::WorkerThread {
public:
    static ArchiveDbWorkerThread& instance();
    ArchiveDbWorkerThread();
    ~ArchiveDbWorkerThread() override;

    bool queueRequest(std::unique_ptr<tools::WorkerThreadRequest> request) override;
    void clearQueue() override;
    bool isCountUnviewedPending(channels::Channel* channel) const;
    bool isNewItemsSavePending(channels::Channel* channel) const;
    // Waits until every request queued before the call has run: a sync
    // save reads what they write (workpad items, read marks). False at once
    // when the worker does not run, and when the time runs out first. Not
    // for the worker's own thread.
    bool waitForQueuedRequests(double timeoutSeconds);
    // How long a sync save waits for them before it reads the archive.
    static constexpr double kSyncSaveWaitSeconds = 10;

    // The archive the requests run against (the user's archive database).
    static void setArchivePath(const std::string& path);
    static std::string getArchivePath();

protected:
    void processRequest(tools::WorkerThreadRequest& request) override;
    // The marks, imports, new-item and workpad saves and deletions still
    // queued carry what the user did and was told was done: the stop runs
    // them before the thread ends (the counts are left). Nothing new is
    // queued once the stop is signalled.
    void onThreadStop() override;

private:
    // The channels of the queued requests that read what they work on when
    // they run (counts, new-item saves): one waiting per channel does for
    // any more. Null for other requests.
    std::set<channels::Channel*>* pendingSetOf(const tools::WorkerThreadRequest& request, channels::Channel*& channel);

    mutable CThreadSafetyEx lock_;
    std::set<channels::Channel*> pendingCounts_;
    std::set<channels::Channel*> pendingNewItemSaves_;
};

}  // namespace feedEngine

namespace feedEngine {
// Counts a channel's unviewed items and keeps the count (the channel's
// desktop settings install it); unset, the count request only logs.
using UnviewedCounter = int32_t (*)(channels::Channel* channel, archive2::ArchiveDb& archive);
void setUnviewedCounter(UnviewedCounter counter);
}  // namespace feedEngine
