#pragma once
// The options of section "Sync": the sync data file and its history,
// automatic saving and the command run after saving. Unlike most groups it
// takes its own lock before the store's.

#include "shared/optionsBase.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"

#include <cstdint>
#include <memory>

namespace config {
class Store;
}

namespace shared {

class SyncOptions : public OptionsBase {
public:
    static constexpr const char* kSection = "Sync";
    static constexpr const char* kExternalCommandPrefix = "SaveSyncDataExternalCommand_";
    static constexpr const char* kSyncDataFilePrefix = "SyncDataFile";

    SyncOptions();
    ~SyncOptions() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    CThreadSafetyEx& getLock() const { return lock_; }

    SHARED_OPTION_GET_SET(int32_t, SyncHistorySize, syncHistorySize_)
    SHARED_OPTION_GET_SET(bool, IncludeLastFeedsInSyncData, includeLastFeedsInSyncData_)
    SHARED_OPTION_GET_SET(bool, RunSaveSyncDataExternalCommand, runSaveSyncDataExternalCommand_)
    SHARED_OPTION_GET_SET(tools::ExternalCommand, SaveSyncDataExternalCommand, saveSyncDataExternalCommand_)
    SHARED_OPTION_GET_SET(int32_t, AutoSaveSyncDataMode, autoSaveSyncDataMode_)
    // Seconds (stored in minutes); -1: not set.
    SHARED_OPTION_GET_SET(int32_t, AutoSaveSyncDataInterval, autoSaveSyncDataInterval_)
    SHARED_OPTION_GET_SET(int64_t, LastSyncDataTimestamp, lastSyncDataTimestamp_)
    SHARED_OPTION_GET_SET(int64_t, LastAutoSaveSyncDataTimestamp, lastAutoSaveSyncDataTimestamp_)

    // A copy, or none; a copy because another thread may replace the
    // location while the caller uses it.
    std::unique_ptr<tools::FileLocation> getSyncDataFileLocation() const;
    // Replaces the location by a copy of location; null clears it.
    void setSyncDataFileLocation(const tools::FileLocation* location);

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    int32_t syncHistorySize_ = 0;
    bool includeLastFeedsInSyncData_ = false;
    bool runSaveSyncDataExternalCommand_ = false;
    tools::ExternalCommand saveSyncDataExternalCommand_;
    int32_t autoSaveSyncDataMode_ = 0;
    int32_t autoSaveSyncDataInterval_ = 0;
    int64_t lastSyncDataTimestamp_ = 0;
    int64_t lastAutoSaveSyncDataTimestamp_ = 0;
    std::unique_ptr<tools::FileLocation> syncDataFileLocation_;
};

}  // namespace shared
