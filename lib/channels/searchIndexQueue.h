#pragma once
// The search index adds of one update agent, on a thread of their own: the
// agent hands over each committed batch of saved feeds (the feeds with
// them, which it no longer needs once they are announced) and goes back to
// its transfers, while this thread makes the documents and adds them, in
// the order the batches were saved: the batches that wait when an add
// ends go in as one add. The adds of a second or so share one index
// transaction (a span), committed when its time is up, when it holds
// enough feeds, when another thread wants to write the index, and when the
// queue finishes or is drained; until then it keeps their items' ids. An
// add the index refuses ends the span (what the span held is committed, or
// added again from the archive when the failure took it back) and goes in
// feed by feed, and the feeds it still refuses come back to the agent as
// failures, for their channels' error events on the agent's own thread.
// The queue holds a bounded number of feeds: a push beyond it waits for
// room. The index has one span owner at a time: one queue (the program
// runs one update agent).

#include "platform/event.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace archive {
class Feed;
class Item;
}  // namespace archive

namespace search {
class Index;
}  // namespace search

namespace channels {

class Channel;
class ChannelManager;

namespace internal {

class SearchIndexQueue {
public:
    // One saved feed's items for the index; feed owns them.
    struct Entry {
        Channel* channel = nullptr;
        uint32_t channelId = 0;
        std::unique_ptr<archive::Feed> feed;
        std::vector<archive::Item*> items;
    };
    using Batch = std::vector<Entry>;
    // A feed whose items the index refused: its channel and the reason.
    struct Failure {
        Channel* channel = nullptr;
        std::string error;
    };

    // How long a span's transaction stays open at most, and the feeds it
    // holds at most.
    static constexpr int64_t kSpanNanos = 1000000000;
    static constexpr size_t kSpanFeeds = 200;

    // maxFeeds: the feeds that may wait (the batch being added not
    // counted); spanNanos: a span's length (the tests' seam).
    SearchIndexQueue(ChannelManager* manager, size_t maxFeeds, int64_t spanNanos = kSpanNanos);
    // Adds what waits, then ends the thread.
    ~SearchIndexQueue();
    SearchIndexQueue(const SearchIndexQueue&) = delete;
    SearchIndexQueue& operator=(const SearchIndexQueue&) = delete;

    // The bound, from the next push on.
    void setMaxFeeds(size_t maxFeeds);
    // The most feeds that have waited at once so far.
    size_t mostQueuedFeeds() const;
    // Queues the batch; while the queue is full, calls whileFull between
    // short waits for room (an empty queue takes any batch).
    void push(Batch batch, const std::function<void()>& whileFull);
    // Waits until every batch pushed is in the index and committed (or
    // refused).
    void drain();
    // Adds what waits and ends the thread; pushes after it are added on
    // the caller's thread.
    void finish();
    // A batch waits or is being added, a span is not committed yet, or a
    // failure waits to be taken.
    bool busy() const;
    // Set when a failure is there to take.
    platform::Event* failureEvent() { return &failureEvent_; }
    std::vector<Failure> takeFailures();
    // The longest a batch has waited from its push to the commit of its
    // add so far, in milliseconds.
    int64_t longestLatencyMs() const;

private:
    struct Queued {
        Batch batch;
        int64_t pushedNanos = 0;
    };
    void run();
    // The batch into the span (begun first when beginSpan); on a failure,
    // as add does after the span's end.
    void addInSpan(search::Index* index, bool beginSpan, Queued& next);
    // Commits the span's transaction; what a failure took back is added
    // again from the archive.
    void endSpan(search::Index* index);
    void addAgainFromArchive();
    void raise(std::vector<Failure>& failed);
    void noteAdded(int64_t pushedNanos);
    // The batch's feeds in one add (throws when it is refused).
    void addWhole(search::Index* index, Batch& batch);
    // In one add, or each feed alone when that is refused.
    void add(Batch& batch);
    // Each feed alone; the refused ones become failures.
    void addEach(Batch& batch);

    ChannelManager* const manager_;
    const int64_t spanNanos_;
    size_t maxFeeds_;
    size_t mostQueuedFeeds_ = 0;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Queued> batches_;
    size_t queuedFeeds_ = 0;
    bool adding_ = false;
    bool finishing_ = false;
    bool spanOpen_ = false;
    bool commitRequested_ = false;
    int64_t spanEndNanos_ = 0;
    // The feeds of the span until its commit, by their items' ids; the
    // thread's own.
    struct Held {
        Channel* channel = nullptr;
        uint32_t channelId = 0;
        std::vector<uint32_t> itemIds;
        int64_t pushedNanos = 0;
    };
    std::vector<Held> held_;
    size_t heldFeeds_ = 0;
    std::vector<Failure> failures_;
    int64_t longestLatencyNanos_ = 0;
    platform::Event failureEvent_{platform::Event::Reset::Auto, false};
    std::thread thread_;
};

}  // namespace internal
}  // namespace channels
