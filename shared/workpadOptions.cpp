#include "shared/workpadOptions.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "xlog/messageLog.h"

#include <exception>

namespace shared {

WorkpadOptions::WorkpadOptions(win32tools::HotkeyTableOwner* hotkeyOwner)
    : hotkeys_(std::make_unique<win32tools::HotkeyTable>(hotkeyOwner, kHotkeyCommandId)) {}

WorkpadOptions::WorkpadOptions() = default;

WorkpadOptions::~WorkpadOptions() = default;

void WorkpadOptions::load(config::Store& store) {
    {
        CThreadSafetyExSharedLock storeGuard(&store.lock(), __FILE__, __LINE__);
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        workpads_.clear();
        if (archive2::WorkpadConfig::existsInStore(store, 1)) {
            workpads_.emplace_back();
            workpads_.back().load(1, store);
        }
        if (hotkeys_) {
            try {
                hotkeys_->load(store, kHotkeysSection, static_cast<size_t>(getWorkpadCount()));
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't load the workpad hotkeys: " << e.what() << std::endl;
            }
        }
    }
    setLoaded();
}

void WorkpadOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "WorkpadOptions", [&] { doSave(store); });
}

void WorkpadOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, archive2::kWorkpadsSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    section->clear();
    if (!workpads_.empty()) workpads_.front().save(1, store);
    if (hotkeys_) hotkeys_->save(store, kHotkeysSection);
}

// The result points into the vector, so reloading or changing the list invalidates it.
archive2::WorkpadConfig* WorkpadOptions::findWorkpadByGuid(const std::string& guid) {
    for (archive2::WorkpadConfig& workpad : workpads_)
        if (workpad.getGuid() == guid) return &workpad;
    return nullptr;
}

archive2::WorkpadConfig* WorkpadOptions::findWorkpadByName(const std::string& name) {
    for (archive2::WorkpadConfig& workpad : workpads_)
        if (misc::compareNoCaseStr(workpad.getName(0, false, 0), name) == 0) return &workpad;
    return nullptr;
}

archive2::WorkpadConfig* WorkpadOptions::getWorkpad(int32_t index) { return index == 0 ? getFirstWorkpad() : nullptr; }

archive2::WorkpadConfig* WorkpadOptions::getFirstWorkpad() { return workpads_.empty() ? nullptr : &workpads_.front(); }

int32_t WorkpadOptions::getWorkpadCount() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return static_cast<int32_t>(workpads_.size());
}

}  // namespace shared
