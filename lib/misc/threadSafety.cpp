#include "misc/threadSafety.h"

#include "misc/istring.h"
#include "misc/runtimeError.h"
#include "platform/event.h"
#include "platform/threadId.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

std::atomic<float> lockTimeout{-1.0f};

// The time-out in whole milliseconds, or -1 for none.
int64_t timeoutMs() {
    float t = lockTimeout.load(std::memory_order_relaxed);
    return t > 0 ? static_cast<int64_t>(t * 1000) : -1;
}

std::string position(const char* file, int line) { return std::string(file ? file : "") + ":" + std::to_string(line); }

// A wait runs at most as long as the lock time-out when that is set and
// the caller asked for no limit.
int64_t waitLimitMs(int64_t milliseconds) {
    const int64_t limit = timeoutMs();
    return milliseconds < 0 && limit > 0 ? limit : milliseconds;
}

// A wait that timed out or failed ends the program, named by its call.
[[noreturn]] void abortWait(const char* function, const char* call, int rc, const char* file, int line) {
    if (rc == platform::kWaitTimeout)
        misc::programAbort(function, std::string(call) + " timed out: " + position(file, line), __FILE__, __LINE__);
    misc::programAbort(function, std::string(call) + " failed (rc=" + std::to_string(rc) + "): " + position(file, line),
                       __FILE__, __LINE__);
}

std::string threadText(uint32_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "<%08lx>", static_cast<unsigned long>(id));
    return buf;
}

}  // namespace

static_assert(sizeof(CThreadSafetyEx) <= 48, "a lock is in each of thousands of channels several times");

// ---- CThreadSafety ----------------------------------------------------

void CThreadSafety::setTimeout(float seconds) { lockTimeout.store(seconds, std::memory_order_relaxed); }

float CThreadSafety::timeout() { return lockTimeout.load(std::memory_order_relaxed); }

void CThreadSafety::enterCriticalSection(std::recursive_timed_mutex& cs, const char* file, int line) {
    int64_t ms = timeoutMs();
    if (ms < 0) {
        cs.lock();
        return;
    }
    if (cs.try_lock() || cs.try_lock_for(std::chrono::milliseconds(ms))) return;
    misc::programAbort("CThreadSafety::enterCriticalSection",
                       "EnterCriticalSection() timed out: " + position(file, line), __FILE__, __LINE__);
}

int CThreadSafety::waitForSingleObject(platform::Event& event, int64_t milliseconds, const char* file, int line) {
    platform::Event* events[] = {&event};
    const int rc = platform::waitAny(events, waitLimitMs(milliseconds));
    if (rc == 0) return 0;
    abortWait("CThreadSafety::waitForSingleObject", "WaitForSingleObject()", rc, file, line);
}

int CThreadSafety::waitForMultipleObjects(std::span<platform::Event* const> events, bool waitAll, int64_t milliseconds,
                                          const char* file, int line) {
    const int64_t ms = waitLimitMs(milliseconds);
    const int rc = waitAll ? platform::waitAll(events, ms) : platform::waitAny(events, ms);
    if (rc >= 0 && static_cast<size_t>(rc) < events.size()) return rc;
    abortWait("CThreadSafety::waitForMultipleObjects", "WaitForMultipleObjects()", rc, file, line);
}

void CThreadSafety::lock(const char* file, int line) {
    enterCriticalSection(cs_, file, line);
    count_.fetch_add(1, std::memory_order_relaxed);
    file_ = file;
    line_ = line;
}

void CThreadSafety::unlock() {
    count_.fetch_sub(1, std::memory_order_relaxed);
    file_ = nullptr;
    line_ = 0;
    cs_.unlock();
}

void CThreadSafety::dump(std::ostream& os) const { os << misc::internal::istring(isLocked() ? 10104 : 10105); }

void CThreadSafety::dumpLine(std::ostream& os) const {
    dump(os);
    os << std::endl;
}

// ---- CThreadSafetyEx --------------------------------------------------
//
// A writer that waits for readers to leave sleeps instead of polling, so
// it costs no processor time, and the time-out applies to that wait too.

struct alignas(64) CThreadSafetyEx::Slot {
    std::mutex mutex;
    std::condition_variable writerFree;
    std::condition_variable upgradeFree;
    std::condition_variable readerFree;
    // The writers of every lock of the slot that sleep on writerFree: one
    // notify may only be spent on them when they all wait for one lock.
    int32_t waitingWriters = 0;
};

namespace {

// Enough slots that busy locks seldom meet in one: some 100 KB in all.
constexpr size_t kSlotBits = 9;

// Made at the first lock's first use and never destroyed: locks are taken
// during the static objects' construction and destruction too, in any
// order against this file's.
CThreadSafetyEx::Slot* lockSlots() {
    static CThreadSafetyEx::Slot* const slots = new CThreadSafetyEx::Slot[size_t{1} << kSlotBits];
    return slots;
}

}  // namespace

size_t CThreadSafetyEx::slotIndex(const CThreadSafetyEx* lock) {
    // Locks sit in objects laid out one after another: a multiplicative
    // hash spreads neighbours over the whole table.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(lock) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

CThreadSafetyEx::Slot& CThreadSafetyEx::slot() const { return lockSlots()[slotIndex(this)]; }

// An unlock on another thread may still be notifying through the slot.
CThreadSafetyEx::~CThreadSafetyEx() { std::lock_guard<std::mutex> lk(slot().mutex); }

bool CThreadSafetyEx::othersReading(uint32_t me) const {
    return std::any_of(shared_.begin(), shared_.end(), [me](uint32_t id) { return id != me; });
}

void CThreadSafetyEx::timedOut(std::unique_lock<std::mutex>& lk, const char* what, const char* function,
                               const char* file, int line) {
    // The abort hook writes to the log, whose locks may be this one.
    lk.unlock();
    misc::programAbort(function, std::string(what) + position(file, line), __FILE__, __LINE__);
}

void CThreadSafetyEx::addWaiter(uint16_t& count, std::unique_lock<std::mutex>& lk, const char* file, int line) {
    if (count == UINT16_MAX)
        timedOut(lk, "CThreadSafetyEx: too many threads waiting: ", "CThreadSafetyEx::addWaiter", file, line);
    ++count;
}

namespace {

// Waits on cv until ready() or the lock time-out; false on time-out.
template <class Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Ready ready) {
    int64_t ms = timeoutMs();
    if (ms < 0) {
        cv.wait(lk, ready);
        return true;
    }
    return cv.wait_for(lk, std::chrono::milliseconds(ms), ready);
}

}  // namespace

template <class Ready>
bool CThreadSafetyEx::spinUntil(std::unique_lock<std::mutex>& lk, Ready ready) {
    std::mutex& mutex = *lk.mutex();
    lk.unlock();
    for (int i = 0; i < 4000; ++i) {
        // Only try the mutex once the writer side looks free, so spinning
        // threads do not queue up on the mutex itself.
        if (owner_.load(std::memory_order_relaxed) == 0 && mutex.try_lock()) {
            lk = std::unique_lock<std::mutex>(mutex, std::adopt_lock);
            if (ready()) return true;
            lk.unlock();
        }
        __builtin_ia32_pause();
    }
    lk.lock();
    return ready();
}

// How long a new reader waits for a sleeping writer to have its turn.
constexpr std::chrono::milliseconds kReadersHeldBackFor{100};

// Called with the slot's mutex held, once no owner and no reader is left.
void CThreadSafetyEx::wakeWriter(Slot& s) {
    if (waitingWriters_ == 0) return;
    // A writer of another lock of the slot woken in place of ours would go
    // back to sleep and ours would never hear of it.
    if (s.waitingWriters == waitingWriters_)
        s.writerFree.notify_one();
    else
        s.writerFree.notify_all();
}

void CThreadSafetyEx::lockExclusive(const char* file, int line) {
    const uint32_t me = platform::currentThreadId();
    Slot& s = slot();
    std::unique_lock<std::mutex> lk(s.mutex);
    if (owner_ != me) {
        auto free = [&] { return owner_ == 0 && !othersReading(me); };
        if (!free() && !spinUntil(lk, free)) {
            const bool upgrading = std::find(shared_.begin(), shared_.end(), me) != shared_.end();
            bool ok;
            if (upgrading) {
                addWaiter(waitingUpgraders_, lk, file, line);
                ok = waitFor(s.upgradeFree, lk, free);
                --waitingUpgraders_;
            } else {
                addWaiter(waitingWriters_, lk, file, line);
                ++s.waitingWriters;
                ok = waitFor(s.writerFree, lk, free);
                --waitingWriters_;
                --s.waitingWriters;
            }
            if (!ok)
                timedOut(lk, "CThreadSafetyEx::lockExclusive() timed out: ", "CThreadSafetyEx::lockExclusive", file,
                         line);
        }
        owner_.store(me, std::memory_order_relaxed);
        file_ = file;
        line_ = static_cast<uint16_t>(std::clamp(line, 0, int{UINT16_MAX}));
    }
    ++exclusiveCount_;
}

void CThreadSafetyEx::unlockExclusive() {
    Slot& s = slot();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (exclusiveCount_ > 0 && --exclusiveCount_ == 0) {
        owner_.store(0, std::memory_order_relaxed);
        file_ = nullptr;
        line_ = 0;
        if (waitingReaders_ > 0) s.readerFree.notify_all();
        if (waitingUpgraders_ > 0) s.upgradeFree.notify_all();
        if (shared_.empty()) wakeWriter(s);
    }
}

void CThreadSafetyEx::lockShared(const char* file, int line) {
    const uint32_t me = platform::currentThreadId();
    Slot& s = slot();
    std::unique_lock<std::mutex> lk(s.mutex);
    // A writer asleep for the readers to leave holds new readers back for
    // a while: readers that overlap without end (four threads filtering
    // items, each read queued on the expression cache) kept the table from
    // ever being empty, and a list was never replaced. Only for a while,
    // and never a thread that reads already: a reader that waits for a
    // thread which needs to read first would otherwise wait for ever.
    if (waitingWriters_ > 0 && owner_ != me && std::find(shared_.begin(), shared_.end(), me) == shared_.end()) {
        addWaiter(waitingReaders_, lk, file, line);
        s.readerFree.wait_for(lk, kReadersHeldBackFor, [&] { return waitingWriters_ == 0; });
        --waitingReaders_;
    }
    auto free = [&] { return owner_ == 0 || owner_ == me; };
    if (!free() && !spinUntil(lk, free)) {
        addWaiter(waitingReaders_, lk, file, line);
        bool ok = waitFor(s.readerFree, lk, free);
        --waitingReaders_;
        if (!ok) timedOut(lk, "CThreadSafetyEx::getMutex() timed out: ", "CThreadSafetyEx::getMutex", file, line);
    }
    shared_.push_back(me);
}

void CThreadSafetyEx::unlockShared(const char*, int) {
    const uint32_t me = platform::currentThreadId();
    Slot& s = slot();
    std::lock_guard<std::mutex> lk(s.mutex);
    for (uint32_t* it = shared_.end(); it != shared_.begin();) {
        if (*--it == me) {
            shared_.erase(it);
            if (waitingUpgraders_ > 0) s.upgradeFree.notify_all();
            if (shared_.empty() && owner_ == 0) wakeWriter(s);
            return;
        }
    }
}

int CThreadSafetyEx::getExclusiveLockCount() const {
    std::lock_guard<std::mutex> lk(slot().mutex);
    return exclusiveCount_;
}

int CThreadSafetyEx::getSharedLockCount() const {
    std::lock_guard<std::mutex> lk(slot().mutex);
    return static_cast<int>(shared_.size());
}

void CThreadSafetyEx::dumpSummary(std::ostream& os) const {
    std::lock_guard<std::mutex> lk(slot().mutex);
    os << "[";
    if (owner_)
        os << threadText(owner_.load()) << ":" << exclusiveCount_;
    else
        os << "0";
    os << ":" << shared_.size() << "]";
}

void CThreadSafetyEx::dumpLocks(std::ostream& os) const {
    std::lock_guard<std::mutex> lk(slot().mutex);
    os << "EXCLUSIVE LOCKS:" << std::endl;
    if (owner_)
        os << "- " << threadText(owner_.load()) << ":\t" << exclusiveCount_ << std::endl;
    else
        os << "- None." << std::endl;
    os << "SHARED LOCKS (tableSize=" << shared_.size() << "):" << std::endl;
    bool any = false;
    for (uint32_t id : shared_) {
        if (!id) continue;
        os << "- " << threadText(id) << std::endl;
        any = true;
    }
    if (!any) os << "- None." << std::endl;
}
