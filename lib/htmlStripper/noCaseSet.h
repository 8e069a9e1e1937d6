#pragma once
// A set of markup names, or of pairs of them (tag and attribute), compared
// without regard to ASCII case: the look-up the stripper makes for every tag
// and attribute it meets. Open addressing in a power-of-two table, so that a
// look-up is one hash of the name and a mask, with no division; the caller
// may hash a name once for several look-ups. The names are views: their
// characters stay the owner's.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "htmlStripper/tagTraits.h"

namespace htmlStripper {

class NoCaseSet {
public:
    // FNV-1a over the bytes with their 0x20 bit set: names that differ
    // only in ASCII case hash alike without a test per byte (the few other
    // bytes it folds together only share a hash, the comparison tells them
    // apart).
    static std::size_t hash(std::string_view name) {
        std::uint64_t h = 14695981039346656037ull;
        for (char c : name) h = (h ^ (static_cast<unsigned char>(c) | 0x20u)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
    static std::size_t hash(std::size_t first, std::size_t second) { return first * 31 ^ second; }

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    void clear() {
        slots_.clear();
        mask_ = 0;
        count_ = 0;
    }

    void insert(std::string_view name) { insertHashed(hash(name), name, {}); }
    void insertPair(std::string_view first, std::string_view second) {
        insertHashed(hash(hash(first), hash(second)), first, second);
    }

    // h is hash(first) for a name, hash(hash(first), hash(second)) for a pair.
    bool contains(std::size_t h, std::string_view first, std::string_view second = {}) const {
        if (count_ == 0) return false;
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.used) return false;
            if (slot.hash == h && equalsNoCase(slot.first, first) && equalsNoCase(slot.second, second)) return true;
        }
    }
    bool contains(std::string_view name) const { return contains(hash(name), name); }

private:
    struct Slot {
        std::string_view first, second;
        std::size_t hash = 0;
        bool used = false;
    };

    void insertHashed(std::size_t h, std::string_view first, std::string_view second) {
        if (contains(h, first, second)) return;
        // At most half full, so that a missing name ends its probe soon.
        if ((count_ + 1) * 2 > slots_.size()) grow();
        place(Slot{first, second, h, true});
        ++count_;
    }

    void place(const Slot& slot) {
        std::size_t i = slot.hash & mask_;
        while (slots_[i].used) i = (i + 1) & mask_;
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old)
            if (slot.used) place(slot);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace htmlStripper
