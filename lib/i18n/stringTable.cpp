#include "i18n/stringTable.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace i18n {

namespace {

// Created on first use: tables register during static initialisation in
// whatever order the modules are initialised.
struct Table {
    std::shared_mutex mutex;
    std::map<int32_t, const char*> texts;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

void registerStringTable(std::span<const StringTableEntry> entries) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    for (const StringTableEntry& e : entries)
        if (e.id != 0 && e.text) t.texts.emplace(e.id, e.text);
}

bool findBuiltInString(int32_t id, std::string& text) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.texts.find(id);
    if (it == t.texts.end()) return false;
    text = it->second;
    return true;
}

}  // namespace i18n
