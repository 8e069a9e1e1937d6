/*
 * Tests single hotkeys first: their text form, printing and matching against key events. The
 * second half tests tables of hotkeys, which static calls search across all live tables. A
 * dispatched key ends as a message id and entry index in a Sink, a search asks the holding table's
 * Owner for a description, and a removal is reported to a Notify. Suspension and the engine notify
 * are shared by the whole process, so the fixture puts them back after each test.
 */
#include "win32tools/hotkeyTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using win32tools::Hotkey;
using win32tools::HotkeyTable;
using win32tools::KeyEvent;

constexpr uint32_t kCtrl = Hotkey::ctrlModifier;
constexpr uint32_t kShift = Hotkey::shiftModifier;
constexpr uint32_t kAlt = Hotkey::altModifier;

// Each text is parsed, printed in the stored form and parsed again, and both hotkeys must be
// equal. Names match in any case and modifiers in any order: "alt+ctrl+f5" gives key 116 with Ctrl
// and Alt, and prints as "Ctrl+Alt+F5".
TEST(Hotkey, TextFormRoundTrips) {
    struct Case {
        const char* text;
        int32_t key;
        uint32_t modifiers;
        const char* printed;
    };
    const Case cases[] = {
        {"alt+ctrl+f5", 116, kCtrl | kAlt, "Ctrl+Alt+F5"},
        {"Ctrl+Shift+F5", 116, kCtrl | kShift, "Ctrl+Shift+F5"},
        {"Ctrl+A", 0x41, kCtrl, "Ctrl+A"},
        // A lower-case letter is taken as it is: 0x61 is the keypad's 1.
        {"Ctrl+a", 0x61, kCtrl, "Ctrl+Num 1"},
        // The key token runs up to and including its "+".
        {"Ctrl+Num +", 107, kCtrl, "Ctrl+Num +"},
        {"Shift+Shift+X", 'X', kShift, "Shift+X"},
        {"Alt+Num 1", 97, kAlt, "Alt+Num 1"},
        {"print screen", 44, 0, "Print Screen"},
        {"CTRL+caps LOCK", 20, kCtrl, "Ctrl+Caps lock"},
        {"Ctrl+ ", 32, kCtrl, "Ctrl+Space"},
        {"F24", 135, 0, "F24"},
        // Nothing after the key token is read.
        {"Ctrl+Num +junk", 107, kCtrl, "Ctrl+Num +"},
    };
    for (const Case& c : cases) {
        Hotkey hotkey;
        ASSERT_TRUE(hotkey.parse(c.text)) << c.text;
        EXPECT_EQ(hotkey.getKey(), c.key) << c.text;
        EXPECT_EQ(hotkey.getModifiers(), c.modifiers) << c.text;
        EXPECT_EQ(hotkey.toString(true), c.printed) << c.text;
        // The second parse shows that the printed text keeps the meaning even where it differs
        // from the input: "Ctrl+a" prints as "Ctrl+Num 1", and that gives key 0x61 again.
        Hotkey again;
        ASSERT_TRUE(again.parse(hotkey.toString(true))) << c.printed;
        EXPECT_EQ(again, hotkey) << c.printed;
    }
}

// Parsing stops at the first part it can't read, but keeps the modifiers before it. "Ctrl + F5"
// yields none, because the blank before "+" keeps "Ctrl" from being recognised. In "Ctrl+X+Y" the
// key token is "X+", which names no key.
TEST(Hotkey, BrokenTextsFailAndKeepTheModifiersRead) {
    struct Case {
        const char* text;
        uint32_t modifiers;
    };
    const Case cases[] = {
        {"Ctrl+", kCtrl},
        {"Ctrl+Foo", kCtrl},
        {"Ctrl+\x01", kCtrl},
        {"Ctrl+\x7F", kCtrl},
        {"Alt+\xC3\xA9", kAlt},
        {"Ctrl+X+Y", kCtrl},
        {"Ctrl + F5", 0},
        {"", 0},
        {"Shift+Alt+Numpad 1", kShift | kAlt},
    };
    for (const Case& c : cases) {
        // Starts with a valid key and all three modifiers, so anything a failed parse leaves
        // behind from the old value shows up in the checks below.
        Hotkey hotkey(65, kCtrl | kShift | kAlt);
        EXPECT_FALSE(hotkey.parse(std::string(c.text))) << c.text;
        EXPECT_EQ(hotkey.getModifiers(), c.modifiers) << c.text;
        EXPECT_FALSE(hotkey.isValid()) << c.text;
    }
}

TEST(Hotkey, PrintsInvalidKeysAndLocalisedNames) {
    EXPECT_EQ(Hotkey().toString(true), "<INVALID>");
    EXPECT_EQ(Hotkey(0, kCtrl).toString(true), "<INVALID>");
    EXPECT_EQ(Hotkey(0x41, kAlt | kCtrl).toString(true), "Ctrl+Alt+A");
    // Key 200 has no name, so only the key part becomes INVALID and the modifier is still printed.
    // With key 0 above, the whole text is replaced.
    EXPECT_EQ(Hotkey(200, kShift).toString(true), "Shift+INVALID");
    // The interface language's names; the string table spells one
    // differently from the stored form.
    EXPECT_EQ(Hotkey(44, kCtrl).toString(false), "Ctrl+Print screen");
    EXPECT_EQ(Hotkey().toString(false), "<INVALID>");

    std::ostringstream out;
    Hotkey(116, kShift).toText(out, true);
    EXPECT_EQ(out.str(), "Shift+F5");

    win32tools::Accel accel;
    // The accelerator's flag bits are translated into the hotkey's own modifier bits, so the two
    // sets of constants need not have the same values.
    accel.fVirt = win32tools::kAccelControl | win32tools::kAccelAlt;
    accel.key = 116;
    EXPECT_EQ(Hotkey(accel), Hotkey(116, kCtrl | kAlt));
    EXPECT_EQ(win32tools::hotkeyKeyNames().size(), 66u);
}

// The modifiers must be equal, not just included: an added Shift or a missing Ctrl is enough to
// refuse the event. Both key-down messages count, a key up does not.
TEST(Hotkey, MatchesKeyDownsWithExactlyItsModifiers) {
    const Hotkey hotkey(116, kCtrl | kAlt);
    struct Case {
        KeyEvent event;
        bool matches;
    };
    const Case cases[] = {
        {{win32tools::kKeyDownMessage, 116, true, false, true}, true},
        {{win32tools::kSysKeyDownMessage, 116, true, false, true}, true},
        {{0x101, 116, true, false, true}, false},  // key up
        {{win32tools::kKeyDownMessage, 117, true, false, true}, false},
        {{win32tools::kKeyDownMessage, 116, true, true, true}, false},
        {{win32tools::kKeyDownMessage, 116, false, false, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(hotkey.matches(c.event), c.matches) << c.event.message;
    // An empty hotkey matches nothing, not even a key-down with code -1 and no modifiers.
    // Otherwise the empty entries of a table could fire.
    EXPECT_FALSE(Hotkey().matches({win32tools::kKeyDownMessage, -1, false, false, false}));
}

// ---------------------------------------------------------------------------
// Tables

struct Owner : win32tools::HotkeyTableOwner {
    explicit Owner(std::string kind) : kind(std::move(kind)) {}
    // Puts the index and the table's size into the name, so a test can tell from the text alone
    // which entry of which table was described.
    void describeHotkey(const HotkeyTable& table, size_t index, std::string& outKind, std::string& name) override {
        outKind = kind;
        name = std::string("item ") + std::to_string(index) + " of " + std::to_string(table.size());
    }
    std::string kind;
};

// Collects messages in the order they are posted, which lets a test compare the whole sequence at
// once.
struct Sink : win32tools::IHotkeyMessageSink {
    void postHotkeyMessage(int32_t messageId, size_t index) override { posted.emplace_back(messageId, index); }
    std::vector<std::pair<int32_t, size_t>> posted;
};

struct Notify : win32tools::IHotkeyEngineNotify {
    void postEngineFlag(bool flag) override {
        // The flag is recorded before the throw, so a failing notification still leaves a trace in
        // flags.
        flags.push_back(flag);
        if (fail) throw std::runtime_error("engine is gone");
    }
    void showErrorNotification(const std::string& message, const std::string& detail) override {
        errors.push_back(message + " / " + detail);
    }
    bool fail = false;
    std::vector<bool> flags;
    std::vector<std::string> errors;
};

// Builds a plain key-down event. The modifiers come in the order Ctrl, Shift, Alt, as in KeyEvent
// itself.
KeyEvent press(int32_t key, bool ctrl, bool shift = false, bool alt = false) {
    return {win32tools::kKeyDownMessage, key, ctrl, shift, alt};
}

class HotkeyTables : public ::testing::Test {
protected:
    // Suspensions nest, so one resume may not be enough and the loop goes on until hotkeys are
    // enabled. The notify a test registers is a local of its body and is gone by now, so the
    // static pointer to it must be cleared before another test removes a hotkey.
    void TearDown() override {
        while (!HotkeyTable::areHotkeysEnabled()) HotkeyTable::resumeHotkeys();
        HotkeyTable::setEngineNotify(nullptr);
    }
};

TEST_F(HotkeyTables, DispatchPostsFromTheFirstTableThatHoldsTheKey) {
    Owner favourites("channel favorite"), filters("channel filter");
    HotkeyTable first(&favourites, win32tools::kChannelFavoriteHotkeyMessage);
    HotkeyTable second(&filters, win32tools::kChannelFilterHotkeyMessage);
    // A table without an owner and with message id -1. It holds plain F5 too, but the press must
    // be answered by the second table.
    HotkeyTable editingCopy(nullptr, -1);
    editingCopy.append(Hotkey(116, 0));
    first.append(Hotkey());
    first.append(Hotkey(116, kCtrl));
    second.append(Hotkey(116, kCtrl));
    second.append(Hotkey(116, 0));

    Sink sink;
    EXPECT_TRUE(HotkeyTable::dispatchHotkey(press(116, true), sink));
    EXPECT_TRUE(HotkeyTable::dispatchHotkey(press(116, false), sink));
    EXPECT_FALSE(HotkeyTable::dispatchHotkey(press(117, true), sink));
    EXPECT_FALSE(HotkeyTable::dispatchHotkey(press(116, true, true), sink));
    // Ctrl+F5 is in both owned tables and goes to the first one's entry 1, after the empty entry
    // 0. Plain F5 is only in the second, also at index 1. The two refused presses post nothing.
    EXPECT_EQ(sink.posted, (std::vector<std::pair<int32_t, size_t>>{{32818, 1}, {32819, 1}}));

    // Two dialogs suspend them; they stay off until both have ended, in
    // whichever order, and a stray resume does not count ahead.
    HotkeyTable::resumeHotkeys();
    HotkeyTable::suspendHotkeys();
    HotkeyTable::suspendHotkeys();
    EXPECT_FALSE(HotkeyTable::areHotkeysEnabled());
    EXPECT_FALSE(HotkeyTable::dispatchHotkey(press(116, true), sink));
    EXPECT_EQ(sink.posted.size(), 2u);
    HotkeyTable::resumeHotkeys();
    // Two suspensions less one resume leave one. Had the stray resume above been counted as -1,
    // the state would already be enabled here.
    EXPECT_FALSE(HotkeyTable::areHotkeysEnabled());
    HotkeyTable::resumeHotkeys();
    EXPECT_TRUE(HotkeyTable::areHotkeysEnabled());
}

TEST_F(HotkeyTables, FindDescribesOrRemovesTheHolder) {
    Owner favourites("channel favorite"), reports("channel report");
    HotkeyTable first(&favourites, win32tools::kChannelFavoriteHotkeyMessage);
    HotkeyTable second(&reports, win32tools::kChannelReportHotkeyMessage);
    HotkeyTable editingCopy(nullptr, -1);
    editingCopy.append(Hotkey(65, kAlt));
    first.append(Hotkey(66, kAlt));
    second.append(Hotkey());
    second.append(Hotkey(65, kAlt));
    Notify notify;
    HotkeyTable::setEngineNotify(&notify);

    std::string kind, name;
    // The editing copy is not asked; the table to skip is not either.
    EXPECT_TRUE(HotkeyTable::findGlobalHotkey(Hotkey(65, kAlt), &first, false, kind, name));
    EXPECT_EQ(kind, "channel report");
    // The index is 1 because the empty entry comes first, and the size of 2 counts that empty
    // entry as well.
    EXPECT_EQ(name, "item 1 of 2");
    // With the real holder skipped, only the editing copy has Alt+A, and it does not count.
    EXPECT_FALSE(HotkeyTable::findGlobalHotkey(Hotkey(65, kAlt), &second, false, kind, name));
    // An empty hotkey is held by nobody, though empty entries exist.
    EXPECT_FALSE(HotkeyTable::findGlobalHotkey(Hotkey(), nullptr, false, kind, name));
    // Searching without removal must not tell the engine anything.
    EXPECT_TRUE(notify.flags.empty());

    EXPECT_TRUE(HotkeyTable::findGlobalHotkey(Hotkey(65, kAlt), nullptr, true, kind, name));
    // Removal empties the entry in place rather than erasing it. The size stays 2 and later
    // entries keep their indexes, which matters because messages carry the index.
    EXPECT_FALSE(second.getEntry(1).isValid());
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(notify.flags, std::vector<bool>{true});
    EXPECT_FALSE(HotkeyTable::findGlobalHotkey(Hotkey(65, kAlt), nullptr, false, kind, name));

    // A failing engine notification is shown; the removal stands.
    notify.fail = true;
    // Asks this one table instead of all of them. The exception thrown by the notify does not
    // reach the caller; its text becomes the detail of the error shown.
    EXPECT_TRUE(first.findHotkey(Hotkey(66, kAlt), true, kind, name));
    EXPECT_FALSE(first.getEntry(0).isValid());
    EXPECT_EQ(notify.errors, std::vector<std::string>{"Can't delete the hotkey. / engine is gone"});
}

TEST_F(HotkeyTables, OwnersEditEntriesInPlace) {
    Owner workpads("workpad");
    HotkeyTable table(&workpads, win32tools::kWorkpadHotkeyMessage);
    EXPECT_EQ(table.getOwner(), &workpads);
    EXPECT_EQ(table.getMessageId(), 32821);
    table.append(Hotkey());
    // entryAt hands out a reference, so the assignment changes the table's own entry and getEntry
    // sees it.
    table.entryAt(0) = Hotkey(70, kShift);
    EXPECT_EQ(table.getEntry(0), Hotkey(70, kShift));
    // The table has one entry, so index 1 is just past the end. The access is checked and throws
    // instead of growing the table.
    EXPECT_THROW(table.entryAt(1), std::out_of_range);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
}

// Tables join and leave the global search as they are constructed and destroyed. Here one thread
// does that without pause while this one dispatches, so the search must cope with a table
// appearing or vanishing at any moment.
TEST_F(HotkeyTables, TablesComeAndGoWhileKeysAreDispatched) {
    Owner owner("channel filter");
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            // The table lives for one round of the loop. A press may meet it before the append,
            // with no entry yet, or after it.
            auto table = std::make_unique<HotkeyTable>(&owner, win32tools::kChannelFilterHotkeyMessage);
            table->append(Hotkey(80, kCtrl));
        }
    });
    Sink sink;
    for (int i = 0; i < 2000; ++i) HotkeyTable::dispatchHotkey(press(80, true), sink);
    // The flag has to be set before the join, or the loop in the other thread would never end.
    stop.store(true);
    churn.join();
    // How many presses met a filled table depends on timing and may be zero, so only the content
    // of the messages is checked, not their number.
    for (const auto& [messageId, index] : sink.posted) {
        EXPECT_EQ(messageId, win32tools::kChannelFilterHotkeyMessage);
        EXPECT_EQ(index, 0u);
    }
}

}  // namespace
