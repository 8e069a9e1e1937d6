#include "pellard/shell/forwardedEventDispatcher.h"

#include "channels/channelEvents.h"
#include "download/downloadEvents.h"
#include "feedEngine/engineEvents.h"
#include "jobs/jobEvents.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/widgets/frameSettings.h"
#include "search/searchEvents.h"
#include "xlog/messageLog.h"

namespace {

template <class E, class L>
void deliver(const char* name, L* listener, std::unique_ptr<uiLib::MessagePayload>& payload) {
    const E* event = bridgeMessages::eventIn<E>(payload.get());
    if (!event) {
        XLOG_ALWAYS() << name << " without " << (payload ? "an event of its kind" : "an event") << " - ignored"
                      << std::endl;
        frameSettings::beep();
        return;
    }
    if (listener) listener->onEvent(*event);
    // The copy goes with the payload, after this handler returns.
}

}  // namespace

bool ForwardedEventDispatcher::handle(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload) {
    using namespace bridgeMessages;
    if (id == bridgeMessages::id(kForwardedChannelEvent))
        deliver<channels::Event>(kForwardedChannelEvent, channelListener_, payload);
    else if (id == bridgeMessages::id(kForwardedJobEvent))
        deliver<jobs::Event>(kForwardedJobEvent, jobListener_, payload);
    else if (id == bridgeMessages::id(kForwardedSearchEvent))
        deliver<search::Event>(kForwardedSearchEvent, searchListener_, payload);
    else if (id == bridgeMessages::id(kForwardedDownloadEvent))
        deliver<download::Event>(kForwardedDownloadEvent, downloadListener_, payload);
    else if (id == bridgeMessages::id(kForwardedFeedEngineEvent))
        deliver<feedEngine::Event>(kForwardedFeedEngineEvent, feedEngineListener_, payload);
    else
        return false;
    return true;
}
