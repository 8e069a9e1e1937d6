#pragma once
// One connection per (thread, database file) for services whose work runs
// on several threads, and the replacement of SQLite's allocator.

#include "tools/path.h"

#include <cstddef>
#include <cstdint>

namespace xsqlite {

class DatabaseConn;

// The calling thread's connection to the file, opened on first use. The
// cache owns it; the caller uses it on this thread only and never deletes
// it. Errors of the open pass through.
DatabaseConn* getDatabaseConnForThread(const tools::FilePath& path);
// Deletes every cached connection (at the engine's stop).
void cleanUpCachedConns();
// Closes the connections of threads that have ended, and the calling
// thread's own when asked; those of running threads stay open. Returns how
// many stay.
size_t closeIdleDatabaseConns(bool includingCallingThread);
// The calling thread's connections are parked: it holds no pointer to them
// any more, and the next thread to ask for one of their files takes it
// over. Returns how many are parked. releaseMemory: each first gives back
// what its reads left behind (DatabaseConn::releaseReadMemory).
size_t parkDatabaseConns(bool releaseMemory = false);
// Connections of ended threads kept, plus one; a negative value is ignored
// (the same number, plus one, of parked connections a file).
void setMaxUnusedDatabaseConns(int32_t count);
size_t cachedDatabaseConnCount();

// Each non-null function replaces SQLite's own (the members xMalloc,
// xRealloc, xFree and xSize of sqlite3_mem_methods). SQLite takes them only
// before it is initialised, so this must run before anything in the process
// opens a database; a refusal is not reported.
using MemAllocate = void* (*)(int size);
using MemReallocate = void* (*)(void* block, int size);
using MemFree = void (*)(void* block);
using MemSize = int (*)(void* block);
void setMemoryHooks(MemAllocate allocate, MemReallocate reallocate, MemFree free, MemSize size);

}  // namespace xsqlite
