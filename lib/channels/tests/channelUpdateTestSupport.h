/*
 * Builds an isolated world for channel update tests and lets them watch what happens in it.
 * UpdateProfile sets up folders, archive and manager in that order and attaches a SafeRecorder
 * before anything can start. Channel files are written with writeChannel, start blocks until the
 * manager is active, and results are then read from the recorder or from the stored feed. Since
 * events come from other threads, waitUntil is the way to wait for them, and the recorder guards
 * its data with one mutex.
 */
#pragma once
// A temporary profile with an archive, a channel manager that runs its
// threads, feed servers on 127.0.0.1, and a listener that records what the
// threads raise (events arrive on the scheduler and agent threads).

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelEvents.h"
#include "channels/channelManager.h"
#include "config/store.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace channels_test {

using Server = testing_support::LoopbackHttpServer;

// Polls until the condition holds or the time is up; the result says which.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 20) {
    // Whole milliseconds keep fractions of a second: 0.5 becomes 500 ms. The steady clock keeps
    // the wait unaffected by changes of the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, so a condition that came true during the final sleep still counts. With zero
    // seconds the condition is still tested once.
    return condition();
}

// An RSS document with the given item numbers.
inline std::string rssFeed(const std::string& title, const std::vector<int>& items) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                      "</title><link>http://example.org/</link><description>d</description>";
    for (int i : items) {
        // Title and number alone decide guid and link, so a repeated call yields the same items:
        // "A" with {1, 2} gives guids A-1 and A-2. The title goes in unescaped and must hold no
        // XML markup characters.
        const std::string n = std::to_string(i);
        xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
               "</link><guid>" + title + "-" + n + "</guid><description>Body " + n + "</description></item>";
    }
    return xml + "</channel></rss>";
}

class SafeRecorder : public channels::EventListener {
public:
    SafeRecorder() : channels::EventListener("SafeRecorder") {}
    void onEvent(const channels::Event& event) override {
        // Held for the whole event, so a reader that sees a kind counted also finds its details
        // recorded.
        std::lock_guard<std::mutex> guard(mutex_);
        kinds_[event.getKind()]++;
        // The casts are separate tests, not a chain, because one event can belong in several
        // records.
        if (auto* e = dynamic_cast<const channels::ChannelEvent*>(&event)) {
            perChannel_[{e->getChannel(), event.getKind()}]++;
        }
        if (auto* e = dynamic_cast<const channels::EndChannelUpdateEvent*>(&event)) {
            if (!e->isUpdatedOk()) failedEnds_++;
            // Ids from successive updates of a channel merge here, and an id named twice is kept
            // once.
            std::set<uint32_t>& ids = endIds_[e->getChannel()];
            ids.insert(e->getNewItemIds().begin(), e->getNewItemIds().end());
        }
        if (auto* e = dynamic_cast<const channels::ChannelErrorEvent*>(&event))
            errors_.push_back(e->getMessage() + " | " + e->getAdditionalInfo());
        if (auto* e = dynamic_cast<const channels::ErrorEvent*>(&event))
            errors_.push_back(e->getMessage() + " | " + e->getAdditionalInfo());
        if (auto* e = dynamic_cast<const channels::InfoMsgEvent*>(&event)) infos_.push_back(e->getMessage());
        if (auto* e = dynamic_cast<const channels::ChannelFeedUrlChangedEvent*>(&event))
            urlChanges_.push_back(e->getNewUrl().toString() + (e->isXmlRedirect() ? " (xml)" : ""));
    }
    size_t count(const std::string& kind) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = kinds_.find(kind);
        // Looks up with find because operator[] would insert an entry; a kind never seen counts as
        // 0.
        return it == kinds_.end() ? 0 : it->second;
    }
    size_t count(channels::Channel* channel, const std::string& kind) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = perChannel_.find({channel, kind});
        return it == perChannel_.end() ? 0 : it->second;
    }
    size_t failedEnds() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return failedEnds_;
    }
    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return errors_;
    }
    std::vector<std::string> infos() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return infos_;
    }
    // The new items' ids the channel's end events named, all together.
    std::set<uint32_t> endedWithNewItems(channels::Channel* channel) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = endIds_.find(channel);
        return it == endIds_.end() ? std::set<uint32_t>() : it->second;
    }
    std::vector<std::string> urlChanges() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return urlChanges_;
    }
    bool hasInfo(const std::string& text) const {
        // Works on the copy infos() returns. Taking the lock here as well would deadlock, since
        // the mutex is not recursive.
        for (const std::string& info : infos())
            if (info == text) return true;
        return false;
    }
    bool hasError(const std::string& part) const {
        for (const std::string& error : errors())
            if (error.find(part) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, size_t> kinds_;
    // Channels serve as keys by address only and are not dereferenced here.
    std::map<std::pair<channels::Channel*, std::string>, size_t> perChannel_;
    size_t failedEnds_ = 0;
    std::map<channels::Channel*, std::set<uint32_t>> endIds_;
    std::vector<std::string> errors_;
    std::vector<std::string> infos_;
    std::vector<std::string> urlChanges_;
};

// Counts the requests a server handles at once.
struct ConcurrencyGauge {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        const int n = ++now;
        int seen = most.load();
        // A failed exchange reloads seen. With n = 3 and seen = 2, if another thread stores 4
        // first, seen becomes 4 and the loop ends without lowering the peak.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

template <class Manager = channels::ChannelManager>
struct UpdateProfile {
    // Declared first, so it is destroyed last. The manager holds pointers to debug and recorder,
    // which must outlive it.
    testing_support::TempDir dir;
    tools::DirPath channelsDir;
    tools::DirPath logsDir;
    config::MemoryStore debug{"debug.ini"};
    SafeRecorder recorder;
    std::unique_ptr<Manager> manager;

    UpdateProfile() {
        channelsDir = tools::DirPath(dir.path() + "/Channels/");
        logsDir = tools::DirPath(dir.path() + "/Logs/");
        tools::createDirectory(channelsDir);
        tools::createDirectory(logsDir);
        archive::DatabaseConn::registerSqlFunctions();
        archive2::createArchiveDb(tools::FilePath(archivePath())).reset();
        manager = std::make_unique<Manager>(channelsDir, logsDir, nullptr);
        manager->setDebugStore(&debug);
        manager->setArchiveDatabasePath(tools::FilePath(archivePath()));
        manager->addHandler(&recorder);
    }
    ~UpdateProfile() { stop(); }
    // May be called early by a test; the destructor's second call then finds no manager and
    // returns.
    void stop() {
        if (!manager) return;
        if (manager->getState() == channels::ChannelManager::INACTIVE) {
            // Never started: stop would leave the channels alone.
            manager->setState(channels::ChannelManager::STARTING);
            manager->setState(channels::ChannelManager::ACTIVE);
        }
        // The recorder stays attached while the threads end, so events raised during the stop are
        // still recorded.
        manager->stop(10, nullptr);
        manager->removeHandler(&recorder);
        manager.reset();
    }
    std::string archivePath() const { return dir.file("archive.db"); }
    // A channel file for the feed URL; extra lines go into [Settings].
    void writeChannel(const std::string& name, const std::string& url, const std::string& settings = std::string()) {
        // Settings must be complete lines: "A=1\n" yields a [Settings] heading followed by A=1.
        // Without any, the heading is left out.
        dir.write("Channels/" + name + ".channel",
                  "[Config]\nRssChannelUrl=" + url + "\n" + (settings.empty() ? "" : "[Settings]\n" + settings));
    }
    void start(int concurrency = 4) {
        manager->start(1, concurrency, false);
        // A failed assertion only leaves start, not the calling test, which goes on unless it
        // checks for the failure.
        ASSERT_TRUE(waitUntil([&] { return manager->getState() == channels::ChannelManager::ACTIVE; }));
    }
    channels::Channel* channelWithUrlPart(const std::string& part) const {
        // The first match wins, so the part should occur in one channel's URL only.
        for (channels::Channel* channel : manager->getChannels())
            if (channel->getFeedUrl().toString().find(part) != std::string::npos) return channel;
        return nullptr;
    }
    // The items of the channel's last stored feed.
    size_t storedItems(const channels::Channel* channel) const {
        archive2::ArchiveDb* db = archive2::getArchiveDb(tools::FilePath(archivePath()));
        std::unique_ptr<archive::Feed> feed = db->loadLastFeedForParent(channel->getLocalChannelId(), false);
        // 0 means either no stored feed or a feed without items.
        return feed ? feed->getItems().size() : 0;
    }
};

}  // namespace channels_test
