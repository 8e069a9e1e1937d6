/*
 * Resolves string ids to text through one process-wide atomic lookup pointer, with a linear scan
 * of the caller's table as the fallback.
 */
#include "misc/istring.h"

#include <atomic>

namespace misc {

namespace {

std::atomic<StringLookup> stringLookup{nullptr};

constexpr StringEntry miscStrings[] = {
    {10100, "misc"},
    {10101, "PROGRAM ABORT"},
    {10102, "PROGRAM ASSERTION FAILURE"},
    {10103, "EXCEPTION"},
    {10104, "LOCKED"},
    {10105, "UNLOCKED"},
    {10106, "Unknown WIN32 error code: %1"},
    {10107, "<UNKNOWN WIN32 EXCEPTION>"},
};

}  // namespace

void setStringLookup(StringLookup lookup) { stringLookup.store(lookup); }

std::string lookupString(int id, std::span<const StringEntry> builtIn) {
    std::string text;
    // Loaded once into a local, so a concurrent setStringLookup cannot turn the pointer null
    // between the test and the call.
    if (StringLookup lookup = stringLookup.load(); lookup && lookup(id, text)) return text;
    for (const StringEntry& e : builtIn)
        if (e.id == id) return e.text;
    return {};
}

namespace internal {

std::string istring(int id) { return lookupString(id, miscStrings); }

}  // namespace internal
}  // namespace misc
