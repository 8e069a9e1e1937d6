/*
 * Runs plug-in loading, requests and unloading from end to end, with real shared libraries and a
 * real Python script in temporary folders. Each test writes ".plugin" definition files, points an
 * AppPluginManager at their folder, loads them and then works through the AppPlugin that
 * findAppPlugin() returns. Load failures arrive as error events, while a failing call throws
 * Exception. Server URLs, API token, script timeout and interpreters are global settings that a
 * test changes and then resets. Where a call must be caught half-way, the test and the library
 * step each other through marker files beside the definition (".busy", ".go", ".log").
 */
#include "channelUpdateTestSupport.h"
#include "channels/appPluginManager.h"
#include "channels/dllAppPlugin.h"
#include "channels/exception.h"
#include "channels/scriptAppPlugin.h"
#include "channels/scriptEnvironment.h"
#include "channels/scriptingEngine.h"
#include "config/iniFileStore.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace channels;

namespace {

// A private copy of a test library under a folder name with a blank.
std::string copyPluginLibrary(const testing_support::TempDir& dir, const std::string& variant,
                              const std::string& folder = "plugin libs") {
    // The variant picks the library, and the copy drops the prefix: "good" is read from
    // testAppPlugin_good.so and lands as good.so, the name the definitions use.
    const std::string from = std::string(RIVNO_TEST_CHANNEL_HOOK_DIR) + "/testAppPlugin_" + variant + ".so";
    std::filesystem::create_directories(dir.path() + "/" + folder);
    const std::string to = dir.path() + "/" + folder + "/" + variant + ".so";
    // Without overwrite_existing, copy_file fails when the target is already there.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    return to;
}

// The "good" library as the one plug-in of a manager, loaded; answers its
// definition file's path.
std::string loadGoodPlugin(const testing_support::TempDir& dir, AppPluginManager& manager) {
    const std::string lib = copyPluginLibrary(dir, "good");
    // No AppPluginId is given, so the id falls back to the library's name without its extension;
    // callers therefore look for "good". The Plugin path is absolute here, while other tests use
    // names relative to the definition's folder.
    const std::string definition = dir.write("plugin libs/good.plugin", "[Config]\nPlugin=" + lib + "\n");
    manager.setAppPluginsDir(tools::DirPath(dir.path() + "/plugin libs/"));
    manager.loadAppPlugins();
    return definition;
}

// Keeps the text of each plug-in error event; other events fail the dynamic_cast and are dropped.
struct ErrorRecorder : TEventHandler<Event> {
    std::vector<std::string> messages;
    void onEvent(const Event& event) override {
        if (auto* error = dynamic_cast<const AppPluginErrorEvent*>(&event)) messages.push_back(error->getMessage());
    }
    // Matches a part of a message, because some messages end in text from the system's loader that
    // a test can't spell out.
    bool has(const std::string& text) const {
        for (const std::string& m : messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// Gives a test a server address and token for its scope. The destructor sets empty values rather
// than the earlier ones, so guards must not be nested.
struct ServerGuard {
    ServerGuard() {
        setAppServerUrls("http://127.0.0.1:4711/", "http://127.0.0.1:4711/plugins/");
        setApiToken("t0ken");
    }
    ~ServerGuard() {
        setAppServerUrls(std::string(), std::string());
        setApiToken(std::string());
    }
};

// Answers the response bytes as a string. An exception from processRequest() passes through to the
// caller, which the failure tests rely on.
std::string responseOf(AppPlugin& plugin, const std::string& request, const std::string& parameters = {}) {
    std::vector<char> response;
    plugin.processRequest(request, parameters, response, nullptr);
    return std::string(response.begin(), response.end());
}

}  // namespace

// Thirteen definitions cover one case each: two load, nine report an error, and two (a duplicate
// id and a disabled plug-in) are left out without an event. One bad definition must not keep the
// others from loading.
TEST(AppPluginManager, LoadsEveryPluginFileAndReportsTheOnesThatFail) {
    testing_support::TempDir dir;
    copyPluginLibrary(dir, "good", "plugins/libs");
    copyPluginLibrary(dir, "noMalloc", "plugins/libs");
    copyPluginLibrary(dir, "failsLoad", "plugins/libs");
    copyPluginLibrary(dir, "rejects", "plugins/libs");
    copyPluginLibrary(dir, "crashLoad", "plugins/libs");
    copyPluginLibrary(dir, "crashInit", "plugins/libs");
    // The good library marked as one for another machine (AArch64).
    {
        // Opening for both in and out keeps the file's content; out alone would truncate it. The
        // block closes the stream, so the patched bytes are on disk before the manager loads.
        std::fstream elf(copyPluginLibrary(dir, "good", "plugins/foreign"),
                         std::ios::in | std::ios::out | std::ios::binary);
        // In an ELF header e_machine follows the 16 identification bytes and the 2-byte e_type: 16
        // + 2 = 18.
        elf.seekp(18);  // e_machine
        // The field is little-endian, so B7 00 is 183. The length is passed because the second
        // byte is zero and would end a C string.
        elf.write("\xb7\x00", 2);
    }
    dir.write("plugins/foreign/foreign.plugin", "[Config]\nPlugin=good.so\nAppPluginId=Foreign\n");
    // Without AppPluginId the id is the script's name less its extension, "My Tool". The script
    // need not exist for the load to succeed.
    dir.write("plugins/tool.plugin", "[Config]\nPlugin=My Tool.py\nHelpFile=help.html\n");
    // This id differs from "My Tool" only in case, so it counts as the same one; the checks below
    // show that tool.plugin keeps it.
    dir.write("plugins/deeper/dup.plugin", "[Config]\nPlugin=other.py\nAppPluginId=my tool\n");
    // The id is "foo id", so the disabled name FOO has to match by file name, without regard to
    // case, and not by id.
    dir.write("plugins/deeper/Foo.plugin", "[Config]\nPlugin=foo.py\nAppPluginId=foo id\n");
    dir.write("plugins/noext.plugin", "[Config]\nPlugin=tool\n");
    dir.write("plugins/empty.plugin", "[Config]\nAppPluginId=x\n");
    // An explicit AppPluginId replaces the name taken from the library, so this plug-in is
    // "MyPlugin" and not "good".
    dir.write("plugins/libs/good.plugin", "[Config]\nPlugin=good.so\nAppPluginId=MyPlugin\n");
    dir.write("plugins/libs/nomalloc.plugin", "[Config]\nPlugin=noMalloc.so\n");
    dir.write("plugins/libs/fails.plugin", "[Config]\nPlugin=failsLoad.so\n");
    dir.write("plugins/libs/rejects.plugin", "[Config]\nPlugin=rejects.so\n");
    dir.write("plugins/libs/crash.plugin", "[Config]\nPlugin=crashLoad.so\n");
    dir.write("plugins/libs/crashinit.plugin", "[Config]\nPlugin=crashInit.so\n");
    dir.write("plugins/libs/missing.plugin", "[Config]\nPlugin=missing.so\n");

    AppPluginManager manager;
    ErrorRecorder errors;
    manager.addHandler(&errors);
    // FOO stands between a comma and a semicolon, so it is recognised only if both separate names.
    // The names are added before the load, which is what leaves the plug-in out.
    for (const std::string& name : AppPluginManager::splitDisabledAppPlugins("a,FOO;c"))
        manager.addDisabledAppPlugin(name);
    manager.setAppPluginsDir(tools::DirPath(dir.path() + "/plugins/"));
    manager.loadAppPlugins();
    // The recorder is declared after the manager and is destroyed first, so it is taken off before
    // the manager could be left with a dead pointer.
    manager.removeHandler(&errors);

    EXPECT_EQ((std::vector<std::string>{"My Tool", "MyPlugin"}), manager.getAppPluginIds());
    AppPlugin* tool = manager.findAppPlugin("my TOOL");
    ASSERT_NE(nullptr, tool);
    EXPECT_EQ("My_Tool", tool->getDisplayName(false));
    EXPECT_EQ(dir.path() + "/plugins/help.html", tool->getHelpFile());
    // The extension decides the class: ".py" gives a ScriptAppPlugin, ".so" a DllAppPlugin. The
    // assertion also guards the cast that the next check dereferences.
    ASSERT_NE(nullptr, dynamic_cast<ScriptAppPlugin*>(tool));
    EXPECT_EQ(dir.path() + "/plugins/My Tool.py", dynamic_cast<ScriptAppPlugin*>(tool)->getScriptFilename().str());
    EXPECT_NE(nullptr, dynamic_cast<DllAppPlugin*>(manager.findAppPlugin("myplugin")));
    EXPECT_EQ(nullptr, manager.findAppPlugin("foo id"));

    EXPECT_TRUE(
        errors.has("Can't load \"noext.plugin\": The configured plugin script has no filename extension: tool"));
    EXPECT_TRUE(errors.has("Can't load \"empty.plugin\": Missing \"Plugin\" parameter: empty.plugin"));
    EXPECT_TRUE(errors.has("Can't load \"nomalloc.plugin\": Missing entry point: plugin_malloc()"));
    EXPECT_TRUE(errors.has("Can't load \"fails.plugin\": DllAppPlugin initialization error: no licence"));
    EXPECT_TRUE(errors.has("Can't load \"rejects.plugin\": The plugin DLL does not support interface version 1."));
    EXPECT_TRUE(errors.has("Can't load \"crash.plugin\": Can't load the plugin DLL: " + dir.path() +
                           "/plugins/libs/crashLoad.so (The plugin DLL ended abnormally"));
    // A crash in the library's own start-up costs the program nothing.
    EXPECT_TRUE(errors.has("Can't load \"crashinit.plugin\": The plugin DLL ended abnormally (signal 6)."));
    // Only the start is compared; the rest is the loader's own wording.
    EXPECT_TRUE(errors.has("Can't load \"missing.plugin\": Can't load the plugin DLL: "));
    EXPECT_TRUE(errors.has("Can't load \"foreign.plugin\": Can't load the plugin DLL: " + dir.path() +
                           "/plugins/foreign/good.so"));
    // Exactly nine: 13 definitions less 2 loaded, 1 duplicate and 1 disabled. A tenth message
    // would mean that one of the last two was reported as an error.
    EXPECT_EQ(9u, errors.messages.size());
}

// Follows the answers of one library through page, requests and failures, and counts the buffers
// it gets back on the way.
TEST(DllAppPlugin, PagesAndAnswersComeFromTheLibraryWithServerValuesFilledIn) {
    testing_support::TempDir dir;
    ServerGuard server;
    AppPluginManager manager;
    const std::string definition = loadGoodPlugin(dir, manager);
    AppPlugin* plugin = manager.findAppPlugin("good");
    ASSERT_NE(nullptr, plugin);

    const tools::FilePath page = plugin->generateMainPage();
    EXPECT_EQ(".html", page.ext());
    // The page joins the plug-in URL of the ServerGuard and the definition's path, so both values
    // must have reached the library.
    EXPECT_EQ("<html>http://127.0.0.1:4711/plugins/" + definition + "</html>", testing_support::readFile(page.str()));

    EXPECT_EQ("echo|a=1&b=2", responseOf(*plugin, "echo", "a=1&b=2"));
    EXPECT_EQ("http://127.0.0.1:4711/plugins/x t0ken", responseOf(*plugin, "serverUrl"));
    // An empty answer is a success and must not throw, unlike the failures below.
    EXPECT_EQ("", responseOf(*plugin, "empty"));
    struct Failure {
        const char* parameters;
        const char* request;
        const char* message;
    } failures[] = {{"it broke", "fail", "it broke"}, {"", "failSilent", ""}};
    // A failing request throws with the library's message, and it still throws when that message
    // is empty (failSilent). ADD_FAILURE is reached only if nothing was thrown.
    for (const Failure& f : failures) {
        try {
            responseOf(*plugin, f.request, f.parameters);
            ADD_FAILURE() << f.request;
        } catch (const Exception& e) {
            EXPECT_STREQ(f.message, e.what());
        }
    }
    // Every buffer went back, the failed call's too (the page, echo,
    // serverUrl, empty, fail: 5).
    EXPECT_EQ("5", responseOf(*plugin, "frees"));

    // Sets a state in the library that makes its next main page empty.
    responseOf(*plugin, "emptyPage");
    // The inner handler checks the text and throws again, because EXPECT_THROW itself sees only
    // the type.
    EXPECT_THROW(
        {
            try {
                plugin->generateMainPage();
            } catch (const Exception& e) {
                EXPECT_STREQ("The plugin returned an empty main page.", e.what());
                throw;
            }
        },
        Exception);
    // Releasing the stream deletes the page file written by the first call, although a later
    // generateMainPage() has failed.
    plugin->releaseOutputStream();
    EXPECT_FALSE(std::filesystem::exists(page.str()));
}

// The library runs in a process of its own: a crash, a hang or an exit()
// there is the error of that call, and the next call gets a new process in
// which the library has started afresh.
TEST(DllAppPlugin, ACrashHangOrExitInTheLibraryIsTheCallsError) {
    testing_support::TempDir dir;
    ServerGuard server;
    AppPluginManager manager;
    const std::string definition = loadGoodPlugin(dir, manager);
    AppPlugin* plugin = manager.findAppPlugin("good");
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ("echo|", responseOf(*plugin, "echo"));
    // One buffer has gone back so far, that of the echo. After each case below the count must
    // start again from 0.
    EXPECT_EQ("1", responseOf(*plugin, "frees"));  // the library's state lasts from call to call
    struct Case {
        const char* request;
        int timeoutSeconds;
        const char* message;
    } cases[] = {
        {"crash", 60, "The plugin DLL ended abnormally (signal 6)."},
        {"exit", 60, "The plugin DLL ended abnormally (exit code 5)."},
        {"hang", 1, "The plugin DLL did not answer within 1 seconds."},
    };
    // Signal 6 is SIGABRT. Only the hang gets a one-second limit; the other two have 60, so a slow
    // machine can't turn a crash into a time-out.
    for (const Case& c : cases) {
        ScriptingEngine::instance().setDefaultScriptTimeout(c.timeoutSeconds);
        try {
            responseOf(*plugin, c.request);
            ADD_FAILURE() << c.request;
        } catch (const Exception& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        // Put back before the next request, so that the one-second limit doesn't bear on the start
        // of the new process or on later tests.
        ScriptingEngine::instance().setDefaultScriptTimeout(-1);
        // A count of 0 can come only from a freshly started library; the old process would have
        // answered at least 1.
        EXPECT_EQ("0", responseOf(*plugin, "frees")) << c.request;
        // load_app_plugin ran in the new process: the page names the file.
        EXPECT_EQ("<html>http://127.0.0.1:4711/plugins/" + definition + "</html>",
                  testing_support::readFile(plugin->generateMainPage().str()));
    }
}

// Requests from several threads run at once in the library's process.
TEST(DllAppPlugin, ARequestIsAnsweredWhileAnotherIsUnderWay) {
    testing_support::TempDir dir;
    AppPluginManager manager;
    const std::string definition = loadGoodPlugin(dir, manager);
    AppPlugin* plugin = manager.findAppPlugin("good");
    ASSERT_NE(nullptr, plugin);
    std::string busyAnswer;
    // Atomic because this thread reads it while the other still runs. busyAnswer needs no such
    // care, as it is read only after the join.
    std::atomic<bool> busyEnded{false};
    std::thread busy([&] {
        busyAnswer = responseOf(*plugin, "wait");
        busyEnded = true;
    });
    // The library creates the ".busy" file once it is inside the "wait" call, so the echo below is
    // sure to overlap with it.
    ASSERT_TRUE(channels_test::waitUntil([&] { return std::filesystem::exists(definition + ".busy"); }));
    EXPECT_EQ("echo|x", responseOf(*plugin, "echo", "x"));
    // Still false after the echo was answered: the echo did not queue behind the waiting call.
    EXPECT_FALSE(busyEnded);
    // The ".go" file beside the definition is what the waiting call looks for; the busy thread
    // can't end before it exists.
    dir.write("plugin libs/good.plugin.go", "1");
    busy.join();
    EXPECT_EQ("waited", busyAnswer);
}

TEST(ScriptAppPlugin, RunsTheScriptForThePageAndForRequests) {
    testing_support::TempDir dir;
    ServerGuard server;
    // The interpreter map is global, so it is kept here and put back at the end of the test.
    ScriptInterpreterMap saved = getScriptInterpreters();
    // %1 becomes the script and %2 the invocation file, which the script opens as sys.argv[1].
    setScriptInterpreters({{".py", "/usr/bin/python3 %1 %2"}});
    const std::string marker = dir.path() + "/pwned";
    // A path with a blank, a semicolon, a command substitution and both kinds of quote. If it were
    // ever expanded by a shell, touch would create the marker file. The slashes in the marker's
    // path make this several nested folders.
    const std::string folder = "plug ins; $(touch " + marker + ") 'q\"";
    // RawConfigParser leaves "%" alone and optionxform = str keeps the case of the keys, so the
    // script reports the invocation file's values as they were written.
    dir.write(folder + "/page.py",
              "import configparser, sys\n"
              "c = configparser.RawConfigParser(strict=False)\n"
              "c.optionxform = str\n"
              "c.read(sys.argv[1])\n"
              "s = c['System']\n"
              "if s['Command'] == 'GenerateMainPage':\n"
              "    mode = c['PluginParameters']['Mode']\n"
              "    if mode == 'page': print('<p>' + s['AppPluginConfigFilename'] + '</p>')\n"
              "    if mode == 'warn': print('<p/>'); print('careful', file=sys.stderr, end='')\n"
              "    sys.exit(0)\n"
              "req = s['PluginRequest']\n"
              "if req == 'echo': print(req + '|' + s['ParamString'] + '|' + s['ApiToken'] + '|' + "
              "str(c.has_section('ChannelParameters')) + '|' + str('ChannelConfigFile' in s), end='')\n"
              "if req == 'warn': print('page'); print('warning', file=sys.stderr, end='')\n");
    // The id is "page", from page.py. Mode has the default "page", which selects the script's
    // first branch until the test sets another value.
    const std::string definition =
        dir.write(folder + "/page.plugin",
                  "[Config]\nPlugin=page.py\n"
                  "[PluginParameterDefinition-1]\nName=Mode\nType=string\nDefaultValue=page\n");
    AppPluginManager manager;
    manager.setAppPluginsDir(tools::DirPath(dir.path() + "/" + folder + "/"));
    manager.loadAppPlugins();
    AppPlugin* plugin = manager.findAppPlugin("page");
    ASSERT_NE(nullptr, plugin);

    // print() ends the line with a bare line feed; the engine stores the page with CRLF line ends.
    EXPECT_EQ("<p>" + definition + "</p>\r\n", testing_support::readFile(plugin->generateMainPage().str()));
    // The invocation file escapes "%" as every configuration file does.
    EXPECT_EQ("echo|x=1&y=%25|t0ken|False|False", responseOf(*plugin, "echo", "x=1&y=%"));
    // For a request, text on stderr becomes the whole answer and the "page" printed to stdout is
    // dropped.
    EXPECT_EQ("warning", responseOf(*plugin, "warn"));
    // A silent script gives an empty answer to a request, whereas for a page it gives the error
    // page checked below.
    EXPECT_EQ("", responseOf(*plugin, "nothing"));

    // A page whose script also warns is the engine's error page with the
    // warning; the edited value reaches the next run.
    plugin->setPluginParameterValues({{"Mode", "warn"}});
    const std::string page = testing_support::readFile(plugin->generateMainPage().str());
    EXPECT_NE(std::string::npos, page.find("The script caused an error:\r\n")) << page;
    EXPECT_NE(std::string::npos, page.find("careful")) << page;
    // "silent" matches neither branch of the script, so nothing is printed. The error comes back
    // as a page and not as an exception.
    plugin->setPluginParameterValues({{"Mode", "silent"}});
    EXPECT_NE(
        std::string::npos,
        testing_support::readFile(plugin->generateMainPage().str()).find("The script didn't generate any output."));
    // No marker file: the folder's name went through each run above as plain text.
    EXPECT_FALSE(std::filesystem::exists(marker));
    setScriptInterpreters(saved);
}

// The engine's stop unloads the plug-ins while a listener thread may still
// be in a call: new calls are refused at once, and the library is told
// only once the call under way has ended, whether the unload waits for it
// or gives up waiting (the call then unloads it as it ends).
TEST(AppPluginManager, UnloadsEachLibraryOnceItsCallsHaveEnded) {
    // With 0 the unload gives up at once and the call under way finishes the job; with 60 the
    // unload itself waits for the call to end.
    for (const int waitSeconds : {0, 60}) {
        SCOPED_TRACE(waitSeconds);
        testing_support::TempDir dir;
        AppPluginManager manager;
        const std::string definition = loadGoodPlugin(dir, manager);
        AppPlugin* plugin = manager.findAppPlugin("good");
        ASSERT_NE(nullptr, plugin);
        EXPECT_EQ("echo|", responseOf(*plugin, "echo"));

        std::string busyAnswer;
        std::thread busy([&] { busyAnswer = responseOf(*plugin, "wait"); });
        ASSERT_TRUE(channels_test::waitUntil([&] { return std::filesystem::exists(definition + ".busy"); }));
        // Needs its own thread: with 60 seconds it blocks until the call ends, and the call ends
        // only after this thread writes the ".go" file.
        std::thread unloader([&] { manager.unloadAppPlugins(waitSeconds); });
        if (waitSeconds == 0) {
            unloader.join();
            // The library writes the ".log" file when it is told to unload, so it must not exist
            // while the call still runs.
            EXPECT_FALSE(std::filesystem::exists(definition + ".log")) << "told while a call was under way";
        }
        // Refused from now on; the object stays valid for whoever holds it.
        ASSERT_TRUE(channels_test::waitUntil([&] {
            try {
                // With 60 seconds the unloader may not have begun yet. An echo that still succeeds
                // then just means another try.
                responseOf(*plugin, "echo");
                return false;
            } catch (const Exception& e) {
                EXPECT_STREQ("Unknown application plugin: good", e.what());
                return true;
            }
        }));
        EXPECT_THROW(plugin->generateMainPage(), Exception);
        EXPECT_EQ(nullptr, manager.findAppPlugin("good"));

        dir.write("plugin libs/good.plugin.go", "1");
        busy.join();
        // In the 0 case the thread was joined above, and joining it a second time would throw.
        if (unloader.joinable()) unloader.join();
        EXPECT_EQ("waited", busyAnswer);
        EXPECT_TRUE(plugin->isReleased());
        // The whole file is compared, so the library was told exactly once and with no call left
        // inside it.
        EXPECT_EQ("unload with 0 calls under way\n", testing_support::readFile(definition + ".log"));

        // The manager loads afresh.
        manager.loadAppPlugins();
        ASSERT_NE(nullptr, manager.findAppPlugin("good"));
        // The plug-in is looked up again, because the old pointer still names the released object.
        EXPECT_EQ("echo|x", responseOf(*manager.findAppPlugin("good"), "echo", "x"));
    }
}
