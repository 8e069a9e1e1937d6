#pragma once
// The window layer's message groups (registries.cpp).

#include "xlog/messageGroup.h"

namespace uiLib::internal {

extern MessageGroup messageBusGroup;
extern MessageGroup uiLibGroup;
extern MessageGroup userToolGroup;
extern MessageGroup userToolCheckResultsGroup;

}  // namespace uiLib::internal
