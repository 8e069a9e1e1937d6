#include "testing/registeredGroups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "xlog/messageGroup.h"

namespace {

// Found during static initialisation or not, depending on the order of the
// files; never a crash.
const bool earlyLookupDone = (MessageGroup::findByName("CrashRpt"), true);

TEST(Registries, Win32toolsGroups) {
    EXPECT_TRUE(earlyLookupDone);
    for (const char* name : {"CrashRpt", "ExtnReg"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled());
    }
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
