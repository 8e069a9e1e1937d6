#pragma once
// One event-source and one event-handler template for every module that
// reports to others. Handlers run synchronously on the raising thread.

#include "misc/threadSafety.h"

#include <cstdint>
#include <cstdio>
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
