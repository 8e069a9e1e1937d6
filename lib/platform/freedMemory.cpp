#include "platform/freedMemory.h"

#include <malloc.h>

namespace platform {

namespace {

// Blocks from this size on are mapped by themselves and unmapped when
// freed; smaller ones come from the arenas. A megabyte keeps a feed's body,
// a page's text and the archive's blobs in the arenas, where they are
// reused without a system call each.
constexpr int kOwnMappingFrom = 1 << 20;
// Free space at the end of an arena beyond this goes back to the system.
// The same megabyte: a thread whose work swings by less keeps it, one that
// freed a large piece of work gives the rest back.
constexpr int kFreeKeptAtArenaEnd = 1 << 20;

}  // namespace

void returnFreedMemoryPromptly() {
    // Setting either one keeps both where they are set: glibc stops raising
    // them by itself.
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    ::mallopt(M_TRIM_THRESHOLD, kFreeKeptAtArenaEnd);
}

}  // namespace platform
