#pragma once
// Carries the download events of the engine to the main frame.

#include "download/downloadEvents.h"
#include "pellard/shell/eventForwarder.h"

class DownloadManagerEventHandler : public TEventForwarder<download::EventListener, download::Event> {
public:
    DownloadManagerEventHandler();
    ~DownloadManagerEventHandler() override;
    // The process's one forwarder, registered with the event source by the
    // application object.
    static DownloadManagerEventHandler& instance();
};
