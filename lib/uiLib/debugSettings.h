#pragma once
// The interface's work-around and diagnostic switches: keys of section
// "Debug" of the user's debug store, read at the moment they are used.

#include <cstdint>
#include <string>

namespace config {
class Store;
}

namespace uiLib {

// Not owned. Null (the default) reads the current profile's user debug
// store; tests set a store of their own.
void setDebugStore(config::Store* store);
config::Store* debugStore();

bool getDebugBool(const std::string& key, bool defaultValue);
int32_t getDebugInt(const std::string& key, int32_t defaultValue);

}  // namespace uiLib
