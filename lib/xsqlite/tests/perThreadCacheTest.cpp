#include "xsqlite/perThreadCache.h"

#include "platform/threadId.h"

#include <gtest/gtest.h>

#include <memory>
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

struct Probe {
    explicit Probe(const tools::FilePath& p) : path(p), owner(platform::currentThreadId()) {}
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

}  // namespace
