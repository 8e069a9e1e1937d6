#include "archive2/archiveDbCache.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbInternal.h"
#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "platform/threadId.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

namespace archive2 {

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

struct ArchiveDbCache {
    CThreadSafetyEx lock;
    std::map<CacheKey, std::unique_ptr<ArchiveDb>, CacheKeyLess> entries;
};

// Never destroyed: the engine empties it at its stop; objects still cached
// at exit are left to the end of the process.
ArchiveDbCache& cache() {
    static ArchiveDbCache* c = new ArchiveDbCache;
    return *c;
}

std::atomic<int32_t> maxUnused{2};

enum class ThreadState { running, ended, unknown };

// A thread of this process is listed under /proc/self/task while it runs;
// without that list nothing can be told and the object counts as in use.
ThreadState threadState(uint32_t threadId) {
    std::error_code ec;
    if (!std::filesystem::is_directory("/proc/self/task", ec)) return ThreadState::unknown;
    const bool listed = std::filesystem::exists(std::string("/proc/self/task/") + std::to_string(threadId), ec);
    if (ec) return ThreadState::running;
    return listed ? ThreadState::running : ThreadState::ended;
}

void deleteObject(std::unique_ptr<ArchiveDb>& archive) {
    // Without an owner the connections' thread checks pass on this thread.
    archive->setOwnerThread(0);
    archive.reset();
}

}  // namespace

ArchiveDb* getArchiveDb(const tools::Path& archivePath) {
    ArchiveDbCache& c = cache();
    CThreadSafetyExLock lock(&c.lock, __FILE__, __LINE__);
    MessageGroup& group = internal::archiveDbCacheGroup;
    const uint32_t threadId = platform::currentThreadId();
    const tools::FilePath path(archivePath);
    XLOG(group) << "Getting an ArchiveDb for threadId=" << threadId << " (tableSize=" << c.entries.size() << ")"
                << std::endl;

    auto found = c.entries.find(CacheKey{threadId, path});
    if (found != c.entries.end()) {
        XLOG(group) << "- Re-using an existing ArchiveDb: " << static_cast<void*>(found->second.get()) << std::endl;
        return found->second.get();
    }

    XLOG(group) << "- Looking for an idle ArchiveDb..." << std::endl;
    std::vector<CacheKey> unused;  // in the cache's key order
    for (const auto& [key, archive] : c.entries) {
        XLOG(group) << "  - Checking ArchiveDb " << static_cast<void*>(archive.get()) << " (threadId=" << key.threadId
                    << ")" << std::endl;
        switch (threadState(key.threadId)) {
            case ThreadState::unknown:
                XLOG(group) << "    - ERROR: Can't open the thread: no thread list in /proc/self/task" << std::endl;
                break;
            case ThreadState::running:
                XLOG(group) << "    - The thread is still running - skipping this ArchiveDb." << std::endl;
                break;
            case ThreadState::ended:
                unused.push_back(CacheKey{key.threadId, archive->getDatabasePath()});
                break;
        }
    }

    const size_t keep = static_cast<size_t>(maxUnused.load()) + 1;
    size_t next = 0;
    while (unused.size() - next > keep) {
        auto entry = c.entries.find(unused[next++]);
        if (entry == c.entries.end()) continue;
        XLOG(group) << "- Deleting unused ArchiveDb: " << static_cast<void*>(entry->second.get())
                    << " (threadId=" << misc::toHexUnsigned(8, entry->second->getMainConn().getOwnerThreadId()) << ")"
                    << std::endl;
        deleteObject(entry->second);
        c.entries.erase(entry);
    }

    auto archive = std::make_unique<ArchiveDb>(path);
    ArchiveDb* result = archive.get();
    c.entries.emplace(CacheKey{threadId, path}, std::move(archive));
    XLOG(group) << "- Created a new ArchiveDb: " << static_cast<void*>(result) << " (threadId=" << threadId << ")"
                << " (tableSize=" << c.entries.size() << ")" << std::endl;
    return result;
}

void removeCachedArchiveDb(uint32_t threadId, ArchiveDb* archive) {
    MessageGroup& group = internal::archiveDbCacheGroup;
    XLOG(group) << "Removing cached ArchiveDb: " << static_cast<void*>(archive) << std::endl;
    if (!archive) return;
    ArchiveDbCache& c = cache();
    CThreadSafetyExLock lock(&c.lock, __FILE__, __LINE__);
    auto found = c.entries.find(CacheKey{threadId, archive->getDatabasePath()});
    // Only the entry that holds this very object lets go of it.
    if (found != c.entries.end() && found->second.get() == archive) {
        found->second.release();
        c.entries.erase(found);
    }
}

void clearCachedArchiveDbs() {
    MessageGroup& group = internal::archiveDbCacheGroup;
    XLOG(group) << "Clearing the cached ArchiveDb's..." << std::endl;
    ArchiveDbCache& c = cache();
    CThreadSafetyExLock lock(&c.lock, __FILE__, __LINE__);
    for (auto it = c.entries.begin(); it != c.entries.end();) {
        XLOG(group) << "- Deleting ArchiveDb " << static_cast<void*>(it->second.get())
                    << " for threadId=" << it->first.threadId << std::endl;
        deleteObject(it->second);
        it = c.entries.erase(it);
    }
}

void setMaxUnusedArchiveDbs(int32_t count) {
    if (count >= 0) maxUnused = count;
}

size_t cachedArchiveDbCount() {
    ArchiveDbCache& c = cache();
    CThreadSafetyExLock lock(&c.lock, __FILE__, __LINE__);
    return c.entries.size();
}

}  // namespace archive2
