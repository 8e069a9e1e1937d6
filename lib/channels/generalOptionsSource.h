#pragma once
// The general options the channel side reads (the default channel settings,
// the error-log size limit). They belong to the feed engine, which sits
// above this module: it hands its options in here at start-up and takes
// them back (null) before it destroys them. Tests set their own.

#include <atomic>

namespace shared {
class BasicOptions;
}

namespace channels {

namespace detail {
inline std::atomic<shared::BasicOptions*>& generalOptionsSlot() {
    static std::atomic<shared::BasicOptions*> slot{nullptr};
    return slot;
}
}  // namespace detail

// Null: no general options (the engine has not started or has gone).
inline void setGeneralOptions(shared::BasicOptions* options) { detail::generalOptionsSlot().store(options); }
inline shared::BasicOptions* getGeneralOptions() { return detail::generalOptionsSlot().load(); }

}  // namespace channels
