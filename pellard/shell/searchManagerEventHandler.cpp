/*
 * Ties the shared event forwarder to the search events through one constant row of message name,
 * log group, debug switches and log texts. The constructor passes the row to the base class, and
 * instance() makes the one object on its first call.
 */
#include "pellard/shell/searchManagerEventHandler.h"

#include "pellard/shell/appGroups.h"

namespace {
const ForwarderRow kRow{"SearchManagerEventHandler",
                        "Rivno_ForwardedSearchEvent",
                        app::searchEventsGroup,
                        "SendForwardedSearchEventMessages",
                        "FlagMissedSearchEvents",
                        20390,
                        "Search event received: ",
                        "Sending search event to the main frame: ",
                        "Posting search event to the main frame: "};
}

SearchManagerEventHandler::SearchManagerEventHandler() : TEventForwarder(kRow) {}

SearchManagerEventHandler::~SearchManagerEventHandler() = default;

// The language runs the static's initializer once, even when several threads make the first call
// together.
SearchManagerEventHandler& SearchManagerEventHandler::instance() {
    // Never destroyed: an engine thread that ends late may still raise.
    static SearchManagerEventHandler* forwarder = new SearchManagerEventHandler;
    return *forwarder;
}
