#include "upgrade/upgradeProgram.h"

#include "admin/kywdmap/keywordMap.h"
#include "config/iniFileStore.h"
#include "i18n/istring.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "platform/messageBox.h"
#include "tools/dateTime.h"
#include "tools/fileTests.h"
#include "tools/tempFile.h"
#include "upgrade/istring.h"
#include "upgrade/upgradeScriptWriter.h"
#include "upgrade/versionTable.h"
#include "users/allUsers.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

using upgrade::internal::istring;

namespace upgrade {

namespace {

i18n::IstringGuard moduleNameGuard(internal::stringChain(), 15400);

void showBox(const std::string& text, platform::MessageBoxIcon icon) {
    platform::showMessageBox(istring(15401), text, icon);
}

// The holders of one run and the table over them.
struct CommandLine {
    CAssignmentArg baseDir, from, to, sniffForOldVersion;
    CSwitchArg noAdmin;
    // The entries point at the holders above, so a copy of this struct would carry a table that
    // still fills the original's holders. It is therefore made once and passed by reference.
    const KeywordEntry table[6] = {
        {kKeywordAssignment, "BaseDir", &baseDir, "Base directory."},
        {kKeywordAssignment, "From", &from, "Version to upgrade from (default=get from EXE)."},
        {kKeywordAssignment, "To", &to, "Version to upgrade to."},
        {kKeywordSwitch, "NoADMIN", &noAdmin, "Disable the Administrator check."},
        {kKeywordAssignment, "SniffForOldVersion", &sniffForOldVersion, "Sniff for an old version of Rivno."},
        {0, nullptr, nullptr, nullptr},
    };
};

// The keyword parser's help switches but "/?", and "--help".
bool asksForUsage(const std::string& argument) {
    if (misc::compareNoCaseStr(argument, "--help") == 0) return true;
    if (argument.size() < 2 || (argument[0] != '+' && argument[0] != '-' && argument[0] != '/')) return false;
    const std::string name = argument.substr(1);
    return misc::compareNoCaseStr(name, "h") == 0 || misc::compareNoCaseStr(name, "help") == 0;
}

// An assignment's value; empty when it was not given.
std::string valueOf(const CAssignmentArg& arg) { return arg.present && arg.getValue() ? arg.getValue() : ""; }

// The process log goes into the program's log file while the run lasts.
class LogAttachment {
public:
    explicit LogAttachment(std::ostream& file) { attach(file); }
    // Goes back to std::clog, not to whatever target was attached before. The file's stream must
    // still exist at this point.
    ~LogAttachment() { attach(std::clog); }
    LogAttachment(const LogAttachment&) = delete;
    LogAttachment& operator=(const LogAttachment&) = delete;

private:
    static void attach(std::ostream& target) {
        // Another thread may hold the writers' lock (the tests' log capture).
        CMessageLog& log = logStreamNoSource();
        CThreadSafetyExLock guard(log.getLock());
        log.attach(target, 0);
    }
};

// Carries out one mode after the folder and the log are ready. The hooks and the command line are
// held by reference and must outlive the object; the paths are its own.
class Run {
public:
    Run(const ProgramHooks& hooks, const CommandLine& commandLine, const tools::DirPath& baseDir,
        const tools::FilePath& logPath)
        : hooks_(hooks), commandLine_(commandLine), baseDir_(baseDir), logPath_(logPath) {}

    // Each failed check throws, so a missing version, an unknown one and a failed write all take
    // the same way out: reportError, then -1.
    int normalMode() {
        XLOG_ALWAYS() << "--- UPGRADE STARTED (" << tools::localTimeOf(0) << ") ---" << std::endl << std::endl;
        try {
            // An empty value names no version either.
            const std::string from = valueOf(commandLine_.from);
            const std::string to = valueOf(commandLine_.to);
            if (from.empty()) throw RuntimeError(istring(15409));
            if (to.empty()) throw RuntimeError(istring(15410));
            const VersionEntry* entry = findVersionEntry(from, to);
            if (!entry) {
                // A beta start has no entry in the table, so it is told apart only after the
                // lookup has failed, to give it a message of its own.
                if (isBetaVersion(from)) throw RuntimeError(istring(15413).format(from));
                throw RuntimeError(istring(15414).format(from));
            }
            // The table's own text: the program's version names its release.
            writeUpgradeScript(*entry, entry->from, baseDir_);
            XLOG_ALWAYS() << "Upgrade completed OK: " << tools::localTimeOf(0) << std::endl << std::endl;
            return 0;
        } catch (const std::exception& e) {
            reportError(e.what());
            return -1;
        }
    }

    int sniffMode() {
        const std::string resultPath = valueOf(commandLine_.sniffForOldVersion);
        std::ofstream result;
        // Only a file that already exists is used, so the caller has to create it first; otherwise
        // the result is shown in a box. Opening it empties it before the scan starts.
        if (tools::fileExists(resultPath)) result.open(resultPath, std::ios::out | std::ios::trunc);
        XLOG_ALWAYS() << "--- SNIFFING FOR AN OLD VERSION ---" << std::endl;
        std::string text;
        int exitCode = 0;
        try {
            text = sniffUsersVersion();
            XLOG_ALWAYS() << "Sniffed an old version: " << text << std::endl;
        } catch (const std::exception& e) {
            reportError(e.what());
            // The error text takes the version's place in the result, so a reader of the file
            // needs the exit code to tell the two apart.
            text = e.what();
            exitCode = -1;
        }
        if (result.is_open()) {
            result << text << "\n";
            result.flush();
        } else {
            showBox(istring(15417).format(text), platform::MessageBoxIcon::None);
        }
        XLOG_ALWAYS() << std::endl;
        return exitCode;
    }

private:
    // Gives a version only when all users agree on it. The set merges equal answers: two users at
    // "3.3" leave one element, which is returned, while "2.2" and "3.3" leave two and raise the
    // error. A machine without users gives "None", which counts as success.
    std::string sniffUsersVersion() {
        XLOG_ALWAYS() << "Checking for Rivno users:" << std::endl;
        users::IAccountSource& accounts = hooks_.accounts ? *hooks_.accounts : users::systemAccounts();
        const users::UserProfileSet all = users::getAllUsers(baseDir_, accounts);
        if (all.empty()) {
            XLOG_ALWAYS() << "- None found." << std::endl;
            return "None";
        }
        std::set<std::string> versions;
        for (const auto& profile : all) {
            XLOG_ALWAYS() << "- Checking user at " << profile->getUserDataDir() << std::endl;
            const std::string version = oldVersionOf(*profile);
            XLOG_ALWAYS() << "  - Version = " << version << std::endl;
            versions.insert(version);
        }
        if (versions.size() != 1) throw RuntimeError(istring(15418));
        return *versions.begin();
    }

    // The version a user's configuration was last written by; the keys
    // that older releases added tell those releases apart.
    static std::string oldVersionOf(const users::UserProfile& profile) {
        config::IniFileStore* store = profile.getUserConfigStore();
        if (!store) return "2.0";
        std::string version = store->getString("System", "Version", std::string(), true);
        if (!version.empty()) return version;
        // This key must be tested before the next one: a configuration holding both is reported as
        // 2.2, and in the other order it would come out as 2.1.
        if (!store->getString("AutoUpgrades", "DefineStandardMiddleMouseButtonActions", std::string(), true).empty())
            return "2.2";
        if (!store->getString("AutoUpgrades", "AutoUpgradeChannelGuids", std::string(), true).empty()) return "2.1";
        return "2.0";
    }

    // Runs inside the catch blocks of both modes, so an opener's exception is handled here; if it
    // got out, the mode would end without its exit code, and sniffMode without writing its result.
    void reportError(const std::string& message) {
        XLOG_ALWAYS() << "ERROR: " << message << std::endl << std::endl;
        showBox(istring(15404).format(message), platform::MessageBoxIcon::Warning);
        try {
            if (hooks_.openLog)
                hooks_.openLog(logPath_);
            else
                win32tools::shellOpen(logPath_);
        } catch (const std::exception& e) {
            // No opener on this desktop (or none at all): the person still
            // learns where to look, rather than why the opener failed.
            XLOG_ALWAYS() << "Can't open the log file: " << e.what() << std::endl;
            showBox(istring(15420).format(logPath_.str()), platform::MessageBoxIcon::Warning);
        }
    }

    const ProgramHooks& hooks_;
    const CommandLine& commandLine_;
    tools::DirPath baseDir_;
    tools::FilePath logPath_;
};

}  // namespace

std::string baseFolderRefusal(const tools::DirPath& folder) {
    struct stat info {};
    // A path that can't be examined or isn't a directory is not refused here; the caller's attempt
    // to open the log decides about it. Since stat follows symbolic links, it is the target folder
    // that is judged.
    if (folder.isEmpty() || ::stat(folder.str().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    // One of the two write bits is enough: mode 0755 passes, 0775 is refused for its group bit.
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool foreignOwner = info.st_uid != 0 && info.st_uid != ::geteuid();
    if (othersMayWrite || foreignOwner) return istring(15419).format(folder.str());
    return {};
}

int runUpgradeProgram(const std::vector<std::string>& arguments, const ProgramHooks& hooks) {
    i18n::checkIstringGuards();

    CommandLine commandLine;
    CKeywordMap map(commandLine.table);
    if (!map.parseArguments(arguments)) {
        showBox(istring(15402), platform::MessageBoxIcon::None);
        return -1;
    }
    // Asked for its command line, it answers and writes nothing. "/?" is
    // not such a request here: the installer's command line may carry it,
    // and the run goes on as without it.
    if (std::any_of(arguments.begin(), arguments.end(), asksForUsage)) {
        std::cout << istring(15421) << "\n\n";
        map.listArguments(std::cout, "    ", true);
        return 0;
    }

    // Refused with a failure, not a success: the installer must not take
    // the script for written.
    if (!(commandLine.noAdmin.present && commandLine.noAdmin.on)) {
        const bool admin = hooks.isAdmin ? hooks.isAdmin() : users::isUserAdmin();
        if (!admin) {
            showBox(istring(15415), platform::MessageBoxIcon::Error);
            return -1;
        }
    }

    std::string baseText = valueOf(commandLine.baseDir);
    misc::trim(baseText);
    if (baseText.empty()) baseText = ".";
    const tools::DirPath baseDir(tools::Path(baseText).fullPath());
    const bool sniff = commandLine.sniffForOldVersion.present;

    const std::string refusal = baseFolderRefusal(baseDir);
    if (!refusal.empty()) {
        showBox(refusal, platform::MessageBoxIcon::Error);
        return -1;
    }

    const tools::FilePath logPath = baseDir.fileInSameDir(kUpgradeLogName);
    std::ofstream logFile(logPath.str(), std::ios::out | std::ios::app);
    std::ostream* log = &logFile;
    tools::FilePath usedLogPath = logPath;
    std::unique_ptr<tools::TempFile> tempLog;
    if (!logFile && sniff) {
        try {
            tempLog = std::make_unique<tools::TempFile>(".log");
            tempLog->open(std::ios::out);
            if (*tempLog) {
                log = tempLog.get();
                usedLogPath = tempLog->path();
            }
        } catch (const std::exception&) {
            tempLog.reset();
        }
    }
    if (!*log) {
        showBox(istring(15403).format(logPath.str()), platform::MessageBoxIcon::None);
        return -1;
    }

    LogAttachment attachment(*log);
    Run run(hooks, commandLine, baseDir, usedLogPath);
    return sniff ? run.sniffMode() : run.normalMode();
}

}  // namespace upgrade
