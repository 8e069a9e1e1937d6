/*
 * Reads diagnostic switches from the override store if one is set, else from the current profile's
 * debug store, which is looked up anew on each call.
 */
#include "uiLib/debugSettings.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "users/userProfile.h"

#include <atomic>

namespace uiLib {

namespace {
std::atomic<config::Store*> overrideStore{nullptr};
}

void setDebugStore(config::Store* store) { overrideStore.store(store); }

config::Store* debugStore() {
    if (config::Store* store = overrideStore.load()) return store;
    users::UserProfile* profile = users::currentProfile();
    return profile ? profile->getUserDebugStore() : nullptr;
}

bool getDebugBool(const std::string& key, bool defaultValue) {
    config::Store* store = debugStore();
    // With neither an override nor a profile there is no store, and the caller gets its default
    // back.
    return store ? store->getDebugBool(key, defaultValue) : defaultValue;
}

int32_t getDebugInt(const std::string& key, int32_t defaultValue) {
    config::Store* store = debugStore();
    return store ? store->getDebugInt(key, defaultValue) : defaultValue;
}

}  // namespace uiLib
