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
    for (const auto& [name, count] : registeredNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
