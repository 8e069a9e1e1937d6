#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace {

std::map<std::string, int> registeredNames() {
    std::ostringstream dump;
    MessageGroup::dumpAll(dump, "");
    std::istringstream lines(dump.str());
    std::map<std::string, int> counts;
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ++counts[name];
    }
    return counts;
}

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
    for (const auto& [name, count] : registeredNames()) EXPECT_EQ(count, 1) << name;

    const tools::Stat* reports = tools::Stat::findByPath("/channelReports");
    ASSERT_NE(reports, nullptr);
    EXPECT_NE(dynamic_cast<const tools::ElapsedTimeStat*>(reports), nullptr);
    EXPECT_EQ(reports->categories(), tools::kStatGeneral);
    const tools::Stat* report = tools::Stat::findByPath("/channelReport");
    ASSERT_NE(report, nullptr);
    EXPECT_NE(dynamic_cast<const tools::StatGroup*>(report), nullptr);
}

}  // namespace
