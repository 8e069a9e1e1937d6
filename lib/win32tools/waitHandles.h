#pragma once
// A set of events that one thread waits on together, with the time-out in
// seconds as a floating-point number, as every time-out of the system is.
// A thread or process is waited on through an event that is set when it
// ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Event;
}

namespace win32tools {

class WaitHandles {
public:
    using Handle = platform::Event*;

    WaitHandles();
    virtual ~WaitHandles();
    WaitHandles(const WaitHandles&) = delete;
    WaitHandles& operator=(const WaitHandles&) = delete;

    // Appends events the set does not own; their owners keep them alive
    // while the set may wait on them.
    void add(Handle handle);
    void add(size_t count, const Handle* handles);
    // Appends an event that the set owns from now on; closeHandlesFrom or
    // the set's end destroys it.
    void adopt(std::unique_ptr<platform::Event> handle);

    // True when an event was signalled: its handle and index go to the
    // outputs (each may be null); with waitAll the index is 0. False on
    // time-out. A negative time-out waits without limit. Anything else (an
    // empty set, a closed handle, a failed wait) raises 11222, naming what
    // was waited for by the description.
    bool wait(Handle* signalled, const std::string& description, double timeoutSeconds, bool waitAll,
              size_t* index);
    bool wait(const std::string& description, double timeoutSeconds, bool waitAll);

    // Closes the handles from that index to the end: the owned ones are
    // destroyed, the others are no longer used. The entries stay in the set
    // as closed handles, so that indexes keep their meaning; a wait that
    // would use one raises 11222.
    void closeHandlesFrom(size_t first);

    size_t size() const { return entries_.size(); }
    // Null for a closed entry.
    Handle handle(size_t index) const { return entries_.at(index).handle; }

    // The milliseconds a wait of that many seconds lasts, or -1 for no
    // limit: the seconds times 1000 truncated toward zero, of which the low
    // 32 bits count, as the waits of old took them (0xFFFFFFFF meaning no
    // limit there too). A time-out that is not a number polls once.
    static int64_t timeoutMilliseconds(double seconds);

private:
    struct Entry {
        Handle handle = nullptr;
        std::unique_ptr<platform::Event> owned;
    };
    std::vector<Entry> entries_;
};

}  // namespace win32tools
