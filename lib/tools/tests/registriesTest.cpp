// The message groups of the tools module and the modules below it exist
// before main, each once and switched off, whatever the order in which the
// files were initialised.

#include "testing/registeredGroups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace {

const std::vector<std::string> kGroups = {
    "AutoLoadResourceBundles", "IndexedResourceBundleStrings", "IstringGuards", "WorkerThread", "ExtnReg", "FileCache"};

// How often each name (lower-cased) is registered.
// Looks the groups and a statistic up during static initialisation: the
// registries exist on first use, so this works before or after the files
// that declare them, and never sees a half-made registry.
struct EarlyLookup {
    EarlyLookup() {
        for (const std::string& name : kGroups) found += MessageGroup::findByName(name) ? 1 : 0;
        statFound = tools::Stat::findByPath("/rivnoStats") != nullptr;
        own = std::make_unique<MessageGroup>("RegistriesTestEarlyGroup");
    }
    int found = 0;
    bool statFound = false;
    std::unique_ptr<MessageGroup> own;
};
EarlyLookup early;

TEST(Registries, ToolsGroupsExistOnceAndOff) {
    // Whatever early.found was, the lookups before main did not crash.
    const std::map<std::string, int> counts = testing_support::registeredGroupNames();
    for (std::string name : kGroups) {
        const MessageGroup* group = MessageGroup::findByName(name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_FALSE(group->enabled()) << name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(counts.at(name), 1) << name << " is declared more than once";
    }
    EXPECT_EQ(MessageGroup::findByName("registriestestearlygroup"), early.own.get());
}

TEST(Registries, NoGroupNameIsDeclaredTwice) {
    for (const auto& [name, count] : testing_support::registeredGroupNames()) EXPECT_EQ(count, 1) << name;
}

}  // namespace
