/*
 * Each event passes itself to the listener's handler for its own type, so code holding a plain
 * Event reaches the right handler without casts.
 */
#include "search/searchEvents.h"

#include <ostream>

namespace search {

void InfoMsgEvent::dispatch(EventListener& listener) const { listener.onInfoMsg(*this); }
void ErrorEvent::dispatch(EventListener& listener) const { listener.onError(*this); }
void SearchAgentsRunCompleteEvent::dispatch(EventListener& listener) const {
    listener.onSearchAgentsRunComplete(*this);
}
void SearchAgentsRunCompleteEvent::describe(std::ostream& out) const { out << "[" << getKind() << "]"; }

}  // namespace search
