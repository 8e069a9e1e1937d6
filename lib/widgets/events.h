#pragma once
// One event-source and one event-handler template for every module that
// reports to others, and the shape every module's own events share.
// Handlers run synchronously on the raising thread.

#include "misc/threadSafety.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>

template <class E>
class TEventHandler {
public:
    explicit TEventHandler(std::string name = {}) : name_(std::move(name)) {}
    virtual ~TEventHandler() = default;
    TEventHandler(const TEventHandler&) = delete;
    TEventHandler& operator=(const TEventHandler&) = delete;

    virtual void onEvent(const E& event) = 0;

    const std::string& handlerName() const { return name_; }

private:
    std::string name_;
};

template <class E>
class TEventSource {
public:
    explicit TEventSource(std::string name = {}) : name_(std::move(name)) {}
    virtual ~TEventSource() = default;
    TEventSource(const TEventSource&) = delete;
    TEventSource& operator=(const TEventSource&) = delete;

    void addHandler(TEventHandler<E>* handler) {
        CThreadSafetyExLock guard(lock_, __FILE__, __LINE__);
        handlers_.insert(handler);
    }

    void removeHandler(TEventHandler<E>* handler) {
        CThreadSafetyExLock guard(lock_, __FILE__, __LINE__);
        handlers_.erase(handler);
    }

    // Delivers to every handler in ascending address order. A handler's
    // exception stops the delivery and reaches the raiser; the lock is
    // released on the way out.
    virtual void raiseEvent(const E& event) {
        CThreadSafetyExSharedLock guard(lock_, __FILE__, __LINE__);
        for (TEventHandler<E>* handler : handlers_) handler->onEvent(event);
    }

    // The lock is not owned. Attach it before the owner's threads start.
    void setLock(CThreadSafetyEx* lock) {
        CThreadSafetyExLock guard(lock_, __FILE__, __LINE__);
        lock_ = lock;
    }

    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }

    std::string describe(bool withAddress = false) const {
        if (!withAddress) return name_;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX:", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
        return buf + name_;
    }

    size_t handlerCount() const {
        CThreadSafetyExSharedLock guard(lock_, __FILE__, __LINE__);
        return handlers_.size();
    }

private:
    std::string name_;
    CThreadSafetyEx* lock_ = nullptr;
    std::set<TEventHandler<E>*> handlers_;
};

// The root of one module's events. Self is the module's own Event class
// (so clone() hands back the module's type and a forward declaration of
// it still works); Listener is the module's listener, whose typed call
// each event picks in dispatch(). An event lives on its raiser's stack; a
// receiver that keeps one keeps a clone.
template <class Self, class Listener>
class TEvent {
public:
    explicit TEvent(int64_t time = 0) : time_(time) {}
    virtual ~TEvent() = default;

    virtual const char* getKind() const = 0;
    virtual void dispatch(Listener& listener) const = 0;
    virtual void describe(std::ostream& out) const = 0;
    virtual std::unique_ptr<Self> clone() const = 0;

    int64_t getTime() const { return time_; }

    friend std::ostream& operator<<(std::ostream& out, const Self& event) {
        event.describe(out);
        return out;
    }

protected:
    TEvent(const TEvent&) = default;
    TEvent& operator=(const TEvent&) = default;

private:
    int64_t time_;
};

// An event that carries a message for the user and technical details. It
// describes itself as "[kind:message]": the details stay out of the log.
template <class Base>
class TMessageEvent : public Base {
public:
    TMessageEvent(int64_t time, std::string message, std::string details)
        : Base(time), message_(std::move(message)), details_(std::move(details)) {}

    const std::string& getMessage() const { return message_; }
    const std::string& getDetails() const { return details_; }

    void describe(std::ostream& out) const override { out << "[" << this->getKind() << ":" << message_ << "]"; }

private:
    std::string message_;
    std::string details_;
};

// The base of a module's listener: every event reaches the listener's
// typed call for its kind. Self is the listener class itself.
template <class E, class Self>
class TEventListener : public TEventHandler<E> {
public:
    using TEventHandler<E>::TEventHandler;

    void onEvent(const E& event) override { event.dispatch(static_cast<Self&>(*this)); }
};
