/*
 * Carries messages from any thread to handlers on the GUI thread. post and send append an Entry to
 * one queue under mutex_ and call the wake hook when no wake-up is outstanding; dispatchPending
 * takes entries out in order and calls their targets. A sender on another thread sleeps on
 * answered_ until its shared SendState is done, its time is up or shut-down begins. Handlers,
 * hooks and payload destructors run without mutex_, because they may call the bus again and the
 * mutex is not recursive.
 */
#include "uiLib/messageBus.h"

#include "uiLib/groups.h"
#include "xlog/messageLog.h"

#include <chrono>
#include <cstdio>

namespace uiLib {

using internal::messageBusGroup;

// Shared by the waiting sender and the queued entry, so it lives until both have let go. Its
// fields are read and written under mutex_. refused means the window was gone at dispatch, which
// send reports as NoWindow.
struct MessageBus::SendState {
    bool done = false;
    bool abandoned = false;
    bool refused = false;
    int64_t result = 0;
};

const char* toString(SendResult result) {
    switch (result) {
        case SendResult::Ok:
            return "ok";
        case SendResult::NoWindow:
            return "no such window";
        case SendResult::TimedOut:
            return "timed out";
        case SendResult::ShuttingDown:
            return "shutting down";
        case SendResult::Refused:
            return "refused";
    }
    return "?";
}

// The constructing thread counts as the GUI thread until attachGuiThread names another.
MessageBus::MessageBus() : guiThread_(std::this_thread::get_id()) {}

MessageBus::~MessageBus() = default;

MessageBus& MessageBus::instance() {
    // Never destroyed: threads that end late may still post at exit.
    static MessageBus* bus = new MessageBus;
    return *bus;
}

MessageId MessageBus::registerMessage(std::string_view name) {
    if (name.empty()) return 0;
    std::lock_guard lock(mutex_);
    auto it = names_.find(name);
    if (it != names_.end()) return it->second;
    while (nextId_ <= kLastRegisteredMessage && idNames_.count(nextId_)) ++nextId_;
    // The loop above steps over ids that were registered by number: with 0xC000 taken, the next
    // name gets 0xC001. Once 0xFFFF is passed, new names get 0.
    if (nextId_ > kLastRegisteredMessage) return 0;
    MessageId id = nextId_++;
    names_.emplace(std::string(name), id);
    idNames_.emplace(id, std::string(name));
    return id;
}

bool MessageBus::registerMessage(std::string_view name, MessageId id) {
    std::lock_guard lock(mutex_);
    auto byName = names_.find(name);
    auto byId = idNames_.find(id);
    if (byName != names_.end() || byId != idNames_.end()) {
        // Repeating an identical registration succeeds; a known name with another id, or a new
        // name for a used id, does not.
        if (byName != names_.end() && byName->second == id) return true;
        XLOG_ALWAYS() << "Message bus: can't register message " << std::string(name) << " as " << id
                      << ": name or id already registered" << std::endl;
        return false;
    }
    names_.emplace(std::string(name), id);
    idNames_.emplace(id, std::string(name));
    return true;
}

std::string MessageBus::messageName(MessageId id) const {
    {
        std::lock_guard lock(mutex_);
        auto it = idNames_.find(id);
        if (it != idNames_.end()) return it->second;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id));
    return text;
}

void MessageBus::setPayloadRequired(MessageId id, bool required) {
    std::lock_guard lock(mutex_);
    payloadRequired_[id] = required;
}

void MessageBus::attachGuiThread() {
    std::lock_guard lock(mutex_);
    guiThread_ = std::this_thread::get_id();
}

bool MessageBus::isGuiThread() const {
    std::lock_guard lock(mutex_);
    return guiThread_ == std::this_thread::get_id();
}

std::thread::id MessageBus::guiThreadId() const {
    std::lock_guard lock(mutex_);
    return guiThread_;
}

WindowHandle MessageBus::addWindow(IMessageTarget* target, std::string name) {
    if (!target) return 0;
    std::lock_guard lock(mutex_);
    WindowHandle handle = nextWindow_++;
    // 0 names no window, so a counter that wraps goes on at 1.
    if (nextWindow_ == 0) nextWindow_ = 1;
    windows_[handle] = {target, std::move(name)};
    return handle;
}

// Queued entries stay where they are; dispatchPending finds the handle missing, frees them and
// answers a waiting sender.
void MessageBus::removeWindow(WindowHandle window) {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
}

bool MessageBus::isWindow(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    return windows_.count(window) != 0;
}

// True means the message must not go out. The hook is copied under the lock and called after it;
// messageName locks mutex_ too, so the log line also has to wait until the lock is released.
bool MessageBus::refuseMissingPayload(MessageId id, const MessagePayload* payload, const char* what) {
    if (payload) return false;
    std::function<void()> beep;
    {
        std::lock_guard lock(mutex_);
        auto it = payloadRequired_.find(id);
        if (it == payloadRequired_.end() || !it->second) return false;
        beep = beepHook_;
    }
    XLOG_ALWAYS() << "Message bus: " << what << " of " << messageName(id) << " without its payload refused"
                  << std::endl;
    if (beep) beep();
    return true;
}

bool MessageBus::post(WindowHandle window, MessageId id, int64_t wParam, std::unique_ptr<MessagePayload> payload) {
    if (refuseMissingPayload(id, payload.get(), "post")) return false;
    bool mustWake = false;
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_) return false;  // the payload goes with the caller's pointer
        if (!windows_.count(window)) {
            XLOG(messageBusGroup) << "Post of " << id << " to unknown window " << window << " dropped" << std::endl;
            return false;
        }
        queue_.push_back(Entry{window, id, wParam, std::move(payload), nullptr});
        // The flag is tested and set under the lock, so of several threads posting at once only
        // one calls the hook; the others rely on the dispatch it asks for.
        if (!wakeOutstanding_) {
            wakeOutstanding_ = true;
            mustWake = true;
        }
    }
    queued_.notify_one();
    if (mustWake) wake();
    return true;
}

SendResult MessageBus::send(WindowHandle window, MessageId id, int64_t wParam, std::unique_ptr<MessagePayload> payload,
                            int64_t* result, int timeoutMs) {
    if (refuseMissingPayload(id, payload.get(), "send")) return SendResult::Refused;
    std::unique_lock lock(mutex_);
    // This branch comes before the shut-down check, so the GUI thread can still send while the bus
    // closes. The call overtakes messages already queued, and timeoutMs plays no part.
    if (guiThread_ == std::this_thread::get_id()) {
        // On the target's own thread the handler runs at once: waiting for
        // our own dispatch would never end.
        auto it = windows_.find(window);
        if (it == windows_.end()) return SendResult::NoWindow;
        IMessageTarget* target = it->second.first;
        lock.unlock();
        int64_t answer = deliver(target, id, wParam, payload);
        if (result) *result = answer;
        return SendResult::Ok;
    }
    if (shuttingDown_) return SendResult::ShuttingDown;
    if (!windows_.count(window)) return SendResult::NoWindow;
    auto state = std::make_shared<SendState>();
    queue_.push_back(Entry{window, id, wParam, std::move(payload), state});
    bool mustWake = !wakeOutstanding_;
    wakeOutstanding_ = true;
    queued_.notify_one();
    // The answer may arrive while the lock is released for the hook. Nothing is lost, because the
    // wait below tests its condition before it sleeps.
    if (mustWake) {
        lock.unlock();
        wake();
        lock.lock();
    }
    auto finished = [&] { return state->done || shuttingDown_; };
    if (timeoutMs < 0)
        answered_.wait(lock, finished);
    else
        answered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished);
    // Tested before shuttingDown_, so an answer that is already there is still returned when
    // shut-down has begun.
    if (state->done) {
        if (state->refused) return SendResult::NoWindow;
        if (result) *result = state->result;
        return SendResult::Ok;
    }
    // Left behind: the dispatcher frees it unread, or drops the answer of
    // a handler that is running now.
    state->abandoned = true;
    if (shuttingDown_) return SendResult::ShuttingDown;
    XLOG_ALWAYS() << "Message bus: send of " << id << " to window " << window << " timed out after " << timeoutMs
                  << " ms" << std::endl;
    return SendResult::TimedOut;
}

// Stops whatever a handler throws, so the dispatch loop goes on and a waiting sender is released.
// After a failed handler that sender sees Ok with the result 0.
int64_t MessageBus::deliver(IMessageTarget* target, MessageId id, int64_t wParam,
                            std::unique_ptr<MessagePayload>& payload) {
    try {
        return target->onMessage(id, wParam, payload);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Message bus: handler of " << messageName(id) << " failed: " << e.what() << std::endl;
    } catch (...) {
        XLOG_ALWAYS() << "Message bus: handler of " << messageName(id) << " failed" << std::endl;
    }
    return 0;
}

size_t MessageBus::dispatchPending(int maxMillis) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(maxMillis < 0 ? 0 : maxMillis);
    size_t handled = 0;
    std::unique_lock lock(mutex_);
    // Cleared before the queue is read, so a message posted while a handler runs asks for its own
    // wake-up. At worst that brings one more dispatch over an empty queue.
    wakeOutstanding_ = false;
    while (!queue_.empty()) {
        // The clock is read only after every 64 handled messages: with maxMillis 0 and 100
        // messages for existing windows, this call handles 64 and leaves 36.
        if (maxMillis >= 0 && handled > 0 && (handled & 63) == 0 && Clock::now() >= end) {
            // The rest on the next wake-up: the loop's timers run between.
            wakeOutstanding_ = true;
            lock.unlock();
            wake();
            return handled;
        }
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        // The sender has stopped waiting, so the handler is not run. Such entries do not count as
        // handled.
        if (entry.send && entry.send->abandoned) {
            lock.unlock();
            entry.payload.reset();
            lock.lock();
            continue;
        }
        auto it = windows_.find(entry.window);
        if (it == windows_.end()) {
            if (entry.send) {
                // done ends the sender's wait, and refused turns its result into NoWindow.
                entry.send->done = entry.send->refused = true;
                answered_.notify_all();
            }
            lock.unlock();
            XLOG(messageBusGroup) << "Message " << entry.id << " for removed window " << entry.window << " freed"
                                  << std::endl;
            entry.payload.reset();
            lock.lock();
            continue;
        }
        // The bare pointer is used after the lock is released. That relies on windows being
        // removed on the GUI thread, the same one that dispatches.
        IMessageTarget* target = it->second.first;
        lock.unlock();
        int64_t answer = deliver(target, entry.id, entry.wParam, entry.payload);
        // Freed before the sender is answered: when send returns Ok, the payload is gone unless
        // the handler took it.
        entry.payload.reset();
        ++handled;
        lock.lock();
        if (entry.send) {
            entry.send->result = answer;
            entry.send->done = true;
            // All senders share this condition variable, so each one wakes and checks its own
            // state.
            answered_.notify_all();
        }
    }
    return handled;
}

bool MessageBus::waitForMessages(int timeoutMs) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !queue_.empty(); };
    if (timeoutMs < 0) {
        queued_.wait(lock, ready);
        return true;
    }
    // Returns whether the queue holds something at the end of the wait, so a spurious wake-up is
    // not taken for a message.
    return queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

size_t MessageBus::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void MessageBus::setWakeHook(std::function<void()> hook) {
    bool pending;
    {
        std::lock_guard lock(mutex_);
        wakeHook_ = std::move(hook);
        pending = !queue_.empty();
        // Messages queued before a hook existed may have set the flag without waking anyone, so
        // the new hook is called whatever the flag says.
        if (pending) wakeOutstanding_ = true;
    }
    if (pending) wake();
}

void MessageBus::setBeepHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beepHook_ = std::move(hook);
}

void MessageBus::wake() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Called from a copy, so another thread can replace the hook in the meantime.
        hook = wakeHook_;
    }
    if (hook) hook();
}

void MessageBus::beginShutdown() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        // Set in the same locked section that empties the queue: post tests the flag under this
        // lock, so nothing can be queued in between.
        shuttingDown_ = true;
        dropped.swap(queue_);
    }
    // Senders without an answer return ShuttingDown, even one whose handler is running now; its
    // late answer goes unread.
    answered_.notify_all();
    queued_.notify_all();
    XLOG(messageBusGroup) << "Message bus shutting down; " << dropped.size() << " queued messages freed" << std::endl;
    // The payloads go here, outside the lock: their destructors may post.
}

bool MessageBus::isShuttingDown() const {
    std::lock_guard lock(mutex_);
    return shuttingDown_;
}

void MessageBus::reset() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        // nextWindow_ keeps counting, so a handle kept from before the reset does not name the
        // next window added.
        windows_.clear();
        shuttingDown_ = false;
        wakeOutstanding_ = false;
        // The hooks stay: they belong to the GUI side that set them (its
        // pump takes its own away when it goes), and a reset bus without
        // them would never wake the GUI thread again.
        payloadRequired_.clear();
    }
    answered_.notify_all();
}

}  // namespace uiLib
