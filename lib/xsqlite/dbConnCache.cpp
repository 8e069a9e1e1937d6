/*
 * Forwards the public calls to one process-wide cache of connections, which ConnTraits teaches to
 * log, disown and adopt them. Pointers handed out earlier must not be used after a park or
 * clean-up.
 */
#include "xsqlite/dbConnCache.h"

#include "misc/textRenderings.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/logGroups.h"
#include "xsqlite/perThreadCache.h"

namespace xsqlite {

namespace {

struct ConnTraits {
    static constexpr const char* typeName = "DatabaseConn";
    static constexpr const char* aTypeName = "a DatabaseConn";
    static MessageGroup& group() { return internal::dbConnCacheGroup(); }
    static const tools::FilePath& pathOf(const DatabaseConn& conn) { return conn.getPath(); }
    static uint32_t ownerThreadOf(const DatabaseConn& conn) { return conn.getOwnerThreadId(); }
    // Owner 0 means no owner, so the thread check passes on whichever thread deletes the
    // connection.
    static void disown(DatabaseConn& conn) { conn.setOwnerThreadId(0); }
    static void adopt(DatabaseConn& conn, uint32_t threadId) { conn.setOwnerThreadId(threadId); }
    static void releaseMemory(DatabaseConn& conn) { conn.releaseReadMemory(); }
};

using ConnCache = PerThreadCache<DatabaseConn, ConnTraits>;

// Never destroyed: the engine empties it at its stop; connections still
// cached at exit are left to the end of the process.
ConnCache& cache() {
    static ConnCache* c = new ConnCache;
    return *c;
}

}  // namespace

DatabaseConn* getDatabaseConnForThread(const tools::FilePath& path) { return cache().get(path); }

void cleanUpCachedConns() {
    MessageGroup& group = internal::dbConnCacheGroup();
    // The count and the listing cover connections held under a thread; parked ones are deleted
    // too, unlisted.
    cache().clear(
        [&](size_t count) {
            XLOG(group) << "Cleaning up all cached DatabaseConn's (" << count << ")." << std::endl;
        },
        [&](const ConnCache::Key& key, DatabaseConn* conn) {
            XLOG(group) << "- " << key.threadId << " " << key.path << " -> " << misc::toHexPointer(-1, conn)
                        << std::endl;
        });
}

size_t closeIdleDatabaseConns(bool includingCallingThread) {
    XLOG(internal::dbConnCacheGroup()) << "Closing the DatabaseConn's no running thread holds." << std::endl;
    // Parked connections are closed whatever the argument; one whose thread state is unknown
    // stays.
    return cache().releaseIdle(includingCallingThread);
}

// With 2, five connections of ended threads shrink to three when a get has to open another.
void setMaxUnusedDatabaseConns(int32_t count) { cache().setMaxUnused(count); }

// Memory is released before the owner is cleared.
size_t parkDatabaseConns(bool releaseMemory) { return cache().park(releaseMemory); }

size_t cachedDatabaseConnCount() { return cache().size(); }

}  // namespace xsqlite
