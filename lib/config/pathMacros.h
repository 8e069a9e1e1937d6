#pragma once
// Path macros: a path setting may name a registered folder as "{:NAME:}"
// followed by the rest of the path, so that settings survive a move of the
// user's folders. The user profile registers INSTALL-DIR, USER-DATA,
// USER-LOCALDATA and USER-OUTPUT.
//
// Paths compare case-sensitively here, as the file system does: a folder is
// kept and expanded with its own letter case, and only "/" separates.

#include "tools/path.h"

#include <string>
#include <string_view>

namespace config {

// Registers the folder under the name (names compare case-insensitively),
// replacing an earlier folder of that name.
void registerPathMacro(const tools::DirPath& folder, const std::string& name);
// Forgets every macro (a users scan restores the current user's set).
void clearPathMacros();
// The registered folder of the name; empty when none.
tools::DirPath getPathMacroFolder(const std::string& name);

// Abbreviates an absolute path inside a registered folder: the preferred
// macro (may be null) when it matches, else the one of the longest folder.
// False (out untouched) when nothing matches.
bool makeMacroPath(const char* preferredName, std::string& out, const std::string& path);
// makeMacroPath with USER-DATA preferred, in place.
bool makeUserDataMacroPath(std::string& path);
// A value that begins (after blanks) with a registered macro: out becomes
// the folder followed by the rest. False otherwise.
bool expandMacroPath(const std::string& value, std::string& out);
// "/..." here; also the other system's forms ("C:\...", "\\server"), which
// arrive in synchronised settings.
bool isAbsolutePath(std::string_view text);
// The form in which folders are compared: one trailing "/" dropped.
std::string normalizePathForCompare(std::string_view text);

// The value with its first "{:NAME:}" (anywhere in it) expanded when the
// name is registered; else the value unchanged.
std::string expandEmbeddedMacro(const std::string& value);

}  // namespace config
