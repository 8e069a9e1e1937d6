#include "channels/searchIndexQueue.h"

#include "archive/feed.h"
#include "channels/channelManager.h"
#include "channels/updateLogGroups.h"
#include "platform/clock.h"
#include "platform/threadId.h"
#include "search/index.h"
#include "xlog/messageLog.h"


#include <algorithm>
#include <chrono>
#include <exception>

namespace channels::internal {

SearchIndexQueue::SearchIndexQueue(ChannelManager* manager, size_t maxFeeds)
    : manager_(manager), maxFeeds_(std::max<size_t>(1, maxFeeds)) {
    thread_ = std::thread([this] {
        platform::nameThisThread("channelIndex");
        run();
    });
}

SearchIndexQueue::~SearchIndexQueue() { finish(); }

void SearchIndexQueue::setMaxFeeds(size_t maxFeeds) {
    std::lock_guard guard(lock_);
    maxFeeds_ = std::max<size_t>(1, maxFeeds);
}

size_t SearchIndexQueue::mostQueuedFeeds() const {
    std::lock_guard guard(lock_);
    return mostQueuedFeeds_;
}

void SearchIndexQueue::push(Batch batch, const std::function<void()>& whileFull) {
    if (batch.empty()) return;
    std::unique_lock guard(lock_);
    if (finishing_) {
        // No thread left to take it: added here, as it was before there
        // was one.
        adding_ = true;
        guard.unlock();
        add(batch);
        guard.lock();
        adding_ = false;
        changed_.notify_all();
        return;
    }
    // Back-pressure: the agent's parsed feeds wait with it instead of
    // piling up here while the index falls behind.
    while (!batches_.empty() && queuedFeeds_ + batch.size() > maxFeeds_) {
        if (whileFull) {
            guard.unlock();
            whileFull();
            guard.lock();
        }
        changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
    queuedFeeds_ += batch.size();
    mostQueuedFeeds_ = std::max(mostQueuedFeeds_, queuedFeeds_);
    batches_.push_back(Queued{std::move(batch), platform::monotonicNanos()});
    changed_.notify_all();
}

void SearchIndexQueue::drain() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return batches_.empty() && !adding_; });
}

void SearchIndexQueue::finish() {
    {
        std::lock_guard guard(lock_);
        if (finishing_ && !thread_.joinable()) return;
        finishing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool SearchIndexQueue::busy() const {
    std::lock_guard guard(lock_);
    return !batches_.empty() || adding_ || !failures_.empty();
}

std::vector<SearchIndexQueue::Failure> SearchIndexQueue::takeFailures() {
    std::lock_guard guard(lock_);
    std::vector<Failure> taken;
    taken.swap(failures_);
    return taken;
}

int64_t SearchIndexQueue::longestLatencyMs() const {
    std::lock_guard guard(lock_);
    return longestLatencyNanos_ / 1000000;
}

void SearchIndexQueue::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return finishing_ || !batches_.empty(); });
        // A stop still adds what waits: each of those batches is in the
        // archive already, and the queue holds only a few.
        if (batches_.empty()) return;
        Queued next = std::move(batches_.front());
        batches_.pop_front();
        queuedFeeds_ -= next.batch.size();
        adding_ = true;
        changed_.notify_all();
        guard.unlock();
        add(next.batch);
        // The feeds (and their items) go here, off the agent's thread too.
        next.batch.clear();
        guard.lock();
        adding_ = false;
        longestLatencyNanos_ = std::max(longestLatencyNanos_, platform::monotonicNanos() - next.pushedNanos);
        changed_.notify_all();
    }
}

void SearchIndexQueue::add(Batch& batch) {
    search::Index* index = manager_->getSearchIndex();
    if (batch.size() >= 2) {
        std::vector<search::IndexItemBatch> items;
        items.reserve(batch.size());
        for (const Entry& entry : batch) items.push_back({entry.channelId, &entry.items});
        XLOG(channelUpdateAgentDetailGroup) << "Adding the new feed items of " << batch.size()
                                            << " channels to the search index." << std::endl;
        try {
            manager_->addItemBatchesToSearchIndex(index, items);
            return;
        } catch (const std::exception& e) {
            // Nothing of it is in the index (one transaction): each feed
            // adds its own, so that only the one refused misses.
            XLOG(channelUpdateAgentDetailGroup)
                << "Adding a batch to the search index failed, each channel adds its own: " << e.what() << std::endl;
        }
    }
    std::vector<Failure> failed;
    for (const Entry& entry : batch) {
        try {
            manager_->addItemsToSearchIndex(index, entry.channelId, entry.items);
        } catch (const std::exception& e) {
            failed.push_back(Failure{entry.channel, e.what()});
        }
    }
    if (failed.empty()) return;
    {
        std::lock_guard guard(lock_);
        for (Failure& failure : failed) failures_.push_back(std::move(failure));
    }
    failureEvent_.set();
}

}  // namespace channels::internal
