/*
 * Keeps an ordered list of workpads in memory and moves it, together with an optional hotkey
 * table, between the program and a config store. Loading rebuilds the whole list, and saving goes
 * through saveGroup, which is handed doSave as the writer. A workpad's number in the store is its
 * list position plus one. Lookups return pointers into the list, so a later load invalidates them.
 */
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
        // The store is locked before the list; doSave likewise opens its store section before
        // taking lock_.
        CThreadSafetyExSharedLock storeGuard(&store.lock(), __FILE__, __LINE__);
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        workpads_.clear();
        // Every workpad the user made is kept, numbered from 1 in list
        // order: a store that held only number 1 reads as before.
        for (int32_t number = 1; archive2::WorkpadConfig::existsInStore(store, number); ++number) {
            // The scan ends at the first missing number: with 1, 2 and 4 stored, two workpads are
            // loaded.
            workpads_.emplace_back();
            workpads_.back().load(number, store);
        }
        if (hotkeys_) {
            // A failure here is only logged, so the workpads already read stay and the group still
            // counts as loaded.
            try {
                // getWorkpadCount takes lock_ again while this thread holds it, so the lock must
                // be re-entrant.
                hotkeys_->load(store, kHotkeysSection, static_cast<size_t>(getWorkpadCount()));
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't load the workpad hotkeys: " << e.what() << std::endl;
            }
        }
    }
    // Runs after the inner block has released both locks.
    setLoaded();
}

void WorkpadOptions::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "WorkpadOptions", [&] { doSave(store); });
}

void WorkpadOptions::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, archive2::kWorkpadsSection);
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // Without clearing, shrinking from three workpads to two would leave number 3 for the next
    // load to find.
    section->clear();
    for (size_t i = 0; i < workpads_.size(); ++i) workpads_[i].save(static_cast<int32_t>(i + 1), store);
    if (hotkeys_) hotkeys_->save(store, kHotkeysSection);
}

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

// The index counts from 0: getWorkpad(0) is the workpad stored as number 1.
archive2::WorkpadConfig* WorkpadOptions::getWorkpad(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < workpads_.size() ? &workpads_[static_cast<size_t>(index)]
                                                                       : nullptr;
}

archive2::WorkpadConfig* WorkpadOptions::getFirstWorkpad() { return workpads_.empty() ? nullptr : &workpads_.front(); }

int32_t WorkpadOptions::getWorkpadCount() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return static_cast<int32_t>(workpads_.size());
}

}  // namespace shared
