// Reset: a user's channels and settings removed (the user's two data
// folders) and parts of the main program's window layout, which it keeps
// in the user's settings registry; and the deletion of every user.

#include "admin/core/workers.h"

#include "adminCore/istring.h"
#include "config/iniFileStore.h"
#include "i18n/language.h"
#include "misc/stringHelpers.h"
#include "platform/registry.h"
#include "tools/fileSystem.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xpcre/compiledRe.h"

#include <sys/stat.h>

#include <cstring>
#include <set>

namespace admin {

using internal::istring;

namespace {

// Ties one option bit to the layout subkeys it removes. The name is more than a label:
// resetUserInterfaceSettings builds the configuration section "ResetUi: " plus name from it, so
// renaming an element cuts off its overrides. The patterns are regular expressions written without
// anchors, which are added when they are compiled.
struct InterfaceElement {
    const char* name;
    uint32_t option;
    std::vector<const char*> patterns;
};

// Built on the first call and kept for the program's life, so callers may hold the reference. The
// raw pointers are valid because they point to string literals.
const std::vector<InterfaceElement>& interfaceElements() {
    static const std::vector<InterfaceElement> elements = {
        {"Toolbars/Docking windows", kResetToolbars,
         {"ControlBars-Summary", "BCGToolBar-\\d+", "BCGToolbarParameters", "ControlBars-TearOff.*",
          "BCGPControlBar-\\d+", "BCGPBaseControlBar-\\d+", "BCGPDockManager-\\d+", "BCGPDockingCBWrapper-\\d+"}},
        {"Keyboard", kResetKeyboard, {"BCGKeyboard-\\d+"}},
        {"Main window", kResetMainWindow, {"WindowPlacement", "MDIClientArea-\\d+"}},
    };
    return elements;
}

// The name is used both for deleting the whole key and for finding the layout below it, so a debug
// override moves both together.
std::string productKey(const ArchivePageState& page) {
    const std::string key = adminDebugString(page, "RegistryKey");
    return key.empty() ? "Rivno" : key;
}

// Yields the last part of the layout key. English or an unset language gives plain "Settings"; a
// language id "xyz" gives "Settings.xyz", so only the current language's layout is reset.
std::string layoutBase(const ArchivePageState& page) {
    std::string base = adminDebugString(page, "RegistryBase");
    if (base.empty()) base = "Settings";
    const std::string language = i18n::getLanguageId();
    if (!language.empty() && misc::compareNoCaseStr(language, "eng") != 0) base += "." + language;
    return base;
}

// A folder the deletion would reach through a link is refused: a link put
// in place of a user's folder could lead it anywhere.
void refuseLinkedFolder(const tools::DirPath& folder) {
    // With a trailing slash lstat would follow the link and describe the folder behind it, so the
    // slashes are cut first. A lone "/" is kept.
    std::string path = folder.str();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    // A path that lstat cannot read, such as a missing folder, passes without an error here.
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw RuntimeError(istring(15815).format(tools::quoteString(folder.str())));
    }
}

// A user without an entry in the map falls back to the registry file of the account running the
// program. deleteAllUsers does not use this fallback and leaves such users' registry alone.
std::string registryFileFor(const ArchivePageState& page, users::UserProfile& user) {
    auto found = page.userRegistryFiles.find(&user);
    return found != page.userRegistryFiles.end() ? found->second : platform::Registry::currentUserFile();
}

}  // namespace

// Throws when a folder is a link or a deletion fails. The log is closed only around the second
// deletion, so nothing may be logged between closeLog and reopenLog.
void deleteUserFolders(ArchivePageState& page, users::UserProfile& user) {
    const tools::DirPath& dataDir = user.getUserDataDir();
    const tools::DirPath& localDir = user.getUserLocalDataDir();
    if (adminDebugBool(page, "DisableDeleteUser")) {
        XLOG_ALWAYS() << "Disabled delete directory: {" << dataDir.str() << "}" << std::endl;
        XLOG_ALWAYS() << "Disabled delete directory: {" << localDir.str() << "}" << std::endl;
        return;
    }
    // Both folders are checked before either is deleted, so a link in the second one does not
    // leave the user half removed.
    refuseLinkedFolder(dataDir);
    refuseLinkedFolder(localDir);
    tools::deleteDirectory(dataDir);
    // The program's log may lie in the local data folder.
    if (page.closeLog) page.closeLog();
    try {
        tools::deleteDirectory(localDir);
    } catch (...) {
        // The log has to be opened again on the failure path too, before the error travels on. A
        // size of -1 is also what resetUserWorkerThread records when the log is not to be shown.
        if (page.reopenLog && !page.reopenLog()) page.recordedLogSize = -1;
        throw;
    }
    if (page.reopenLog && !page.reopenLog()) page.recordedLogSize = -1;
}

void deleteUserRegistryKey(ArchivePageState& page, const std::string& registryFile) {
    XLOG_ALWAYS() << "Opening parent registry key: " << registryFile << "\\Software" << std::endl;
    platform::Registry registry(registryFile);
    const std::string key = "Software\\" + productKey(page);
    XLOG_ALWAYS() << "Deleting subkey: " << productKey(page) << std::endl;
    const int32_t rc = registry.deleteKey(key);
    // A key that is already absent is the wanted result, so it does not count as an error.
    if (rc != platform::kErrorSuccess && rc != platform::kErrorFileNotFound) {
        throw RuntimeError(istring(15832).format(std::string(std::strerror(rc))));
    }
}

// Works in three steps: gather the patterns of the selected elements, list the direct subkeys of
// the layout key, then delete each subkey that matches a pattern. The set merges a pattern named
// by several elements.
void resetUserInterfaceSettings(ArchivePageState& page, const std::string& registryFile, uint32_t options) {
    std::set<std::string> patterns;
    for (const InterfaceElement& element : interfaceElements()) {
        XLOG_ALWAYS() << "Checking UI element '" << element.name << "'..." << std::endl;
        if (!(options & element.option)) {
            XLOG_ALWAYS() << "- Not selected." << std::endl;
            continue;
        }
        std::vector<std::string> overrides;
        if (page.adminConfig) {
            for (int k = 1;; ++k) {
                const std::string pattern = page.adminConfig->getString(std::string("ResetUi: ") + element.name,
                                                                        std::to_string(k), std::string(), true);
                // Overrides are numbered from 1 and the first gap ends the list: with entries 1, 2
                // and 4, the fourth is never read.
                if (pattern.empty()) break;
                overrides.push_back(pattern);
            }
        }
        // Overrides replace the element's standard patterns instead of adding to them.
        if (!overrides.empty()) {
            XLOG_ALWAYS() << "- The registry key name patterns have been overriden:" << std::endl;
            for (const std::string& p : overrides) {
                XLOG_ALWAYS() << "  - " << p << std::endl;
                patterns.insert(p);
            }
        } else {
            XLOG_ALWAYS() << "- Using the standard registry key name patterns:" << std::endl;
            for (const char* p : element.patterns) {
                XLOG_ALWAYS() << "  - " << p << std::endl;
                patterns.insert(p);
            }
        }
    }
    // With the defaults this is "Software\Rivno\Rivno\Settings".
    const std::string layoutKey = "Software\\" + productKey(page) + "\\Rivno\\" + layoutBase(page);
    XLOG_ALWAYS() << "Opening registry key: " << registryFile << "\\" << layoutKey << std::endl;
    // The registry's keys are the file's sections; the direct subkeys of
    // the layout key are read before anything is deleted.
    config::IniFileStore file;
    file.load(tools::FilePath(registryFile));
    std::vector<std::string> sections;
    file.getSectionNames(sections, true);
    // The closing backslash keeps sibling keys out: "Settings.xyz" does not start with
    // "Settings\".
    const std::string prefix = layoutKey + "\\";
    std::vector<std::string> subkeys;
    // Several sections can lie under one subkey, and names differing only in case are the same
    // key, so each subkey is listed once.
    std::set<std::string, misc::LessNoCase> seen;
    for (const std::string& section : sections) {
        if (section.size() <= prefix.size() || !misc::startsWithNoCase(section, prefix)) continue;
        std::string name = section.substr(prefix.size());
        // Keeps the first path part only: "WindowPlacement\Sub" becomes "WindowPlacement". Without
        // a backslash, find returns npos and the whole name stays.
        name = name.substr(0, name.find('\\'));
        if (seen.insert(name).second) subkeys.push_back(name);
    }
    if (subkeys.empty()) return;
    std::vector<std::pair<std::string, std::unique_ptr<xpcre::CompiledRe>>> compiled;
    for (const std::string& p : patterns) {
        // The anchors demand a match of the full name: "BCGToolBar-\d+" takes "bcgtoolbar-12" but
        // not "BCGToolBar-12x". All patterns are compiled before the first deletion.
        compiled.emplace_back(p, xpcre::newCompiledRe("^" + p + "$", xpcre::Caseless));
    }
    platform::Registry registry(registryFile);
    for (const std::string& name : subkeys) {
        XLOG_ALWAYS() << "Checking the next subkey: " << name << std::endl;
        for (const auto& [pattern, re] : compiled) {
            if (!re->match(name)) continue;
            XLOG_ALWAYS() << "- Deleting this subkey (matches ^" << pattern << "$)." << std::endl;
            const int32_t rc = registry.deleteKey(prefix + name);
            if (rc != platform::kErrorSuccess && rc != platform::kErrorFileNotFound) {
                throw RuntimeError(istring(15833).format(name, std::string(std::strerror(rc))));
            }
            // The subkey is gone after its first match, so the other patterns need no try.
            break;
        }
    }
}

// The folders go first, then the interface settings. An exception leaves the remaining steps
// undone for this user.
void resetUser(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count) {
    page.sink->caption(istring(15855).format(tools::quoteString(user.getUserName())).c_str());
    // Counts users finished before this one: the second of four shows 25. A count of 0 is replaced
    // by 1 to avoid dividing by zero.
    page.sink->progress(static_cast<int>(index * 100 / (count ? count : 1)), nullptr);
    const uint32_t options = page.resetOptions;
    if (options & kResetChannelsAndSettings) {
        deleteUserFolders(page, user);
        // Reached only when both deletions returned without throwing. The profile is still read
        // below, so it must outlive its row.
        page.sink->removeUserRow(&user);
    }
    // The constant is a mask of several bits. This test asks whether any of them is set, the next
    // whether all are; with all set the product's whole key is deleted instead of single subkeys.
    if (options & kResetWholeInterface) {
        const std::string registryFile = registryFileFor(page, user);
        if ((options & kResetWholeInterface) == kResetWholeInterface) {
            deleteUserRegistryKey(page, registryFile);
        } else {
            resetUserInterfaceSettings(page, registryFile, options);
        }
    }
}

int resetUserWorkerThread(ArchivePageState& page) {
    const int errors = processAction(page, resetUser);
    // Runs after processAction, so it overrides whatever size the folder deletions left behind.
    if (!adminDebugBool(page, "ShowLogFileAfterResetUser")) page.recordedLogSize = -1;
    page.sink->finished(textForSelection(errors == 0 ? 15866 : 15867, page.selectedUsers.size()).c_str());
    return errors;
}

void deleteAllUsers(ArchivePageState& page, const std::vector<users::UserProfile*>& allUsers) {
    const bool disabled = adminDebugBool(page, "DisableDeleteUser");
    for (users::UserProfile* user : allUsers) {
        // The try block sits inside the loop, so a failure is reported in a message box and the
        // next user is still handled.
        try {
            deleteUserFolders(page, *user);
            auto found = page.userRegistryFiles.find(user);
            if (found != page.userRegistryFiles.end()) {
                // A settings registry kept in the user's folder went with
                // it: opened to delete its key, it would make the folder
                // again, empty.
                const std::string& registry = found->second;
                // rfind with position 0 tests for a prefix. While deletion is disabled the folders
                // still exist, so the result must be false and the branch below only logs.
                const bool inDeletedFolder = !disabled && (registry.rfind(user->getUserDataDir().str(), 0) == 0 ||
                                                           registry.rfind(user->getUserLocalDataDir().str(), 0) == 0);
                if (inDeletedFolder) {
                    XLOG_ALWAYS() << "The settings registry of " << user->getUserName()
                                  << " went with its folder: " << found->second << std::endl;
                } else if (disabled) {
                    XLOG_ALWAYS() << "Disabled reset UI: " << user->getUserName() << " (" << found->second << ")"
                                  << std::endl;
                } else {
                    deleteUserRegistryKey(page, found->second);
                }
            }
        } catch (const std::exception& e) {
            page.sink->messageBox(0, istring(15834)
                                         .format(tools::quoteString(user->getUserName()), std::string(e.what()))
                                         .c_str());
        }
    }
}

}  // namespace admin
