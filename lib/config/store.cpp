/*
 * Keeps a tree of sections with their keys and values in memory and decides when it is loaded and
 * written back. Keys lie in flat sorted blocks, while their names, and whole lists of names, are
 * shared between stores through sharded tables with reference counts. A change marks the store
 * dirty; the save then follows at once, goes to the delayed save worker or waits for the last
 * DeferSave token. One lock per store guards the tree, and methods that hold it call others that
 * take it again, so it has to be re-entrant.
 */
#include "config/store.h"

#include "config/delayedSave.h"
#include "config/exception.h"
#include "config/iniFileStore.h"
#include "config/istring.h"
#include "config/storeStats.h"
#include "platform/clock.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <iomanip>
#include <istream>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_set>
#include <ostream>
#include <utility>

namespace config {

namespace {

MessageGroup deferSaveGroup("ConfigDeferSave", "Allocation and release of the configuration stores' save tokens");
MessageGroup statsGroup("ConfigStats", "Timing of configuration store loads and saves");

// In seconds. Store::save takes this for the stores whose own interval is -1; at 0 their saves are
// not delayed.
std::atomic<int32_t> defaultDelayedSaveInterval{0};

// Calls fn with each non-empty, trimmed part of a section path.
template <class Fn>
void forEachPathPart(std::string_view path, Fn fn) {
    size_t start = 0;
    // The bound includes size() because the last part sets slash to size() and start to one past
    // it, which ends the loop. With "a// b" the parts are "a", an empty one that is skipped, and "
    // b", passed on as "b". A false from fn ends the walk early.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = misc::trimmedRef(path.substr(start, slash - start));
        if (!part.empty() && !fn(part)) return;
        start = slash + 1;
    }
}

bool hasPathPart(std::string_view path) {
    bool found = false;
    // The assignment yields true and its negation false, so the walk stops at the first part.
    // Paths such as "" or " / " have none.
    forEachPathPart(path, [&](std::string_view) { return !(found = true); });
    return found;
}

// Seconds with two significant digits, as the statistics print them.
std::string twoDigits(double value) {
    // Without std::fixed the precision counts significant digits, not decimals: 0.01234 prints as
    // 0.012 and 123 as 1.2e+02.
    std::ostringstream out;
    out << std::setprecision(2) << value;
    return out.str();
}

// Kb, Mb, Gb or Tb with two decimals; a trailing ".00" is dropped.
std::string byteSizeText(double bytes) {
    static const char* const units[] = {"Kb", "Mb", "Gb", "Tb"};
    // Kb is the smallest unit, so 512 bytes print as "0.50 Kb". 1048576 bytes are 1024 Kb, which
    // the loop turns into "1 Mb"; the bound on unit keeps larger sizes in Tb.
    double value = bytes / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << value;
    std::string text = out.str();
    if (text.size() > 3 && text.compare(text.size() - 3, 3, ".00") == 0) text.resize(text.size() - 3);
    return text + " " + units[unit];
}

void writeStatLine(std::ostream& out, const std::string& indent, const char* label,
                   const internal::CallStat& stat, bool perMillion) {
    const uint64_t count = stat.count.load(std::memory_order_relaxed);
    const double seconds = static_cast<double>(stat.nanos.load(std::memory_order_relaxed)) / 1e9;
    out << indent << label << count;
    // Without calls there is no average, and the divisions below would be by zero. Two calls of
    // 3000 ns together print as 1.5 secs per million: 0.000003 / 2 * 1000000.
    if (count != 0) {
        if (perMillion) {
            out << " (avg.=" << twoDigits(seconds / static_cast<double>(count) * 1000000.0) << " secs per million)";
        } else {
            const double chars = static_cast<double>(stat.chars.load(std::memory_order_relaxed));
            out << " (avg.=" << twoDigits(seconds / static_cast<double>(count)) << " secs, "
                << byteSizeText(seconds > 0 ? chars / seconds : 0.0) << "/sec)";
        }
    }
    out << "\n";
}

// The stored form of an enciphered value: 16 + 64 k hexadecimal digits.
bool looksEnciphered(std::string_view value) {
    // The first test keeps the unsigned subtraction from wrapping round. Lengths 16, 80 and 144
    // pass, 48 does not. Only the form is checked, so plain hexadecimal text of such a length
    // matches too.
    if (value.size() < 16 || (value.size() - 16) % 64 != 0) return false;
    for (char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// ---- statistics -------------------------------------------------------------

namespace internal {

// Like the other accessors below, this keeps its counter in a local static: it is made on first
// use, which C++ guards against concurrent callers, and is then the same for all stores.
CallStat& loadStat() {
    static CallStat stat;
    return stat;
}
CallStat& saveStat() {
    static CallStat stat;
    return stat;
}
CallStat& getValStat() {
    static CallStat stat;
    return stat;
}
CallStat& setValStat() {
    static CallStat stat;
    return stat;
}
ElapsedStat& loadConfigStoreStat() {
    static ElapsedStat stat("loadConfigStore");
    return stat;
}
ElapsedStat& saveConfigStoreStat() {
    static ElapsedStat stat("saveConfigStore");
    return stat;
}
ElapsedStat& deferredSaveStat() {
    static ElapsedStat stat("deferredSave");
    return stat;
}

// The clock is read before the message is written, so the time taken by the starting message is
// part of the measurement.
ElapsedStatTimer::ElapsedStatTimer(ElapsedStat& stat) : stat_(stat), start_(platform::monotonicNanos()) {
    XLOG(statsGroup) << "STATS: " << "Starting '" << stat_.name << "'..." << std::endl;
}

ElapsedStatTimer::~ElapsedStatTimer() {
    // Read once, before the sample is added and the message written, so that both show the same
    // time and neither adds to it.
    const int64_t elapsed = elapsedNanos();
    stat_.addSample(elapsed);
    XLOG(statsGroup) << "STATS: " << "'" << stat_.name << "' completed: " << static_cast<double>(elapsed) / 1e9
                     << " seconds" << std::endl;
}

// Can be called while the timer still runs: loadWith and writeStore take their figure for the call
// statistics this way, before the destructor adds its own sample.
int64_t ElapsedStatTimer::elapsedNanos() const { return platform::monotonicNanos() - start_; }

}  // namespace internal

// ---- the sections' containers ------------------------------------------------

namespace detail {

namespace {

// Sharded, so that stores loaded and saved on many threads at once seldom
// wait for one another's names.
struct NameShard {
    std::mutex mutex;
    // Each key is a view of its node's own text. The nodes are allocated singly and do not move
    // when the map grows, so the views hold as long as their entries.
    std::unordered_map<std::string_view, std::unique_ptr<KeyName::Node>> nodes;
};
constexpr size_t kNameShards = 16;

NameShard* nameShards() {
    // Never destroyed: stores of static lifetime drop their names after
    // any ordinary static would have gone.
    static NameShard* const shards = new NameShard[kNameShards];
    return shards;
}

NameShard& nameShard(std::string_view text) {
    // The shard follows from the text alone, so release, starting from a node's text, comes back
    // to the shard the node was put into.
    return nameShards()[std::hash<std::string_view>{}(text) % kNameShards];
}

}  // namespace

KeyName::KeyName(std::string_view text) {
    if (text.empty()) return;  // the roots' name: no entry needed
    NameShard& shard = nameShard(text);
    // The lock covers both the search and the raising of the count below. Otherwise the last
    // holder could remove the node between the two, and this name would point to freed memory.
    std::lock_guard<std::mutex> guard(shard.mutex);
    auto it = shard.nodes.find(text);
    if (it == shard.nodes.end()) {
        auto node = std::make_unique<Node>();
        node->text.assign(text);
        // The view has to be of the node's copy, not of the caller's text, which may be gone after
        // this call. It is taken before node is moved into the map; the move passes on the pointer
        // and leaves the text where it is.
        const std::string_view key(node->text);
        it = shard.nodes.emplace(key, std::move(node)).first;
    }
    node_ = it->second.get();
    node_->refs.fetch_add(1, std::memory_order_relaxed);
}

KeyName::KeyName(const KeyName& other) noexcept : node_(other.node_) {
    // No lock is needed here: other holds a count itself, so the node cannot leave the table
    // during the copy.
    if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
}

KeyName& KeyName::operator=(const KeyName& other) noexcept {
    if (other.node_) other.node_->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    node_ = other.node_;
    return *this;
}

KeyName& KeyName::operator=(KeyName&& other) noexcept {
    // The count passes from other to this name unchanged, and other is left without a name.
    // Without the test, moving a name onto itself would release it.
    if (this != &other) {
        release();
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

void KeyName::release() noexcept {
    Node* const node = node_;
    if (!node) return;
    node_ = nullptr;
    // While others hold the name too, no lock is needed to let go of it:
    // only the last holder's release can take it out of the table.
    uint64_t refs = node->refs.load(std::memory_order_relaxed);
    while (refs > 1)
        if (node->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
    // The count was 1 when last read, so this may be the last holder. Its own count is still in
    // place, which keeps the text readable for finding the shard.
    NameShard& shard = nameShard(node->text);
    std::lock_guard<std::mutex> guard(shard.mutex);
    // Before the lock was taken another thread may have found the node in the table and raised its
    // count. The subtraction then returns more than 1, and the node stays for that thread.
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    auto it = shard.nodes.find(std::string_view(node->text));
    if (it != shard.nodes.end() && it->second.get() == node) shard.nodes.erase(it);
}

const std::string& KeyName::noName() {
    // Allocated once and never freed, so that the reference remains good while objects of static
    // lifetime are being destroyed.
    static const std::string* const none = new std::string;
    return *none;
}

size_t KeyName::tableSize() {
    size_t n = 0;
    for (size_t i = 0; i < kNameShards; ++i) {
        NameShard& shard = nameShards()[i];
        // One shard is locked at a time, so the sum is exact only while no other thread adds or
        // drops names.
        std::lock_guard<std::mutex> guard(shard.mutex);
        n += shard.nodes.size();
    }
    return n;
}

// ---- the shared lists of key names

// Sharded as the names are, so that stores compacted on many threads at
// once seldom wait for one another.
struct KeyListTable {
    struct Hash {
        // Uses the hash stored in the list, which share sets before it searches. The names of a
        // list in the table must not change, or neither a search nor its removal would find it.
        size_t operator()(const KeyList* list) const noexcept { return list->hash_; }
    };
    struct Equal {
        bool operator()(const KeyList* a, const KeyList* b) const noexcept { return a->sameNames(*b); }
    };
    struct Shard {
        std::mutex mutex;
        // The table's pointers are not counted as references. A list leaves the table when its
        // last holder releases it.
        std::unordered_set<KeyList*, Hash, Equal> lists;
    };
    static constexpr size_t kShards = 16;
    static Shard& shard(size_t hash) {
        // Never destroyed, as the names' table.
        static Shard* const shards = new Shard[kShards];
        return shards[hash % kShards];
    }
};

KeyList* KeyList::make(size_t capacity) {
    // One allocation holds the list and the room for its names. That room is raw memory: names are
    // constructed into it one by one, and destroy has to run their destructors by hand before it
    // frees the whole.
    void* room = ::operator new(sizeof(KeyList) + capacity * sizeof(KeyName));
    return new (room) KeyList(capacity);
}

KeyList* KeyList::copyOf(const KeyList& from, size_t capacity) { return copyOf(from, from.size_, capacity); }

KeyList* KeyList::copyOf(const KeyList& from, size_t count, size_t capacity) {
    KeyList* const list = make(capacity);
    // Copies only the first count names, as needed when a section holds fewer keys than the list
    // it followed. The capacity must be at least count. Copying a name cannot throw, so nothing is
    // lost once the list is made.
    for (const KeyName* name = from.names(), *last = name + count; name != last; ++name)
        new (list->names() + list->size_++) KeyName(*name);
    return list;
}

KeyList* KeyList::moved(KeyList* own, size_t capacity) {
    // The names move without a change of their counts.
    KeyList* const list = make(capacity);
    // The old list keeps its size, with names that no longer hold anything. It still has to be
    // released by the caller, as ownNames does.
    for (KeyName* name = own->names(), *last = name + own->size_; name != last; ++name)
        new (list->names() + list->size_++) KeyName(std::move(*name));
    return list;
}

KeyList* KeyList::shareOrCopy(KeyList* from) {
    // An unshared list belongs to one block, which may change it at any time, so others get a
    // copy. A shared list is not changed any more, and another count is enough.
    if (!from->shared_) return copyOf(*from, from->size_);
    from->refs_.fetch_add(1, std::memory_order_relaxed);
    return from;
}

size_t KeyList::hashOfNames() const noexcept {
    // The names are the table's own, one node a spelling: their nodes'
    // addresses tell lists apart.
    uint64_t h = size_;
    // The order of the names counts, since each step mixes in shifts of the hash so far. Lists
    // with the same names in the same order get the same hash, as both refer to the same nodes.
    for (const KeyName* name = names(), *last = name + size_; name != last; ++name) {
        h ^= reinterpret_cast<uintptr_t>(name->node_) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return static_cast<size_t>(h);
}

bool KeyList::sameNames(const KeyList& other) const noexcept {
    // The comparison goes position by position, so the same names in another order make a
    // different list.
    if (size_ != other.size_) return false;
    for (uint32_t i = 0; i < size_; ++i)
        if (!(names()[i] == other.names()[i])) return false;
    return true;
}

// Takes over the caller's list and returns the shared one to use in its place, with a reference
// for the caller. If it throws, own is untouched and still the caller's.
KeyList* KeyList::share(KeyList* own) {
    own->hash_ = own->hashOfNames();
    KeyListTable::Shard& shard = KeyListTable::shard(own->hash_);
    // A new list is kept at exactly its room: made outside the lock, after
    // which another thread may have shared the same names.
    KeyList* exact = nullptr;
    KeyList* shared = nullptr;
    // Runs at most twice. A list of 5 names with room for 8 that is not in the table takes neither
    // branch the first time; a copy with room for 5 is made, and the second pass enters it or
    // finds the list another thread entered meanwhile.
    while (!shared) {
        {
            std::lock_guard<std::mutex> guard(shard.mutex);
            if (auto it = shard.lists.find(own); it != shard.lists.end()) {
                shared = *it;
                shared->refs_.fetch_add(1, std::memory_order_relaxed);
            } else if (own->capacity_ == own->size_ || exact) {
                KeyList* const kept = exact ? exact : own;
                try {
                    shard.lists.insert(kept);
                } catch (...) {
                    // The copy is not in the table yet and nobody else knows of it, so it is freed
                    // here before the error goes on to the caller.
                    if (exact) destroy(exact);
                    throw;
                }
                kept->shared_ = true;
                shared = kept;
            }
        }
        if (!shared) {
            exact = copyOf(*own, own->size_);
            exact->hash_ = own->hash_;
        }
    }
    // Outside the lock: letting go of names may take their table's.
    if (exact && exact != shared) destroy(exact);
    if (own != shared) destroy(own);
    return shared;
}

void KeyList::release(KeyList* list) noexcept {
    if (!list) return;
    // An unshared list has a single owner and is in no table, so it goes without a lock or a look
    // at its count.
    if (!list->shared_) {
        destroy(list);
        return;
    }
    uint64_t refs = list->refs_.load(std::memory_order_relaxed);
    while (refs > 1)
        if (list->refs_.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
    KeyListTable::Shard& shard = KeyListTable::shard(list->hash_);
    {
        std::lock_guard<std::mutex> guard(shard.mutex);
        // Another thread may have found the list by share or by a hint after the count was read
        // above. More than 1 then comes back, and the list stays in the table.
        if (list->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        // The set finds the entry through the stored hash and the names, so this must come before
        // destroy takes them apart.
        shard.lists.erase(list);
        // Under the lock still: a load that finds the list among the
        // guesses now sees that it went.
        forgetHints(list);
    }
    // The list can no longer be reached by others here. Letting go of its names may lock shards of
    // the names' table, which is therefore done without holding this table's lock.
    destroy(list);
}

void KeyList::destroy(KeyList* list) noexcept {
    // Names that were moved away hold no node, and releasing them does nothing; so this also
    // serves for a list that moved has emptied.
    for (KeyName* name = list->names(), *last = name + list->size_; name != last; ++name) name->~KeyName();
    list->~KeyList();
    ::operator delete(list);
}

namespace {

// The guesses of loads: the list a section of a name shared last, by the
// name's node. A guess of another name that falls in the same slot only
// costs the load a list of its own.
struct KeyListHints {
    std::mutex mutex;
    static constexpr size_t kSlots = 256;
    const KeyList* lists[kSlots] = {};
    // Drops the low four bits, which alignment leaves much alike from node to node, and takes the
    // rest modulo the slots: 0x1230 becomes 0x123, which is 291, and falls in slot 35.
    static size_t slot(const void* node) { return (reinterpret_cast<uintptr_t>(node) >> 4) % kSlots; }
};

KeyListHints& keyListHints() {
    static KeyListHints* const hints = new KeyListHints;
    return *hints;
}

}  // namespace

// Returns the list with a reference added, which the caller must store or release. The roots have
// no name node and so never get a guess.
KeyList* KeyList::hintFor(const KeyName& sectionName) {
    if (!sectionName.node_) return nullptr;
    KeyListHints& hints = keyListHints();
    std::lock_guard<std::mutex> guard(hints.mutex);
    auto* const list = const_cast<KeyList*>(hints.lists[KeyListHints::slot(sectionName.node_)]);
    if (!list) return nullptr;
    // A list whose last holder is letting go of it is not taken again.
    uint64_t refs = list->refs_.load(std::memory_order_relaxed);
    while (refs != 0)
        if (list->refs_.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed)) return list;
    return nullptr;
}

void KeyList::setHint(const KeyName& sectionName, KeyList* list) {
    if (!sectionName.node_) return;
    KeyListHints& hints = keyListHints();
    std::lock_guard<std::mutex> guard(hints.mutex);
    // Stored without a reference: the caller must hold one during the call. forgetHints clears the
    // slot before the list is freed, so a hint does not keep a list alive.
    hints.lists[KeyListHints::slot(sectionName.node_)] = list;
}

void KeyList::forgetHints(const KeyList* list) noexcept {
    KeyListHints& hints = keyListHints();
    // Taken while release holds a shard's lock. hintFor and setHint take no shard's lock while
    // they hold this one; keeping that order avoids a deadlock.
    std::lock_guard<std::mutex> guard(hints.mutex);
    for (const KeyList*& hinted : hints.lists)
        if (hinted == list) hinted = nullptr;
}

size_t KeyList::sharedCount() {
    size_t n = 0;
    for (size_t i = 0; i < KeyListTable::kShards; ++i) {
        KeyListTable::Shard& shard = KeyListTable::shard(i);
        std::lock_guard<std::mutex> guard(shard.mutex);
        n += shard.lists.size();
    }
    return n;
}

namespace {

// Puts item at at among the count items, which have room for one more.
template <class T>
void insertInto(T* items, size_t count, size_t at, T item) {
    T* const last = items + count;
    // Appending is handled apart because there is no entry to shift, and with count at 0 the code
    // below would read before the first item.
    if (at == count) {
        new (last) T(std::move(item));
        return;
    }
    // The slot past the end is raw memory, so the last item is constructed there and only the
    // others are assigned. Putting x at 1 in a, b, c constructs c in slot 3, moves b to slot 2 and
    // assigns x to slot 1.
    new (last) T(std::move(last[-1]));
    std::move_backward(items + at, last - 1, last);
    items[at] = std::move(item);
}

}  // namespace

void KeyList::insert(size_t at, KeyName name) {
    // The list must be unshared and have room for another name, since nothing is checked here;
    // FlatKeys::insertAt sees to both beforehand.
    insertInto(names(), size_, at, std::move(name));
    ++size_;
}

void KeyList::erase(size_t at) noexcept {
    KeyName* const list = names();
    // Closes the gap by moving the later names down, which leaves the last slot empty to be
    // destroyed. Erasing 1 from a, b, c moves c to slot 1 and ends with two names.
    std::move(list + at + 1, list + size_, list + at);
    list[--size_].~KeyName();
}

// ---- a section's keys

// A channel file's keys are most of its store: a word each.
static_assert(sizeof(void*) != 8 || sizeof(Value) == 8);

// Sorts keys that were added in any order and folds duplicates into one, as the binary searches
// need. Of names that compare equal the first spelling and the last value stay: b=1, a=2, a=3
// becomes a=3, b=1.
void FlatKeys::settle() {
    const size_t n = size();
    if (n < 2) return;
    // The names are about to be reordered in place, which must not happen to a list that other
    // sections use.
    if (block_->names->isShared()) ownNames(n);
    KeyList* const names = block_->names;
    KeyName* const list = names->names();
    Value* const vals = block_->values();
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    // The sort has to be stable: equal names must keep their order of arrival for the last value
    // to win below.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compareNames(list[a].str(), list[b].str()) < 0; });
    // The values keep their records: they stay in this block.
    std::vector<KeyName> sortedNames;
    std::vector<Value> sortedValues;
    sortedNames.reserve(n);
    sortedValues.reserve(n);
    for (const uint32_t i : order) {
        if (!sortedNames.empty() && compareNames(sortedNames.back().str(), list[i].str()) == 0) {
            sortedValues.back() = std::move(vals[i]);
        } else {
            sortedNames.push_back(std::move(list[i]));
            sortedValues.push_back(std::move(vals[i]));
        }
    }
    // The emptied values are destroyed first, as new ones are constructed in the same slots. The
    // names' list keeps its room, and there are never more names than before, so refilling it
    // needs no new list.
    for (size_t i = 0; i < n; ++i) vals[i].~Value();
    while (names->size() != 0) names->erase(names->size() - 1);
    for (size_t i = 0; i < sortedNames.size(); ++i) {
        names->insert(i, std::move(sortedNames[i]));
        new (vals + i) Value(std::move(sortedValues[i]));
    }
    block_->size = static_cast<uint32_t>(sortedNames.size());
}

FlatKeys::Block* FlatKeys::makeBlock(size_t capacity, size_t recordBytes) {
    // One allocation for the header, the values and the bytes of their text records. Values and
    // records are raw memory at first, and size tells how many values are constructed. The caller
    // has to set names.
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(Value) + recordBytes));
    block->names = nullptr;
    block->size = 0;
    block->capacity = static_cast<uint32_t>(capacity);
    block->recordUsed = 0;
    block->recordBytes = static_cast<uint32_t>(recordBytes);
    return block;
}

// Starts an empty section on the list that was last shared for this section name. The list may
// then hold more names than the block has values; size counts the values, and compact settles the
// difference.
bool FlatKeys::startFollowing(const KeyName& sectionName) {
    KeyList* const list = KeyList::hintFor(sectionName);
    if (!list) return false;
    try {
        block_ = makeBlock(list->size(), 0);
    } catch (...) {
        KeyList::release(list);
        throw;
    }
    block_->names = list;
    return true;
}

void FlatKeys::reserve(const KeyName& sectionName, size_t count, size_t recordBytes) {
    // This only prepares room, so it may decline: a section that already has a block, a count of 0
    // or sizes beyond these limits leave everything as it was.
    if (block_ || count == 0 || count > UINT32_MAX || recordBytes > UINT32_MAX / 2) return;
    // Made before the hint is fetched: if this allocation throws, no reference to a list is held
    // yet that would have to be given back.
    Block* const block = makeBlock(count, recordBytes);
    KeyList* list = KeyList::hintFor(sectionName);
    if (!list) {
        try {
            list = KeyList::make(count);
        } catch (...) {
            ::operator delete(block);
            throw;
        }
    }
    block->names = list;
    block_ = block;
}

// Moves the section to a larger block, or makes its first one. value, if given, is a value not yet
// in a slot that may refer to the old block's records, so it has to be adjusted along with the
// others.
void FlatKeys::regrow(size_t capacity, size_t recordBytes, Value* value) {
    Block* const grown = makeBlock(capacity, recordBytes);
    if (Block* const old = block_) {
        const size_t used = old->recordUsed;
        // The records keep their offsets: one that began 24 bytes into the old records begins 24
        // bytes into the new ones. rebase relies on that, and needs the old block's address, so
        // the old block is freed only afterwards.
        std::memcpy(grown->records(), old->records(), used);
        Value* to = grown->values();
        for (Value* v = old->values(), *last = v + old->size; v != last; ++v, ++to) {
            new (to) Value(std::move(*v));
            to->rebase(old->records(), used, grown->records());
            v->~Value();
        }
        grown->names = old->names;
        grown->size = old->size;
        grown->recordUsed = static_cast<uint32_t>(used);
        if (value) value->rebase(old->records(), used, grown->records());
        ::operator delete(old);
    } else {
        try {
            grown->names = KeyList::make(capacity);
        } catch (...) {
            ::operator delete(grown);
            throw;
        }
    }
    block_ = grown;
}

void FlatKeys::drop() noexcept {
    // The pointer is cleared before anything is destroyed, so the section already counts as empty
    // and a second drop does nothing.
    Block* const block = std::exchange(block_, nullptr);
    if (!block) return;
    for (Value* v = block->values(), *last = v + block->size; v != last; ++v) v->~Value();
    KeyList::release(block->names);
    ::operator delete(block);
}

FlatKeys::FlatKeys(const FlatKeys& other) { *this = other; }

FlatKeys& FlatKeys::operator=(const FlatKeys& other) {
    if (this == &other) return *this;
    const size_t n = other.size();
    if (n == 0) {
        drop();
        return *this;
    }
    size_t recordBytes = 0;
    // Adds up what the values need, so that all the copied texts fit in one block. Room left
    // unused in the source's block is not copied.
    for (size_t i = 0; i < n; ++i) recordBytes += other.valueAt(i).recordRoom();
    // Past what a block's count holds the values keep blocks of their own.
    const bool records = recordBytes <= UINT32_MAX;
    Block* const block = makeBlock(n, records ? recordBytes : 0);
    if (records) block->recordUsed = static_cast<uint32_t>(recordBytes);
    char* record = block->records();
    try {
        // size goes up only when a value is complete, so if a copy throws, the handler below knows
        // which values to destroy. The section's own block is dropped after everything has
        // succeeded and keeps its content until then.
        for (; block->size < n; ++block->size) {
            const Value& from = other.valueAt(block->size);
            Value* const to = new (block->values() + block->size) Value();
            if (const size_t room = records ? from.recordRoom() : 0) {
                to->becomeRecord(record, from.view());
                record += room;
            } else {
                *to = from;  // in place: no allocation
            }
        }
        KeyList* const names = other.block_->names;
        // A source that followed a longer list uses only its first n names; such a list cannot be
        // shared as it is, and those names are copied.
        block->names = names->size() == n ? KeyList::shareOrCopy(names) : KeyList::copyOf(*names, n, n);
    } catch (...) {
        for (Value* v = block->values(), *last = v + block->size; v != last; ++v) v->~Value();
        ::operator delete(block);
        throw;
    }
    drop();
    block_ = block;
    return *this;
}

void FlatKeys::ownNames(size_t capacity) {
    KeyList* const old = block_->names;
    // From a shared list only the names in use are copied, since others still need it; from an own
    // list they are moved. If making the new list throws, the block keeps the old one.
    block_->names = old->isShared() ? KeyList::copyOf(*old, block_->size, capacity) : KeyList::moved(old, capacity);
    KeyList::release(old);
}

void FlatKeys::insertAt(size_t at, KeyName name, Value value) {
    const size_t n = size();
    // The records come along, so that a grown section allocates once.
    if (!block_)
        regrow(4, 0, nullptr);
    else if (block_->capacity == n)
        regrow(std::max<size_t>(size_t{block_->capacity} * 2, 4), block_->recordBytes, &value);
    // Blocks and lists grow separately, so the list's room is checked on its own. Both have room
    // before anything is inserted, and an allocation that fails leaves the keys as they were.
    // ownNames releases the old list, so the reference must not be used after it.
    const KeyList& list = *block_->names;
    if (list.isShared())
        ownNames(block_->capacity);
    else if (list.size() == list.capacity())
        ownNames(std::max<size_t>(n * 2, 4));
    block_->names->insert(at, std::move(name));
    insertInto(block_->values(), n, at, std::move(value));
    ++block_->size;
}

void FlatKeys::erase(iterator it) {
    // Worked out as a position because ownNames may replace the names' list below. The values stay
    // in their block, so the position remains right for both.
    const size_t at = static_cast<size_t>(it.value() - block_->values());
    const size_t n = size();
    if (block_->names->isShared()) ownNames(n);
    Value* const vals = block_->values();
    std::move(vals + at + 1, vals + n, vals + at);
    vals[n - 1].~Value();
    block_->names->erase(at);
    --block_->size;
}

void FlatKeys::compact(const KeyName* sectionName) {
    // A section without keys needs no block at all, not even one with spare room.
    if (empty()) {
        drop();
        return;
    }
    const size_t n = size();
    size_t recordBytes = 0;
    bool ownBlocks = false;
    // Adds up the room the texts need and notes whether a value with text still has a block of its
    // own, which the rebuilding below can bring into the section's.
    for (const Value* v = block_->values(), *last = v + n; v != last; ++v) {
        recordBytes += v->recordRoom();
        ownBlocks = ownBlocks || (v->ownsBlock() && v->recordRoom() != 0);
    }
    // A value written over a longer one leaves its record's tail unused
    // (nothing tells how much): up to a quarter of the records' room stays
    // rather than the section moving to a block made by whichever thread
    // compacts it.
    const bool exact = block_->capacity == n && !ownBlocks && recordBytes <= block_->recordBytes &&
                       block_->recordBytes - recordBytes <= block_->recordBytes / 4;
    // Values this long keep their blocks.
    if (!exact && recordBytes <= UINT32_MAX) {
        // With 400 bytes of record room, 320 in use leave 80 spare, within the quarter of 100, and
        // the block stays. With 280 in use 120 are spare, and the section moves to a block of
        // exact size.
        Block* const old = block_;
        Block* const block = makeBlock(n, recordBytes);
        block->recordUsed = static_cast<uint32_t>(recordBytes);
        char* record = block->records();
        Value* to = block->values();
        for (Value* v = old->values(), *last = v + n; v != last; ++v, ++to) {
            new (to) Value(std::move(*v));
            // Read from the old block, which is still there.
            if (const size_t room = to->recordRoom()) {
                to->becomeRecord(record, to->view());
                record += room;
            }
            v->~Value();
        }
        block->names = old->names;
        block->size = old->size;
        ::operator delete(old);
        block_ = block;
    }
    KeyList* const names = block_->names;
    // The names are already in a shared list of just this length, so there is nothing to share and
    // the hint is left as it is.
    if (names->isShared() && names->size() == n) return;
    // A load that followed a longer list holds the first names of it.
    if (names->isShared()) ownNames(n);
    // share takes over the list and may return one that another section entered earlier. If it
    // throws, the assignment does not happen and the block still has its own list.
    block_->names = KeyList::share(block_->names);
    // Later loads of a section with this name can start from the list. clone passes no section
    // name and so leaves the hints alone.
    if (sectionName) KeyList::setHint(*sectionName, block_->names);
}

FlatSections::Block* FlatSections::moveTo(Block* old, size_t capacity) {
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(Child)));
    block->size = 0;
    block->capacity = static_cast<uint32_t>(capacity);
    block->index = nullptr;
    if (!old) return block;
    for (uint32_t i = 0; i < old->size; ++i) {
        // Only the owning pointers move; the sections stay where they are. That is why the index,
        // which points to the sections, can be handed to the new block unchanged.
        new (block->children() + i) Child(std::move(old->children()[i]));
        old->children()[i].~Child();
    }
    block->size = old->size;
    block->index = old->index;
    ::operator delete(old);
    return block;
}

std::pair<size_t, bool> FlatSections::locate(std::string_view name) const {
    const Child* const children = begin();
    size_t low = 0, high = size();
    // Sections that arrive in sorted order go to the end, and this one comparison spares them the
    // search.
    if (high != 0 && compareNames(children[high - 1]->getName(), name) < 0) return {high, false};
    // Ends at the first child not below name, which is where an insertion keeps the order. Among
    // a, c, e the name d gives low 2 after c, then high 2 at e: position 2, not found.
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int c = compareNames(children[mid]->getName(), name);
        if (c == 0) return {mid, true};
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return {low, false};
}

StoreSection* FlatSections::find(std::string_view name) const {
    if (!block_) return nullptr;
    if (block_->index) {
        auto it = block_->index->find(name);
        return it == block_->index->end() ? nullptr : it->second;
    }
    auto [at, found] = locate(name);
    return found ? block_->children()[at].get() : nullptr;
}

StoreSection* FlatSections::insert(std::unique_ptr<StoreSection> child) {
    auto [at, found] = locate(child->getName());
    // The name is taken already. child is owned by this call and is freed on return, so the caller
    // loses it and gets null.
    if (found) return nullptr;
    if (!block_ || block_->size == block_->capacity) block_ = moveTo(block_, block_ ? size_t{block_->capacity} * 2 : 4);
    Child* const children = block_->children();
    Child* const last = children + block_->size;
    // The new slot is raw memory and needs a live, empty pointer before move_backward may assign
    // to it.
    new (last) Child();
    std::move_backward(children + at, last, last + 1);
    children[at] = std::move(child);
    ++block_->size;
    StoreSection* added = children[at].get();
    // Once there is an index, each insertion adds to it; before that, the first one that takes the
    // size past kIndexFrom builds it. The key is a view of the section's own name, not of the
    // argument.
    if (block_->index)
        block_->index->emplace(std::string_view(added->getName()), added);
    else if (block_->size > kIndexFrom)
        reindex();
    return added;
}

void FlatSections::erase(std::string_view name) {
    // name may be the one held by the doomed section itself, as deleteSection passes it, so the
    // section has to live until the name is no longer needed.
    auto [at, found] = locate(name);
    if (!found) return;
    Child* const children = block_->children();
    // Out of the index first: its key is the name of the section going.
    if (block_->index) block_->index->erase(children[at]->getName());
    // Out of the block before it is freed, so that a look from its
    // destructor never finds it half gone.
    std::unique_ptr<StoreSection> doomed = std::move(children[at]);
    std::move(children + at + 1, children + block_->size, children + at);
    children[--block_->size].~Child();
    doomed.reset();
}

void FlatSections::replace(std::unique_ptr<StoreSection> child) {
    auto [at, found] = locate(child->getName());
    if (!found) {
        insert(std::move(child));
        return;
    }
    Child& slot = block_->children()[at];
    // The index key is a view of the old section's name and would outlast it, so the entry is
    // taken out and made anew with the name and address of the new section.
    if (block_->index) {
        block_->index->erase(slot->getName());
        block_->index->emplace(std::string_view(child->getName()), child.get());
    }
    std::swap(slot, child);  // child now holds the old one, freed here
}

void FlatSections::clear() noexcept {
    // Out of this section before they are freed, as erase does.
    Block* const block = std::exchange(block_, nullptr);
    if (!block) return;
    delete block->index;
    for (uint32_t i = 0; i < block->size; ++i) block->children()[i].~Child();
    ::operator delete(block);
}

void FlatSections::compact() {
    if (!block_) return;
    if (block_->size == 0)
        clear();
    else if (block_->capacity > block_->size)
        block_ = moveTo(block_, block_->size);
}

void FlatSections::reindex() {
    // Built in full before it replaces the old one: if an allocation fails, the block keeps the
    // index it had. Twice the present size is reserved so that further sections fit without an
    // early rehash.
    auto index = std::make_unique<Index>();
    index->reserve(size() * 2);
    for (const Child& child : *this) index->emplace(std::string_view(child->getName()), child.get());
    delete std::exchange(block_->index, index.release());
}

}  // namespace detail

// ---- StoreSection ---------------------------------------------------------

// Thousands of channel files hold some five sections each: a section is
// one allocation of the smallest sizes (40 bytes and the allocator's eight
// fill a chunk of 48).
static_assert(sizeof(void*) != 8 || sizeof(StoreSection) <= 40);

StoreSection::StoreSection(Store* store, StoreSection* parent, std::string name)
    : store_(store), parent_(parent), name_(name) {}

std::string StoreSection::getFullName() const {
    // The root's name is left out, so a section c in b in a gives "a/b/c". A section without a
    // parent, such as a detached copy, gives just its own name.
    if (!parent_ || parent_->isRoot()) return name_.str();
    return parent_->getFullName() + "/" + name_.str();
}

StoreSection::~StoreSection() {
    // Block texts are kept in the store under the section's address. A leftover entry would show
    // up as the text of a later section made at the same address.
    if (store_->blockData_) store_->blockData_->texts.erase(this);
}

std::string_view StoreSection::blockDataText() const {
    // The result is a view into the store's map, good only while the store's lock is held;
    // getBlockData copies it for that reason.
    if (!store_->blockData_) return {};
    const auto& texts = store_->blockData_->texts;
    auto it = texts.find(this);
    return it == texts.end() ? std::string_view() : std::string_view(it->second);
}

StoreSection* StoreSection::findChild(std::string_view name) const { return sections_.find(name); }

void StoreSection::compact() {
    // Passes the section's name, so that the list of key names shared here becomes the guess for
    // later sections of that name.
    keys_.compact(&name_);
    sections_.compact();
    for (const auto& child : sections_) child->compact();
}

const detail::Value* StoreSection::findValue(std::string_view key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
}

// Value reads are the program's most frequent operation, and reading the
// clock twice would cost more than the read itself: every read is counted,
// one in sixteen is timed and stands for the others.
const detail::Value* StoreSection::timedFind(std::string_view key) const {
    constexpr uint32_t kSampleEvery = 16;
    thread_local uint32_t reads = 0;
    // The count is per thread, so threads do not contend for it. When it wraps round the rhythm
    // holds, since 2^32 is a multiple of 16.
    if (++reads % kSampleEvery != 0) {
        internal::getValStat().count.fetch_add(1, std::memory_order_relaxed);
        return findValue(key);
    }
    const int64_t start = platform::monotonicNanos();
    const detail::Value* value = findValue(key);
    // The measured time stands for all sixteen reads: a sample of 50 ns is added as 800 ns.
    internal::getValStat().add((platform::monotonicNanos() - start) * kSampleEvery);
    return value;
}

StoreSection* StoreSection::getSection(std::string_view path, bool create) {
    if (!hasPathPart(path)) return nullptr;
    // Every name is checked before the first section is made, so that a
    // refused path leaves nothing behind.
    if (create)
        forEachPathPart(path, [](std::string_view part) {
            IniFormat::checkSectionName(part);
            return true;
        });
    // Making sections needs the exclusive lock, a mere search the shared one. One of the two
    // guards gets the lock and the other a null pointer.
    CThreadSafetyExLock guard(create ? &store_->lock() : nullptr, __FILE__, __LINE__);
    CThreadSafetyExSharedLock readGuard(create ? nullptr : &store_->lock(), __FILE__, __LINE__);
    StoreSection* section = this;
    forEachPathPart(path, [&](std::string_view part) {
        StoreSection* child = section->sections_.find(part);
        if (!child) {
            if (!create) {
                // A missing part ends the walk with null as the result, even if earlier parts were
                // found.
                section = nullptr;
                return false;
            }
            child = section->sections_.insert(std::make_unique<StoreSection>(store_, section, std::string(part)));
        }
        section = child;
        return true;
    });
    return section;
}

std::string StoreSection::getVal(std::string_view key, bool trim, const std::string& defaultValue) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    const detail::Value* value = timedFind(key);
    if (!value) return defaultValue;
    // The text is copied while the lock is held, because a later change may move or free what
    // value refers to. A default is returned as given, without trimming.
    return std::string(trim ? misc::trimmedRef(*value) : value->view());
}

void StoreSection::setVal(std::string_view key, const std::string& value) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    // The clock starts after the lock is taken and is read again before setDirty, so neither
    // waiting for other threads nor an auto save counts as time spent setting the value.
    const int64_t start = platform::monotonicNanos();
    auto it = keys_.find(key);
    // Only a new name is checked for what the file can hold; a key that is there already passed
    // when it was made.
    if (it == keys_.end()) {
        store_->checkKeyName(key);
        keys_.emplace(key, detail::Value(value));  // keeps the letter case it was created with
    } else {
        it->second = std::string_view(value);
    }
    internal::setValStat().add(platform::monotonicNanos() - start);
    store_->setDirty();
}

bool StoreSection::getKeyVal(std::string_view key, std::string* value) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    const detail::Value* found = findValue(key);
    // Leaves *value alone when the key is missing, and a null value serves just to test for the
    // key. Unlike getVal, this does not enter the read statistics.
    if (!found) return false;
    if (value) value->assign(found->view());
    return true;
}

void StoreSection::deleteKey(std::string_view key) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    auto it = keys_.find(key);
    // Deleting a missing key is no change, so the store is not marked dirty and no save follows.
    if (it == keys_.end()) return;
    keys_.erase(it);
    store_->setDirty();
}

void StoreSection::renameKey(std::string_view oldName, std::string_view newName) {
    const NameLess less;
    // Names that compare equal denote the same key, and there is nothing to rename.
    if (!less(oldName, newName) && !less(newName, oldName)) return;
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    auto it = keys_.find(oldName);
    if (it == keys_.end()) return;
    // Checked before the old key is touched, so that a refused name leaves it in place with its
    // value.
    if (keys_.find(newName) == keys_.end()) store_->checkKeyName(newName);
    detail::Value value = std::move(it->second);
    keys_.erase(it);
    // Searched for only after the erase, which shifts the entries. A key that already has the new
    // name keeps its place and takes over the moved value.
    auto target = keys_.find(newName);
    if (target == keys_.end())
        keys_.emplace(newName, std::move(value));
    else
        target->second = std::move(value);
    store_->setDirty();
}

void StoreSection::deleteSection(std::string_view path) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    StoreSection* section = getSection(path, false);
    // The section without a parent is the root, which cannot be deleted; a path that leads nowhere
    // changes nothing.
    if (!section || !section->parent_) return;
    section->parent_->sections_.erase(section->name_.str());
    store_->setDirty();
}

void StoreSection::clear() {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    keys_.clear();
    // Removes this section's own block text. The texts of the sections below go with their
    // destructors.
    if (store_->blockData_) store_->blockData_->texts.erase(this);
    sections_.clear();
    store_->setDirty();
}

void StoreSection::copyKeys(const KeyValueMap& values, bool merge) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    // All or nothing: every new name is checked before anything changes.
    for (const auto& entry : values)
        if (keys_.find(entry.first) == keys_.end()) store_->checkKeyName(entry.first);
    // Without merge, keys not among the values disappear: a=1, b=2 with b=3 copied leaves just
    // b=3, with merge a=1, b=3. Sections below and block text stay in either case.
    if (!merge) keys_.clear();
    for (const auto& [key, value] : values) {
        auto it = keys_.find(key);
        if (it == keys_.end())
            keys_.emplace(key, detail::Value(value));
        else
            it->second = std::string_view(value);
    }
    store_->setDirty();
}

void StoreSection::getKeyNames(std::vector<std::string>& names) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    // Appends to what names already holds, without clearing it first.
    for (const auto& entry : keys_) names.push_back(entry.first.str());
}

void StoreSection::getSectionNames(std::vector<std::string>& names, bool fullNames) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    for (const auto& child : sections_) names.push_back(fullNames ? child->getFullName() : child->name_.str());
    // Full names also take in the deeper sections, after all those of this level: children a and
    // b, with x in a, give a, b, a/x. Short names would be ambiguous there and stop at this level.
    if (fullNames)
        for (const auto& child : sections_) child->getSectionNames(names, true);
}

void StoreSection::setBlockData(const std::string& text) {
    CThreadSafetyExLock guard(&store_->lock(), __FILE__, __LINE__);
    // An empty text is stored as no entry, so a section never given a text and one given an empty
    // text read the same.
    if (text.empty()) {
        if (store_->blockData_) store_->blockData_->texts.erase(this);
        return;
    }
    store_->blockData().texts[this] = text;
}

std::string StoreSection::getBlockData() const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    return std::string(blockDataText());
}

bool StoreSection::isBlockDataSection() const {
    // Most stores have none, and then no full name is needed.
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    return store_->blockData_ && !store_->blockData_->sections.empty() && store_->hasBlockDataSection(getFullName());
}

bool StoreSection::isEmpty() const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    // Sections below do not count: a section that holds nothing but others is empty by this test.
    return keys_.empty() && blockDataText().empty();
}

std::unique_ptr<StoreSection> StoreSection::clone(Store* target, StoreSection* newParent,
                                                  const std::string& newName) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    auto copy = std::make_unique<StoreSection>(target, newParent, newName);
    // Copies the keys into a block of the copy's own, while a shared list of names is only counted
    // once more. The children are cloned below with the copy as parent, so the whole branch
    // belongs to target.
    copy->keys_ = keys_;
    copy->keys_.compact();
    if (const std::string_view text = blockDataText(); !text.empty()) copy->setBlockData(std::string(text));
    for (const auto& child : sections_) copy->sections_.insert(child->clone(target, copy.get(), child->name_.str()));
    return copy;
}

bool StoreSection::forEachSection(SectionCallback callback, bool recursive, void* user) {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    for (const auto& child : sections_) {
        // Parents are visited before their children. A false from the callback ends the whole
        // walk, at every level, and is passed on as the result.
        if (!callback(child.get(), user)) return false;
        if (recursive && !child->forEachSection(callback, true, user)) return false;
    }
    return true;
}

bool StoreSection::forEachKey(KeyCallback callback, bool recursive, void* user) {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    // The callback may change this section's keys, which moves the entries:
    // the walk then goes on after the key it visited, as a walk of a tree
    // would, seeing the keys added after it and none of those removed.
    // Held for the walk, the name visited cannot leave the table, and the
    // entry in its place is the key visited only while no key before it
    // came or went.
    detail::KeyName visited;
    std::string value;
    for (size_t at = 0; at < keys_.size();) {
        visited = keys_.nameAt(at);
        // Copied, because the callback may overwrite or delete the key while it still uses the
        // text.
        value.assign(keys_.valueAt(at).view());
        if (!callback(this, visited.str(), value, user)) return false;
        // If the callback deletes the key at 2, the next key slides into slot 2. The names then
        // differ, and after gives the position to go on from, so that key is not skipped.
        if (at < keys_.size() && keys_.nameAt(at) == visited)
            ++at;
        else
            at = keys_.after(visited.str());
    }
    if (recursive)
        for (const auto& child : sections_)
            if (!child->forEachKey(callback, true, user)) return false;
    return true;
}

void StoreSection::dump(std::ostream& out, int flags, const std::string& indent) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    const bool bracketed = (flags & kDumpBracketed) != 0;
    if (!isRoot()) out << indent << "[" << getFullName() << "]\n";
    if (isBlockDataSection()) {
        out << indent << "  --- BEGIN BLOCK DATA ---\n";
        std::string_view rest = blockDataText();
        // A newline at the end adds no empty line: "a\nb\n" prints the lines a and b and leaves
        // rest empty.
        while (!rest.empty()) {
            size_t nl = rest.find('\n');
            out << indent << "  " << rest.substr(0, nl) << "\n";
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
        out << indent << "  --- END BLOCK DATA ---\n";
    } else {
        for (const auto& [name, value] : keys_) {
            const std::string& key = name.str();
            out << indent;
            if (!isRoot()) out << "- ";
            const std::string_view shown =
                (flags & kDumpMaskSecrets) && looksEnciphered(value) ? std::string_view("<enciphered>") : value;
            if (bracketed)
                out << "{" << key << "} = [" << shown << "]\n";
            else
                out << key << " = " << shown << "\n";
        }
    }
    // The root prints no heading, so its sections start at the same indent as its own keys.
    const std::string childIndent = isRoot() ? indent : indent + "  ";
    for (const auto& child : sections_) child->dump(out, flags, childIndent);
    if (isTopLevel()) out << "\n";
}

int32_t StoreSection::getInt(const StoreSection* section, std::string_view key, int32_t defaultValue) {
    // Accepts null, so the result of a search can be passed on without a test: a missing section
    // gives the default just as a missing key does.
    return section ? section->getInt(key, defaultValue) : defaultValue;
}

bool StoreSection::getBool(const StoreSection* section, std::string_view key, bool defaultValue) {
    return section ? section->getBool(key, defaultValue) : defaultValue;
}

void StoreSection::getKeyNames(const StoreSection* section, std::vector<std::string>& names) {
    if (section) section->getKeyNames(names);
}

// ---- DeferSave ----------------------------------------------------------------

void DeferSave::release(DeferSave* token) {
    if (token) token->store_->releaseDeferSave(token);
}

// Notes how many exceptions are in flight now. The destructor compares with that number, so an
// object made while another exception unwinds is not taken for one that is itself being unwound.
ScopedDeferSave::ScopedDeferSave(Store& store, bool force)
    : token_(store.allocDeferSave(force)), uncaught_(std::uncaught_exceptions()) {}

// Releasing the token may save, and saving may throw. Destructors are noexcept unless declared
// otherwise, and such an error would then end the program.
ScopedDeferSave::~ScopedDeferSave() noexcept(false) {
    if (!token_) return;
    if (std::uncaught_exceptions() > uncaught_) {
        // Already unwinding: a second exception would end the program. The
        // store stays dirty, so a later save still writes the changes.
        try {
            release();
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't save store: " << e.what() << std::endl;
        }
        return;
    }
    release();
}

void ScopedDeferSave::release() {
    // Cleared before the release, so that the destructor does not release the token again after an
    // explicit call, even one whose save threw.
    DeferSave* token = std::exchange(token_, nullptr);
    DeferSave::release(token);
}

// ---- Store ------------------------------------------------------------------

namespace {
// One sequence for all stores, so that a store made where a destroyed one
// was never shows that one's stamp.
std::atomic<uint64_t> storeChanges{0};
}  // namespace

// fetch_add returns the value before the addition, hence the + 1. Each call gets a number no other
// change of any store has had.
void Store::stampChange() { changeStamp_.store(storeChanges.fetch_add(1) + 1, std::memory_order_release); }

Store::Store(const char* const* blockDataSections)
    : root_(std::make_unique<StoreSection>(this, nullptr, std::string())), changeStamp_(storeChanges.fetch_add(1) + 1) {
    if (blockDataSections)
        for (const char* const* name = blockDataSections; *name; ++name) blockData().sections.insert(*name);
}

Store::~Store() {
    // Comes first because the worker keeps pointers to queued stores and must not reach one that
    // is being taken apart.
    detachFromDelayedSave();
    while (DeferSave* token = tokens_) {
        tokens_ = token->next_;
        delete token;
    }
}

void Store::detachFromDelayedSave() { internal::delayedSaveWorker().forgetStore(this); }

std::string Store::getVal(std::string_view section, std::string_view key, bool trim, const std::string& defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findSection(section);
    // The section takes the same lock again. Holding it here as well keeps the section from being
    // deleted between finding it and reading from it.
    return s ? s->getVal(key, trim, defaultValue) : defaultValue;
}

void Store::setVal(std::string_view section, std::string_view key, const std::string& value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Before the section is made, so that a refused key leaves no trace.
    if (!hasPathPart(section)) return;  // names no section: nothing to set
    // A key that exists already needs no check. For a new one the check comes before getSection,
    // which makes the section.
    if (const StoreSection* s = findSection(section); !s || !s->findValue(key)) checkKeyName(key);
    if (StoreSection* s = getSection(section)) s->setVal(key, value);
}

bool Store::hasKey(std::string_view section, std::string_view key) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findSection(section);
    return s && s->hasKey(key);
}

void Store::deleteKey(std::string_view section, std::string_view key) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = findSection(section)) s->deleteKey(key);
}

void Store::deleteSection(std::string_view section) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    root_->deleteSection(section);
}

void Store::copySection(Store& source, std::string_view section, std::string_view newName) {
    // A path without any part, or one that names a missing section, has
    // nothing to copy: going on would only empty the target and lose what it
    // held.
    if (!hasPathPart(section)) throw Exception(internal::istring(13413).format(std::string(section)));
    CThreadSafetyExSharedLock sourceGuard(&source.lock_, __FILE__, __LINE__);
    StoreSection* from = source.findSection(section);
    if (!from) throw Exception(internal::istring(13413).format(std::string(section)));
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Keys the source's format held but this store's cannot (other comment
    // kinds) are refused before anything changes.
    if (&source != this) {
        // Walks the whole branch, not just the top section, since one unsuitable key anywhere
        // below is enough to refuse the copy.
        const std::function<void(const StoreSection&)> check = [&](const StoreSection& s) {
            for (const auto& entry : s.keys_) checkKeyName(entry.first.str());
            for (const auto& child : s.sections_) check(*child);
        };
        check(*from);
    }
    // The source is copied whole before the target is found or made: within
    // one store the source may be the target, lie inside it or hold it, and
    // making a missing target first would copy it into itself, while clearing
    // the target first would free or empty part of the source. The target
    // then holds what the source held before the call. The detached copy's
    // names are only fixed once the target's place is known, so it is copied
    // a second time into that place.
    const std::unique_ptr<StoreSection> detached = from->clone(this, nullptr, std::string());
    // Without a usable new name the source's path is used, which copies a section to the same
    // place in this store. Copying a to a/b puts into a/b what a held before b was made.
    StoreSection* target = getSection(newName.empty() || !hasPathPart(newName) ? section : newName);
    if (target) {
        // The second copy gets the target's parent and name, so replace finds the same slot by
        // name. It is complete before the target is touched.
        std::unique_ptr<StoreSection> copy = detached->clone(this, target->parent_, target->name_.str());
        target->clear();
        target->parent_->sections_.replace(std::move(copy));  // deletes the old target
    }
    setDirty();
}

void Store::getSectionNames(std::vector<std::string>& names, bool fullNames) {
    root_->getSectionNames(names, fullNames);
}

void Store::getKeyNames(std::string_view section, std::vector<std::string>& names) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = findSection(section)) s->getKeyNames(names);
}

bool Store::forEachSection(SectionCallback callback, void* user) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // The root is handed over here, as the walk below begins with its children.
    if (!callback(root_.get(), user)) return false;
    return root_->forEachSection(callback, true, user);
}

bool Store::forEachKey(KeyCallback callback, void* user) { return root_->forEachKey(callback, true, user); }

void Store::addBlockDataSection(const std::string& fullName) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    blockData().sections.insert(fullName);
}

bool Store::isBlockDataSection(std::string_view fullName) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return hasBlockDataSection(fullName);
}

void Store::setAutoSave(bool on) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    autoSave_ = on;
}

bool Store::isAutoSave() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return autoSave_;
}

void Store::setDelayedSaveInterval(bool enable, int32_t seconds) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // 0 turns the delay off for this store. With enable set, -1 makes save use the common default.
    delayedSaveInterval_ = enable ? seconds : 0;
}

int32_t Store::getDelayedSaveInterval() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return delayedSaveInterval_;
}

bool Store::isDirty() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return dirty_;
}

void Store::setDirty() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    dirty_ = true;
    stampChange();
    // The save returns at once while a DeferSave token is held, so a batch of changes is not
    // written one by one.
    if (autoSave_) save(false);
}

bool Store::hasDeferSaves() {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return tokens_ != nullptr;
}

DeferSave* Store::allocDeferSave(bool force) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    DeferSave* token = new DeferSave(this, force);
    // New tokens go to the front of a doubly linked list, so that each can be taken out directly,
    // whatever the order of release.
    token->next_ = tokens_;
    if (tokens_) tokens_->previous_ = token;
    tokens_ = token;
    ++tokenCount_;
    XLOG(deferSaveGroup) << "Allocated a DeferSave for Store: " << static_cast<const void*>(token) << " "
                         << getDescription() << std::endl;
    return token;
}

void Store::releaseDeferSave(DeferSave* token) {
    if (!token) return;
    // Declared before the guard so that the token is deleted after the lock is let go, and also
    // when save throws. It must live through the last line, which still reads it.
    std::unique_ptr<DeferSave> owned(token);
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (token->previous_)
        token->previous_->next_ = token->next_;
    else
        tokens_ = token->next_;
    if (token->next_) token->next_->previous_ = token->previous_;
    --tokenCount_;
    XLOG(deferSaveGroup) << "Releasing DeferSave for Store: " << static_cast<const void*>(token)
                         << " (#left=" << tokenCount_ << ") " << getDescription() << std::endl;
    // A batch that added keys left their containers up to twice the room
    // they need (a channel's first save writes some fifty): given back
    // here, once, at the batch's end.
    if (!tokens_ && root_) root_->compact();
    // A forced token writes right away, even with other tokens held or the store unchanged.
    // Otherwise the last one out saves if auto save is on, and saveOnRelease_ makes that save a
    // forced one, without delay.
    if ((!tokens_ && autoSave_) || token->force_) save(token->force_ || token->saveOnRelease_);
}

void Store::loadWith(const std::function<uint64_t()>& parser) {
    internal::ElapsedStatTimer timer(internal::loadConfigStoreStat());
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Everything held before goes away first: a load replaces the content and does not merge into
    // it. reset marks the store dirty, so the mark is cleared only after the parser has returned.
    reset();
    const uint64_t chars = parser();
    dirty_ = false;
    stampChange();
    internal::loadStat().add(timer.elapsedNanos(), chars);
}

void Store::load(std::istream& in) {
    loadWith([&] { return parse(in); });
}

// Does what setDirty does except for the auto save.
void Store::markDirty() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    dirty_ = true;
    stampChange();
}

void Store::save(bool force) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (!force) {
        // A clean store needs no writing, and while a token is held the save is left to its
        // release. force passes over both tests and over the delay.
        if (!dirty_ || tokens_) return;
        const int32_t interval = delayedSaveInterval_ == -1 ? defaultDelayedSaveInterval.load() : delayedSaveInterval_;
        internal::DelayedSaveWorkerThread& worker = internal::delayedSaveWorker();
        if (interval > 0 && worker.isRunning()) {
            try {
                // An interval of 30 at time 100 makes the store due at 130. It stays dirty until
                // it is really written, so a forced save in between still finds the changes.
                worker.queueStore(this, worker.now() + interval);
                return;
            } catch (const Exception&) {
                // The worker stopped since the check (the program is
                // ending on another thread): the file is written now.
            }
        }
    }
    // The mark stays if no stream was opened or if writing throws, so that a later save tries
    // again.
    if (writeStore()) dirty_ = false;
}

bool Store::writeStore() {
    std::unique_ptr<std::ostringstream> stream = openSaveStream();
    // No stream means nothing is written, and save learns of it by the false.
    if (!stream) return false;
    internal::ElapsedStatTimer timer(internal::saveConfigStoreStat());
    // The text is composed in memory in full before commitSaveStream passes it on, so an error
    // while writing out the sections leaves the saved form as it was.
    const uint64_t chars = writeAll(*stream);
    commitSaveStream(*stream);
    internal::saveStat().add(timer.elapsedNanos(), chars);
    return true;
}

void Store::reset() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    clear();
    // The new root is in place before the old tree is destroyed, so root_ does not point to a tree
    // that is half gone.
    std::unique_ptr<StoreSection> old = std::exchange(root_, std::make_unique<StoreSection>(this, nullptr, ""));
    old.reset();
    dirty_ = true;
    stampChange();
}

uint64_t Store::parse(std::istream& in) {
    // Reads the stream to its end first, since the parser works on the whole text at once.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return IniFormat::parse(*this, text, IniFileStore::getDefaultFlags());
}

void Store::checkKeyName(std::string_view key) const { IniFormat::checkKey(key, IniFileStore::getDefaultFlags()); }

uint64_t Store::writeAll(std::ostream& out) {
    std::string text;
    IniFormat::writeSection(*root_, text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return text.size();
}

// Does nothing here: a store that keeps its text overrides it, as MemoryStore does.
void Store::commitSaveStream(std::ostringstream&) {}

void Store::dump(std::ostream& out, int flags, const std::string& indent) const { root_->dump(out, flags, indent); }

void Store::dumpStats(std::ostream& out, const std::string& indent) {
    writeStatLine(out, indent, "Load store: ", internal::loadStat(), false);
    writeStatLine(out, indent, "Save store: ", internal::saveStat(), false);
    writeStatLine(out, indent, "Get val: ", internal::getValStat(), true);
    writeStatLine(out, indent, "Set val: ", internal::setValStat(), true);
}

void Store::setDefaultDelayedSaveInterval(int32_t seconds) { defaultDelayedSaveInterval = seconds; }

int32_t Store::getDefaultDelayedSaveInterval() { return defaultDelayedSaveInterval; }

std::ostream& operator<<(std::ostream& out, const Store& store) { return out << store.getDescription(); }

// ---- MemoryStore ----------------------------------------------------------------

std::string MemoryStore::savedText() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return saved_;
}

void MemoryStore::commitSaveStream(std::ostringstream& stream) {
    // Runs under the exclusive lock that save holds, so savedText sees either the earlier text or
    // the whole new one.
    saved_ = stream.str();
    ++saves_;
}

// ---- scoped handles -------------------------------------------------------------

ReadLockedStoreSection::ReadLockedStoreSection(Store& store, std::string_view path) : store_(store) {
    // Taken before the search and held until the destructor, so the section cannot be deleted or
    // changed by another thread while the handle exists. The path may lead nowhere, and section_
    // is then null.
    store_.lock().lockShared(__FILE__, __LINE__);
    section_ = store_.findSection(path);
}

ReadLockedStoreSection::~ReadLockedStoreSection() { store_.lock().unlockShared(__FILE__, __LINE__); }

WriteLockedStoreSection::WriteLockedStoreSection(Store& store, std::string_view path)
    : store_(store), uncaught_(std::uncaught_exceptions()) {
    store_.lock().lockExclusive(__FILE__, __LINE__);
    try {
        section_ = store_.getSection(path);  // refuses a name the file cannot hold
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the lock has to
        // be let go by hand.
        store_.lock().unlockExclusive();
        throw;
    }
    // From here on changes made through the handle mark the store dirty but are not written until
    // the destructor releases the token.
    token_ = store_.allocDeferSave(false);
}

WriteLockedStoreSection::~WriteLockedStoreSection() noexcept(false) {
    // The lock goes first; releaseDeferSave takes it again for itself. Another thread may change
    // the store in between, and as the token is still held, its changes go into the same save.
    store_.lock().unlockExclusive();
    if (std::uncaught_exceptions() > uncaught_) {
        // Unwinding already: a save error must not end the program; the
        // store stays dirty for a later save.
        try {
            store_.releaseDeferSave(token_);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't save store: " << store_.getDescription() << "\n- " << e.what() << std::endl;
        }
        return;
    }
    store_.releaseDeferSave(token_);
}

}  // namespace config
