#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "archive2/workpadItem.h"
#include "channels/channelDesktop.h"
#include "channels/rssChannel.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "platform/event.h"
#include "shared/channelDesktopSettings.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace feedEngine;

// Without a started thread the queue keeps what it is given, in serving
// order.
std::vector<std::string> queued(ArchiveDbWorkerThread& thread) {
    std::ostringstream out;
    thread.dump(out, "");
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(ArchiveDbWorkerThread, CountRequestsOfOneChannelCollapseIntoOne) {
    ArchiveDbWorkerThread thread;
    channels::RssChannel rss(nullptr);
    channels::Channel* channel = &rss;
    for (int i = 0; i < 3; ++i) thread.queueRequest(std::make_unique<CountUnviewedFeedItemsArchiveDbRequest>(channel));
    EXPECT_EQ(thread.queueSize(), 1u);
    EXPECT_TRUE(thread.isCountUnviewedPending(channel));

    // Once the worker has taken it, the next refresh queues again (the
    // request itself fails here: no archive is set).
    thread.start(nullptr, 0, false);
    for (int i = 0; i < 500 && thread.isCountUnviewedPending(channel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(thread.isCountUnviewedPending(channel));
    thread.stop(10, false);
    // A stopped worker refuses it, so it is not pending either.
    EXPECT_FALSE(thread.queueRequest(std::make_unique<CountUnviewedFeedItemsArchiveDbRequest>(channel)));
    EXPECT_FALSE(thread.isCountUnviewedPending(channel));
}

TEST(ArchiveDbWorkerThread, RequestsRunByPriorityThenOrder) {
    ArchiveDbWorkerThread thread;
    thread.queueRequest(std::make_unique<CountUnviewedFeedItemsArchiveDbRequest>(nullptr));
    thread.queueRequest(std::make_unique<MarkFeedItemAsViewedArchiveDbRequest>(nullptr, 7, false, false));
    thread.queueRequest(std::make_unique<DeleteChannelArchiveDbRequest>(nullptr));
    thread.queueRequest(std::make_unique<SaveWorkpadItemsArchiveDbRequest>("G", std::vector<archive2::WorkpadItem>{}));
    thread.queueRequest(std::make_unique<ImportViewedItemsStateArchiveDbRequest>(
        nullptr, std::set<std::string>{}, std::set<std::string>{}, std::set<std::string>{}, std::set<std::string>{}));
    const std::vector<std::string> lines = queued(thread);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("[DeleteChannelArchiveDbRequest:"), std::string::npos);
    EXPECT_NE(lines[1].find("[SaveWorkpadItemsArchiveDbRequest:G]"), std::string::npos);
    EXPECT_NE(lines[2].find("[ImportViewedItemsStateArchiveDbRequest:"), std::string::npos);
    EXPECT_NE(lines[3].find("[MarkFeedItemAsViewedArchiveDbRequest:"), std::string::npos);
    EXPECT_NE(lines[3].find(":7:0]"), std::string::npos);
    EXPECT_NE(lines[4].find("[CountUnviewedFeedItemsArchiveDbRequest:"), std::string::npos);
    thread.clearQueue();
}

std::vector<std::pair<intptr_t, uint32_t>> completions;
void recordCompletion(const CompletionTarget& target, const ArchiveDbWorkerThreadRequest&) {
    completions.emplace_back(target.window, target.message);
}

TEST(ArchiveDbWorkerThread, ImportKeepsTheStateOfItemsNotYetArchivedAndTellsTheWindow) {
    testing_support::TempDir dir;
    std::unique_ptr<archive2::ArchiveDb> archive = archive2::createArchiveDb(tools::FilePath(dir.file("archive.db")));
    channels::RssChannel rss(nullptr);
    completions.clear();
    setCompletionPoster(&recordCompletion);
    ImportViewedItemsStateArchiveDbRequest::setNotifyWindow(5);

    ImportViewedItemsStateArchiveDbRequest request(&rss, {"seen-1"}, {"unseen-1"}, {"http://a.example/1"}, {});
    request.execute(*archive);
    EXPECT_TRUE(request.getChangedToViewed().empty());
    EXPECT_TRUE(request.getChangedToUnviewed().empty());
    archive2::TextSet viewedIds, unviewedIds, viewedUrls, unviewedUrls;
    archive->getDeferredViewedItemInfo(rss.getLocalChannelId(), viewedIds, unviewedIds, viewedUrls, unviewedUrls,
                                       false);
    EXPECT_EQ(viewedIds, archive2::TextSet{"seen-1"});
    EXPECT_EQ(unviewedIds, archive2::TextSet{"unseen-1"});
    EXPECT_EQ(viewedUrls, archive2::TextSet{"http://a.example/1"});
    EXPECT_TRUE(unviewedUrls.empty());

    // Nothing to import still runs through and tells the window.
    ImportViewedItemsStateArchiveDbRequest empty(&rss, {}, {}, {}, {});
    empty.execute(*archive);
    EXPECT_EQ(completions, (std::vector<std::pair<intptr_t, uint32_t>>{{5, 33164}, {5, 33164}}));
    ImportViewedItemsStateArchiveDbRequest::setNotifyWindow(0);
    setCompletionPoster(nullptr);
}


// Holds the worker until the test lets it go, so that what is queued
// behind it is still waiting when the stop comes.
class HeldRequest : public ArchiveDbWorkerThreadRequest {
public:
    HeldRequest(platform::Event& running, platform::Event& release)
        : ArchiveDbWorkerThreadRequest("[HeldRequest]", 100), running_(running), release_(release) {}
    void execute(archive2::ArchiveDb&) override {
        running_.set();
        release_.wait(-1);
    }

private:
    platform::Event& running_;
    platform::Event& release_;
};

// The marks the user made (and was answered for) before the stop are
// written by it, whether the stop comes from stop() or from the owner's
// shutdown event; what comes after the stop is refused, never lost quietly.
TEST(ArchiveDbWorkerThread, AStopRunsTheMarksQueuedBeforeIt) {
    for (const bool byEvent : {false, true}) {
        SCOPED_TRACE(byEvent ? "the shutdown event" : "stop()");
        testing_support::TempDir dir;
        const std::string path = dir.file("archive.db");
        std::unique_ptr<archive2::ArchiveDb> archive = archive2::createArchiveDb(tools::FilePath(path));
        ArchiveDbWorkerThread::setArchivePath(path);
        ArchiveDbWorkerThread thread;
        platform::Event shutdown(platform::Event::Reset::Manual, false);
        thread.start(&shutdown, 0, false);
        platform::Event running, release;
        ASSERT_TRUE(thread.queueRequest(std::make_unique<HeldRequest>(running, release)));
        ASSERT_TRUE(running.wait(10000));
        for (uint32_t id = 1; id <= 5; ++id)
            ASSERT_TRUE(thread.queueRequest(std::make_unique<MarkFeedItemAsViewedArchiveDbRequest>(nullptr, id, true, false)));
        ASSERT_TRUE(thread.queueRequest(
            std::make_unique<MarkFeedItemsAsViewedArchiveDbRequest>(nullptr, std::set<uint32_t>{6, 7}, true)));
        std::thread stopper([&] {
            if (byEvent) {
                shutdown.set();
                thread.threadHandle()->wait(30000);
            } else {
                thread.stop(30, false);
            }
        });
        // The stop is under way: nothing new is taken.
        for (int i = 0; i < 500 && thread.queueRequest(std::make_unique<MarkFeedItemAsViewedArchiveDbRequest>(
                                        nullptr, 100 + i, true, false));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        release.set();
        stopper.join();
        EXPECT_FALSE(thread.isRunning());
        EXPECT_EQ(thread.queueSize(), 0u);
        for (uint32_t id = 1; id <= 7; ++id) EXPECT_TRUE(archive->isViewedItem(id)) << id;
        ArchiveDbWorkerThread::setArchivePath("");
    }
}

// A channel whose new-item marks are cleared through the worker, as the
// program's services clear them, on an archive file of its own.
class ClearedNewItems {
public:
    ClearedNewItems() : path_(dir_.file("archive.db")), archive_(archive2::createArchiveDb(tools::FilePath(path_))) {
        ArchiveDbWorkerThread::setArchivePath(path_);
        rss_.assignLocalChannelId();
        shared::ChannelDesktopServices services;
        const std::string path = path_;
        services.archive = [path] { return archive2::getArchiveDb(tools::FilePath(path)); };
        services.queueNewItemsSave = [this](shared::ChannelDesktopSettings& settings) {
            return thread.queueRequest(
                std::make_unique<SaveNewFeedItemsArchiveDbRequest>(channels::getDesktopSettingsChannel(settings)));
        };
        shared::setChannelDesktopServices(services);
    }
    ~ClearedNewItems() {
        thread.stop(10, false);
        shared::setChannelDesktopServices(shared::ChannelDesktopServices());
        channels::forgetChannelDesktopSettings(&rss_);
        ArchiveDbWorkerThread::setArchivePath("");
    }

    channels::Channel* channel() { return &rss_; }
    shared::ChannelDesktopSettings& desktop() { return channels::getChannelDesktopSettings(rss_); }
    // Items with these ids arrive in an update.
    void arrive(std::initializer_list<uint32_t> ids) {
        std::vector<std::unique_ptr<archive::Item>> owned;
        std::vector<const archive::Item*> items;
        for (uint32_t id : ids) {
            owned.push_back(std::make_unique<archive::Item>());
            owned.back()->setItemId(id);
            items.push_back(owned.back().get());
        }
        desktop().addNewFeedItems(items, 1700000000);
    }
    // The channel's rows in the file.
    std::set<uint32_t> stored() {
        archive2::ItemIdSet ids;
        archive_->getNewItems(rss_.getLocalChannelId(), ids);
        return std::set<uint32_t>(ids.begin(), ids.end());
    }

    ArchiveDbWorkerThread thread;

private:
    testing_support::TempDir dir_;
    std::string path_;
    std::unique_ptr<archive2::ArchiveDb> archive_;
    channels::RssChannel rss_{nullptr};
};

// Opening a channel's window clears its new-item marks without waiting for
// the file: the worker writes the set later, as it stands then. Two opens
// before it runs write once, and items that arrived in between stay new in
// the file as in memory (a set taken at the clear would drop them).
TEST(ArchiveDbWorkerThread, ClearedNewItemsAreWrittenAsTheSetStandsWhenTheWorkerGetsToThem) {
    ClearedNewItems channel;
    channel.thread.start(nullptr, 0, false);
    channel.arrive({11, 12, 13});
    ASSERT_EQ(channel.stored(), (std::set<uint32_t>{11, 12, 13}));

    platform::Event running, release;
    ASSERT_TRUE(channel.thread.queueRequest(std::make_unique<HeldRequest>(running, release)));
    ASSERT_TRUE(running.wait(10000));
    channel.desktop().clearNewFeedItems(false);
    channel.desktop().clearNewFeedItems(false);
    EXPECT_EQ(channel.thread.queueSize(), 1u) << "the second open's clear joins the first";
    EXPECT_TRUE(channel.thread.isNewItemsSavePending(channel.channel()));
    EXPECT_TRUE(channel.desktop().getNewFeedItems().empty());
    channel.arrive({14});
    EXPECT_EQ(channel.stored(), (std::set<uint32_t>{14})) << "the update writes its own set";

    release.set();
    ASSERT_TRUE(channel.thread.waitForQueuedRequests(30));
    EXPECT_FALSE(channel.thread.isNewItemsSavePending(channel.channel()));
    EXPECT_EQ(channel.stored(), (std::set<uint32_t>{14}));

    // Once written, the next open queues again.
    channel.desktop().clearNewFeedItems(false);
    ASSERT_TRUE(channel.thread.waitForQueuedRequests(30));
    EXPECT_TRUE(channel.stored().empty());
}

// The program stops right after the open: the clear still queued is written
// by the stop, whether the stop comes from stop() or from the shutdown
// event; a clear the stopping worker refuses is written at once by the
// caller.
TEST(ArchiveDbWorkerThread, AStopWritesTheClearedNewItemsQueuedBeforeIt) {
    for (const bool byEvent : {false, true}) {
        SCOPED_TRACE(byEvent ? "the shutdown event" : "stop()");
        ClearedNewItems channel;
        platform::Event shutdown(platform::Event::Reset::Manual, false);
        channel.thread.start(&shutdown, 0, false);
        channel.arrive({21, 22});
        platform::Event running, release;
        ASSERT_TRUE(channel.thread.queueRequest(std::make_unique<HeldRequest>(running, release)));
        ASSERT_TRUE(running.wait(10000));
        channel.desktop().clearNewFeedItems(false);
        std::thread stopper([&] {
            if (byEvent) {
                shutdown.set();
                channel.thread.threadHandle()->wait(30000);
            } else {
                channel.thread.stop(30, false);
            }
        });
        for (int i = 0; i < 500 && channel.thread.queueRequest(std::make_unique<MarkFeedItemAsViewedArchiveDbRequest>(
                                       nullptr, 100 + i, true, false));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(channel.stored(), (std::set<uint32_t>{21, 22})) << "still held";
        release.set();
        stopper.join();
        EXPECT_FALSE(channel.thread.isRunning());
        EXPECT_TRUE(channel.stored().empty());

        channel.arrive({23});
        ASSERT_EQ(channel.stored(), (std::set<uint32_t>{23}));
        channel.desktop().clearNewFeedItems(false);
        EXPECT_TRUE(channel.stored().empty()) << "refused by the stopped worker, written by the caller";
        EXPECT_FALSE(channel.thread.isNewItemsSavePending(channel.channel()));
    }
}

// A sync save reads the archive once what was queued before it has run:
// the workpad item a person sent a moment before, held up behind a slow
// request, is in the archive when the wait returns. A worker that does not
// run is not waited for.
TEST(ArchiveDbWorkerThread, AWaitEndsOnceTheRequestsQueuedBeforeItHaveRun) {
    testing_support::TempDir dir;
    const std::string path = dir.file("archive.db");
    std::unique_ptr<archive2::ArchiveDb> archive = archive2::createArchiveDb(tools::FilePath(path));
    ArchiveDbWorkerThread::setArchivePath(path);
    ArchiveDbWorkerThread thread;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.waitForQueuedRequests(30)) << "not started";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

    thread.start(nullptr, 0, false);
    platform::Event running, release;
    ASSERT_TRUE(thread.queueRequest(std::make_unique<HeldRequest>(running, release)));
    ASSERT_TRUE(running.wait(10000));
    ASSERT_TRUE(thread.queueRequest(std::make_unique<SaveWorkpadItemsArchiveDbRequest>(
        "PAD", std::vector<archive2::WorkpadItem>{archive2::WorkpadItem(
                   "http://one/", tools::TextVal("One", 1), tools::TextVal("", 0), tools::TextVal("", 0), {}, "G-1",
                   "item-1")})));
    EXPECT_FALSE(thread.waitForQueuedRequests(0.2)) << "still held";
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set();
    });
    EXPECT_TRUE(thread.waitForQueuedRequests(30));
    std::vector<archive2::WorkpadItem> items;
    archive->loadWorkpadItems("PAD", items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].getUrl(), "http://one/");
    releaser.join();
    thread.stop(10, false);
    EXPECT_FALSE(thread.waitForQueuedRequests(30)) << "stopped";
    ArchiveDbWorkerThread::setArchivePath("");
}

}  // namespace
