// The archive update thread's batch save: first without a savepoint per
// feed, saved again feed by feed once one fails. Either way the archive
// must hold exactly what a batch of savepoints leaves, and the feeds and
// their items the same ids and lists.

#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive/tests/archiveFixture.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/archiveUpdateRequest.h"
#include "testing/tempDir.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using archive_test::makeFeed;

// Every row of the tables a save writes, in rowid order, each column as
// SQLite quotes it (blobs in hex).
std::string dumpSavedRows(archive::DatabaseConn& db) {
    std::string out;
    for (const char* table : {"item", "item_content", "item_summary", "item_history", "feed"}) {
        xsqlite::PooledStatement columns(db.getMainConn(), "SELECT name FROM pragma_table_info( ?1 )");
        columns->bindString(1, table);
        std::string select = "SELECT 'row'";
        while (columns->fetch()) select += " || ',' || quote( " + columns->getColumnStringData(0) + " )";
        select += std::string(" FROM ") + table + " ORDER BY rowid";
        xsqlite::PooledStatement rows(db.getMainConn(), select);
        out += std::string(table) + ":\n";
        while (rows->fetch()) out += rows->getColumnStringData(0) + "\n";
    }
    return out;
}

// What a save gave the feeds: their ids, their items' ids, and the items
// of each list by id.
std::string describeFeeds(const std::vector<archive::Feed*>& feeds,
                          const std::vector<channels::internal::SaveFeedsArchiveUpdateRequest::Entry>* entries) {
    std::string out;
    auto ids = [](const archive::ItemRefList& items) {
        std::string text;
        for (const archive::Item* item : items) text += std::to_string(item->getItemId()) + " ";
        return text;
    };
    for (size_t n = 0; n < feeds.size(); ++n) {
        out += "feed " + std::to_string(feeds[n]->getFeedId()) + ":";
        for (const archive::Item* item : feeds[n]->getItems().items()) out += " " + std::to_string(item->getItemId());
        if (entries) {
            const auto& entry = (*entries)[n];
            out += " | index " + ids(entry.indexItems) + "| new " + ids(entry.newItems) + "| revised " +
                   ids(entry.revisedItems) + "| error " + (entry.error.empty() ? "no" : "yes");
        }
        out += "\n";
    }
    return out;
}

struct Archive {
    testing_support::TempDir dir;
    tools::FilePath path{dir.file("archive.db")};
    archive2::ArchiveDb* db = nullptr;
    Archive() {
        archive2::createArchiveDb(path).reset();
        db = archive2::getArchiveDb(path);
    }
    ~Archive() { archive2::clearCachedArchiveDbs(); }
};

// The feeds of a batch, made alike for both archives: parent 0 is a feed
// that fails before it writes anything (after the feeds before it wrote
// theirs); "again" repeats the items of a feed stored before the batch,
// one of them revised.
std::vector<std::unique_ptr<archive::Feed>> batchFeeds(const std::vector<uint32_t>& parents) {
    std::vector<std::unique_ptr<archive::Feed>> feeds;
    for (uint32_t parent : parents) {
        auto feed = makeFeed(parent, 4, "p" + std::to_string(parent) + "-", parent == 7 ? 1 : 0);
        feeds.push_back(std::move(feed));
    }
    return feeds;
}

TEST(SaveFeedsRequest, StoresWhatABatchOfSavepointsStoresWithAndWithoutAFailingFeed) {
    struct Case {
        const char* name;
        std::vector<uint32_t> parents;
    };
    const Case cases[] = {
        {"all save", {5, 6, 7, 8}},
        {"the second fails", {5, 0, 7, 8}},
        {"the last fails", {5, 6, 7, 0}},
        {"all fail", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rows[2], saved[2];
        for (int way = 0; way < 2; ++way) {
            Archive a;
            // Channel 7 has a feed already: its items come again, revised.
            auto stored = makeFeed(7, 4, "p7-", 0);
            ASSERT_NE(a.db->saveFeedAs(*stored), 0u);
            auto feeds = batchFeeds(c.parents);
            std::vector<archive::Feed*> raw;
            for (auto& feed : feeds) raw.push_back(feed.get());
            if (way == 0) {
                // The reference: the archive's batch of savepoints, a feed's
                // failure kept to itself.
                std::vector<channels::internal::SaveFeedsArchiveUpdateRequest::Entry> entries(raw.size());
                {
                    archive::FeedSaveBatch batch(*a.db);
                    for (size_t n = 0; n < raw.size(); ++n) {
                        try {
                            a.db->saveFeed(*raw[n], &entries[n].indexItems, &entries[n].newItems,
                                           &entries[n].revisedItems, false);
                        } catch (const std::exception& e) {
                            entries[n].error = e.what();
                        }
                    }
                    batch.commit();
                }
                saved[way] = describeFeeds(raw, &entries);
            } else {
                channels::internal::SaveFeedsArchiveUpdateRequest request(a.db);
                request.entries.resize(raw.size());
                for (size_t n = 0; n < raw.size(); ++n) request.entries[n].feed = raw[n];
                request.execute();
                saved[way] = describeFeeds(raw, &request.entries);
            }
            EXPECT_FALSE(a.db->getMainConn().isInTransaction());
            rows[way] = dumpSavedRows(*a.db);
        }
        // Channel 7's first feed at least is there to compare.
        EXPECT_NE(rows[0].find("row,"), std::string::npos);
        EXPECT_EQ(rows[1], rows[0]);
        EXPECT_EQ(saved[1], saved[0]);
    }
}

}  // namespace
