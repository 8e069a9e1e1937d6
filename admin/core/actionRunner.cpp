#include "admin/core/actionRunner.h"

#include "adminCore/istring.h"
#include "archive2/archiveDb.h"
#include "config/store.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {

using internal::istring;

bool adminDebugBool(const ArchivePageState& page, const char* key, bool defaultValue) {
    return page.adminConfig ? page.adminConfig->getBool("Debug", key, defaultValue) : defaultValue;
}

std::string adminDebugString(const ArchivePageState& page, const char* key) {
    return page.adminConfig ? page.adminConfig->getString("Debug", key, std::string(), true) : std::string();
}

bool startWorker(ArchivePageState& page, const char* debugKey, const std::string& confirmation,
                 ThreadProcedure procedure, bool showSubProgress, bool showCancel) {
    if (page.workerRunning()) return false;
    if (!confirmation.empty() && !(debugKey && adminDebugBool(page, debugKey))) {
        // MB_DEFBUTTON2 puts the default on Cancel, so a box answered by
        // Enter does not start a long action, unless the program was
        // started to run one by itself.
        const uint32_t type = uiLib::MB_OKCANCEL | (page.autoRunUpgradeScript ? 0x0u : 0x100u);
        if (page.sink->messageBox(type, confirmation.c_str()) != uiLib::IDOK) return false;
    }
    page.recordedLogSize = -1;
    uint64_t size = 0;
    if (!page.logFilePath.isEmpty() && tools::getFileSize(page.logFilePath, size)) {
        page.recordedLogSize = static_cast<int64_t>(size);
    }
    page.sink->actionStarting(showSubProgress, showCancel);
    page.actionStartTime = static_cast<int64_t>(std::time(nullptr));
    page.sink->progress(0, nullptr);
    page.sink->subProgress(0, nullptr);
    page.cancelRequest = false;
    page.lastErrors = 0;
    page.worker = std::thread([&page, procedure] { page.lastErrors = procedure(page); });
    return true;
}

void joinWorker(ArchivePageState& page) {
    if (page.worker.joinable()) page.worker.join();
}

namespace {

// Every entry below the open folder, each reached from its own folder's
// handle without following links, so that a name swapped for a link while
// the walk runs cannot lead it out of the folder; each changed through its
// own handle. A file with more than one name is left alone (another name
// may lie outside the folder).
void giveBackBelow(int folderFd, uid_t owner, gid_t group, int depth) {
    if (depth > 64) return;
    const int listFd = ::dup(folderFd);
    if (listFd < 0) return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0) {
            const bool folder = S_ISDIR(info.st_mode);
            if (info.st_uid == 0 && (folder || (S_ISREG(info.st_mode) && info.st_nlink == 1)) &&
                ::fchown(fd, owner, group) != 0) {
                XLOG_ALWAYS() << "Can't give " << name << " back to its folder's owner." << std::endl;
            }
            if (folder) giveBackBelow(fd, owner, group, depth + 1);
        }
        ::close(fd);
    }
    ::closedir(listing);
}

}  // namespace

void giveBackToFolderOwner(const tools::DirPath& folder) {
    if (::geteuid() != 0 || folder.isEmpty()) return;
    std::string root = folder.str();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid != 0) giveBackBelow(fd, info.st_uid, info.st_gid, 0);
    ::close(fd);
}

int processAction(ArchivePageState& page, UserStep step) {
    int errors = 0;
    const size_t count = page.selectedUsers.size();
    for (size_t index = 0; index < count; ++index) {
        if (page.cancelRequest) break;
        try {
            step(page, *page.selectedUsers[index], index, count);
        } catch (const ProcessingException& e) {
            ++errors;
            XLOG_ALWAYS() << "ProcessingException: " << e.what() << std::endl;
            page.sink->messageBox(0, e.what());
        } catch (const std::exception& e) {
            ++errors;
            XLOG_ALWAYS() << "Unknown exception: " << e.what() << std::endl;
            page.sink->messageBox(0, istring(15807).format(std::string(e.what())).c_str());
        }
        // Files an action made as root in a user's folders (index files,
        // write-ahead logs, the report) go to the folder's owner, or the
        // user's own program could not write them afterwards.
        giveBackToFolderOwner(page.selectedUsers[index]->getUserDataDir());
        giveBackToFolderOwner(page.selectedUsers[index]->getUserLocalDataDir());
    }
    return errors;
}

std::unique_ptr<archive2::ArchiveDb> openArchiveDatabaseForUser(ArchivePageState& page, users::UserProfile& user) {
    page.sink->progress(0, istring(15859).c_str());
    try {
        // An archive that is not there would be made anew, empty, by the
        // open: the action must find the user's own archive or fail.
        if (!tools::fileExists(user.getArchiveDbPath())) {
            throw RuntimeError("No such file: " + user.getArchiveDbPath().str());
        }
        auto db = archive2::ArchiveDb::create(user.getArchiveDbPath());
        // A file that is not a database is found by the first read.
        int32_t tables = 0;
        db->getMainConn().queryInt("SELECT count(*) FROM sqlite_master WHERE name = 'item'", tables);
        if (tables != 1) throw RuntimeError("The file holds no archive: " + user.getArchiveDbPath().str());
        return db;
    } catch (const std::exception& e) {
        throw ProcessingException(
            istring(15808).format(tools::quoteString(user.getUserName()), std::string(e.what())));
    }
}

std::string textForSelection(int32_t id, size_t selectedCount) {
    return istring(id, static_cast<int32_t>(selectedCount == 1 ? 1 : 0));
}

int64_t secondsSinceStart(const ArchivePageState& page) {
    const int64_t seconds = static_cast<int64_t>(std::time(nullptr)) - page.actionStartTime;
    return seconds < 1 ? 1 : seconds;
}

bool sendsSubProgress(int32_t i, int32_t n) {
    int32_t step = n / 100;
    if (step > 50) step = 50;
    return step == 0 || i % step == 0;
}

}  // namespace admin
