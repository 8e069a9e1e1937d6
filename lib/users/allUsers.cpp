/*
 * Collects a profile for every user folder that holds a config.ini. getAllUsers looks first at the
 * folders named in debug.ini or, without a usable UsersDir, also at the install folder's Users
 * sub-folder, and then, unless in portable mode, at the accounts of the machine. That order
 * matters: scanHostAccounts compares each account's data folder with the profiles already in the
 * list and skips the ones it knows. Building a profile changes the process-wide path macros, so
 * the whole scan runs under a guard that restores them.
 */
#include "users/allUsers.h"

#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "users/systemFolders.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <array>
#include <utility>

namespace users {

namespace {

MessageGroup scanGroup("GetAllUsers", "The scan for the users of the machine");
MessageGroup registryGroup("GetAllUsersRegistry", "Registry reads of the scan for the users of the machine");

constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kHomeDirPrefix = "UserHomeDir_";
// The number of characters in kHomeDirPrefix; the two must change together, or the user names cut
// from the keys come out wrong.
constexpr size_t kHomeDirPrefixLength = 12;

// Every profile the scan builds registers the path macros with its own
// folders; paths the program writes afterwards must still use its own
// user's folders, so the macros are put back when the scan ends.
class PathMacroRestorer {
public:
    // Has to be constructed before the first profile is built, otherwise it would save that user's
    // folders instead of the program's own.
    PathMacroRestorer() {
        for (size_t i = 0; i < kNames.size(); ++i) saved_[i] = config::getPathMacroFolder(kNames[i]);
    }
    ~PathMacroRestorer() {
        // Cleared first, so that a macro that had no folder before the scan has none afterwards
        // either.
        config::clearPathMacros();
        for (size_t i = 0; i < kNames.size(); ++i)
            if (!saved_[i].isEmpty()) config::registerPathMacro(saved_[i], kNames[i]);
    }
    PathMacroRestorer(const PathMacroRestorer&) = delete;
    PathMacroRestorer& operator=(const PathMacroRestorer&) = delete;

private:
    // saved_ holds the folder of the macro at the same index, so a name added here needs a larger
    // saved_ as well.
    static constexpr std::array<const char*, 4> kNames = {config::kInstallDirMacro, config::kUserDataMacro,
                                                          config::kUserLocalDataMacro, config::kUserOutputMacro};
    std::array<tools::DirPath, 4> saved_;
};

// The privileges are dropped again however the scan ends.
class PrivilegeScope {
public:
    // Failing to get the privileges does not stop the scan; it goes on with the rights the program
    // has. When the first request throws, the second is not made.
    explicit PrivilegeScope(IAccountSource& accounts) : accounts_(accounts) {
        try {
            accounts_.setPrivilege("SeRestorePrivilege", true);
            accounts_.setPrivilege("SeBackupPrivilege", true);
        } catch (const std::exception& e) {
            XLOG(scanGroup) << "Can't adjust privileges: " << e.what() << std::endl;
        }
    }
    ~PrivilegeScope() {
        // An exception leaving a destructor would end the program, so it is only logged.
        try {
            accounts_.setPrivilege("SeRestorePrivilege", false);
            accounts_.setPrivilege("SeBackupPrivilege", false);
        } catch (const std::exception& e) {
            XLOG(scanGroup) << "Can't restore privileges: " << e.what() << std::endl;
        }
    }
    PrivilegeScope(const PrivilegeScope&) = delete;
    PrivilegeScope& operator=(const PrivilegeScope&) = delete;

private:
    IAccountSource& accounts_;
};

// Callers check isUserDataDir first, since init loads the user's stores and registers the path
// macros for these folders.
std::unique_ptr<UserProfile> makeProfile(const std::string& name, const tools::DirPath& installDir,
                                         const tools::DirPath& dataDir, const tools::DirPath& localDataDir) {
    auto profile = std::make_unique<UserProfile>();
    profile->init(false, name, installDir, dataDir, localDataDir, false);
    return profile;
}

// Users are told apart by data folder, not by name: two names that lead to one folder are one
// user, while one name with two folders makes two.
bool alreadyFound(const UserProfileSet& users, const tools::DirPath& dataDir) {
    for (const auto& profile : users)
        if (tools::comparePaths(profile->getUserDataDir(), dataDir) == 0) return true;
    return false;
}

// A folder recorded in an account's registry, or the base folder the
// desktop standards give every account.
tools::DirPath recordedOrDefault(const std::string& recorded, const tools::DirPath& home, const char* relative) {
    // An unusable setting is treated like a missing one: with home /home/ann and relative
    // ".config", both an empty and a refused value give /home/ann/.config.
    if (!recorded.empty() && isAcceptableFolderSetting(recorded)) return tools::DirPath(recorded);
    return home.subDir(relative);
}

void scanHostAccounts(IAccountSource& accounts, const tools::DirPath& installDir, UserProfileSet& users) {
    XLOG(scanGroup) << "- Checking for users on the host machine..." << std::endl;
    std::vector<std::string> names;
    // Not caught here, so a failing enumeration ends the whole scan with its exception.
    accounts.enumHostUsers(std::string(), names);
    XLOG(scanGroup) << "- Checking session user..." << std::endl;
    std::string sessionUser;
    if (accounts.getSessionUserName(sessionUser)) {
        XLOG(scanGroup) << "  - Got session user name = " << sessionUser << std::endl;
        // The session user may be in the list already; the second pass then finds the same data
        // folder and is dropped by alreadyFound.
        names.push_back(sessionUser);
    }

    // Held over the loop below, because the home folders of other accounts are read there.
    PrivilegeScope privileges(accounts);
    for (const std::string& name : names) {
        XLOG(scanGroup) << "- Checking the next user: " << name << std::endl;
        XLOG(scanGroup) << "- Loading the registry hive..." << std::endl;
        // Fresh for each account and left empty when the mount throws, which the check after the
        // registry is opened uses to skip the account.
        tools::DirPath home;
        try {
            const int code = MountRegistryHive(accounts, name, home);
            if (code == kHiveMounted) {
                XLOG(scanGroup) << "  - Mounted OK." << std::endl;
            } else if (code == kHiveAlreadyMounted) {
                XLOG(scanGroup) << "  - Already mounted." << std::endl;
            } else if (code == kHiveNoSid) {
                XLOG(scanGroup) << "  - Can't get SID for user." << std::endl;
                continue;
            } else if (code == kHiveNotFound) {
                XLOG(scanGroup) << "  - No hive found." << std::endl;
                continue;
            } else {
                XLOG(scanGroup) << "  - "
                                << "Unknown MountRegistryHive return code: " << code << std::endl;
                continue;
            }
        } catch (const std::exception& e) {
            XLOG(scanGroup) << "- Can't mount registry hive: " << e.what() << std::endl;
        }

        const std::string sid = accounts.getUserSidString(name);
        XLOG(scanGroup) << "- Got user SID: " << sid << std::endl;

        // A hive without the key is an account that never recorded other
        // folders: the standard ones apply.
        const platform::Registry hive(home.isEmpty() ? std::string() : home.str() + ".config/rivno/registry.ini");
        // An empty home gets the same code as a missing key, which is why the next line tests the
        // home separately: a missing key is accepted, a missing home is not.
        const int32_t rc = home.isEmpty() ? platform::kErrorFileNotFound : hive.openKey(kShellFoldersKey);
        if (home.isEmpty() || (rc != platform::kErrorSuccess && rc != platform::kErrorFileNotFound)) {
            XLOG(scanGroup) << "  - ERROR: Can't open the user's registry key: rc=" << rc << std::endl;
            continue;
        }
        // Points to the hive of this pass of the loop and must not be kept beyond it.
        const RegistryKeyRef key{&hive, kShellFoldersKey};
        const bool hasKey = rc == platform::kErrorSuccess;
        const tools::DirPath roaming =
            recordedOrDefault(hasKey ? readRegistryString("AppData", key) : std::string(), home, ".config");
        XLOG(scanGroup) << "  - User's app data dir: " << roaming << std::endl;
        const tools::DirPath local =
            recordedOrDefault(hasKey ? readRegistryString("Local AppData", key) : std::string(), home, ".local/share");

        // For an account at /home/ann without recorded folders this gives /home/ann/.config/rivno,
        // and the local folder becomes /home/ann/.local/share/rivno.
        const tools::DirPath dataDir = roaming.subDir("rivno");
        const tools::DirPath localDataDir = local.subDir("rivno");
        // Only the roaming folder decides whether the account uses the program; the local one is
        // passed on without a check.
        if (!isUserDataDir(dataDir)) continue;
        XLOG(scanGroup) << "  - User is active (" << name << ") - checking if we've seen them before..." << std::endl;
        // Looked for before the profile is built, which loads the user's
        // stores: the outcome is the same and a duplicate costs nothing.
        if (alreadyFound(users, dataDir)) {
            XLOG(scanGroup) << "    - This user was already found." << std::endl;
            continue;
        }
        XLOG(scanGroup) << "    - Nope - adding them to the list." << std::endl;
        users.push_back(makeProfile(name, installDir, dataDir, localDataDir));
    }
}

}  // namespace

// Tells the cases apart by asking for the account first and its home second. The output folder is
// emptied at the start and filled only after all checks, so any code but kHiveAlreadyMounted
// leaves it empty.
int MountRegistryHive(IAccountSource& accounts, const std::string& name, tools::DirPath& homeFolder) {
    homeFolder.clear();
    try {
        // The id itself is not needed; the call serves as the test that the account exists, as it
        // throws when there is none.
        accounts.getUserSidString(name);
    } catch (const std::exception&) {
        return kHiveNoSid;
    }
    tools::DirPath folder;
    // An account whose home is recorded but not present on disk is treated like one without a
    // home.
    if (!accounts.getProfileFolder(name, folder) || folder.isEmpty() || !tools::dirExists(folder)) return kHiveNotFound;
    homeFolder = folder;
    return kHiveAlreadyMounted;
}

// A missing value, another type, an oversized value and a failed read all give the same empty
// text, which recordedOrDefault turns into the standard folder.
std::string readRegistryString(const std::string& valueName, const RegistryKeyRef& key) {
    if (!key.registry) return std::string();
    XLOG(registryGroup) << "Checking registry key: hKey=" << key.registry->filePath() << "\\" << key.key
                        << " ; keyName=" << valueName << std::endl;
    std::string buffer(4096, '\0');
    uint32_t type = platform::kRegNone;
    // Goes in as the room in the buffer and comes back as the size of the value.
    uint32_t size = static_cast<uint32_t>(buffer.size());
    const int32_t rc = key.registry->queryValue(key.key, valueName, &type, buffer.data(), &size);
    XLOG(registryGroup) << "- rc=" << rc << " ; valType=" << type << " ; valSize=" << size << std::endl;
    // The size check has to come before the dump and the resize below, which both rely on size
    // staying within the buffer.
    if (rc != platform::kErrorSuccess || type != platform::kRegSz || size > buffer.size()) return std::string();
    // The dump is made before the text is cut, so the trace shows all the bytes returned,
    // including those after a zero byte.
    if (registryGroup.enabled()) {
        xlog::Statement statement(&registryGroup, __FILE__, __LINE__);
        xlog::logHexDump(statement.stream(), buffer.data(), size, "  ");
    }
    buffer.resize(size);
    // The stored size may include the closing zero: "/data" with its zero has size 6, and the text
    // is cut back to 5 characters.
    const size_t end = buffer.find('\0');
    if (end != std::string::npos) buffer.resize(end);
    return buffer;
}

bool isUserDataDir(const tools::DirPath& folder) {
    // Only the presence of the file counts, not its contents. An empty folder is refused without
    // asking the file system.
    return !folder.isEmpty() && tools::fileExists(folder.fileInSameDir("config.ini"));
}

void findUsersInDir(const tools::DirPath& folder, const tools::DirPath& installDir, UserProfileSet& users,
                    const std::string& logPrefix) {
    tools::FileListing listing;
    tools::findFiles(folder, nullptr, listing);
    while (const tools::DirPath* entry = listing.nextFolder()) {
        if (!isUserDataDir(*entry)) continue;
        XLOG(scanGroup) << logPrefix << "Found active Rivno user: " << *entry << std::endl;
        // The sub-folder's name becomes the user name, and the folder serves as both data and
        // local data folder: Users/ann with a config.ini gives the user "ann".
        users.push_back(makeProfile(entry->fileNameOnly(), installDir, *entry, *entry));
    }
}

UserProfileSet getAllUsers(const tools::DirPath& installDir, IAccountSource& accounts) {
    XLOG(scanGroup) << "Getting all Rivno users..." << std::endl;
    UserProfileSet users;
    // Lives until the function returns, also when the scan throws, so the macros are restored on
    // every way out.
    PathMacroRestorer macros;

    config::IniFileStore debug;
    const tools::FilePath debugPath = installDir.fileInSameDir("debug.ini");
    debug.load(debugPath);
    XLOG(scanGroup) << "- App debug config file: " << debugPath << std::endl;

    std::string usersDir = debug.getVal("Debug", "UsersDir", true, std::string());
    if (!usersDir.empty() && !isAcceptableFolderSetting(usersDir)) {
        XLOG(scanGroup) << "- Ignoring the users base dir of the app debug config file: not an absolute folder."
                        << std::endl;
        // Emptied so that the scan goes on as if UsersDir were not set, with the home directory
        // keys and the Users sub-folder.
        usersDir.clear();
    }
    if (!usersDir.empty()) {
        XLOG(scanGroup) << "- Users base dir is set in the app debug config file: " << tools::DirPath(usersDir)
                        << std::endl;
        // A usable UsersDir replaces both other folder sources; the UserHomeDir_ keys and the
        // Users sub-folder are then not looked at.
        findUsersInDir(tools::DirPath(usersDir), installDir, users, "  - ");
    } else {
        XLOG(scanGroup) << "- Checking for users who have a home directory set in the app debug config file..."
                        << std::endl;
        // The pairs are copied out first, so that the section's lock is released before any
        // profile is built.
        std::vector<std::pair<std::string, std::string>> homes;
        {
            config::ReadLockedStoreSection section(debug, "Debug");
            if (section) {
                std::vector<std::string> keys;
                section->getKeyNames(keys);
                // A key UserHomeDir_ann with the value /srv/ann gives the pair "ann" and
                // "/srv/ann". The prefix matches in any case, while the name keeps the case it is
                // written in.
                for (const std::string& key : keys)
                    if (misc::startsWithNoCase(key, kHomeDirPrefix))
                        homes.emplace_back(key.substr(kHomeDirPrefixLength), section->getVal(key, true, std::string()));
            }
        }
        for (const auto& [name, folder] : homes) {
            XLOG(scanGroup) << "  - Found a home directory for " << name << ": " << tools::DirPath(folder) << std::endl;
            // One bad entry is left out without affecting the others.
            if (!isAcceptableFolderSetting(folder)) {
                XLOG(scanGroup) << "  - Not an absolute folder - ignored." << std::endl;
                continue;
            }
            if (!isUserDataDir(tools::DirPath(folder))) continue;
            XLOG(scanGroup) << "  - Home directory is active - adding '" << name << "' to the list." << std::endl;
            users.push_back(makeProfile(name, installDir, tools::DirPath(folder), tools::DirPath(folder)));
        }
        const tools::DirPath usersFolder = installDir.subDir("Users");
        XLOG(scanGroup) << "- Checking for users in the USERS sub-directory: " << usersFolder << std::endl;
        findUsersInDir(usersFolder, installDir, users, "  - ");
    }

    // Decided by the same debug.ini and the install folder; in portable mode the accounts are not
    // even enumerated.
    if (isPortableMode(debug, installDir)) {
        XLOG(scanGroup) << "- Running in portable mode - not checking for users on the host machine." << std::endl;
    } else {
        // Comes after the folder sources so that an account whose data folder was named there
        // keeps the profile and the name it got first.
        scanHostAccounts(accounts, installDir, users);
    }

    XLOG(scanGroup) << "Found the following Rivno users:" << std::endl;
    for (const auto& profile : users)
        XLOG(scanGroup) << "- " << profile->getUserName() << ": " << profile->getUserDataDir() << std::endl;
    return users;
}

}  // namespace users
