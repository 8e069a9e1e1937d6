#pragma once
// The search index adds of one update agent, on a thread of their own: the
// agent hands over each committed batch of saved feeds (the feeds with
// them, which it no longer needs once they are announced) and goes back to
// its transfers, while this thread makes the documents and adds them. Each
// batch is one index transaction, in the order the batches were saved; a
// batch the index refuses goes in feed by feed, and the feeds it still
// refuses come back to the agent as failures, for their channels' error
// events on the agent's own thread. The queue holds a bounded number of
// feeds: a push beyond it waits for room.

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

    // maxFeeds: the feeds that may wait (the batch being added not
    // counted).
    SearchIndexQueue(ChannelManager* manager, size_t maxFeeds);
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
    // Waits until every batch pushed is in the index (or refused).
    void drain();
    // Adds what waits and ends the thread; pushes after it are added on
    // the caller's thread.
    void finish();
    // A batch waits or is being added, or a failure waits to be taken.
    bool busy() const;
    // Set when a failure is there to take.
    platform::Event* failureEvent() { return &failureEvent_; }
    std::vector<Failure> takeFailures();
    // The longest a batch has waited from its push to the end of its add
    // so far, in milliseconds.
    int64_t longestLatencyMs() const;

private:
    void run();
    void add(Batch& batch);

    ChannelManager* const manager_;
    size_t maxFeeds_;
    size_t mostQueuedFeeds_ = 0;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    struct Queued {
        Batch batch;
        int64_t pushedNanos = 0;
    };
    std::deque<Queued> batches_;
    size_t queuedFeeds_ = 0;
    bool adding_ = false;
    bool finishing_ = false;
    std::vector<Failure> failures_;
    int64_t longestLatencyNanos_ = 0;
    platform::Event failureEvent_{platform::Event::Reset::Auto, false};
    std::thread thread_;
};

}  // namespace internal
}  // namespace channels
