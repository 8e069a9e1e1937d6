/*
 * Supplies the download family's names, texts and switches to the shared forwarder template, which
 * does the actual copying and posting, and provides the one instance.
 */
#include "pellard/shell/downloadManagerEventHandler.h"

#include "pellard/shell/appGroups.h"

namespace {
// The forwarder keeps a reference to this row, not a copy, so the row needs static storage. Its
// fields are positional and must follow ForwarderRow's order.
const ForwarderRow kRow{"DownloadManagerEventHandler",
                        "Rivno_ForwardedDownloadEvent",
                        app::downloadEventsGroup,
                        "SendForwardedDownloadEventMessages",
                        "FlagMissedDownloadEvents",
                        20391,
                        "Download event received: ",
                        "Sending download event to the main frame: ",
                        "Posting download event to the main frame: "};
}

DownloadManagerEventHandler::DownloadManagerEventHandler() : TEventForwarder(kRow) {}

DownloadManagerEventHandler::~DownloadManagerEventHandler() = default;

DownloadManagerEventHandler& DownloadManagerEventHandler::instance() {
    // Never destroyed: an engine thread that ends late may still raise.
    static DownloadManagerEventHandler* forwarder = new DownloadManagerEventHandler;
    return *forwarder;
}
