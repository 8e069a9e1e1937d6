#pragma once
// The message groups of the bridge, the UI events and the tray menu
// (appGroups.cpp). The start-up and shut-down groups belong to the
// application object; code here asks for them by name.

#include "xlog/messageGroup.h"

namespace app {

extern MessageGroup jobEventsGroup;
extern MessageGroup searchEventsGroup;
extern MessageGroup downloadEventsGroup;
extern MessageGroup feedEngineEventsGroup;
extern MessageGroup uiCallbacksGroup;
extern MessageGroup uiEventsGroup;
extern MessageGroup trayMenuMeasureGroup;
extern MessageGroup trayMenuDrawGroup;

// A group of another part of the program by name; false when it is off or
// not there.
bool isGroupOn(const char* name);

}  // namespace app
