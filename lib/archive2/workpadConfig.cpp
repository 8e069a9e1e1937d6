/*
 * Moves a workpad between its fields in memory, numbered keys in the configuration store and item
 * rows in the archive database. The rows are looked up by guid_, so load() or setGuid() has to
 * come before loadItems() or saveItems(). The methods here that touch the fields take the object's
 * lock, shared for reading and exclusive for changing. load() gets both control ids from
 * getWorkpadId, which draws new ones from a counter shared by the whole process.
 */
#include "archive2/workpadConfig.h"

#include "archive2/archiveDb.h"

#include "config/store.h"
#include "tools/displayNames.h"

#include <atomic>

namespace archive2 {

namespace {

// Builds the key of one workpad: "Guid-" and 3 give "Guid-3".
std::string numbered(const char* prefix, int32_t number) { return std::string(prefix) + std::to_string(number); }

}  // namespace

WorkpadConfig::WorkpadConfig() = default;

// The copy takes the other's fields under its shared lock, as the
// assignment does; the new object's own lock is free.
WorkpadConfig::WorkpadConfig(const WorkpadConfig& other) { *this = other; }

WorkpadConfig& WorkpadConfig::operator=(const WorkpadConfig& other) {
    // Assigning an object to itself ends here; going on would ask for the same lock twice, first
    // exclusive and then shared.
    if (this == &other) return *this;
    CThreadSafetyExLock mine(&lock_, __FILE__, __LINE__);
    CThreadSafetyExSharedLock theirs(&other.lock_, __FILE__, __LINE__);
    guid_ = other.guid_;
    name_ = other.name_;
    description_ = other.description_;
    customFieldNames_ = other.customFieldNames_;
    bcgCtrlId_ = other.bcgCtrlId_;
    toolbarBcgCtrlId_ = other.toolbarBcgCtrlId_;
    items_ = other.items_;
    return *this;
}

WorkpadConfig::~WorkpadConfig() = default;

void WorkpadConfig::loadItems(ArchiveDb& archive) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // The rows go into a separate vector first, so an exception from the archive leaves the
    // present items in place.
    std::vector<WorkpadItem> items;
    archive.loadWorkpadItems(guid_, items);
    items_.swap(items);
}

void WorkpadConfig::saveItems(ArchiveDb& archive) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    archive.saveWorkpadItems(guid_, items_);
}

void WorkpadConfig::insertItem(const WorkpadItem& item, int32_t position) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // The negative test has to come before the casts: -1 as size_t is a huge number, which would
    // match neither comparison and lose the item. With three items, -1 and 3 append, 1 inserts
    // before the second item and 4 does nothing.
    if (position < 0 || static_cast<size_t>(position) == items_.size())
        items_.push_back(item);
    else if (static_cast<size_t>(position) < items_.size())
        items_.insert(items_.begin() + position, item);
}

void WorkpadConfig::removeItem(size_t index) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // An index at or past the end is ignored, since erasing there is undefined.
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void WorkpadConfig::clearItems() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    items_.clear();
}

// Reads the texts and control ids and leaves items_ and customFieldNames_ as they were. The items
// need a separate loadItems() once guid_ is set.
void WorkpadConfig::load(int32_t number, config::Store& store) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    {
        config::ReadLockedStoreSection section(store, kWorkpadsSection);
        guid_ = config::getStringValOr(section.get(), numbered("Guid-", number), std::string(), true);
        name_ = config::getStringValOr(section.get(), numbered("Name-", number), std::string(), true);
        description_ = config::getStringValOr(section.get(), numbered("Description-", number), std::string(), true);
    }
    // A fresh id is written back, which needs the store's exclusive lock:
    // the shared one is given up first.
    bcgCtrlId_ = tools::getWorkpadId(numbered("BcgCtrlId-", number), store);
    toolbarBcgCtrlId_ = tools::getWorkpadId(numbered("ToolbarBcgCtrlId-", number), store);
}

void WorkpadConfig::save(int32_t number, config::Store& store) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // One write lock on the section covers all five keys, so they are stored as a group. The key
    // names must stay the same as those in load().
    config::WriteLockedStoreSection section(store, kWorkpadsSection);
    section->setVal(numbered("Guid-", number), guid_);
    section->setVal(numbered("Name-", number), name_);
    section->setVal(numbered("Description-", number), description_);
    section->setInt(numbered("BcgCtrlId-", number), bcgCtrlId_);
    section->setInt(numbered("ToolbarBcgCtrlId-", number), toolbarBcgCtrlId_);
}

bool WorkpadConfig::existsInStore(config::Store& store, int32_t number) {
    // The GUID key alone decides: a workpad saved with an empty GUID counts as absent, even if its
    // name is stored.
    return !store.getString(kWorkpadsSection, numbered("Guid-", number), std::string(), true).empty();
}

std::string WorkpadConfig::getGuid() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return guid_;
}

std::string WorkpadConfig::getName(int32_t mode, bool quote, int32_t maxLength) const {
    std::string name;
    {
        // The name is copied under the lock and formatted after its release, so the lock is not
        // held during the call into tools.
        CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
        name = name_;
    }
    return tools::workpadDisplayName(name, mode, quote, maxLength);
}

std::string WorkpadConfig::getDescription() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return description_;
}

void WorkpadConfig::setGuid(const std::string& guid) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    guid_ = guid;
}

void WorkpadConfig::setName(const std::string& name) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    name_ = name;
}

void WorkpadConfig::setDescription(const std::string& description) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    description_ = description;
}

void WorkpadConfig::setList(const std::vector<std::string>& customFieldNames) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    customFieldNames_ = customFieldNames;
}

}  // namespace archive2

namespace tools {

namespace {
// The counter itself is not stored. It starts at 100 in each process and is moved up by the stored
// ids as they are read.
std::atomic<int32_t> nextWorkpadId{100};
}  // namespace

int32_t getWorkpadId(std::string_view key, config::Store& store) {
    // The default of -1 sends a missing key down the same path as a stored zero or negative
    // number.
    int32_t id = store.getInt(archive2::kWorkpadsSection, key, -1);
    if (id <= 0) {
        id = nextWorkpadId.fetch_add(1);
        store.setInt(archive2::kWorkpadsSection, key, id);
    }
    // Keeps the counter above every id returned. If 250 was stored and the counter is at 100, it
    // becomes 251; an id of 100 just drawn has already left it at 101, so the loop does not run. A
    // failed exchange reloads next, so the loop also ends once another thread has moved the
    // counter past id.
    int32_t next = nextWorkpadId.load();
    while (id >= next && !nextWorkpadId.compare_exchange_weak(next, id + 1)) {
    }
    return id;
}

}  // namespace tools
