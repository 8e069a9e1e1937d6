#pragma once
// What a thread keeps from one use to the next: one object of its own, or
// a list of the objects it ended, for the next ones it makes (the room of
// their maps).

#include <cstddef>
#include <vector>

namespace misc {

// The thread's one T, made on its first call. Its pointer and flag are
// plain values, which an object destroyed late in the thread's end (by
// another thread-local object) may still read: once the T has gone,
// neither call gives it, and the caller does without it. Each T (and Tag)
// names one object a thread: a type of its own for each use.
template <class T, class Tag = void>
class ThreadKept {
public:
    // The object, if the thread has made it and it has not gone.
    static T* existing() { return gone ? nullptr : kept; }
    // The object, made on the thread's first call.
    static T* get() {
        if (kept || gone) return kept;
        thread_local Owner owner;
        (void)owner;
        kept = new T;
        return kept;
    }

private:
    struct Owner {
        ~Owner() {
            delete kept;
            kept = nullptr;
            gone = true;
        }
    };
    static inline thread_local T* kept = nullptr;
    static inline thread_local bool gone = false;
};

// The thread's list of spare T's, with the same rules.
template <class T>
class ThreadSpares {
public:
    // The list, if the thread has made it and it has not gone.
    static std::vector<T>* existing() { return Kept::existing(); }
    // The list, made (with room for reserved) on the thread's first call.
    static std::vector<T>* list(std::size_t reserved) {
        const bool made = Kept::existing() != nullptr;
        std::vector<T>* spares = Kept::get();
        if (spares && !made) spares->reserve(reserved);
        return spares;
    }

private:
    struct SparesTag;
    using Kept = ThreadKept<std::vector<T>, SparesTag>;
};

}  // namespace misc
