#pragma once
// The main frame's message groups (frameGroups.cpp).

#include "xlog/messageGroup.h"

namespace frame {

extern MessageGroup channelHookCallbacksGroup;
extern MessageGroup notificationRequestQueueGroup;

}  // namespace frame
