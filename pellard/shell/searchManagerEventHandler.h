#pragma once
// Carries the search events of the engine to the main frame.

#include "pellard/shell/eventForwarder.h"
#include "search/searchEvents.h"

class SearchManagerEventHandler : public TEventForwarder<search::EventListener, search::Event> {
public:
    SearchManagerEventHandler();
    ~SearchManagerEventHandler() override;
    // The process's one forwarder, registered with the event source by the
    // application object.
    static SearchManagerEventHandler& instance();
};
