/*
 * Defines two global message groups, each built from its name and a description of its messages.
 */
#include "pellard/frame/frameGroups.h"

namespace frame {

MessageGroup channelHookCallbacksGroup("ChannelHookCallbacks", "what channel hook libraries ask of the main window");
MessageGroup notificationRequestQueueGroup("NotificationRequestQueue", "desktop notifications the main window asks for");

}  // namespace frame
