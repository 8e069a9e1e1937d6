#include "config/delayedSave.h"
#include "config/exception.h"
#include "config/iniFileStore.h"
#include "config/storeStats.h"
#include "platform/event.h"
#include "testing/killedChild.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <csignal>
#include <memory>

using config::IniFileStore;
using config::internal::delayedSaveWorker;
using testing_support::TempDir;

namespace {

// Time that moves only when the test says so. The worker's pause between
// checks returns after a moment of real time, so every pause that begins
// after a change of time has looked at the queue with the new time.
class FakeClock : public config::internal::DelayedSaveClock {
public:
    int64_t now() override { return now_.load(); }
    void pause(platform::Event& stop, platform::Event*) override {
        ++pauses_;
        stop.wait(2);
    }
    void set(int64_t seconds) { now_ = seconds; }
    // Returns once the worker has checked the queue at the current time
    // (only while something is queued: an empty queue needs no checks).
    void waitForCheck() {
        const int target = pauses_.load() + 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pauses_.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<int64_t> now_{1'000'000};
    std::atomic<int> pauses_{0};
};

// Counts the file writes of an INI store.
class CountingStore : public IniFileStore {
public:
    ~CountingStore() override { detachFromDelayedSave(); }
    int writes() const { return writes_.load(); }
    std::thread::id lastWriter() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastWriter_;
    }

protected:
    void commitSaveStream(std::ostringstream& stream) override {
        IniFileStore::commitSaveStream(stream);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastWriter_ = std::this_thread::get_id();
        }
        ++writes_;
    }

private:
    std::atomic<int> writes_{0};
    std::mutex mutex_;
    std::thread::id lastWriter_;
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class DelayedSave : public ::testing::Test {
protected:
    void SetUp() override {
        delayedSaveWorker().setClock(&clock);
        config::Store::setDefaultDelayedSaveInterval(5);
    }
    void TearDown() override {
        config::stopDelayedSaveWorkerThread(-1);
        delayedSaveWorker().setClock(nullptr);
        config::Store::setDefaultDelayedSaveInterval(0);
    }
    // An auto-saved store with the process default interval.
    void prepare(CountingStore& store, const std::string& path) {
        store.saveAs(path, true);
        store.setAutoSave(true);
        store.setDelayedSaveInterval(true, -1);
    }

    FakeClock clock;
    TempDir dir;
};

}  // namespace

TEST_F(DelayedSave, ABurstOfChangesIsWrittenOnceWhenTheIntervalHasPassed) {
    CountingStore store;
    prepare(store, dir.file("config.ini"));
    config::startDelayedSaveWorkerThread(nullptr);
    const int64_t start = clock.now();
    store.setVal("S", "first", "1");
    clock.set(start + 1);
    store.setVal("S", "second", "2");
    EXPECT_EQ(delayedSaveWorker().queueLength(), 1u);  // queued once
    clock.set(start + 4);
    clock.waitForCheck();
    EXPECT_EQ(store.writes(), 1);  // only saveAs so far
    clock.set(start + 5);
    // The file is in place a moment after the write, when its batch ends.
    ASSERT_TRUE(eventually([&] {
        return testing_support::readFile(dir.file("config.ini")) == "[S]\r\nfirst=1\r\nsecond=2\r\n";
    }));
    EXPECT_EQ(store.writes(), 2);
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(delayedSaveWorker().queueLength(), 0u);
}

TEST_F(DelayedSave, TenChangesUnderOneTokenGiveOneWrite) {
    CountingStore store;
    prepare(store, dir.file("config.ini"));
    store.setDelayedSaveInterval(false, 0);  // direct saves: the token alone batches
    {
        config::WriteLockedStoreSection section(store, "Options");
        for (int i = 0; i < 10; ++i) section->setInt(std::string("k") + std::to_string(i), i);
        EXPECT_EQ(store.writes(), 1);
    }
    EXPECT_EQ(store.writes(), 2);
    // The same through the delayed worker: one request, one write.
    store.setDelayedSaveInterval(true, -1);
    config::startDelayedSaveWorkerThread(nullptr);
    {
        config::ScopedDeferSave token(store);
        for (int i = 0; i < 10; ++i) store.setInt("Options", std::string("k") + std::to_string(i), i + 1);
    }
    EXPECT_EQ(delayedSaveWorker().queueLength(), 1u);
    clock.set(clock.now() + 5);
    ASSERT_TRUE(eventually([&] { return store.writes() == 3; }));
    EXPECT_EQ(delayedSaveWorker().queueLength(), 0u);
}

TEST_F(DelayedSave, LaterRequestsWaitBehindTheFirst) {
    CountingStore slow, quick;
    prepare(slow, dir.file("slow.ini"));
    prepare(quick, dir.file("quick.ini"));
    quick.setDelayedSaveInterval(true, 2);
    config::startDelayedSaveWorkerThread(nullptr);
    const int64_t start = clock.now();
    slow.setVal("S", "k", "1");   // due at +5
    quick.setVal("S", "k", "1");  // due at +2, but behind slow
    clock.set(start + 3);
    clock.waitForCheck();
    EXPECT_EQ(quick.writes(), 1);
    clock.set(start + 5);
    ASSERT_TRUE(eventually([&] { return slow.writes() == 2 && quick.writes() == 2; }));
}

TEST_F(DelayedSave, AFailedSaveIsRetriedEveryTenSeconds) {
    CountingStore store;
    const std::string folder = dir.file("later");
    std::filesystem::create_directory(folder);
    prepare(store, folder + "/config.ini");
    std::filesystem::remove_all(folder);
    config::startDelayedSaveWorkerThread(nullptr);
    const int64_t start = clock.now();
    store.setVal("S", "k", "v");
    clock.set(start + 5);  // fails: the folder is gone
    clock.waitForCheck();
    EXPECT_EQ(delayedSaveWorker().queueLength(), 1u);  // queued again
    EXPECT_EQ(store.writes(), 1);
    EXPECT_TRUE(store.isDirty());
    std::filesystem::create_directory(folder);
    clock.set(start + 14);
    clock.waitForCheck();
    EXPECT_EQ(store.writes(), 1);
    clock.set(start + 15);  // the retry
    ASSERT_TRUE(eventually([&] { return store.writes() == 2; }));
    EXPECT_FALSE(store.isDirty());
}

TEST_F(DelayedSave, PauseWritesEverythingAndSavesAtOnceUntilResumed) {
    CountingStore a, b;
    prepare(a, dir.file("a.ini"));
    prepare(b, dir.file("b.ini"));
    config::startDelayedSaveWorkerThread(nullptr);
    a.setVal("S", "k", "1");
    b.setVal("S", "k", "1");
    EXPECT_EQ(delayedSaveWorker().queueLength(), 2u);
    EXPECT_TRUE(config::pauseDelayedSaveWorkerThread(60).empty());
    EXPECT_EQ(a.writes(), 2);
    EXPECT_EQ(b.writes(), 2);

    a.setVal("S", "k", "2");  // paused: written at once, on this thread
    EXPECT_EQ(a.writes(), 3);
    EXPECT_EQ(a.lastWriter(), std::this_thread::get_id());

    config::resumeDelayedSaveWorkerThread();
    a.setVal("S", "k", "3");
    EXPECT_EQ(a.writes(), 3);
    EXPECT_EQ(delayedSaveWorker().queueLength(), 1u);
}

TEST_F(DelayedSave, TheShutdownEventWritesEveryQueuedStoreAndEndsTheThread) {
    platform::Event shutdown(platform::Event::Reset::Manual, false);
    CountingStore a, b;
    prepare(a, dir.file("a.ini"));
    prepare(b, dir.file("b.ini"));
    config::startDelayedSaveWorkerThread(&shutdown);
    a.setVal("S", "k", "1");
    b.setVal("S", "k", "1");
    shutdown.set();
    ASSERT_TRUE(eventually([&] { return !delayedSaveWorker().isRunning(); }));
    EXPECT_EQ(a.writes(), 2);
    EXPECT_EQ(b.writes(), 2);
    EXPECT_TRUE(config::stopDelayedSaveWorkerThread(0).empty());  // returns at once
    // With the thread ended, saves are direct again.
    a.setVal("S", "k", "2");
    EXPECT_EQ(a.writes(), 3);
}

TEST_F(DelayedSave, StopReportsTheStoresItCouldNotWrite) {
    CountingStore good, bad;
    prepare(good, dir.file("good.ini"));
    const std::string folder = dir.file("gone");
    std::filesystem::create_directory(folder);
    prepare(bad, folder + "/bad.ini");
    std::filesystem::remove_all(folder);
    config::startDelayedSaveWorkerThread(nullptr);
    good.setVal("S", "k", "1");
    bad.setVal("S", "k", "1");
    const std::vector<std::string> failed = config::stopDelayedSaveWorkerThread(-1);
    EXPECT_EQ(failed, (std::vector<std::string>{folder + "/bad.ini"}));
    EXPECT_EQ(good.writes(), 2);
    EXPECT_TRUE(bad.isDirty());
    EXPECT_FALSE(bad.hasDeferSaves());
}

TEST_F(DelayedSave, WithoutTheThreadSavesAreDirectAndQueueingIsRefused) {
    CountingStore store;
    prepare(store, dir.file("config.ini"));
    store.setVal("S", "k", "v");  // positive interval, thread not started
    EXPECT_EQ(store.writes(), 2);
    try {
        delayedSaveWorker().queueStore(&store, clock.now());
        FAIL() << "queued without a thread";
    } catch (const config::Exception& e) {
        EXPECT_STREQ(e.what(), "The DelayedSave worker thread is not running.");
    }
    EXPECT_FALSE(store.hasDeferSaves());
}

TEST_F(DelayedSave, AStoreDestroyedWhileQueuedLeavesTheQueue) {
    config::startDelayedSaveWorkerThread(nullptr);
    {
        CountingStore store;
        prepare(store, dir.file("config.ini"));
        store.setVal("S", "k", "v");
        EXPECT_EQ(delayedSaveWorker().queueLength(), 1u);
    }
    EXPECT_EQ(delayedSaveWorker().queueLength(), 0u);
    // The worker goes on with other stores as before.
    CountingStore other;
    prepare(other, dir.file("other.ini"));
    other.setVal("S", "k", "v");
    clock.set(clock.now() + 5);
    ASSERT_TRUE(eventually([&] { return other.writes() == 2; }));
}

// What the worker saves in one go reaches the disk with a flush per batch,
// not per file: a process killed right after the worker has written its
// batch (here, after a stop that writes every queued store) still finds
// every file new and whole, with nothing left beside them.
TEST_F(DelayedSave, WhatABatchWroteSurvivesAKillRightAfterIt) {
    constexpr int kStores = 40;
    for (int n = 0; n < kStores; ++n) {
        IniFileStore store;
        store.setVal("S", "k", "old");
        store.saveAs(dir.file("s" + std::to_string(n) + ".ini"), true);
    }
    const testing_support::ChildOutcome outcome = testing_support::runInChildKilledAfter(
        [&] {
            config::startDelayedSaveWorkerThread(nullptr);
            std::vector<std::unique_ptr<IniFileStore>> stores;
            for (int n = 0; n < kStores; ++n) {
                auto store = std::make_unique<IniFileStore>();
                store->load(tools::FilePath(dir.file("s" + std::to_string(n) + ".ini")));
                store->setAutoSave(true);
                store->setDelayedSaveInterval(true, -1);
                store->setVal("S", "k", "new " + std::to_string(n));
                stores.push_back(std::move(store));
            }
            if (delayedSaveWorker().queueLength() != kStores) return 3;
            if (!config::stopDelayedSaveWorkerThread(-1).empty()) return 4;
            ::raise(SIGKILL);
            return 0;
        },
        std::chrono::microseconds(-1));
    ASSERT_FALSE(outcome.exitedZero);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, static_cast<size_t>(kStores));
    for (int n = 0; n < kStores; ++n)
        EXPECT_EQ(testing_support::readFile(dir.file("s" + std::to_string(n) + ".ini")),
                  "[S]\r\nk=new " + std::to_string(n) + "\r\n");
}

// How long each queued save waited goes into the statistics once per
// request: when the worker saves the store, when the store goes while still
// queued, and again for a failed save queued once more.
TEST_F(DelayedSave, EachQueuedSaveAddsItsWaitOnce) {
    config::internal::ElapsedStat& waits = config::internal::deferredSaveStat();
    config::startDelayedSaveWorkerThread(nullptr);
    CountingStore a, b;
    prepare(a, dir.file("a.ini"));
    prepare(b, dir.file("b.ini"));
    const uint64_t samples = waits.samples.load();
    const int64_t nanos = waits.nanos.load();
    a.setVal("S", "k", "1");
    a.setVal("S", "k", "2");  // already queued: no second request
    b.setVal("S", "k", "1");
    EXPECT_EQ(delayedSaveWorker().queueLength(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.set(clock.now() + 5);
    ASSERT_TRUE(eventually([&] { return a.writes() == 2 && b.writes() == 2; }));
    ASSERT_TRUE(eventually([&] { return waits.samples.load() == samples + 2; }));
    // Each waited at least the pause before the clock moved.
    EXPECT_GE(waits.nanos.load() - nanos, 2 * 20'000'000);
    {
        CountingStore gone;
        prepare(gone, dir.file("gone.ini"));
        gone.setVal("S", "k", "1");
        EXPECT_EQ(delayedSaveWorker().queueLength(), 1u);
    }
    EXPECT_EQ(delayedSaveWorker().queueLength(), 0u);
    EXPECT_EQ(waits.samples.load(), samples + 3);
    // A save that fails is queued again: a request of its own.
    CountingStore failing;
    std::filesystem::create_directories(dir.file("sub"));
    prepare(failing, dir.file("sub/failing.ini"));
    failing.setVal("S", "k", "1");
    std::filesystem::remove_all(dir.file("sub"));
    clock.set(clock.now() + 5);
    ASSERT_TRUE(eventually([&] { return waits.samples.load() == samples + 4; }));
    ASSERT_TRUE(eventually([&] { return delayedSaveWorker().queueLength() == 1u; }));
    std::filesystem::create_directories(dir.file("sub"));
    clock.set(clock.now() + 10);
    ASSERT_TRUE(eventually([&] { return failing.writes() == 2; }));
    ASSERT_TRUE(eventually([&] { return waits.samples.load() == samples + 5; }));
}
