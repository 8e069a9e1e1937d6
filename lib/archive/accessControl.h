#pragma once
// Process-wide registration of archive readers and writers: a writer waits
// until no other thread is registered as a reader. Every archive operation
// holds a DbReadAccessLock or a DbWriteAccessLock for its whole run, named
// "archive::DatabaseConn::" + the operation.

#include "misc/threadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace archive {

class DbAccessControl {
public:
    DbAccessControl() = default;
    virtual ~DbAccessControl() = default;
    DbAccessControl(const DbAccessControl&) = delete;
    DbAccessControl& operator=(const DbAccessControl&) = delete;

    virtual void registerReader(uint32_t threadId, const char* callerName);
    virtual void unregisterReader(uint32_t threadId);
    // Returns once no thread other than threadId is registered as a
    // reader. The thread's own read registrations do not count (a thread
    // cannot wait for itself), and a wait longer than the writer time-out
    // raises archive::Exception after logging the reader table.
    virtual void registerWriter(uint32_t threadId, const char* callerName);
    virtual void unregisterWriter(uint32_t threadId);

    // "(empty)", or "id" / "id(count)" entries joined by ";".
    std::string formatThreadTable() const;
    // Entries (threads, not registrations).
    size_t readerCount() const;

private:
    std::string formatThreadTableLocked() const;
    size_t othersLocked(uint32_t threadId) const;

    mutable CThreadSafetyEx lock_;
    std::map<uint32_t, int32_t> readers_;
    // The release signal: notified whenever a reader entry goes.
    std::mutex releaseMutex_;
    std::condition_variable released_;
};

DbAccessControl* getDbAccessControl();
void setDbAccessControlEnabled(bool enabled);
bool isDbAccessControlEnabled();
// Seconds a writer waits for readers before it gives up; 0 or less: the
// default (600).
void setDbWriterTimeout(double seconds);
double getDbWriterTimeout();

class DbReadAccessLock {
public:
    DbReadAccessLock(DbAccessControl* control, const char* callerName);
    virtual ~DbReadAccessLock();
    DbReadAccessLock(const DbReadAccessLock&) = delete;
    DbReadAccessLock& operator=(const DbReadAccessLock&) = delete;

private:
    DbAccessControl* control_;
};

class DbWriteAccessLock {
public:
    DbWriteAccessLock(DbAccessControl* control, const char* callerName);
    virtual ~DbWriteAccessLock();
    DbWriteAccessLock(const DbWriteAccessLock&) = delete;
    DbWriteAccessLock& operator=(const DbWriteAccessLock&) = delete;

private:
    DbAccessControl* control_;
};

}  // namespace archive
