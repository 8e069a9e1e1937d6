#include "pellard/shell/feedEngineEventHandler.h"

#include "pellard/shell/appGroups.h"

namespace {
const ForwarderRow kRow{"FeedEngineEventHandler",
                        "Rivno_ForwardedFeedEngineEvent",
                        app::feedEngineEventsGroup,
                        "SendForwardedFeedEngineEventMessages",
                        "FlagMissedFeedEngineEvents",
                        20392,
                        "FeedEngine event received: ",
                        "Sending FeedEngine event to the main frame: ",
                        "Posting FeedEngine event to the main frame: "};
}

FeedEngineEventHandler::FeedEngineEventHandler() : TEventForwarder(kRow) {}

FeedEngineEventHandler::~FeedEngineEventHandler() = default;

FeedEngineEventHandler& FeedEngineEventHandler::instance() {
    // Never destroyed: an engine thread that ends late may still raise.
    static FeedEngineEventHandler* forwarder = new FeedEngineEventHandler;
    return *forwarder;
}
