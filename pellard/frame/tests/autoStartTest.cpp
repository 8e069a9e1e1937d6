/*
 * Checks how switching auto-start on and off writes and removes a desktop entry, first through the
 * functions themselves and then through the frame's option. XDG_CONFIG_HOME points into a
 * temporary folder while a test runs, so the path must be asked for after that variable is set. A
 * folder that can't be made is provoked on purpose: the direct call throws, while the frame's call
 * writes to the error log instead.
 */
#include "pellard/frame/autoStart.h"

#include "misc/runtimeError.h"
#include "options/globalOptions.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/tests/frameTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// XDG_CONFIG_HOME for one test, put back afterwards.
struct ConfigHome {
    // One test nests two of these. Destructors run in reverse order, so the inner one puts back
    // the outer one's value before the outer one puts back its own.
    std::string saved;
    explicit ConfigHome(const std::string& value) {
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved = v;
        ::setenv("XDG_CONFIG_HOME", value.c_str(), 1);
    }
    ~ConfigHome() { ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); }
};

}  // namespace

TEST(AutoStartTest, OnWritesTheEntryOffRemovesIt) {
    testing_support::TempDir dir;
    ConfigHome home(dir.path() + "/config");
    const std::string path = autoStartFilePath();
    ASSERT_EQ(path, dir.path() + "/config/autostart/rivno.desktop");

    setAutoStart(true, "/opt/rivno/bin/rivno");
    const std::string entry = read(path);
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/rivno/bin/rivno\"\n"), std::string::npos);
    // The outside validator is consulted only where it is installed; elsewhere the test rests on
    // the text checks above.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0);
    }
    // Again: the same file, nothing left beside it.
    setAutoStart(true, "/opt/rivno/bin/rivno");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/config/autostart"),
                            std::filesystem::directory_iterator()),
              1);

    setAutoStart(false);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Off when it is off already: no error.
    EXPECT_NO_THROW(setAutoStart(false));
}

TEST(AutoStartTest, TheRunningProgramAndAwkwardPaths) {
    testing_support::TempDir dir;
    ConfigHome home(dir.path());
    setAutoStart(true);
    // With no program given, the entry names the running executable, here the test binary. The
    // closing quote and line end show that nothing follows its name.
    EXPECT_NE(read(autoStartFilePath()).find("test_pellard\"\n"), std::string::npos);
    EXPECT_EQ(autoStartExecValue("/a b/rivno"), "\"/a b/rivno\"");
    // In the entry, $ and the double quote each get two backslashes in front: one for the quoting
    // of Exec arguments, doubled again by the escaping of string values. A percent sign is doubled
    // because a single one starts a field code.
    EXPECT_EQ(autoStartExecValue("/x$y/\"q\"/100%/r"), "\"/x\\\\$y/\\\\\"q\\\\\"/100%%/r\"");
}

TEST(AutoStartTest, AFolderThatCannotBeMadeIsTheUsersMessage) {
    testing_support::TempDir dir;
    // A plain file stands where the configuration folder should be, so making a folder below it
    // fails whatever the user's permissions are.
    std::ofstream(dir.path() + "/file") << "x";
    ConfigHome home(dir.path() + "/file");
    try {
        setAutoStart(true, "/opt/rivno/bin/rivno");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't create the autostart folder to enable auto-start.", 0), 0u);
    }
}

// Applying the options follows AutoStartApp; a failure is reported as an
// error notification, not thrown at the options dialog.
TEST(AutoStartTest, TheOptionDecides) {
    testing_support::TempDir dir;
    ConfigHome home(dir.path());
    frame_test::FrameRun run;
    auto& basic = options::GlobalOptions::instance().basic();
    basic.setAutoStartApp(true);
    run.frame->desktop().applyAutoStartOption();
    EXPECT_TRUE(std::filesystem::exists(autoStartFilePath()));
    basic.setAutoStartApp(false);
    run.frame->desktop().applyAutoStartOption();
    EXPECT_FALSE(std::filesystem::exists(autoStartFilePath()));

    std::ofstream(dir.path() + "/file") << "x";
    ConfigHome broken(dir.path() + "/file");
    basic.setAutoStartApp(true);
    EXPECT_NO_THROW(run.frame->desktop().applyAutoStartOption());
    // The options are shared by the whole process, so the switch goes back off before the log is
    // checked.
    basic.setAutoStartApp(false);
    EXPECT_NE(frame_test::readFile(run.errorLog()).find("Can't create the autostart folder"), std::string::npos);
    NotificationRequest::purgeQueue(0);
}
