#pragma once
// While it lives, the connection reads the archive into its bounded page
// cache instead of through its memory map, whose size comes back after: a
// read that walks the whole archive once (every channel's last feed at the
// channels' load, a step into every channel's items at the search index's
// upkeep) would otherwise leave each page it touched in the process's
// resident size for as long as the map lasts. What the walk left in the
// cache is given back when it ends.

#include <cstdint>

namespace archive {

class DatabaseConn;

class UnmappedArchiveReads {
public:
    // Null: nothing happens.
    explicit UnmappedArchiveReads(DatabaseConn* archive);
    ~UnmappedArchiveReads();
    UnmappedArchiveReads(const UnmappedArchiveReads&) = delete;
    UnmappedArchiveReads& operator=(const UnmappedArchiveReads&) = delete;

private:
    DatabaseConn* archive_;
    int32_t mapSize_ = 0;  // the map's size before; 0: nothing to put back
};

}  // namespace archive
