/*
 * Builds the events of the jobs module on the templates of widgets/events.h. Each concrete event
 * supplies a kind name, a clone of its own type and a dispatch that calls one EventListener
 * method. A new kind therefore needs its class here, a callback in EventListener and a dispatch in
 * the source file.
 */
#pragma once
// Job events: what the job manager tells its listeners. An event lives on
// the raiser's stack; a listener that keeps one keeps a clone. Events about
// a job own a private copy of the job, so they outlive the job itself.

#include "widgets/events.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace jobs {

// A declaration is enough, since this header uses Job only by reference and through a unique_ptr
// whose owner has its destructor in the source file.
class Job;
class EventListener;

class Event : public TEvent<Event, EventListener> {
public:
    using TEvent::TEvent;
};

class InfoMsgEvent : public TMessageEvent<Event> {
public:
    using TMessageEvent::TMessageEvent;
    const char* getKind() const override { return "InfoMsg"; }
    void dispatch(EventListener& listener) const override;
    // Copies exactly this type; a class derived from it needs its own clone, or the copy would
    // lose the derived part.
    std::unique_ptr<Event> clone() const override { return std::make_unique<InfoMsgEvent>(*this); }
    const std::string& getMsg() const { return getMessage(); }
};

class ErrorEvent : public TMessageEvent<Event> {
public:
    using TMessageEvent::TMessageEvent;
    const char* getKind() const override { return "Error"; }
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<ErrorEvent>(*this); }
    const std::string& getMsg() const { return getMessage(); }
};

// The common part of the three events about a job: the owned clone.
class JobEvent : public Event {
public:
    JobEvent(int64_t time, const Job& job);
    // Declared by hand because a unique_ptr cannot be copied; the clone methods of the derived
    // events depend on it.
    JobEvent(const JobEvent& other);
    JobEvent& operator=(const JobEvent& other);
    ~JobEvent() override;
    // The reference is valid only as long as this event, and no longer.
    const Job& getJob() const { return *job_; }

private:
    // Filled by both constructors. The declared copy operations suppress the implicit moves, so no
    // move can leave it empty, and getJob dereferences it without a check.
    std::unique_ptr<Job> job_;
};

class JobBeginEvent : public JobEvent {
public:
    JobBeginEvent(int64_t time, const Job& job) : JobEvent(time, job) {}
    const char* getKind() const override { return "JobBegin"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<JobBeginEvent>(*this); }
};

class JobEndEvent : public JobEvent {
public:
    JobEndEvent(int64_t time, const Job& job) : JobEvent(time, job) {}
    const char* getKind() const override { return "JobEnd"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<JobEndEvent>(*this); }
};

class JobExceptionEvent : public JobEvent {
public:
    JobExceptionEvent(int64_t time, const Job& job, std::string msg, std::string details)
        : JobEvent(time, job), msg_(std::move(msg)), details_(std::move(details)) {}
    const char* getKind() const override { return "JobException"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<JobExceptionEvent>(*this); }
    const std::string& getMsg() const { return msg_; }
    // The details appear in no description; a listener that wants them must ask here.
    const std::string& getDetails() const { return details_; }

private:
    std::string msg_;
    std::string details_;
};

class EventListener : public TEventListener<Event, EventListener> {
public:
    using TEventListener::TEventListener;
    // The empty bodies let a listener override only the callbacks it cares about; events of other
    // kinds are then ignored.
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onError(const ErrorEvent&) {}
    virtual void onJobBegin(const JobBeginEvent&) {}
    virtual void onJobEnd(const JobEndEvent&) {}
    virtual void onJobException(const JobExceptionEvent&) {}
};

}  // namespace jobs
