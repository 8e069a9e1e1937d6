#pragma once
// What the search manager reports to the rest of the program: errors of
// its thread or of an agent run, and the end of every completed pass over
// the search agents. Events are delivered on the raising thread (the
// manager's); a receiver that needs one later keeps a clone.

#include "widgets/events.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace search {

class EventListener;

class Event : public TEvent<Event, EventListener> {
public:
    using TEvent::TEvent;
};

// The two events that carry a message for the user and technical details.
using MessageEvent = TMessageEvent<Event>;

class InfoMsgEvent : public MessageEvent {
public:
    InfoMsgEvent(std::string message, int64_t time, std::string details = {})
        : MessageEvent(time, std::move(message), std::move(details)) {}
    const char* getKind() const override { return "InfoMsg"; }
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<InfoMsgEvent>(*this); }
};

class ErrorEvent : public MessageEvent {
public:
    ErrorEvent(std::string message, int64_t time, std::string details = {})
        : MessageEvent(time, std::move(message), std::move(details)) {}
    const char* getKind() const override { return "Error"; }
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<ErrorEvent>(*this); }
};

class SearchAgentsRunCompleteEvent : public Event {
public:
    explicit SearchAgentsRunCompleteEvent(int64_t time) : Event(time) {}
    const char* getKind() const override { return "SearchAgentsRunComplete"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<SearchAgentsRunCompleteEvent>(*this); }
};

// A receiver overrides the handlers it needs.
class EventListener : public TEventListener<Event, EventListener> {
public:
    using TEventListener::TEventListener;
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onError(const ErrorEvent&) {}
    virtual void onSearchAgentsRunComplete(const SearchAgentsRunCompleteEvent&) {}
};

}  // namespace search
