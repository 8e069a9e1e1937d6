#include "archive/unmappedArchiveReads.h"

#include "archive/databaseConn.h"
#include "xsqlite/databaseConn.h"

#include <sqlite3.h>

#include <exception>
#include <string>

namespace archive {

UnmappedArchiveReads::UnmappedArchiveReads(DatabaseConn* archive) : archive_(archive) {
    if (archive_ == nullptr) return;
    try {
        if (!archive_->getMainConn().queryInt("PRAGMA mmap_size", mapSize_)) mapSize_ = 0;
        if (mapSize_ > 0) archive_->getMainConn().exec("PRAGMA mmap_size = 0", true);
    } catch (const std::exception&) {
        // Left as it was: the reads go on through the map.
        mapSize_ = 0;
    }
}

UnmappedArchiveReads::~UnmappedArchiveReads() {
    if (archive_ == nullptr) return;
    // The walk read each page once and nothing after it asks for most of
    // them again: left in the cache, they held up to its whole size, more
    // the more channels the archive has.
    if (sqlite3* handle = archive_->getMainConn().currentSqliteHandle()) sqlite3_db_release_memory(handle);
    if (mapSize_ <= 0) return;
    try {
        archive_->getMainConn().exec("PRAGMA mmap_size = " + std::to_string(mapSize_), true);
    } catch (const std::exception&) {
        // The connection reads through its cache from now on, more slowly.
    }
}

}  // namespace archive
