#pragma once
// One workpad: its identity and name in section "Workpads" of the user's
// configuration (keys "Guid-", "Name-", "Description-", "BcgCtrlId-" and
// "ToolbarBcgCtrlId-" followed by the workpad's number), the names of the
// custom fields its items carry, and its items, kept in the per-user
// database.

#include "archive2/workpadItem.h"
#include "misc/threadSafety.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class Store;
}

namespace archive2 {

class ArchiveDb;

inline constexpr const char* kWorkpadsSection = "Workpads";

class WorkpadConfig {
public:
    WorkpadConfig();
    // Copies every field but the lock.
    WorkpadConfig(const WorkpadConfig& other);
    WorkpadConfig& operator=(const WorkpadConfig& other);
    virtual ~WorkpadConfig();

    // Replaces the items by the workpad's rows in the archive.
    virtual void loadItems(ArchiveDb& archive);
    virtual void saveItems(ArchiveDb& archive);

    // Negative or equal to the count appends; below the count inserts
    // before that item; past the count changes nothing.
    void insertItem(const WorkpadItem& item, int32_t position);
    void removeItem(size_t index);
    void clearItems();

    void load(int32_t number, config::Store& store);
    void save(int32_t number, config::Store& store) const;
    static bool existsInStore(config::Store& store, int32_t number);

    std::string getGuid() const;
    // The display form of the name (tools::workpadDisplayName).
    std::string getName(int32_t mode, bool quote, int32_t maxLength) const;
    std::string getShortName(bool quote) const { return getName(1, quote, 40); }
    std::string getDescription() const;
    int32_t getBcgCtrlId() const { return bcgCtrlId_; }
    int32_t getToolbarBcgCtrlId() const { return toolbarBcgCtrlId_; }
    void setGuid(const std::string& guid);
    void setName(const std::string& name);
    void setDescription(const std::string& description);
    void setList(const std::vector<std::string>& customFieldNames);
    void setBcgCtrlId(int32_t id) { bcgCtrlId_ = id; }
    void setToolbarBcgCtrlId(int32_t id) { toolbarBcgCtrlId_ = id; }

    // The members themselves: hold the lock while using them.
    std::vector<WorkpadItem>& getItems() { return items_; }
    const std::vector<WorkpadItem>& getItems() const { return items_; }
    std::vector<std::string>& getList() { return customFieldNames_; }
    const std::vector<std::string>& getList() const { return customFieldNames_; }
    CThreadSafetyEx& getLock() const { return lock_; }

private:
    mutable CThreadSafetyEx lock_;
    std::string guid_;
    std::string name_;
    std::string description_;
    std::vector<std::string> customFieldNames_;
    int32_t bcgCtrlId_ = -1;
    int32_t toolbarBcgCtrlId_ = -1;
    std::vector<WorkpadItem> items_;
};

}  // namespace archive2

namespace tools {

// The command id stored under key in section "Workpads". A missing or
// non-positive value gets the next free id (from 100 up), which is written
// back; every id read moves the next free id past it.
int32_t getWorkpadId(std::string_view key, config::Store& store);

}  // namespace tools
