#include "python/interpreter.h"

#include <gtest/gtest.h>

#include <thread>

// The embedded interpreter keeps what it allocates until the process ends.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {
const char* const kLibrary = "libpython3.11.so.1.0";
}

TEST(PythonBinding, WithoutPythonNothingRuns) {
    if (python::isPythonLoaded()) GTEST_SKIP() << "loaded by an earlier test";
    EXPECT_THROW(python::Interpreter::initPython(tools::FilePath("/nonexistent/libpython.so"), false), RuntimeError);
    EXPECT_FALSE(python::isPythonLoaded());
    try {
        python::Interpreter interpreter;
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ("Python is not loaded.", e.what());
    }
}

TEST(PythonBinding, ScriptsRunInAnInterpreterPerThreadAndTheirErrorsComeBack) {
    python::Interpreter::initPython(tools::FilePath(kLibrary), false);
    ASSERT_TRUE(python::isPythonLoaded());
    python::Interpreter::initPython(tools::FilePath("/other/path.so"), false);
    EXPECT_EQ(kLibrary, python::getPythonDllPath().str());

    python::Interpreter& mine = python::Interpreter::forCurrentThread();
    EXPECT_EQ(&mine, &python::Interpreter::forCurrentThread());
    mine.runString("import sys\nanswer = 6 * 7\nv = sys.version_info[0]\n");
    EXPECT_EQ("42", mine.getMainText("answer"));
    EXPECT_EQ("3", mine.getMainText("v"));

    // Another thread has modules of its own.
    std::string seen = "unset";
    std::thread other([&seen] {
        python::Interpreter& theirs = python::Interpreter::forCurrentThread();
        theirs.runString("x = 1\n");
        seen = theirs.getMainText("answer");
    });
    other.join();
    EXPECT_EQ("", seen);

    python::setLogPythonTracebacks(true);
    try {
        mine.runString("def f():\n    raise ValueError('bad value')\nf()\n");
        FAIL();
    } catch (const python::ScriptError& e) {
        EXPECT_STREQ("bad value", e.what());
        EXPECT_EQ("<class 'ValueError'>", e.getType());
        EXPECT_NE(std::string::npos, e.getTraceback().find("in f")) << e.getTraceback();
    }
    EXPECT_THROW(mine.runString("this is not python"), python::PythonException);
    python::setLogPythonTracebacks(false);
}
