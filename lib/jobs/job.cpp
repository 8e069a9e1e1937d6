/*
 * Keeps the state common to all jobs and guards it with one lock: shared for reading, exclusive
 * for writing. Subclasses guard their own fields with the same lock through lock(). Text output
 * goes through the virtual writeSummary and dump, and the event makers hand the job to events that
 * clone it.
 */
#include "jobs/job.h"

#include "jobs/jobEvents.h"
#include "jobs/jobManager.h"
#include "xlog/messageLog.h"

#include <ostream>
#include <sstream>

namespace jobs {

// Making a job calls JobManager::getInstance, so the manager singleton is needed even for a job
// that is never run.
Job::Job(std::string description)
    : jobManager_(&JobManager::getInstance()), description_(std::move(description)) {}

// Only the source is locked, as no other thread can know this object yet. The fields are set in
// the body because initializers would run before the guard exists. The new job has a lock of its
// own.
Job::Job(const Job& other) {
    CThreadSafetyExSharedLock from(&other.lock_, __FILE__, __LINE__);
    jobManager_ = other.jobManager_;
    description_ = other.description_;
    statusCode_ = other.statusCode_;
    statusMsg_ = other.statusMsg_;
}

Job& Job::operator=(const Job& other) {
    if (this == &other) return *this;
    // Copy first, under the source's lock only, so two jobs assigned to each
    // other on two threads cannot deadlock.
    JobManager* manager;
    std::string description, statusMsg;
    int32_t statusCode;
    {
        CThreadSafetyExSharedLock from(&other.lock_, __FILE__, __LINE__);
        manager = other.jobManager_;
        description = other.description_;
        statusCode = other.statusCode_;
        statusMsg = other.statusMsg_;
    }
    // All four values change in one exclusive step, so a concurrent copy sees either the old set
    // or the new one.
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    jobManager_ = manager;
    description_ = std::move(description);
    statusCode_ = statusCode;
    statusMsg_ = std::move(statusMsg);
    return *this;
}

Job::~Job() {
    // A reader that still holds the lock finishes before the fields go.
    lock_.lockExclusive(__FILE__, __LINE__);
    // Released again because lock_ is itself a member and is destroyed right after this body.
    lock_.unlockExclusive();
}

bool Job::isRunnable(std::string&) { return true; }

void Job::writeSummary(std::ostream& out) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    out << "[" << getJobType() << ":" << description_ << "]";
}

// Takes the lock itself, so an override calls it before locking for its own fields.
void Job::dumpBase(std::ostream& out, const char* indent) const {
    const char* in = indent ? indent : "";
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    out << in << "JobName = " << getJobType() << std::endl;
    out << in << "JobDescription = " << description_ << std::endl;
}

void Job::dump(std::ostream& target, const char* indent) const {
    xlog::LogLineBuffer buffer(target);
    dumpBase(buffer.stream(), indent);
}

std::string Job::getDescription() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return description_;
}

int32_t Job::getStatusCode() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return statusCode_;
}

std::string Job::getStatusMsg() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return statusMsg_;
}

JobManager* Job::getJobManager() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return jobManager_;
}

// The getters lock separately, so a code and message that surely belong together come from a
// clone.
void Job::setStatus(int32_t code, const std::string& message) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    statusCode_ = code;
    statusMsg_ = message;
}

std::string Job::summary() const {
    std::ostringstream out;
    writeSummary(out);
    return out.str();
}

// The event clones the job at this moment; a later setStatus does not show in it.
JobBeginEvent Job::makeBeginEvent(int64_t time) const { return JobBeginEvent(time, *this); }
JobEndEvent Job::makeEndEvent(int64_t time) const { return JobEndEvent(time, *this); }
JobExceptionEvent Job::makeExceptionEvent(int64_t time, const std::string& message,
                                          const std::string& details) const {
    return JobExceptionEvent(time, *this, message, details);
}

std::ostream& operator<<(std::ostream& out, const Job& job) {
    job.writeSummary(out);
    return out;
}

}  // namespace jobs
