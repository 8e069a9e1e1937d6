/*
 * Checks how a HotkeyTable is stored as text, one key per entry, with the entry's position counted
 * from 1 as the key name. Load gives the table exactly the number of entries asked for, and save
 * replaces what the section held before. An invalid Hotkey stands for an empty place, which keeps
 * the later entries at their positions.
 */
#include "config/store.h"
#include "win32tools/hotkeyTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using win32tools::Hotkey;
using win32tools::HotkeyTable;

const char kHotkeysSection[] = "Channel Favorite Hotkeys";

// HotkeyTable needs an owner, but these tests look only at entries and stored text, so each entry
// gets the same fixed description.
struct Owner : win32tools::HotkeyTableOwner {
    void describeHotkey(const HotkeyTable&, size_t, std::string& kind, std::string& name) override {
        kind = "channel favorite";
        name.assign(1, 'x');
    }
};

TEST(HotkeyTableStore, LoadGivesExactlyCountEntries) {
    config::MemoryStore store;
    // Key "1" fills entry 0 and key "3" entry 2. Keys "4" and "5" hold text that names no key, "2"
    // and "6" are missing, and "7" lies beyond the count of 6.
    store.setVal(kHotkeysSection, "1", "Ctrl+Shift+F5");
    store.setVal(kHotkeysSection, "3", "alt+num 1");
    store.setVal(kHotkeysSection, "4", "Ctrl+Foo");
    store.setVal(kHotkeysSection, "5", "Ctrl+");
    store.setVal(kHotkeysSection, "7", "F2");
    Owner owner;
    HotkeyTable table(&owner, win32tools::kChannelFavoriteHotkeyMessage);
    // An entry that is there before the load must be gone after it: the size below is 6, not 7.
    table.append(Hotkey(65, 0));
    table.load(store, kHotkeysSection, 6);
    ASSERT_EQ(table.size(), 6u);
    const Hotkey expected[] = {Hotkey(116, Hotkey::ctrlModifier | Hotkey::shiftModifier),
                               Hotkey(),
                               Hotkey(97, Hotkey::altModifier),
                               Hotkey(),
                               Hotkey(),
                               Hotkey()};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(table.getEntry(i), expected[i]) << i;

    config::MemoryStore empty;
    table.load(empty, kHotkeysSection, 2);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_FALSE(table.getEntry(0).isValid());
    EXPECT_EQ(empty.findSection(kHotkeysSection), nullptr);
}

TEST(HotkeyTableStore, SaveWritesOnlyValidEntries) {
    config::MemoryStore store;
    store.setAutoSave(true);
    // Both keys have to disappear: entry 2 of the table is invalid, and the table has no ninth
    // entry.
    store.setVal(kHotkeysSection, "2", "Ctrl+Old");
    store.setVal(kHotkeysSection, "9", "F9");
    Owner owner;
    HotkeyTable table(&owner, win32tools::kChannelFavoriteHotkeyMessage);
    table.append(Hotkey(116, Hotkey::ctrlModifier | Hotkey::altModifier));
    table.append(Hotkey());
    table.append(Hotkey(107, Hotkey::shiftModifier));
    // The two setVal calls above may have been saved on their own, so the count is taken just
    // before the table's save.
    const int savesBefore = store.saveCount();
    table.save(store, kHotkeysSection);
    EXPECT_EQ(store.saveCount(), savesBefore + 1);
    std::vector<std::string> keys;
    store.getKeyNames(kHotkeysSection, keys);
    // The invalid second entry leaves a gap, and the third one is not moved up to "2".
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(store.getString(kHotkeysSection, "1", ""), "Ctrl+Alt+F5");
    // Here '+' is both the separator and part of the key's name. The load below shows that such
    // text is read back correctly.
    EXPECT_EQ(store.getString(kHotkeysSection, "3", ""), "Shift+Num +");

    HotkeyTable again(&owner, win32tools::kChannelFavoriteHotkeyMessage);
    again.load(store, kHotkeysSection, 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(again.getEntry(i), table.getEntry(i)) << i;
}

}  // namespace
