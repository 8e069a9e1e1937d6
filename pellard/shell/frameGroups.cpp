#include "pellard/shell/frameGroups.h"

namespace frame {

MessageGroup channelHookCallbacksGroup("ChannelHookCallbacks", "what channel hook libraries ask of the main window");
MessageGroup notificationRequestQueueGroup("NotificationRequestQueue", "The notification balloons' queue");

}  // namespace frame
