/*
 * Looks up message groups and statistics by the fixed names they are registered under, checks
 * their starting properties, then confirms that loading a store is counted in the matching
 * statistic.
 */
#include "testing/registeredGroups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "config/store.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace {

// Takes a fresh report on each call and returns the first value under that name, or "(none)" when
// no entry has it.
std::string field(const tools::Stat& stat, const std::string& name) {
    tools::StatReport report;
    stat.report(report);
    for (const auto& [key, value] : report)
        if (key == name) return value;
    return "(none)";
}

TEST(Registries, ConfigGroupsAndStatistics) {
    for (const char* name : {"ConfigStats", "ConfigDeferSave", "ConfigDelayedSave", "CrashRpt", "ExtnReg"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        // A failed lookup ends the test here, before the null pointer is used below.
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;

    for (const char* path :
         {"/configStore/loadConfigStore", "/configStore/saveConfigStore", "/configStore/deferredSave"}) {
        const tools::Stat* stat = tools::Stat::findByPath(path);
        ASSERT_NE(stat, nullptr) << path;
        EXPECT_EQ(stat->categories(), tools::kStatStore) << path;
        EXPECT_NE(dynamic_cast<const tools::ElapsedTimeStat*>(stat), nullptr) << path;
    }

    // The statistics show the store's own timings.
    tools::Stat* load = tools::Stat::findByPath("/configStore/loadConfigStore");
    // The statistic is shared by the process and may already hold earlier loads, so counting
    // starts from zero.
    load->reset();
    EXPECT_EQ(field(*load, "count"), "0");
    config::MemoryStore store;
    std::istringstream text("[Section]\nKey=1\n");
    store.load(text);
    EXPECT_EQ(field(*load, "count"), "1");
    EXPECT_NE(field(*load, "averageElapsedTime"), "");
}

}  // namespace
