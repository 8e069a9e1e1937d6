#pragma once
// What a thread keeps of the objects it ended, for the next ones it makes
// (the room of their maps), in a list of its own.

#include <cstddef>
#include <memory>
#include <vector>

namespace misc {

// The thread's list of spare T's. Its pointer and flag are plain values,
// which an object destroyed late in the thread's end (by another
// thread-local object) may still read: once the list has gone, neither
// call gives it, and the caller frees what it holds as it always would.
template <class T>
class ThreadSpares {
public:
    // The list, if the thread has made it and it has not gone.
    static std::vector<T>* existing() { return gone ? nullptr : spares; }
    // The list, made (with room for reserved) on the thread's first call.
    static std::vector<T>* list(std::size_t reserved) {
        if (spares || gone) return spares;
        thread_local Owner owner;
        (void)owner;
        auto made = std::make_unique<std::vector<T>>();
        made->reserve(reserved);
        spares = made.release();
        return spares;
    }

private:
    struct Owner {
        ~Owner() {
            delete spares;
            spares = nullptr;
            gone = true;
        }
    };
    static inline thread_local std::vector<T>* spares = nullptr;
    static inline thread_local bool gone = false;
};

}  // namespace misc
