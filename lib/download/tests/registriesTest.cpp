/*
 * Checks that the download code's message groups and statistics are registered under their
 * expected names.
 */
#include "testing/registeredGroups.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

namespace {

TEST(Registries, DownloadGroupsAndStatisticsExistOnce) {
    for (const char* name : {"DownloadManager", "DownloadManagerRequests", "DownloadManagerHouseKeeping"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    // Goes through all registered groups, so a duplicate from any linked library fails here too.
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
    for (const char* path : {"/downloadManagerStats/successfulDownload", "/downloadManagerStats/failedDownload"}) {
        tools::Stat* stat = tools::Stat::findByPath(path);
        // The cast gives null for a missing statistic as well as for one of another type.
        ASSERT_NE(dynamic_cast<tools::ElapsedTimeStat*>(stat), nullptr) << path;
        EXPECT_EQ(stat->categories(), 16) << path;
    }
}

}  // namespace
