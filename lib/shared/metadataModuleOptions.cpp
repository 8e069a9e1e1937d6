#include "shared/metadataModuleOptions.h"

#include "config/store.h"

namespace shared {

MetadataModuleOptions::MetadataModuleOptions() = default;
MetadataModuleOptions::~MetadataModuleOptions() = default;

void MetadataModuleOptions::load(config::Store& store) {
    {
        config::ReadLockedStoreSection locked(store, kSection);
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        if (locked) {
            metadataModules_.clear();
            locked->getNumberedPaths(kPrefix, metadataModules_);
        }
    }
    setLoaded();
}

void MetadataModuleOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "MetadataModuleOptions", [&] { doSave(store); });
}

void MetadataModuleOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    section->clear();
    // Written with USER-DATA preferred.
    section->setNumberedPaths(kPrefix, metadataModules_);
}

}  // namespace shared
