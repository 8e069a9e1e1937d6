#pragma once
// What the placement of a user's folders asks of the system: the standard
// per-user folders (the XDG base folders and the documents folder), the
// kind of drive a folder lies on, the program's install folder, and the
// checks that keep names and folder settings from reaching outside the
// folders they are meant for.

#include "tools/path.h"

#include <string>

namespace users {

// Folder ids, with the numbers the stored settings and callers use.
inline constexpr int kFolderDocuments = 5;      // the user's documents
inline constexpr int kFolderAppData = 26;       // roaming data: $XDG_CONFIG_HOME
inline constexpr int kFolderLocalAppData = 28;  // local data: $XDG_DATA_HOME
// Combined with an id: a missing base folder is created (mode 0700).
inline constexpr int kFolderCreate = 0x8000;

// The user's home folder: $HOME when it is an absolute path, else the
// account's home from the password database; empty when neither is known.
tools::DirPath getHomeFolder();

// The folder of the id (flags may be combined in), or an empty path when
// the system has none or it cannot be created:
// - 26: $XDG_CONFIG_HOME when absolute, else <home>/.config;
// - 28: $XDG_DATA_HOME when absolute, else <home>/.local/share;
// - 5: $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR of
//   <config home>/user-dirs.dirs, else <home>/Documents. The folder must
//   exist and must not be the home folder itself (which the desktop's
//   folder settings use for "none"): the program's data lives below home,
//   and nothing below the documents folder is ever created.
// With kFolderCreate the base folders 26 and 28 are created when missing;
// the documents folder never is.
tools::DirPath getSystemFolder(int idWithFlags);

// Whether the folder lies on a removable drive (the block device, or the
// disk a partition belongs to, says so in /sys) or on a RAM disk (tmpfs,
// ramfs).
bool isRemovableOrRamDisk(const tools::Path& path);

// The test that portable mode uses; tests put their own in place. Null
// restores isRemovableOrRamDisk.
using DriveTypeQuery = bool (*)(const tools::Path& path);
void setDriveTypeQuery(DriveTypeQuery query);
bool queryRemovableOrRamDisk(const tools::Path& path);

// The folder of the program's executable, or the folder above it when
// the executable lies in a folder named "bin" (an installed tree, or the
// build tree).
tools::DirPath getInstallFolder();

// A user name is used as a folder name (Users/<name>): it must not be
// empty, "." or "..", and holds no "/", "\" or control character.
bool isSafeUserName(const std::string& name);
// The name with "/", "\" and control characters replaced by "_"; "Default"
// in place of an empty name, "." or "..".
std::string makeSafeUserName(std::string name);

// A folder taken from a setting (a user's home folder, the users' base
// folder) must be absolute, hold no control character and no ".." part.
bool isAcceptableFolderSetting(const std::string& text);

}  // namespace users
