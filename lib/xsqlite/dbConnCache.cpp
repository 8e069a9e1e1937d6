#include "xsqlite/dbConnCache.h"

#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "platform/threadId.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/logGroups.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

namespace xsqlite {

namespace {

struct CacheKey {
    uint32_t threadId;
    tools::FilePath path;
};

struct CacheKeyLess {
    bool operator()(const CacheKey& a, const CacheKey& b) const {
        if (a.threadId != b.threadId) return a.threadId < b.threadId;
        return tools::comparePaths(a.path, b.path) < 0;
    }
};

struct ConnCache {
    CThreadSafetyEx lock;
    std::map<CacheKey, std::unique_ptr<DatabaseConn>, CacheKeyLess> entries;
};

// Never destroyed: the engine empties it at its stop; connections still
// cached at exit are left to the end of the process.
ConnCache& cache() {
    static ConnCache* c = new ConnCache;
    return *c;
}

std::atomic<int32_t> maxUnused{2};

enum class ThreadState { running, ended, unknown };

// A thread of this process is listed under /proc/self/task while it runs.
// Without that list nothing can be told, and the connection counts as used.
ThreadState threadState(uint32_t threadId) {
    std::error_code ec;
    if (!std::filesystem::is_directory("/proc/self/task", ec)) return ThreadState::unknown;
    const bool listed = std::filesystem::exists(std::string("/proc/self/task/") + std::to_string(threadId), ec);
    if (ec) return ThreadState::running;
    return listed ? ThreadState::running : ThreadState::ended;
}

}  // namespace

DatabaseConn* getDatabaseConnForThread(const tools::FilePath& path) {
    ConnCache& c = cache();
    CThreadSafetyExLock lock(&c.lock);
    MessageGroup& group = internal::dbConnCacheGroup();
    const uint32_t threadId = platform::currentThreadId();
    XLOG(group) << "Getting a DatabaseConn for threadId=" << threadId << " (tableSize=" << c.entries.size() << ")"
                << std::endl;

    auto found = c.entries.find(CacheKey{threadId, path});
    if (found != c.entries.end()) {
        XLOG(group) << "- Re-using an existing DatabaseConn: " << static_cast<void*>(found->second.get()) << std::endl;
        return found->second.get();
    }

    XLOG(group) << "- Looking for an idle DatabaseConn..." << std::endl;
    std::vector<CacheKey> unused;  // in the cache's key order
    for (const auto& [key, conn] : c.entries) {
        XLOG(group) << "  - Checking DatabaseConn " << static_cast<void*>(conn.get()) << " (threadId=" << key.threadId
                    << ")" << std::endl;
        switch (threadState(key.threadId)) {
            case ThreadState::unknown:
                XLOG(group) << "    - ERROR: Can't open the thread: no thread list in /proc/self/task" << std::endl;
                break;
            case ThreadState::running:
                XLOG(group) << "    - The thread is still running - skipping this DatabaseConn." << std::endl;
                break;
            case ThreadState::ended:
                unused.push_back(CacheKey{key.threadId, conn->getPath()});
                break;
        }
    }

    const size_t keep = static_cast<size_t>(maxUnused.load()) + 1;
    size_t next = 0;
    while (unused.size() - next > keep) {
        auto entry = c.entries.find(unused[next++]);
        if (entry == c.entries.end()) continue;
        DatabaseConn* conn = entry->second.get();
        XLOG(group) << "- Deleting unused DatabaseConn: " << static_cast<void*>(conn)
                    << " (threadId=" << misc::toHexUnsigned(8, conn->getOwnerThreadId()) << ")" << std::endl;
        // Its owner has ended; without an owner its destructor's thread check
        // passes on this thread.
        conn->setOwnerThreadId(0);
        c.entries.erase(entry);
    }

    auto conn = std::make_unique<DatabaseConn>(path);
    DatabaseConn* result = conn.get();
    c.entries.emplace(CacheKey{threadId, path}, std::move(conn));
    XLOG(group) << "- Created a new DatabaseConn: " << static_cast<void*>(result) << " (threadId=" << threadId << ")"
                << " (tableSize=" << c.entries.size() << ")" << std::endl;
    return result;
}

void cleanUpCachedConns() {
    ConnCache& c = cache();
    CThreadSafetyExLock lock(&c.lock);
    MessageGroup& group = internal::dbConnCacheGroup();
    XLOG(group) << "Cleaning up all cached DatabaseConn's (" << c.entries.size() << ")." << std::endl;
    for (auto& [key, conn] : c.entries) {
        XLOG(group) << "- " << key.threadId << " " << key.path << " -> " << misc::toHexPointer(-1, conn.get())
                    << std::endl;
        conn->setOwnerThreadId(0);
        conn.reset();
    }
    c.entries.clear();
}

void setMaxUnusedDatabaseConns(int32_t count) {
    if (count >= 0) maxUnused = count;
}

size_t cachedDatabaseConnCount() {
    ConnCache& c = cache();
    CThreadSafetyExLock lock(&c.lock);
    return c.entries.size();
}

}  // namespace xsqlite
