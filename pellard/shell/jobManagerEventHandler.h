#pragma once
// Carries the job events of the engine to the main frame.

#include "jobs/jobEvents.h"
#include "pellard/shell/eventForwarder.h"

class JobManagerEventHandler : public TEventForwarder<jobs::EventListener, jobs::Event> {
public:
    JobManagerEventHandler();
    ~JobManagerEventHandler() override;
    // The process's one forwarder, registered with the event source by the
    // application object.
    static JobManagerEventHandler& instance();
};
