/*
 * Checks what the archive and the database layer below it register by name: message groups, found
 * by name, and statistics, found by path. Nothing is saved or loaded; the tests only look at what
 * registration has left in place, so a renamed, missing or doubled entry shows up here.
 */
#include "testing/registeredGroups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace {

TEST(Registries, ArchiveGroupsExistOnceAndOff) {
    const std::vector<std::string> groups = {
        "SaveFeeds", "SaveItems", "NewFeedAnalysis", "BlobDataEncoding", "LoadFeedItemsForParent",
        "GetFeedItemIdsForParent", "LoadFeeds", "LoadItems", "BlobDataDecoding", "DeleteContentForParent",
        "DeleteOldItemRevisions", "DeleteOldItemHistory", "GetItemHistoryForSync", "ImportItemHistoryForSync",
        "DbAccessControl", "ArchivePerformance", "ArchiveStats", "MetadataModules", "FeedItemCache",
        "FeedItemLifeCycle", "FeedItemCacheLockLifeCycle",
        // The database layer below.
        "SqliteTrace", "SqlTrace", "DumpSqlRows", "SqlTransactions", "PooledStatements", "BindParameters",
        "SqliteConnLifeCycle", "DbConnCache"};
    for (const std::string& name : groups) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        // The groups must be off unless asked for, so a test in the same program that turns one on
        // has to turn it off again.
        EXPECT_FALSE(group->enabled()) << name;
    }
    // Goes through all registered names, not just the list above, as two groups sharing a name
    // would make a look-up by name ambiguous.
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
}

TEST(Registries, ArchiveStatisticsTree) {
    struct Case {
        const char* path;
        int32_t categories;
    };
    const Case cases[] = {
        {"/archiveStats/loadFeed/loadFeedItems/loadFeedItem", tools::kStatGeneral},
        {"/archiveStats/saveFeed/newFeedAnalysis/checkItemHistory", tools::kStatInternal},
        {"/archiveStats/saveFeed/newFeedAnalysis/getDuplicateItems", tools::kStatInternal},
        {"/archiveStats/saveFeed/saveFeedItems/saveFeedItem", tools::kStatGeneral},
        {"/archiveStats/getWorkpadItemsForSync", tools::kStatSync},
        {"/archiveStats/deleteOldItemHistory", tools::kStatChk},
        {"/archiveStats/countUnviewedItems", tools::kStatInternal},
    };
    for (const Case& c : cases) {
        const tools::Stat* stat = tools::Stat::findByPath(c.path);
        ASSERT_NE(stat, nullptr) << c.path;
        EXPECT_EQ(stat->categories(), c.categories) << c.path;
        // The cast tells a timer from a mere grouping node at the same path.
        EXPECT_NE(dynamic_cast<const tools::ElapsedTimeStat*>(stat), nullptr) << c.path;
    }
    const tools::Stat* root = tools::Stat::findByPath("/archiveStats");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(dynamic_cast<const tools::StatGroup*>(root), nullptr);
    // Counts direct children only, so a statistic added right below the root changes this number,
    // while one added deeper doesn't.
    EXPECT_EQ(root->children().size(), 24u);
}

}  // namespace
