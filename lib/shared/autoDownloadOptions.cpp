/*
 * Reads and writes the automatic download settings of one store section. load() replaces the
 * fields under an exclusive lock and marks the group loaded once the locks are gone; save() runs
 * doSave() through saveGroup(). The time intervals are an object that loads and saves itself,
 * called from within the same locked steps as the plain values.
 */
#include "shared/autoDownloadOptions.h"

#include "config/store.h"

namespace shared {

AutoDownloadOptions::AutoDownloadOptions() = default;
AutoDownloadOptions::~AutoDownloadOptions() = default;

void AutoDownloadOptions::load(config::Store& store) {
    {
        config::ReadLockedStoreSection locked(store, kSection);
        const config::StoreSection* section = locked.get();
        // Taken after the section lock, as in doSave(); opposite orders could deadlock a load
        // against a save.
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        defaultAutoDownloadFileTypes_ =
            config::getStringOr(section, "DefaultAutoDownloadFileTypes", true, ".MP3 .MPG .MPEG .AVI .WMV");
        // A folder path gets its trailing separator when it is made.
        defaultAutoDownloadSaveDir_ = config::getPathOr(section, "DefaultAutoDownloadSaveDir", tools::Path());
        defaultAutoDeleteAutoDownloadedFilesInterval_ =
            config::getIntOr(section, "DefaultAutoDeleteAutoDownloadedFilesInterval", -1);
        failedAutoDownloadRetryInterval_ = config::getIntOr(section, "FailedAutoDownloadRetryInterval", 0);
        autoDownloadWindowType_ = config::getIntInRangeOr(section, "AutoDownloadWindowType", 1, 0, 3);
        // Gets the store and section name instead of the section pointer, and runs while both
        // locks are held.
        autoDownloadTimeIntervals_.load(store, kSection, "AutoDownloadTimeIntervals", std::string());
        maxNewAutoDownloadsPerChannelUpdate_ = config::getIntOr(section, "MaxNewAutoDownloadsPerChannelUpdate", 20);
    }
    setLoaded();
}

void AutoDownloadOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "AutoDownloadOptions", [&] { doSave(store); });
}

void AutoDownloadOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    section->setVal("DefaultAutoDownloadFileTypes", defaultAutoDownloadFileTypes_);
    // Written with setPath() to pair with getPathOr() in load(), unlike the file types, which are
    // a plain string.
    section->setPath(config::kUserLocalDataMacro, "DefaultAutoDownloadSaveDir", defaultAutoDownloadSaveDir_);
    section->setInt("DefaultAutoDeleteAutoDownloadedFilesInterval", defaultAutoDeleteAutoDownloadedFilesInterval_);
    section->setInt("FailedAutoDownloadRetryInterval", failedAutoDownloadRetryInterval_);
    section->setInt("AutoDownloadWindowType", autoDownloadWindowType_);
    autoDownloadTimeIntervals_.save(store, kSection, "AutoDownloadTimeIntervals");
    section->setInt("MaxNewAutoDownloadsPerChannelUpdate", maxNewAutoDownloadsPerChannelUpdate_);
}

}  // namespace shared
