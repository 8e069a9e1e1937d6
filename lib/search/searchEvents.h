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

class Event {
public:
    explicit Event(int64_t time = 0) : time_(time) {}
    virtual ~Event() = default;
    virtual const char* getKind() const = 0;
    virtual void dispatch(EventListener& listener) const = 0;
    virtual void describe(std::ostream& out) const = 0;
    virtual std::unique_ptr<Event> clone() const = 0;

    int64_t getTime() const { return time_; }

protected:
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;

private:
    int64_t time_;
};

// The two events that carry a message for the user and technical details.
class MessageEvent : public Event {
public:
    MessageEvent(std::string message, int64_t time, std::string details)
        : Event(time), message_(std::move(message)), details_(std::move(details)) {}
    const std::string& getMessage() const { return message_; }
    const std::string& getDetails() const { return details_; }
    // "[" + kind + ":" + message + "]": never the details.
    void describe(std::ostream& out) const override;

private:
    std::string message_;
    std::string details_;
};

class InfoMsgEvent : public MessageEvent {
public:
    InfoMsgEvent(std::string message, int64_t time, std::string details = {})
        : MessageEvent(std::move(message), time, std::move(details)) {}
    const char* getKind() const override { return "InfoMsg"; }
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<InfoMsgEvent>(*this); }
};

class ErrorEvent : public MessageEvent {
public:
    ErrorEvent(std::string message, int64_t time, std::string details = {})
        : MessageEvent(std::move(message), time, std::move(details)) {}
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
class EventListener : public TEventHandler<Event> {
public:
    explicit EventListener(std::string name = {}) : TEventHandler<Event>(std::move(name)) {}
    ~EventListener() override = default;
    void onEvent(const Event& event) override { event.dispatch(*this); }
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onError(const ErrorEvent&) {}
    virtual void onSearchAgentsRunComplete(const SearchAgentsRunCompleteEvent&) {}
};

std::ostream& operator<<(std::ostream& out, const Event& event);

}  // namespace search
