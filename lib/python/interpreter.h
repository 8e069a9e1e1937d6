#pragma once
// The embedded Python 3, loaded at run time from a configurable library:
// without it the program runs on and Python's tasks report 13908. Each
// thread that runs Python gets a sub-interpreter of its own, so the
// modules of one task never meet those of another.

#include "python/exception.h"
#include "tools/path.h"

#include <string>

namespace python {

// A Python error: the message plus the str() texts of its type, value and
// formatted traceback (each empty when Python gave none).
class ScriptError : public PythonException {
public:
    ScriptError(const std::string& message, std::string type, std::string value, std::string traceback)
        : PythonException(message), type_(std::move(type)), value_(std::move(value)),
          traceback_(std::move(traceback)) {}
    const std::string& getType() const { return type_; }
    const std::string& getValue() const { return value_; }
    const std::string& getTraceback() const { return traceback_; }

private:
    std::string type_, value_, traceback_;
};

bool isPythonLoaded();
tools::FilePath getPythonDllPath();
// Python errors are also logged with their traceback when on.
void setLogPythonTracebacks(bool on);

class Interpreter {
public:
    // Loads and starts Python once per process; later calls do nothing.
    // Throws RuntimeError 13901 when the library cannot be loaded or lacks
    // an entry point the binding needs.
    static void initPython(const tools::FilePath& libraryPath, bool log);
    // The calling thread's sub-interpreter, made on first use. Throws
    // 13908 without Python.
    static Interpreter& forCurrentThread();

    Interpreter();
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs code as the main module; a Python exception becomes a
    // ScriptError whose traceback also goes to the log.
    void runString(const std::string& code);
    // The value of a global of the main module as text ("" when missing).
    std::string getMainText(const std::string& name);

private:
    void* threadState_ = nullptr;
};

}  // namespace python
