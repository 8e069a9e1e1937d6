/*
 * Resolves message names to ids through the shared bus and sets up the registered messages,
 * flagging those that must carry a payload.
 */
#include "pellard/shell/bridgeMessages.h"

namespace bridgeMessages {

MessageId id(const char* name) { return uiLib::MessageBus::instance().registerMessage(name); }

void registerAll() {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    for (const char* name :
         {kForwardedChannelEvent, kForwardedJobEvent, kForwardedSearchEvent, kForwardedDownloadEvent,
          kForwardedFeedEngineEvent, kStartNewChannelWizard, kStartOpmlDialog, kAddToWorkpad, kOpenInDefaultBrowser,
          kOpenInBrowserTab, kOpenChannel, kOpenItem, kAddActivityLogMsg, kChannelAdded})
        bus.setPayloadRequired(bus.registerMessage(name), true);
    // Left out of the list above because it is not marked as needing a payload.
    bus.registerMessage(kBringToFront);
}

}  // namespace bridgeMessages
