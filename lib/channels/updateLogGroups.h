#pragma once
// The log groups the channel update side writes to: the module's own
// (registries.h) and the two that the whole back end shares.

#include "channels/registries.h"
#include "shared/registries.h"

namespace channels {
using shared::operationsGroup;
using shared::internal::newFeedItemsGroup;
}  // namespace channels
