/*
 * Keeps a process-wide registry of message groups, each with an id, an optional name and an on/off
 * flag. Constructing a group registers it and destroying it removes it; in between it can be found
 * or switched by id, by name or through a list of names. One lock guards the registry's
 * containers, while the flags are atomic and can be read without it.
 */
#include "xlog/messageGroup.h"

#include "misc/istring.h"
#include "misc/threadSafety.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <vector>

namespace {

// Orders names without regard to case, so "Net" and "NET" are one key. The casts matter because
// tolower is undefined for negative char values.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
};

// Created on first use, so groups of any module may register during static
// initialisation whatever the order of initialisation; never destroyed, so
// groups destroyed at exit still find them.
struct Registry {
    CThreadSafetyEx lock;
    std::map<int32_t, MessageGroup*> byId;
    // Holds one group per name, the latest registered; list holds every group in order of
    // registration, including unnamed ones and those that share a name.
    std::map<std::string, MessageGroup*, NameLess> byName;
    std::vector<MessageGroup*> list;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Initialised at compile time, so groups built during static initialisation already get distinct
// ids, counting up from 0.
std::atomic<int32_t> nextId{0};

bool isSeparator(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';'; }

constexpr misc::StringEntry xlogStrings[] = {
    {10000, "xlog"},
    {10001, "on"},
    {10002, "off"},
    {10003, "Elapsed time: %1 seconds"},
    {10004, "%1: %2 seconds"},
};

}  // namespace

namespace xlog::internal {
std::string istring(int id) { return misc::lookupString(id, xlogStrings); }
}  // namespace xlog::internal

MessageGroup::MessageGroup(const char* name, const char* description)
    : id_(nextId.fetch_add(1)), name_(name ? name : ""), description_(description ? description : "") {
    // Comes last, when the id and names are set, because other threads can find the group from
    // here on.
    registerGroup(this);
}

// Runs before the members are destroyed, so a lookup under the lock never meets a group whose name
// is already gone.
MessageGroup::~MessageGroup() { unregisterGroup(this); }

void MessageGroup::registerGroup(MessageGroup* group) {
    Registry& r = registry();
    CThreadSafetyExLock guard(&r.lock, __FILE__, __LINE__);
    r.byId[group->id_] = group;
    r.list.push_back(group);
    // A later group takes over the name from an earlier one. An unnamed group gets no entry here
    // and is reached by its id or by switching all groups.
    if (!group->name_.empty()) r.byName[group->name_] = group;
}

void MessageGroup::unregisterGroup(MessageGroup* group) {
    Registry& r = registry();
    CThreadSafetyExLock guard(&r.lock, __FILE__, __LINE__);
    // The pointer is compared as well as the key, here and for the name below, so that a group
    // removes only its own entry and not that of a later group with the same name.
    if (auto it = r.byId.find(group->id_); it != r.byId.end() && it->second == group) r.byId.erase(it);
    r.list.erase(std::remove(r.list.begin(), r.list.end(), group), r.list.end());
    if (!group->name_.empty())
        if (auto it = r.byName.find(group->name_); it != r.byName.end() && it->second == group) r.byName.erase(it);
}

void MessageGroup::setEnabled(MessageGroup& group, bool on) {
    // Writes only on a change. Relaxed order is enough because the flag announces no other data.
    if (group.enabled() != on) group.enabled_.store(on, std::memory_order_relaxed);
}

void MessageGroup::setAllEnabled(bool on) {
    Registry& r = registry();
    // The shared lock is enough for switching: the containers stay unchanged and the flags are
    // atomic.
    CThreadSafetyExSharedLock guard(&r.lock, __FILE__, __LINE__);
    for (auto& [id, group] : r.byId) setEnabled(*group, on);
}

MessageGroup* MessageGroup::findById(int32_t id) {
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock, __FILE__, __LINE__);
    auto it = r.byId.find(id);
    return it == r.byId.end() ? nullptr : it->second;
}

// The lock ends with the call, so the returned pointer is usable only as long as the group itself
// lives. The same holds for findById.
MessageGroup* MessageGroup::findByName(const std::string& name) {
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock, __FILE__, __LINE__);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

bool MessageGroup::isEnabledByName(const std::string& name) {
    MessageGroup* g = findByName(name);
    return g && g->enabled();
}

bool MessageGroup::isEnabledById(int32_t id) {
    MessageGroup* g = findById(id);
    return g && g->enabled();
}

// Splits the list at white space, commas and semicolons and switches the groups of each name:
// "net, db" switches both. Unknown names are passed over silently, and an empty list does nothing.
void MessageGroup::setEnabledByName(const std::string& list, bool on) {
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock, __FILE__, __LINE__);
    size_t i = 0;
    const size_t n = list.size();
    for (;;) {
        while (i < n && isSeparator(list[i])) ++i;
        if (i >= n) return;
        size_t start = i;
        while (i < n && !isSeparator(list[i])) ++i;
        // A star means all groups only when it is a word of its own and the very last character.
        // In "net *" it switches everything, while in "* net" or "net*" it is taken as part of a
        // plain name.
        if (list[start] == '*' && start == n - 1) {
            for (auto& [id, group] : r.byId) setEnabled(*group, on);
            return;
        }
        // Every group of the name: two modules that chose the same name
        // are switched together rather than one of them never.
        const std::string name = list.substr(start, i - start);
        // Two names are equal when neither sorts before the other, which gives the same case-blind
        // match as byName.
        const NameLess less;
        for (MessageGroup* group : r.list)
            if (!less(group->name_, name) && !less(name, group->name_)) setEnabled(*group, on);
    }
}

void MessageGroup::dumpAll(std::ostream& os, const char* prefix) {
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock, __FILE__, __LINE__);
    // A first pass finds the longest name, so that the second can align the descriptions: beside
    // "socket", the name "net" gets three extra spaces.
    size_t longest = 0;
    for (MessageGroup* g : r.list) longest = std::max(longest, g->name_.size());
    for (MessageGroup* g : r.list) {
        os << (prefix ? prefix : "") << g->name_ << ": " << std::string(longest - g->name_.size(), ' ');
        if (!g->description_.empty()) os << g->description_;
        os << std::endl;
    }
}

// Gives "[3:net:on]" for a named group and "[3:off]" for one without a name.
std::ostream& operator<<(std::ostream& os, const MessageGroup& group) {
    os << "[" << group.id();
    if (!group.name().empty()) os << ":" << group.name();
    return os << ":" << xlog::internal::istring(group.enabled() ? 10001 : 10002) << "]";
}
