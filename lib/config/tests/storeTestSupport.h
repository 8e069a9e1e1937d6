#pragma once
// What the store tests share: a section's key names as one list, and the
// map that stands for a section in the tests that follow one.

#include "config/store.h"

#include <string>
#include <vector>

namespace config_test {

inline std::vector<std::string> keyNames(const config::StoreSection* section) {
    std::vector<std::string> names;
    config::StoreSection::getKeyNames(section, names);
    return names;
}

// What setVal does: a new name is added, a known one (in any letter case)
// keeps its spelling and takes the value.
inline void modelSet(config::KeyValueMap& model, const std::string& key, const std::string& value) {
    auto it = model.find(key);
    if (it == model.end())
        model.emplace(key, value);
    else
        it->second = value;
}

}  // namespace config_test
