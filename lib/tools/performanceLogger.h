#pragma once
// Writes the elapsed time of a scope to a message log when the scope ends.
// Modules derive their own loggers that build the message and choose the
// group.

#include <cstdint>
#include <string>

class CMessageLog;
class MessageGroup;

class CPerformanceLogger {
public:
    explicit CPerformanceLogger(std::string message);
    CPerformanceLogger(const MessageGroup* group, std::string message);
    // A null log is the process log; a null group always writes.
    CPerformanceLogger(CMessageLog* log, const MessageGroup* group, std::string message);
    virtual ~CPerformanceLogger();
    CPerformanceLogger(const CPerformanceLogger&) = delete;
    CPerformanceLogger& operator=(const CPerformanceLogger&) = delete;

protected:
    std::string& message() { return message_; }

private:
    CMessageLog* log_;
    const MessageGroup* group_;
    std::string message_;
    int64_t start_;
};
