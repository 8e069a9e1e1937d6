#include "xsqlite/perThreadCache.h"

#include "platform/threadId.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

MessageGroup testCacheGroup("PerThreadCacheTest");

// What the cache did to its objects, in order.
std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
}

// How many probes were made.
int& made() {
    static int count = 0;
    return count;
}

struct Probe {
    explicit Probe(const tools::FilePath& p) : path(p), owner(platform::currentThreadId()) { ++made(); }
    ~Probe() { events().push_back("delete " + path.str() + (owner == 0 ? " disowned" : " owned")); }
    tools::FilePath path;
    uint32_t owner;
};

struct ProbeTraits {
    static constexpr const char* typeName = "Probe";
    static constexpr const char* aTypeName = "a Probe";
    static MessageGroup& group() { return testCacheGroup; }
    static const tools::FilePath& pathOf(const Probe& probe) { return probe.path; }
    static uint32_t ownerThreadOf(Probe& probe) { return probe.owner; }
    static void disown(Probe& probe) { probe.owner = 0; }
    static void adopt(Probe& probe, uint32_t threadId) { probe.owner = threadId; }
    static void releaseMemory(Probe& probe) {
        events().push_back("release " + probe.path.str() +
                           (probe.owner == platform::currentThreadId() ? " owned" : " not owned"));
    }
};

using ProbeCache = xsqlite::PerThreadCache<Probe, ProbeTraits>;

TEST(PerThreadCacheTest, ReleaseLetsGoOfTheVeryObjectOnlyAndClearDisownsBeforeDeleting) {
    events().clear();
    ProbeCache cache;
    const uint32_t me = platform::currentThreadId();
    Probe* a = cache.get("/tmp/a.db");
    EXPECT_EQ(cache.get("/tmp/a.db"), a);
    Probe* b = cache.get("/tmp/b.db");
    EXPECT_NE(a, b);

    Probe* fromOtherThread = nullptr;
    std::thread([&] { fromOtherThread = cache.get("/tmp/a.db"); }).join();
    EXPECT_NE(fromOtherThread, a);
    EXPECT_EQ(cache.size(), 3u);

    // A look-alike, another thread's key, and null are all refused.
    Probe lookAlike("/tmp/a.db");
    EXPECT_FALSE(cache.release(me, &lookAlike));
    EXPECT_FALSE(cache.release(me, fromOtherThread));
    EXPECT_FALSE(cache.release(me, nullptr));
    EXPECT_EQ(cache.size(), 3u);

    ASSERT_TRUE(cache.release(me, b));
    std::unique_ptr<Probe> owned(b);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(events().empty());

    size_t startCount = 0;
    std::vector<const Probe*> seen;
    cache.clear([&](size_t count) { startCount = count; },
                [&](const ProbeCache::Key& key, Probe* probe) {
                    EXPECT_EQ(key.path.str(), probe->path.str());
                    seen.push_back(probe);
                });
    EXPECT_EQ(startCount, 2u);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(events(), (std::vector<std::string>{"delete /tmp/a.db disowned", "delete /tmp/a.db disowned"}));
    EXPECT_EQ(b->owner, me);  // the released one is left alone
}

// A thread of a server's pool: it runs what it is given, one job at a
// time, and stays until it goes.
class PoolThread {
public:
    PoolThread() : thread_([this] { loop(); }) {}
    ~PoolThread() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Runs the job on the thread and waits for it.
    void run(std::function<void()> job) {
        std::unique_lock<std::mutex> guard(mutex_);
        job_ = std::move(job);
        wake_.notify_all();
        wake_.wait(guard, [this] { return !job_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            wake_.wait(guard, [this] { return quit_ || job_; });
            if (job_) {
                job_();
                job_ = nullptr;
                wake_.notify_all();
            } else if (quit_) {
                return;
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool quit_ = false;
    std::thread thread_;
};

// Requests served on a pool whose threads all keep running: a thread that
// parks after its request hands its object on, so that the pool holds as
// many as it served at once, not one a thread.
TEST(PerThreadCacheTest, ParkedObjectsServeTheNextThreadOfThePool) {
    struct Case {
        const char* what;
        int threads;
        int atOnce;  // requests a round holds at the same time
        int rounds;
        int maxUnused;
        int madeAfter;  // probes made in all
        size_t open;    // objects open at the end
    };
    const Case cases[] = {
        {"one at a time", 8, 1, 3, 2, 1, 1},
        {"two at once", 8, 2, 3, 2, 2, 2},
        {"four at once, one parked kept", 8, 4, 2, 0, 4 + 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events().clear();
        made() = 0;
        ProbeCache cache;
        cache.setMaxUnused(c.maxUnused);
        std::vector<std::unique_ptr<PoolThread>> pool;
        for (int i = 0; i < c.threads; ++i) pool.push_back(std::make_unique<PoolThread>());
        int next = 0;
        for (int round = 0; round < c.rounds; ++round) {
            // The round's requests take their objects, then all park.
            std::vector<PoolThread*> serving;
            for (int i = 0; i < c.atOnce; ++i) {
                PoolThread* thread = pool[static_cast<size_t>(next++ % c.threads)].get();
                thread->run([&cache] {
                    Probe* probe = cache.get("/tmp/a.db");
                    // A taken-over object is its new thread's.
                    EXPECT_EQ(probe->owner, platform::currentThreadId());
                    EXPECT_EQ(cache.get("/tmp/a.db"), probe);
                });
                serving.push_back(thread);
            }
            for (PoolThread* thread : serving) thread->run([&cache] { cache.park(); });
        }
        EXPECT_EQ(made(), c.madeAfter);
        EXPECT_EQ(cache.size(), c.open);
        for (const std::string& event : events()) EXPECT_EQ(event, "delete /tmp/a.db disowned");
    }
}

TEST(PerThreadCacheTest, AParkedObjectGoesOnlyToItsOwnPathAndIdleAndClearCloseIt) {
    events().clear();
    made() = 0;
    ProbeCache cache;
    PoolThread first, second;
    Probe* parked = nullptr;
    first.run([&] {
        parked = cache.get("/tmp/a.db");
        EXPECT_EQ(cache.park(), 1u);
        // The thread's next request takes it back.
        EXPECT_EQ(cache.get("/tmp/a.db"), parked);
        cache.park();
    });
    EXPECT_EQ(parked->owner, 0u);
    second.run([&] { EXPECT_NE(cache.get("/tmp/b.db"), parked); });
    EXPECT_EQ(made(), 2);
    EXPECT_EQ(cache.size(), 2u);
    // Parked, it is no running thread's: an idle close takes it, and leaves
    // the running thread's own.
    EXPECT_EQ(cache.releaseIdle(false), 1u);
    EXPECT_EQ(events(), (std::vector<std::string>{"delete /tmp/a.db disowned"}));
    first.run([&] {
        cache.get("/tmp/a.db");
        cache.park();
    });
    EXPECT_EQ(cache.size(), 2u);
    cache.clear([](size_t) {}, [](const ProbeCache::Key&, Probe*) {});
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(made(), 3);
    EXPECT_EQ(events().size(), 3u);
}

// A park after a long answer has each of the thread's objects give back
// its memory, on the thread and while it still owns them; a plain park,
// and other threads' objects, are left as they are.
TEST(PerThreadCacheTest, AParkThatReleasesMemoryReleasesTheThreadsOwnObjectsBeforeDisowningThem) {
    ProbeCache cache;
    PoolThread first, second;
    second.run([&] { cache.get("/tmp/c.db"); });
    events().clear();
    first.run([&] {
        cache.get("/tmp/a.db");
        cache.get("/tmp/b.db");
        cache.park();
        EXPECT_TRUE(events().empty());
        cache.get("/tmp/a.db");
        cache.get("/tmp/b.db");
        EXPECT_EQ(cache.park(true), 2u);
    });
    EXPECT_EQ(events(), (std::vector<std::string>{"release /tmp/a.db owned", "release /tmp/b.db owned"}));
    cache.clear([](size_t) {}, [](const ProbeCache::Key&, Probe*) {});
}

}  // namespace

namespace {

// A server thread that answered without a database parks after the answer
// like any other: it must not wait for the cache's lock, which another
// thread may hold for as long as opening a database takes. Here another
// thread holds the lock inside clear until the park has come back, or for
// five seconds: then the test fails instead of hanging.
TEST(PerThreadCacheTest, AThreadThatTookNothingParksWithoutWaitingForTheLock) {
    events().clear();
    ProbeCache cache;
    // An entry for clear to stop at.
    std::thread([&] { cache.get("/tmp/a.db"); }).join();
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, parked = false, parkedWhileHeld = false;
    std::thread holder([&] {
        cache.clear([](size_t) {},
                    [&](const ProbeCache::Key&, Probe*) {
                        std::unique_lock<std::mutex> guard(mutex);
                        holding = true;
                        changed.notify_all();
                        parkedWhileHeld = changed.wait_for(guard, std::chrono::seconds(5), [&] { return parked; });
                    });
    });
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return holding; });
    }
    std::thread parker([&] {
        cache.park();
        std::lock_guard<std::mutex> guard(mutex);
        parked = true;
        changed.notify_all();
    });
    holder.join();
    parker.join();
    EXPECT_TRUE(parkedWhileHeld);
}

}  // namespace
