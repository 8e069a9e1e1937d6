// The sync module's static registries: its message groups.

#include "xlog/messageGroup.h"

namespace syncdata::internal {

MessageGroup syncSaveGroup("SyncSave", "");
MessageGroup syncLoadGroup("SyncLoad", "");
MessageGroup syncLoadDetailGroup("SyncLoadDetail", "");
MessageGroup syncNewFeedItemsGroup("SyncNewFeedItems", "");
MessageGroup syncLastFeedsGroup("SyncLastFeeds", "");
MessageGroup disabledSyncActionsGroup("DisabledSyncActions", "");

}  // namespace syncdata::internal

// Referenced by the link step, so that this file is part of every program
// that links the module.
extern "C" void rivno_registries_sync() {}
