#include "python/interpreter.h"

#include "python/istring.h"
#include "misc/threadSafety.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>

#include <atomic>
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
    void* handle = nullptr;
    void (*Py_InitializeEx)(int) = nullptr;
    int (*Py_IsInitialized)() = nullptr;
    PyThreadState* (*PyEval_SaveThread)() = nullptr;
    void (*PyEval_RestoreThread)(PyThreadState*) = nullptr;
    void (*PyEval_AcquireThread)(PyThreadState*) = nullptr;
    void (*PyEval_ReleaseThread)(PyThreadState*) = nullptr;
    PyThreadState* (*Py_NewInterpreter)() = nullptr;
    void (*Py_EndInterpreter)(PyThreadState*) = nullptr;
    PyThreadState* (*PyThreadState_Swap)(PyThreadState*) = nullptr;
    PyObject* (*PyImport_AddModule)(const char*) = nullptr;
    PyObject* (*PyImport_ImportModule)(const char*) = nullptr;
    PyObject* (*PyModule_GetDict)(PyObject*) = nullptr;
    PyObject* (*PyRun_String)(const char*, int, PyObject*, PyObject*) = nullptr;
    void (*PyErr_Fetch)(PyObject**, PyObject**, PyObject**) = nullptr;
    void (*PyErr_NormalizeException)(PyObject**, PyObject**, PyObject**) = nullptr;
    void (*PyErr_Clear)() = nullptr;
    PyObject* (*PyObject_Str)(PyObject*) = nullptr;
    const char* (*PyUnicode_AsUTF8)(PyObject*) = nullptr;
    PyObject* (*PyObject_GetAttrString)(PyObject*, const char*) = nullptr;
    PyObject* (*PyObject_CallFunctionObjArgs)(PyObject*, ...) = nullptr;
    PyObject* (*PyDict_GetItemString)(PyObject*, const char*) = nullptr;
    PyObject* (*PyUnicode_FromString)(const char*) = nullptr;
    void (*Py_DecRef)(PyObject*) = nullptr;
    PyObject* (*Py_BuildValue)(const char*, ...) = nullptr;
};

constexpr int kFileInput = 257;

std::mutex loadMutex;
PythonLibrary* library = nullptr;
std::atomic<bool> loaded{false};
std::atomic<bool> logTracebacks{false};
tools::FilePath libraryPath;
void* mainThreadState = nullptr;

std::mutex registryMutex;
std::map<std::thread::id, Interpreter*>& registry() {
    static auto* map = new std::map<std::thread::id, Interpreter*>;
    return *map;
}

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
    const char* text = library->PyUnicode_AsUTF8(str);
    std::string result = text != nullptr ? text : "";
    if (text == nullptr) library->PyErr_Clear();
    library->Py_DecRef(str);
    return result;
}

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
        PyObject* lines = library->PyObject_CallFunctionObjArgs(format, type, value ? value : none,
                                                               traceback ? traceback : none, nullptr);
        if (lines != nullptr) {
            PyObject* empty = library->PyUnicode_FromString("");
            PyObject* join = empty ? library->PyObject_GetAttrString(empty, "join") : nullptr;
            PyObject* joined = join ? library->PyObject_CallFunctionObjArgs(join, lines, nullptr) : nullptr;
            text = textOf(joined);
            for (PyObject* o : {joined, join, empty, lines})
                if (o != nullptr) library->Py_DecRef(o);
        }
        if (none != nullptr) library->Py_DecRef(none);
        library->Py_DecRef(format);
    }
    library->PyErr_Clear();
    library->Py_DecRef(module);
    return text;
}

[[noreturn]] void raisePythonError() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    library->PyErr_Fetch(&type, &value, &traceback);
    library->PyErr_NormalizeException(&type, &value, &traceback);
    const std::string typeText = textOf(type), valueText = textOf(value);
    const std::string tracebackText = formatTraceback(type, value, traceback);
    for (PyObject* o : {type, value, traceback})
        if (o != nullptr) library->Py_DecRef(o);
    if (logTracebacks.load() && !tracebackText.empty()) XLOG_ALWAYS() << "Python traceback:\n" << tracebackText << std::flush;
    std::string message;
    if (!valueText.empty()) message = valueText;
    else if (!typeText.empty()) message = istring(13902).format(typeText);
    else message = istring(13903);
    throw ScriptError(message, typeText, valueText, tracebackText);
}

// Holds the interpreter's thread state (and the global lock) for a scope.
class Entered {
public:
    explicit Entered(void* state) : state_(state) { library->PyEval_AcquireThread(state_); }
    ~Entered() { library->PyEval_ReleaseThread(state_); }

private:
    void* state_;
};

}  // namespace

bool isPythonLoaded() { return loaded.load(); }

tools::FilePath getPythonDllPath() {
    std::lock_guard<std::mutex> guard(loadMutex);
    return loaded.load() ? libraryPath : tools::FilePath();
}

void setLogPythonTracebacks(bool on) { logTracebacks.store(on); }

void Interpreter::initPython(const tools::FilePath& path, bool log) {
    std::lock_guard<std::mutex> guard(loadMutex);
    if (loaded.load()) return;
    if (log) XLOG_ALWAYS() << "Loading Python DLL: {" << path.str() << "}" << std::endl;
    void* handle = ::dlopen(path.str().c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        // Copied at once: the string table may call the loader again.
        const char* error = ::dlerror();
        const std::string reason = error != nullptr ? error : path.str();
        throw RuntimeError(istring(13901).format(reason));
    }
    auto* lib = new PythonLibrary;
    lib->handle = handle;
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
        library->Py_InitializeEx(0);
        mainThreadState = library->PyEval_SaveThread();  // the global lock is free for the sub-interpreters
    }
    loaded.store(true);
}

Interpreter& Interpreter::forCurrentThread() {
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto it = registry().find(std::this_thread::get_id());
        if (it != registry().end()) return *it->second;
    }
    return *new Interpreter;  // registers itself; lives until the process ends
}

Interpreter::Interpreter() {
    if (!loaded.load()) throw RuntimeError(istring(13908));
    // A new sub-interpreter is made under the global lock, taken with the
    // main thread state.
    library->PyEval_RestoreThread(mainThreadState);
    threadState_ = library->Py_NewInterpreter();
    if (threadState_ == nullptr) {
        library->PyThreadState_Swap(mainThreadState);
        library->PyEval_SaveThread();
        throw ScriptError(istring(13904), "", "", "");
    }
    library->PyEval_ReleaseThread(threadState_);
    std::lock_guard<std::mutex> guard(registryMutex);
    registry().emplace(std::this_thread::get_id(), this);
}

Interpreter::~Interpreter() {
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto it = registry().find(std::this_thread::get_id());
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    if (threadState_ == nullptr) return;
    library->PyEval_AcquireThread(threadState_);
    library->Py_EndInterpreter(threadState_);
    library->PyThreadState_Swap(mainThreadState);
    library->PyEval_SaveThread();
}

void Interpreter::runString(const std::string& code) {
    Entered entered(threadState_);
    PyObject* main = library->PyImport_AddModule("__main__");
    if (main == nullptr) raisePythonError();
    PyObject* globals = library->PyModule_GetDict(main);
    PyObject* result = library->PyRun_String(code.c_str(), kFileInput, globals, globals);
    if (result == nullptr) raisePythonError();
    library->Py_DecRef(result);
}

std::string Interpreter::getMainText(const std::string& name) {
    Entered entered(threadState_);
    PyObject* main = library->PyImport_AddModule("__main__");
    if (main == nullptr) raisePythonError();
    PyObject* value = library->PyDict_GetItemString(library->PyModule_GetDict(main), name.c_str());
    return textOf(value);
}

}  // namespace python
