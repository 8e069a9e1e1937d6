#pragma once
// What the store tests share: a section's key names as one list.

#include "config/store.h"

#include <string>
#include <vector>

namespace config_test {

inline std::vector<std::string> keyNames(const config::StoreSection* section) {
    std::vector<std::string> names;
    config::StoreSection::getKeyNames(section, names);
    return names;
}

}  // namespace config_test
