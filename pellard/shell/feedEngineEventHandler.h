#pragma once
// Carries the FeedEngine events of the engine to the main frame.

#include "feedEngine/engineEvents.h"
#include "pellard/shell/eventForwarder.h"

class FeedEngineEventHandler : public TEventForwarder<feedEngine::EventListener, feedEngine::Event> {
public:
    FeedEngineEventHandler();
    ~FeedEngineEventHandler() override;
    // The process's one forwarder, registered with the event source by the
    // application object.
    static FeedEngineEventHandler& instance();
};
