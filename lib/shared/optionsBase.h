#pragma once
// The base of the option groups. Each group keeps one subject's options as
// typed members under its own reader/writer lock, loads them from the
// user's configuration store and writes them back. Accessors copy a value
// under the lock; setters only assign: the caller saves the group after it.

#include "misc/threadSafety.h"

#include <atomic>
#include <functional>

namespace config {
class Store;
}

namespace shared {

class OptionsBase {
public:
    OptionsBase() = default;
    virtual ~OptionsBase();
    OptionsBase(const OptionsBase&) = delete;
    OptionsBase& operator=(const OptionsBase&) = delete;

    // Set as the last step of every load that ran to its end.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded() { loaded_.store(true, std::memory_order_release); }

protected:
    // The common form of a group's save: one save token across the whole
    // write (so the file is written at most once, when the token goes), and
    // a standard exception logged as "Couldn't save <className>: <text>"
    // and passed on only with rethrow.
    static void saveGroup(config::Store& store, bool rethrow, const char* className,
                          const std::function<void()>& doSave);

private:
    std::atomic<bool> loaded_{false};
};

}  // namespace shared

// Header-inline accessors of a group whose lock member is `lock_`: a getter
// copies the member under the shared lock, a setter assigns it under the
// exclusive lock.
#define SHARED_OPTION_GET(Type, Key, member)                          \
    Type get##Key() const {                                           \
        CThreadSafetyExSharedLock guard_(&lock_, __FILE__, __LINE__); \
        return member;                                                \
    }
#define SHARED_OPTION_SET(Type, Key, member)                    \
    void set##Key(const Type& value) {                          \
        CThreadSafetyExLock guard_(&lock_, __FILE__, __LINE__); \
        member = value;                                         \
    }
#define SHARED_OPTION_GET_SET(Type, Key, member) \
    SHARED_OPTION_GET(Type, Key, member)         \
    SHARED_OPTION_SET(Type, Key, member)
