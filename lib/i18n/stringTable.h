#pragma once
// The program's own string table: every module's built-in texts, in one id
// space, registered by the generated table of each module before main runs.

#include <cstdint>
#include <span>
#include <string>

namespace i18n {

struct StringTableEntry {
    int32_t id;
    const char* text;
};

// Adds a table; entries must outlive the process (static arrays).
void registerStringTable(std::span<const StringTableEntry> entries);

// The built-in text of id; false when no table holds it.
bool findBuiltInString(int32_t id, std::string& text);

class StringTableRegistration {
public:
    explicit StringTableRegistration(std::span<const StringTableEntry> entries) { registerStringTable(entries); }
};

}  // namespace i18n
