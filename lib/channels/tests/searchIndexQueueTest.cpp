// The update agent's search index queue against a real index: what waits
// while an add runs goes in together, every item of every batch is found
// once the queue has drained or stopped, and a feed the index refuses costs
// only its own items.

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/itemContent.h"
#include "archive/metadataNode.h"
#include "archive2/archiveDb.h"
#include "channelUpdateTestSupport.h"
#include "channels/searchIndexQueue.h"
#include "search/index.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "search/searchSqlite.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace channels_test {
namespace {

using channels::internal::SearchIndexQueue;

// The index's own adds, recorded; the first add waits for open() (so that
// the batches pushed meanwhile wait in the queue), and an add that holds
// the refused channel's items fails before it reaches the index, as a
// refused transaction leaves nothing.
class GatedIndexManager : public channels::ChannelManager {
public:
    using ChannelManager::ChannelManager;
    void addItemsToSearchIndex(search::Index* index, uint32_t parentId,
                               const std::vector<archive::Item*>& items) override {
        addThrough(index, {{parentId, &items}}, false);
    }
    void addItemBatchesToSearchIndex(search::Index* index,
                                     const std::vector<search::IndexItemBatch>& batches) override {
        addThrough(index, batches, true);
    }
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool entered() {
        std::lock_guard guard(mutex_);
        return entered_;
    }
    // The channels of each add, in order; batched: through the batch seam.
    struct Add {
        std::vector<uint32_t> parents;
        bool batched = false;
    };
    std::vector<Add> adds() {
        std::lock_guard guard(mutex_);
        return adds_;
    }
    // The adds that reached the index and came back.
    int completed() {
        std::lock_guard guard(mutex_);
        return completed_;
    }
    uint32_t refusedParent = 0;

private:
    void addThrough(search::Index* index, const std::vector<search::IndexItemBatch>& batches, bool batched) {
        {
            std::unique_lock guard(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return open_; });
            Add add;
            add.batched = batched;
            for (const search::IndexItemBatch& batch : batches) add.parents.push_back(batch.parentId);
            adds_.push_back(add);
        }
        for (const search::IndexItemBatch& batch : batches)
            if (batch.parentId == refusedParent) throw std::runtime_error("index refused");
        if (batched)
            ChannelManager::addItemBatchesToSearchIndex(index, batches);
        else
            ChannelManager::addItemsToSearchIndex(index, batches.front().parentId, *batches.front().items);
        std::lock_guard guard(mutex_);
        ++completed_;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
    int completed_ = 0;
    std::vector<Add> adds_;
};

// The engine itself refuses the documents of one channel, as a damaged
// index would: the add fails inside it, and it takes back everything its
// open transaction held.
class RefusingEngine : public search::internal::SearchSqlite {
public:
    RefusingEngine() : SearchSqlite(false, nullptr) {}
    void addDocuments(int32_t handle, const search::internal::IndexDocument* documents, int32_t count,
                      int32_t immediate) override {
        for (int32_t i = 0; i < count; ++i) {
            if (!refusedParent.empty() && refusedParent == documents[i].parentId) {
                search::internal::IndexDocument bad = documents[i];
                bad.itemId = "refused";
                SearchSqlite::addDocuments(handle, &bad, 1, immediate);
            }
        }
        SearchSqlite::addDocuments(handle, documents, count, immediate);
    }
    std::string refusedParent;
};

constexpr int kFeedItems = 3;

// The channel a failure names: never read by the queue, which only hands
// it back.
channels::Channel* channelOf(uint32_t parent) {
    return reinterpret_cast<channels::Channel*>(static_cast<uintptr_t>(parent) * 16);
}

// An index, an archive and a manager with both.
struct QueueProfile {
    testing_support::TempDir dir;
    std::unique_ptr<RefusingEngine> engine = std::make_unique<RefusingEngine>();
    std::unique_ptr<search::Index> index;
    std::unique_ptr<archive2::ArchiveDb> archive;
    std::unique_ptr<GatedIndexManager> manager;

    QueueProfile() {
        search::Index::setSearchImpl(engine.get());
        index = search::Index::openIndex(nullptr, tools::DirPath(dir.file("index") + "/"));
        archive::DatabaseConn::registerSqlFunctions();
        archive = archive2::createArchiveDb(tools::FilePath(dir.file("archive.db")));
        tools::createDirectory(tools::DirPath(dir.path() + "/Channels/"));
        tools::createDirectory(tools::DirPath(dir.path() + "/Logs/"));
        manager = std::make_unique<GatedIndexManager>(tools::DirPath(dir.path() + "/Channels/"),
                                                      tools::DirPath(dir.path() + "/Logs/"), index.get());
        manager->setArchiveDatabasePath(tools::FilePath(dir.file("archive.db")));
    }
    ~QueueProfile() {
        manager.reset();
        archive.reset();
        index.reset();
        search::Index::setSearchImpl(nullptr);
    }
    // A channel's feed of three items, saved as an update saves it; each
    // item's title holds a word of its own ("w<parent>n<n>") and one of its
    // channel's ("chan<parent>").
    SearchIndexQueue::Entry feedOf(uint32_t parent) {
        SearchIndexQueue::Entry entry;
        entry.channel = channelOf(parent);
        entry.channelId = parent;
        entry.feed = std::make_unique<archive::Feed>();
        entry.feed->setParentId(parent);
        for (int n = 0; n < kFeedItems; ++n) {
            auto item = std::make_unique<archive::Item>();
            item->setTimeCreated(1700000000 + parent * 10 + n);
            item->setUrl("http://example.org/" + std::to_string(parent) + "/" + std::to_string(n));
            item->getMetadata().addValue(
                archive::kMetadataName,
                tools::TextVal(wordOf(parent, n) + " chan" + std::to_string(parent), tools::textValText));
            item->addSummary(std::make_unique<archive::ItemSummary>("a summary of the item", "text/plain", ""));
            entry.feed->getItems().add(std::move(item));
        }
        archive::ItemRefList saved;
        archive->saveFeed(*entry.feed, &saved, nullptr, nullptr, true);
        EXPECT_EQ(saved.size(), static_cast<size_t>(kFeedItems));
        for (archive::Item* item : saved) entry.items.push_back(item);
        return entry;
    }
    SearchIndexQueue::Batch batchOf(std::initializer_list<uint32_t> parents) {
        SearchIndexQueue::Batch batch;
        for (uint32_t parent : parents) batch.push_back(feedOf(parent));
        return batch;
    }
    static std::string wordOf(uint32_t parent, int n) { return "w" + std::to_string(parent) + "n" + std::to_string(n); }
    size_t hits(const std::string& word) {
        auto list =
            index->executeQuery(search::Query(word, false, search::Query::kDefaultLocations), 0, 1, 0, 0, "", "");
        return list->getCount();
    }
    // Each item of the channel found by its own word, and the channel's
    // word finds all three: 3 when the feed is in whole, 0 when not at all.
    size_t itemsOf(uint32_t parent) {
        size_t found = 0;
        for (int n = 0; n < kFeedItems; ++n) found += hits(wordOf(parent, n));
        EXPECT_EQ(hits("chan" + std::to_string(parent)), found) << parent;
        return found;
    }
};

// The first add holds batch {1, 2}; batches {3, 4} and {5, 6} wait behind
// it and go in as one add. After a drain, or after a stop that met them
// waiting, every item is found. A feed refused inside the joined add
// (channel 5) sends that add's feeds in one by one: channels 3, 4 and 6 are
// found all the same, 5 is the one failure. When it is the engine that
// refuses it, the failure takes back what the first add left uncommitted
// too, and that goes in again from the archive.
TEST(SearchIndexQueue, BatchesThatWaitGoInTogetherAndEveryItemIsFound) {
    using Parents = std::vector<uint32_t>;
    struct Case {
        const char* name;
        uint32_t refusedBySeam;
        const char* refusedByEngine;
        bool stopInstead;
        std::vector<Parents> adds;
    } cases[] = {
        {"drained", 0, "", false, {{1, 2}, {3, 4, 5, 6}}},
        {"stopped while they waited", 0, "", true, {{1, 2}, {3, 4, 5, 6}}},
        {"one feed refused on the way", 5, "", false, {{1, 2}, {3, 4, 5, 6}, {3}, {4}, {5}, {6}}},
        {"one feed refused by the engine", 0, "5", false, {{1, 2}, {3, 4, 5, 6}, {1}, {2}, {3}, {4}, {5}, {6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueProfile profile;
        profile.manager->refusedParent = c.refusedBySeam;
        profile.engine->refusedParent = c.refusedByEngine;
        const uint32_t refused =
            c.refusedBySeam != 0 ? c.refusedBySeam : static_cast<uint32_t>(std::atoi(c.refusedByEngine));
        SearchIndexQueue queue(profile.manager.get(), 100);
        queue.push(profile.batchOf({1, 2}), nullptr);
        ASSERT_TRUE(waitUntil([&] { return profile.manager->entered(); }));
        queue.push(profile.batchOf({3, 4}), nullptr);
        queue.push(profile.batchOf({5, 6}), nullptr);
        EXPECT_TRUE(queue.busy());
        profile.manager->open();
        if (c.stopInstead)
            queue.finish();
        else
            queue.drain();
        EXPECT_EQ(queue.busy(), refused != 0) << "a failure to take";
        for (uint32_t parent = 1; parent <= 6; ++parent)
            EXPECT_EQ(profile.itemsOf(parent), parent == refused ? 0u : static_cast<size_t>(kFeedItems)) << parent;
        std::vector<Parents> adds;
        for (const GatedIndexManager::Add& add : profile.manager->adds()) adds.push_back(add.parents);
        EXPECT_EQ(adds, c.adds);
        const std::vector<SearchIndexQueue::Failure> failures = queue.takeFailures();
        if (refused == 0) {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].channel, channelOf(refused));
        }
        // After the stop, a push is added on the caller's thread at once.
        queue.finish();
        queue.push(profile.batchOf({7, 8}), nullptr);
        EXPECT_EQ(profile.itemsOf(7) + profile.itemsOf(8), static_cast<size_t>(2 * kFeedItems));
        EXPECT_FALSE(queue.busy());
    }
}

// The adds of a round share a transaction for a moment only: without a
// drain or a stop, a search soon finds what was added, and the queue is
// idle again.
TEST(SearchIndexQueue, AddsAreFoundSoonWithoutADrain) {
    QueueProfile profile;
    profile.manager->open();
    SearchIndexQueue queue(profile.manager.get(), 100);
    queue.push(profile.batchOf({1, 2}), nullptr);
    queue.push(profile.batchOf({3}), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !queue.busy(); }, 30));
    for (uint32_t parent = 1; parent <= 3; ++parent)
        EXPECT_EQ(profile.itemsOf(parent), static_cast<size_t>(kFeedItems)) << parent;
}

// While a span of adds holds the index's write lock, a write from another
// thread (the update agent deletes the rows of revised items) ends the
// span: it waits for a commit, not for the rest of the span (an hour
// here), and what the span held is found after it.
TEST(SearchIndexQueue, AnotherThreadsWriteEndsTheSpan) {
    // The program's connections wait for a lock held elsewhere (minutes);
    // the tests' default fails at once.
    struct BusyTimeout {
        float before = xsqlite::getDefaultBusyTimeout();
        BusyTimeout() { xsqlite::setDefaultBusyTimeout(180); }
        ~BusyTimeout() { xsqlite::setDefaultBusyTimeout(before); }
    } busyTimeout;
    QueueProfile profile;
    profile.manager->open();
    SearchIndexQueue queue(profile.manager.get(), 100, int64_t{3600} * 1000000000);
    SearchIndexQueue::Batch batch = profile.batchOf({1, 2});
    const uint32_t gone = batch[0].items[0]->getItemId();
    queue.push(std::move(batch), nullptr);
    // The span's transaction holds the adds (and the write lock) now.
    ASSERT_TRUE(waitUntil([&] { return profile.manager->completed() == 1; }));
    ASSERT_EQ(profile.itemsOf(2), 0u);
    auto deleted = std::async(std::launch::async, [&] { profile.index->deleteItems({gone}); });
    const bool promptly = deleted.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Lets the delete in, so that the test ends either way.
    if (!promptly) queue.finish();
    deleted.get();
    EXPECT_TRUE(promptly) << "the delete waited for the span's end";
    EXPECT_TRUE(waitUntil([&] { return !queue.busy(); }, 30));
    EXPECT_EQ(profile.hits(QueueProfile::wordOf(1, 0)), 0u);
    EXPECT_EQ(profile.itemsOf(1), static_cast<size_t>(kFeedItems - 1));
    EXPECT_EQ(profile.itemsOf(2), static_cast<size_t>(kFeedItems));
}

}  // namespace
}  // namespace channels_test
