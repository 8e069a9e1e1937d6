#include "pellard/shell/jobManagerEventHandler.h"

#include "pellard/shell/appGroups.h"

namespace {
const ForwarderRow kRow{"JobManagerEventHandler",
                        "Rivno_ForwardedJobEvent",
                        app::jobEventsGroup,
                        "SendForwardedJobEventMessages",
                        "FlagMissedJobEvents",
                        20389,
                        "Job event received: ",
                        "Sending job event to the main frame: ",
                        "Posting job event to the main frame: "};
}

JobManagerEventHandler::JobManagerEventHandler() : TEventForwarder(kRow) {}

JobManagerEventHandler::~JobManagerEventHandler() = default;

JobManagerEventHandler& JobManagerEventHandler::instance() {
    // Never destroyed: an engine thread that ends late may still raise.
    static JobManagerEventHandler* forwarder = new JobManagerEventHandler;
    return *forwarder;
}
