/*
 * Binds the generic per-thread cache template to ArchiveDb and offers the result as free
 * functions. The traits struct supplies what the template needs to know about an archive: its
 * names for messages, its path, its owner thread and how to change hands. Every function works on
 * the one process-wide cache behind cache().
 */
#include "archive2/archiveDbCache.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbInternal.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/perThreadCache.h"

namespace archive2 {

namespace {

struct ArchiveDbTraits {
    static constexpr const char* typeName = "ArchiveDb";
    static constexpr const char* aTypeName = "an ArchiveDb";
    static MessageGroup& group() { return internal::archiveDbCacheGroup; }
    static const tools::FilePath& pathOf(const ArchiveDb& archive) { return archive.getDatabasePath(); }
    // Asking the main connection is enough, because setOwnerThread gives all four connections the
    // same owner.
    static uint32_t ownerThreadOf(ArchiveDb& archive) { return archive.getMainConn().getOwnerThreadId(); }
    // Thread id 0 stands for no owner, the state between one thread's parking and the next one's
    // adopt.
    static void disown(ArchiveDb& archive) { archive.setOwnerThread(0); }
    static void adopt(ArchiveDb& archive, uint32_t threadId) { archive.setOwnerThread(threadId); }
    static void releaseMemory(ArchiveDb& archive) { archive.releaseReadMemory(); }
};

using ArchiveDbCache = xsqlite::PerThreadCache<ArchiveDb, ArchiveDbTraits>;

// Never destroyed: the engine empties it at its stop; objects still cached
// at exit are left to the end of the process.
ArchiveDbCache& cache() {
    static ArchiveDbCache* c = new ArchiveDbCache;
    return *c;
}

}  // namespace

ArchiveDb* getArchiveDb(const tools::Path& archivePath) { return cache().get(tools::FilePath(archivePath)); }

void removeCachedArchiveDb(uint32_t threadId, ArchiveDb* archive) {
    XLOG(internal::archiveDbCacheGroup) << "Removing cached ArchiveDb: " << static_cast<void*>(archive) << std::endl;
    cache().release(threadId, archive);
}

// Objects of running threads go too, so no thread may still use a pointer it got from
// getArchiveDb.
void clearCachedArchiveDbs() {
    MessageGroup& group = internal::archiveDbCacheGroup;
    XLOG(group) << "Clearing the cached ArchiveDb's..." << std::endl;
    cache().clear([](size_t) {},
                  [&](const ArchiveDbCache::Key& key, ArchiveDb* archive) {
                      // Only the address is printed, so the message does not depend on the
                      // object's state.
                      XLOG(group) << "- Deleting ArchiveDb " << static_cast<void*>(archive)
                                  << " for threadId=" << key.threadId << std::endl;
                  });
}

size_t closeIdleArchiveDbs(bool includingCallingThread) {
    XLOG(internal::archiveDbCacheGroup) << "Closing the ArchiveDb's no running thread holds." << std::endl;
    return cache().releaseIdle(includingCallingThread);
}

void setMaxUnusedArchiveDbs(int32_t count) { cache().setMaxUnused(count); }

size_t parkArchiveDbs(bool releaseMemory) { return cache().park(releaseMemory); }

size_t cachedArchiveDbCount() { return cache().size(); }

}  // namespace archive2
