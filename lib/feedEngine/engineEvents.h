/*
 * Carries a message, a time and optional bytes to a handler typed by the kind of event. A listener
 * gets the base type in onEvent, which calls the event's dispatch, and that calls back the handler
 * for the concrete kind. Handlers do nothing by default, so a listener overrides just those it
 * needs.
 */
#pragma once
// The engine's own events: problems of its services (not of one channel),
// raised on the thread that found them and delivered synchronously to the
// listeners registered with the engine.

#include "widgets/events.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace feedEngine {

class EventListener;

class Event {
public:
    Event() = default;
    Event(std::string message, int64_t time) : time_(time), message_(std::move(message)) {}
    Event(std::string message, int64_t time, const std::vector<uint8_t>& data)
        : time_(time), message_(std::move(message)), data_(std::make_unique<std::vector<uint8_t>>(data)) {}
    // The unique_ptr member rules out an implicit copy, so the bytes are duplicated here; clone
    // relies on this to give a copy that outlives the original.
    Event(const Event& other)
        : time_(other.time_),
          message_(other.message_),
          data_(other.data_ ? std::make_unique<std::vector<uint8_t>>(*other.data_) : nullptr) {}
    Event& operator=(const Event&) = delete;
    virtual ~Event() = default;

    virtual const char* getKind() const = 0;
    virtual void dispatch(EventListener& listener) const = 0;
    virtual void describe(std::ostream& out) const;
    virtual std::unique_ptr<Event> clone() const = 0;

    int64_t getTime() const { return time_; }
    const std::string& getMessage() const { return message_; }
    // Null when the event was built without data, while an empty vector passed in gives a non-null
    // pointer. The event keeps ownership, so the pointer must not outlive it.
    const std::vector<uint8_t>* getData() const { return data_.get(); }
    std::string description() const;

private:
    int64_t time_ = 0;
    std::string message_;
    std::unique_ptr<std::vector<uint8_t>> data_;
};

std::ostream& operator<<(std::ostream& out, const Event& event);

// A new kind also needs its dispatch defined in the source file and a handler in EventListener.
// Each kind has its own clone, so copying through the base keeps the concrete type.
#define FEED_ENGINE_EVENT_KIND(Kind, handler)                                                   \
    class Kind : public Event {                                                                 \
    public:                                                                                     \
        using Event::Event;                                                                     \
        const char* getKind() const override { return #Kind; }                                  \
        void dispatch(EventListener& listener) const override;                                  \
        std::unique_ptr<Event> clone() const override { return std::make_unique<Kind>(*this); } \
    };

FEED_ENGINE_EVENT_KIND(InfoMsgEvent, onInfoMsg)
FEED_ENGINE_EVENT_KIND(WarningEvent, onWarning)
FEED_ENGINE_EVENT_KIND(ErrorEvent, onError)
#undef FEED_ENGINE_EVENT_KIND

class EventListener : public TEventHandler<Event> {
public:
    explicit EventListener(std::string name = "FeedEngineEventListener") : TEventHandler<Event>(std::move(name)) {}
    ~EventListener() override = default;
    void onEvent(const Event& event) override { event.dispatch(*this); }
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onWarning(const WarningEvent&) {}
    virtual void onError(const ErrorEvent&) {}
};

}  // namespace feedEngine
