#pragma once
// PointerIndex maps a pointer to a value in one flat table (open
// addressing, linear probing), so that an entry costs no heap block of its
// own: My Channels keeps one entry per channel shown, thousands of them,
// dropped and made again at every rebuild. Emptying keeps the table's room
// for the next fill. Keys are never null (null marks a free slot); the
// order of a walk is the table's, not the keys'.

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Key, class Value>
class PointerIndex {
public:
    // The value of key, or null when it has none.
    Value* find(const Key* key) {
        if (!key || size_ == 0) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    const Value* find(const Key* key) const { return const_cast<PointerIndex*>(this)->find(key); }

    // The value of key, made with Value{} when it has none; key not null.
    Value& operator[](Key* key) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow(size_ + 1);
        size_t i = home(key);
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask();
        if (!slots_[i].key) {
            slots_[i].key = key;
            slots_[i].value = Value{};
            ++size_;
        }
        return slots_[i].value;
    }

    void erase(const Key* key) {
        if (!key || size_ == 0) return;
        size_t i = home(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key) return;
            i = (i + 1) & mask();
        }
        // The entries after the freed slot that would no longer be found
        // from their home move back into it, so that no search stops short.
        for (size_t j = (i + 1) & mask(); slots_[j].key; j = (j + 1) & mask()) {
            const size_t k = home(slots_[j].key);
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --size_;
    }

    // Room for n entries without a new table.
    void reserve(size_t n) {
        if (n * 4 > slots_.size() * 3) grow(n);
    }
    void clear() {
        if (size_ == 0) return;
        for (Slot& slot : slots_) slot = Slot{};
        size_ = 0;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    template <class F>
    void forEach(F&& f) const {
        for (const Slot& slot : slots_)
            if (slot.key) f(slot.key, slot.value);
    }

private:
    struct Slot {
        Key* key = nullptr;
        Value value{};
    };

    size_t mask() const { return slots_.size() - 1; }
    // Fibonacci hashing: the high bits of the product spread addresses that
    // differ only in their low bits (all aligned alike).
    size_t home(const Key* key) const {
        const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> (64 - bits_));
    }

    void grow(size_t n) {
        unsigned bits = 4;
        while ((size_t{1} << bits) * 3 < n * 4) ++bits;
        std::vector<Slot> old(size_t{1} << bits);
        old.swap(slots_);
        bits_ = bits;
        size_ = 0;
        for (const Slot& slot : old)
            if (slot.key) (*this)[slot.key] = slot.value;
    }

    std::vector<Slot> slots_;
    unsigned bits_ = 0;
    size_t size_ = 0;
};
