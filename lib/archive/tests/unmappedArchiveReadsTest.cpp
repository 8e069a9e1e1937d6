#include "archive/unmappedArchiveReads.h"
#include "archiveFixture.h"
#include "archiveOpsFixture.h"

#include <sqlite3.h>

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

namespace {

using LoadWalkTest = archive_ops_test::OpsArchive;

int64_t pageCacheBytes(xsqlite::DatabaseConn& conn) {
    int used = 0, highest = 0;
    sqlite3_db_status(conn.getSqliteHandle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
}

// The channels' load reads every channel's last feed once, through the
// cache: what it read must not stay held by the connection afterwards, or
// the program's size grows with its channel count (up to the cache's
// whole size) for as long as it runs.
TEST_F(LoadWalkTest, TheWalksPagesLeaveTheCacheAfterIt) {
    const uint32_t channels = 1500;
    std::vector<uint32_t> items(300);
    for (uint32_t n = 0; n < items.size(); ++n) items[n] = 100000 + 7 * n;
    conn().exec("BEGIN");
    for (uint32_t parent = 1; parent <= channels; ++parent) {
        addFeed(parent, 1000, items);
        addFeed(parent, 2000, items);
    }
    conn().exec("COMMIT");
    db.reset();
    db = std::make_unique<archive::DatabaseConn>(path);

    archive::ParentMetadataMap metadata;
    {
        archive::UnmappedArchiveReads unmapped(db.get());
        db->loadLastFeedMetadataForAllParents(metadata);
        EXPECT_GT(pageCacheBytes(conn()), 2 << 20) << "the walk no longer fills the cache: the fixture shows nothing";
    }
    EXPECT_EQ(metadata.size(), channels);
    EXPECT_LT(pageCacheBytes(conn()), 256 << 10);
    // The connection still reads, through its map again.
    EXPECT_EQ(count("SELECT count(*) FROM feed"), 2 * channels);
}

}  // namespace
