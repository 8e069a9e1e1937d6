#pragma once
// A vector of plain values whose first few live in the object itself. The
// objects that use it exist once for each of thousands of channels and
// nearly always hold no more than those few, where a std::vector would
// spend an allocation (32 bytes and more) on each.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace misc {

template <class T, uint32_t InPlace>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    static_assert(InPlace > 0);

public:
    SmallVector() = default;
    SmallVector(const SmallVector& other) { *this = other; }
    SmallVector& operator=(const SmallVector& other) {
        if (this == &other) return *this;
        clear();
        reserve(other.size_);
        std::copy(other.begin(), other.end(), begin());
        size_ = other.size_;
        return *this;
    }
    ~SmallVector() { release(); }

    T* begin() { return onHeap() ? heap_ : inPlace_; }
    T* end() { return begin() + size_; }
    const T* begin() const { return onHeap() ? heap_ : inPlace_; }
    const T* end() const { return begin() + size_; }
    T& operator[](size_t at) { return begin()[at]; }
    const T& operator[](size_t at) const { return begin()[at]; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    void push_back(const T& value) { insert(end(), value); }
    // Returns where the value now is.
    T* insert(T* at, const T& value) {
        const size_t index = static_cast<size_t>(at - begin());
        if (size_ == capacity_) reserve(size_t(capacity_) * 2);
        T* first = begin();
        std::copy_backward(first + index, first + size_, first + size_ + 1);
        first[index] = value;
        ++size_;
        return first + index;
    }
    // The later values keep their order.
    void erase(T* at) {
        std::copy(at + 1, end(), at);
        --size_;
    }
    // Empty, and back in place: the heap's room is given up.
    void clear() {
        release();
        size_ = 0;
        capacity_ = InPlace;
    }

private:
    bool onHeap() const { return capacity_ > InPlace; }
    void reserve(size_t capacity) {
        if (capacity <= capacity_) return;
        T* grown = new T[capacity];
        std::copy(begin(), end(), grown);
        release();
        heap_ = grown;
        capacity_ = static_cast<uint32_t>(capacity);
    }
    void release() {
        if (onHeap()) delete[] heap_;
    }

    uint32_t size_ = 0;
    uint32_t capacity_ = InPlace;
    union {
        T inPlace_[InPlace] = {};
        T* heap_;
    };
};

}  // namespace misc
