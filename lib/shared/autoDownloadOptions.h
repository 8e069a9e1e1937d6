#pragma once
// The options of section "Auto-download": the defaults for automatic
// downloads of enclosures.

#include "shared/optionsBase.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"

#include <cstdint>
#include <string>

namespace config {
class Store;
}

namespace shared {

class AutoDownloadOptions : public OptionsBase {
public:
    static constexpr const char* kSection = "Auto-download";

    AutoDownloadOptions();
    ~AutoDownloadOptions() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    CThreadSafetyEx& getLock() const { return lock_; }

    SHARED_OPTION_GET_SET(std::string, DefaultAutoDownloadFileTypes, defaultAutoDownloadFileTypes_)
    SHARED_OPTION_GET_SET(tools::DirPath, DefaultAutoDownloadSaveDir, defaultAutoDownloadSaveDir_)
    SHARED_OPTION_GET_SET(int32_t, DefaultAutoDeleteAutoDownloadedFilesInterval,
                          defaultAutoDeleteAutoDownloadedFilesInterval_)
    SHARED_OPTION_GET(int32_t, FailedAutoDownloadRetryInterval, failedAutoDownloadRetryInterval_)
    SHARED_OPTION_GET_SET(int32_t, AutoDownloadWindowType, autoDownloadWindowType_)
    SHARED_OPTION_GET_SET(tools::TimeIntervals, AutoDownloadTimeIntervals, autoDownloadTimeIntervals_)
    SHARED_OPTION_GET_SET(int32_t, MaxNewAutoDownloadsPerChannelUpdate, maxNewAutoDownloadsPerChannelUpdate_)

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    std::string defaultAutoDownloadFileTypes_;
    tools::DirPath defaultAutoDownloadSaveDir_;
    int32_t defaultAutoDeleteAutoDownloadedFilesInterval_ = 0;
    int32_t failedAutoDownloadRetryInterval_ = 0;
    int32_t autoDownloadWindowType_ = 0;
    tools::TimeIntervals autoDownloadTimeIntervals_{tools::TimeIntervals::Empty{}};
    int32_t maxNewAutoDownloadsPerChannelUpdate_ = 0;
};

}  // namespace shared
