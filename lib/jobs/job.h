#pragma once
// The base of every background job. A job is made on the heap by its caller
// and handed to the job manager, which owns it from then on, runs it on its
// worker thread and reports it through job events that hold clones of it.

#include "misc/threadSafety.h"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

namespace jobs {

class JobManager;
class JobBeginEvent;
class JobEndEvent;
class JobExceptionEvent;

class Job {
public:
    explicit Job(std::string description);
    Job(const Job& other);
    Job& operator=(const Job& other);
    virtual ~Job();

    // The work; failure is reported by throwing.
    virtual void run() = 0;
    virtual std::unique_ptr<Job> clone() const = 0;
    virtual const std::string& getJobType() const = 0;
    // False keeps the job from running; reason, when set, is told to the
    // listeners.
    virtual bool isRunnable(std::string& reason);
    // "[" type ":" description "]"
    virtual void writeSummary(std::ostream& out) const;
    virtual void dump(std::ostream& target, const char* indent) const;
    virtual void onBegin() {}
    virtual void onEnd() {}
    // Null for an exception that is not a std::exception.
    virtual void onException(const std::exception*) {}

    std::string getDescription() const;
    int32_t getStatusCode() const;
    std::string getStatusMsg() const;
    JobManager* getJobManager() const;
    void setStatus(int32_t code, const std::string& message);
    std::string summary() const;

    JobBeginEvent makeBeginEvent(int64_t time) const;
    JobEndEvent makeEndEvent(int64_t time) const;
    JobExceptionEvent makeExceptionEvent(int64_t time, const std::string& message, const std::string& details) const;

protected:
    CThreadSafetyEx& lock() const { return lock_; }
    // The two dump lines of the base, written to an open stream.
    void dumpBase(std::ostream& out, const char* indent) const;

private:
    mutable CThreadSafetyEx lock_;
    JobManager* jobManager_;
    std::string description_;
    int32_t statusCode_ = 0;
    std::string statusMsg_;
};

// Writes the summary.
std::ostream& operator<<(std::ostream& out, const Job& job);

}  // namespace jobs
