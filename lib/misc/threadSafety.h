#pragma once
// Locks whose every call names the caller's source position. A process-wide
// time-out (off by default) turns a deadlock into a reported program abort
// that names the waiting code.

#include "misc/smallVector.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <span>
#include <vector>

namespace platform {
class Event;
}

inline constexpr int64_t kInfinite = -1;  // wait without a limit

// A re-entrant critical section with a timed entry.
class CThreadSafety {
public:
    CThreadSafety() = default;
    CThreadSafety(const CThreadSafety&) = delete;
    CThreadSafety& operator=(const CThreadSafety&) = delete;

    // Seconds; 0 or below waits forever. Set once at start-up.
    static void setTimeout(float seconds);
    static float timeout();

    // Enters any re-entrant mutex under the time-out.
    static void enterCriticalSection(std::recursive_timed_mutex& cs, const char* file, int line);

    // Wait like the handle waits of old, with the time-out put in place of
    // an unlimited wait; a time-out or failure ends the program. The first
    // returns 0, the second the index of the signalled event.
    static int waitForSingleObject(platform::Event& event, int64_t milliseconds, const char* file, int line);
    static int waitForMultipleObjects(std::span<platform::Event* const> events, bool waitAll, int64_t milliseconds,
                                      const char* file, int line);

    void lock(const char* file = __builtin_FILE(), int line = __builtin_LINE());
    void unlock();
    bool isLocked() const { return count_.load(std::memory_order_relaxed) > 0; }
    void dump(std::ostream& os) const;
    void dumpLine(std::ostream& os) const;

private:
    std::recursive_timed_mutex cs_;
    std::atomic<int32_t> count_{0};
    const char* file_ = nullptr;
    int32_t line_ = 0;
};

// A reader/writer lock. The writer side is re-entrant for its owner, which
// may also take the reader side; a sole reader may take the writer side.
// Readers are recorded by thread id, one entry per level.
//
// Every channel holds several of these, so a lock is only its state: the
// mutex that guards the state and the condition variables its waiters sleep
// on live in a fixed process-wide table of slots, shared by the locks whose
// addresses fall in the same slot. Nothing is held in a slot between calls,
// and no call takes two slots, so sharing adds no lock order.
class CThreadSafetyEx {
public:
    CThreadSafetyEx() = default;
    ~CThreadSafetyEx();
    CThreadSafetyEx(const CThreadSafetyEx&) = delete;
    CThreadSafetyEx& operator=(const CThreadSafetyEx&) = delete;

    void lockExclusive(const char* file = __builtin_FILE(), int line = __builtin_LINE());
    void unlockExclusive();
    void lockShared(const char* file = __builtin_FILE(), int line = __builtin_LINE());
    void unlockShared(const char* file = __builtin_FILE(), int line = __builtin_LINE());

    int getExclusiveLockCount() const;
    int getSharedLockCount() const;
    // "[<owner>:count:readers]" or "[0:readers]"
    void dumpSummary(std::ostream& os) const;
    void dumpLocks(std::ostream& os) const;

    // The slot of the table a lock at this address uses (locks that share
    // one are what the tests of the table need).
    static size_t slotIndex(const CThreadSafetyEx* lock);

    struct Slot;

private:
    Slot& slot() const;
    bool othersReading(uint32_t me) const;
    // Spins briefly for the lock to become free before the caller goes to
    // sleep: hand-offs between busy threads are much cheaper than sleeping
    // and waking. Returns with lk held and ready() tested.
    template <class Ready>
    bool spinUntil(std::unique_lock<std::mutex>& lk, Ready ready);
    void wakeWriter(Slot& slot);
    // One more thread waits on the lock (count is one of the waiting
    // counts); called with lk held.
    void addWaiter(uint16_t& count, std::unique_lock<std::mutex>& lk, const char* file, int line);
    [[noreturn]] void timedOut(std::unique_lock<std::mutex>& lk, const char* what, const char* function,
                               const char* file, int line);

    // Waiting threads block instead of polling. Writers without reader
    // entries of their own all wait for the same state (no owner, no
    // readers), so one of them is woken at a time when only this lock's
    // writers wait in the slot; readers and upgrading readers wait for
    // states of their own and are all woken. All but owner_ are guarded by
    // the slot's mutex.
    // The counts of waiting threads and the owner's line are 16 bits each
    // (a lock of each of thousands of channels is 48 bytes, not 56): no
    // process runs 65,535 threads on one lock (a thread that would be one
    // more ends the program, named), and a line past 65,535 is kept as
    // that.
    std::atomic<uint32_t> owner_{0};  // also read without the mutex while spinning
    int32_t exclusiveCount_ = 0;
    uint16_t waitingWriters_ = 0;
    uint16_t waitingUpgraders_ = 0;
    uint16_t waitingReaders_ = 0;
    uint16_t line_ = 0;
    const char* file_ = nullptr;
    // Nearly every lock of a channel has been read, by a reader or two at
    // a time: kept in place, their ids cost no allocation in each of
    // thousands of locks.
    misc::SmallVector<uint32_t, 4> shared_;
};

// Scoped guards; a null lock makes them do nothing.
class CThreadSafetyExLock {
public:
    explicit CThreadSafetyExLock(CThreadSafetyEx* lock, const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE())
        : lock_(lock) {
        if (lock_) lock_->lockExclusive(file, line);
    }
    ~CThreadSafetyExLock() {
        if (lock_) lock_->unlockExclusive();
    }
    CThreadSafetyExLock(const CThreadSafetyExLock&) = delete;
    CThreadSafetyExLock& operator=(const CThreadSafetyExLock&) = delete;

private:
    CThreadSafetyEx* lock_;
};

class CThreadSafetyExSharedLock {
public:
    explicit CThreadSafetyExSharedLock(CThreadSafetyEx* lock, const char* file = __builtin_FILE(),
                                       int line = __builtin_LINE())
        : lock_(lock), file_(file), line_(line) {
        if (lock_) lock_->lockShared(file, line);
    }
    ~CThreadSafetyExSharedLock() {
        if (lock_) lock_->unlockShared(file_, line_);
    }
    CThreadSafetyExSharedLock(const CThreadSafetyExSharedLock&) = delete;
    CThreadSafetyExSharedLock& operator=(const CThreadSafetyExSharedLock&) = delete;

private:
    CThreadSafetyEx* lock_;
    const char* file_;
    int line_;
};

class CThreadSafetyLock {
public:
    explicit CThreadSafetyLock(CThreadSafety* lock, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : lock_(lock) {
        if (lock_) lock_->lock(file, line);
    }
    ~CThreadSafetyLock() {
        if (lock_) lock_->unlock();
    }
    CThreadSafetyLock(const CThreadSafetyLock&) = delete;
    CThreadSafetyLock& operator=(const CThreadSafetyLock&) = delete;

private:
    CThreadSafety* lock_;
};
