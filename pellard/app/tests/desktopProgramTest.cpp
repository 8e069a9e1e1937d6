// The desktop program itself, on Qt's offscreen platform and a temporary
// profile: a later start hands its URL over (or brings the first forward)
// and ends, a bad URL is refused, AllowMultipleInstances lets two run, and
// SIGTERM ends each through the shut-down order.

#include "appTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using app_test::waitUntil;

struct Program {
    app_test::ScopedHome home;
    std::vector<std::string> extra;  // more of the environment
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/cfg",
                                        "XDG_DATA_HOME=" + home.path() + "/data", "PATH=/usr/bin:/bin",
                                        // A display is named, so the program takes its desktop path;
                                        // Qt draws offscreen all the same.
                                        "DISPLAY=:rivno-offscreen", "QT_QPA_PLATFORM=offscreen"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    pid_t start(const std::vector<std::string>& args = {}, const std::string& output = "out.txt") {
        return app_test::spawnProgram(RIVNO_PROGRAM_PATH, args, environment(), home.path() + "/" + output);
    }
    std::string log() const { return home.read("data/rivno/Logs/Rivno.log"); }
    bool logHas(const std::string& text, size_t times = 1) const {
        const std::string text2 = log();
        size_t n = 0;
        for (size_t at = text2.find(text); at != std::string::npos; at = text2.find(text, at + 1)) ++n;
        return n >= times;
    }
};

// On the offscreen platform no page engine starts: the start-up's script
// check, which would load one, stays off.
const char* kDebugIni = "[MessageLog]\nStartup=1\nShutdown=1\nNewChannelWizard=1\n";
const char* kNoScriptCheck = "[Debug]\nDisableDetectJavascript=1\n";

TEST(DesktopProgram, ALaterStartHandsOverAndEnds) {
    Program p;
    p.home.prepareProfile("", std::string(kDebugIni) + kNoScriptCheck);
    const pid_t first = p.start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitUntil([&] { return p.logHas("Listening for other instances: "); })) << p.log();

    // A feed URL: the first opens the new channel wizard's entry point.
    const pid_t second = p.start({"feed://example.org/rss"}, "second.txt");
    EXPECT_EQ(app_test::waitForExit(second), 0) << p.home.read("second.txt");
    EXPECT_TRUE(waitUntil([&] { return p.logHas("Starting the new channel wizard: https://example.org/rss"); }))
        << p.log();

    // No argument: the first only comes forward.
    const pid_t third = p.start({}, "third.txt");
    EXPECT_EQ(app_test::waitForExit(third), 0) << p.home.read("third.txt");
    EXPECT_TRUE(waitUntil([&] { return p.logHas("Another instance asks: bring to front"); })) << p.log();

    // Over-long or non-UTF-8 URLs are refused before anything is handed
    // over.
    for (const std::string& url : {std::string("http://a/") + std::string(9000, 'a'), std::string("http://a/\xC3")}) {
        const pid_t refused = p.start({url}, "refused.txt");
        EXPECT_EQ(app_test::waitForExit(refused), 1);
        EXPECT_NE(p.home.read("refused.txt").find("refused the URL of the command line"), std::string::npos);
    }
    EXPECT_TRUE(app_test::isRunning(first));
    EXPECT_FALSE(p.logHas("Starting the new channel wizard: http://a/"));

    ::kill(first, SIGTERM);
    EXPECT_EQ(app_test::waitForExit(first), 0) << p.home.read("out.txt");
    const std::string log = p.log();
    EXPECT_EQ(app_test::firstMissingInOrder(log, {"Received signal 15, shutting down.", "ExitInstance() called.",
                                                  "Destroying the MMF handle.", "Calling CWinApp::ExitInstance()."}),
              "")
        << log;
}

TEST(DesktopProgram, AllowMultipleInstancesLetsTwoRun) {
    Program p;
    p.home.prepareProfile("",
                          std::string(kDebugIni) + "_AppendToMsgLog=1\n" + kNoScriptCheck + "AllowMultipleInstances=1\n");
    const pid_t first = p.start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitUntil([&] { return p.logHas("Initialization completed OK"); })) << p.log();
    const pid_t second = p.start({}, "second.txt");
    ASSERT_GT(second, 0);
    EXPECT_TRUE(waitUntil([&] { return p.logHas("Initialization completed OK", 2); })) << p.log();
    EXPECT_TRUE(app_test::isRunning(first));
    EXPECT_TRUE(app_test::isRunning(second));
    for (const pid_t pid : {second, first}) {
        ::kill(pid, SIGTERM);
        EXPECT_EQ(app_test::waitForExit(pid), 0) << p.home.read(pid == second ? "second.txt" : "out.txt");
    }
}

// The start-up's script check loads a page in the embedded browser. On
// the offscreen platform, where that browser may never load a page, the
// check still ends within its time-out as shipped, with the warning when
// no script ran, and the program goes on and ends as asked.
TEST(DesktopProgram, TheScriptCheckEndsOnTheOffscreenPlatform) {
    Program p;
    p.home.prepareProfile("", kDebugIni);
    // As a page engine is run (no GPU, no traffic of its own); as root
    // Chromium's sandbox stays on, so the program starts none.
    p.extra = {"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking",
               "ASAN_OPTIONS=new_delete_type_mismatch=0"};
    const pid_t pid = p.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return p.logHas("Initialization completed OK"); })) << p.log();
    EXPECT_TRUE(waitUntil(
        [&] { return p.logHas("- Javascript is available.") || p.logHas("WARNING: Javascript is not available."); },
        90))
        << p.log();
    EXPECT_TRUE(app_test::isRunning(pid));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(app_test::waitForExit(pid), 0) << p.home.read("out.txt");
    EXPECT_TRUE(p.logHas("Calling CWinApp::ExitInstance().")) << p.log();
}

}  // namespace
