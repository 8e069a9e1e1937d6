#pragma once
// One object per (thread, database file), for services whose work runs on
// several threads: a thread asks for its object and never deletes it; the
// cache opens it on the thread's first request and clears objects of ended
// threads away, keeping a few of them so that the cost of closing falls on a
// later first request. A thread that serves short requests, one after
// another, on a pool of many (the local interface's server) parks its
// objects after each: the next thread to ask for the path takes a parked
// one over instead of opening its own, so that the pool holds as many
// objects as it ever ran requests at once, not one for each of its threads.

#include "misc/textRenderings.h"
#include "misc/threadSafety.h"
#include "platform/threadId.h"
#include "tools/path.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace xsqlite {

// Traits tell the cache what it holds:
//   static constexpr const char* typeName;   // the object's name in log lines
//   static constexpr const char* aTypeName;  // the same with "a" or "an"
//   static MessageGroup& group();            // where the cache logs
//   static const tools::FilePath& pathOf(const T&);
//   static uint32_t ownerThreadOf(T&);        // shown when it is trimmed
//   static void disown(T&);                   // before another thread deletes it
//   static void adopt(T&, uint32_t threadId); // a parked object's new owner
//   static void releaseMemory(T&);            // what its reads left behind
// T is built from the path alone.
template <class T, class Traits>
class PerThreadCache {
public:
    struct Key {
        uint32_t threadId;
        tools::FilePath path;
    };

    // The calling thread's object for the path. Errors of building it pass
    // through.
    T* get(const tools::FilePath& path) {
        CThreadSafetyExLock lock(&lock_);
        noteTakenHere();
        MessageGroup& group = Traits::group();
        const uint32_t threadId = platform::currentThreadId();
        XLOG(group) << "Getting " << Traits::aTypeName << " for threadId=" << threadId
                    << " (tableSize=" << entries_.size() << ")" << std::endl;

        auto found = entries_.find(Key{threadId, path});
        if (found != entries_.end()) {
            XLOG(group) << "- Re-using an existing " << Traits::typeName << ": "
                        << static_cast<void*>(found->second.get()) << std::endl;
            return found->second.get();
        }

        for (auto idle = parked_.begin(); idle != parked_.end(); ++idle) {
            if (tools::comparePaths(Traits::pathOf(**idle), path) != 0) continue;
            T* result = idle->get();
            Traits::adopt(*result, threadId);
            entries_.emplace(Key{threadId, path}, std::move(*idle));
            parked_.erase(idle);
            parkedCount_.store(parked_.size(), std::memory_order_relaxed);
            XLOG(group) << "- Taking over a parked " << Traits::typeName << ": " << static_cast<void*>(result)
                        << std::endl;
            return result;
        }

        XLOG(group) << "- Looking for an idle " << Traits::typeName << "..." << std::endl;
        std::vector<Key> unused;  // in the cache's key order
        for (const auto& [key, object] : entries_) {
            XLOG(group) << "  - Checking " << Traits::typeName << " " << static_cast<void*>(object.get())
                        << " (threadId=" << key.threadId << ")" << std::endl;
            switch (platform::threadState(key.threadId)) {
                case platform::ThreadState::unknown:
                    XLOG(group) << "    - ERROR: Can't open the thread: no thread list in /proc/self/task"
                                << std::endl;
                    break;
                case platform::ThreadState::running:
                    XLOG(group) << "    - The thread is still running - skipping this " << Traits::typeName << "."
                                << std::endl;
                    break;
                case platform::ThreadState::ended:
                    unused.push_back(Key{key.threadId, Traits::pathOf(*object)});
                    break;
            }
        }

        const size_t keep = static_cast<size_t>(maxUnused_.load()) + 1;
        size_t next = 0;
        while (unused.size() - next > keep) {
            auto entry = entries_.find(unused[next++]);
            if (entry == entries_.end()) continue;
            XLOG(group) << "- Deleting unused " << Traits::typeName << ": " << static_cast<void*>(entry->second.get())
                        << " (threadId=" << misc::toHexUnsigned(8, Traits::ownerThreadOf(*entry->second)) << ")"
                        << std::endl;
            deleteEntry(entry);
        }

        auto object = std::make_unique<T>(path);
        T* result = object.get();
        entries_.emplace(Key{threadId, path}, std::move(object));
        XLOG(group) << "- Created a new " << Traits::typeName << ": " << static_cast<void*>(result)
                    << " (threadId=" << threadId << ")"
                    << " (tableSize=" << entries_.size() << ")" << std::endl;
        return result;
    }

    // Takes the entry of (thread, object's path) out without deleting the
    // object, which the caller owns then. Only the entry that holds this very
    // object lets go of it.
    bool release(uint32_t threadId, T* object) {
        if (!object) return false;
        CThreadSafetyExLock lock(&lock_);
        auto found = entries_.find(Key{threadId, Traits::pathOf(*object)});
        if (found == entries_.end() || found->second.get() != object) return false;
        static_cast<void>(found->second.release());
        entries_.erase(found);
        return true;
    }

    // The calling thread's objects become parked: it holds no pointer to
    // them any more (its next get may give it another one). Parked objects
    // beyond the number of unused ones kept (setMaxUnused) plus one, for a
    // path, are deleted, the longest parked first. Returns how many are
    // parked. releaseMemory: each object first gives back what its reads
    // left (after a request that read much: held by an idle object, those
    // pages would stay in the resident size until it serves again).
    size_t park(bool releaseMemory = false) {
        // A thread that took nothing since it last parked (most requests of
        // the local interface read no database) has nothing to park: it does
        // not queue on the lock that every server thread takes after every
        // answer.
        std::vector<const PerThreadCache*>& taken = takenHere();
        const auto mine = std::find(taken.begin(), taken.end(), this);
        if (mine == taken.end()) return parkedCount_.load(std::memory_order_relaxed);
        taken.erase(mine);
        CThreadSafetyExLock lock(&lock_);
        const uint32_t self = platform::currentThreadId();
        for (auto it = entries_.lower_bound(Key{self, tools::FilePath()});
             it != entries_.end() && it->first.threadId == self;) {
            if (releaseMemory) Traits::releaseMemory(*it->second);
            Traits::disown(*it->second);
            parked_.push_back(std::move(it->second));
            const tools::FilePath path = it->first.path;
            it = entries_.erase(it);
            const size_t keep = static_cast<size_t>(maxUnused_.load()) + 1;
            size_t same = 0;
            for (const auto& idle : parked_) same += tools::comparePaths(Traits::pathOf(*idle), path) == 0;
            for (auto idle = parked_.begin(); same > keep && idle != parked_.end();) {
                if (tools::comparePaths(Traits::pathOf(**idle), path) != 0) {
                    ++idle;
                    continue;
                }
                XLOG(Traits::group()) << "- Deleting surplus parked " << Traits::typeName << ": "
                                      << static_cast<void*>(idle->get()) << std::endl;
                idle = parked_.erase(idle);
                --same;
            }
        }
        parkedCount_.store(parked_.size(), std::memory_order_relaxed);
        return parked_.size();
    }

    // Deletes every object, in key order. onStart(count) runs first and
    // onEntry(key, object) before each deletion, both under the lock.
    template <class OnStart, class OnEntry>
    void clear(OnStart&& onStart, OnEntry&& onEntry) {
        CThreadSafetyExLock lock(&lock_);
        onStart(entries_.size());
        for (auto it = entries_.begin(); it != entries_.end();) {
            onEntry(it->first, it->second.get());
            it = deleteEntry(it);
        }
        parked_.clear();
        parkedCount_.store(0, std::memory_order_relaxed);
    }

    // Deletes the objects of threads that have ended, and the calling
    // thread's own when asked (its caller must hold none of them any more);
    // the objects of threads still running stay, since those may be using
    // them. Returns how many stay.
    size_t releaseIdle(bool includingCallingThread) {
        CThreadSafetyExLock lock(&lock_);
        MessageGroup& group = Traits::group();
        const uint32_t self = platform::currentThreadId();
        for (auto it = entries_.begin(); it != entries_.end();) {
            const uint32_t threadId = it->first.threadId;
            const bool idle = threadId == self ? includingCallingThread
                                               : platform::threadState(threadId) == platform::ThreadState::ended;
            if (!idle) {
                XLOG(group) << "- Keeping the " << Traits::typeName << " " << static_cast<void*>(it->second.get())
                            << " of running thread " << threadId << std::endl;
                ++it;
                continue;
            }
            XLOG(group) << "- Closing the " << Traits::typeName << " " << static_cast<void*>(it->second.get())
                        << " (threadId=" << threadId << ")" << std::endl;
            it = deleteEntry(it);
        }
        // Parked ones are no thread's.
        parked_.clear();
        parkedCount_.store(0, std::memory_order_relaxed);
        return entries_.size();
    }

    // Objects of ended threads kept, plus one; a negative value is ignored.
    void setMaxUnused(int32_t count) {
        if (count >= 0) maxUnused_ = count;
    }

    // Every open object, the parked ones included.
    size_t size() {
        CThreadSafetyExLock lock(&lock_);
        return entries_.size() + parked_.size();
    }

private:
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const {
            if (a.threadId != b.threadId) return a.threadId < b.threadId;
            return tools::comparePaths(a.path, b.path) < 0;
        }
    };
    using Entries = std::map<Key, std::unique_ptr<T>, KeyLess>;

    typename Entries::iterator deleteEntry(typename Entries::iterator entry) {
        // Its owner has ended or the cache empties; without an owner the
        // object's thread checks pass on this thread.
        Traits::disown(*entry->second);
        entry->second.reset();
        return entries_.erase(entry);
    }

    // The caches the calling thread took an object from since it last
    // parked there. It may name one that has let go of the thread's objects
    // since (or a cache gone, whose address a new one took): that costs one
    // park the lock, never a missed object.
    static std::vector<const PerThreadCache*>& takenHere() {
        thread_local std::vector<const PerThreadCache*> caches;
        return caches;
    }
    void noteTakenHere() const {
        std::vector<const PerThreadCache*>& taken = takenHere();
        if (std::find(taken.begin(), taken.end(), this) == taken.end()) taken.push_back(this);
    }

    CThreadSafetyEx lock_;
    Entries entries_;
    // Disowned, in the order they were parked.
    std::vector<std::unique_ptr<T>> parked_;
    // parked_.size(), for a park that takes no lock.
    std::atomic<size_t> parkedCount_{0};
    std::atomic<int32_t> maxUnused_{2};
};

}  // namespace xsqlite
