/*
 * Exercises the embedded Python binding from loading the library to running scripts, handling
 * objects and capturing output. Loading is state of the whole process, so the test of the unloaded
 * state has to come first, and the others call initPython themselves so that they can run alone.
 * Script failures are expected to surface as C++ exceptions that carry the Python message, type
 * and traceback.
 */
#include "python/interpreter.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

// The embedded interpreter keeps what it allocates until the process ends.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {
const char* const kLibrary = "libpython3.11.so.1.0";
}

TEST(PythonBinding, WithoutPythonNothingRuns) {
    // A library once loaded stays loaded for the tests after it, so in another test order this one
    // has nothing left to check.
    if (python::isPythonLoaded()) GTEST_SKIP() << "loaded by an earlier test";
    // A failed load must leave the binding unloaded, which the Interpreter constructor then
    // reports as its own error.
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
    // Once Python is loaded, a further initPython is accepted but its path is ignored: the path
    // reported stays the first one.
    python::Interpreter::initPython(tools::FilePath("/other/path.so"), false);
    EXPECT_EQ(kLibrary, python::getPythonDllPath().str());

    python::Interpreter& mine = python::Interpreter::forCurrentThread();
    // The same address twice shows that a thread keeps one interpreter, so names set by one
    // runString are there for the next call.
    EXPECT_EQ(&mine, &python::Interpreter::forCurrentThread());
    mine.runString("import sys\nanswer = 6 * 7\nv = sys.version_info[0]\n");
    EXPECT_EQ("42", mine.getMainText("answer"));
    EXPECT_EQ("3", mine.getMainText("v"));

    // Another thread has modules of its own.
    std::string seen = "unset";
    std::thread other([&seen] {
        python::Interpreter& theirs = python::Interpreter::forCurrentThread();
        theirs.runString("x = 1\n");
        // The name is set in the first thread's __main__ only, so here it is missing, and
        // getMainText gives an empty string for that instead of throwing.
        seen = theirs.getMainText("answer");
    });
    // The join must come before seen is read, since the other thread writes it through a
    // reference.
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
    // Text that doesn't compile is reported by an exception too, just like an error raised while
    // running.
    EXPECT_THROW(mine.runString("this is not python"), python::PythonException);
    python::setLogPythonTracebacks(false);
}

TEST(PythonBinding, ObjectsModulesAndCapturedOutput) {
    python::Interpreter::initPython(tools::FilePath(kLibrary), false);
    ASSERT_TRUE(python::isPythonLoaded());
    python::Interpreter& py = python::Interpreter::forCurrentThread();

    python::Object tool = py.loadModule("rivno_tool",
                                        "def add(a, b):\n    return a + b\n"
                                        "def shout(text, end='!'):\n    return text.upper() + end\n"
                                        "greeting = 'hi'\n");
    python::Object arguments = py.makeTuple(2);
    python::Object two = py.makeInt(2), three = py.makeInt(3);
    // setTupleItem hands the reference over to the tuple and leaves the source Object null, so two
    // and three can't be used after this.
    python::Object::setTupleItem(two, arguments, 0);
    python::Object::setTupleItem(three, arguments, 1);
    EXPECT_TRUE(two.isNull());  // the tuple holds that reference now
    EXPECT_EQ(5, tool.getAttr("add").call(arguments).asInt());

    python::Object one = py.makeTuple(1);
    python::Object word = py.makeString("quiet");
    python::Object::setTupleItem(word, one, 0);
    python::Object keywords = py.makeDict();
    // The keyword replaces the default end of '!', so "quiet" comes back as "QUIET?".
    python::Object::setDictItem("end", keywords, py.makeString("?"));
    EXPECT_EQ("QUIET?", tool.getAttr("shout").call(one, keywords).asString());

    EXPECT_EQ("hi", tool.getAttrText("greeting"));
    // A missing attribute is a null Object and not an error; the text form turns it into an empty
    // string.
    EXPECT_TRUE(tool.getAttr("missing").isNull());
    EXPECT_EQ("", tool.getAttrText("missing"));
    tool.setAttrInt("count", 41);
    // evalExpression sees the names of __main__, so the module has to be put there first. The
    // count of 41 set from C++ then gives 41 + 1 = 42.
    py.addModule("__main__").setAttr("rivno_tool", tool);
    EXPECT_EQ(42, py.evalExpression("rivno_tool.count + 1").asInt());
    // The length of 3 is passed both ways, so the NUL in the middle must survive the trip.
    EXPECT_EQ(std::string("a\0b", 3), py.makeBytes("a\0b", 3).asString());
    python::Object list = py.makeList();
    python::Object::append(list, py.makeBool(true));
    python::Object::append(list, py.makeNone());
    EXPECT_EQ("[True, None]", list.toString());
    EXPECT_THROW(list.asInt(), RuntimeError);
    EXPECT_EQ(py.getSysText("platform"), "linux");
    EXPECT_TRUE(py.getSysObject("no_such_name").isNull());

    // Output capture: a second redirection keeps the first file.
    testing_support::TempDir dir;
    py.redirectOutput("stdout", tools::FilePath(dir.file("first.txt")));
    py.redirectOutput("stdout", tools::FilePath(dir.file("second.txt")));
    py.runString("print('captured')\n");
    EXPECT_EQ("captured\n", py.restoreOutput("stdout"));
    // The first restore ended the redirection, so a second has nothing to return.
    EXPECT_EQ("", py.restoreOutput("stdout"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("second.txt")));

    // A script file's error names the file in its traceback, which reaches
    // the log with the switch on.
    const std::string script = dir.write("broken.py", "import sys\n\ndef g():\n    return 1 / 0\ng()\n");
    python::setLogPythonTracebacks(true);
    // The capture has to exist before the script runs, since it is what the traceback checks below
    // read.
    testing_support::LogCapture log;
    try {
        py.runFile(tools::FilePath(script));
        ADD_FAILURE();
    } catch (const python::ScriptError& e) {
        EXPECT_STREQ("division by zero", e.what());
        EXPECT_NE(std::string::npos, e.getTraceback().find(script)) << e.getTraceback();
    }
    python::setLogPythonTracebacks(false);
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("Python traceback:\n  Traceback (most recent call last):")) << logged;
    EXPECT_NE(std::string::npos, logged.find("ZeroDivisionError")) << logged;
    try {
        // A script that can't be opened is a plain RuntimeError with the failure code in its text,
        // as no Python code ran that could give a traceback.
        py.runFile(tools::FilePath(dir.file("missing.py")));
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ("Can't open script: rc=2", std::string(e.what()));
    }
}
