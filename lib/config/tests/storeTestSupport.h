#pragma once
// What the store tests share: a section's key names as one list, and the
// map that stands for a section in the tests that follow one.

#include "config/store.h"

#include <functional>
#include <string>
#include <thread>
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

// Runs body(t, failure) on threads 0 .. count-1 at once; what each left in
// failure (empty when all went well), by thread.
inline std::vector<std::string> failuresOnThreads(int count,
                                                  const std::function<void(int t, std::string& failure)>& body) {
    std::vector<std::string> failures(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) threads.emplace_back([&body, &failures, t] { body(t, failures[t]); });
    for (auto& thread : threads) thread.join();
    return failures;
}

}  // namespace config_test
