#pragma once
// The embedded Python 3, loaded at run time from a configurable library:
// without it the program runs on and Python's tasks report 13908. Each
// thread that runs Python gets a sub-interpreter of its own, so the
// modules of one task never meet those of another. Python code runs only
// between enter and leave of its interpreter; every operation here does
// that itself, and nested operations take the global lock once.

#include "python/exception.h"
#include "tools/path.h"

#include <cstdint>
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

class Interpreter;

// One counted reference to a Python object of an interpreter, or none.
// Copies take a reference of their own; every reference is given back
// inside its interpreter, so objects are used on that interpreter's thread.
class Object {
public:
    Object() = default;
    // Takes over a new reference (may be null: no object).
    Object(Interpreter* interpreter, void* reference) : interpreter_(interpreter), object_(reference) {}
    Object(const Object& other);
    Object& operator=(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(Object&& other) noexcept;
    virtual ~Object();

    bool isNull() const { return object_ == nullptr; }
    explicit operator bool() const { return object_ != nullptr; }
    void* get() const { return object_; }
    Interpreter* getInterpreter() const { return interpreter_; }

    // No object when the attribute is missing (the Python error stays set).
    Object getAttr(const std::string& name) const;
    // "" when the attribute is missing.
    std::string getAttrText(const std::string& name) const;
    void setAttr(const std::string& name, const Object& value);
    void setAttrInt(const std::string& name, long value);
    // The result; a Python exception becomes a ScriptError.
    Object call(const Object& arguments, const Object& keywords) const;
    Object call(const Object& arguments) const;
    Object call() const;
    // RuntimeError 13906 when the object is no integer.
    long asInt() const;
    // The bytes of a byte string (or the UTF-8 of a str); 13906 otherwise.
    std::string asString() const;
    // str() of the object; RuntimeError 13907 when that fails.
    std::string toString() const;

    // The tuple takes the item's reference: item holds no object afterwards.
    static void setTupleItem(Object& item, Object& tuple, int index);
    static void setDictItem(const std::string& key, Object& dict, const Object& value);
    static void append(Object& list, const Object& item);

    void incRef();
    void decRef();

private:
    void release();

    Interpreter* interpreter_ = nullptr;
    void* object_ = nullptr;
};

class Interpreter {
public:
    // Loads and starts Python once per process; later calls do nothing.
    // Throws RuntimeError 13901 when the library cannot be loaded or lacks
    // an entry point the binding needs.
    static void initPython(const tools::FilePath& libraryPath, bool log);
    // The calling thread's sub-interpreter, made on first use. Throws
    // 13908 without Python (and says so in the log once).
    static Interpreter& forCurrentThread();

    Interpreter();
    virtual ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void enter();
    void leave();
    // Turns the pending Python error into a ScriptError and throws it; its
    // traceback goes to the log when that is asked for.
    [[noreturn]] void raisePythonError();

    // Runs code as the main module; a Python exception becomes a
    // ScriptError.
    void runString(const std::string& code);
    // Runs a script file as the main module; RuntimeError 13905 when it
    // cannot be read.
    void runFile(const tools::FilePath& path);
    // The value of a global of the main module as text ("" when missing).
    std::string getMainText(const std::string& name);

    Object importModule(const std::string& name);
    Object addModule(const std::string& name);
    Object getModuleDict(const Object& module);
    Object compile(const std::string& source);
    // globals default to the main module's, locals to a new dict.
    Object evalExpression(const std::string& expression, const Object* globals = nullptr,
                          const Object* locals = nullptr);
    Object execCodeModule(const std::string& moduleName, const Object& code);
    // compile, then execCodeModule: a module made from source text.
    Object loadModule(const std::string& moduleName, const std::string& source);

    Object makeInt(long value);
    Object makeBool(bool value);
    Object makeString(const std::string& text);
    Object makeBytes(const char* bytes, size_t length);
    Object makeTuple(int size);
    Object makeList();
    Object makeDict();
    Object makeNone();
    // A file object (io.open; text modes read and write UTF-8); no object
    // when it cannot be opened.
    Object openFile(const std::string& path, const std::string& mode);

    // No object when sys has no such name.
    Object getSysObject(const std::string& name);
    std::string getSysText(const std::string& name);
    void setSysObject(const std::string& name, const Object& object);

    // What Python code writes to sys.stdout or sys.stderr goes to the file
    // at path (which the caller owns) until restoreOutput, which puts the
    // stream back and returns the text. A stream already redirected keeps
    // its first file; restoring one that is not redirected gives "".
    void redirectOutput(const std::string& streamName, const tools::FilePath& path);
    std::string restoreOutput(const std::string& streamName);

private:
    struct Redirection {
        Object captured;
        Object saved;
    };
    Redirection& redirection(const std::string& streamName);

    void* threadState_ = nullptr;
    Redirection stdout_, stderr_;
    int nesting_ = 0;
};

// Holds an interpreter entered for a scope.
class Entered {
public:
    explicit Entered(Interpreter& interpreter) : interpreter_(interpreter) { interpreter_.enter(); }
    ~Entered() { interpreter_.leave(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    Interpreter& interpreter_;
};

}  // namespace python
