#pragma once
// Keyboard shortcuts of the user's lists (channel favourites, channel
// filters, channel reports, workpads). Each list owns a HotkeyTable with one
// Hotkey per item, stored in a section of the user's configuration. The
// keys work only while the program has the focus: the GUI hands every key
// press to HotkeyTable::dispatchHotkey, which tells the GUI's sink which
// table's message to post with which item index.
//
// Keys are Windows virtual-key codes, in memory and in the stored text
// ("Ctrl+Shift+F5"), so stored settings stay valid; the GUI maps its own
// key codes to them.

#include "misc/threadSafety.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class Store;
}

namespace win32tools {

// Key messages a key event may stand for.
inline constexpr uint32_t kKeyDownMessage = 0x100;     // WM_KEYDOWN
inline constexpr uint32_t kSysKeyDownMessage = 0x104;  // WM_SYSKEYDOWN

// The messages the lists of the program post for their hotkeys
// (WM_APP + 0x32 ... + 0x35).
inline constexpr int32_t kChannelFavoriteHotkeyMessage = 0x8000 + 0x32;
inline constexpr int32_t kChannelFilterHotkeyMessage = 0x8000 + 0x33;
inline constexpr int32_t kChannelReportHotkeyMessage = 0x8000 + 0x34;
inline constexpr int32_t kWorkpadHotkeyMessage = 0x8000 + 0x35;

// An accelerator-table entry: fVirt holds kAccelControl, kAccelShift and
// kAccelAlt.
struct Accel {
    uint8_t fVirt = 0;
    uint16_t key = 0;
    uint16_t cmd = 0;
};
inline constexpr uint8_t kAccelShift = 0x04;    // FSHIFT
inline constexpr uint8_t kAccelControl = 0x08;  // FCONTROL
inline constexpr uint8_t kAccelAlt = 0x10;      // FALT

// One key press as the GUI sees it: the message kind, the virtual-key code
// and which modifier keys are down at that moment.
struct KeyEvent {
    uint32_t message = kKeyDownMessage;
    int32_t virtualKey = 0;
    bool ctrlDown = false;
    bool shiftDown = false;
    bool altDown = false;
};

class Hotkey {
public:
    enum Modifiers : uint32_t { ctrlModifier = 1, shiftModifier = 2, altModifier = 4 };

    Hotkey() = default;
    Hotkey(int32_t key, uint32_t modifiers) : key_(key), modifiers_(modifiers) {}
    explicit Hotkey(const Accel& accel);
    Hotkey(const Hotkey&) = default;
    Hotkey& operator=(const Hotkey&) = default;
    virtual ~Hotkey() = default;

    int32_t getKey() const { return key_; }
    uint32_t getModifiers() const { return modifiers_; }
    bool hasCtrl() const { return (modifiers_ & ctrlModifier) != 0; }
    bool hasShift() const { return (modifiers_ & shiftModifier) != 0; }
    bool hasAlt() const { return (modifiers_ & altModifier) != 0; }
    // A key above 0; 0 or less means no hotkey.
    bool isValid() const { return key_ > 0; }
    void reset() {
        key_ = -1;
        modifiers_ = 0;
    }

    // The text form: the modifiers in the order Ctrl, Shift, Alt, then the
    // key's name (or its character when it is printable); "<INVALID>" for
    // no hotkey. English for the stored form, else the interface language.
    void toText(std::ostream& out, bool english) const;
    std::string toString(bool english) const;
    // Reads the text form, modifiers without regard to case; a key of one
    // printable character is taken as that character's code. On failure
    // the result is false and the hotkey keeps the modifiers read so far,
    // with no key.
    bool parse(std::istream& in);
    bool parse(std::string_view text);

    // A key-down (or system key-down) of the key with exactly this
    // hotkey's modifiers down.
    bool matches(const KeyEvent& event) const;

    friend bool operator==(const Hotkey& a, const Hotkey& b) {
        return a.key_ == b.key_ && a.modifiers_ == b.modifiers_;
    }
    friend bool operator!=(const Hotkey& a, const Hotkey& b) { return !(a == b); }

private:
    int32_t key_ = -1;
    uint32_t modifiers_ = 0;
};

// One row of the key-name table.
struct HotkeyKeyName {
    int32_t key;
    const char* englishName;
    uint32_t stringId;  // the localised name
};
// The 66 named keys in table order.
std::span<const HotkeyKeyName> hotkeyKeyNames();

class HotkeyTable;

// Tells the user what an entry of a table is, e.g. kind "channel favorite"
// and the item's name. Called with the table's lock held: it must not call
// the table's changing operations.
class HotkeyTableOwner {
public:
    virtual void describeHotkey(const HotkeyTable& table, size_t index, std::string& kind, std::string& name) = 0;

protected:
    ~HotkeyTableOwner() = default;
};

// Implemented by the GUI: posts the table's message with the item's index
// to its main window (a queued call; the sink must not block).
class IHotkeyMessageSink {
public:
    virtual void postHotkeyMessage(int32_t messageId, size_t index) = 0;

protected:
    ~IHotkeyMessageSink() = default;
};

// Implemented by the feed engine: after a hotkey has been taken away from
// an item, the engine is told that settings changed; when that fails the
// user is shown the message (the reason as detail).
class IHotkeyEngineNotify {
public:
    virtual void postEngineFlag(bool flag) = 0;
    virtual void showErrorNotification(const std::string& message, const std::string& detail) = 0;

protected:
    ~IHotkeyEngineNotify() = default;
};

class HotkeyTable {
public:
    // The table is known to the process-wide registry from now on. Tables
    // without an owner (editing copies) take no part in dispatch and are
    // not asked by findGlobalHotkey.
    HotkeyTable(HotkeyTableOwner* owner, int32_t messageId);
    virtual ~HotkeyTable();
    HotkeyTable(const HotkeyTable&) = delete;
    HotkeyTable& operator=(const HotkeyTable&) = delete;

    // Exactly count entries from keys "1" ... count of the section (not
    // created); a missing key, an empty value or one that does not parse
    // gives an empty entry. Under the store's shared lock, then the table's.
    void load(config::Store& store, std::string_view section, size_t count);
    // Clears the section and writes each valid entry i under key i + 1 in
    // English text form; under the store's exclusive lock with a save token.
    void save(config::Store& store, std::string_view section) const;

    virtual void clear();
    virtual void append(const Hotkey& hotkey);
    // Finds the first entry equal to hotkey. With remove it becomes empty
    // and the feed engine is told; without, the owner describes it into
    // kind and name. True when found.
    virtual bool findHotkey(const Hotkey& hotkey, bool remove, std::string& kind, std::string& name);

    HotkeyTableOwner* getOwner() const;
    int32_t getMessageId() const;
    size_t size() const;
    // For the owner, which edits its entries in place; throws
    // std::out_of_range for an index past the end.
    Hotkey& entryAt(size_t index);
    Hotkey getEntry(size_t index) const;

    // Offers a key press to every table in registry order: the first entry
    // that matches has its table's message and its index posted through
    // sink, and the result is true (the caller drops the key press).
    static bool dispatchHotkey(const KeyEvent& event, IHotkeyMessageSink& sink);
    // findHotkey of every registered table with an owner except skip, in
    // registry order, up to the first that finds the hotkey.
    static bool findGlobalHotkey(const Hotkey& hotkey, const HotkeyTable* skip, bool remove, std::string& kind,
                                 std::string& name);
    // Off while a hotkey dialog records keys; on at start. Counted, so
    // that dialogs ending in any order leave them on once the last ends.
    static void suspendHotkeys();
    static void resumeHotkeys();
    static bool areHotkeysEnabled();
    // Set once at start-up by the feed engine; null: nobody is told.
    static void setEngineNotify(IHotkeyEngineNotify* notify);

private:
    HotkeyTableOwner* owner_;
    mutable CThreadSafetyEx lock_;
    std::vector<Hotkey> entries_;
    int32_t messageId_;
    // The table's place in the registry: tables are asked in the order
    // they were made.
    uint64_t serial_;
};

}  // namespace win32tools
