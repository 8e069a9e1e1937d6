// Reader and writer registration of the archive.

#include "archive/accessControl.h"

#include "archive/archiveSupport.h"
#include "archive/exception.h"
#include "archive/istring.h"
#include "platform/threadId.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <chrono>
#include <sstream>

namespace archive {

using internal::dbAccessControlGroup;

namespace {

std::atomic<bool> accessControlEnabled{true};
std::atomic<double> writerTimeout{0};
constexpr double kDefaultWriterTimeout = 600;

}  // namespace

void setDbAccessControlEnabled(bool enabled) { accessControlEnabled = enabled; }
bool isDbAccessControlEnabled() { return accessControlEnabled; }
void setDbWriterTimeout(double seconds) { writerTimeout = seconds; }
double getDbWriterTimeout() {
    const double seconds = writerTimeout;
    return seconds > 0 ? seconds : kDefaultWriterTimeout;
}

DbAccessControl* getDbAccessControl() {
    // Made on first use, so that archive operations that run during static
    // initialisation find it; never destroyed, so that threads still
    // unregistering at exit find it too.
    static DbAccessControl* control = new DbAccessControl();
    return control;
}

std::string DbAccessControl::formatThreadTableLocked() const {
    if (readers_.empty()) return "(empty)";
    std::ostringstream text;
    bool first = true;
    for (const auto& [threadId, count] : readers_) {
        if (!first) text << ';';
        first = false;
        text << threadId;
        if (count != 1) text << '(' << count << ')';
    }
    return text.str();
}

std::string DbAccessControl::formatThreadTable() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return formatThreadTableLocked();
}

size_t DbAccessControl::readerCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return readers_.size();
}

size_t DbAccessControl::othersLocked(uint32_t threadId) const {
    return readers_.size() - (readers_.count(threadId) ? 1 : 0);
}

void DbAccessControl::registerReader(uint32_t threadId, const char* callerName) {
    if (!accessControlEnabled) return;
    CThreadSafetyExLock guard(&lock_);
    XLOG(dbAccessControlGroup) << "Registering a reader thread: " << threadId << " @ " << callerName << "()"
                               << std::endl;
    ++readers_[threadId];
    XLOG(dbAccessControlGroup) << "- Thread ID table: " << formatThreadTableLocked() << std::endl;
}

void DbAccessControl::unregisterReader(uint32_t threadId) {
    if (!accessControlEnabled) return;
    bool entryRemoved = false;
    {
        CThreadSafetyExLock guard(&lock_);
        XLOG(dbAccessControlGroup) << "Unregistering a reader thread: " << threadId << std::endl;
        auto it = readers_.find(threadId);
        if (it != readers_.end() && --it->second <= 0) {
            readers_.erase(it);
            entryRemoved = true;
        }
        XLOG(dbAccessControlGroup) << "- Thread ID table: " << formatThreadTableLocked() << std::endl;
    }
    if (entryRemoved) {
        // Taking the mutex orders this notice after a waiting writer's test
        // of the table, so the release is never lost.
        std::lock_guard<std::mutex> release(releaseMutex_);
        released_.notify_all();
    }
}

void DbAccessControl::registerWriter(uint32_t threadId, const char* callerName) {
    if (!accessControlEnabled) return;
    size_t readers;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        readers = readers_.size();
        XLOG(dbAccessControlGroup) << "Registering a writer thread: " << threadId << " @ " << callerName
                                   << "() ; #readers=" << readers << std::endl;
        // The thread's own reads cannot end while it waits here: waiting
        // for them would never end, so only other threads' reads count.
        readers = othersLocked(threadId);
    }
    if (readers == 0) return;
    XLOG(dbAccessControlGroup) << "Waiting for all reader threads to finish..." << std::endl;
    if (dbAccessControlGroup.enabled()) {
        // The table is read before the line starts: a log line holds the
        // log's lock, and a reader that logs while it holds the table's lock
        // would wait for it while this thread waits for the table.
        const std::string table = formatThreadTable();
        XLOG(dbAccessControlGroup) << "- Thread ID table: " << table << std::endl;
    }

    const double timeout = getDbWriterTimeout();
    std::unique_lock<std::mutex> release(releaseMutex_);
    const bool free = released_.wait_for(release, std::chrono::duration<double>(timeout), [&] {
        CThreadSafetyExSharedLock guard(&lock_);
        return othersLocked(threadId) == 0;
    });
    release.unlock();
    if (!free) {
        const std::string table = formatThreadTable();
        XLOG_ALWAYS() << "Writer thread " << threadId << " @ " << callerName
                      << "() timed out waiting for readers: " << table << std::endl;
        throw Exception(internal::istring(13291).format(std::to_string(static_cast<long long>(timeout)), table));
    }
    XLOG(dbAccessControlGroup) << "- Writer thread released." << std::endl;
}

void DbAccessControl::unregisterWriter(uint32_t threadId) {
    if (!accessControlEnabled) return;
    XLOG(dbAccessControlGroup) << "Unregistering a writer thread: " << threadId << std::endl;
}

DbReadAccessLock::DbReadAccessLock(DbAccessControl* control, const char* callerName) : control_(control) {
    if (control_) control_->registerReader(platform::currentThreadId(), callerName);
}

DbReadAccessLock::~DbReadAccessLock() {
    if (control_) control_->unregisterReader(platform::currentThreadId());
}

DbWriteAccessLock::DbWriteAccessLock(DbAccessControl* control, const char* callerName) : control_(control) {
    if (control_) control_->registerWriter(platform::currentThreadId(), callerName);
}

DbWriteAccessLock::~DbWriteAccessLock() {
    if (control_) control_->unregisterWriter(platform::currentThreadId());
}

}  // namespace archive
