#pragma once
// Version information: the program's own comes from the build (the project
// version and its product texts); other files carry none that this system
// can read. Dotted version numbers "major.minor[.patch]".

#include <cstdint>
#include <string>

#include "tools/path.h"

namespace win32tools {

// The texts of the program's own file: true with each wanted text (a null
// pointer is skipped). Any other file: false, nothing changed.
bool getVersionInfo(std::string* productVersion, std::string* companyName, const tools::Path& filePath,
                    std::string* fileDescription);
// The same for the running program.
bool getExeVersionInfo(std::string* fileDescription, std::string* productVersion, std::string* companyName);

// Digits "." digits, optionally "." digits, and nothing else; a missing
// patch is 0. A part too large for 32 bits makes the text invalid. The
// outputs change only on success.
bool parseVersion(const std::string& text, int32_t& major, int32_t& minor, int32_t& patch);
bool isValidVersion(const std::string& text);
// -1, 0 or 1 by major, minor, patch. Both must be valid versions (callers
// check with parseVersion); an invalid one counts as 0.0.0.
int compareVersions(const std::string& a, const std::string& b);

}  // namespace win32tools
