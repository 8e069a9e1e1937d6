/*
 * Checks that equal pattern and options lead to one shared compiled object, in sequence and from
 * many threads, and that a failed compilation is reported anew on each request. The caches are
 * process-wide and keep their entries from one test to the next, so the tests compare pointers
 * with each other and do not expect an empty cache.
 */
#include "xpcre/compiledRe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(ReCache, SameKeyGivesTheSameObject) {
    const xpcre::CompiledRe* first = xpcre::getCompiledRe("cache-(\\w+)", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(xpcre::getCompiledRe("cache-(\\w+)", 0), first);
    EXPECT_EQ(first->pattern(), "cache-(\\w+)");
    EXPECT_TRUE(first->isJitCompiled());
    // The options are part of the key, so the same text with other options must be another object
    // with its own behaviour.
    const xpcre::CompiledRe* caseless = xpcre::getCompiledRe("cache-(\\w+)", xpcre::Caseless);
    EXPECT_NE(caseless, first);
    EXPECT_TRUE(caseless->match(std::string("CACHE-x")));
    EXPECT_FALSE(first->match(std::string("CACHE-x")));

    const xpcre::CompiledReW* wide = xpcre::getCompiledReW(L"cache-(\\w+)", 0);
    EXPECT_EQ(xpcre::getCompiledReW(L"cache-(\\w+)", 0), wide);
    EXPECT_NE(xpcre::getCompiledReW(L"cache-(\\w+)", 1), wide);
    EXPECT_TRUE(wide->match(std::wstring(L"cache-x")));
}

TEST(ReCache, InvalidPatternIsNeverCached) {
    // The second round would expose an entry left behind by the first failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            xpcre::getCompiledRe("cache(", 0);
            ADD_FAILURE() << "no exception on attempt " << attempt;
        } catch (const xpcre::Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid RE: ", 0), 0u);
        }
        EXPECT_THROW(xpcre::getCompiledReW(L"cache(", 0), xpcre::Exception);
    }
}

TEST(ReCache, ThreadsShareOneObjectPerKey) {
    constexpr int kThreads = 8;
    constexpr int kPatterns = 20;
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed; the main thread reads after the joins.
    std::vector<std::vector<const xpcre::CompiledRe*>> seen(kThreads);
    std::atomic<int> matches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen, &matches] {
            for (int round = 0; round < 50; ++round) {
                for (int p = 0; p < kPatterns; ++p) {
                    const auto* re = xpcre::getCompiledRe("shared-" + std::to_string(p) + "-(\\d+)", 0);
                    // One round records 20 pointers in pattern order, which lets the vectors be
                    // compared position by position.
                    if (round == 0) seen[t].push_back(re);
                    if (re->match("shared-" + std::to_string(p) + "-42")) ++matches;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matches.load(), kThreads * 50 * kPatterns);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    // The set drops duplicates, so a size of 20 proves that no two patterns share an object.
    EXPECT_EQ(std::set<const xpcre::CompiledRe*>(seen[0].begin(), seen[0].end()).size(),
              static_cast<size_t>(kPatterns));
}
