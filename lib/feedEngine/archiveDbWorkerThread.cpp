/*
 * Runs archive work off the caller's thread: each request class carries its own input, and the
 * worker thread takes requests by priority, larger numbers first. A queued request passes through
 * processRequest to process, which looks up the archive for the current path and hands it to
 * execute; several classes then post a message to their notify window. Unviewed counts and
 * new-item saves are also tracked in per-channel pending sets guarded by lock_, so a second one is
 * dropped while the first still waits. Poster, counter, windows and archive path are process-wide
 * state and must be set before the requests that rely on them run. Requests hold channels as raw
 * pointers and do not own them, so a channel must outlive its queued requests.
 */
#include "feedEngine/archiveDbWorkerThread.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/registries.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>

namespace feedEngine {

namespace {

// Atomics because they are set on one thread and read on whichever thread runs the request. A null
// pointer means nothing is installed yet.
std::atomic<CompletionPoster> completionPoster{nullptr};
std::atomic<UnviewedCounter> unviewedCounter{nullptr};
// One window per request class, shared by all its instances; 0 suppresses the post for that class
// alone.
std::atomic<intptr_t> countWindow{0};
std::atomic<intptr_t> markOneWindow{0};
std::atomic<intptr_t> markSeveralWindow{0};
std::atomic<intptr_t> importWindow{0};
// A string cannot be swapped atomically like the values above, so its reads and writes go through
// this mutex.
std::mutex archivePathMutex;
std::string archivePath;

MessageGroup& viewedFeedItemsGroup() {
    // The lookup happens once, on the first call. If the group is not registered by then, the
    // fallback serves for the rest of the run.
    static MessageGroup* group = MessageGroup::findByName("ViewedFeedItems");
    static MessageGroup fallback("ViewedFeedItems (engine)", "");
    return group ? *group : fallback;
}

std::string shortName(const channels::Channel* channel) { return channels::getShortChannelName(channel, false); }

// A mark changes what the channel's cached unviewed count counted: the next
// reader counts again, and the file never keeps the old value.
void forgetUnviewedCount(channels::Channel* channel) {
    if (channel != nullptr) channels::getChannelDesktopSettings(*channel).clearCachedUnviewedCount();
}

void complete(intptr_t window, uint32_t message, const ArchiveDbWorkerThreadRequest& request) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it in between.
    CompletionPoster poster = completionPoster.load();
    if (window == 0 || !poster) return;
    // The poster is called directly on the thread running the request and only borrows it;
    // whatever it needs later it must copy before returning.
    poster(CompletionTarget{window, message}, request);
}

}  // namespace

void setCompletionPoster(CompletionPoster poster) { completionPoster.store(poster); }
void setUnviewedCounter(UnviewedCounter counter) { unviewedCounter.store(counter); }

void ArchiveDbWorkerThreadRequest::process() {
    // Read afresh for each request, so a changed path takes effect with the next request, not the
    // one already executing.
    const std::string path = ArchiveDbWorkerThread::getArchivePath();
    archive2::ArchiveDb* archive = archive2::getArchiveDb(tools::FilePath(path));
    execute(*archive);
}

// Priority 0 is the highest used here, which puts a deletion ahead of the marks (-5), imports (-2)
// and counts (-10) waiting with it.
DeleteChannelArchiveDbRequest::DeleteChannelArchiveDbRequest(channels::Channel* channel)
    : ArchiveDbWorkerThreadRequest("[DeleteChannelArchiveDbRequest:" + shortName(channel) + "]", 0),
      channel_(channel) {}

void DeleteChannelArchiveDbRequest::execute(archive2::ArchiveDb& archive) {
    FeedEngine& engine = FeedEngine::instance();
    // Without a channel manager the request ends having deleted nothing. The manager gets this
    // archive and the search index, so the removal can cover both.
    if (channels::ChannelManager* manager = engine.getChannelManager())
        manager->deleteChannel(channel_, &archive, engine.getSearchIndex());
}

// The base class is initialised before the members, so the description is built from workpadGuid
// before it is moved away.
SaveWorkpadItemsArchiveDbRequest::SaveWorkpadItemsArchiveDbRequest(std::string workpadGuid,
                                                                   std::vector<archive2::WorkpadItem> items)
    : ArchiveDbWorkerThreadRequest("[SaveWorkpadItemsArchiveDbRequest:" + workpadGuid + "]", 0),
      workpadGuid_(std::move(workpadGuid)),
      items_(std::move(items)) {}

void SaveWorkpadItemsArchiveDbRequest::execute(archive2::ArchiveDb& archive) {
    archive.saveWorkpadItems(workpadGuid_, items_);
}

// At -10 a count runs after the marks, saves and imports already waiting, so one query sees the
// result of them all.
CountUnviewedFeedItemsArchiveDbRequest::CountUnviewedFeedItemsArchiveDbRequest(channels::Channel* channel)
    : ArchiveDbWorkerThreadRequest("[CountUnviewedFeedItemsArchiveDbRequest:" + shortName(channel) + "]", -10),
      channel_(channel) {}

void CountUnviewedFeedItemsArchiveDbRequest::setNotifyWindow(intptr_t window) { countWindow.store(window); }

void CountUnviewedFeedItemsArchiveDbRequest::execute(archive2::ArchiveDb& archive) {
    XLOG(viewedFeedItemsWorkerThreadGroup)
        << "Processing count-unviewed-feed-items request: " << shortName(channel_) << std::endl;
    UnviewedCounter counter = unviewedCounter.load();
    // With no counter installed the request ends here, and no completion message is posted either.
    if (!counter) return;
    const int32_t count = counter(channel_, archive);
    XLOG(viewedFeedItemsWorkerThreadGroup) << "- Calculated new unviewed feed item count: " << count << std::endl;
    // The number is not part of the message: the request handed to the poster offers the channel,
    // not the count.
    complete(countWindow.load(), 33039, *this);
}

// The description identifies the exact mark in logs: item 42 of a channel with short name News,
// marked viewed, gives "[MarkFeedItemAsViewedArchiveDbRequest:News:42:1]".
MarkFeedItemAsViewedArchiveDbRequest::MarkFeedItemAsViewedArchiveDbRequest(channels::Channel* channel, uint32_t itemId,
                                                                           bool viewed, bool callerFlag)
    : ArchiveDbWorkerThreadRequest("[MarkFeedItemAsViewedArchiveDbRequest:" + shortName(channel) + ":" +
                                       std::to_string(itemId) + ":" + (viewed ? "1" : "0") + "]",
                                   -5),
      channel_(channel),
      itemId_(itemId),
      viewed_(viewed),
      callerFlag_(callerFlag) {}

void MarkFeedItemAsViewedArchiveDbRequest::setNotifyWindow(intptr_t window) { markOneWindow.store(window); }

void MarkFeedItemAsViewedArchiveDbRequest::execute(archive2::ArchiveDb& archive) {
    XLOG(viewedFeedItemsGroup()) << (viewed_ ? "Marking feed item as viewed for "
                                             : "Marking feed item as unviewed for ")
                                 << shortName(channel_) << ": itemId=" << itemId_ << std::endl;
    if (viewed_)
        archive.markItemAsViewed(itemId_);
    else
        archive.markItemAsUnviewed(itemId_);
    // Cleared after the archive write, not before: a reader counting in between would cache the
    // old figure again.
    forgetUnviewedCount(channel_);
    // Posted whatever callerFlag_ holds; the flag travels with the request, for the poster to
    // consult.
    complete(markOneWindow.load(), 33161, *this);
}

// The description holds the number of ids, not the ids. Taking size() there is sound because the
// base is initialised before itemIds is moved into its member.
MarkFeedItemsAsViewedArchiveDbRequest::MarkFeedItemsAsViewedArchiveDbRequest(channels::Channel* channel,
                                                                             std::set<uint32_t> itemIds, bool viewed)
    : ArchiveDbWorkerThreadRequest("[MarkFeedItemsAsViewedArchiveDbRequest:" + shortName(channel) + ":" +
                                       std::to_string(itemIds.size()) + ":" + (viewed ? "1" : "0") + "]",
                                   -5),
      channel_(channel),
      itemIds_(std::move(itemIds)),
      viewed_(viewed) {}

void MarkFeedItemsAsViewedArchiveDbRequest::setNotifyWindow(intptr_t window) { markSeveralWindow.store(window); }

void MarkFeedItemsAsViewedArchiveDbRequest::execute(archive2::ArchiveDb& archive) {
    XLOG(viewedFeedItemsGroup()) << (viewed_ ? "Marking feed items as viewed for "
                                             : "Marking feed items as unviewed for ")
                                 << shortName(channel_) << ":" << std::endl;
    if (viewed_)
        archive.markItemsAsViewed(itemIds_);
    else
        archive.markItemsAsUnviewed(itemIds_);
    forgetUnviewedCount(channel_);
    complete(markSeveralWindow.load(), 33162, *this);
}

SaveNewFeedItemsArchiveDbRequest::SaveNewFeedItemsArchiveDbRequest(channels::Channel* channel)
    : ArchiveDbWorkerThreadRequest("[SaveNewFeedItemsArchiveDbRequest:" + shortName(channel) + "]", -5),
      channel_(channel) {}

// The archive argument goes unused: the channel's desktop settings do the writing.
void SaveNewFeedItemsArchiveDbRequest::execute(archive2::ArchiveDb&) {
    // A deleted channel's rows have gone with it (its removal runs first,
    // at a higher priority); nothing of it is written again.
    if (channel_ == nullptr || channel_->isDeleted()) return;
    channels::getChannelDesktopSettings(*channel_).saveNewFeedItems();
}

ImportViewedItemsStateArchiveDbRequest::ImportViewedItemsStateArchiveDbRequest(channels::Channel* channel,
                                                                               std::set<std::string> viewedIds,
                                                                               std::set<std::string> unviewedIds,
                                                                               std::set<std::string> viewedUrls,
                                                                               std::set<std::string> unviewedUrls)
    : ArchiveDbWorkerThreadRequest("[ImportViewedItemsStateArchiveDbRequest:" + shortName(channel) + "]", -2),
      channel_(channel),
      viewedIds_(std::move(viewedIds)),
      unviewedIds_(std::move(unviewedIds)),
      viewedUrls_(std::move(viewedUrls)),
      unviewedUrls_(std::move(unviewedUrls)) {}

void ImportViewedItemsStateArchiveDbRequest::setNotifyWindow(intptr_t window) { importWindow.store(window); }

void ImportViewedItemsStateArchiveDbRequest::execute(archive2::ArchiveDb& archive) {
    XLOG(viewedFeedItemsGroup()) << "Importing viewed items state: " << shortName(channel_) << std::endl;
    // Emptied first so that the sets describe this run alone, even if the same request is executed
    // again.
    changedToViewed_.clear();
    changedToUnviewed_.clear();
    const uint32_t parentId = channel_->getLocalChannelId();
    // Four separate sets, because a deferred entry must keep both its kind (id or URL) and its
    // wanted state. If viewedIds_ is {a, b} and only a is in the archive, b is left for the
    // deferred save as a viewed id.
    archive2::TextSet viewedIdsNotFound, unviewedIdsNotFound, viewedUrlsNotFound, unviewedUrlsNotFound;
    archive.updateViewedItemsStateByExternalId(parentId, viewedIds_, true, &changedToViewed_, &viewedIdsNotFound);
    archive.updateViewedItemsStateByExternalId(parentId, unviewedIds_, false, &changedToUnviewed_,
                                               &unviewedIdsNotFound);
    // The URL passes report into the same two changed sets as the id passes, so getChangedToViewed
    // covers items matched either way.
    archive.updateViewedItemsStateByUrl(parentId, viewedUrls_, true, &changedToViewed_, &viewedUrlsNotFound);
    archive.updateViewedItemsStateByUrl(parentId, unviewedUrls_, false, &changedToUnviewed_, &unviewedUrlsNotFound);
    archive.saveDeferredViewedItemInfo(parentId, viewedIdsNotFound, unviewedIdsNotFound, viewedUrlsNotFound,
                                       unviewedUrlsNotFound);
    // When no stored item changed, the cached count still holds and is kept; deferred entries
    // alone do not affect it. The message below is posted in both cases.
    if (!changedToViewed_.empty() || !changedToUnviewed_.empty()) forgetUnviewedCount(channel_);
    complete(importWindow.load(), 33164, *this);
}

ArchiveDbWorkerThread& ArchiveDbWorkerThread::instance() {
    static ArchiveDbWorkerThread thread;
    return thread;
}

ArchiveDbWorkerThread::ArchiveDbWorkerThread() : tools::WorkerThread("ArchiveDbWorkerThread") {}

ArchiveDbWorkerThread::~ArchiveDbWorkerThread() = default;

void ArchiveDbWorkerThread::setArchivePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(archivePathMutex);
    archivePath = path;
}

std::string ArchiveDbWorkerThread::getArchivePath() {
    std::lock_guard<std::mutex> guard(archivePathMutex);
    // Returns a copy made under the lock, so the caller's string is unaffected by a later
    // setArchivePath.
    return archivePath;
}

// Sets channel only when it returns a set. It takes no lock itself, since it just picks an
// address; callers must hold lock_ before touching the set's contents. Marks, imports and
// deletions get null because each carries data of its own and must not be merged.
std::set<channels::Channel*>* ArchiveDbWorkerThread::pendingSetOf(const tools::WorkerThreadRequest& request,
                                                                  channels::Channel*& channel) {
    if (auto* count = dynamic_cast<const CountUnviewedFeedItemsArchiveDbRequest*>(&request)) {
        channel = count->getChannel();
        return &pendingCounts_;
    }
    if (auto* save = dynamic_cast<const SaveNewFeedItemsArchiveDbRequest*>(&request)) {
        channel = save->getChannel();
        return &pendingNewItemSaves_;
    }
    return nullptr;
}

bool ArchiveDbWorkerThread::queueRequest(std::unique_ptr<tools::WorkerThreadRequest> request) {
    if (!request) return false;
    // Both are worked out before the request is moved into the queue, as it can no longer be
    // inspected afterwards.
    channels::Channel* channel = nullptr;
    std::set<channels::Channel*>* pending = pendingSetOf(*request, channel);
    if (pending) {
        if (pending == &pendingCounts_) {
            XLOG(viewedFeedItemsWorkerThreadGroup)
                << "Queuing count-unviewed-feed-items request: " << shortName(channel) << std::endl;
        }
        // The channel is entered before the request is queued. In the other order the worker could
        // run the request and erase the entry first, and the late insert would then block every
        // later request for that channel. A duplicate is destroyed unqueued and still reported as
        // true, since the waiting one does its work.
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // Repeated refreshes of one channel's count collapse into one query.
        if (!pending->insert(channel).second) return true;
    }
    if (tools::WorkerThread::queueRequest(std::move(request))) return true;
    // A refused request is not pending: the next one must queue again.
    if (pending) {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        pending->erase(channel);
    }
    return false;
}

void ArchiveDbWorkerThread::clearQueue() {
    tools::WorkerThread::clearQueue();
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Cleared requests never reach processRequest, which normally erases these entries. Left
    // behind, they would make queueRequest drop new requests for those channels while reporting
    // success.
    pendingCounts_.clear();
    pendingNewItemSaves_.clear();
}

// True from queuing until the run begins, not until it ends: a count already being calculated is
// no longer pending.
bool ArchiveDbWorkerThread::isCountUnviewedPending(channels::Channel* channel) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return pendingCounts_.count(channel) != 0;
}

bool ArchiveDbWorkerThread::isNewItemsSavePending(channels::Channel* channel) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return pendingNewItemSaves_.count(channel) != 0;
}

void ArchiveDbWorkerThread::onThreadStop() {
    const size_t left = queueSize();
    if (left > 0) {
        XLOG(viewedFeedItemsWorkerThreadGroup)
            << "Running the " << left << " requests queued before the stop." << std::endl;
    }
    // The counts are only the window's figures: they go; the rest is the
    // person's.
    processQueuedRequests([](const tools::WorkerThreadRequest& request) {
        // True means the request is run, so everything except counts passes.
        return dynamic_cast<const CountUnviewedFeedItemsArchiveDbRequest*>(&request) == nullptr;
    });
    // The skipped counts leave entries behind, so both sets are emptied once the remaining
    // requests are done.
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    pendingCounts_.clear();
    pendingNewItemSaves_.clear();
}

namespace {

// Served after every request queued before it (it has the lowest
// priority); a queue cleared without running it breaks the promise, which
// ends the wait as well.
class QueueDrainedRequest : public ArchiveDbWorkerThreadRequest {
public:
    // The minimum int32_t sorts behind even the counts at -10.
    explicit QueueDrainedRequest(std::promise<void> done)
        : ArchiveDbWorkerThreadRequest("[QueueDrainedRequest]", std::numeric_limits<int32_t>::min()),
          done_(std::move(done)) {}
    void execute(archive2::ArchiveDb&) override {}
    // Overrides process rather than execute, so reaching the end of the queue does not involve
    // looking up the archive.
    void process() override { done_.set_value(); }

private:
    std::promise<void> done_;
};

}  // namespace

// Anything queued during the wait also has a higher priority than the marker, so it runs first and
// can lengthen the wait up to the timeout.
bool ArchiveDbWorkerThread::waitForQueuedRequests(double timeoutSeconds) {
    if (!isRunning()) return false;
    std::promise<void> done;
    std::future<void> drained = done.get_future();
    if (!queueRequest(std::make_unique<QueueDrainedRequest>(std::move(done)))) return false;
    // On a timeout the marker stays queued and fulfils its promise later with nobody waiting,
    // which does no harm: the promise keeps its own hold on the shared state.
    if (drained.wait_for(std::chrono::duration<double>(timeoutSeconds)) != std::future_status::ready) return false;
    try {
        // Ready can also mean that the promise was destroyed unfulfilled; get then throws
        // future_error, which tells a dropped queue from a drained one.
        drained.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

void ArchiveDbWorkerThread::processRequest(tools::WorkerThreadRequest& request) {
    // No longer pending before it reads anything: a change made while it
    // runs queues a request of its own.
    channels::Channel* channel = nullptr;
    if (std::set<channels::Channel*>* pending = pendingSetOf(request, channel)) {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        pending->erase(channel);
    }
    // A standard exception from one request is logged and goes no further, so the worker carries
    // on with the next. The failed request is not queued again, and as posting is the last step of
    // execute, a failure before it sends no completion message.
    try {
        tools::WorkerThread::processRequest(request);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "ERROR: " << request.name() << " failed: " << e.what() << std::endl;
    }
}

}  // namespace feedEngine
