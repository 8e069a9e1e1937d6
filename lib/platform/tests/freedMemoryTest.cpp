#include "platform/freedMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The sanitizers allocate on their own, not through glibc's arenas.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcArenas = false;
#else
constexpr bool kGlibcArenas = true;
#endif

// What the process holds in memory of its own (no file behind it), in MB.
double anonymousMb() {
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Anonymous:", 0) == 0) return std::atof(line.c_str() + 10) / 1024.0;
    return -1;
}

// Allocates so many bytes in blocks of the size given, writes them, and
// frees them newest first, so that they all end up free in one piece at
// the end of the arena (the list of them is made first, below them).
void workAndFree(size_t total, size_t block) {
    std::vector<void*> blocks;
    blocks.reserve(total / block + 1);
    for (size_t done = 0; done < total; done += block) {
        void* p = std::malloc(block);
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, block);
        blocks.push_back(p);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

TEST(FreedMemoryTest, WorkFreedOnAnyThreadGoesBackAfterALargeBlockWasFreed) {
    if (!kGlibcArenas) GTEST_SKIP() << "the sanitizers allocate on their own, not through glibc's arenas";
    platform::returnFreedMemoryPromptly();
    constexpr size_t kMb = 1 << 20;
    struct Case {
        const char* what;
        bool ownThread;
        size_t block;
    };
    const Case cases[] = {
        {"small blocks on the main thread", false, 64 * 1024 - 64},
        {"small blocks on a thread of its own", true, 64 * 1024 - 64},
        {"blocks of 2 MB on the main thread", false, 2 * kMb},
        {"blocks of 2 MB on a thread of its own", true, 2 * kMb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A large block freed, as a page over 10,000 items is: glibc would
        // keep twice its size free at the end of each arena from then on.
        void* large = std::malloc(16 * kMb);
        ASSERT_NE(large, nullptr);
        std::memset(large, 1, 16 * kMb);
        std::free(large);
        const double before = anonymousMb();
        ASSERT_GE(before, 0);
        if (c.ownThread)
            std::thread([&c] { workAndFree(16 * kMb, c.block); }).join();
        else
            workAndFree(16 * kMb, c.block);
        // Of the 16 MB worked in, a megabyte or so may stay.
        EXPECT_LT(anonymousMb() - before, 4.0);
    }
}

}  // namespace
