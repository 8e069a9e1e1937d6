/*
 * Connects each event with its listener method: dispatch is virtual, so code holding a plain Event
 * still reaches the right callback. The JobEvent members are defined here because cloning and
 * deleting need the complete Job type.
 */
#include "jobs/jobEvents.h"

#include "jobs/job.h"

#include <ostream>

namespace jobs {

void InfoMsgEvent::dispatch(EventListener& listener) const { listener.onInfoMsg(*this); }
void ErrorEvent::dispatch(EventListener& listener) const { listener.onError(*this); }

JobEvent::JobEvent(int64_t time, const Job& job) : Event(time), job_(job.clone()) {}
JobEvent::JobEvent(const JobEvent& other) : Event(other), job_(other.job_->clone()) {}
JobEvent& JobEvent::operator=(const JobEvent& other) {
    if (this == &other) return *this;
    Event::operator=(other);
    // The clone is finished before the old job is released, so a throwing clone leaves the old one
    // in place.
    job_ = other.job_->clone();
    return *this;
}
JobEvent::~JobEvent() = default;

void JobBeginEvent::dispatch(EventListener& listener) const { listener.onJobBegin(*this); }
void JobBeginEvent::describe(std::ostream& out) const { out << "[" << getKind() << ":" << getJob() << "]"; }

void JobEndEvent::dispatch(EventListener& listener) const { listener.onJobEnd(*this); }
void JobEndEvent::describe(std::ostream& out) const { out << "[" << getKind() << ":" << getJob() << "]"; }

void JobExceptionEvent::dispatch(EventListener& listener) const { listener.onJobException(*this); }
// Prints the message but leaves out the details.
void JobExceptionEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << getJob() << ":" << msg_ << "]";
}

}  // namespace jobs
