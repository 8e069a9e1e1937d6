#pragma once
// The GUI thread's end of the forwarded engine events: the main frame
// hands it every message it gets; it takes the five forwarded-event
// messages, gives each event to the listener set for its family and leaves
// the copy to be freed with the message. A message whose payload is
// missing or is not an event of its family is refused with a log line and
// the beep.

#include "uiLib/messageBus.h"

#include <memory>

namespace channels {
class EventListener;
}
namespace jobs {
class EventListener;
}
namespace search {
class EventListener;
}
namespace download {
class EventListener;
}
namespace feedEngine {
class EventListener;
}

class ForwardedEventDispatcher {
public:
    // Not owned; null drops that family's events.
    void setChannelListener(channels::EventListener* listener) { channelListener_ = listener; }
    void setJobListener(jobs::EventListener* listener) { jobListener_ = listener; }
    void setSearchListener(search::EventListener* listener) { searchListener_ = listener; }
    void setDownloadListener(download::EventListener* listener) { downloadListener_ = listener; }
    void setFeedEngineListener(feedEngine::EventListener* listener) { feedEngineListener_ = listener; }

    // GUI thread. False when the message is none of the forwarded events
    // (the caller handles it); true when it was one, delivered or refused.
    bool handle(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload);

private:
    channels::EventListener* channelListener_ = nullptr;
    jobs::EventListener* jobListener_ = nullptr;
    search::EventListener* searchListener_ = nullptr;
    download::EventListener* downloadListener_ = nullptr;
    feedEngine::EventListener* feedEngineListener_ = nullptr;
};
