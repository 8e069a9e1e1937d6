#pragma once
// The option group of the workpad definitions (section "Workpads", the
// workpads numbered from 1) and their hotkeys (section "Workpad Hotkeys").

#include "archive2/workpadConfig.h"
#include "shared/optionsBase.h"
#include "win32tools/hotkeyTable.h"

#include <memory>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

class WorkpadOptions : public OptionsBase {
public:
    static constexpr const char* kHotkeysSection = "Workpad Hotkeys";
    static constexpr int32_t kHotkeyCommandId = 32821;

    // With the application's hotkey table.
    explicit WorkpadOptions(win32tools::HotkeyTableOwner* hotkeyOwner);
    // Without a hotkey table: the user supplies one (setHotkeyTable);
    // until then the hotkeys are neither loaded nor saved.
    WorkpadOptions();
    ~WorkpadOptions() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    // The lookups take no lock: callers racing with load hold the group's
    // lock themselves.
    archive2::WorkpadConfig* findWorkpadByGuid(const std::string& guid);
    archive2::WorkpadConfig* findWorkpadByName(const std::string& name);
    archive2::WorkpadConfig* getWorkpad(int32_t index);
    archive2::WorkpadConfig* getFirstWorkpad();
    int32_t getWorkpadCount() const;

    win32tools::HotkeyTable* getHotkeyTable() { return hotkeys_.get(); }
    void setHotkeyTable(std::unique_ptr<win32tools::HotkeyTable> table) { hotkeys_ = std::move(table); }
    // The list itself, in the order the store numbers it.
    std::vector<archive2::WorkpadConfig>& getWorkpads() { return workpads_; }
    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    std::vector<archive2::WorkpadConfig> workpads_;
    std::unique_ptr<win32tools::HotkeyTable> hotkeys_;
};

}  // namespace shared
