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
