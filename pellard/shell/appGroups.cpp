/*
 * Defines the log groups that the event forwarders and other interface code write to, one object
 * each for the whole program, so that each family's output has its own name.
 */
#include "pellard/shell/appGroups.h"

namespace app {

MessageGroup jobEventsGroup("JobEvents", "Job manager events forwarded to the main frame");
MessageGroup searchEventsGroup("SearchEvents", "Search manager events forwarded to the main frame");
MessageGroup downloadEventsGroup("DownloadEvents", "Download manager events forwarded to the main frame");
MessageGroup feedEngineEventsGroup("FeedEngineEvents", "Feed engine events forwarded to the main frame");
MessageGroup uiCallbacksGroup("UiCallbacks", "The engine's calls into the user interface");
MessageGroup uiEventsGroup("UiEvents", "UI events and their receivers");
MessageGroup trayMenuMeasureGroup("SystemTrayMenu_MeasureItem", "Measuring the tray menu's entries");
MessageGroup trayMenuDrawGroup("SystemTrayMenu_DrawItem", "Painting the tray menu's entries");

// Goes by name, so the caller needs no declaration of the group's object.
bool isGroupOn(const char* name) { return MessageGroup::isEnabledByName(name); }

}  // namespace app
