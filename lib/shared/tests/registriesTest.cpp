/*
 * Looks up message groups by name and statistics by path, and checks that they exist, that the
 * listed groups start disabled and that no group name is registered twice.
 */
#include "testing/registeredGroups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace {

TEST(Registries, SharedGroupsAndReportStatistics) {
    for (const char* name :
         {"ChannelFilters", "NewFeedItems", "ViewedFeedItems", "ViewedFeedItemCache", "ChannelFolders",
          "ChannelReportUpdates", "GenerateChannelReportStats", "ChannelReportExternalCommand",
          // Declared by the registries of modules below, which
          // these tests do not otherwise use.
          "CrashRpt", "ExtnReg"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    // This covers all registered groups, not just those named above; a count of 2 would make a
    // lookup by name ambiguous.
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;

    const tools::Stat* reports = tools::Stat::findByPath("/channelReports");
    ASSERT_NE(reports, nullptr);
    // The lookup returns the base type, so the cast is what proves the concrete kind of statistic.
    EXPECT_NE(dynamic_cast<const tools::ElapsedTimeStat*>(reports), nullptr);
    EXPECT_EQ(reports->categories(), tools::kStatGeneral);
    const tools::Stat* report = tools::Stat::findByPath("/channelReport");
    ASSERT_NE(report, nullptr);
    EXPECT_NE(dynamic_cast<const tools::StatGroup*>(report), nullptr);
}

}  // namespace
