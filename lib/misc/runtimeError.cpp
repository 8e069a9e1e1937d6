/*
 * Builds the texts for program aborts and failed assertions, hands them to hooks kept in atomics,
 * and logs RuntimeErrors as they are constructed. An abort formats its report, calls its hook,
 * shows a message box, flushes the output streams and ends the process; an assertion report only
 * calls its hook and returns. The hooks and the log stream start out null, which skips that step,
 * so they must be installed before the first report that should reach them.
 */
#include "misc/runtimeError.h"

#include "misc/istring.h"
#include "platform/messageBox.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace misc {

namespace {

std::atomic<std::ostream*> exceptionLog{nullptr};
std::mutex exceptionLogMutex;  // keeps the lines of different threads apart
std::atomic<ReportHook> abortHook{nullptr};
std::atomic<ReportHook> assertionHook{nullptr};
std::atomic<bool> aborting{false};

// "A::b(int)" -> "A::b()"
std::string functionLine(const char* function) {
    std::string name(function);
    // A name without '(' is kept whole and still gets the "()": "run" gives "run()".
    if (size_t paren = name.find('('); paren != std::string::npos) name.resize(paren);
    return name + "()";
}

bool given(const char* s) { return s && *s; }

}  // namespace

void setExceptionLogStream(std::ostream* stream) { exceptionLog.store(stream); }
std::ostream* exceptionLogStream() { return exceptionLog.load(); }
void setProgramAbortHook(ReportHook hook) { abortHook.store(hook); }
void setAssertionFailureHook(ReportHook hook) { assertionHook.store(hook); }

std::string formatProgramAbort(const char* function, const char* message, const char* file, int line) {
    std::string text = "PROGRAM ABORT";
    if (given(message)) text += std::string(": ") + message;
    text += "\n";
    if (given(function)) text += "- FUNCTION: " + functionLine(function) + "\n";
    text += std::string("- FILE:     ") + (file ? file : "") + ":" + std::to_string(line) + "\n";
    return text;
}

std::string formatAssertionFailure(const char* message, const char* expression, const char* function,
                                   const char* file, int line) {
    std::string text = "ASSERTION FAILURE";
    if (given(message)) text += std::string(": ") + message;
    text += "\n";
    if (given(expression)) text += std::string("- EXPRESSION: ") + expression + "\n";
    if (given(function)) text += "- FUNCTION:   " + functionLine(function) + "\n";
    text += "- FILE:       ";
    // Without a file name the line number is dropped as well, unlike in formatProgramAbort.
    text += given(file) ? std::string(file) + ":" + std::to_string(line) : std::string("<unknown>");
    return text;
}

void programAbort(const char* function, const std::string& message, const char* file, int line) {
    std::string text = formatProgramAbort(function, message.c_str(), file, line);
    // A second abort while the first is reporting (the hook's own lock timed
    // out, say) goes straight to the box and the exit.
    bool first = !aborting.exchange(true);
    if (ReportHook hook = abortHook.load(); hook && first) hook(text.c_str());
    platform::showMessageBox(internal::istring(10101), text, platform::MessageBoxIcon::Warning);
    // Other threads are still running: running the static destructors under
    // them could hang or crash instead of exiting, so flush and leave at once.
    std::cout.flush();
    std::clog.flush();
    std::cerr.flush();
    // _exit skips the stdio flush that exit would do, so text still buffered in C streams would be
    // lost without this.
    std::fflush(nullptr);
    ::_exit(1);
}

void reportAssertionFailure(const char* message, const char* expression, const char* function, const char* file,
                            int line) {
    std::string text = formatAssertionFailure(message, expression, function, file, line);
    if (ReportHook hook = assertionHook.load()) hook(text.c_str());
}

}  // namespace misc

namespace {

void logException(const std::string& message) {
    std::ostream* log = misc::exceptionLogStream();
    if (!log) return;
    // Built before the lock is taken, so the string lookup does not hold up other threads' log
    // lines.
    std::string line = misc::internal::istring(10103) + ": " + message;
    std::lock_guard<std::mutex> guard(misc::exceptionLogMutex);
    *log << line << std::endl;
}

}  // namespace

// Only the two constructors here log; the implicit copy constructor does not, so copying an
// exception adds no second line.
RuntimeError::RuntimeError(const std::string& message) : std::runtime_error(message) { logException(message); }

RuntimeError::RuntimeError() : std::runtime_error("") { logException(""); }

std::ostream& operator<<(std::ostream& os, const std::exception& e) { return os << e.what(); }
