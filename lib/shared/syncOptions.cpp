#include "shared/syncOptions.h"

#include "config/store.h"

namespace shared {

namespace {

constexpr int32_t kSecondsPerMinute = 60;

// The keys a file location may leave under its prefix.
constexpr const char* kFileLocationSuffixes[] = {"_Type", "_Path", "_Url", "_AccountName", "_AccountPassword"};

}  // namespace

SyncOptions::SyncOptions() = default;
SyncOptions::~SyncOptions() = default;

void SyncOptions::load(config::Store& store) {
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        config::ReadLockedStoreSection locked(store, kSection);
        const config::StoreSection* section = locked.get();
        syncHistorySize_ = config::getIntOr(section, "SyncHistorySize", 30);
        includeLastFeedsInSyncData_ = config::getBoolOr(section, "IncludeLastFeedsInSyncData", false);
        runSaveSyncDataExternalCommand_ = config::getBoolOr(section, "RunSaveSyncDataExternalCommand", false);
        tools::ExternalCommand::loadFromSyncSection(store, saveSyncDataExternalCommand_, kExternalCommandPrefix);
        autoSaveSyncDataMode_ = config::getIntInRangeOr(section, "AutoSaveSyncDataMode", 0, 0, 3);
        autoSaveSyncDataInterval_ = config::getIntInRangeOr(section, "AutoSaveSyncDataInterval", -1, -1, 999999);
        if (autoSaveSyncDataInterval_ > 0) autoSaveSyncDataInterval_ *= kSecondsPerMinute;
        lastSyncDataTimestamp_ = config::getInt64Or(section, "LastSyncDataTimestamp", 0);
        lastAutoSaveSyncDataTimestamp_ = config::getInt64Or(section, "LastAutoSaveSyncDataTimestamp", 0);
        syncDataFileLocation_.reset();
        syncDataFileLocation_ = tools::FileLocation::load(store, kSection, kSyncDataFilePrefix);
    }
    setLoaded();
}

void SyncOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "SyncOptions", [&] { doSave(store); });
}

void SyncOptions::doSave(config::Store& store) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    config::WriteLockedStoreSection section(store, kSection);
    section->setInt("SyncHistorySize", syncHistorySize_);
    section->setBool("IncludeLastFeedsInSyncData", includeLastFeedsInSyncData_);
    section->setBool("RunSaveSyncDataExternalCommand", runSaveSyncDataExternalCommand_);
    tools::ExternalCommand::saveToSyncSection(store, saveSyncDataExternalCommand_, kExternalCommandPrefix);
    section->setInt("AutoSaveSyncDataMode", autoSaveSyncDataMode_);
    // -1 (not set) and 0 are written as they are: divided, -1 would come
    // back as 0 and change its meaning.
    section->setInt("AutoSaveSyncDataInterval", autoSaveSyncDataInterval_ > 0
                                                    ? autoSaveSyncDataInterval_ / kSecondsPerMinute
                                                    : autoSaveSyncDataInterval_);
    section->setInt64("LastSyncDataTimestamp", lastSyncDataTimestamp_);
    section->setInt64("LastAutoSaveSyncDataTimestamp", lastAutoSaveSyncDataTimestamp_);
    if (syncDataFileLocation_) {
        // The sync data file belongs under the local data folder. A copy
        // gets the macro: readers hold the same shared lock, so the member
        // itself is not changed here.
        std::unique_ptr<tools::FileLocation> location = syncDataFileLocation_->clone();
        if (auto* local = dynamic_cast<tools::LocalFileLocation*>(location.get()))
            local->setPreferredMacro(config::kUserLocalDataMacro);
        location->save(store, kSection, kSyncDataFilePrefix);
    } else {
        // Left in place, the old keys would bring the location back at the
        // next load.
        for (const char* suffix : kFileLocationSuffixes) section->deleteKey(std::string(kSyncDataFilePrefix) + suffix);
    }
}

std::unique_ptr<tools::FileLocation> SyncOptions::getSyncDataFileLocation() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return syncDataFileLocation_ ? syncDataFileLocation_->clone() : nullptr;
}

void SyncOptions::setSyncDataFileLocation(const tools::FileLocation* location) {
    std::unique_ptr<tools::FileLocation> copy = location ? location->clone() : nullptr;
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    syncDataFileLocation_ = std::move(copy);
}

}  // namespace shared
