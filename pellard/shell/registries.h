#pragma once
// The application object's message groups and built-in strings
// (registries.cpp).

#include "xlog/messageGroup.h"

namespace app {

extern MessageGroup startupGroup;
extern MessageGroup shutdownGroup;
extern MessageGroup channelEventsGroup;
extern MessageGroup newChannelWizardGroup;

}  // namespace app
