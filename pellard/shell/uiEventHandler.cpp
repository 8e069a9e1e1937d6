#include "pellard/shell/uiEventHandler.h"

#include "pellard/shell/uiEvent.h"

#include <set>

namespace {
std::set<const UiEventHandler*>& liveHandlers() {
    static std::set<const UiEventHandler*>* handlers = new std::set<const UiEventHandler*>;
    return *handlers;
}
}  // namespace

UiEventHandler::UiEventHandler() { liveHandlers().insert(this); }

UiEventHandler::~UiEventHandler() { liveHandlers().erase(this); }

void UiEventHandler::handleUiEvent(const UiEvent& event) { event.dispatchTo(*this); }

bool UiEventHandler::isLive(const UiEventHandler* handler) { return liveHandlers().count(handler) != 0; }

void UiEventHandler::dumpLiveHandlers(std::ostream& out, const std::string& prefix) {
    for (const UiEventHandler* handler : liveHandlers()) out << prefix << handler->getHandlerName() << "\n";
}
