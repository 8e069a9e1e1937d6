#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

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

TEST(Registries, NetGroupsExistOnceAndOff) {
    for (const char* name :
         {"HttpActivity", "HttpHeaders", "FtpActivity", "IsConnected", "AsyncHttp", "AsyncHttpAutoRetry",
          "WininetCallbacks", "HttpServer", "HttpServerCompression", "CrashRpt"}) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
    }
    for (const auto& [name, count] : registeredNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
