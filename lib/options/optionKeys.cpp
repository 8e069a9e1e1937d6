// Reading and writing the keys of a table-described option section.

#include "options/optionKeys.h"

#include "config/store.h"
#include "options/istring.h"

#include <sstream>

namespace options {

namespace {

// Any run of whitespace separates words, so leading, trailing and doubled blanks give no empty
// entry. The set sorts and drops repeats: "b a  b" becomes {a, b}, and empty text becomes an empty
// set.
std::set<std::string> splitWords(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

// Undoes splitWords for words without whitespace; a word holding a blank would be read back as
// two. Equal sets give the same text because a set iterates in sorted order.
std::string joinWords(const std::set<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

// Keeps the lock by reference and the definitions by pointer, so both must outlive the table, and
// defs must have at least count entries. Each value starts as its default, so the getters are
// usable before the first read.
KeyTable::KeyTable(CThreadSafetyEx& lock, const KeyDef* defs, size_t count) : lock_(lock), defs_(defs) {
    values_.reserve(count);
    for (size_t i = 0; i < count; ++i) values_.push_back(KeyValue());
    for (size_t i = 0; i < count; ++i) values_[i] = defaultValue(i);
}

size_t KeyTable::find(std::string_view name) const {
    for (size_t i = 0; i < values_.size(); ++i)
        if (name == defs_[i].name) return i;
    return values_.size();
}

KeyValue KeyTable::defaultValue(size_t index) const {
    const KeyDef& d = defs_[index];
    KeyValue value;
    // Here number is a string id, not a value, so the function returns before copying it and
    // value.number stays 0.
    if (d.flags & kKeyStringId) {
        value.text = internal::istring(static_cast<int32_t>(d.number));
        return value;
    }
    value.number = d.number;
    // The text may be null, and assigning a null pointer to a std::string is undefined.
    if (d.text) value.text = d.text;
    if (d.type == KeyType::Set && d.text) value.set = splitWords(d.text);
    return value;
}

void KeyTable::read(const config::StoreSection* section) {
    for (size_t i = 0; i < values_.size(); ++i) {
        const KeyDef& d = defs_[i];
        KeyValue value = defaultValue(i);
        if (section) {
            switch (d.type) {
                case KeyType::Bool:
                    // Folds every nonzero number to 1, the form setBool stores, so a stored 5
                    // compares equal to true as KeyValue.
                    value.number = section->getInt(d.name, static_cast<int32_t>(d.number)) != 0 ? 1 : 0;
                    break;
                case KeyType::Int:
                    value.number = (d.flags & kKeyRange)
                                       ? section->getIntInRange(d.name, static_cast<int32_t>(d.number), d.min, d.max)
                                       : section->getInt(d.name, static_cast<int32_t>(d.number));
                    break;
                case KeyType::Int64:
                    value.number = section->getInt64(d.name, d.number);
                    break;
                case KeyType::String:
                    // Falls back to value.text rather than d.text, because a default given by
                    // string id exists only in the former.
                    value.text = section->getString(d.name, value.text);
                    break;
                case KeyType::Path: {
                    tools::Path path = section->getPath(d.name, tools::Path(value.text));
                    path.removeTrailingSlashes();
                    value.text = path.str();
                    break;
                }
                case KeyType::Set:
                    // A key that is present but empty means an empty set, while a missing key
                    // keeps the default words. Asking for the text alone could not tell the two
                    // apart.
                    if (section->hasKey(d.name)) value.set = splitWords(section->getString(d.name, std::string()));
                    break;
            }
        }
        values_[i] = std::move(value);
    }
}

void KeyTable::write(config::StoreSection& section) const {
    for (size_t i = 0; i < values_.size(); ++i) {
        const KeyDef& d = defs_[i];
        // Skipping the key leaves whatever the store holds for it untouched.
        if (d.flags & kKeyReadOnly) continue;
        const KeyValue& value = values_[i];
        switch (d.type) {
            case KeyType::Bool:
                section.setBool(d.name, value.number != 0);
                break;
            case KeyType::Int:
                section.setInt(d.name, static_cast<int32_t>(value.number));
                break;
            case KeyType::Int64:
                section.setInt64(d.name, value.number);
                break;
            case KeyType::String:
                section.setVal(d.name, value.text);
                break;
            case KeyType::Path:
                section.setPath(config::kUserDataMacro, d.name, tools::Path(value.text));
                break;
            case KeyType::Set:
                // An empty set is still handed over, as empty text; leaving the key out would
                // bring the default back at the next read.
                section.setVal(d.name, joinWords(value.set));
                break;
        }
    }
}

// Returns a copy made under the shared lock, so the caller needs no lock afterwards. As in the
// other accessors, the index is not checked and must be below size().
KeyValue KeyTable::value(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return values_[index];
}

// The getters pick a field without looking at the key's type, so the caller must match the two;
// the accessor macros do this by kind.
bool KeyTable::getBool(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return values_[index].number != 0;
}

int32_t KeyTable::getInt(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return static_cast<int32_t>(values_[index].number);
}

int64_t KeyTable::getInt64(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return values_[index].number;
}

std::string KeyTable::getString(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return values_[index].text;
}

tools::Path KeyTable::getPath(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return tools::Path(values_[index].text);
}

std::set<std::string> KeyTable::getSet(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return values_[index].set;
}

void KeyTable::setBool(size_t index, bool value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    values_[index].number = value ? 1 : 0;
}

// No range is applied here. A value outside min..max is kept and written, and with kKeyRange the
// next read turns it into the default.
void KeyTable::setInt(size_t index, int32_t value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    values_[index].number = value;
}

void KeyTable::setInt64(size_t index, int64_t value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    values_[index].number = value;
}

void KeyTable::setString(size_t index, const std::string& value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    values_[index].text = value;
}

void KeyTable::setPath(size_t index, const tools::Path& value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    values_[index].text = value.str();
}

// Replaces only the set; the text field of a Set key goes on holding its default words.
void KeyTable::setSet(size_t index, const std::set<std::string>& value) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    values_[index].set = value;
}

}  // namespace options
