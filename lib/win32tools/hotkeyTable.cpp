/*
 * Converts key combinations to and from text and keeps them in tables that react to key events.
 * Each table enters itself in a process-wide registry on construction and leaves it on
 * destruction, which is how dispatching and the global search reach it. Both walk the tables in
 * creation order and pass over those without an owner. Where both locks are needed, the registry's
 * is taken before the table's. A shared counter switches dispatching off, while searching and
 * editing go on working.
 */
#include "win32tools/hotkeyTable.h"

#include <atomic>
#include <exception>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "misc/stringHelpers.h"
#include "win32tools/istring.h"

namespace win32tools {

namespace {

using internal::istring;

// Numbers of localised strings. toText() writes the modifier strings with nothing added and
// parse() compares them with tokens that include the "+", so each translation has to end in its
// only "+".
constexpr uint32_t kInvalidKeyId = 11305;
constexpr uint32_t kNoHotkeyId = 11306;
constexpr uint32_t kCtrlId = 11307;
constexpr uint32_t kShiftId = 11308;
constexpr uint32_t kAltId = 11309;
constexpr uint32_t kCantDeleteId = 11227;

const HotkeyKeyName kKeyNames[] = {
    {8, "Backspace", 11239},  {9, "Tab", 11240},      {12, "Clear", 11241},        {13, "Enter", 11242},
    {16, "Shift", 11243},     {17, "Control", 11244}, {18, "Menu", 11245},         {19, "Pause", 11246},
    {20, "Caps lock", 11247}, {27, "Escape", 11248},  {32, "Space", 11249},        {33, "Page up", 11250},
    {34, "Page down", 11251}, {35, "End", 11252},     {36, "Home", 11253},         {37, "Left", 11254},
    {38, "Up", 11255},        {39, "Right", 11256},   {40, "Down", 11257},         {41, "Select", 11258},
    {42, "Print", 11259},     {43, "Execute", 11260}, {44, "Print Screen", 11261}, {45, "Insert", 11262},
    {46, "Delete", 11263},    {47, "Help", 11264},    {96, "Num 0", 11265},        {97, "Num 1", 11266},
    {98, "Num 2", 11267},     {99, "Num 3", 11268},   {100, "Num 4", 11269},       {101, "Num 5", 11270},
    {102, "Num 6", 11271},    {103, "Num 7", 11272},  {104, "Num 8", 11273},       {105, "Num 9", 11274},
    {106, "Num *", 11275},    {107, "Num +", 11276},  {108, "Separator", 11277},   {109, "Num -", 11278},
    {110, "Decimal", 11279},  {111, "Num /", 11280},  {112, "F1", 11281},          {113, "F2", 11282},
    {114, "F3", 11283},       {115, "F4", 11284},     {116, "F5", 11285},          {117, "F6", 11286},
    {118, "F7", 11287},       {119, "F8", 11288},     {120, "F9", 11289},          {121, "F10", 11290},
    {122, "F11", 11291},      {123, "F12", 11292},    {124, "F13", 11293},         {125, "F14", 11294},
    {126, "F15", 11295},      {127, "F16", 11296},    {128, "F17", 11297},         {129, "F18", 11298},
    {130, "F19", 11299},      {131, "F20", 11300},    {132, "F21", 11301},         {133, "F22", 11302},
    {134, "F23", 11303},      {135, "F24", 11304},
};
// Catches a row lost or doubled while editing: 66 rows, matching the consecutive string numbers
// 11239 to 11304.
static_assert(sizeof kKeyNames / sizeof kKeyNames[0] == 66);

const HotkeyKeyName* findKeyName(int32_t key) {
    for (const HotkeyKeyName& row : kKeyNames)
        if (row.key == key) return &row;
    return nullptr;
}

bool isPrintable(int32_t code) { return code >= 0x20 && code <= 0x7E; }

bool equalsNoCase(const std::string& a, const std::string& b) { return misc::compareNoCaseStr(a, b) == 0; }

// The token still carries its "+", so "Shift+" is the modifier while a bare "Shift" falls through
// to the key table as key 16.
bool isModifier(const std::string& token, const char* english, uint32_t localisedId) {
    return equalsNoCase(token, english) || equalsNoCase(token, istring(localisedId));
}

// Up to and including the first "+", or up to the end.
std::string readToken(std::istream& in) {
    std::string token;
    char c;
    while (in.get(c)) {
        token += c;
        if (c == '+') break;
    }
    return token;
}

// The lock guards both the map and the counter. Keying by serial rather than by address makes
// iteration follow creation order, so the oldest table wins when two hold the same hotkey.
struct Registry {
    CThreadSafetyEx lock;
    std::map<uint64_t, HotkeyTable*> tables;
    uint64_t nextSerial = 0;
};

// Never destroyed: tables that are static objects of other modules may go
// after it at exit.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// A count rather than a flag, so that suspensions can nest; hotkeys work only at zero.
std::atomic<int> hotkeySuspensions{0};
// Not owned. Null means that nobody is told about removals.
std::atomic<IHotkeyEngineNotify*> engineNotify{nullptr};

}  // namespace

std::span<const HotkeyKeyName> hotkeyKeyNames() { return kKeyNames; }

// ---------------------------------------------------------------------------
// Hotkey

Hotkey::Hotkey(const Accel& accel) : key_(accel.key) {
    // Only these three flag bits are carried over; any other bit of fVirt is dropped, and the key
    // code is taken unchanged.
    if (accel.fVirt & kAccelControl) modifiers_ |= ctrlModifier;
    if (accel.fVirt & kAccelShift) modifiers_ |= shiftModifier;
    if (accel.fVirt & kAccelAlt) modifiers_ |= altModifier;
}

void Hotkey::toText(std::ostream& out, bool english) const {
    if (!isValid()) {
        out << (english ? std::string("<INVALID>") : std::string(istring(kNoHotkeyId)));
        return;
    }
    if (hasCtrl()) out << (english ? std::string("Ctrl+") : std::string(istring(kCtrlId)));
    if (hasShift()) out << (english ? std::string("Shift+") : std::string(istring(kShiftId)));
    if (hasAlt()) out << (english ? std::string("Alt+") : std::string(istring(kAltId)));
    // The table is asked before the printable range because the two overlap: code 112 is written
    // as "F1", not as the letter "p", whereas 65 has no row and comes out as "A".
    if (const HotkeyKeyName* row = findKeyName(key_))
        out << (english ? std::string(row->englishName) : std::string(istring(row->stringId)));
    else if (isPrintable(key_))
        out << static_cast<char>(key_);
    else
        out << (english ? std::string("INVALID") : std::string(istring(kInvalidKeyId)));
}

std::string Hotkey::toString(bool english) const {
    std::ostringstream out;
    toText(out, english);
    return out.str();
}

bool Hotkey::parse(std::istream& in) {
    // Starts from an empty hotkey, then takes modifiers in any order until a token is none.
    // "Ctrl+Shift+F5" is read as "Ctrl+", "Shift+" and "F5", giving both modifiers and key 116. On
    // failure the modifiers read so far stay set, so callers must go by the result.
    reset();
    std::string token = readToken(in);
    for (;;) {
        if (isModifier(token, "Ctrl+", kCtrlId))
            modifiers_ |= ctrlModifier;
        else if (isModifier(token, "Shift+", kShiftId))
            modifiers_ |= shiftModifier;
        else if (isModifier(token, "Alt+", kAltId))
            modifiers_ |= altModifier;
        else
            break;
        token = readToken(in);
    }
    // A single character stands for its own code, which also lets "+" be a key: "Ctrl++" splits
    // into "Ctrl+" and "+".
    if (token.size() == 1) {
        const int32_t code = static_cast<unsigned char>(token[0]);
        if (!isPrintable(code)) return false;
        key_ = code;
        return true;
    }
    // The text ended after a modifier or was empty from the start, so there is no key.
    if (token.empty()) return false;
    // English and localised names are both accepted, so text written by toText() in either form
    // can be read back.
    for (const HotkeyKeyName& row : kKeyNames) {
        if (equalsNoCase(token, row.englishName) || equalsNoCase(token, istring(row.stringId))) {
            key_ = row.key;
            return true;
        }
    }
    return false;
}

bool Hotkey::parse(std::string_view text) {
    std::istringstream in{std::string(text)};
    return parse(in);
}

bool Hotkey::matches(const KeyEvent& event) const {
    if (!isValid()) return false;
    if (event.message != kKeyDownMessage && event.message != kSysKeyDownMessage) return false;
    // Modifiers must agree exactly, not merely be included: Ctrl+F5 does not fire while Shift is
    // held as well.
    return event.virtualKey == key_ && event.altDown == hasAlt() && event.shiftDown == hasShift() &&
           event.ctrlDown == hasCtrl();
}

// ---------------------------------------------------------------------------
// HotkeyTable

HotkeyTable::HotkeyTable(HotkeyTableOwner* owner, int32_t messageId) : owner_(owner), messageId_(messageId) {
    Registry& r = registry();
    CThreadSafetyExLock guard(&r.lock, __FILE__, __LINE__);
    // Serials are handed out under the registry lock and never reused, so emplace always finds a
    // free key.
    serial_ = r.nextSerial++;
    r.tables.emplace(serial_, this);
}

// The table's own lock is released before the registry's is taken. Holding both here would reverse
// the order used by dispatchHotkey() and could deadlock with it.
HotkeyTable::~HotkeyTable() {
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        entries_.clear();
    }
    Registry& r = registry();
    CThreadSafetyExLock guard(&r.lock, __FILE__, __LINE__);
    r.tables.erase(serial_);
}

void HotkeyTable::clear() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    entries_.clear();
}

void HotkeyTable::append(const Hotkey& hotkey) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    entries_.push_back(hotkey);
}

bool HotkeyTable::findHotkey(const Hotkey& hotkey, bool remove, std::string& kind, std::string& name) {
    // An empty hotkey is no key anybody holds; without this test it would
    // "find" the first entry without a hotkey.
    if (!hotkey.isValid()) return false;
    bool found = false;
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i] != hotkey) continue;
            found = true;
            // The entry is emptied, not erased, because positions identify entries to the owner
            // and to the message sink; erasing would shift all later ones. A removal leaves kind
            // and name untouched, as does a table without an owner. Otherwise the owner fills them
            // while the table's lock is held.
            if (remove)
                entries_[i].reset();
            else if (owner_)
                owner_->describeHotkey(*this, i, kind, name);
            break;
        }
    }
    // The engine is told after the table's lock is released, so its callback does not run under
    // that lock.
    if (found && remove) {
        if (IHotkeyEngineNotify* notify = engineNotify.load()) {
            // The removal stands whatever the engine says.
            try {
                notify->postEngineFlag(true);
            } catch (const std::exception& e) {
                notify->showErrorNotification(istring(kCantDeleteId), e.what());
            }
        }
    }
    return found;
}

HotkeyTableOwner* HotkeyTable::getOwner() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return owner_;
}

int32_t HotkeyTable::getMessageId() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return messageId_;
}

size_t HotkeyTable::size() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return entries_.size();
}

Hotkey& HotkeyTable::entryAt(size_t index) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return entries_.at(index);
}

// Returns a copy made under the lock, so later changes to the table do not affect it. An index
// past the end throws std::out_of_range.
Hotkey HotkeyTable::getEntry(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return entries_.at(index);
}

// Finds the first matching entry, in table creation order and then by position, and posts its
// table's message number with that position. Returns whether the event was consumed; while hotkeys
// are suspended nothing matches.
bool HotkeyTable::dispatchHotkey(const KeyEvent& event, IHotkeyMessageSink& sink) {
    if (!areHotkeysEnabled()) return false;
    bool found = false;
    int32_t messageId = 0;
    size_t index = 0;
    {
        Registry& r = registry();
        CThreadSafetyExSharedLock registryGuard(&r.lock, __FILE__, __LINE__);
        for (const auto& [serial, table] : r.tables) {
            // Editing copies of a list carry no owner and post nothing.
            if (!table->owner_) continue;
            CThreadSafetyExSharedLock tableGuard(&table->lock_, __FILE__, __LINE__);
            for (size_t i = 0; i < table->entries_.size(); ++i) {
                if (table->entries_[i].matches(event)) {
                    // The result is copied into locals because the table may be gone once the
                    // locks are released.
                    found = true;
                    messageId = table->messageId_;
                    index = i;
                    break;
                }
            }
            // The inner break leaves only the entry loop; this one ends the walk so that a single
            // event posts at most one message.
            if (found) break;
        }
    }
    // Posted after the locks are gone: the sink belongs to the GUI.
    if (found) sink.postHotkeyMessage(messageId, index);
    return found;
}

// Stops at the first table that holds the hotkey, so with remove set one call empties at most one
// entry. The registry lock stays held throughout, which keeps the tables alive while they are
// searched.
bool HotkeyTable::findGlobalHotkey(const Hotkey& hotkey, const HotkeyTable* skip, bool remove, std::string& kind,
                                   std::string& name) {
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock, __FILE__, __LINE__);
    for (const auto& [serial, table] : r.tables) {
        // Passing null for skip leaves out no table, since the registry holds no null pointers.
        if (table == skip || !table->owner_) continue;
        if (table->findHotkey(hotkey, remove, kind, name)) return true;
    }
    return false;
}

// Each call needs its own resumeHotkeys(): after two suspensions and one resume the count is 1 and
// hotkeys are still off.
void HotkeyTable::suspendHotkeys() { ++hotkeySuspensions; }

void HotkeyTable::resumeHotkeys() {
    // A resume without its suspend must not leave them off for good.
    int now = hotkeySuspensions.load();
    // A failed exchange reloads now, so the test against zero is repeated with the current count
    // and concurrent resumes cannot push it below zero.
    while (now > 0 && !hotkeySuspensions.compare_exchange_weak(now, now - 1)) {
    }
}


bool HotkeyTable::areHotkeysEnabled() { return hotkeySuspensions.load() == 0; }

// Replaces the previous receiver for all tables; null turns the notification off. The pointer is
// only borrowed, so the receiver must stay alive while it is set.
void HotkeyTable::setEngineNotify(IHotkeyEngineNotify* notify) { engineNotify.store(notify); }

}  // namespace win32tools
