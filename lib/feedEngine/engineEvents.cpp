/*
 * Turns events into bracketed text, with description and the stream operator both going through
 * the virtual describe, and routes each concrete kind to its own listener handler.
 */
#include "feedEngine/engineEvents.h"

#include <sstream>

namespace feedEngine {

void Event::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << message_;
    // Gives the size, not the contents: three bytes end the text with ":3 data bytes]".
    if (data_) out << ":" << data_->size() << " data " << (data_->size() == 1 ? "byte" : "bytes");
    out << "]";
}

std::string Event::description() const {
    std::ostringstream out;
    describe(out);
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
    event.describe(out);
    return out;
}

void InfoMsgEvent::dispatch(EventListener& listener) const { listener.onInfoMsg(*this); }
void WarningEvent::dispatch(EventListener& listener) const { listener.onWarning(*this); }
void ErrorEvent::dispatch(EventListener& listener) const { listener.onError(*this); }

}  // namespace feedEngine
