/*
 * Checks that six sync log groups can be found by name and start switched off, and that every
 * group name the test support lists is registered exactly once.
 */
#include "testing/registeredGroups.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

namespace {

TEST(Registries, SyncGroupsExistOnceAndOff) {
    for (const char* name :
         {"SyncSave", "SyncLoad", "SyncLoadDetail", "SyncNewFeedItems", "SyncLastFeeds", "DisabledSyncActions"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
