#pragma once
// Keys of an option section described by a table: name, type, default and
// accepted range, read from and written to one store section in table
// order. The section classes declare their keys once in an X-macro list,
// which gives the table, an index per key and a getter and a setter per
// key over the section's own lock.

#include "misc/threadSafety.h"
#include "tools/path.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config {
class StoreSection;
}

namespace options {

enum class KeyType : uint8_t { Bool, Int, Int64, String, Path, Set };

inline constexpr uint8_t kKeyRange = 0x01;     // integers outside min..max load as the default
inline constexpr uint8_t kKeyReadOnly = 0x02;  // read, never written
inline constexpr uint8_t kKeyStringId = 0x04;  // the text default is the string of id `number`

struct KeyDef {
    const char* name;
    KeyType type;
    int64_t number;    // the default of numbers and booleans; a string id with kKeyStringId
    const char* text;  // the default of texts, paths and sets (blank-separated)
    int32_t min;
    int32_t max;
    uint8_t flags;
};

struct KeyValue {
    int64_t number = 0;
    std::string text;
    std::set<std::string> set;
    bool operator==(const KeyValue& other) const = default;
};

// The values of one section's keys. Reads and writes of whole tables are
// done by the section under its locks; the typed accessors lock themselves.
class KeyTable {
public:
    KeyTable(CThreadSafetyEx& lock, const KeyDef* defs, size_t count);

    size_t size() const { return values_.size(); }
    const KeyDef& def(size_t index) const { return defs_[index]; }
    // The index of the key, or size() when the table has no such key.
    size_t find(std::string_view name) const;
    KeyValue defaultValue(size_t index) const;

    // The caller holds the section's lock exclusively; a null section
    // loads every default.
    void read(const config::StoreSection* section);
    // The caller holds the section's lock (shared is enough).
    void write(config::StoreSection& section) const;

    KeyValue value(size_t index) const;
    bool getBool(size_t index) const;
    int32_t getInt(size_t index) const;
    int64_t getInt64(size_t index) const;
    std::string getString(size_t index) const;
    tools::Path getPath(size_t index) const;
    std::set<std::string> getSet(size_t index) const;
    void setBool(size_t index, bool value);
    void setInt(size_t index, int32_t value);
    void setInt64(size_t index, int64_t value);
    void setString(size_t index, const std::string& value);
    void setPath(size_t index, const tools::Path& value);
    void setSet(size_t index, const std::set<std::string>& value);

private:
    CThreadSafetyEx& lock_;
    const KeyDef* defs_;
    std::vector<KeyValue> values_;
};

// The value types of the accessors, by kind.
using KeyKind_Bool = bool;
using KeyKind_Int = int32_t;
using KeyKind_RoInt = int32_t;
using KeyKind_Int64 = int64_t;
using KeyKind_String = std::string;
using KeyKind_Path = tools::Path;
using KeyKind_Set = std::set<std::string>;

}  // namespace options

// X(kind, Name, number, text, min, max, flags): kind is one of Bool, Int,
// RoInt (an integer that is read but never written), Int64, String, Path,
// Set.
#define OPTIONS_KEY_INDEX(kind, Name, ...) k##Name,
#define OPTIONS_KEY_TYPE_Bool ::options::KeyType::Bool
#define OPTIONS_KEY_TYPE_Int ::options::KeyType::Int
#define OPTIONS_KEY_TYPE_RoInt ::options::KeyType::Int
#define OPTIONS_KEY_TYPE_Int64 ::options::KeyType::Int64
#define OPTIONS_KEY_TYPE_String ::options::KeyType::String
#define OPTIONS_KEY_TYPE_Path ::options::KeyType::Path
#define OPTIONS_KEY_TYPE_Set ::options::KeyType::Set
#define OPTIONS_KEY_FLAGS_Bool 0
#define OPTIONS_KEY_FLAGS_Int 0
#define OPTIONS_KEY_FLAGS_RoInt ::options::kKeyReadOnly
#define OPTIONS_KEY_FLAGS_Int64 0
#define OPTIONS_KEY_FLAGS_String 0
#define OPTIONS_KEY_FLAGS_Path 0
#define OPTIONS_KEY_FLAGS_Set 0
#define OPTIONS_KEY_DEF(kind, Name, number, text, min, max, flags) \
    {#Name, OPTIONS_KEY_TYPE_##kind, number, text, min, max, static_cast<uint8_t>((flags) | OPTIONS_KEY_FLAGS_##kind)},
#define OPTIONS_KEY_GET_Bool(Name) keys_.getBool(k##Name)
#define OPTIONS_KEY_GET_Int(Name) keys_.getInt(k##Name)
#define OPTIONS_KEY_GET_RoInt(Name) keys_.getInt(k##Name)
#define OPTIONS_KEY_GET_Int64(Name) keys_.getInt64(k##Name)
#define OPTIONS_KEY_GET_String(Name) keys_.getString(k##Name)
#define OPTIONS_KEY_GET_Path(Name) keys_.getPath(k##Name)
#define OPTIONS_KEY_GET_Set(Name) keys_.getSet(k##Name)
#define OPTIONS_KEY_SET_Bool(Name) \
    void set##Name(bool value) { keys_.setBool(k##Name, value); }
#define OPTIONS_KEY_SET_Int(Name) \
    void set##Name(int32_t value) { keys_.setInt(k##Name, value); }
#define OPTIONS_KEY_SET_RoInt(Name)
#define OPTIONS_KEY_SET_Int64(Name) \
    void set##Name(int64_t value) { keys_.setInt64(k##Name, value); }
#define OPTIONS_KEY_SET_String(Name) \
    void set##Name(const std::string& value) { keys_.setString(k##Name, value); }
#define OPTIONS_KEY_SET_Path(Name) \
    void set##Name(const tools::Path& value) { keys_.setPath(k##Name, value); }
#define OPTIONS_KEY_SET_Set(Name) \
    void set##Name(const std::set<std::string>& value) { keys_.setSet(k##Name, value); }
#define OPTIONS_KEY_ACCESSORS(kind, Name, ...)                                           \
    ::options::KeyKind_##kind get##Name() const { return OPTIONS_KEY_GET_##kind(Name); } \
    OPTIONS_KEY_SET_##kind(Name)

// In a section class: the key indexes, the accessors and the table.
#define OPTIONS_DECLARE_KEYS(LIST)                                \
public:                                                           \
    enum KeyIndex : size_t { LIST(OPTIONS_KEY_INDEX) kKeyCount }; \
    LIST(OPTIONS_KEY_ACCESSORS)                                   \
    static const ::options::KeyDef kKeyDefs[];                    \
    const ::options::KeyTable& keyTable() const { return keys_; } \
    ::options::KeyTable& keyTable() { return keys_; }

#define OPTIONS_DEFINE_KEYS(Class, LIST) const ::options::KeyDef Class::kKeyDefs[] = {LIST(OPTIONS_KEY_DEF)};
