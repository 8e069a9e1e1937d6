#pragma once
// The worker thread that carries out channel updates: it takes requests
// from the channel manager's update request queue, keeps up to
// `concurrency` feed transfers in flight in one transfer pool, has every
// fetched feed parsed and saved through the archive update thread, raises
// the update events and puts the channel back into the channel queue.

#include "channels/searchIndexQueue.h"
#include "misc/threadSafety.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace archive {
class Feed;
class Item;
}  // namespace archive
namespace archive2 {
class ArchiveDb;
}
namespace net {
class AsyncHttp;
class AsyncHttpPool;
class InternetConn;
}  // namespace net

namespace channels {

class Channel;
class ChannelManager;
struct EnclosureRequest;
class ChannelUpdateReq;
class ManagedThread;

class ChannelUpdateAgent {
public:
    ChannelUpdateAgent(ChannelManager* manager, int concurrency, bool reserved);
    virtual ~ChannelUpdateAgent();
    ChannelUpdateAgent(const ChannelUpdateAgent&) = delete;
    ChannelUpdateAgent& operator=(const ChannelUpdateAgent&) = delete;

    // Throws 11651 when the thread cannot be made.
    virtual void start();
    // Closes the connection (aborting transfers) and waits for the thread.
    // True when the thread ended within the time; false when it was left
    // running, holding this agent, its manager and their channels.
    virtual bool stop(double seconds);

    bool isIdle() const { return idle_.load(); }
    int getConcurrency() const { return concurrency_; }
    bool isReserved() const { return reserved_; }
    // Transfers in flight now.
    size_t getPendingCount() const { return pendingCount_.load(); }
    // Saved items still on their way to the search index (or an index
    // failure still to be reported).
    bool hasIndexWork() const { return indexQueue_->busy(); }
    // The longest a batch of saved feeds waited for the search index so
    // far, from its announcement to the end of its add.
    int64_t longestIndexLatencyMs() const { return indexQueue_->longestLatencyMs(); }
    // The most feeds that waited for the index at once so far.
    size_t mostFeedsWaitingForIndex() const { return indexQueue_->mostQueuedFeeds(); }

protected:
    virtual int threadMain();
    virtual int takeRequest();
    virtual void runUpdate(Channel* channel, uint32_t flags);
    virtual void updateChannel(Channel* channel, uint32_t flags);
    virtual void processAndSave(ChannelUpdateReq* request, Channel* channel, uint32_t flags);
    virtual void processNewFeed(ChannelUpdateReq* request, Channel* channel, uint32_t flags,
                                std::set<uint32_t>& newItemIds);
    // error: the update's failure text, or null when it went well.
    // newItemIds go to the end event (taken from the set given).
    virtual void saveChannel(Channel* channel, uint32_t flags, std::set<uint32_t>* newItemIds,
                             const std::string* error);
    virtual void onUpdateComplete(Channel* channel);
    void abandonPendingUpdates(bool silent);
    // Adds the item's enclosures to fetch to the update's requests.
    void queueEnclosureDownloads(Channel* channel, archive::Item* item, int32_t& remaining,
                                 std::vector<EnclosureRequest>& requests);

private:
    // A fetched feed parsed and waiting for the batch it is saved with.
    struct ParsedFeed {
        std::unique_ptr<ChannelUpdateReq> request;
        Channel* channel;
        uint32_t flags;
        std::unique_ptr<archive::Feed> feed;
        bool suppressed;
    };
    // At most this many feeds in one batch, unless the debug setting
    // ChannelUpdateSaveBatchSize says otherwise.
    static constexpr size_t kDefaultMaxSaveBatch = 50;
    // The feed to save, or null when there is nothing to save (unchanged,
    // none, or the channel deleted); suppressed: its items are not new.
    std::unique_ptr<archive::Feed> parseNewFeed(ChannelUpdateReq* request, Channel* channel, uint32_t flags,
                                                bool& suppressed);
    // After the save: the cache headers, events, image and downloads (the
    // index adds go to the index queue once the feed is announced).
    // madeIds: the new items' ids, when made already (taken from there);
    // presavedSet: the channel's new-item set made for the batch's write.
    void announceSavedFeed(ChannelUpdateReq* request, Channel* channel, uint32_t flags, bool suppressed,
                           const std::vector<archive::Item*>& newItems,
                           const std::vector<archive::Item*>& revisedItems, std::set<uint32_t>& newItemIds,
                           std::set<uint32_t>* madeIds = nullptr, const std::set<uint32_t>* presavedSet = nullptr);
    // An announced feed's items for the index: into the batch being
    // announced, which goes to the index queue whole once its last feed is
    // announced (flushIndexBatch).
    void keepForIndex(Channel* channel, std::unique_ptr<archive::Feed> feed, std::vector<archive::Item*> items);
    void flushIndexBatch();
    // The channel error events of the feeds the index refused.
    void raiseIndexFailures();
    // A finished transfer's feed parsed into the next batch (or its update
    // ended at once when there is nothing to save).
    void parseForBatch(std::unique_ptr<ChannelUpdateReq> request, Channel* channel, uint32_t flags);
    // The parsed feeds saved in one archive transaction; announced while
    // the next batch is saved, or once none follows.
    void saveParsedFeeds();
    // A feed of a committed batch, waiting to be announced: the agent
    // announces one batch (cache headers, events, new-item sets) while the
    // archive update thread writes the next, instead of the two taking
    // turns. skipped: its channel was deleted before the save.
    struct SavedFeed {
        ParsedFeed parsed;
        bool skipped = false;
        std::string error;
        std::vector<archive::Item*> indexItems, newItems, revisedItems;
        uint64_t batch = 0;
        // Made once for the batch's write of the new-item sets: the new
        // items' ids (the end event's), and the channel's set with them.
        std::set<uint32_t> newItemIds;
        std::optional<std::set<uint32_t>> presavedSet;
    };
    // The new-item sets of the batch about to be announced, made once
    // here: the end events' ids, and the set the per-user file is given.
    void presaveBatchNewItems();
    // The first waiting feed announced and its update ended; false when
    // none waits.
    bool announceNextSavedFeed();
    void announceSavedFeeds() {
        while (announceNextSavedFeed()) {
        }
    }

    struct PendingUpdate {
        std::unique_ptr<ChannelUpdateReq> request;
        Channel* channel;
        uint32_t flags;
        int64_t startedMonotonicMs;
        bool timedOut = false;
    };
    void onTransferFinished(net::AsyncHttp* transfer);
    // False when the queue was empty.
    bool takeQueuedRequest();
    // Starts queued requests while the pool has room.
    void fillPool();
    // Abandons transfers that ran past the longest update time.
    void cancelOverdueTransfers(int64_t limitMs);

    mutable CThreadSafetyEx lock_;
    ChannelManager* const manager_;
    const int concurrency_;
    const bool reserved_;
    std::unique_ptr<ManagedThread> thread_;
    std::unique_ptr<net::InternetConn> connection_;
    std::unique_ptr<net::AsyncHttpPool> pool_;
    std::map<net::AsyncHttp*, PendingUpdate> pendingUpdates_;
    std::atomic<size_t> pendingCount_{0};
    archive2::ArchiveDb* archiveDb_ = nullptr;
    std::atomic<bool> idle_{true};
    int maxAutoRetries_ = -1;
    std::vector<ParsedFeed> parsedFeeds_;
    std::deque<SavedFeed> savedFeeds_;
    // The number of the last batch saved, and of the batch whose feeds are
    // being announced.
    uint64_t savedBatches_ = 0;
    uint64_t announcedBatch_ = 0;
    // A batch is being saved: the agent meanwhile announces the one before,
    // parses the transfers that end into the next and starts new ones.
    bool savingBatch_ = false;
    // Updates without a transfer (local files, plug-in feeds) that began
    // while a batch was saved: their own saves wait for it.
    struct DeferredUpdate {
        std::unique_ptr<ChannelUpdateReq> request;
        Channel* channel;
        uint32_t flags;
    };
    std::vector<DeferredUpdate> deferredUpdates_;
    int64_t firstParsedMs_ = 0;
    // Milliseconds a parsed feed may wait for others to share its save (0:
    // only those already fetched join it); negative: each feed is saved
    // alone.
    int64_t saveBatchWindowMs_ = 0;
    size_t maxSaveBatch_ = kDefaultMaxSaveBatch;
    // The index adds of the batches announced, on the queue's own thread:
    // made with the agent, so that its state can be asked from the
    // manager's thread at any time.
    const std::unique_ptr<internal::SearchIndexQueue> indexQueue_;
    internal::SearchIndexQueue::Batch indexBatch_;
};

}  // namespace channels
