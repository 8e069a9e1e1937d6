#include "platform/event.h"

#include "platform/clock.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Remaining milliseconds until deadline for poll(); -1 waits forever.
int remainingMs(int64_t deadlineNs) {
    if (deadlineNs < 0) return -1;
    int64_t left = deadlineNs - monotonicNanos();
    if (left <= 0) return 0;
    int64_t ms = (left + 999'999) / 1'000'000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

int64_t deadlineFor(int64_t timeoutMs) {
    return timeoutMs < 0 ? -1 : monotonicNanos() + timeoutMs * 1'000'000;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

Event::Event(Reset mode, bool initiallySet)
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), mode_(mode) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
    if (initiallySet) set();
}

Event::~Event() { ::close(fd_); }

void Event::set() {
    // The counter is kept at 0 or 1: a second set on a set event must not
    // make an auto-reset event release two waiters.
    signals_.fetch_add(1, std::memory_order_release);
    const auto signal = [this] {
        uint64_t one = 1;
        ssize_t rc;
        do {
            rc = ::write(fd_, &one, sizeof one);
        } while (rc < 0 && errno == EINTR);
        return rc == sizeof one;
    };
    if (mode_ == Reset::Manual) {
        std::lock_guard<std::mutex> lock(change_);
        if (manualSet_.load(std::memory_order_relaxed)) return;
        // The state first: a waiter the descriptor wakes may look at it at
        // once (a thread's end event, set as its last step, is looked at by
        // the one that waited for it), and must find it set.
        manualSet_.store(true, std::memory_order_release);
        if (!signal()) manualSet_.store(false, std::memory_order_relaxed);
        return;
    }
    if (readable(fd_)) return;
    signal();
}

void Event::reset() {
    const auto drain = [this] {
        uint64_t value;
        while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
        }
    };
    if (mode_ == Reset::Manual) {
        std::lock_guard<std::mutex> lock(change_);
        manualSet_.store(false, std::memory_order_relaxed);
        drain();
        return;
    }
    drain();
}

bool Event::isSet() const {
    if (mode_ == Reset::Manual ? !manualSet_.load(std::memory_order_acquire) : !readable(fd_)) return false;
    acquire();
    return true;
}

bool Event::tryConsume() {
    uint64_t value;
    ssize_t rc;
    do {
        rc = ::read(fd_, &value, sizeof value);
    } while (rc < 0 && errno == EINTR);
    if (rc != sizeof value) return false;
    acquire();
    return true;
}

bool Event::wait(int64_t timeoutMs) {
    Event* self = this;
    return waitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int waitAny(std::span<Event* const> events, int64_t timeoutMs) {
    if (events.empty()) return kWaitFailed;
    std::vector<pollfd> fds(events.size());
    int64_t deadline = deadlineFor(timeoutMs);
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i) fds[i] = {events[i]->fd(), POLLIN, 0};
        int rc = ::poll(fds.data(), fds.size(), remainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        if (rc == 0) {
            if (remainingMs(deadline) == 0) return kWaitTimeout;
            continue;
        }
        for (size_t i = 0; i < events.size(); ++i) {
            // A closed or broken descriptor would be reported again at once
            // on every poll: fail instead of spinning.
            if (fds[i].revents & (POLLNVAL | POLLERR)) return kWaitFailed;
            if (!(fds[i].revents & POLLIN)) continue;
            Event* e = events[i];
            if (e->mode() == Event::Reset::Manual) {
                e->acquire();
                return static_cast<int>(i);
            }
            if (e->tryConsume()) return static_cast<int>(i);
            // Another waiter took the auto-reset signal; look again.
        }
    }
}

int waitAll(std::span<Event* const> events, int64_t timeoutMs) {
    if (events.empty()) return kWaitFailed;
    int64_t deadline = deadlineFor(timeoutMs);
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (Event* e : events)
            if (!e->isSet()) fds.push_back({e->fd(), POLLIN, 0});
        if (fds.empty()) {
            // All set: take the auto-reset signals. Should another waiter
            // have taken one meanwhile, the ones taken are put back.
            std::vector<Event*> taken;
            bool all = true;
            for (Event* e : events) {
                if (e->mode() == Event::Reset::Manual) continue;
                if (e->tryConsume()) {
                    taken.push_back(e);
                } else {
                    all = false;
                    break;
                }
            }
            if (all) return 0;
            for (Event* e : taken) e->set();
            continue;
        }
        int rc = ::poll(fds.data(), fds.size(), remainingMs(deadline));
        if (rc < 0 && errno != EINTR) return kWaitFailed;
        if (rc == 0 && remainingMs(deadline) == 0) return kWaitTimeout;
        for (const pollfd& p : fds)
            if (p.revents & (POLLNVAL | POLLERR)) return kWaitFailed;
    }
}

}  // namespace platform
