#pragma once
// The message bus: window messages between threads. Windows register a
// target and get a handle; any thread posts to a handle (the call is queued
// and runs on the GUI thread) or sends (the caller waits for the handler's
// result, with a time-out, and is refused once shut-down has begun). A send
// on the GUI thread itself runs the handler directly. Payloads are owned by
// the bus until a handler takes them: an undelivered message frees its own.
//
// Registered names keep stable numeric ids for the life of the process
// (0xC000 upwards in the order of registration, or the id a caller names),
// so log lines show the same numbers as the tables that define them.
//
// The bus itself has no event loop: the GUI side installs a wake hook that
// schedules dispatchPending() on the GUI thread (a queued event), and a
// program without one calls waitForMessages()/dispatchPending() itself.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace uiLib {

using MessageId = uint32_t;
using WindowHandle = uint32_t;  // 0 names no window

inline constexpr MessageId WM_USER = 0x0400;
inline constexpr MessageId WM_APP = 0x8000;
inline constexpr MessageId kFirstRegisteredMessage = 0xC000;
inline constexpr MessageId kLastRegisteredMessage = 0xFFFF;
inline constexpr int kDefaultSendTimeoutMs = 5000;
inline constexpr int kWaitForever = -1;

class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};

// A payload that carries one value.
template <class T>
class TPayload : public MessagePayload {
public:
    explicit TPayload(T v) : value(std::move(v)) {}
    T value;
};

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // Runs on the GUI thread. The handler may move the payload out to keep
    // it; what it leaves is freed after it returns.
    virtual int64_t onMessage(MessageId id, int64_t wParam, std::unique_ptr<MessagePayload>& payload) = 0;
};

enum class SendResult { Ok, NoWindow, TimedOut, ShuttingDown, Refused };
const char* toString(SendResult result);

class MessageBus {
public:
    MessageBus();
    ~MessageBus();
    MessageBus(const MessageBus&) = delete;
    MessageBus& operator=(const MessageBus&) = delete;

    // The process's bus.
    static MessageBus& instance();

    // The same name always gives the same id; an empty name gives 0.
    MessageId registerMessage(std::string_view name);
    // Registers the name under a fixed id; false (and a log line) when the
    // name or the id is already taken otherwise.
    bool registerMessage(std::string_view name, MessageId id);
    // The registered name, or "0x%04X" for any other id.
    std::string messageName(MessageId id) const;
    // Posts and sends of this message without a payload are refused (a
    // log line and the beep hook): their handlers rely on one.
    void setPayloadRequired(MessageId id, bool required);

    // The calling thread becomes the GUI thread, the one that dispatches.
    void attachGuiThread();
    bool isGuiThread() const;
    std::thread::id guiThreadId() const;

    // GUI thread. Messages still queued for a removed window are freed
    // unread.
    WindowHandle addWindow(IMessageTarget* target, std::string name = {});
    void removeWindow(WindowHandle window);
    bool isWindow(WindowHandle window) const;

    // Any thread. False (the payload freed) for an unknown window, a
    // missing required payload or after shut-down began.
    bool post(WindowHandle window, MessageId id, int64_t wParam = 0, std::unique_ptr<MessagePayload> payload = {});
    // Any thread. result (may be null) gets the handler's answer when Ok.
    // timeoutMs kWaitForever waits until the handler ran or shut-down
    // began.
    SendResult send(WindowHandle window, MessageId id, int64_t wParam, std::unique_ptr<MessagePayload> payload,
                    int64_t* result, int timeoutMs = kDefaultSendTimeoutMs);

    // GUI thread: delivers queued messages in the order they were queued.
    // maxMillis >= 0 stops after that long and asks for another wake-up,
    // so that timers and input get their turn. Returns the count handled.
    size_t dispatchPending(int maxMillis = -1);
    // Waits until a message is queued or the time is up (programs and
    // tests without an event loop); true when one is.
    bool waitForMessages(int timeoutMs);
    size_t pendingCount() const;

    // Called (on the posting thread, without the bus's lock) when messages
    // wait and no wake-up is outstanding. The GUI side schedules
    // dispatchPending() from it.
    void setWakeHook(std::function<void()> hook);
    // Called for refused bad input (a missing payload).
    void setBeepHook(std::function<void()> hook);

    // From now on posts and sends from other threads are refused, and
    // senders still waiting return ShuttingDown at once; queued messages
    // are freed unread.
    void beginShutdown();
    bool isShuttingDown() const;
    // Tests and program restarts: back to a bus without windows, open for
    // messages again. Registered names and the hooks stay.
    void reset();

private:
    struct SendState;
    struct Entry {
        WindowHandle window;
        MessageId id;
        int64_t wParam;
        std::unique_ptr<MessagePayload> payload;
        std::shared_ptr<SendState> send;
    };
    bool refuseMissingPayload(MessageId id, const MessagePayload* payload, const char* what);
    int64_t deliver(IMessageTarget* target, MessageId id, int64_t wParam, std::unique_ptr<MessagePayload>& payload);
    void wake();

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable answered_;
    std::deque<Entry> queue_;
    std::unordered_map<WindowHandle, std::pair<IMessageTarget*, std::string>> windows_;
    WindowHandle nextWindow_ = 1;
    std::map<std::string, MessageId, std::less<>> names_;
    std::unordered_map<MessageId, std::string> idNames_;
    std::unordered_map<MessageId, bool> payloadRequired_;
    MessageId nextId_ = kFirstRegisteredMessage;
    std::thread::id guiThread_;
    bool shuttingDown_ = false;
    bool wakeOutstanding_ = false;
    std::function<void()> wakeHook_;
    std::function<void()> beepHook_;
};

}  // namespace uiLib
