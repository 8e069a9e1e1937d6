// The jobs module's static registries: its message groups.

#include "xlog/messageGroup.h"

namespace jobs::internal {

MessageGroup jobManagerGroup("JobManager", "");
MessageGroup jobManagerIdleProcessingGroup("JobManagerIdleProcessing", "");
MessageGroup jobsGroup("Jobs", "");
MessageGroup downloadUrlJobGroup("DownloadUrlJob", "");
// Declared so that it can be switched; the FTP upload job writes under it.
MessageGroup ftpUploadJobGroup("FtpUploadJob", "");

}  // namespace jobs::internal

// Referenced by the link step (cmake/RivnoModule.cmake), so that this file
// is part of every program that links the module.
extern "C" void rivno_registries_jobs() {}
