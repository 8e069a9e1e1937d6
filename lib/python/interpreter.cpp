/*
 * Runs Python code through a library opened at run time: initPython fills one shared table of C
 * API pointers, starts the runtime and gives up the global lock, and must succeed before an
 * Interpreter can be made. A thread then gets its own sub-interpreter from forCurrentThread. Calls
 * take the lock through a nesting count, so methods can call each other freely. Object owns one
 * reference and drops it under the lock, which is why borrowed references are counted up before
 * being wrapped. Failed Python calls mostly end in raisePythonError, which turns the pending error
 * into a ScriptError.
 */
#include "python/interpreter.h"

#include "python/istring.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>

namespace python {

using internal::istring;

namespace {

using PyObject = void;
using PyThreadState = void;

// The entry points of the Python library the binding uses.
struct PythonLibrary {
    // Stays open once loading has succeeded, because the pointers below lead into the library.
    void* handle = nullptr;
    // The signatures must match the Python C API by hand: resolve casts what dlsym returns, and
    // nothing checks the types.
    void (*Py_InitializeEx)(int) = nullptr;
    int (*Py_IsInitialized)() = nullptr;
    // SaveThread and RestoreThread are used here with the main thread state, AcquireThread and
    // ReleaseThread with that of a sub-interpreter. Each pair gives up or takes the global lock.
    PyThreadState* (*PyEval_SaveThread)() = nullptr;
    void (*PyEval_RestoreThread)(PyThreadState*) = nullptr;
    void (*PyEval_AcquireThread)(PyThreadState*) = nullptr;
    void (*PyEval_ReleaseThread)(PyThreadState*) = nullptr;
    PyThreadState* (*Py_NewInterpreter)() = nullptr;
    void (*Py_EndInterpreter)(PyThreadState*) = nullptr;
    PyThreadState* (*PyThreadState_Swap)(PyThreadState*) = nullptr;
    // Returns a borrowed reference, while PyImport_ImportModule returns a new one that has to be
    // dropped.
    PyObject* (*PyImport_AddModule)(const char*) = nullptr;
    PyObject* (*PyImport_ImportModule)(const char*) = nullptr;
    PyObject* (*PyModule_GetDict)(PyObject*) = nullptr;
    PyObject* (*PyRun_String)(const char*, int, PyObject*, PyObject*) = nullptr;
    // Hands over the three references and clears the pending error.
    void (*PyErr_Fetch)(PyObject**, PyObject**, PyObject**) = nullptr;
    void (*PyErr_NormalizeException)(PyObject**, PyObject**, PyObject**) = nullptr;
    void (*PyErr_Clear)() = nullptr;
    PyObject* (*PyObject_Str)(PyObject*) = nullptr;
    const char* (*PyUnicode_AsUTF8)(PyObject*) = nullptr;
    PyObject* (*PyObject_GetAttrString)(PyObject*, const char*) = nullptr;
    PyObject* (*PyObject_CallFunctionObjArgs)(PyObject*, ...) = nullptr;
    // Borrowed, and null without a pending error when the key is absent.
    PyObject* (*PyDict_GetItemString)(PyObject*, const char*) = nullptr;
    PyObject* (*PyUnicode_FromString)(const char*) = nullptr;
    void (*Py_DecRef)(PyObject*) = nullptr;
    PyObject* (*Py_BuildValue)(const char*, ...) = nullptr;
    void (*Py_IncRef)(PyObject*) = nullptr;
    PyObject* (*Py_CompileString)(const char*, const char*, int) = nullptr;
    PyObject* (*PyEval_EvalCode)(PyObject*, PyObject*, PyObject*) = nullptr;
    PyObject* (*PyImport_ExecCodeModule)(const char*, PyObject*) = nullptr;
    PyObject* (*PyLong_FromLong)(long) = nullptr;
    long (*PyLong_AsLong)(PyObject*) = nullptr;
    PyObject* (*PyBool_FromLong)(long) = nullptr;
    PyObject* (*PyBytes_FromStringAndSize)(const char*, ssize_t) = nullptr;
    int (*PyBytes_AsStringAndSize)(PyObject*, char**, ssize_t*) = nullptr;
    PyObject* (*PyTuple_New)(ssize_t) = nullptr;
    // Takes over the item's reference even when it fails; PyList_Append and PyDict_SetItemString
    // add one of their own instead.
    int (*PyTuple_SetItem)(PyObject*, ssize_t, PyObject*) = nullptr;
    PyObject* (*PyList_New)(ssize_t) = nullptr;
    int (*PyList_Append)(PyObject*, PyObject*) = nullptr;
    PyObject* (*PyDict_New)() = nullptr;
    int (*PyDict_SetItemString)(PyObject*, const char*, PyObject*) = nullptr;
    PyObject* (*PySys_GetObject)(const char*) = nullptr;
    int (*PySys_SetObject)(const char*, PyObject*) = nullptr;
    int (*PyObject_SetAttrString)(PyObject*, const char*, PyObject*) = nullptr;
    PyObject* (*PyObject_Call)(PyObject*, PyObject*, PyObject*) = nullptr;
    PyObject* (*PyErr_Occurred)() = nullptr;
};

// Start symbol for a sequence of statements, spelled out because Python's headers are not
// included.
constexpr int kFileInput = 257;

// Serializes loading and guards libraryPath.
std::mutex loadMutex;
// Set under loadMutex, then read without it: code that uses it relies on loaded having been true
// first.
PythonLibrary* library = nullptr;
std::atomic<bool> loaded{false};
std::atomic<bool> logTracebacks{false};
tools::FilePath libraryPath;
// The state initPython saved. It is needed again to take the global lock whenever a
// sub-interpreter is made or ended.
void* mainThreadState = nullptr;

std::mutex registryMutex;
// The map is allocated and not freed, so it stays usable while static objects are destroyed at
// exit. It does not own the interpreters; use it only with registryMutex held.
std::map<std::thread::id, Interpreter*>& registry() {
    static auto* map = new std::map<std::thread::id, Interpreter*>;
    return *map;
}

// F is deduced from the slot, so the cast yields exactly the field's type. Only the first absent
// name is kept for the error message.
template <class F>
void resolve(void* handle, F& slot, const char* name, std::string& missing) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    if (slot == nullptr && missing.empty()) missing = name;
}

// str() of an object as UTF-8 ("" for none or on failure).
std::string textOf(PyObject* object) {
    if (object == nullptr) return std::string();
    PyObject* str = library->PyObject_Str(object);
    if (str == nullptr) {
        library->PyErr_Clear();
        return std::string();
    }
    // The text belongs to str, so it is copied before the reference is dropped.
    const char* text = library->PyUnicode_AsUTF8(str);
    std::string result = text != nullptr ? text : "";
    if (text == nullptr) library->PyErr_Clear();
    library->Py_DecRef(str);
    return result;
}

// Lets Python's own traceback module do the formatting. Needs the global lock; a failure on the
// way yields an empty text, so that reporting one error does not raise another.
std::string formatTraceback(PyObject* type, PyObject* value, PyObject* traceback) {
    if (type == nullptr) return std::string();
    PyObject* module = library->PyImport_ImportModule("traceback");
    if (module == nullptr) {
        library->PyErr_Clear();
        return std::string();
    }
    std::string text;
    PyObject* format = library->PyObject_GetAttrString(module, "format_exception");
    if (format != nullptr) {
        PyObject* none = library->Py_BuildValue("");
        // The argument list ends at the null pointer, so an absent value or traceback must be
        // passed as an object and not as null.
        PyObject* lines = library->PyObject_CallFunctionObjArgs(format, type, value ? value : none,
                                                               traceback ? traceback : none, nullptr);
        if (lines != nullptr) {
            PyObject* empty = library->PyUnicode_FromString("");
            PyObject* join = empty ? library->PyObject_GetAttrString(empty, "join") : nullptr;
            PyObject* joined = join ? library->PyObject_CallFunctionObjArgs(join, lines, nullptr) : nullptr;
            text = textOf(joined);
            // A failed step leaves its pointer and the ones after it null, so this one loop cleans
            // up however far the chain got.
            for (PyObject* o : {joined, join, empty, lines})
                if (o != nullptr) library->Py_DecRef(o);
        }
        if (none != nullptr) library->Py_DecRef(none);
        library->Py_DecRef(format);
    }
    // Removes the error a failed step may have left pending, which would otherwise surface in an
    // unrelated later call.
    library->PyErr_Clear();
    library->Py_DecRef(module);
    return text;
}

// Start symbol for a single expression, whose value the evaluation returns; statements run with
// kFileInput give None.
constexpr int kEvalInput = 258;

std::atomic<bool> reportedMissing{false};

}  // namespace

bool isPythonLoaded() { return loaded.load(); }

// Empty until loading has completed; the lock keeps the path from being read while initPython
// assigns it.
tools::FilePath getPythonDllPath() {
    std::lock_guard<std::mutex> guard(loadMutex);
    return loaded.load() ? libraryPath : tools::FilePath();
}

void setLogPythonTracebacks(bool on) { logTracebacks.store(on); }

// The first successful call decides which library is used; later calls return at once, whatever
// their path. A library that cannot be opened or lacks an entry point leaves loaded false, so
// another path can be tried.
void Interpreter::initPython(const tools::FilePath& path, bool log) {
    std::lock_guard<std::mutex> guard(loadMutex);
    if (loaded.load()) return;
    if (log) XLOG_ALWAYS() << "Loading Python DLL: {" << path.str() << "}" << std::endl;
    // RTLD_NOW reports unresolved functions here and not at a first call. RTLD_GLOBAL makes the
    // symbols visible to Python extension modules loaded later, which expect to find them in the
    // process.
    void* handle = ::dlopen(path.str().c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        // Copied at once: the string table may call the loader again.
        const char* error = ::dlerror();
        const std::string reason = error != nullptr ? error : path.str();
        throw RuntimeError(istring(13901).format(reason));
    }
    auto* lib = new PythonLibrary;
    lib->handle = handle;
    // Shared by the calls below, so one test after them covers the whole table.
    std::string missing;
    resolve(handle, lib->Py_InitializeEx, "Py_InitializeEx", missing);
    resolve(handle, lib->Py_IsInitialized, "Py_IsInitialized", missing);
    resolve(handle, lib->PyEval_SaveThread, "PyEval_SaveThread", missing);
    resolve(handle, lib->PyEval_RestoreThread, "PyEval_RestoreThread", missing);
    resolve(handle, lib->PyEval_AcquireThread, "PyEval_AcquireThread", missing);
    resolve(handle, lib->PyEval_ReleaseThread, "PyEval_ReleaseThread", missing);
    resolve(handle, lib->Py_NewInterpreter, "Py_NewInterpreter", missing);
    resolve(handle, lib->Py_EndInterpreter, "Py_EndInterpreter", missing);
    resolve(handle, lib->PyThreadState_Swap, "PyThreadState_Swap", missing);
    resolve(handle, lib->PyImport_AddModule, "PyImport_AddModule", missing);
    resolve(handle, lib->PyImport_ImportModule, "PyImport_ImportModule", missing);
    resolve(handle, lib->PyModule_GetDict, "PyModule_GetDict", missing);
    resolve(handle, lib->PyRun_String, "PyRun_String", missing);
    resolve(handle, lib->PyErr_Fetch, "PyErr_Fetch", missing);
    resolve(handle, lib->PyErr_NormalizeException, "PyErr_NormalizeException", missing);
    resolve(handle, lib->PyErr_Clear, "PyErr_Clear", missing);
    resolve(handle, lib->PyObject_Str, "PyObject_Str", missing);
    resolve(handle, lib->PyUnicode_AsUTF8, "PyUnicode_AsUTF8", missing);
    resolve(handle, lib->PyObject_GetAttrString, "PyObject_GetAttrString", missing);
    resolve(handle, lib->PyObject_CallFunctionObjArgs, "PyObject_CallFunctionObjArgs", missing);
    resolve(handle, lib->PyDict_GetItemString, "PyDict_GetItemString", missing);
    resolve(handle, lib->PyUnicode_FromString, "PyUnicode_FromString", missing);
    resolve(handle, lib->Py_DecRef, "Py_DecRef", missing);
    resolve(handle, lib->Py_BuildValue, "Py_BuildValue", missing);
    resolve(handle, lib->Py_IncRef, "Py_IncRef", missing);
    resolve(handle, lib->Py_CompileString, "Py_CompileString", missing);
    resolve(handle, lib->PyEval_EvalCode, "PyEval_EvalCode", missing);
    resolve(handle, lib->PyImport_ExecCodeModule, "PyImport_ExecCodeModule", missing);
    resolve(handle, lib->PyLong_FromLong, "PyLong_FromLong", missing);
    resolve(handle, lib->PyLong_AsLong, "PyLong_AsLong", missing);
    resolve(handle, lib->PyBool_FromLong, "PyBool_FromLong", missing);
    resolve(handle, lib->PyBytes_FromStringAndSize, "PyBytes_FromStringAndSize", missing);
    resolve(handle, lib->PyBytes_AsStringAndSize, "PyBytes_AsStringAndSize", missing);
    resolve(handle, lib->PyTuple_New, "PyTuple_New", missing);
    resolve(handle, lib->PyTuple_SetItem, "PyTuple_SetItem", missing);
    resolve(handle, lib->PyList_New, "PyList_New", missing);
    resolve(handle, lib->PyList_Append, "PyList_Append", missing);
    resolve(handle, lib->PyDict_New, "PyDict_New", missing);
    resolve(handle, lib->PyDict_SetItemString, "PyDict_SetItemString", missing);
    resolve(handle, lib->PySys_GetObject, "PySys_GetObject", missing);
    resolve(handle, lib->PySys_SetObject, "PySys_SetObject", missing);
    resolve(handle, lib->PyObject_SetAttrString, "PyObject_SetAttrString", missing);
    resolve(handle, lib->PyObject_Call, "PyObject_Call", missing);
    resolve(handle, lib->PyErr_Occurred, "PyErr_Occurred", missing);
    // One absent entry point rejects the library. The table has not been published yet, so it can
    // simply be deleted.
    if (!missing.empty()) {
        ::dlclose(handle);
        delete lib;
        throw RuntimeError(istring(13901).format(path.str() + ": " + missing));
    }
    library = lib;
    libraryPath = path;
    if (library->Py_IsInitialized() != 0) {
        // Started by other code of the process: its main state is taken
        // over while no thread holds the lock.
        ::dlclose(handle);
        delete lib;
        library = nullptr;
        throw RuntimeError(istring(13901).format(path.str()));
    }
    {
        // The 0 keeps Python from installing its signal handlers, so those of the process stay in
        // force.
        library->Py_InitializeEx(0);
        mainThreadState = library->PyEval_SaveThread();  // the global lock is free for the sub-interpreters
    }
    // Stored last: a thread that sees true also finds the table and the main thread state in
    // place.
    loaded.store(true);
}

// The registry lock is released before the constructor runs, since the constructor takes the same
// mutex. No other thread can add this entry in between, because the key is the caller's own thread
// id.
Interpreter& Interpreter::forCurrentThread() {
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto it = registry().find(std::this_thread::get_id());
        if (it != registry().end()) return *it->second;
    }
    return *new Interpreter;  // registers itself; lives until the process ends
}

Interpreter::Interpreter() {
    if (!loaded.load()) {
        // exchange returns the old value, so just one thread logs this however many fail; the
        // exception is thrown each time.
        if (!reportedMissing.exchange(true))
            XLOG_ALWAYS() << "Python is not loaded: the tasks that need it are not available." << std::endl;
        throw RuntimeError(istring(13908));
    }
    // A new sub-interpreter is made under the global lock, taken with the
    // main thread state.
    library->PyEval_RestoreThread(mainThreadState);
    // On success the new thread state is also the current one, with the lock held.
    threadState_ = library->Py_NewInterpreter();
    if (threadState_ == nullptr) {
        // After a failure no thread state is current. The main one is put back so that SaveThread
        // can detach it and free the lock.
        library->PyThreadState_Swap(mainThreadState);
        library->PyEval_SaveThread();
        throw ScriptError(istring(13904), "", "", "");
    }
    // Gives up the lock and detaches the new state, leaving it for enter to acquire.
    library->PyEval_ReleaseThread(threadState_);
    std::lock_guard<std::mutex> guard(registryMutex);
    // emplace does not replace: if the thread already has an interpreter registered, that one
    // stays.
    registry().emplace(std::this_thread::get_id(), this);
}

// Has to run on the thread that made the interpreter, as the registry is searched by the calling
// thread's id. The comparison with this spares the entry of another interpreter registered for the
// thread.
Interpreter::~Interpreter() {
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto it = registry().find(std::this_thread::get_id());
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    if (threadState_ == nullptr) return;
    // The stream objects are dropped first, because releasing them enters this interpreter and
    // needs its thread state.
    for (Redirection* r : {&stdout_, &stderr_}) {
        r->captured = Object();
        r->saved = Object();
    }
    // Py_EndInterpreter needs its own state current and leaves none behind, so the main state is
    // swapped in before the lock is given up.
    library->PyEval_AcquireThread(threadState_);
    library->Py_EndInterpreter(threadState_);
    library->PyThreadState_Swap(mainThreadState);
    library->PyEval_SaveThread();
}

// Only the outermost entry takes the lock; acquiring it again while holding it would block
// forever. When runFile calls raisePythonError, the count goes from 0 to 1 with the lock taken,
// then to 2 without a call.
void Interpreter::enter() {
    if (nesting_++ == 0) library->PyEval_AcquireThread(threadState_);
}

// The lock is freed when the count is back at 0, so a nested method returning does not release it
// under its caller.
void Interpreter::leave() {
    if (--nesting_ == 0) library->PyEval_ReleaseThread(threadState_);
}

// Always throws. Call it while still inside the interpreter, right after the failed call: the
// pending error belongs to the thread state, and other Python calls could change it.
void Interpreter::raisePythonError() {
    Entered entered(*this);
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    library->PyErr_Fetch(&type, &value, &traceback);
    // Python may keep the value in a raw form; this makes it a real exception object, so its str()
    // gives the message.
    library->PyErr_NormalizeException(&type, &value, &traceback);
    // The texts are copied out here because the references are dropped before the exception is
    // thrown.
    const std::string typeText = textOf(type), valueText = textOf(value);
    const std::string tracebackText = formatTraceback(type, value, traceback);
    for (PyObject* o : {type, value, traceback})
        if (o != nullptr) library->Py_DecRef(o);
    if (logTracebacks.load() && !tracebackText.empty())
        XLOG_ALWAYS() << "Python traceback:\n" << misc::indentedBlock(tracebackText) << std::flush;
    std::string message;
    // ValueError("bad") gives the message "bad". A plain ValueError() has an empty text, so its
    // type is named instead; with no error pending the general message is used.
    if (!valueText.empty()) message = valueText;
    else if (!typeText.empty()) message = istring(13902).format(typeText);
    else message = istring(13903);
    throw ScriptError(message, typeText, valueText, tracebackText);
}

// The dictionary of __main__ serves as both globals and locals, so names the code defines remain
// for later runs and for getMainText.
void Interpreter::runString(const std::string& code) {
    Entered entered(*this);
    // Borrowed and created if absent, so it is not released here.
    PyObject* main = library->PyImport_AddModule("__main__");
    if (main == nullptr) raisePythonError();
    PyObject* globals = library->PyModule_GetDict(main);
    PyObject* result = library->PyRun_String(code.c_str(), kFileInput, globals, globals);
    if (result == nullptr) raisePythonError();
    library->Py_DecRef(result);
}

// The file is read before the interpreter is entered, so other threads can run Python during the
// disk access.
void Interpreter::runFile(const tools::FilePath& path) {
    std::ifstream in(path.str(), std::ios::binary);
    if (!in) throw RuntimeError(istring(13905).format(std::to_string(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    Entered entered(*this);
    PyObject* main = library->PyImport_AddModule("__main__");
    if (main == nullptr) raisePythonError();
    PyObject* globals = library->PyModule_GetDict(main);
    // Compiled under its own name, so tracebacks name the file.
    Object code(this, library->Py_CompileString(text.str().c_str(), path.str().c_str(), kFileInput));
    if (!code) raisePythonError();
    // As in runString, definitions land in __main__ and outlive the call.
    PyObject* result = library->PyEval_EvalCode(code.get(), globals, globals);
    if (result == nullptr) raisePythonError();
    library->Py_DecRef(result);
}

std::string Interpreter::getMainText(const std::string& name) {
    Entered entered(*this);
    PyObject* main = library->PyImport_AddModule("__main__");
    if (main == nullptr) raisePythonError();
    // An undefined name gives null, which textOf turns into an empty text; the caller cannot tell
    // it from a variable holding one.
    PyObject* value = library->PyDict_GetItemString(library->PyModule_GetDict(main), name.c_str());
    return textOf(value);
}

Object Interpreter::importModule(const std::string& name) {
    Entered entered(*this);
    Object module(this, library->PyImport_ImportModule(name.c_str()));
    if (!module) raisePythonError();
    return module;
}

// Returns the module already known by that name or adds an empty one; unlike importModule it does
// not search for a file.
Object Interpreter::addModule(const std::string& name) {
    Entered entered(*this);
    PyObject* module = library->PyImport_AddModule(name.c_str());  // borrowed
    if (module == nullptr) raisePythonError();
    // The library keeps its own reference, so one is added for the Object to drop later.
    library->Py_IncRef(module);
    return Object(this, module);
}

Object Interpreter::getModuleDict(const Object& module) {
    Entered entered(*this);
    // An empty module also ends in raisePythonError; with no Python error pending, that throws the
    // general message.
    PyObject* dict = module ? library->PyModule_GetDict(module.get()) : nullptr;  // borrowed
    if (dict == nullptr) raisePythonError();
    library->Py_IncRef(dict);
    return Object(this, dict);
}

// Only compiles, without running anything; execCodeModule can run the result.
Object Interpreter::compile(const std::string& source) {
    Entered entered(*this);
    Object code(this, library->Py_CompileString(source.c_str(), "", kFileInput));
    if (!code) raisePythonError();
    return code;
}

// Without globals the expression sees the names of __main__. Without locals it gets a fresh
// dictionary, which is dropped afterwards.
Object Interpreter::evalExpression(const std::string& expression, const Object* globals, const Object* locals) {
    Entered entered(*this);
    Object code(this, library->Py_CompileString(expression.c_str(), "", kEvalInput));
    if (!code) raisePythonError();
    // Declared outside the branches because globals and locals may point to them until the
    // evaluation is done.
    Object mainGlobals, newLocals;
    if (globals == nullptr) {
        mainGlobals = getModuleDict(addModule("__main__"));
        globals = &mainGlobals;
    }
    if (locals == nullptr) {
        newLocals = makeDict();
        locals = &newLocals;
    }
    Object result(this, library->PyEval_EvalCode(code.get(), globals->get(), locals->get()));
    if (!result) raisePythonError();
    return result;
}

// Runs the code as the body of the named module and registers it, so later imports of that name
// find it.
Object Interpreter::execCodeModule(const std::string& moduleName, const Object& code) {
    Entered entered(*this);
    Object module(this, library->PyImport_ExecCodeModule(moduleName.c_str(), code.get()));
    if (!module) raisePythonError();
    return module;
}

Object Interpreter::loadModule(const std::string& moduleName, const std::string& source) {
    // Held across both steps, so the lock is not given up between compiling and running.
    Entered entered(*this);
    return execCodeModule(moduleName, compile(source));
}

// Like most of the make functions below, this passes on the library's new reference without
// raising: a null result becomes an empty Object.
Object Interpreter::makeInt(long value) {
    Entered entered(*this);
    return Object(this, library->PyLong_FromLong(value));
}
Object Interpreter::makeBool(bool value) {
    Entered entered(*this);
    return Object(this, library->PyBool_FromLong(value ? 1 : 0));
}
Object Interpreter::makeString(const std::string& text) {
    Entered entered(*this);
    // The text ends at its first zero byte; makeBytes takes a length and keeps such bytes.
    Object object(this, library->PyUnicode_FromString(text.c_str()));
    if (!object) library->PyErr_Clear();  // text that is not UTF-8: no object
    return object;
}
Object Interpreter::makeBytes(const char* bytes, size_t length) {
    Entered entered(*this);
    return Object(this, library->PyBytes_FromStringAndSize(bytes, static_cast<ssize_t>(length)));
}
Object Interpreter::makeTuple(int size) {
    Entered entered(*this);
    // The slots start out unset and have to be filled with setTupleItem before the tuple is used.
    return Object(this, library->PyTuple_New(size));
}
Object Interpreter::makeList() {
    Entered entered(*this);
    return Object(this, library->PyList_New(0));
}
Object Interpreter::makeDict() {
    Entered entered(*this);
    return Object(this, library->PyDict_New());
}
Object Interpreter::makeNone() {
    Entered entered(*this);
    return Object(this, library->Py_BuildValue(""));
}

// Python errors on the way, such as a path that cannot be opened, give an empty Object instead of
// an exception.
Object Interpreter::openFile(const std::string& path, const std::string& mode) {
    Entered entered(*this);
    try {
        Object open = importModule("io").getAttr("open");
        if (!open) raisePythonError();
        Object arguments = makeTuple(2);
        Object name = makeString(path), how = makeString(mode);
        Object::setTupleItem(name, arguments, 0);
        Object::setTupleItem(how, arguments, 1);
        Object keywords = makeDict();
        // Python refuses an encoding for binary files, so "w" gets one and "rb" does not.
        if (mode.find('b') == std::string::npos) Object::setDictItem("encoding", keywords, makeString("utf-8"));
        return open.call(arguments, keywords);
    } catch (const ScriptError&) {
        // Nothing is left pending in Python here, as raisePythonError fetched the error before
        // throwing.
        return Object();
    }
}

Object Interpreter::getSysObject(const std::string& name) {
    Entered entered(*this);
    PyObject* object = library->PySys_GetObject(name.c_str());  // borrowed
    // An unknown name sets no Python error, so there is nothing to clear.
    if (object == nullptr) return Object();
    library->Py_IncRef(object);
    return Object(this, object);
}

std::string Interpreter::getSysText(const std::string& name) {
    Entered entered(*this);
    Object object = getSysObject(name);
    return object ? object.toString() : std::string();
}

void Interpreter::setSysObject(const std::string& name, const Object& object) {
    Entered entered(*this);
    // sys takes its own reference, so the caller's Object stays valid. An empty one passes null,
    // which removes the name.
    if (library->PySys_SetObject(name.c_str(), object.get()) != 0) raisePythonError();
}

Interpreter::Redirection& Interpreter::redirection(const std::string& streamName) {
    // Any name other than "stderr" selects the entry for stdout.
    return streamName == "stderr" ? stderr_ : stdout_;
}

// A stream already redirected is left alone, so the saved original cannot be overwritten by a
// capture file. The file is opened before anything changes, so a failure leaves the stream in
// place.
void Interpreter::redirectOutput(const std::string& streamName, const tools::FilePath& path) {
    Entered entered(*this);
    Redirection& r = redirection(streamName);
    if (r.captured || r.saved) return;
    Object captured = openFile(path.str(), "w");
    if (!captured) throw RuntimeError(istring(13905).format(std::to_string(EACCES)));
    r.saved = getSysObject(streamName);
    setSysObject(streamName, captured);
    r.captured = std::move(captured);
}

// Puts the original stream back and returns what was written to the file meanwhile; without a
// redirection the result is empty.
std::string Interpreter::restoreOutput(const std::string& streamName) {
    Entered entered(*this);
    Redirection& r = redirection(streamName);
    if (!r.captured || !r.saved) return std::string();
    // Read now, because the path is known only to the file object, which is dropped below.
    const std::string name = r.captured.getAttrText("name");
    setSysObject(streamName, r.saved);
    r.saved = Object();
    // Closing flushes Python's buffer to disk; reading the file earlier could miss the last
    // output. sys has its old stream back by now, so nothing writes to the closed file.
    r.captured.getAttr("close").call();
    r.captured = Object();
    std::ifstream in(name, std::ios::binary);
    if (!in) throw RuntimeError(name + ": " + std::string(istring(13910)) + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------------------

Object::Object(const Object& other) : interpreter_(other.interpreter_), object_(other.object_) {
    // Both copies refer to the same Python object, and each holds a count of its own.
    if (object_ != nullptr) {
        Entered entered(*interpreter_);
        library->Py_IncRef(object_);
    }
}

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        // The copy takes its reference before the old one is dropped, so the object survives even
        // if the old one was all that kept it alive.
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The reference changes hands without a change of count, so the lock is not needed.
Object::Object(Object&& other) noexcept : interpreter_(other.interpreter_), object_(other.object_) {
    other.object_ = nullptr;
}

Object& Object::operator=(Object&& other) noexcept {
    // Without this test a self-move would release the reference it is about to keep.
    if (this != &other) {
        release();
        interpreter_ = other.interpreter_;
        object_ = other.object_;
        other.object_ = nullptr;
    }
    return *this;
}

Object::~Object() { release(); }

void Object::release() {
    if (object_ == nullptr) return;
    Entered entered(*interpreter_);
    library->Py_DecRef(object_);
    // Cleared so that a second release does nothing; the destructor relies on this after an
    // explicit one.
    object_ = nullptr;
}

// A missing attribute gives an empty Object and leaves the Python error pending. The caller has to
// deal with it: getAttrText clears it, openFile raises it.
Object Object::getAttr(const std::string& name) const {
    if (object_ == nullptr) return Object();
    Entered entered(*interpreter_);
    return Object(interpreter_, library->PyObject_GetAttrString(object_, name.c_str()));
}

std::string Object::getAttrText(const std::string& name) const {
    if (object_ == nullptr) return std::string();
    Entered entered(*interpreter_);
    Object attribute = getAttr(name);
    if (!attribute) {
        library->PyErr_Clear();
        return std::string();
    }
    return attribute.toString();
}

void Object::setAttr(const std::string& name, const Object& value) {
    Entered entered(*interpreter_);
    if (library->PyObject_SetAttrString(object_, name.c_str(), value.get()) != 0) interpreter_->raisePythonError();
}

void Object::setAttrInt(const std::string& name, long value) {
    Entered entered(*interpreter_);
    // setAttr makes Python take its own reference, so the temporary number can be dropped right
    // after.
    setAttr(name, interpreter_->makeInt(value));
}

// arguments must hold a tuple and keywords a dictionary; the shorter overloads pass new empty
// ones.
Object Object::call(const Object& arguments, const Object& keywords) const {
    Entered entered(*interpreter_);
    Object result(interpreter_, library->PyObject_Call(object_, arguments.get(), keywords.get()));
    if (!result) interpreter_->raisePythonError();
    return result;
}

Object Object::call(const Object& arguments) const {
    Entered entered(*interpreter_);
    return call(arguments, interpreter_->makeDict());
}

Object Object::call() const {
    Entered entered(*interpreter_);
    return call(interpreter_->makeTuple(0), interpreter_->makeDict());
}

long Object::asInt() const {
    Entered entered(*interpreter_);
    const long value = object_ != nullptr ? library->PyLong_AsLong(object_) : -1;
    // -1 is both a valid value and the library's error mark, so the pending error decides: a
    // Python -1 is returned, while a text makes this throw.
    if (value == -1 && (object_ == nullptr || library->PyErr_Occurred() != nullptr)) {
        library->PyErr_Clear();
        throw RuntimeError(istring(13906).format("int"));
    }
    return value;
}

// Accepts bytes and str only; a number is refused here, whereas toString would convert it.
std::string Object::asString() const {
    Entered entered(*interpreter_);
    if (object_ != nullptr) {
        char* bytes = nullptr;
        ssize_t length = 0;
        // Bytes are copied by length, so zero bytes inside them survive. The attempt on a str
        // fails and leaves an error, cleared before the second try.
        if (library->PyBytes_AsStringAndSize(object_, &bytes, &length) == 0) return std::string(bytes, size_t(length));
        library->PyErr_Clear();
        if (const char* text = library->PyUnicode_AsUTF8(object_)) return text;
        library->PyErr_Clear();
    }
    throw RuntimeError(istring(13906).format("string"));
}

// Applies str() to the object whatever its type, and throws where textOf would return an empty
// text.
std::string Object::toString() const {
    Entered entered(*interpreter_);
    PyObject* str = object_ != nullptr ? library->PyObject_Str(object_) : nullptr;
    const char* text = str != nullptr ? library->PyUnicode_AsUTF8(str) : nullptr;
    if (text == nullptr) {
        if (str != nullptr) library->Py_DecRef(str);
        library->PyErr_Clear();
        throw RuntimeError(istring(13907));
    }
    // Copied first, as the text lives inside str.
    std::string result = text;
    library->Py_DecRef(str);
    return result;
}

void Object::setTupleItem(Object& item, Object& tuple, int index) {
    Entered entered(*tuple.interpreter_);
    PyObject* reference = item.object_;
    // item is empty from here on, so its destructor does not drop a reference the tuple has taken
    // over.
    item.object_ = nullptr;  // the tuple owns it now, whatever the outcome
    if (library->PyTuple_SetItem(tuple.object_, index, reference) != 0) tuple.interpreter_->raisePythonError();
}

// The dictionary adds its own reference, so value stays usable, unlike an item given to
// setTupleItem. An existing entry for the key is replaced.
void Object::setDictItem(const std::string& key, Object& dict, const Object& value) {
    Entered entered(*dict.interpreter_);
    if (library->PyDict_SetItemString(dict.object_, key.c_str(), value.get()) != 0)
        dict.interpreter_->raisePythonError();
}

void Object::append(Object& list, const Object& item) {
    Entered entered(*list.interpreter_);
    // The list also counts its own reference, and item keeps the one it has.
    if (library->PyList_Append(list.object_, item.get()) != 0) list.interpreter_->raisePythonError();
}

// Adds a count the Object does not keep track of: the destructor still drops just one, so the
// Python object outlives it until decRef or Python code drops the extra one.
void Object::incRef() {
    if (object_ == nullptr) return;
    Entered entered(*interpreter_);
    library->Py_IncRef(object_);
}

// Undoes one incRef and keeps the pointer, since the Object's own reference is still to be dropped
// by release. Calling it without a matching incRef would take that one away.
void Object::decRef() {
    if (object_ == nullptr) return;
    Entered entered(*interpreter_);
    library->Py_DecRef(object_);
}

}  // namespace python
