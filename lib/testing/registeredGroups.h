#pragma once
// How often each message group name is registered in this program
// (lower-cased): a module that declares a name twice shadows one of them.

#include "xlog/messageGroup.h"

#include <cctype>
#include <map>
#include <sstream>
#include <string>

namespace testing_support {

inline std::map<std::string, int> registeredGroupNames() {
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

}  // namespace testing_support
