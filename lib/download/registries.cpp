// The download module's static registries: its message groups and the
// statistics tree "downloadManagerStats".

#include "download/downloadManagerInternal.h"
#include "tools/stat.h"
#include "xlog/messageGroup.h"

namespace download::internal {

MessageGroup downloadManagerGroup("DownloadManager", "");
MessageGroup downloadManagerRequestsGroup("DownloadManagerRequests", "");
MessageGroup downloadManagerHouseKeepingGroup("DownloadManagerHouseKeeping", "");

namespace {
tools::StatGroup& downloadManagerStats() {
    static tools::StatGroup root("downloadManagerStats", nullptr);
    return root;
}
tools::ElapsedTimeStat successfulDownload("successfulDownload", tools::kStatEnc, &downloadManagerStats());
tools::ElapsedTimeStat failedDownload("failedDownload", tools::kStatEnc, &downloadManagerStats());
}  // namespace

tools::ElapsedTimeStat& successfulDownloadStat() { return successfulDownload; }
tools::ElapsedTimeStat& failedDownloadStat() { return failedDownload; }

}  // namespace download::internal

// Referenced by the link step (cmake/RivnoModule.cmake), so that this file
// is part of every program that links the module.
extern "C" void rivno_registries_download() {}
