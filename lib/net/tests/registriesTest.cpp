#include "testing/registeredGroups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "xlog/messageGroup.h"

namespace {

TEST(Registries, NetGroupsExistOnceAndOff) {
    for (const char* name :
         {"HttpActivity", "HttpHeaders", "FtpActivity", "IsConnected", "AsyncHttp", "AsyncHttpAutoRetry",
          "WininetCallbacks", "HttpServer", "HttpServerCompression", "CrashRpt"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
