/*
 * Checks that the jobs module's message groups are registered and start disabled, and that no name
 * reported by registeredGroupNames() is registered more than once.
 */
#include "testing/registeredGroups.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

namespace {

TEST(Registries, JobsGroupsExistOnceAndOff) {
    for (const char* name : {"JobManager", "JobManagerIdleProcessing", "Jobs", "DownloadUrlJob", "FtpUploadJob"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
