// The window layer's static registries: its message groups.

#include "xlog/messageGroup.h"

namespace uiLib::internal {

MessageGroup messageBusGroup("MessageBus", "Posted and sent window messages");
MessageGroup uiLibGroup("UiLib", "Dialog templates, resources and window helpers");
MessageGroup userToolGroup("UserTool", "Running user tools");
MessageGroup userToolCheckResultsGroup("UserToolCheckResults", "Checking the results of user tools");

}  // namespace uiLib::internal

extern "C" void rivno_registries_uiLib() {}
