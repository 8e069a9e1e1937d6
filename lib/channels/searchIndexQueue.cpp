#include "channels/searchIndexQueue.h"

#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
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

SearchIndexQueue::SearchIndexQueue(ChannelManager* manager, size_t maxFeeds, int64_t spanNanos)
    : manager_(manager), spanNanos_(spanNanos), maxFeeds_(std::max<size_t>(1, maxFeeds)) {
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
    commitRequested_ = true;
    changed_.notify_all();
    changed_.wait(guard, [this] { return batches_.empty() && !adding_ && !spanOpen_; });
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
    return !batches_.empty() || adding_ || spanOpen_ || !failures_.empty();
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
    search::Index* const index = manager_->getSearchIndex();
    // Another thread's write of the index (the update agent deletes the
    // index rows of revised items) would wait for the span's commit, up to
    // the span's length: it wakes the queue, which commits then. Set before
    // the queue's lock is taken and cleared after it is let go (the
    // listener takes it).
    struct SpanListener {
        search::Index* index;
        ~SpanListener() {
            if (index != nullptr) index->setAddSpanWantedListener(nullptr);
        }
    } listener{index};
    if (index != nullptr) {
        index->setAddSpanWantedListener([this] {
            std::lock_guard wake(lock_);
            changed_.notify_all();
        });
    }
    std::unique_lock guard(lock_);
    for (;;) {
        const auto wanted = [index] { return index != nullptr && index->isAddSpanWanted(); };
        const auto ready = [this, &wanted] {
            return finishing_ || commitRequested_ || !batches_.empty() || (spanOpen_ && wanted());
        };
        if (spanOpen_) {
            changed_.wait_for(
                guard, std::chrono::nanoseconds(std::max<int64_t>(0, spanEndNanos_ - platform::monotonicNanos())),
                ready);
        } else {
            changed_.wait(guard, ready);
        }
        // The span commits once its time is up or it holds enough feeds,
        // when another thread waits to write the index, or when nothing
        // waits and the queue finishes or is drained: a
        // search sees the round's items a second after their add at most,
        // and a crash loses no more than that (the index maintenance at the
        // next start adds what the archive holds above each channel's
        // highest indexed item).
        if (spanOpen_ && (platform::monotonicNanos() >= spanEndNanos_ || heldFeeds_ >= kSpanFeeds || wanted() ||
                          (batches_.empty() && (finishing_ || commitRequested_)))) {
            guard.unlock();
            endSpan(index);
            guard.lock();
            spanOpen_ = false;
            changed_.notify_all();
            continue;
        }
        if (batches_.empty()) {
            commitRequested_ = false;
            // A stop still adds what waits: each of those batches is in the
            // archive already, and the queue holds only a few.
            if (finishing_ && !spanOpen_) return;
            continue;
        }
        // Every batch that waits goes in with the first, in the order they
        // were saved: one add for all of them. The queue's bound holds it to
        // a few batches, and none of them waits longer than it would have.
        Queued next = std::move(batches_.front());
        batches_.pop_front();
        for (Queued& waiting : batches_)
            for (Entry& entry : waiting.batch) next.batch.push_back(std::move(entry));
        batches_.clear();
        queuedFeeds_ = 0;
        adding_ = true;
        const bool beginSpan = index != nullptr && !spanOpen_;
        if (beginSpan) {
            spanOpen_ = true;
            spanEndNanos_ = platform::monotonicNanos() + spanNanos_;
        }
        changed_.notify_all();
        guard.unlock();
        addInSpan(index, beginSpan, next);
        guard.lock();
        adding_ = false;
        changed_.notify_all();
    }
}

void SearchIndexQueue::addInSpan(search::Index* index, bool beginSpan, Queued& next) {
    if (index == nullptr) {
        // Only the seams to see it: each add as it comes.
        add(next.batch);
        noteAdded(next.pushedNanos);
        next.batch.clear();
        return;
    }
    bool added = false;
    try {
        if (beginSpan) index->setAddSpan(true);
        addWhole(index, next.batch);
        added = true;
    } catch (const std::exception& e) {
        XLOG(channelUpdateAgentDetailGroup)
            << "Adding to the search index failed, each channel adds its own: " << e.what() << std::endl;
    }
    if (added) {
        // Only the ids wait for the commit: the feeds go now, as without a
        // span (holding them grew the round's memory by a tenth).
        for (const Entry& entry : next.batch) {
            Held held{entry.channel, entry.channelId, {}, next.pushedNanos};
            held.itemIds.reserve(entry.items.size());
            for (const archive::Item* item : entry.items) held.itemIds.push_back(item->getItemId());
            held_.push_back(std::move(held));
        }
        heldFeeds_ += next.batch.size();
        next.batch.clear();
        return;
    }
    // What the span held before is committed, or added again when the
    // failure took it back; then each of this add's feeds adds its own,
    // so that only the one refused misses.
    endSpan(index);
    {
        std::lock_guard guard(lock_);
        spanOpen_ = false;
    }
    addEach(next.batch);
    noteAdded(next.pushedNanos);
    // The feeds (and their items) go here, off the agent's thread too.
    next.batch.clear();
}

void SearchIndexQueue::endSpan(search::Index* index) {
    bool kept = false;
    if (index != nullptr) {
        try {
            kept = index->bulkFillKept();
            index->setAddSpan(false);
        } catch (const std::exception& e) {
            kept = false;
            XLOG(channelUpdateAgentDetailGroup)
                << "Committing the search index's adds failed, they are added again: " << e.what() << std::endl;
        }
    }
    // A failed add (or commit) takes back all of the span's transaction:
    // its items come again from the archive, where they are saved, each
    // channel's as an add of its own. A stop (whose event the engine
    // takes them back for) leaves them to the index maintenance at the
    // next start: each is above its channel's highest indexed item.
    if (!kept && !held_.empty() && !manager_->isStopping()) addAgainFromArchive();
    for (const Held& held : held_) noteAdded(held.pushedNanos);
    held_.clear();
    heldFeeds_ = 0;
}

void SearchIndexQueue::addAgainFromArchive() {
    const tools::FilePath path = manager_->getArchiveDatabasePath();
    if (path.isEmpty()) return;
    search::Index* index = manager_->getSearchIndex();
    std::vector<Failure> failed;
    for (const Held& held : held_) {
        try {
            archive2::ArchiveDb* db = archive2::getArchiveDb(path);
            archive::ItemList items(true);
            for (uint32_t id : held.itemIds)
                if (std::unique_ptr<archive::Item> item = db->loadItem(id, false)) items.add(std::move(item));
            if (!items.empty()) manager_->addItemsToSearchIndex(index, held.channelId, items.items());
        } catch (const std::exception& e) {
            failed.push_back(Failure{held.channel, e.what()});
        }
    }
    raise(failed);
}

void SearchIndexQueue::raise(std::vector<Failure>& failed) {
    if (failed.empty()) return;
    {
        std::lock_guard guard(lock_);
        for (Failure& failure : failed) failures_.push_back(std::move(failure));
    }
    failureEvent_.set();
}

void SearchIndexQueue::noteAdded(int64_t pushedNanos) {
    std::lock_guard guard(lock_);
    longestLatencyNanos_ = std::max(longestLatencyNanos_, platform::monotonicNanos() - pushedNanos);
}

void SearchIndexQueue::addWhole(search::Index* index, Batch& batch) {
    if (batch.size() == 1) {
        manager_->addItemsToSearchIndex(index, batch.front().channelId, batch.front().items);
        return;
    }
    std::vector<search::IndexItemBatch> items;
    items.reserve(batch.size());
    for (const Entry& entry : batch) items.push_back({entry.channelId, &entry.items});
    XLOG(channelUpdateAgentDetailGroup) << "Adding the new feed items of " << batch.size()
                                        << " channels to the search index." << std::endl;
    manager_->addItemBatchesToSearchIndex(index, items);
}

void SearchIndexQueue::add(Batch& batch) {
    if (batch.size() >= 2) {
        try {
            addWhole(manager_->getSearchIndex(), batch);
            return;
        } catch (const std::exception& e) {
            // Nothing of it is in the index (one transaction): each feed
            // adds its own, so that only the one refused misses.
            XLOG(channelUpdateAgentDetailGroup)
                << "Adding a batch to the search index failed, each channel adds its own: " << e.what() << std::endl;
        }
    }
    addEach(batch);
}

void SearchIndexQueue::addEach(Batch& batch) {
    search::Index* index = manager_->getSearchIndex();
    std::vector<Failure> failed;
    for (const Entry& entry : batch) {
        try {
            manager_->addItemsToSearchIndex(index, entry.channelId, entry.items);
        } catch (const std::exception& e) {
            failed.push_back(Failure{entry.channel, e.what()});
        }
    }
    raise(failed);
}

}  // namespace channels::internal
