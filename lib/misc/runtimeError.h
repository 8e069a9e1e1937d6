#pragma once
// The one exception base of the system, the program abort and the
// assertion report.

#include <iosfwd>
#include <stdexcept>
#include <string>

// Every module derives its exceptions from RuntimeError. Constructing one
// also writes it to the exception log when that is switched on.
class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const std::string& message);
    RuntimeError();
};

// Writes e.what().
std::ostream& operator<<(std::ostream& os, const std::exception& e);

namespace misc {

// The exception log (not owned; null switches it off). Set once at start-up.
void setExceptionLogStream(std::ostream* stream);
std::ostream* exceptionLogStream();

using ReportHook = void (*)(const char* text);
void setProgramAbortHook(ReportHook hook);
void setAssertionFailureHook(ReportHook hook);

// The report texts. function and message may be null or empty.
std::string formatProgramAbort(const char* function, const char* message, const char* file, int line);
std::string formatAssertionFailure(const char* message, const char* expression, const char* function,
                                   const char* file, int line);

// Reports through the abort hook and a message box, then ends the process
// with exit code 1. Never returns.
[[noreturn]] void programAbort(const char* function, const std::string& message, const char* file, int line);

// Passes the assertion report to the assertion hook; shows nothing and
// does not end the process.
void reportAssertionFailure(const char* message, const char* expression, const char* function, const char* file,
                            int line);

}  // namespace misc
