// The typed accessors of the configuration store: numbers, flags, lists,
// numbered keys, URLs, paths with path macros and enciphered strings, each
// on a section, on a store with a section path, and on a section that may
// be none.

#include "config/pathMacros.h"
#include "config/secureString.h"
#include "config/store.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <system_error>

namespace config {

namespace {

// One switch for the whole process: setCheckStringValsForPaths sets it and checkedString reads it.
// The relaxed read is enough because no other data is published through the flag.
std::atomic<bool> checkStringValsForPaths{false};

constexpr const char* kDebugSection = "Debug";

// A plain comparison keeps the locale out, and it is defined for negative char values too, which
// std::isdigit is not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stream extraction of an integer in the C locale: leading blanks, an
// optional sign, digits; text after the number is ignored. No number, or
// one out of the type's range, gives nothing.
template <class T>
bool parseInteger(const detail::Value* stored, T& value) {
    // No stored value means that the key is absent. The functions below report this as false, like
    // an unreadable number, so a getter needs just one path to its default.
    if (!stored) return false;
    const std::string_view text = stored->view();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && misc::isSpaceChar(*p)) ++p;
    // std::from_chars does not accept a plus sign, so it is skipped here: "+4" reads as 4.
    if (p < end && *p == '+') ++p;
    if (p < end && *p == '-') {
        // A stream would read "-3" into a 32-bit unsigned type as 4294967293; here it gives
        // nothing, and the getter returns its default.
        if (std::numeric_limits<T>::is_signed == false) return false;  // no wrap-around of negatives
        // The bound is tested before the next character is looked at; a lone "-" ends here.
        if (p + 1 >= end || !isDigit(p[1])) return false;
    } else if (p >= end || !isDigit(*p)) {
        return false;
    }
    T parsed{};
    // Does not depend on the locale and stops at the first character that does not fit, so "7
    // apples" gives 7. A number too large for T, such as 4294967296 for 32 bits, comes back as an
    // error and not as a wrapped value.
    auto [next, ec] = std::from_chars(p, end, parsed);
    (void)next;
    if (ec != std::errc()) return false;
    // The output is written on success alone, so a caller's value is untouched after a failure.
    value = parsed;
    return true;
}

// The float syntax of stream extraction; "inf" and "nan" are no numbers.
bool parseFloat(const detail::Value* stored, float& value) {
    if (!stored) return false;
    const std::string_view text = stored->view();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && misc::isSpaceChar(*p)) ++p;
    // q marks the first character after the sign and serves the check below. p moves past a plus,
    // which std::from_chars refuses, but stays on a minus, which it needs to see.
    const char* q = p;
    if (p < end && *p == '+')
        q = ++p;
    else if (p < end && *p == '-')
        q = p + 1;
    // A digit, or a point with a digit after it, must follow the sign: ".5" passes and "." does
    // not. Without this check std::from_chars would accept "inf" and "nan".
    if (q >= end || !(isDigit(*q) || (*q == '.' && q + 1 < end && isDigit(q[1])))) return false;
    float parsed = 0;
    // The decimal sign is a point in any locale, so "2,5" stops at the comma and gives 2. "1e999"
    // is out of range and is reported as an error.
    auto [next, ec] = std::from_chars(p, end, parsed, std::chars_format::general);
    (void)next;
    if (ec != std::errc()) return false;
    value = parsed;
    return true;
}

std::string floatText(float value, int precision) {
    // Zero is written without decimals whatever the precision. Negative zero compares equal to
    // zero, so it loses its sign here.
    if (value == 0.0f) return "0";
    char buffer[64];
    // A positive precision sets the digits after the point, 2.5 with 2 giving "2.50". Otherwise
    // six significant digits are used, with an exponent where that form calls for one: 1234567
    // becomes "1.23457e+06". Neither form depends on the locale.
    auto result = precision > 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision)
                                : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

// Every piece between delimiters, untrimmed, empty pieces kept; an empty
// text gives none.
template <class Add>
void splitAt(const detail::Value* stored, char delimiter, Add add) {
    if (!stored) return;
    const std::string_view text = stored->view();
    if (text.empty()) return;
    size_t start = 0;
    for (;;) {
        // For "a b  c" split at blanks the delimiters are found at 1, 3 and 4, which gives "a",
        // "b", an empty piece and "c". If the text ends with the delimiter, start equals its
        // length; the search then finds nothing and the last piece is empty.
        size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            add(std::string(text.substr(start)));
            return;
        }
        add(std::string(text.substr(start, at - start)));
        start = at + 1;
    }
}

template <class Container>
std::string joined(const Container& values, char delimiter) {
    std::string out;
    // Testing out for emptiness instead would lose the delimiter after an empty first element: an
    // empty string and "a" must give ",a". No elements and one empty element both give an empty
    // text.
    bool first = true;
    for (const auto& value : values) {
        if (!first) out += delimiter;
        out += value;
        first = false;
    }
    return out;
}

std::string numbered(const std::string& prefix, int n) { return prefix + std::to_string(n); }

// Makes a path that is read as a plain string show up: such a reader would get an unexpanded
// macro, or miss the handling in getPath. The marked text is a returned copy; the stored value
// does not change.
std::string checkedString(std::string text) {
    if (checkStringValsForPaths.load(std::memory_order_relaxed) && !text.empty() &&
        (text.compare(0, 2, "{:") == 0 || isAbsolutePath(text)))
        return "Unexpected file path: " + text;
    return text;
}

// Finds a section below the root without taking the lock again (the caller
// holds it).
StoreSection* findLocked(StoreSection* root, std::string_view path) {
    StoreSection* section = root;
    // Tells an empty path from a found section. A path without a name, such as "" or "/", gives
    // null and not the root.
    bool any = false;
    size_t start = 0;
    // The last part has no slash after it, so slash becomes the length and start ends up one past
    // it, which ends the loop. A missing child makes section null and ends it early.
    while (start <= path.size() && section) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = misc::trimmedRef(path.substr(start, slash - start));
        // Empty parts are skipped, so "a//b" finds the same section as "a/b".
        if (!part.empty()) {
            section = section->findChild(part);
            any = true;
        }
        start = slash + 1;
    }
    return any ? section : nullptr;
}

// The exclusive lock and one save token for a batch of changes: the lock
// goes first at the end, then the token, which may save once.
class Batch {
public:
    explicit Batch(Store& store) : token_(store), guard_(&store.lock(), __FILE__, __LINE__) {}

private:
    // Members are destroyed in reverse order of declaration. Swapping these two would let the
    // token go, and perhaps save, while the exclusive lock is still held.
    ScopedDeferSave token_;
    CThreadSafetyExLock guard_;
};

}  // namespace

// ---- on a section -------------------------------------------------------------

int32_t StoreSection::getInt(std::string_view key, int32_t defaultValue) const {
    // The lock is held until parsing is done, because timedFind returns a pointer to the value
    // inside the store and not a copy.
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    int32_t value = defaultValue;
    return parseInteger(timedFind(key), value) ? value : defaultValue;
}

int32_t StoreSection::getIntInRange(std::string_view key, int32_t defaultValue, int32_t minValue,
                                    int32_t maxValue) const {
    // The default is returned as given, without a range check, so a caller may pass one outside
    // the range to recognise a bad value.
    const int32_t value = getInt(key, defaultValue);
    return value < minValue || value > maxValue ? defaultValue : value;
}

uint32_t StoreSection::getULong(std::string_view key, uint32_t defaultValue) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    uint32_t value = defaultValue;
    return parseInteger(timedFind(key), value) ? value : defaultValue;
}

int64_t StoreSection::getInt64(std::string_view key, int64_t defaultValue) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    int64_t value = defaultValue;
    return parseInteger(timedFind(key), value) ? value : defaultValue;
}

float StoreSection::getFloat(std::string_view key, float defaultValue) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    float value = defaultValue;
    return parseFloat(timedFind(key), value) ? value : defaultValue;
}

// Anything that reads as an integer other than zero is true. Text that is no number, such as
// "yes", gives the default and not false.
bool StoreSection::getBool(std::string_view key, bool defaultValue) const {
    return getInt(key, defaultValue ? 1 : 0) != 0;
}

// The check sees the result of getVal, so a default that looks like a path is marked as well.
std::string StoreSection::getString(std::string_view key, const std::string& defaultValue, bool trim) const {
    return checkedString(getVal(key, trim, defaultValue));
}

std::string StoreSection::getSecureString(std::string_view key, const std::string& defaultValue) const {
    std::string stored = getVal(key, false, std::string());
    // An absent key and an empty value both give the default. A value that is present but cannot
    // be deciphered does not; the caller gets what decodeSecureString returns for it.
    if (stored.empty()) return defaultValue;
    return decodeSecureString(stored);
}

std::string StoreSection::getUrl(std::string_view key, const std::string& defaultUrl) const {
    std::string text = getVal(key, true, std::string());
    // The text is trimmed first, so a value of blanks counts as not set. The form of the address
    // is not checked.
    return text.empty() ? defaultUrl : text;
}

// The counterpart of setPath: macros are expanded at reading time, so a stored path follows its
// folder when the macro is registered for another one. A blank value gives the default, which is
// not expanded.
tools::Path StoreSection::getPath(std::string_view key, const tools::Path& defaultPath) const {
    std::string text = getVal(key, true, std::string());
    if (text.empty()) return defaultPath;
    return tools::Path(expandEmbeddedMacro(text));
}

// For integers std::to_string writes no separators between groups of digits, whatever the locale,
// so the parser above can read the result back.
void StoreSection::setInt(std::string_view key, int32_t value) { setVal(key, std::to_string(value)); }
void StoreSection::setULong(std::string_view key, uint32_t value) { setVal(key, std::to_string(value)); }
void StoreSection::setInt64(std::string_view key, int64_t value) { setVal(key, std::to_string(value)); }
void StoreSection::setFloat(std::string_view key, float value, int precision) {
    setVal(key, floatText(value, precision));
}
void StoreSection::setBool(std::string_view key, bool value) { setVal(key, value ? "1" : "0"); }

void StoreSection::setSecureString(std::string_view key, const std::string& value) {
    // An empty string is stored as an empty value, which getSecureString then answers with its
    // default.
    setVal(key, value.empty() ? std::string() : encodeSecureString(value));
}

// Stores the path with a macro in place of a known folder. A command such as "/opt/Rivno/bin/tool"
// in quotes with arguments after it is handled too: begin is moved past the blanks and the opening
// quote, makeMacroPath sees the text from there on, and the skipped part is put back in front. If
// no folder matches, the text is stored unchanged.
void StoreSection::setPath(const char* preferredMacro, std::string_view key, const tools::Path& path) {
    const std::string& text = path.str();
    size_t begin = 0;
    while (begin < text.size() && misc::isSpaceChar(text[begin])) ++begin;
    if (begin < text.size() && text[begin] == '"') {
        ++begin;
        while (begin < text.size() && misc::isSpaceChar(text[begin])) ++begin;
    }
    std::string abbreviated;
    if (makeMacroPath(preferredMacro, abbreviated, text.substr(begin)))
        setVal(key, text.substr(0, begin) + abbreviated);
    else
        setVal(key, text);
}

void StoreSection::getSplitStringVector(std::string_view key, char delimiter, bool clear,
                                        std::vector<std::string>& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    // With clear false the pieces are added to what is there. An absent or empty value adds none,
    // so after clearing the output is empty.
    if (clear) out.clear();
    splitAt(timedFind(key), delimiter, [&](std::string piece) { out.push_back(std::move(piece)); });
}

void StoreSection::getSplitStringSet(std::string_view key, char delimiter, bool clear,
                                     std::set<std::string>& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    if (clear) out.clear();
    // Repeated pieces fall together, and the order in the value is lost.
    splitAt(timedFind(key), delimiter, [&](std::string piece) { out.insert(std::move(piece)); });
}

void StoreSection::getSplitStringNoCaseSet(std::string_view key, char delimiter, bool clear,
                                           NoCaseStringSet& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    if (clear) out.clear();
    splitAt(timedFind(key), delimiter, [&](std::string piece) { out.insert(std::move(piece)); });
}

void StoreSection::setJoinedStringVector(std::string_view key, const std::vector<std::string>& values,
                                         char delimiter) {
    // Elements are not escaped, so one that contains the delimiter comes back as several pieces.
    // The caller has to choose a delimiter that its values do not use.
    setVal(key, joined(values, delimiter));
}

void StoreSection::setJoinedStringSet(std::string_view key, const std::set<std::string>& values, char delimiter) {
    setVal(key, joined(values, delimiter));
}

void StoreSection::setJoinedStringNoCaseSet(std::string_view key, const NoCaseStringSet& values, char delimiter) {
    setVal(key, joined(values, delimiter));
}

void StoreSection::getNumberedVals(const std::string& prefix, std::vector<std::string>& out) const {
    // Held over the whole loop, so that no writer can change the list between two numbers.
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    // The list has no stored length; it ends at the first number that is absent or blank after
    // trimming. With X1 "a", X2 blank and X3 "c" the result is "a" alone. The output is not
    // cleared, so values are added to it.
    for (int n = 1;; ++n) {
        std::string value = getString(numbered(prefix, n), std::string(), true);
        if (value.empty()) return;
        out.push_back(std::move(value));
    }
}

void StoreSection::getNumberedValSet(const std::string& prefix, std::set<std::string>& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    for (int n = 1;; ++n) {
        std::string value = getString(numbered(prefix, n), std::string(), true);
        if (value.empty()) return;
        out.insert(std::move(value));
    }
}

void StoreSection::getNumberedValNoCaseSet(const std::string& prefix, int first, bool trim,
                                           NoCaseStringSet& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    // Starts at the given number, for lists that do not begin at 1. Without trimming a value of
    // blanks counts as an element and does not end the list.
    for (int n = first;; ++n) {
        std::string value = getString(numbered(prefix, n), std::string(), trim);
        if (value.empty()) return;
        out.insert(std::move(value));
    }
}

// The caller must hold the exclusive lock. With X1 "a", X2 empty and X3 "c", stopAtEmpty removes
// X1 alone, while without it all three go. In both cases the first absent number ends the loop.
void StoreSection::deleteNumberedKeysLocked(const std::string& prefix, int first, bool stopAtEmpty) {
    for (int n = first;; ++n) {
        const std::string key = numbered(prefix, n);
        const detail::Value* value = findValue(key);
        // The value is not used after this test; deleteKey below ends its life.
        if (!value || (stopAtEmpty && misc::trimmedRef(*value).empty())) return;
        deleteKey(key);
    }
}

void StoreSection::deleteNumberedKeys(const std::string& prefix, int first) {
    // Deletes the part of the list that the getters would return, and stops where they stop.
    Batch batch(*store_);
    deleteNumberedKeysLocked(prefix, first, true);
}

// The writers also remove old keys behind an empty one: left in place they
// would join the new list once the gap is filled.
void StoreSection::setNumberedVals(const std::string& prefix, const std::vector<std::string>& values) {
    // The batch covers deleting and writing, so other threads see either the old list or the new
    // one, and at most one save follows instead of one for each key.
    Batch batch(*store_);
    deleteNumberedKeysLocked(prefix, 1, false);
    int n = 1;
    // An empty element is stored as well, and it ends the list for a reader that comes to it.
    for (const std::string& value : values) setVal(numbered(prefix, n++), value);
}

void StoreSection::setNumberedValSet(const std::string& prefix, const std::set<std::string>& values) {
    Batch batch(*store_);
    deleteNumberedKeysLocked(prefix, 1, false);
    int n = 1;
    // Numbers follow the order of the set, so adding one element can renumber those after it.
    for (const std::string& value : values) setVal(numbered(prefix, n++), value);
}

void StoreSection::setNumberedValNoCaseSet(const std::string& prefix, int first, const NoCaseStringSet& values) {
    Batch batch(*store_);
    // Keys numbered below first are left as they are.
    deleteNumberedKeysLocked(prefix, first, false);
    int n = first;
    for (const std::string& value : values) setVal(numbered(prefix, n++), value);
}

void StoreSection::getNumberedPaths(const std::string& prefix, std::vector<tools::Path>& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    for (int n = 1;; ++n) {
        // The empty default path stands for an absent or blank key and ends the list.
        tools::Path path = getPath(numbered(prefix, n), tools::Path());
        if (path.isEmpty()) return;
        out.push_back(std::move(path));
    }
}

void StoreSection::getNumberedPathSet(const std::string& prefix, std::set<tools::Path>& out) const {
    CThreadSafetyExSharedLock guard(&store_->lock(), __FILE__, __LINE__);
    for (int n = 1;; ++n) {
        tools::Path path = getPath(numbered(prefix, n), tools::Path());
        if (path.isEmpty()) return;
        out.insert(std::move(path));
    }
}

void StoreSection::setNumberedPaths(const std::string& prefix, const std::vector<tools::Path>& paths) {
    Batch batch(*store_);
    deleteNumberedKeysLocked(prefix, 1, false);
    int n = 1;
    // Paths go through setPath and not setVal, so that a folder with a macro is abbreviated. The
    // user data macro is the first choice when several folders match.
    for (const tools::Path& path : paths) setPath(kUserDataMacro, numbered(prefix, n++), path);
}

void StoreSection::setNumberedPathSet(const std::string& prefix, const std::set<tools::Path>& paths) {
    Batch batch(*store_);
    deleteNumberedKeysLocked(prefix, 1, false);
    int n = 1;
    // Unlike the list form, the set form prefers the local data macro.
    for (const tools::Path& path : paths) setPath(kUserLocalDataMacro, numbered(prefix, n++), path);
}

void StoreSection::deleteNumberedSections(const std::string& prefix, const std::string& keyName) {
    Batch batch(*store_);
    for (int n = 1;; ++n) {
        const std::string name = numbered(prefix, n);
        StoreSection* child = findChild(name);
        // A section belongs to the run if its keyName value is not blank. The first missing or
        // unnamed one ends the run, and sections with higher numbers stay.
        if (!child || child->getVal(keyName, true, std::string()).empty()) return;
        deleteSection(name);
    }
}

// ---- on a store ---------------------------------------------------------------

std::string Store::getString(std::string_view section, std::string_view key, const std::string& defaultValue,
                             bool trim) {
    // One lock covers both the lookup and the read, so the section cannot be deleted between the
    // two. The lookup creates nothing: a missing section gives the default.
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), section);
    return s ? s->getString(key, defaultValue, trim) : defaultValue;
}

int32_t Store::getInt(std::string_view section, std::string_view key, int32_t defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), section);
    if (!s) return defaultValue;
    int32_t value = defaultValue;
    // Parses here instead of calling the section's getInt, which would take the lock a second
    // time.
    return parseInteger(s->timedFind(key), value) ? value : defaultValue;
}

int32_t Store::getIntInRange(std::string_view section, std::string_view key, int32_t defaultValue, int32_t minValue,
                             int32_t maxValue) {
    const int32_t value = getInt(section, key, defaultValue);
    return value < minValue || value > maxValue ? defaultValue : value;
}

uint32_t Store::getULong(std::string_view section, std::string_view key, uint32_t defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), section);
    // The section's getter takes the same lock again, so one thread must be able to hold the
    // shared lock twice. The other getters that pass on to a section rely on this too.
    return s ? s->getULong(key, defaultValue) : defaultValue;
}

int64_t Store::getInt64(std::string_view section, std::string_view key, int64_t defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), section);
    return s ? s->getInt64(key, defaultValue) : defaultValue;
}

float Store::getFloat(std::string_view section, std::string_view key, float defaultValue) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), section);
    return s ? s->getFloat(key, defaultValue) : defaultValue;
}

bool Store::getBool(std::string_view section, std::string_view key, bool defaultValue) {
    return getInt(section, key, defaultValue ? 1 : 0) != 0;
}

tools::Path Store::getPath(std::string_view section, std::string_view key, const tools::Path& defaultPath) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), section);
    return s ? s->getPath(key, defaultPath) : defaultPath;
}

void Store::getSplitStringVector(std::string_view section, std::string_view key, char delimiter, bool clear,
                                 std::vector<std::string>& out) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // A missing section must act like a missing key: clear is still obeyed, so the caller does not
    // keep old pieces.
    if (StoreSection* s = findLocked(root_.get(), section))
        s->getSplitStringVector(key, delimiter, clear, out);
    else if (clear)
        out.clear();
}

void Store::getSplitStringSet(std::string_view section, std::string_view key, char delimiter, bool clear,
                              std::set<std::string>& out) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = findLocked(root_.get(), section))
        s->getSplitStringSet(key, delimiter, clear, out);
    else if (clear)
        out.clear();
}

void Store::getSplitStringNoCaseSet(std::string_view section, std::string_view key, char delimiter, bool clear,
                                    NoCaseStringSet& out) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = findLocked(root_.get(), section))
        s->getSplitStringNoCaseSet(key, delimiter, clear, out);
    else if (clear)
        out.clear();
}

void Store::setInt(std::string_view section, std::string_view key, int32_t value) {
    setVal(section, key, std::to_string(value));
}
void Store::setULong(std::string_view section, std::string_view key, uint32_t value) {
    setVal(section, key, std::to_string(value));
}
void Store::setInt64(std::string_view section, std::string_view key, int64_t value) {
    setVal(section, key, std::to_string(value));
}
void Store::setFloat(std::string_view section, std::string_view key, float value, int precision) {
    setVal(section, key, floatText(value, precision));
}
void Store::setBool(std::string_view section, std::string_view key, bool value) {
    setVal(section, key, value ? "1" : "0");
}

void Store::setPath(std::string_view section, std::string_view key, const tools::Path& path) {
    // Getting the section and writing to it happen under one exclusive lock, so no other thread
    // can remove it in between. getSection, unlike findLocked, makes a section that is not there.
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (StoreSection* s = getSection(section)) s->setPath(kUserDataMacro, key, path);
}

void Store::setJoinedStringVector(std::string_view section, std::string_view key,
                                  const std::vector<std::string>& values, char delimiter) {
    setVal(section, key, joined(values, delimiter));
}
void Store::setJoinedStringSet(std::string_view section, std::string_view key, const std::set<std::string>& values,
                               char delimiter) {
    setVal(section, key, joined(values, delimiter));
}
void Store::setJoinedStringNoCaseSet(std::string_view section, std::string_view key, const NoCaseStringSet& values,
                                     char delimiter) {
    setVal(section, key, joined(values, delimiter));
}

void Store::deleteNumberedSections(const std::string& prefix, const std::string& keyName) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    // Works on the sections directly below the root; the names take no section path.
    root_->deleteNumberedSections(prefix, keyName);
}

std::string Store::getImageBlacklistUrl(const std::string& defaultUrl) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    StoreSection* s = findLocked(root_.get(), "Config");
    // Uses the rules of getUrl: the value is trimmed, and a blank one gives the default.
    return s ? s->getUrl("ImageBlacklistUrl", defaultUrl) : defaultUrl;
}

void Store::setRssChannelUrl(const std::string& url) { setVal("Config", "RssChannelUrl", url); }

// Trimmed, and an absent key cannot be told from an empty one; getDebugStringOr takes a default
// for that case.
std::string Store::getDebugString(std::string_view key) { return getString(kDebugSection, key, std::string(), true); }

std::string Store::getDebugStringOr(std::string_view key, const std::string& defaultValue) {
    return getString(kDebugSection, key, defaultValue, true);
}

int32_t Store::getDebugInt(std::string_view key, int32_t defaultValue) {
    return getInt(kDebugSection, key, defaultValue);
}

uint32_t Store::getDebugULong(std::string_view key, uint32_t defaultValue) {
    return getULong(kDebugSection, key, defaultValue);
}

float Store::getDebugFloat(std::string_view key, float defaultValue) {
    return getFloat(kDebugSection, key, defaultValue);
}

bool Store::getDebugBool(std::string_view key, bool defaultValue) {
    return getBool(kDebugSection, key, defaultValue);
}

tools::Path Store::getDebugPath(std::string_view key, const tools::Path& defaultPath) {
    return getPath(kDebugSection, key, defaultPath);
}

// Values outside 1 to 100 give 10, so both 0 and 250 do.
int32_t Store::getMaxSavedQueryStrings() { return getIntInRange(kDebugSection, "MaxSavedQueryStrings", 10, 1, 100); }

// ---- on a section that may be none ------------------------------------------------

std::string getStringOr(const StoreSection* section, std::string_view key, bool trim, const std::string& defaultValue) {
    // Reads through getVal and so skips the check for paths that getStringValOr makes. The two
    // also take trim and the default in opposite order.
    return section ? section->getVal(key, trim, defaultValue) : defaultValue;
}

int32_t getIntOr(const StoreSection* section, std::string_view key, int32_t defaultValue) {
    return section ? section->getInt(key, defaultValue) : defaultValue;
}

int32_t getIntInRangeOr(const StoreSection* section, std::string_view key, int32_t defaultValue, int32_t minValue,
                        int32_t maxValue) {
    // Without a section the default comes back unchecked, just as it does for a value out of
    // range.
    return section ? section->getIntInRange(key, defaultValue, minValue, maxValue) : defaultValue;
}

uint32_t getULongOr(const StoreSection* section, std::string_view key, uint32_t defaultValue) {
    return section ? section->getULong(key, defaultValue) : defaultValue;
}

int64_t getInt64Or(const StoreSection* section, std::string_view key, int64_t defaultValue) {
    return section ? section->getInt64(key, defaultValue) : defaultValue;
}

float getFloatOr(const StoreSection* section, std::string_view key, float defaultValue) {
    return section ? section->getFloat(key, defaultValue) : defaultValue;
}

bool getBoolOr(const StoreSection* section, std::string_view key, bool defaultValue) {
    return section ? section->getBool(key, defaultValue) : defaultValue;
}

// Goes through getString, so a stored value that looks like a path is marked while the check is
// on.
std::string getStringValOr(const StoreSection* section, std::string_view key, const std::string& defaultValue,
                           bool trim) {
    return section ? section->getString(key, defaultValue, trim) : defaultValue;
}

std::string getSecureStringOr(const StoreSection* section, std::string_view key, const std::string& defaultValue) {
    return section ? section->getSecureString(key, defaultValue) : defaultValue;
}

std::string getUrlOr(const StoreSection* section, std::string_view key, const std::string& defaultUrl) {
    return section ? section->getUrl(key, defaultUrl) : defaultUrl;
}

tools::Path getPathOr(const StoreSection* section, std::string_view key, const tools::Path& defaultPath) {
    return section ? section->getPath(key, defaultPath) : defaultPath;
}

// Tests for the key and not its value, so an empty token counts as present.
bool hasHttpApiToken(const StoreSection* section) { return section && section->hasKey("HttpApiToken"); }

void getSplitStringVectorOr(const StoreSection* section, std::string_view key, std::vector<std::string>& out) {
    // Cleared before the test for a section, so that none leaves an empty output; the call below
    // therefore passes false. Two blanks in a row still give an empty piece.
    out.clear();
    if (section) section->getSplitStringVector(key, ' ', false, out);
}

void getSplitStringSetOr(const StoreSection* section, std::string_view key, std::set<std::string>& out) {
    out.clear();
    if (section) section->getSplitStringSet(key, ' ', false, out);
}

void getSplitStringNoCaseSetOr(const StoreSection* section, std::string_view key, NoCaseStringSet& out) {
    out.clear();
    if (section) section->getSplitStringNoCaseSet(key, ' ', false, out);
}

// Acts on later reads through getString, in all stores at once. Stored values are not touched.
void setCheckStringValsForPaths(bool on) { checkStringValsForPaths = on; }

bool isCheckStringValsForPaths() { return checkStringValsForPaths; }

}  // namespace config
