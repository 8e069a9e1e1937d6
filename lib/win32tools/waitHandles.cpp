/*
 * Keeps a list of borrowed and owned events and waits on them through platform::waitAny or
 * platform::waitAll. A wait converts its time-out, copies the event pointers in entry order and so
 * can use the platform's result directly as an index into the set. A time-out returns false, while
 * failures go to unexpectedStatus, which throws. No lock guards entries_, so the set must not be
 * changed while another thread uses it.
 */
#include "win32tools/waitHandles.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include "misc/runtimeError.h"
#include "platform/event.h"
#include "win32tools/istring.h"
#include "win32tools/win32Error.h"

namespace win32tools {

namespace {

// The status a failed wait reported on the system of old; kept so that the
// message reads the same.
constexpr uint32_t kWaitFailedStatus = 0xFFFFFFFFu;

// The rc number is the same for every failure; the cause shows only in the errno text after it.
[[noreturn]] void unexpectedStatus(const std::string& description, int error) {
    throw RuntimeError(internal::istring(11222).format(
        description, std::string("rc=") + std::to_string(kWaitFailedStatus) + " ; " + formatErrno(error)));
}

}  // namespace

WaitHandles::WaitHandles() = default;
WaitHandles::~WaitHandles() = default;

void WaitHandles::add(Handle handle) { entries_.push_back(Entry{handle, nullptr}); }

void WaitHandles::add(size_t count, const Handle* handles) {
    if (!handles) return;
    entries_.reserve(entries_.size() + count);
    for (size_t i = 0; i < count; ++i) add(handles[i]);
}

void WaitHandles::adopt(std::unique_ptr<platform::Event> handle) {
    // Taken before the move, which leaves the unique_ptr empty.
    Handle raw = handle.get();
    entries_.push_back(Entry{raw, std::move(handle)});
}

int64_t WaitHandles::timeoutMilliseconds(double seconds) {
    // NaN fails every comparison, so it would pass both range checks below and reach an undefined
    // conversion.
    if (std::isnan(seconds)) return 0;
    // Tested before truncation, so that -0.0001 means no limit rather than 0 ms.
    if (seconds < 0) return -1;
    const double milliseconds = seconds * 1000.0;
    // Beyond the 64-bit range the conversion is undefined; such a wait is
    // endless in any case.
    if (milliseconds >= 9.2e18) return -1;
    // Long waits wrap: 4294968 s is 4294968000 ms, and less 2^32 that leaves 704 ms.
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(milliseconds)));
    if (low == 0xFFFFFFFFu) return -1;
    return static_cast<int64_t>(low);
}

bool WaitHandles::wait(Handle* signalled, const std::string& description, double timeoutSeconds, bool waitAll,
                       size_t* index) {
    const int64_t milliseconds = timeoutMilliseconds(timeoutSeconds);
    if (entries_.empty()) unexpectedStatus(description, EINVAL);
    std::vector<platform::Event*> events;
    events.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        // One closed entry raises even if another event is already signalled.
        if (!entry.handle) unexpectedStatus(description, EBADF);
        events.push_back(entry.handle);
    }
    // Cleared so that a failure cannot report an older error; if the platform sets none, EIO
    // stands in below.
    errno = 0;
    const int result = waitAll ? platform::waitAll(events, milliseconds) : platform::waitAny(events, milliseconds);
    if (result == platform::kWaitTimeout) return false;
    if (result < 0 || static_cast<size_t>(result) >= events.size()) unexpectedStatus(description, errno ? errno : EIO);
    const size_t at = waitAll ? 0 : static_cast<size_t>(result);
    if (signalled) *signalled = events[at];
    if (index) *index = at;
    return true;
}

bool WaitHandles::wait(const std::string& description, double timeoutSeconds, bool waitAll) {
    return wait(nullptr, description, timeoutSeconds, waitAll, nullptr);
}

void WaitHandles::closeHandlesFrom(size_t first) {
    for (size_t i = first; i < entries_.size(); ++i) {
        // Cleared before the owned event is destroyed, so the entry never points to a dead one.
        // For a borrowed event owned is null, and the reset does nothing.
        entries_[i].handle = nullptr;
        entries_[i].owned.reset();
    }
}

}  // namespace win32tools
