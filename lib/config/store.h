#pragma once
// The configuration store: a tree of named sections holding text values
// under case-insensitive keys, shared by all threads under one reader/
// writer lock, with tokens that batch saves. The typed accessors turn the
// text into numbers, flags, lists, paths (with path macros) and
// enciphered strings; their bodies are in typedValues.cpp.

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/path.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace config {

class Store;
class StoreSection;
struct IniFormat;

// Orders key and section names byte by byte after ASCII lower-casing (the
// C locale's tolower), whatever locale the program has set.
// Inline: it runs for every step of every key and section lookup.
namespace detail {

// Names in ASCII letter case folded, byte by byte: less, equal or greater
// in one pass.
inline int compareNames(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(misc::asciiLower(a[i]));
        const unsigned char y = static_cast<unsigned char>(misc::asciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() == b.size() ? 0 : 1);
}

}  // namespace detail

struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return detail::compareNames(a, b) < 0; }
};

using NoCaseStringSet = std::set<std::string, misc::LessNoCase>;
using KeyValueMap = std::map<std::string, std::string, NameLess>;

namespace detail {

struct NoCaseHash {
    size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (char c : s) {
            h ^= static_cast<unsigned char>(misc::asciiLower(c));
            h *= 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};

struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
        return true;
    }
};

// A key (or section) name as it was spelled, shared by every section of
// every store that holds a key of that spelling: a program with thousands of channels
// holds thousands of channel files with the same few dozen key names, and a
// name of more than fifteen characters cost a block of its own in each.
// Names are compared exactly here (each spelling is its own name, so that a
// file keeps the spelling its key was first written with); the sections
// compare them without regard to letter case. A name goes from the table
// with the last key that holds it. Any thread may make, copy and drop names.
class KeyName {
public:
    KeyName() = default;
    explicit KeyName(std::string_view text);
    KeyName(const KeyName& other) noexcept;
    KeyName(KeyName&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    KeyName& operator=(const KeyName& other) noexcept;
    KeyName& operator=(KeyName&& other) noexcept;
    ~KeyName() { release(); }

    const std::string& str() const { return node_ ? node_->text : noName(); }
    operator const std::string&() const { return str(); }
    // The same spelling: each spelling has one entry in the table.
    friend bool operator==(const KeyName& a, const KeyName& b) noexcept { return a.node_ == b.node_; }
    // The names held by the process's sections, for the tests.
    static size_t tableSize();

    struct Node {
        // Copies of a name held elsewhere add to it without the table's
        // lock, and releases take away without it down to one; it reaches
        // zero only under that lock, where a look-up could find it again.
        std::atomic<uint64_t> refs{0};
        std::string text;
    };

private:
    friend class KeyList;
    static const std::string& noName();
    void release() noexcept;
    Node* node_ = nullptr;
};

// The names of one load's keys: a file's sections mostly repeat the same
// keys, and a copy of a name found here takes neither the table's lock nor
// a look-up there. Holds its names only while it lives.
class KeyNameCache {
public:
    const KeyName& get(std::string_view text) {
        const unsigned char middle = text.empty() ? 0 : static_cast<unsigned char>(text[text.size() / 2]);
        const unsigned char last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
        KeyName& slot = slots_[(text.size() * 31 + middle * 7 + last) % kSlots];
        if (slot.str() != text) slot = KeyName(text);
        return slot;
    }

private:
    static constexpr size_t kSlots = 64;
    std::array<KeyName, kSlots> slots_;
};

// A key's value in eight bytes, so that a key costs its section one word.
// Most values of a channel file are flags, counts and times of up to seven
// bytes: those are held in place. A longer one is a block of its own of
// its length and its bytes (made at exactly that length; a shorter value
// written over it since may leave its end unused), or, once loaded or its
// section compacted, a record in the section's own block (a block each
// paid the allocator's header and rounding). (A string took thirty-two bytes for
// every value and a block more for one over fifteen bytes.) Any bytes,
// NULs too. A view stays valid while the value is neither changed nor
// moved and its section not compacted.
class Value {
public:
    Value() noexcept { bytes_[0] = kShortTag; }
    explicit Value(std::string_view text) {
        if (text.size() <= kShortMax) {
            bytes_[0] = static_cast<unsigned char>(text.size() << 1 | kShortTag);
            if (!text.empty()) std::memcpy(bytes_ + 1, text.data(), text.size());
        } else {
            setLong(text);
        }
    }
    Value(const Value& other) : Value(other.view()) {}
    Value(Value&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[0] = kShortTag;
    }
    Value& operator=(const Value& other) {
        if (this != &other) Value(other.view()).swap(*this);
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        Value taken(std::move(other));
        taken.swap(*this);
        return *this;
    }
    // The new value is made before the old one goes: text may lie in it.
    // A long value that fits the room of the long one it replaces is
    // written over it: an update rewrites a channel's times, validators
    // and URLs with texts of the same length, and a block each time, freed
    // by the next compaction, cost the section a move to another block
    // (and the thread that loaded it a hole in its heap).
    Value& operator=(std::string_view text) {
        if (fitsInPlace(text.size())) {
            writeInPlace(text);
            return *this;
        }
        Value(text).swap(*this);
        return *this;
    }
    ~Value() {
        if (ownsBlock()) ::operator delete(longBlock());
    }

    std::string_view view() const noexcept {
        if (isShort()) return {reinterpret_cast<const char*>(bytes_) + 1, static_cast<size_t>(bytes_[0] >> 1)};
        const char* block = longBlock();
        if (isRecord()) {
            uint32_t size;
            std::memcpy(&size, block, sizeof size);
            return {block + sizeof size, size};
        }
        size_t size;
        std::memcpy(&size, block, sizeof size);
        return {block + sizeof size, size};
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    void swap(Value& other) noexcept {
        unsigned char held[sizeof bytes_];
        std::memcpy(held, bytes_, sizeof bytes_);
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        std::memcpy(other.bytes_, held, sizeof bytes_);
    }
    // The longest value held in place.
    static constexpr size_t kShortMax = 7;

private:
    friend class FlatKeys;
    // The first byte of a value held in place is its length times two plus
    // one; a block's address is even, and on this byte order its lowest
    // byte comes first. A record in a section's block is at an address
    // that four divides, marked by the address plus two.
    static_assert(std::endian::native == std::endian::little && sizeof(char*) <= 8);
    static constexpr unsigned char kShortTag = 1;
    static constexpr uintptr_t kRecordTag = 2;
    static constexpr size_t kRecordAlign = 4;
    bool isShort() const noexcept { return (bytes_[0] & kShortTag) != 0; }
    bool isRecord() const noexcept { return !isShort() && (bytes_[0] & kRecordTag) != 0; }
    bool ownsBlock() const noexcept { return !isShort() && (bytes_[0] & kRecordTag) == 0; }
    char* longBlock() const noexcept {
        uintptr_t address;
        std::memcpy(&address, bytes_, sizeof address);
        return reinterpret_cast<char*>(address & ~kRecordTag);
    }
    void setLong(std::string_view text) {
        const size_t size = text.size();
        char* block = static_cast<char*>(::operator new(sizeof size + size));
        std::memcpy(block, &size, sizeof size);
        std::memcpy(block + sizeof size, text.data(), size);
        std::memcpy(bytes_, &block, sizeof block);
    }
    bool fitsInPlace(size_t size) const noexcept {
        if (isShort() || size <= kShortMax) return false;
        const size_t held = view().size();
        return isRecord() ? recordRoomOf(size) != 0 && recordRoomOf(size) <= recordRoomOf(held) : size <= held;
    }
    void writeInPlace(std::string_view text) noexcept {
        char* const block = longBlock();
        if (isRecord()) {
            const uint32_t size = static_cast<uint32_t>(text.size());
            std::memmove(block + sizeof size, text.data(), text.size());
            std::memcpy(block, &size, sizeof size);
        } else {
            const size_t size = text.size();
            std::memmove(block + sizeof size, text.data(), text.size());
            std::memcpy(block, &size, sizeof size);
        }
    }
    // A record's room in a section's block; 0 for a value held in place or
    // too long for a record's length.
    size_t recordRoom() const noexcept { return isShort() ? 0 : recordRoomOf(view().size()); }
    static size_t recordRoomOf(size_t size) noexcept {
        if (size > UINT32_MAX / 2) return 0;
        return (sizeof(uint32_t) + size + kRecordAlign - 1) / kRecordAlign * kRecordAlign;
    }
    // Writes text as the record at (four-aligned, its recordRoom) and
    // refers to it from then on; what the value held before is dropped
    // after the copy (text may lie in it).
    void becomeRecord(char* at, std::string_view text) noexcept {
        const uint32_t size = static_cast<uint32_t>(text.size());
        std::memcpy(at, &size, sizeof size);
        std::memcpy(at + sizeof size, text.data(), text.size());
        if (ownsBlock()) ::operator delete(longBlock());
        const uintptr_t address = reinterpret_cast<uintptr_t>(at) | kRecordTag;
        std::memcpy(bytes_, &address, sizeof address);
    }
    // A record among the bytes at from, now copied to to.
    void rebase(const char* from, size_t bytes, char* to) noexcept {
        if (!isRecord()) return;
        const char* at = longBlock();
        if (at < from || at >= from + bytes) return;
        const uintptr_t address = reinterpret_cast<uintptr_t>(to + (at - from)) | kRecordTag;
        std::memcpy(bytes_, &address, sizeof address);
    }

    alignas(8) unsigned char bytes_[8] = {};
};

// A section's key names in name order, one list for every section of any
// store that holds the same names in the same spellings: the thousands of
// channel files of a program repeat the same few sections of the same few
// dozen keys, and a name in each section cost a word a key. A section that
// adds, removes or renames a key takes a list of its own (a copy of the
// shared one), changes that in place while its keys change, and shares
// again once it is compacted. A shared list never changes; any thread may
// share one and let go of it.
class KeyList {
public:
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;

    // An empty list of the section's own.
    static KeyList* make(size_t capacity);
    // The section's own copy of a list, with room for capacity names.
    static KeyList* copyOf(const KeyList& from, size_t capacity);
    // A larger list of the own list's names, which is left empty.
    static KeyList* moved(KeyList* own, size_t capacity);
    // A list of the same names for a section that copies one: a shared list
    // is shared once more, a list of the other section's own is copied.
    static KeyList* shareOrCopy(KeyList* from);
    // The section's own copy of the first count names of a list.
    static KeyList* copyOf(const KeyList& from, size_t count, size_t capacity);
    // The shared list of the own list's names, which goes (it is the one
    // shared when none was yet).
    static KeyList* share(KeyList* own);
    // Let go of a list: an own list goes, a shared one with its last holder.
    static void release(KeyList* list) noexcept;
    // The shared lists in the process, for the tests.
    static size_t sharedCount();
    // A load's guess at a section's keys: the list a section of that name
    // shared last, shared once more; null when there is none. The guess
    // holds no list: a list's last holder takes it back.
    static KeyList* hintFor(const KeyName& sectionName);
    static void setHint(const KeyName& sectionName, KeyList* list);

    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    bool isShared() const { return shared_; }
    KeyName* names() { return reinterpret_cast<KeyName*>(this + 1); }
    const KeyName* names() const { return reinterpret_cast<const KeyName*>(this + 1); }
    // Only on a list of the section's own, with room for one more.
    void insert(size_t at, KeyName name);
    // Only on a list of the section's own.
    void erase(size_t at) noexcept;

private:
    friend struct KeyListTable;
    explicit KeyList(size_t capacity) : capacity_(static_cast<uint32_t>(capacity)) {}
    static void destroy(KeyList* list) noexcept;
    static void forgetHints(const KeyList* list) noexcept;
    size_t hashOfNames() const noexcept;
    bool sameNames(const KeyList& other) const noexcept;

    // Copies of a shared list add to it without the table's lock, and
    // releases take away without it down to one; it reaches zero only under
    // that lock, where a look-up could find it again. An own list has one.
    std::atomic<uint64_t> refs_{1};
    size_t hash_ = 0;  // of the names, once shared
    uint32_t size_ = 0;
    uint32_t capacity_;
    bool shared_ = false;
};
static_assert(sizeof(KeyList) % alignof(KeyName) == 0);

// A section's keys in name order: their names in a list shared with other
// sections of the same names (the first size() names of it while a load
// follows a shared list), their values in one block of the section's own,
// the long values loaded or kept through a compaction after them. A
// program with thousands of channels holds thousands of sections of a few
// dozen keys each: a tree node and a hash node per key cost more than the
// keys, a vector's three words and a block per long value more than the
// values, and a name per key as much as the values. The values move when a
// key comes or goes, so a value found stays valid only until the section's
// keys change or it is compacted.
class FlatKeys {
public:
    // An entry seen through an iterator: the key's name and its value.
    template <class V>
    struct EntryRef {
        const KeyName& first;
        V& second;
        const EntryRef* operator->() const { return this; }
    };
    template <class V>
    class Iterator {
    public:
        Iterator() = default;
        Iterator(const KeyName* name, V* value) : name_(name), value_(value) {}
        EntryRef<V> operator*() const { return {*name_, *value_}; }
        EntryRef<V> operator->() const { return **this; }
        Iterator& operator++() {
            ++name_;
            ++value_;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.value_ == b.value_; }
        V* value() const { return value_; }

    private:
        const KeyName* name_ = nullptr;
        V* value_ = nullptr;
    };
    using iterator = Iterator<Value>;
    using const_iterator = Iterator<const Value>;

    FlatKeys() = default;
    FlatKeys(const FlatKeys& other);
    FlatKeys& operator=(const FlatKeys& other);
    ~FlatKeys() { drop(); }

    iterator find(std::string_view name) {
        auto [at, found] = locate(name);
        return found ? iteratorAt(at) : end();
    }
    const_iterator find(std::string_view name) const {
        auto [at, found] = locate(name);
        return found ? const_iterator(names() + at, values() + at) : end();
    }
    // The position of the first entry after name in name order.
    size_t after(std::string_view name) const {
        auto [at, found] = locate(name);
        return at + (found ? 1 : 0);
    }
    std::pair<iterator, bool> emplace(std::string_view name, Value value) {
        auto [at, found] = locate(name);
        if (found) return {iteratorAt(at), false};
        insertAt(at, KeyName(name), std::move(value));
        return {iteratorAt(at), true};
    }
    void erase(iterator it);
    void clear() { drop(); }
    // For a load, which may read a file's keys in any order: appended as
    // they come, put in order once by settle(), so that a file of many keys
    // out of order does not cost a move of the rest for each. False when
    // the keys are out of order from now on, until settle(); nothing may
    // look a key up in between.
    // A long value goes straight to the block's records: a load allocates
    // no block per value.
    [[nodiscard]] bool append(const KeyName& name, std::string_view text) {
        int last = -1;
        if (!empty()) last = compareNames(names()[size() - 1].str(), name.str());
        if (last != 0) insertAt(size(), name, Value());
        putLast(text);
        return last <= 0;
    }
    // A load's key spelled as the next name of the shared list its section
    // follows (for a section without keys: the list a section of the same
    // name shared last): appended with neither a name's look-up nor a copy
    // of one. False, and nothing done, when it is not; append() then.
    [[nodiscard]] bool follow(const KeyName& sectionName, std::string_view key, std::string_view text) {
        if (!block_) {
            if (!startFollowing(sectionName)) return false;
        } else if (!block_->names->isShared()) {
            return false;
        }
        const KeyList& list = *block_->names;
        if (block_->size == list.size() || block_->size == block_->capacity ||
            list.names()[block_->size].str() != key)
            return false;
        new (values() + block_->size) Value();
        ++block_->size;
        putLast(text);
        return true;
    }
    // A load's section about to get count keys whose long values take
    // recordBytes (roomOf each): its block is made once at that size, so
    // that a load leaves no outgrown blocks among the ones that stay (nor
    // a copy at the compaction); it follows the list a section of that
    // name shared last when there is one. Nothing on a section with keys.
    void reserve(const KeyName& sectionName, size_t count, size_t recordBytes);
    // The room a value of that text takes among a block's records.
    static size_t roomOf(std::string_view text) noexcept {
        return text.size() > Value::kShortMax ? Value::recordRoomOf(text.size()) : 0;
    }
    // Puts appended keys in order. Of names that differ only in letter case
    // the first spelling stays, with the last value: what setting them one
    // after the other leaves.
    void settle();
    // Makes the block exactly the room of the values and their long
    // values (what growing left unused, the records of replaced values and
    // the blocks of values set since go), and shares the names: under
    // sectionName, when not null, as the next load's guess. A block whose
    // only unused room is at most a quarter of its records (values written
    // over longer ones, records of values now held in place) stays.
    void compact(const KeyName* sectionName = nullptr);

    iterator begin() { return iteratorAt(0); }
    iterator end() { return iteratorAt(size()); }
    const_iterator begin() const { return const_iterator(names(), values()); }
    const_iterator end() const { return const_iterator(names() + size(), values() + size()); }
    size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    const KeyName& nameAt(size_t at) const { return names()[at]; }
    const Value& valueAt(size_t at) const { return values()[at]; }
    // The names' list, for the tests: sections of the same names share it.
    const KeyList* keyList() const { return block_ ? block_->names : nullptr; }

private:
    struct Block {
        KeyList* names;
        uint32_t size;
        uint32_t capacity;     // of the values
        uint32_t recordUsed;   // of the records' room, from its start
        uint32_t recordBytes;  // the records' room after the values
        Value* values() { return reinterpret_cast<Value*>(this + 1); }
        char* records() { return reinterpret_cast<char*>(values() + capacity); }
    };
    static_assert(sizeof(Block) % alignof(Value) == 0 && sizeof(Value) % Value::kRecordAlign == 0);
    // The text as the last key's value; a long one in the block's records.
    void putLast(std::string_view text) {
        Value* value = values() + size() - 1;
        size_t room = text.size() > Value::kShortMax ? Value::recordRoomOf(text.size()) : 0;
        if (room != 0 && size_t{block_->recordUsed} + room > UINT32_MAX / 2) room = 0;
        if (room == 0) {
            *value = text;
        } else {
            if (block_->recordBytes - block_->recordUsed < room) {
                regrow(block_->capacity,
                       std::max<size_t>({size_t{block_->recordBytes} * 2, block_->recordUsed + room, 64}), nullptr);
                value = values() + size() - 1;  // the value is the last entry's
            }
            value->becomeRecord(block_->records() + block_->recordUsed, text);
            block_->recordUsed += static_cast<uint32_t>(room);
        }
    }
    // A block for the keys of the list a section of that name shared last.
    bool startFollowing(const KeyName& sectionName);
    const KeyName* names() const { return block_ ? block_->names->names() : nullptr; }
    Value* values() const { return block_ ? block_->values() : nullptr; }
    iterator iteratorAt(size_t at) { return iterator(names() + at, values() + at); }
    // A block with room for capacity values and recordBytes of records,
    // without a list of names.
    static Block* makeBlock(size_t capacity, size_t recordBytes);
    // The values and the records move to a block of that room; value, when
    // not null, may be one of the records (a renamed key's value).
    void regrow(size_t capacity, size_t recordBytes, Value* value);
    void drop() noexcept;
    void insertAt(size_t at, KeyName name, Value value);
    // The names become the section's own, to change, with room for
    // capacity names.
    void ownNames(size_t capacity);

    // Where name is or would go. A file is written and read in name order,
    // so a load's keys come last each time: that case costs one comparison.
    std::pair<size_t, bool> locate(std::string_view name) const {
        const size_t n = size();
        if (n == 0) return {0, false};
        const KeyName* const list = names();
        const int last = compareNames(list[n - 1].str(), name);
        if (last < 0) return {n, false};
        if (last == 0) return {n - 1, true};
        size_t low = 0, high = n - 1;  // the answer is in [low, high]
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            const int c = compareNames(list[mid].str(), name);
            if (c == 0) return {mid, true};
            if (c < 0)
                low = mid + 1;
            else
                high = mid;
        }
        return {low, compareNames(list[low].str(), name) == 0};
    }

    // Nothing beside it: every section of thousands of channel files has
    // one.
    Block* block_ = nullptr;
};

// A section's sub-sections in name order, each named by its own name (no
// second copy of it), with a hash index once there are more than kIndexFrom
// of them, so that a lookup among thousands of sections costs one hash
// instead of a dozen string comparisons. Most sections have none: they
// hold one pointer, and the block of the children (and the index in it)
// exists only with children.
class FlatSections {
public:
    using Child = std::unique_ptr<StoreSection>;
    using const_iterator = const Child*;
    static constexpr size_t kIndexFrom = 16;

    FlatSections() = default;
    ~FlatSections() { clear(); }
    FlatSections(const FlatSections&) = delete;
    FlatSections& operator=(const FlatSections&) = delete;

    StoreSection* find(std::string_view name) const;
    // The child's own name places it; false (and the child dropped) when
    // that name is taken.
    StoreSection* insert(std::unique_ptr<StoreSection> child);
    // The child of that name goes (its sub-tree with it).
    void erase(std::string_view name);
    // Puts child where the section of the same name was; the old one is
    // freed.
    void replace(std::unique_ptr<StoreSection> child);
    void clear() noexcept;
    void compact();

    const_iterator begin() const { return block_ ? block_->children() : nullptr; }
    const_iterator end() const { return block_ ? block_->children() + block_->size : nullptr; }
    size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }

private:
    using Index = std::unordered_map<std::string_view, StoreSection*, NoCaseHash, NoCaseEqual>;
    // One allocation: the counts, the index and the children after them.
    struct Block {
        uint32_t size;
        uint32_t capacity;
        Index* index;
        Child* children() { return reinterpret_cast<Child*>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(Child) == 0);
    // A block of that room holding the children of the old one (freed).
    static Block* moveTo(Block* old, size_t capacity);
    std::pair<size_t, bool> locate(std::string_view name) const;
    void reindex();

    Block* block_ = nullptr;
};

}  // namespace detail

// Traversal callbacks: returning false stops the walk.
using SectionCallback = bool (*)(StoreSection* section, void* user);
using KeyCallback = bool (*)(StoreSection* section, const std::string& key, const std::string& value, void* user);

// Flag of the diagnostic dumps: keys in braces, values in brackets.
inline constexpr int kDumpBracketed = 1;
// Flag of the diagnostic dumps: values in the stored form of enciphered
// values are written as "<enciphered>".
inline constexpr int kDumpMaskSecrets = 2;

// Preferred path macros.
inline constexpr const char* kUserDataMacro = "USER-DATA";
inline constexpr const char* kUserLocalDataMacro = "USER-LOCALDATA";
inline constexpr const char* kInstallDirMacro = "INSTALL-DIR";
inline constexpr const char* kUserOutputMacro = "USER-OUTPUT";

class StoreSection {
public:
    StoreSection(Store* store, StoreSection* parent, std::string name);
    ~StoreSection();
    StoreSection(const StoreSection&) = delete;
    StoreSection& operator=(const StoreSection&) = delete;

    // Removes the keys, the block data and every sub-section.
    void clear();
    std::string getVal(std::string_view key, bool trim, const std::string& defaultValue) const;
    void setVal(std::string_view key, const std::string& value);
    // A path relative to this section; nothing when it names no section.
    void deleteSection(std::string_view path);
    void deleteKey(std::string_view key);
    // Names that differ only in letter case change nothing. setVal,
    // renameKey and copyKeys refuse a new key name that the file format
    // cannot hold (config::Exception) and change nothing then.
    void renameKey(std::string_view oldName, std::string_view newName);
    bool forEachSection(SectionCallback callback, bool recursive, void* user);
    bool forEachKey(KeyCallback callback, bool recursive, void* user);
    void dump(std::ostream& out, int flags, const std::string& indent) const;

    // A "/"-separated path; parts are trimmed and empty parts dropped. A
    // path without any part names no section, even with create. With create,
    // a name that the file format cannot hold (a line break) raises
    // config::Exception and makes nothing.
    StoreSection* getSection(std::string_view path, bool create);
    StoreSection* findSection(std::string_view path) { return getSection(path, false); }

    bool getKeyVal(std::string_view key, std::string* value) const;
    bool hasKey(std::string_view key) const { return getKeyVal(key, nullptr); }
    // Without merge every key goes first; one dirty marking for the lot.
    void copyKeys(const KeyValueMap& values, bool merge);
    // Appends the key names in key order.
    void getKeyNames(std::vector<std::string>& names) const;
    // Appends the direct sub-sections' names in name order; with fullNames
    // their full names, each followed by the full names below it.
    void getSectionNames(std::vector<std::string>& names, bool fullNames) const;
    // Does not make the store dirty: the parser fills block data with it.
    void setBlockData(const std::string& text);
    std::string getBlockData() const;

    const std::string& getName() const { return name_.str(); }
    StoreSection* getParent() const { return parent_; }
    // The names from the top-level ancestor down, joined with "/"; empty
    // for the root. Made when asked: a section below the top level is rare,
    // and a copy kept in each would cost every section its room.
    std::string getFullName() const;
    bool isRoot() const { return parent_ == nullptr; }
    bool isTopLevel() const { return parent_ != nullptr && parent_->isRoot(); }
    bool isBlockDataSection() const;
    // No keys and no block data; sub-sections do not count.
    bool isEmpty() const;
    Store* store() const { return store_; }

    // A deep copy owned by the caller until it is inserted somewhere.
    std::unique_ptr<StoreSection> clone(Store* target, StoreSection* newParent, const std::string& newName) const;

    // ---- Typed values: a missing key or a value that cannot be read gives
    // the default; nothing is ever raised or written back.
    int32_t getInt(std::string_view key, int32_t defaultValue) const;
    int32_t getIntInRange(std::string_view key, int32_t defaultValue, int32_t minValue, int32_t maxValue) const;
    uint32_t getULong(std::string_view key, uint32_t defaultValue) const;
    int64_t getInt64(std::string_view key, int64_t defaultValue) const;
    float getFloat(std::string_view key, float defaultValue) const;
    bool getBool(std::string_view key, bool defaultValue) const;
    // Subject to the process-wide path check (setCheckStringValsForPaths).
    std::string getString(std::string_view key, const std::string& defaultValue, bool trim = false) const;
    // An empty or missing value gives the default; a value that cannot be
    // deciphered reads as empty.
    std::string getSecureString(std::string_view key, const std::string& defaultValue) const;
    // The trimmed text of a URL value (the URL type belongs to the network
    // module); an empty value gives the default.
    std::string getUrl(std::string_view key, const std::string& defaultUrl = std::string()) const;
    tools::Path getPath(std::string_view key, const tools::Path& defaultPath) const;

    void setInt(std::string_view key, int32_t value);
    void setULong(std::string_view key, uint32_t value);
    void setInt64(std::string_view key, int64_t value);
    // Fixed notation with precision decimals when the value is not zero and
    // precision > 0; else six significant digits. Zero is "0".
    void setFloat(std::string_view key, float value, int precision = 0);
    void setBool(std::string_view key, bool value);
    void setSecureString(std::string_view key, const std::string& value);
    // Written with a path macro where one applies; preferredMacro may be null.
    void setPath(const char* preferredMacro, std::string_view key, const tools::Path& path);

    // One value cut at every delimiter; pieces are not trimmed and empty
    // pieces stay. Without clear the pieces are added to what out holds.
    void getSplitStringVector(std::string_view key, char delimiter, bool clear, std::vector<std::string>& out) const;
    void getSplitStringSet(std::string_view key, char delimiter, bool clear, std::set<std::string>& out) const;
    void getSplitStringNoCaseSet(std::string_view key, char delimiter, bool clear, NoCaseStringSet& out) const;
    void setJoinedStringVector(std::string_view key, const std::vector<std::string>& values, char delimiter);
    void setJoinedStringSet(std::string_view key, const std::set<std::string>& values, char delimiter);
    void setJoinedStringNoCaseSet(std::string_view key, const NoCaseStringSet& values, char delimiter);

    // Keys prefix1, prefix2, ... up to the first missing or empty one. The
    // writers remove the old numbered keys first and save once.
    void getNumberedVals(const std::string& prefix, std::vector<std::string>& out) const;
    void getNumberedValSet(const std::string& prefix, std::set<std::string>& out) const;
    void getNumberedValNoCaseSet(const std::string& prefix, int first, bool trim, NoCaseStringSet& out) const;
    void setNumberedVals(const std::string& prefix, const std::vector<std::string>& values);
    void setNumberedValSet(const std::string& prefix, const std::set<std::string>& values);
    void setNumberedValNoCaseSet(const std::string& prefix, int first, const NoCaseStringSet& values);
    void getNumberedPaths(const std::string& prefix, std::vector<tools::Path>& out) const;
    void getNumberedPathSet(const std::string& prefix, std::set<tools::Path>& out) const;
    void setNumberedPaths(const std::string& prefix, const std::vector<tools::Path>& paths);
    void setNumberedPathSet(const std::string& prefix, const std::set<tools::Path>& paths);
    void deleteNumberedKeys(const std::string& prefix, int first);
    // Deletes sub-sections prefix1, prefix2, ... while each has a non-empty
    // value of keyName.
    void deleteNumberedSections(const std::string& prefix, const std::string& keyName);

    // The same on a section that may be none.
    static int32_t getInt(const StoreSection* section, std::string_view key, int32_t defaultValue);
    static bool getBool(const StoreSection* section, std::string_view key, bool defaultValue);
    static void getKeyNames(const StoreSection* section, std::vector<std::string>& names);

    // ---- Without the lock, for code that holds it already.
    const detail::Value* findValue(std::string_view key) const;
    StoreSection* findChild(std::string_view name) const;

private:
    friend class Store;
    friend class IniFileStore;
    friend struct IniFormat;
    const detail::Value* timedFind(std::string_view key) const;
    // Gives back the room the containers of the whole sub-tree hold unused.
    void compact();
    // stopAtEmpty: stop at an empty value too (else only at a missing key).
    void deleteNumberedKeysLocked(const std::string& prefix, int first, bool stopAtEmpty);

    Store* store_;
    StoreSection* parent_;
    // The text of a raw block-data section, seen without the lock by the
    // store's own writers, which hold it.
    std::string_view blockDataText() const;

    // Shared as key names are: every channel file has sections of the
    // same few names.
    detail::KeyName name_;
    detail::FlatKeys keys_;
    detail::FlatSections sections_;
    // No more: a section is one allocation of 48 bytes (the block data of
    // the few block-data sections is the store's).
};

// A token that postpones saving while it is outstanding.
class DeferSave {
public:
    Store* store() const { return store_; }
    bool force() const { return force_; }
    bool saveOnRelease() const { return saveOnRelease_; }
    // Only the delayed-save worker sets it: its release then forces the save.
    void setSaveOnRelease(bool on) { saveOnRelease_ = on; }

    // Hands the token back to its store, which frees it; null does nothing.
    static void release(DeferSave* token);

private:
    friend class Store;
    DeferSave(Store* store, bool force) : store_(store), force_(force) {}
    Store* store_;
    // The store's outstanding tokens link through themselves: a store
    // without any (the usual case) holds one pointer for them.
    DeferSave* previous_ = nullptr;
    DeferSave* next_ = nullptr;
    bool force_;
    bool saveOnRelease_ = false;
};

// Holds a token for a scope; releasing it at the end may save the store.
class ScopedDeferSave {
public:
    explicit ScopedDeferSave(Store& store, bool force = false);
    ~ScopedDeferSave() noexcept(false);
    ScopedDeferSave(const ScopedDeferSave&) = delete;
    ScopedDeferSave& operator=(const ScopedDeferSave&) = delete;
    // Releases now (errors of the save reach the caller).
    void release();

private:
    DeferSave* token_;
    int uncaught_;
};

class Store {
public:
    // blockDataSections: full section names whose body is raw text, ended
    // by a null entry; may be null.
    explicit Store(const char* const* blockDataSections = nullptr);
    virtual ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    CThreadSafetyEx& lock() const { return lock_; }
    StoreSection* getRootSection() { return root_.get(); }
    const StoreSection* getRootSection() const { return root_.get(); }
    StoreSection* findSection(std::string_view path) { return root_->getSection(path, false); }
    StoreSection* getSection(std::string_view path) { return root_->getSection(path, true); }

    virtual std::string getVal(std::string_view section, std::string_view key, bool trim,
                               const std::string& defaultValue);
    virtual void setVal(std::string_view section, std::string_view key, const std::string& value);
    bool hasKey(std::string_view section, std::string_view key);
    virtual void deleteKey(std::string_view section, std::string_view key);
    virtual void deleteSection(std::string_view section);
    // Replaces the section (or the one named newName, when not empty) with a
    // deep copy of source's section, taken before the target changes (the
    // source may lie inside the target or hold it). A source path without
    // any part or naming a missing section, or a source key that this
    // store's format cannot hold, raises config::Exception and changes
    // nothing.
    virtual void copySection(Store& source, std::string_view section, std::string_view newName);
    void getSectionNames(std::vector<std::string>& names, bool fullNames);
    void getKeyNames(std::string_view section, std::vector<std::string>& names);
    // The root first, then every section depth-first.
    virtual bool forEachSection(SectionCallback callback, void* user);
    virtual bool forEachKey(KeyCallback callback, void* user);

    void addBlockDataSection(const std::string& fullName);
    bool isBlockDataSection(std::string_view fullName) const;

    void setAutoSave(bool on);
    bool isAutoSave();
    // seconds: -1 for the process default; disabled means no delayed saving.
    void setDelayedSaveInterval(bool enable, int32_t seconds);
    int32_t getDelayedSaveInterval();
    bool isDirty();
    virtual void setDirty();
    // Changes with every change of the store's contents (a set, a delete, a
    // load, a reset), and differs from every stamp any other store had: a
    // value read from the store and kept beside the stamp read before it is
    // current while the stamp is the same, with no lock taken to tell.
    uint64_t changeStamp() const { return changeStamp_.load(std::memory_order_acquire); }
    bool hasDeferSaves();

    // The caller owns the token and hands it back to releaseDeferSave,
    // which deletes it.
    DeferSave* allocDeferSave(bool force);
    virtual void releaseDeferSave(DeferSave* token);

    // Reset, then parse the whole stream; leaves the store clean.
    void load(std::istream& in);
    // Writes the store unless it is clean or a token is outstanding (a
    // forced save writes in any case); may queue a delayed save instead.
    void save(bool force);
    // Deletes the whole tree; the store is then dirty.
    void reset();

    virtual std::string getDescription() const = 0;
    virtual void dump(std::ostream& out, int flags = 0, const std::string& indent = std::string()) const;
    static void dumpStats(std::ostream& out, const std::string& indent);
    static void setDefaultDelayedSaveInterval(int32_t seconds);
    static int32_t getDefaultDelayedSaveInterval();

    // ---- Typed values on a section path: getters use the shared lock and
    // give the default for a missing section; setters create the section.
    std::string getString(std::string_view section, std::string_view key, const std::string& defaultValue,
                          bool trim = false);
    int32_t getInt(std::string_view section, std::string_view key, int32_t defaultValue);
    int32_t getIntInRange(std::string_view section, std::string_view key, int32_t defaultValue, int32_t minValue,
                          int32_t maxValue);
    uint32_t getULong(std::string_view section, std::string_view key, uint32_t defaultValue);
    int64_t getInt64(std::string_view section, std::string_view key, int64_t defaultValue);
    float getFloat(std::string_view section, std::string_view key, float defaultValue);
    bool getBool(std::string_view section, std::string_view key, bool defaultValue);
    tools::Path getPath(std::string_view section, std::string_view key, const tools::Path& defaultPath);
    void getSplitStringVector(std::string_view section, std::string_view key, char delimiter, bool clear,
                              std::vector<std::string>& out);
    void getSplitStringSet(std::string_view section, std::string_view key, char delimiter, bool clear,
                           std::set<std::string>& out);
    void getSplitStringNoCaseSet(std::string_view section, std::string_view key, char delimiter, bool clear,
                                 NoCaseStringSet& out);

    void setString(std::string_view section, std::string_view key, const std::string& value) {
        setVal(section, key, value);
    }
    void setInt(std::string_view section, std::string_view key, int32_t value);
    void setULong(std::string_view section, std::string_view key, uint32_t value);
    void setInt64(std::string_view section, std::string_view key, int64_t value);
    void setFloat(std::string_view section, std::string_view key, float value, int precision = 0);
    void setBool(std::string_view section, std::string_view key, bool value);
    // Always with the preferred macro USER-DATA.
    void setPath(std::string_view section, std::string_view key, const tools::Path& path);
    void setJoinedStringVector(std::string_view section, std::string_view key, const std::vector<std::string>& values,
                               char delimiter);
    void setJoinedStringSet(std::string_view section, std::string_view key, const std::set<std::string>& values,
                            char delimiter);
    void setJoinedStringNoCaseSet(std::string_view section, std::string_view key, const NoCaseStringSet& values,
                                  char delimiter);
    void deleteNumberedSections(const std::string& prefix, const std::string& keyName);

    // Settings with fixed names.
    std::string getImageBlacklistUrl(const std::string& defaultUrl);
    void setRssChannelUrl(const std::string& url);
    std::string getDebugString(std::string_view key);
    std::string getDebugStringOr(std::string_view key, const std::string& defaultValue);
    int32_t getDebugInt(std::string_view key, int32_t defaultValue);
    uint32_t getDebugULong(std::string_view key, uint32_t defaultValue);
    float getDebugFloat(std::string_view key, float defaultValue);
    bool getDebugBool(std::string_view key, bool defaultValue);
    tools::Path getDebugPath(std::string_view key, const tools::Path& defaultPath);
    int32_t getMaxSavedQueryStrings();

protected:
    // The subclass's part of loading and saving. The defaults read and
    // write the INI format and have nowhere to save to.
    virtual uint64_t parse(std::istream& in);
    virtual uint64_t writeAll(std::ostream& out);
    // Refuses (config::Exception) a new key name that the store's file
    // format cannot hold, so that no key vanishes at the next load.
    virtual void checkKeyName(std::string_view key) const;
    virtual void clear() {}
    // None means there is nowhere to write (the store stays dirty).
    virtual std::unique_ptr<std::ostringstream> openSaveStream() { return nullptr; }
    virtual void commitSaveStream(std::ostringstream& stream);
    // One whole write: open, write, commit. False when there was nowhere to
    // write.
    virtual bool writeStore();

    // Sets the dirty flag without saving.
    void markDirty();
    // The body of load: under the exclusive lock, reset, run the parser
    // (which returns the characters it read) and leave the store clean.
    void loadWith(const std::function<uint64_t()>& parser);

    // Takes the store out of the delayed-save queue, waiting for a save of
    // it in progress. Concrete stores call it first in their destructor, so
    // that the worker never saves a half-destroyed store.
    void detachFromDelayedSave();

private:
    friend class StoreSection;

    mutable CThreadSafetyEx lock_;
    // A store per channel, few of them with block-data sections: the
    // names of those sections and the sections' texts are made for the
    // first name or text. Before the root, so that the sections leave the
    // texts as they go.
    struct BlockData {
        NoCaseStringSet sections;
        std::unordered_map<const StoreSection*, std::string> texts;
    };
    std::unique_ptr<BlockData> blockData_;
    BlockData& blockData() {
        if (!blockData_) blockData_ = std::make_unique<BlockData>();
        return *blockData_;
    }
    std::unique_ptr<StoreSection> root_;
    DeferSave* tokens_ = nullptr;  // the latest outstanding token, linked to the others
    std::atomic<uint64_t> changeStamp_;
    int32_t delayedSaveInterval_ = 0;
    uint32_t tokenCount_ = 0;
    bool autoSave_ = false;
    bool dirty_ = false;
    void stampChange();
    bool hasBlockDataSection(std::string_view fullName) const {
        return blockData_ && blockData_->sections.find(fullName) != blockData_->sections.end();
    }
};

// Writes the store's description.
std::ostream& operator<<(std::ostream& out, const Store& store);


// A store kept only in memory; its saves write the INI text into memory.
class MemoryStore : public Store {
public:
    explicit MemoryStore(std::string description = "memory store", const char* const* blockDataSections = nullptr)
        : Store(blockDataSections), description_(std::move(description)) {}
    ~MemoryStore() override { detachFromDelayedSave(); }
    std::string getDescription() const override { return description_; }
    int saveCount() const { return saves_.load(); }
    // The text of the last save.
    std::string savedText() const;

protected:
    std::unique_ptr<std::ostringstream> openSaveStream() override { return std::make_unique<std::ostringstream>(); }
    void commitSaveStream(std::ostringstream& stream) override;

private:
    std::string description_;
    std::atomic<int> saves_{0};
    std::string saved_;
};

// Holds the store's shared lock and finds a section without creating it.
class ReadLockedStoreSection {
public:
    ReadLockedStoreSection(Store& store, std::string_view path);
    ~ReadLockedStoreSection();
    ReadLockedStoreSection(const ReadLockedStoreSection&) = delete;
    ReadLockedStoreSection& operator=(const ReadLockedStoreSection&) = delete;

    const StoreSection* get() const { return section_; }
    const StoreSection* operator->() const { return section_; }
    explicit operator bool() const { return section_ != nullptr; }

private:
    Store& store_;
    const StoreSection* section_;
};

// Holds the store's exclusive lock and a save token; finds or creates the
// section. At its end the lock goes first, then the token (which may save).
class WriteLockedStoreSection {
public:
    WriteLockedStoreSection(Store& store, std::string_view path);
    ~WriteLockedStoreSection() noexcept(false);
    WriteLockedStoreSection(const WriteLockedStoreSection&) = delete;
    WriteLockedStoreSection& operator=(const WriteLockedStoreSection&) = delete;

    StoreSection* get() const { return section_; }
    StoreSection* operator->() const { return section_; }

private:
    Store& store_;
    StoreSection* section_;
    DeferSave* token_;
    int uncaught_;
};

// On a section that may be none: the default (or false) when it is none.
std::string getStringOr(const StoreSection* section, std::string_view key, bool trim, const std::string& defaultValue);
int32_t getIntOr(const StoreSection* section, std::string_view key, int32_t defaultValue);
int32_t getIntInRangeOr(const StoreSection* section, std::string_view key, int32_t defaultValue, int32_t minValue,
                        int32_t maxValue);
uint32_t getULongOr(const StoreSection* section, std::string_view key, uint32_t defaultValue);
int64_t getInt64Or(const StoreSection* section, std::string_view key, int64_t defaultValue);
float getFloatOr(const StoreSection* section, std::string_view key, float defaultValue);
bool getBoolOr(const StoreSection* section, std::string_view key, bool defaultValue);
std::string getStringValOr(const StoreSection* section, std::string_view key, const std::string& defaultValue,
                           bool trim = false);
std::string getSecureStringOr(const StoreSection* section, std::string_view key, const std::string& defaultValue);
std::string getUrlOr(const StoreSection* section, std::string_view key, const std::string& defaultUrl = std::string());
tools::Path getPathOr(const StoreSection* section, std::string_view key, const tools::Path& defaultPath);
bool hasHttpApiToken(const StoreSection* section);
// Empty the output, then (with a section) add the value split at " ".
void getSplitStringVectorOr(const StoreSection* section, std::string_view key, std::vector<std::string>& out);
void getSplitStringSetOr(const StoreSection* section, std::string_view key, std::set<std::string>& out);
void getSplitStringNoCaseSetOr(const StoreSection* section, std::string_view key, NoCaseStringSet& out);

// The process-wide check of getString for values that hold paths (off at
// start).
void setCheckStringValsForPaths(bool on);
bool isCheckStringValsForPaths();

}  // namespace config
