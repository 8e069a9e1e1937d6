/*
 * Runs other programs as child processes, with optional capture of their output, a time limit and
 * cancellation. run starts the child, lets it be read until it exits or something cuts it short,
 * and turns every other outcome into an exception. runCapture and runCaptureBytes wrap it with
 * sinks for text or bytes and then check the exit code, which run itself does not judge.
 * launchProcess starts a program without waiting. The cancel event, its terminate flag and the
 * capture limit are process-wide and apply to each run.
 */
#include "tools/externalCommand.h"

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "tools/commandLine.h"
#include "tools/istring.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <system_error>

namespace tools {

namespace {

using tools::internal::istring;

MessageGroup externalCommandGroup("ExternalCommand", "Programs run as child processes");

// The event is not owned here, so it must outlive the runs that wait on it. A run picks it up once
// after starting its child; a later change does not reach that run.
std::atomic<platform::Event*> cancelEvent{nullptr};
std::atomic<bool> terminateOnCancel{false};
// 64 shifted by 20 bits is 67108864 bytes, that is 64 MiB.
std::atomic<size_t> maxCaptureBytes{size_t(64) << 20};

// How long a child gets to end after SIGTERM before its group is killed.
constexpr int kTerminateGraceMs = 500;

// The integer list of "ReturnCodes": numbers separated by commas, white
// space or both; false at the first malformed entry, the numbers read
// before it kept.
bool parseIntList(std::vector<int32_t>& list, const std::string& text) {
    // Cleared first, so even after a failure no number of an earlier text is left. "1, 2 3" gives
    // three numbers, "1,,2" fails with the 1 kept, and an empty text is a valid empty list.
    list.clear();
    const char* p = text.c_str();
    const char* end = p + text.size();
    auto skipSpace = [&] {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    };
    skipSpace();
    while (p < end) {
        skipSpace();
        const char* start = p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        // strtoll would skip white space itself and return 0 where there is no digit, so the digit
        // is required beforehand.
        if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return false;
        // strtoll sets errno on overflow but does not reset it on success, so an old value would
        // look like a failure.
        errno = 0;
        char* stop = nullptr;
        long long value = std::strtoll(start, &stop, 10);
        // ERANGE covers numbers beyond 64 bits, the comparisons those beyond 32: 2147483648 is
        // refused.
        if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
        list.push_back(static_cast<int32_t>(value));
        p = stop;
        skipSpace();
        if (p == end) break;
        if (std::isdigit(static_cast<unsigned char>(*p))) continue;  // white space alone separates
        if (*p != ',') return false;
        // A comma at the very end is accepted, because the loop simply finds no further entry.
        ++p;
        skipSpace();
    }
    return true;
}

// Windows priority classes as nice values of the child.
bool niceForPriorityClass(uint32_t priorityClass, int& nice) {
    // The scales run in opposite directions: a lower nice value means more processor time.
    // Negative values usually need special rights; run only logs it when setting one fails. For an
    // unknown class, nice is left unchanged.
    switch (priorityClass) {
        case IDLE_PRIORITY_CLASS:
            nice = 19;
            return true;
        case BELOW_NORMAL_PRIORITY_CLASS:
            nice = 5;
            return true;
        case NORMAL_PRIORITY_CLASS:
            nice = 0;
            return true;
        case ABOVE_NORMAL_PRIORITY_CLASS:
            nice = -5;
            return true;
        case HIGH_PRIORITY_CLASS:
            nice = -10;
            return true;
        case REALTIME_PRIORITY_CLASS:
            nice = -20;
            return true;
        default:
            return false;
    }
}

// Passes the platform layer's sink calls on to a CaptureOutput. The target may be null as long as
// the adapter is not handed out for use, which run takes care of.
class SinkAdapter : public platform::CaptureSink {
public:
    explicit SinkAdapter(ExternalCommand::CaptureOutput* target) : target_(target) {}
    char* reserve(size_t count) override { return target_->reserve(count); }
    void commit(ptrdiff_t delta) override { target_->commit(delta); }

private:
    ExternalCommand::CaptureOutput* target_;
};

std::unique_ptr<platform::ChildProcess> startChild(const std::string& commandLine, const std::string& applicationName,
                                                   const Path& workingDir, bool captureStdout, bool captureStderr,
                                                   bool endDescendants = false) {
    platform::SpawnOptions options;
    options.endDescendants = endDescendants;
    options.argv = splitCommandLine(commandLine);
    options.program = applicationName;
    options.workingDir = workingDir.str();
    options.captureStdout = captureStdout;
    options.captureStderr = captureStderr;
    auto child = std::make_unique<platform::ChildProcess>();
    try {
        child->spawn(options);
    } catch (const std::system_error& e) {
        // Carries the system's own text for the failed start. run wraps this message once more
        // with the command's display name, while launchProcess lets it through as it is.
        throw RuntimeError(istring(14045).format(e.code().message()));
    }
    return child;
}

// Drops the three-byte UTF-8 mark at the start of the text. Null is allowed because callers may
// have asked for only one of the two streams.
void removeUtf8Signature(std::string* text) {
    if (text && text->size() >= 3 && text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
}

// Holds the names in both directions. Names are found ignoring case, but ids give back the
// spelling below.
struct CheckTypeNames {
    std::map<int32_t, std::string> byId;
    std::map<std::string, int32_t, misc::LessNoCase> byName;
    CheckTypeNames() {
        const std::pair<int32_t, const char*> entries[] = {
            {ExternalCommand::noCheck, "noCheck"},
            {ExternalCommand::equalTo, "equalTo"},
            {ExternalCommand::notEqualTo, "notEqualTo"},
        };
        for (const auto& [id, name] : entries) {
            byId[id] = name;
            byName[name] = id;
        }
    }
};

const CheckTypeNames& checkTypeNames() {
    static const CheckTypeNames names;
    return names;
}

}  // namespace

ExternalCommand::CaptureOutput::~CaptureOutput() = default;

ExternalCommand::ExternalCommand() = default;
ExternalCommand::ExternalCommand(const ExternalCommand& other) = default;
ExternalCommand::~ExternalCommand() = default;

// Copies member by member, unlike the defaulted copy constructor, so a member added to the class
// must be added here as well.
ExternalCommand& ExternalCommand::operator=(const ExternalCommand& other) {
    if (this != &other) {
        command_ = other.command_;
        showWindow_ = other.showWindow_;
        workingDir_ = other.workingDir_;
        returnCodeCheckType_ = other.returnCodeCheckType_;
        returnCodes_ = other.returnCodes_;
        timeout_ = other.timeout_;
        displayName_ = other.displayName_;
        killGroupAtEnd_ = other.killGroupAtEnd_;
    }
    return *this;
}

// On false the old list is already gone and holds the numbers read before the bad entry.
bool ExternalCommand::setReturnCodesText(const std::string& text) { return parseIntList(returnCodes_, text); }

std::string ExternalCommand::displayName() const {
    if (!displayName_.empty()) return displayName_;
    // Looked up once, at the first call without a name of its own, and kept from then on.
    static const std::string defaultName = istring(14004);
    return defaultName;
}

// With the list 0, 1 and equalTo, exit code 1 passes and 2 does not; notEqualTo reverses that. An
// empty list makes equalTo refuse every code and notEqualTo accept every one.
bool ExternalCommand::isReturnCodeOk(int32_t exitCode) const {
    bool listed = false;
    for (int32_t code : returnCodes_) listed = listed || code == exitCode;
    switch (returnCodeCheckType_) {
        case equalTo:
            return listed;
        case notEqualTo:
            return !listed;
        default:
            return true;
    }
}

void ExternalCommand::setCancelEvent(platform::Event* event, bool terminate) {
    // Stored before the event, so that a run which sees the new event also finds the flag that
    // belongs to it.
    terminateOnCancel.store(terminate);
    cancelEvent.store(event);
}

void ExternalCommand::setCaptureLimit(size_t bytes) { maxCaptureBytes.store(bytes); }
size_t ExternalCommand::captureLimit() { return maxCaptureBytes.load(); }

// A null sink means that the stream is not captured. The exit code is returned as it is, for the
// caller to check.
int32_t ExternalCommand::run(CaptureOutput* errors, const ExternalCommand& command, CaptureOutput* output,
                             uint32_t priorityClass) {
    const std::string name = command.displayName();
    std::unique_ptr<platform::ChildProcess> child;
    try {
        // A command whose group ends with it ends with everything it
        // started, a daemon of its own session too.
        child = startChild(command.command_, std::string(), command.workingDir_, output != nullptr, errors != nullptr,
                           command.killGroupAtEnd_);
    } catch (const std::exception& e) {
        throw RuntimeError(istring(14001).format(name, e.what()));
    }
    child->setKillGroupAtEnd(command.killGroupAtEnd_);
    if (command.showWindow_) {
        // Children get no console window of their own on this system; the
        // program runs as it would with the window hidden.
        XLOG(externalCommandGroup) << "The " << name << " asks for a console window; it runs without one." << std::endl;
    }
    if (priorityClass != NORMAL_PRIORITY_CLASS) {
        int nice = 0;
        // Preset for an unknown priority class, where setNice is not called and cannot give a
        // reason. Either failure is only logged, and the child keeps running.
        std::string reason = std::generic_category().message(EINVAL);
        if (!niceForPriorityClass(priorityClass, nice) || !child->setNice(nice, &reason))
            XLOG_ALWAYS() << "Can't set priority class for external command: " << reason << std::endl;
    }

    // A deadline of -1 stands for no time limit. The timeout is in seconds and widened before the
    // multiplication, since 30 seconds are already 30,000,000,000 nanoseconds. The monotonic clock
    // keeps changes of the system time from moving the deadline.
    int64_t deadline = -1;
    if (command.timeout_ > 0) deadline = platform::monotonicNanos() + int64_t(command.timeout_) * 1'000'000'000;
    SinkAdapter outSink(output), errSink(errors);
    platform::Event* cancel = cancelEvent.load();
    // Read once, so the limit named in the error message is the one that was applied, even if it
    // is changed meanwhile.
    size_t limit = maxCaptureBytes.load();

    platform::ChildProcess::Outcome outcome;
    try {
        outcome = child->collect(output ? &outSink : nullptr, errors ? &errSink : nullptr, cancel, deadline, limit);
    } catch (...) {
        // A sink that could not grow: nobody reads the child any more.
        child->killGroup(kTerminateGraceMs);
        throw;
    }
    // Every outcome but Exited ends in an exception, and the child is dealt with before the throw.
    switch (outcome) {
        case platform::ChildProcess::Outcome::Exited:
            return child->exitCode();
        case platform::ChildProcess::Outcome::TimedOut:
            child->killGroup(kTerminateGraceMs);
            throw RuntimeError(istring(14002).format(name));
        case platform::ChildProcess::Outcome::Cancelled:
            // The flag is read at the moment of cancelling. Without it the child is let go and may
            // run on, but the caller gets the same exception.
            if (terminateOnCancel.load())
                child->killGroup(kTerminateGraceMs);
            else
                child->detach();
            throw RuntimeError(istring(14048));
        case platform::ChildProcess::Outcome::CaptureLimit:
            child->killGroup(kTerminateGraceMs);
            throw RuntimeError(istring(14044).format(name, std::to_string(limit)));
        case platform::ChildProcess::Outcome::WaitFailed:
            child->killGroup(kTerminateGraceMs);
            throw RuntimeError(istring(14047).format(child->errorText()));
        case platform::ChildProcess::Outcome::ReadFailed:
            child->killGroup(kTerminateGraceMs);
            throw RuntimeError(istring(14050).format(child->errorText()));
    }
    // Reached only for an outcome value that the switch does not name.
    child->killGroup(kTerminateGraceMs);
    throw RuntimeError(istring(14047).format(-1));
}

int32_t ExternalCommand::runCapture(std::string* errorText, std::string* outputText, const ExternalCommand& command,
                                    uint32_t priorityClass) {
    CaptureStringOutput errSink(errorText), outSink(outputText);
    int32_t exitCode = run(errorText ? &errSink : nullptr, command, outputText ? &outSink : nullptr, priorityClass);
    // Done before the exit code is checked, so a caller that catches the exception finds both
    // texts already filled and without the mark.
    removeUtf8Signature(errorText);
    removeUtf8Signature(outputText);
    if (!command.isReturnCodeOk(exitCode))
        throw RuntimeError(istring(14003).format(command.displayName(), std::to_string(exitCode)));
    return exitCode;
}

// The bytes stay exactly as the child wrote them, a leading UTF-8 mark included, and the child
// runs at normal priority.
int32_t ExternalCommand::runCaptureBytes(std::vector<uint8_t>* errorBytes, const ExternalCommand& command,
                                         std::vector<uint8_t>* outputBytes) {
    CaptureByteVectorOutput errSink(errorBytes), outSink(outputBytes);
    int32_t exitCode =
        run(errorBytes ? &errSink : nullptr, command, outputBytes ? &outSink : nullptr, NORMAL_PRIORITY_CLASS);
    if (!command.isReturnCodeOk(exitCode))
        throw RuntimeError(istring(14003).format(command.displayName(), std::to_string(exitCode)));
    return exitCode;
}

std::ostream& operator<<(std::ostream& out, const ExternalCommand& command) { return out << command.getCommand(); }

// Lengthens the string and returns the start of the new part for the reader to fill. The pointer
// holds only until the next reserve or commit, since resizing may move the characters.
char* CaptureStringOutput::reserve(size_t count) {
    size_t old = buffer_->size();
    buffer_->resize(old + count);
    return buffer_->data() + old;
}

// delta corrects the size after a reserve. If 4096 bytes were reserved and 100 filled, -3996 cuts
// off the unused rest. It must not take away more than the string holds.
void CaptureStringOutput::commit(ptrdiff_t delta) {
    buffer_->resize(static_cast<size_t>(static_cast<ptrdiff_t>(buffer_->size()) + delta));
}

char* CaptureByteVectorOutput::reserve(size_t count) {
    size_t old = buffer_->size();
    buffer_->resize(old + count);
    return reinterpret_cast<char*>(buffer_->data()) + old;
}

void CaptureByteVectorOutput::commit(ptrdiff_t delta) {
    buffer_->resize(static_cast<size_t>(static_cast<ptrdiff_t>(buffer_->size()) + delta));
}

std::string lookupIdName(ExternalCommand::ReturnCodeCheckType type) {
    const auto& names = checkTypeNames();
    auto it = names.byId.find(type);
    return it == names.byId.end() ? "???" : it->second;
}

// Case does not matter, and for an unknown name type keeps its value.
bool parseIdName(const std::string& name, ExternalCommand::ReturnCodeCheckType& type) {
    const auto& names = checkTypeNames();
    auto it = names.byName.find(name);
    if (it == names.byName.end()) return false;
    type = static_cast<ExternalCommand::ReturnCodeCheckType>(it->second);
    return true;
}

// Writes commas without blanks, as in "0,1,-2", a form that setReturnCodesText reads back to the
// same list.
std::string formatIntList(const std::vector<int32_t>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(list[i]);
    }
    return out;
}

// Nothing is captured and no exit code is checked. With a process pointer the caller takes over
// the child object; without one the child is detached.
int32_t launchProcess(const std::string& commandLine, const std::string& applicationName, const Path& workingDir,
                      std::unique_ptr<platform::ChildProcess>* process) {
    auto child = startChild(commandLine, applicationName, workingDir, false, false);
    // Taken before the move below, which leaves child null.
    int32_t pid = static_cast<int32_t>(child->pid());
    if (process)
        *process = std::move(child);
    else
        child->detach();
    return pid;
}

}  // namespace tools
