#pragma once
// The upgrade program: run by the installer after a new release. In its
// normal mode it checks the versions it is given and writes the upgrade
// script into the install folder; in its sniff mode it finds out which
// version the machine's users last ran. It writes "upgrade.log" in the
// install folder and says what went wrong in message boxes.
//
// Command line:  BaseDir=<install folder>  From=<version>  To=<version>
//                +NoADMIN  SniffForOldVersion=<result file>

#include "tools/path.h"

#include <functional>
#include <string>
#include <vector>

namespace users {
class IAccountSource;
}

namespace upgrade {

inline constexpr const char* kUpgradeLogName = "upgrade.log";

// What the program asks of the machine; each one left empty means the
// real thing.
struct ProgramHooks {
    // Whether the process may read and change every user's files.
    std::function<bool()> isAdmin;
    // The machine's accounts, for the scan of the users.
    users::IAccountSource* accounts = nullptr;
    // Shows the log to the user after an error.
    std::function<void(const tools::Path&)> openLog;
};

// Runs the program on its arguments (without the program's name) and
// returns its exit code: 0, or -1 when the command line, the log or the
// work failed, or the administrator check refused.
int runUpgradeProgram(const std::vector<std::string>& arguments, const ProgramHooks& hooks = {});

// Why nothing may be written into the folder, or empty when it may: a
// folder that another user can change (writable by group or others, or
// owned by an account other than this one's or root's) would let that user
// put a script of their own in the administrator's way. A folder that does
// not exist gives an empty text: opening the log there fails instead.
std::string baseFolderRefusal(const tools::DirPath& folder);

}  // namespace upgrade
