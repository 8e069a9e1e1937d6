#pragma once
// The releases the upgrade program knows: which versions it can upgrade
// from and to, the first step of the upgrade script for each, and the beta
// releases that must be upgraded by hand.

#include <string>
#include <vector>

namespace upgrade {

// The version steps of the upgrade script, named by the version each one
// starts at; none writes no step at all.
enum class ScriptStep { from3_0, from3_0_1, from3_0_2, from3_0_3, from3_0_4, from3_1, from3_1_1, from3_2, from3_3, none };

struct VersionEntry {
    const char* from;
    const char* to;
    ScriptStep firstStep;
};

// Every entry, in the table's order.
const std::vector<VersionEntry>& versionTable();

// The entry for the two versions (compared without regard to case), or null.
// The program's own version stands for the release it is a patch of.
const VersionEntry* findVersionEntry(const std::string& from, const std::string& to);

// Whether the version is a beta release (compared without regard to case).
bool isBetaVersion(const std::string& version);

}  // namespace upgrade
