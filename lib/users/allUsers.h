#pragma once
// The users of this machine who have data for the program, for the
// administration and upgrade programs: the folders named in the install
// folder's debug.ini, the install folder's "Users" sub-folder, and the
// accounts of the machine with their own data folders.
//
// An account's data lives in its home: <home>/.config/rivno and
// <home>/.local/share/rivno, unless the account's settings registry (its
// "hive": <home>/.config/rivno/registry.ini) records other base folders
// under the Shell Folders key. Nothing is loaded or unloaded to read it.
// Folder overrides an account makes only through its environment
// (XDG_CONFIG_HOME, XDG_DATA_HOME) cannot be seen from outside.
//
// The accounts are reached through IAccountSource, so that tests can feed
// their own; systemAccounts() reads the password database.

#include "platform/registry.h"
#include "tools/path.h"
#include "users/userProfile.h"

#include <memory>
#include <string>
#include <vector>

namespace users {

// The profiles found, in the order they were found; the caller owns them.
using UserProfileSet = std::vector<std::unique_ptr<UserProfile>>;

// What the scan needs of the machine's accounts.
class IAccountSource {
public:
    virtual ~IAccountSource() = default;
    // Appends the names of the machine's accounts (empty name: this
    // machine); throws 11216.
    virtual void enumHostUsers(const std::string& machineName, std::vector<std::string>& names) = 0;
    // The user of the current terminal session with its domain; false
    // when there is none.
    virtual bool getSessionUserName(std::string& name) = 0;
    // The account's id text; throws RuntimeError when there is no account
    // of that name.
    virtual std::string getUserSidString(const std::string& name) = 0;
    // The account's home folder; false when it has none.
    virtual bool getProfileFolder(const std::string& name, tools::DirPath& folder) = 0;
    // Throws 11219 to 11221.
    virtual void setPrivilege(const std::string& privilege, bool enable) = 0;
};

// The accounts of the password database.
IAccountSource& systemAccounts();

// Result codes of MountRegistryHive.
inline constexpr int kHiveMounted = 0;         // never here: nothing is loaded
inline constexpr int kHiveAlreadyMounted = 1;  // the account's home exists
inline constexpr int kHiveNoSid = 2;           // no such account
inline constexpr int kHiveNotFound = 3;        // no home folder

// Finds the account's hive: the code, and with codes 0 and 1 the account's
// home folder.
int MountRegistryHive(IAccountSource& accounts, const std::string& name, tools::DirPath& homeFolder);

// An open key of a settings registry.
struct RegistryKeyRef {
    const platform::Registry* registry = nullptr;
    std::string key;
};

// The key's REG_SZ value (up to 4096 bytes), else empty. Traced to
// "GetAllUsersRegistry".
std::string readRegistryString(const std::string& valueName, const RegistryKeyRef& key);

// Whether folder + "config.ini" exists as a file.
bool isUserDataDir(const tools::DirPath& folder);

// A profile for every sub-folder of the folder that holds a "config.ini".
void findUsersInDir(const tools::DirPath& folder, const tools::DirPath& installDir, UserProfileSet& users,
                    const std::string& logPrefix);

// The scan, traced to "GetAllUsers". Every profile it builds loads that
// user's stores; the path macros are those of the program's own user again
// when it returns.
UserProfileSet getAllUsers(const tools::DirPath& installDir, IAccountSource& accounts = systemAccounts());

// The accounts of the password database (machineName empty or this
// host's name); throws 11216.
void enumHostUsers(const std::string& machineName, std::vector<std::string>& names);

// "SeBackupPrivilege" (read any file: CAP_DAC_READ_SEARCH) and
// "SeRestorePrivilege" (write any file: CAP_DAC_OVERRIDE) of the calling
// thread. Enabling raises the capability into the effective set when the
// thread is permitted it (a capability it lacks is not reported);
// disabling lowers only what enabling raised, so a program that runs as
// root keeps its rights. Other names throw 11220; failing system calls
// 11219 and 11221.
void setPrivilege(const std::string& privilege, bool enable);

// Whether the calling thread may read every user's files: effective user
// root, or CAP_DAC_READ_SEARCH in effect.
bool isUserAdmin();

}  // namespace users
