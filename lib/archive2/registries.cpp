// The per-user archive's static registries: its message groups. Its
// statistics hang in the archive's group "archiveStats".

#include "xlog/messageGroup.h"

namespace archive2::internal {

MessageGroup archiveDbCacheGroup("ArchiveDbCache", "");
MessageGroup syncViewedFeedItemsGroup("SyncViewedFeedItems", "");

}  // namespace archive2::internal

// Referenced by the link step, so that this file is part of every program
// that links the module.
extern "C" void rivno_registries_archive2() {}
