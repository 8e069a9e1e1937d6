#include "xsqlite/dbConnCache.h"

#include <sqlite3.h>

namespace xsqlite {

void setMemoryHooks(MemAllocate allocate, MemReallocate reallocate, MemFree free, MemSize size) {
    sqlite3_mem_methods methods{};
    // Before SQLite is initialised this gives its own allocator.
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &methods);
    if (allocate) methods.xMalloc = allocate;
    if (reallocate) methods.xRealloc = reallocate;
    if (free) methods.xFree = free;
    if (size) methods.xSize = size;
    // A record with a hole would crash at the first allocation.
    if (!methods.xMalloc || !methods.xRealloc || !methods.xFree || !methods.xSize) return;
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

}  // namespace xsqlite
