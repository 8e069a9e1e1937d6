#include "archive/unmappedArchiveReads.h"
#include "archiveFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A read that walks the archive once goes through the cache, and the
// connection has its own map back afterwards (whatever size it had: the
// shipped one, one a ".pragma" file chose, or none), for the readers that
// come after on that thread.
TEST(UnmappedArchiveReads, AWholeArchiveReadGoesThroughTheCacheAndTheMapComesBack) {
    archive_test::ArchiveFiles files;
    xsqlite::DatabaseConn& conn = files.db->getMainConn();
    const auto mapSize = [&] {
        int32_t bytes = -1;
        conn.queryInt("PRAGMA mmap_size", bytes);
        return bytes;
    };
    for (const int32_t before : {mapSize(), 1 << 20, 0}) {
        conn.exec("PRAGMA mmap_size = " + std::to_string(before));
        {
            archive::UnmappedArchiveReads unmapped(files.db.get());
            EXPECT_EQ(mapSize(), 0) << before;
        }
        EXPECT_EQ(mapSize(), before);
    }
    archive::UnmappedArchiveReads none(nullptr);
}

}  // namespace
