/*
 * Times a scope: the constructors all end in the one that reads the tick counter, and the
 * destructor does the remaining work. It asks the group whether to write, turns the tick
 * difference into seconds and sends one line to the given log, or through an xlog::Statement when
 * there is none. The message is read only then, so a derived class can still change it while the
 * scope runs.
 */
#include "tools/performanceLogger.h"

#include <ostream>
#include <sstream>

#include "i18n/istring.h"
#include "misc/threadSafety.h"
#include "tools/stopWatch.h"
#include "xlog/messageLog.h"

namespace {

// The log module's texts (its strings sit below the localised-string layer).
std::string logText(int id) { return xlog::internal::istring(id); }

void writeLine(std::ostream& os, const std::string& message, float seconds) {
    std::ostringstream number;
    number << seconds;
    std::string n = number.str();
    std::string line;
    if (message.empty()) {
        const char* args[] = {n.c_str()};
        line = i18n::formatMessage(logText(10003), args, 1);
    } else {
        const char* args[] = {message.c_str(), n.c_str()};
        line = i18n::formatMessage(logText(10004), args, 2);
    }
    os << line << std::endl;
}

}  // namespace

CPerformanceLogger::CPerformanceLogger(std::string message)
    : CPerformanceLogger(nullptr, nullptr, std::move(message)) {}

CPerformanceLogger::CPerformanceLogger(const MessageGroup* group, std::string message)
    : CPerformanceLogger(nullptr, group, std::move(message)) {}

CPerformanceLogger::CPerformanceLogger(CMessageLog* log, const MessageGroup* group, std::string message)
    : log_(log), group_(group), message_(std::move(message)), start_(tools::ticksNow()) {}

CPerformanceLogger::~CPerformanceLogger() {
    // The group is asked when the scope ends, so its state at that moment decides, and it must
    // outlive this object, as must the log.
    if (group_ && !group_->enabled()) return;
    float seconds = tools::secondsFromTicks(tools::ticksNow() - start_);
    if (log_) {
        CThreadSafetyExLock guard(log_->getLock(), "performanceLogger", __LINE__);
        writeLine(*log_, message_, seconds);
    } else {
        // The process log's line carries no group and no source position.
        xlog::Statement statement(nullptr, nullptr, 0);
        writeLine(statement.stream(), message_, seconds);
    }
}
