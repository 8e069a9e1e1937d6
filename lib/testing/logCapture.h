#pragma once
// Sends the process log into a string for one test (with the writers' lock
// on, as in the programs) and optionally switches a message group on;
// restores the standard log stream afterwards. The lock is the process's
// and stays on: threads a test started may still be logging when the
// capture ends, and switching the lock under them is a race.

#include "misc/threadSafety.h"
#include "xlog/messageLog.h"

#include <iostream>
#include <sstream>
#include <string>

namespace testing_support {

// The writers' lock of the process log that every capture and every test
// that starts logging threads share, as the programs have one.
inline CThreadSafetyEx& processLogWriters() {
    static CThreadSafetyEx* lock = new CThreadSafetyEx;
    return *lock;
}

// Turns the process log's writers' lock on, as a program does before it
// starts threads; for tests whose threads log while the test does.
inline void lockProcessLogWriters() {
    CThreadSafetyExLock guard(&processLogWriters());
    CMessageLog& log = logStreamNoSource();
    if (log.getLock() != &processLogWriters()) log.enableLocking(&processLogWriters());
}

class LogCapture {
public:
    explicit LogCapture(MessageGroup* group = nullptr) : group_(group) {
        // Reaching the log sets its current source, which only a holder of
        // the writers' lock may do.
        CThreadSafetyExLock guard(&writers());
        CMessageLog& log = logStreamNoSource();
        if (log.getLock() != &writers()) log.enableLocking(&writers());
        log.attach(stream_, 0);
        if (group_) MessageGroup::setEnabled(*group_, true);
    }
    explicit LogCapture(const char* groupName) : LogCapture(MessageGroup::findByName(groupName)) {}
    ~LogCapture() {
        if (group_) MessageGroup::setEnabled(*group_, false);
        CThreadSafetyExLock guard(&writers());
        logStreamNoSource().attach(std::clog, 0);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        CThreadSafetyExLock guard(&writers());
        return stream_.str();
    }
    // The text so far, and starts afresh.
    std::string take() {
        CThreadSafetyExLock guard(&writers());
        std::string text = stream_.str();
        stream_.str("");
        return text;
    }
    MessageGroup* group() const { return group_; }

private:
    static CThreadSafetyEx& writers() { return processLogWriters(); }

    MessageGroup* group_;
    std::ostringstream stream_;
};

}  // namespace testing_support
