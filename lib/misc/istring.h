#pragma once
// Module string tables. Each module owns a block of 100 string ids; its
// built-in English texts live in a static table, and a translation lookup
// (installed by the localisation layer) may answer first.

#include <span>
#include <string>

namespace misc {

struct StringEntry {
    int id;
    const char* text;
};

// Answers a string id with its translated text; false when it has none.
using StringLookup = bool (*)(int id, std::string& text);

void setStringLookup(StringLookup lookup);

// The text of id: the translation when the lookup has one, else the
// built-in text, else empty (a missing id never throws).
std::string lookupString(int id, std::span<const StringEntry> builtIn);

namespace internal {

// The misc module's strings (ids 10100 to 10107).
std::string istring(int id);

}  // namespace internal
}  // namespace misc
