// The configuration side of win32tools::HotkeyTable: one section per table,
// key i + 1 holding entry i's English text form ("Ctrl+Shift+F5"); entries
// without a hotkey have no key. The store's lock is always taken before
// the table's.

#include "config/store.h"
#include "win32tools/hotkeyTable.h"

#include <algorithm>
#include <string>

namespace win32tools {

void HotkeyTable::load(config::Store& store, std::string_view section, size_t count) {
    config::ReadLockedStoreSection locked(store, section);
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    entries_.clear();
    entries_.reserve(std::min<size_t>(count, 1024));
    for (size_t n = 1; n <= count; ++n) {
        std::string text = config::getStringOr(locked.get(), std::to_string(n), false, std::string());
        Hotkey hotkey;
        // A value that does not parse leaves an empty entry at its place.
        if (text.empty() || !hotkey.parse(text)) hotkey.reset();
        entries_.push_back(hotkey);
    }
}

void HotkeyTable::save(config::Store& store, std::string_view section) const {
    config::WriteLockedStoreSection locked(store, section);
    locked->clear();
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].isValid()) locked->setVal(std::to_string(i + 1), entries_[i].toString(true));
}

}  // namespace win32tools
