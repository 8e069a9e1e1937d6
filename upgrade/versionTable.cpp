/*
 * Answers upgrade questions from two fixed lists of version strings. A lookup first reduces both
 * given versions to the form the table uses, then scans for a row matching the pair; the beta
 * check is a separate scan that skips this reduction.
 */
#include "upgrade/versionTable.h"

#include "misc/stringHelpers.h"
#include "rivno/version.h"

namespace upgrade {

const std::vector<VersionEntry>& versionTable() {
    // Built on the first call and kept until the program exits, so pointers to its entries stay
    // valid for callers.
    static const std::vector<VersionEntry> table = {
        {"3.0", "3.4", ScriptStep::from3_0},     {"3.0.1", "3.4", ScriptStep::from3_0_1},
        {"3.0.2", "3.4", ScriptStep::from3_0_2}, {"3.0.3", "3.4", ScriptStep::from3_0_3},
        {"3.0.4", "3.4", ScriptStep::from3_0_4}, {"3.1", "3.4", ScriptStep::from3_1},
        {"3.1.1", "3.4", ScriptStep::from3_1_1}, {"3.2", "3.4", ScriptStep::from3_2},
        {"3.3", "3.4", ScriptStep::from3_3},     {"3.4", "3.4", ScriptStep::none},
    };
    return table;
}

namespace {

// This program's own version, a patch release of the table's last release
// (3.4.1 of 3.4), keeps that release's data: the installer may name it as
// well as the release.
std::string asTableVersion(const std::string& version) {
    const std::string own = rivno::kVersion;
    if (misc::compareNoCaseStr(version, own) != 0) return version;
    // For 3.4.1 the inner find gives 1, the outer one starts at 2 and gives 3, and substr(0, 3)
    // yields 3.4. With fewer than two dots the result is npos and the whole string is kept.
    const size_t minorEnd = own.find('.', own.find('.') + 1);
    return minorEnd == std::string::npos ? own : own.substr(0, minorEnd);
}

}  // namespace

const VersionEntry* findVersionEntry(const std::string& givenFrom, const std::string& givenTo) {
    const std::string from = asTableVersion(givenFrom), to = asTableVersion(givenTo);
    for (const VersionEntry& entry : versionTable())
        if (misc::compareNoCaseStr(from, entry.from) == 0 && misc::compareNoCaseStr(to, entry.to) == 0) return &entry;
    // Null means an unknown pair, unlike 3.4 to 3.4, which has an entry whose step is none.
    return nullptr;
}

bool isBetaVersion(const std::string& version) {
    static const char* const kBetas[] = {"2.0.1", "2.0.2", "2.0.3", "2.0.4", "2.0.5", "2.1.1", "2.1.2", "2.1.3",
                                         "2.2.1", "2.2.2", "2.2.3", "2.2.4", "2.2.5", "2.3.1", "2.3.2", "2.3.3",
                                         "2.3.4", "2.3.5", "2.4.1", "2.4.2", "2.4.3", "2.4.4"};
    for (const char* beta : kBetas)
        if (misc::compareNoCaseStr(version, beta) == 0) return true;
    return false;
}

}  // namespace upgrade
