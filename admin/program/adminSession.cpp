/*
 * Lists the user profiles that maintenance actions work on, starts those actions on a worker, and
 * answers message boxes from a script when there is no window. The session is filled in first and
 * must outlive the page, which keeps a reference to it and reads its arguments and paths when
 * constructed. Listing fills the page's profiles and a table of their registry files keyed by
 * profile pointer; the selection and the automatic command are then chosen from that list. The
 * start methods hand the shared page state to the worker, and at an action's end the log is
 * closed, shown if its size changed, and reopened.
 */
#include "admin/program/adminSession.h"

#include "admin/core/upgradeScript.h"
#include "admin/core/workers.h"
#include "adminCore/istring.h"
#include "misc/stringHelpers.h"
#include "platform/registry.h"
#include "shared/appLock.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/tempFile.h"
#include "tools/textUtils.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace admin {

using internal::istring;

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = misc::asciiLower(c);
    return text;
}

// Commas and spaces both separate, and empty words are dropped: "Yes,, no" gives "yes" and "no".
// To give one box its default and still answer the next, use a word that is no answer, as in
// "default,yes".
std::deque<std::string> splitScript(const std::string& script) {
    std::deque<std::string> words;
    std::string word;
    // The added comma ends the last word, which would otherwise never be stored.
    for (char c : script + ",") {
        if (c == ',' || c == ' ') {
            if (!word.empty()) words.push_back(lowered(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// A named button is returned whatever the box's type. Other words, the empty one included, take
// the default: MB_YESNO with bit 0x100 gives IDNO, without it IDYES. A plain MB_OK box has no
// second button, so the bit is ignored there.
int buttonOf(const std::string& word, uint32_t type) {
    if (word == "ok") return uiLib::IDOK;
    if (word == "cancel") return uiLib::IDCANCEL;
    if (word == "yes") return uiLib::IDYES;
    if (word == "no") return uiLib::IDNO;
    const bool yesNo = (type & uiLib::MB_TYPEMASK) == uiLib::MB_YESNO;
    const bool second = (type & 0x100) != 0 && (type & uiLib::MB_TYPEMASK) != uiLib::MB_OK;
    if (yesNo) return second ? uiLib::IDNO : uiLib::IDYES;
    return second ? uiLib::IDCANCEL : uiLib::IDOK;
}

// False also when the path can't be examined, as for a folder that doesn't exist.
bool isLink(const tools::DirPath& folder) {
    // With a trailing slash lstat would follow the link and describe its target, so slashes are
    // cut first; the root "/" keeps its own.
    std::string path = folder.str();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The same folder, by what it is rather than how it is spelt.
bool sameFolder(const tools::DirPath& a, const tools::DirPath& b) {
    // With an error code the comparison doesn't throw for a missing folder; the spelling then
    // decides.
    std::error_code error;
    if (std::filesystem::equivalent(a.str(), b.str(), error)) return true;
    return a.str() == b.str();
}

}  // namespace

ScriptedAnswers::ScriptedAnswers() {
    const char* script = std::getenv("RIVNO_ADMIN_ANSWERS");
    if (script) script_ = splitScript(script);
}

ScriptedAnswers::ScriptedAnswers(const std::string& script) : script_(splitScript(script)) {}

int ScriptedAnswers::answer(uint32_t type, const std::string& text) {
    // Written before the answer is read, so that a process driving this one can wait for the box
    // and then send its word.
    std::cerr << "[message box] " << text << std::endl;
    std::string word;
    if (!script_.empty()) {
        word = script_.front();
        script_.pop_front();
    }
    if (word == "stdin") {
        // The script's "stdin" word is already used up, so each such box needs its own. The line
        // must hold just the answer word; at the end of input the default button is taken.
        std::getline(std::cin, word);
        word = lowered(word);
    }
    const int button = buttonOf(word, type);
    std::cerr << "[answer] " << button << std::endl;
    return button;
}

bool isNonInteractive() {
    const char* value = std::getenv("RIVNO_NONINTERACTIVE");
    return value && std::string(value) == "1";
}

// Defined here, where AppLock is a complete type: the header only declares it, and the unique_ptr
// to it needs the full type to delete it.
AdminSession::AdminSession() = default;

AdminSession::~AdminSession() {
    // The process-wide log writes to our file: it goes back to the standard
    // stream before the file is freed, or the next line (from a window
    // still closing) writes into a freed stream.
    if (logStream) logStreamNoSource().attach(std::clog, 0);
    // Members are destroyed after this body, so the current profile is cleared while ownProfile
    // still exists.
    users::setCurrentProfile(nullptr);
}

bool AdminSession::debugBool(const char* key, bool defaultValue) { return config.getBool("Debug", key, defaultValue); }

// Only the file is closed. The stream object stays, so a log attached to it still has a valid
// target and reopenLog can use it again.
void AdminSession::closeLog() {
    if (logStream) logStream->close();
}

bool AdminSession::reopenLog() {
    if (!logStream || logPath.isEmpty()) return false;
    if (!tools::fileExists(logPath)) return false;
    // Appending keeps the earlier lines. A successful open also clears the error state left by
    // writes made while the file was closed.
    logStream->open(logPath.str(), std::ios::app);
    return static_cast<bool>(*logStream);
}

// ---- The page

AdminPage::AdminPage(AdminSession& session, IArchivePageSink& sink) : session_(session) {
    state_.sink = &sink;
    state_.adminConfig = &session.config;
    state_.autoRunUpgradeScript = session.arguments.autoRunUpgradeScript.on;
    state_.logFilePath = session.logPath;
    state_.closeLog = [&session] { session.closeLog(); };
    state_.reopenLog = [&session] { return session.reopenLog(); };
    state_.openReport = [](const std::string& url) {
        if (isNonInteractive()) return;
        win32tools::openUrlInBrowser(url, true, win32tools::UrlOrigin::user);
    };
    state_.upgradeScriptPath = session.upgradeScriptPath;
    // Decided here, so the session's script path must be set before the page is made.
    state_.upgradePending = !session.upgradeScriptPath.isEmpty() && tools::fileExists(session.upgradeScriptPath);
}

AdminPage::~AdminPage() {
    // A worker still running reads the page: it ends first.
    if (state_.workerRunning()) {
        // Set before the join, which would otherwise wait for the action to run its full length.
        state_.cancelRequest = true;
        admin::joinWorker(state_);
    }
}

// Frees the profiles of an earlier listing, so pointers taken from it, the selection's included,
// must be replaced afterwards.
bool AdminPage::listUsers() {
    users_.clear();
    state_.userRegistryFiles.clear();
    try {
        std::string root;
        if (const char* env = std::getenv("RIVNO_ADMIN_USERS_ROOT")) root = env;
        if (root.empty()) root = session_.config.getString("Debug", "UsersRoot", std::string(), true);
        // With no users folder given, a run without administrator rights or with an Auto switch
        // searches for nobody; the list then holds at most the account's own profile, added below.
        const bool ownOnly = root.empty() && (!session_.isAdmin || session_.arguments.autoOptimize.on ||
                                              session_.arguments.autoRebuildIndex.on);
        if (!root.empty()) {
            // A folder of test or portable users stands for the machine:
            // every user in it is listed.
            users::findUsersInDir(tools::DirPath(root), session_.installDir, users_, "  - ");
        } else if (!ownOnly) {
            users_ = users::getAllUsers(session_.installDir);
        }
        // The machine's users are found by their homes; the account running
        // this program keeps its profile where its XDG folders say, which
        // may be none of those. It is the profile the main program checks:
        // an upgrade that left it out would leave that program refusing.
        users::UserProfile* own = session_.ownProfile.get();
        if (own && users::isUserDataDir(own->getUserDataDir()) &&
            std::none_of(users_.begin(), users_.end(), [own](const auto& user) {
                return sameFolder(user->getUserDataDir(), own->getUserDataDir());
            })) {
            // A second profile object over the same folders, because the session keeps its own and
            // the list owns its entries.
            auto profile = std::make_unique<users::UserProfile>();
            profile->init(own->isPortable(), own->getUserName(), own->getInstallDir(), own->getUserDataDir(),
                          own->getUserLocalDataDir(), false);
            // The own account's registry is the current user's file, not one in its data folder;
            // the loop below leaves this entry alone.
            state_.userRegistryFiles[profile.get()] = platform::Registry::currentUserFile();
            users_.push_back(std::move(profile));
        }
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't get the user list:" << std::endl << "- " << e.what() << std::endl;
        state_.sink->messageBox(0, istring(15822).c_str());
        return false;
    }
    // A user folder that is a link could lead a reset anywhere.
    for (auto it = users_.begin(); it != users_.end();) {
        if (isLink((*it)->getUserDataDir()) || isLink((*it)->getUserLocalDataDir())) {
            XLOG_ALWAYS() << istring(15815).format(tools::quoteString((*it)->getUserDataDir().str())) << std::endl;
            it = users_.erase(it);
        } else {
            // Joined without a separator, so this relies on the folder's string ending in a slash.
            if (!state_.userRegistryFiles.count(it->get()))
                state_.userRegistryFiles[it->get()] = (*it)->getUserDataDir().str() + "registry.ini";
            ++it;
        }
    }
    // Sorting moves the owning pointers, not the profiles, so the keys in userRegistryFiles stay
    // valid.
    std::sort(users_.begin(), users_.end(), [](const auto& a, const auto& b) {
        return misc::lessNoCase(a->getUserName(), b->getUserName());
    });
    return true;
}

// Matches the current account by name, ignoring case: with "anna" and "Ben" listed and "ben"
// running, only Ben is selected.
std::vector<users::UserProfile*> AdminPage::defaultSelection() const {
    std::vector<users::UserProfile*> all;
    for (const auto& user : users_) all.push_back(user.get());
    if (state_.upgradePending) return all;
    const std::string own = session_.ownProfile ? session_.ownProfile->getUserName() : std::string();
    for (users::UserProfile* user : all)
        if (misc::compareNoCaseStr(user->getUserName(), own) == 0) return {user};
    return all;
}

// The new profile goes to the end of the list, unsorted, and its pointer is valid until the next
// listing or the page's end.
users::UserProfile* AdminPage::addUser(const tools::FilePath& configFile, const tools::FilePath& archiveFile) {
    auto profile = std::make_unique<users::UserProfile>();
    profile->init(false, istring(15839), session_.installDir, configFile.dirPath(), archiveFile.dirPath(), false);
    users::UserProfile* user = profile.get();
    state_.userRegistryFiles[user] = user->getUserDataDir().str() + "registry.ini";
    users_.push_back(std::move(profile));
    return user;
}

void AdminPage::forgetUser(users::UserProfile* user) {
    // The profile itself stays until the page ends: the running action
    // still holds it in its selection, and its registry step follows.
    (void)user;
}

// An empty list gives 0 even while an upgrade waits, and with both switches on optimizing wins.
int32_t AdminPage::autoCommand() const {
    if (users_.empty()) return 0;
    if (state_.upgradePending) return 1042;
    if (session_.arguments.autoOptimize.on) return 1013;
    if (session_.arguments.autoRebuildIndex.on) return 1011;
    return 0;
}

bool AdminPage::startOptimize() {
    return startWorker(state_, nullptr, std::string(), optimizeArchiveWorkerThread, false, true);
}

bool AdminPage::startRebuildIndex() {
    const std::string dump = adminDebugString(state_, "RebuildIndexDumpDir");
    if (!dump.empty()) state_.sink->messageBox(0, istring(15812).format(dump).c_str());
    return startWorker(state_, "DisableRebuildIndexConfirmation",
                       textForSelection(15847, state_.selectedUsers.size()), rebuildIndexWorkerThread, true, true);
}

bool AdminPage::startRehash() {
    return startWorker(state_, "DisableRebuildItemHashesConfirmation", istring(15850),
                       rebuildItemHashesWorkerThread, true, true);
}

// Qualified because the member of the same name hides the free function.
bool AdminPage::startUpgrade() { return admin::startUpgrade(state_); }

bool AdminPage::startReset(uint32_t options) {
    // The worker gets the options through the shared state, so they are stored before it starts.
    state_.resetOptions = options;
    return startWorker(state_, nullptr, std::string(), resetUserWorkerThread, true, true);
}

void AdminPage::actionEnded() {
    // Closing writes out buffered lines, so that the size and the copy below cover the whole log.
    session_.closeLog();
    uint64_t size = 0;
    // A negative recorded size shows nothing. With 1200 recorded and 1500 now, the log is shown
    // and 1500 recorded, so a second call without new lines shows nothing.
    if (state_.recordedLogSize >= 0 && tools::getFileSize(session_.logPath, size) &&
        static_cast<int64_t>(size) != state_.recordedLogSize) {
        // A copy, so that a viewer reads it whenever it gets to it while
        // this program goes on writing the log.
        std::string shown = session_.logPath.str();
        try {
            tools::TempFile copy(".log");
            tools::copyFile(session_.logPath, copy.path());
            // Without this the temporary file would be deleted at the end of the block, before a
            // viewer had opened it.
            copy.keepFile();
            // Reached only once the copy is complete; if copying fails, the log itself is shown.
            shown = copy.path().str();
        } catch (const std::exception&) {
        }
        if (showLog) showLog(shown);
        state_.recordedLogSize = static_cast<int64_t>(size);
    }
    session_.reopenLog();
}

}  // namespace admin
