#pragma once
// The SQL upgrade script "Rivno.upgrade" that the administration program
// runs against every user's databases: a header naming the version the
// data comes from, then one step per release from there to the new one.

#include "tools/path.h"
#include "upgrade/versionTable.h"

#include <string>

namespace upgrade {

inline constexpr const char* kUpgradeScriptName = "Rivno.upgrade";

// The whole script for the entry; fromValue is the version as the command
// line gave it, written into the header unchanged.
std::string buildUpgradeScript(const VersionEntry& entry, const std::string& fromValue);

// Logs what it does and writes the script into the folder, replacing an
// earlier one. The file appears whole or not at all (written beside it and
// renamed), and only its owner may change it, since the administration
// program runs what it holds with every user's data. Throws 15416.
void writeUpgradeScript(const VersionEntry& entry, const std::string& fromValue, const tools::DirPath& baseDir);

}  // namespace upgrade
