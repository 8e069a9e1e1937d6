#pragma once
// The log groups the channel update side writes to: the module's own
// (registries.h) and the two that the whole back end shares.

#include "channels/registries.h"
#include "shared/registries.h"

namespace channels {
struct UpdateTimingTable;
namespace internal {
// Running stopwatches per channel: waiting in the request queue, the whole
// update, and its transfer.
UpdateTimingTable& requestQueueTiming();
UpdateTimingTable& updateTiming();
UpdateTimingTable& fetchTiming();
}  // namespace internal
using shared::operationsGroup;
using shared::internal::newFeedItemsGroup;
}  // namespace channels
