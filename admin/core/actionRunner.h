#pragma once
// What the four maintenance actions of the archive page have in common:
// the page state they read, the one worker thread an action runs on, the
// loop that takes the action's step user by user (a failed user does not
// stop the others), and the opening of a user's archive.

#include "admin/core/archivePageSink.h"
#include "misc/runtimeError.h"
#include "tools/path.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace archive2 {
class ArchiveDb;
}
namespace config {
class Store;
}
namespace users {
class UserProfile;
}

namespace admin {

// A failure of one user's step whose text is complete as it is.
class ProcessingException : public RuntimeError {
public:
    explicit ProcessingException(const std::string& message) : RuntimeError(message) {}
};

// The reset options of the reset dialog.
inline constexpr uint32_t kResetChannelsAndSettings = 0x1F40;
inline constexpr uint32_t kResetToolbars = 0x1;
inline constexpr uint32_t kResetKeyboard = 0x2;
inline constexpr uint32_t kResetMainWindow = 0x4;
inline constexpr uint32_t kResetWholeInterface = 0x7;

// The page state the actions use. The page owns it; while an action runs
// only the worker reads the selection and the maps (the page's list is
// disabled then), and the cancel request is the one value both sides touch.
struct ArchivePageState {
    IArchivePageSink* sink = nullptr;
    // The administration program's configuration (section Debug and the
    // others the actions read); null reads every default.
    config::Store* adminConfig = nullptr;
    std::vector<users::UserProfile*> selectedUsers;
    std::atomic<bool> cancelRequest{false};
    int64_t actionStartTime = 0;
    // The settings registry file of each listed user.
    std::map<const users::UserProfile*, std::string> userRegistryFiles;
    // Started with AutoRunUpgradeScript: a confirmation defaults to OK.
    bool autoRunUpgradeScript = false;
    // The last choice of "Show report" of the optimise confirmation.
    bool showOptimizeReport = false;
    // The options of the reset dialog for the current Reset.
    uint32_t resetOptions = 0;
    // The program's log file: its size when an action starts (-1: none, or
    // not to be shown) tells the page at the end whether it grew.
    tools::FilePath logFilePath;
    int64_t recordedLogSize = -1;
    // Closes and reopens the program's log around a deletion of the folder
    // that may hold it; null: nothing to do.
    std::function<void()> closeLog;
    std::function<bool()> reopenLog;  // false when the file is gone
    // Free bytes for the caller on the file system of the path; false when
    // that cannot be told (tests put their own in).
    std::function<bool(const std::string& path, uint64_t& freeBytes)> freeSpace;
    // Opens the optimisation report in the browser; throws on failure.
    std::function<void(const std::string& url)> openReport;
    // The upgrade script, fixed at start-up; whether it still waits to be
    // run; its header values by lower-case name (first occurrence kept).
    tools::FilePath upgradeScriptPath;
    std::atomic<bool> upgradePending{false};
    std::map<std::string, std::string> scriptHeaders;
    // Closes the administration sheet after a successful upgrade; null:
    // nothing to close.
    std::function<void()> closeSheet;

    std::thread worker;
    // The number of users the last action's procedure failed for.
    std::atomic<int> lastErrors{0};
    bool workerRunning() const { return worker.joinable(); }
};

using ThreadProcedure = int (*)(ArchivePageState& page);
using UserStep = void (*)(ArchivePageState& page, users::UserProfile& user, size_t index, size_t count);

// A boolean of section Debug of the administration program's configuration.
bool adminDebugBool(const ArchivePageState& page, const char* key, bool defaultValue = false);
std::string adminDebugString(const ArchivePageState& page, const char* key);

// Confirms (unless the text is empty or the Debug key is true) and starts
// the thread procedure on a worker thread; false when the user declined or
// an action still runs. The procedure's last call is the sink's finished.
bool startWorker(ArchivePageState& page, const char* debugKey, const std::string& confirmation,
                 ThreadProcedure procedure, bool showSubProgress, bool showCancel);
// Waits for the worker thread of the last action to end.
void joinWorker(ArchivePageState& page);

// Runs the step for every selected user until a cancel request; returns
// the number of users whose step failed (each reported in a message box).
int processAction(ArchivePageState& page, UserStep step);

// Run as root: the files and folders root owns below the folder go to the
// folder's owner (when that is not root). Links are never followed, and a
// file with several names is left alone.
void giveBackToFolderOwner(const tools::DirPath& folder);

// The user's archive, opened for the calling thread; 15808 on failure.
std::unique_ptr<archive2::ArchiveDb> openArchiveDatabaseForUser(ArchivePageState& page, users::UserProfile& user);

// The text of an id chosen by the number of selected users (1: singular).
std::string textForSelection(int32_t id, size_t selectedCount);
// Seconds since the action started, at least 1.
int64_t secondsSinceStart(const ArchivePageState& page);
// The sub-progress thinning of the item loops: true when item i of n
// sends its message.
bool sendsSubProgress(int32_t i, int32_t n);

}  // namespace admin
