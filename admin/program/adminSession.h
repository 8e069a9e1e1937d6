#pragma once
// The administration program's run: its command line, its configuration
// file and log, the application lock, the users it lists, and the page
// model that the window and the non-interactive run share. The window is
// reached through a function the program is given, so this library holds
// no Qt.

#include "admin/core/actionRunner.h"
#include "admin/kywdmap/keywordMap.h"
#include "config/iniFileStore.h"
#include "tools/path.h"
#include "users/allUsers.h"

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shared {
class AppLock;
}

namespace admin {

// Exit codes: the last action had no errors, it had some, the program
// refused to start (command line, lock, account check, configuration).
inline constexpr int kExitOk = 0;
inline constexpr int kExitActionErrors = 1;
inline constexpr int kExitRefused = 2;

// The program's command line: the holders and the keyword table over them.
struct AdminArguments {
    AdminArguments();
    AdminArguments(const AdminArguments&) = delete;
    AdminArguments& operator=(const AdminArguments&) = delete;

    CAssignmentArg configFilename;
    CSwitchArg autoRunUpgradeScript, autoOptimize, autoRebuildIndex, deleteAllUsers, startRivnoOnExit;
    std::vector<KeywordEntry> table;
};

// Message boxes without a window: the text goes to standard error and the
// answer comes from the script in RIVNO_ADMIN_ANSWERS ("ok", "cancel",
// "yes", "no", or "stdin" to read that word from standard input), one per
// box; with the script used up a box takes its default button.
class ScriptedAnswers {
public:
    ScriptedAnswers();
    explicit ScriptedAnswers(const std::string& script);
    int answer(uint32_t type, const std::string& text);

private:
    std::deque<std::string> script_;
};

// Whether no box may wait for a person: RIVNO_NONINTERACTIVE=1.
bool isNonInteractive();

class AdminSession {
public:
    AdminSession();
    ~AdminSession();
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;

    AdminArguments arguments;
    config::IniFileStore config;
    tools::DirPath installDir;
    tools::FilePath logPath;
    std::unique_ptr<std::ofstream> logStream;
    bool isAdmin = false;
    tools::FilePath upgradeScriptPath;
    std::unique_ptr<shared::AppLock> lock;
    // The profile of the account running the program.
    std::unique_ptr<users::UserProfile> ownProfile;

    bool debugBool(const char* key, bool defaultValue = false);
    void closeLog();
    bool reopenLog();
};

// The archive page without its window: the users, their selection and the
// commands that start the actions. The window's page holds one and shows
// what it lists; the non-interactive run drives one directly.
class AdminPage {
public:
    AdminPage(AdminSession& session, IArchivePageSink& sink);
    ~AdminPage();
    AdminPage(const AdminPage&) = delete;
    AdminPage& operator=(const AdminPage&) = delete;

    // Lists the users as the start-up asks; false (and 15822 shown) when
    // the listing failed.
    bool listUsers();
    const users::UserProfileSet& users() const { return users_; }
    // The rows that a fresh page selects: every user when an upgrade is
    // waiting, else the current account's, else every user.
    std::vector<users::UserProfile*> defaultSelection() const;
    void setSelection(std::vector<users::UserProfile*> selection) { state_.selectedUsers = std::move(selection); }
    // A user located by hand (the add-user dialog's paths); the new
    // profile, which the page owns.
    users::UserProfile* addUser(const tools::FilePath& configFile, const tools::FilePath& archiveFile);
    // Forgets a user whose folders are gone (the row is removed first).
    void forgetUser(users::UserProfile* user);

    // The command the start-up runs by itself: 1042 (Upgrade) while an
    // upgrade waits, else what an Auto switch asks, 1013 or 1011, or 0.
    int32_t autoCommand() const;
    // The four commands once their dialogs have said yes; false when the
    // confirmation was declined or an action runs.
    bool startOptimize();
    bool startRebuildIndex();
    bool startRehash();
    bool startReset(uint32_t options);
    bool startUpgrade();
    // The page's part of an action's end: the log shown when it grew.
    void actionEnded();
    void joinWorker() { admin::joinWorker(state_); }
    int lastErrors() const { return state_.lastErrors; }

    ArchivePageState& state() { return state_; }
    bool upgradePending() const { return state_.upgradePending; }
    // Shows a log copy; the window sets the shell's opener.
    std::function<void(const std::string& path)> showLog;

private:
    AdminSession& session_;
    ArchivePageState state_;
    users::UserProfileSet users_;
};

// The window. Sheet: runs the sheet over the page until it closes (the
// result is not used). DeleteAllUsersQuestion: the uninstaller's dialog;
// 1 when everything is to be deleted.
enum class WindowKind { Sheet, DeleteAllUsersQuestion };
using WindowRunner = std::function<int(AdminSession& session, WindowKind kind)>;

// The whole run. window may be empty (no display): the page then runs
// without one, and so it does in non-interactive mode.
int runAdminProgram(const std::vector<std::string>& arguments, const WindowRunner& window);

}  // namespace admin
