#pragma once
// One per-user archive object per (thread, archive path): a thread asks for
// its object and never deletes it; the cache opens it on the thread's first
// request and clears objects of ended threads away, keeping a few of them
// so that the cost of closing falls on a later first request.

#include "tools/path.h"

#include <cstddef>
#include <cstdint>

namespace archive2 {

class ArchiveDb;

// The calling thread's object for the path, owned by the cache. Errors of
// opening it pass through.
ArchiveDb* getArchiveDb(const tools::Path& archivePath);
// Takes the entry of (thread, object's path) out of the cache without
// deleting the object: the caller owns it then.
void removeCachedArchiveDb(uint32_t threadId, ArchiveDb* archive);
// Deletes every cached object.
void clearCachedArchiveDbs();
// Closes the objects of threads that have ended, and the calling thread's
// own when asked (it must hold no pointer to them any more); those of
// running threads stay open. Returns how many stay.
size_t closeIdleArchiveDbs(bool includingCallingThread);
// The calling thread's objects are parked: it holds no pointer to them any
// more, and the next thread to ask for one of their paths takes it over.
// Returns how many are parked. releaseMemory: each first gives back what
// its reads left behind (ArchiveDb::releaseReadMemory).
size_t parkArchiveDbs(bool releaseMemory = false);
// Objects of ended threads kept, plus one; negative values are ignored
// (the same number, plus one, of parked objects a path).
void setMaxUnusedArchiveDbs(int32_t count);
size_t cachedArchiveDbCount();

}  // namespace archive2
