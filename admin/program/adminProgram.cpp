// The administration program's run, from the command line to the end of
// the sheet (or of the action it was started for, without a window).

#include "admin/core/workers.h"
#include "admin/program/adminSession.h"
#include "adminCore/istring.h"
#include "config/messageLogSettings.h"
#include "config/pathMacros.h"
#include "misc/threadSafety.h"
#include "shared/appLock.h"
#include "search/indexSettings.h"
#include "tools/displayNames.h"
#include "tools/externalCommand.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "uiLib/messageSink.h"
#include "users/allUsers.h"
#include "users/systemFolders.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

namespace admin {

using internal::istring;

// The table points at the holders of this same object, so it is good only while the object stays
// where it is. The map gets just the address of the first row and finds the end by the row of
// nulls, which must stay last.
AdminArguments::AdminArguments()
    : table{
          {kKeywordAssignment, "ConfigFilename", &configFilename, "Configuration file."},
          {kKeywordSwitch, "AutoRunUpgradeScript", &autoRunUpgradeScript, "Automatically run the upgrade script."},
          {kKeywordSwitch, "AutoOptimize", &autoOptimize, "Automatically optimize the database."},
          {kKeywordSwitch, "AutoRebuildIndex", &autoRebuildIndex, "Automatically rebuild the search index."},
          {kKeywordSwitch, "DeleteAllUsers", &deleteAllUsers, "Delete settings and files for all users."},
          {kKeywordSwitch, "StartRivnoOnExit", &startRivnoOnExit, "Start Rivno after exiting the program."},
          {0, nullptr, nullptr, nullptr},
      } {}

namespace {

// The page without a window: captions and final texts on standard output,
// boxes through the script of answers.
class ConsolePageSink : public IArchivePageSink {
public:
    // The empty methods below stand for bars, rows and button states, which have no counterpart on
    // plain output.
    void actionStarting(bool, bool) override {}
    void finished(const char* text) override {
        if (text) std::cout << text << std::endl;
    }
    // The lock is held for the whole answer, so when two threads ask at once, each question stays
    // with its own answer line and takes its own word from the script.
    int messageBox(uint32_t type, const char* text) override {
        std::lock_guard<std::mutex> guard(lock_);
        return answers_.answer(type, text ? text : "");
    }
    void caption(const char* text) override {
        if (text) std::cout << text << std::endl;
    }
    void progress(int, const char*) override {}
    void barText(const char*) override {}
    void showSubProgress(bool) override {}
    void subProgress(int, const char*) override {}
    void addUserFlow() override {}
    void removeUserRow(users::UserProfile*) override {}

private:
    std::mutex lock_;
    // Each sink reads the script from its start, apart from the words already used by startupBox.
    // With "yes,ok", a startup question takes yes, and the first box of a sink made afterwards
    // takes yes again.
    ScriptedAnswers answers_;
};

// A box before the page exists: the window's sink when there is one, else
// the script.
int startupBox(uint32_t type, const std::string& text, bool windowed) {
    if (windowed) return uiLib::appMessageBox(text, type);
    // Kept between calls, so that a second startup box takes the second word of the script.
    static ScriptedAnswers answers;
    return answers.answer(type, text);
}

// Uses stat, so a link to a folder counts as a folder. An empty path, or one that can't be read,
// gives false.
bool isFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An empty XDG_DATA_HOME counts as unset. The fallback is .local/share under HOME, so /home/ann
// gives /home/ann/.local/share.
std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.local/share";
}

// Made on first use and never freed: the process-wide log is given its address, which must stay
// good even while static objects are being destroyed at exit.
CThreadSafetyEx& logWritersLock() {
    static CThreadSafetyEx* lock = new CThreadSafetyEx;
    return *lock;
}

void logAbort(const char* text) { XLOG_ALWAYS() << text << std::endl; }

// Goes through the page's steps in the order a user of the sheet would: list, selection, action,
// end. A refused question or an action that does not start still gives kExitOk; kExitActionErrors
// stands for a failed listing or for errors counted by the action.
int runHeadless(AdminSession& session) {
    ConsolePageSink sink;
    AdminPage page(session, sink);
    if (!page.listUsers()) return kExitActionErrors;
    page.setSelection(page.defaultSelection());
    // Must come before the switch: for an empty list autoCommand gives 0, and the default case
    // would print a heading with no names.
    if (page.users().empty()) {
        sink.messageBox(uiLib::MB_OKCANCEL, istring(15837).c_str());
        return kExitOk;
    }
    bool started = false;
    switch (page.autoCommand()) {
        case 1013: {
            // The confirmation dialog's question, asked as a box.
            if (sink.messageBox(uiLib::MB_OKCANCEL, textForSelection(15845, page.state().selectedUsers.size()).c_str())
                != uiLib::IDOK) {
                return kExitOk;
            }
            // Set before the start, because the worker is handed this state and may read it at
            // once.
            page.state().showOptimizeReport = session.debugBool("DefaultShowOptimizeArchiveReport", false);
            started = page.startOptimize();
            break;
        }
        case 1011:
            started = page.startRebuildIndex();
            break;
        case 1042:
            started = page.startUpgrade();
            break;
        // Reached when no upgrade is pending and neither automatic switch is on: the run then only
        // prints who was found.
        default:
            std::cout << istring(15924) << std::endl;
            for (const auto& user : page.users()) std::cout << "- " << user->getUserName() << std::endl;
            return kExitOk;
    }
    if (!started) return kExitOk;
    // actionEnded closes the log file, so the worker must be done writing to it. The error count
    // is final only after this as well.
    page.joinWorker();
    page.showLog = [](const std::string& path) { std::cerr << istring(15921).format(path) << std::endl; };
    page.actionEnded();
    return page.lastErrors() == 0 ? kExitOk : kExitActionErrors;
}

}  // namespace

int runAdminProgram(const std::vector<std::string>& arguments, const WindowRunner& window) {
    const bool windowed = window && !isNonInteractive();
    AdminSession session;
    CKeywordMap map(session.arguments.table.data());
    const bool parsed = map.parseArguments(arguments);
    // An empty file name (a variable that expanded to nothing) names no
    // file to open: said, as a keyword that is wrong is.
    const bool emptyConfigName =
        parsed && session.arguments.configFilename.present &&
        (!session.arguments.configFilename.getValue() || !*session.arguments.configFilename.getValue());
    if (emptyConfigName) std::cerr << istring(15934) << std::endl;
    if (!parsed || map.helpRequested || emptyConfigName) {
        std::ostringstream usage;
        usage << istring(15884) << "\n\n";
        map.listArguments(usage, "    ", true);
        std::cout << usage.str();
        if (windowed) uiLib::appMessageBox(usage.str(), uiLib::MB_OK);
        return parsed && !emptyConfigName ? kExitOk : kExitRefused;
    }

    const std::string program = tools::getModuleFilePath().str();
    const std::string configPath = session.arguments.configFilename.present
                                       ? std::string(session.arguments.configFilename.getValue())
                                       : tools::Path(program).withExtension(".ini").str();
    if (isFolder(configPath)) {
        startupBox(uiLib::MB_OK, istring(15816).format(tools::quoteString(configPath)), windowed);
        return kExitRefused;
    }
    session.config.load(tools::FilePath(configPath));
    const std::string installSetting = session.config.getString("Debug", "InstallDir", std::string(), true);
    // As for the main program: the folder above the program's bin/, or the
    // build tree's root when it runs from there.
    session.installDir = installSetting.empty() ? users::getInstallFolder() : tools::DirPath(installSetting);
    session.installDir.addTrailingSlash();

    // The log: admin.log in the local data folder, from empty.
    const std::string logFolder = dataHome() + "/rivno";
    try {
        tools::createDirectories(tools::DirPath(logFolder + "/"), 0700);
        session.logPath = tools::FilePath(logFolder + "/admin.log");
    } catch (const std::exception&) {
        session.logPath = tools::FilePath(tools::Path(program).withExtension(".log").str());
    }
    session.logStream = std::make_unique<std::ofstream>(session.logPath.str(), std::ios::trunc);
    CMessageLog& log = logStreamNoSource();
    log.enableLocking(&logWritersLock());
    if (*session.logStream) {
        log.attach(*session.logStream, 0);
        log.setShowDate(true);
        log.setShowTime(true, false);
        xlog::loadMessageLogFlags(session.config, log, *session.logStream);
    }
    misc::setProgramAbortHook(logAbort);
    misc::setAssertionFailureHook(logAbort);

    // The core library's process-wide settings that the actions read.
    search::indexSettings().disableIndexAddItemsHtmlSafety =
        session.debugBool("DisableIndexAddItemsHtmlSafety");
    tools::setMaxChannelDisplayNameLength(session.config.getInt("Debug", "MaxChannelDisplayName", 80));
    tools::setNewlineMarker(session.config.getString("Debug", "LfReplacementVal", tools::kDefaultNewlineMarkerSetting));

    session.isAdmin = users::isUserAdmin() || session.debugBool("IsAdmin");
    if (session.arguments.autoRebuildIndex.on) {
        // The main program that started us is still ending.
        std::this_thread::sleep_for(std::chrono::milliseconds(session.config.getInt("Debug", "AutoRebuildIndexDelay", 2000)));
    }
    const std::string lockDir = session.config.getString("Debug", "LockDir", std::string(), true);
    try {
        session.lock = std::make_unique<shared::AppLock>(
            shared::AppLock::Program::Admin,
            lockDir.empty() ? shared::AppLock::defaultLockDir() : tools::DirPath(lockDir + "/"));
    } catch (const std::exception& e) {
        startupBox(uiLib::MB_OK, istring(15803).format(std::string(e.what())), windowed);
        return kExitRefused;
    }
    config::registerPathMacro(session.installDir, "INSTALL-DIR");

    session.ownProfile = std::make_unique<users::UserProfile>();
    users::setCurrentProfile(session.ownProfile.get());
    users::initGlobalUserProfile(session.installDir);

    const tools::Path scriptSetting = session.config.getPath("Debug", "UpgradeScriptFilename", tools::Path());
    if (!scriptSetting.isEmpty()) {
        session.upgradeScriptPath = tools::FilePath(scriptSetting.str());
    } else {
        tools::FilePath found;
        if (users::findUpgradeFile(found, session.installDir)) session.upgradeScriptPath = found;
    }
    if (tools::fileExists(session.upgradeScriptPath) && !session.debugBool("DisableAdminCheck")) {
        // A data folder on a network share is one the administrator's own
        // account may not reach as its user does.
        const std::string& data = session.ownProfile->getUserDataDir().str();
        const bool network = data.size() >= 3 && (data[0] == '/' || data[0] == '\\') && (data[1] == '/' || data[1] == '\\');
        if (network ? session.isAdmin : !session.isAdmin) {
            startupBox(uiLib::MB_OK, istring(network ? 15825 : 15824), windowed);
            return kExitRefused;
        }
    }

    if (session.arguments.deleteAllUsers.on) {
        // The delete-all dialog's question.
        const bool everything = windowed ? window(session, WindowKind::DeleteAllUsersQuestion) == 1
                                         : startupBox(uiLib::MB_YESNO, istring(15923), false) == uiLib::IDYES;
        if (!everything) return kExitOk;
        ConsolePageSink sink;
        AdminPage page(session, sink);
        if (!page.listUsers()) return kExitActionErrors;
        std::vector<users::UserProfile*> all;
        for (const auto& user : page.users()) all.push_back(user.get());
        deleteAllUsers(page.state(), all);
        return kExitOk;
    }

    int result = kExitOk;
    if (windowed) {
        window(session, WindowKind::Sheet);
    } else {
        result = runHeadless(session);
    }
    if (session.arguments.startRivnoOnExit.on) {
        const std::string rivno = session.installDir.str() + "bin/rivno";
        try {
            tools::launchProcess(std::string(), tools::fileExists(tools::FilePath(rivno)) ? rivno
                                                                                          : session.installDir.str() + "rivno",
                                 tools::Path());
        } catch (const std::exception& e) {
            startupBox(uiLib::MB_OK, istring(15844).format(std::string(e.what())), windowed);
        }
    }
    return result;
}

}  // namespace admin
