/*
 * Builds the wrapper's exception with the code in its text, reports it to the trace group and the
 * optional log stream, and sorts result codes. Only the constructor from code and message logs;
 * copies stay silent.
 */
#include "xsqlite/exception.h"

#include "xsqlite/logGroups.h"

#include <sqlite3.h>

#include <mutex>
#include <ostream>

namespace xsqlite {

namespace {

std::mutex& exceptionLogMutex() {
    static std::mutex m;
    return m;
}
std::ostream* exceptionLog = nullptr;

std::string exceptionText(int32_t code, const std::string& message) {
    std::string text = message;
    // Moves the full stop behind the code: "Disk full." with 13 becomes "Disk full (rc=13).".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + " (rc=" + std::to_string(code) + ").";
}

}  // namespace

Exception::Exception(int32_t errorCode, const std::string& message)
    : RuntimeError(exceptionText(errorCode, message)), errorCode_(errorCode), message_(message) {
    XLOG(internal::sqliteTraceGroup()) << "Creating SQLite exception: errorCode=" << errorCode << " ; " << message
                                       << std::endl;
    // The lock spans test and write, so a stream is no longer used once setExceptionLogStream has
    // replaced it.
    std::lock_guard<std::mutex> lock(exceptionLogMutex());
    if (exceptionLog) *exceptionLog << "SQLITE EXCEPTION: " << message << std::endl;
}

Exception::~Exception() = default;

bool isFileError(int32_t code) {
    // Masking could turn a negative code into one of SQLite's: -251 & 0xFF is 5, SQLITE_BUSY.
    if (code < 0) return false;
    // Extended codes keep the primary one in the low byte: 522 & 0xFF is 10, SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOTADB:
            return true;
        default:
            return false;
    }
}

void setExceptionLogStream(std::ostream* stream) {
    std::lock_guard<std::mutex> lock(exceptionLogMutex());
    exceptionLog = stream;
}

}  // namespace xsqlite
