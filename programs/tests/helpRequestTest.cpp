// Every program asked for its command line as a person asks it, on a
// terminal without a display: the usage on standard output, status 0, and
// nothing of the profile changed.

#include "platform/childProcess.h"
#include "platform/clock.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The programs' files, '|' between them, and what each one's usage begins
// with.
std::vector<std::string> builtPrograms() {
    std::vector<std::string> files;
    std::stringstream all(RIVNO_HELP_PROGRAMS);
    for (std::string file; std::getline(all, file, '|');)
        if (!file.empty()) files.push_back(file);
    return files;
}

const std::map<std::string, std::string> kUsageStart = {
    {"rivno", "Usage: rivno "},
    {"rivnoHeadless", "Usage: rivno "},
    {"admin", "Command line arguments:"},
    {"upgrade", "Command line arguments:"},
    {"dremix", "Usage: dremix"},
    {"vorsat", "Usage: vorsat"},
    {"quib", "Usage: quib"},
    {"crashSender", "usage: crashSender"},
    {"rivnoCallHost", "usage: rivnoCallHost"},
    {"glimmetWindow", "usage: glimmetWindow"},
};

// Every file below the folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().string().substr(folder.size());
        files[name] = entry.is_regular_file() ? testing_support::readFile(entry.path().string()) : "<folder>";
    }
    return files;
}

struct Answer {
    int exitCode = -2;
    std::string out, err;
};

Answer ask(const std::string& program, const std::string& flag, const std::string& folder) {
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = {program, flag};
    options.workingDir = folder;
    options.captureStdout = options.captureStderr = true;
    options.endDescendants = true;
    child.spawn(options);
    Answer result;
    platform::StringCaptureSink out(result.out), err(result.err);
    const int64_t deadline = platform::monotonicNanos() + int64_t(60) * 1000000000;
    if (child.collect(&out, &err, nullptr, deadline, 1u << 20) == platform::ChildProcess::Outcome::Exited)
        result.exitCode = child.exitCode();
    else
        child.killGroup(0);
    return result;
}

TEST(HelpRequest, EveryProgramAnswersWithItsUsageAndChangesNothing) {
    const std::vector<std::string> programs = builtPrograms();
    ASSERT_GE(programs.size(), 8u);
    testing_support::TempDir home;
    home.write("cfg/rivno/config.ini", "[System]\nVersion=3.4\n[Global Options]\nAppServerPortNo=9\n");
    home.write("data/rivno/debug.ini", "");
    home.write("work/.keep", "");
    // A terminal of this machine without a display.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.file("cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const std::map<std::string, std::string> before = snapshot(home.path());
    for (const std::string& program : programs) {
        const std::string name = std::filesystem::path(program).filename();
        ASSERT_TRUE(kUsageStart.count(name)) << name;
        for (const char* flag : {"--help", "-h", "/?"}) {
            // The upgrade program takes "/?" and goes on with its run, as
            // the installer's command line may carry it.
            if (name == "upgrade" && std::string(flag) == "/?") continue;
            SCOPED_TRACE(name + " " + flag);
            const Answer result = ask(program, flag, home.file("work"));
            EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
            EXPECT_EQ(result.out.rfind(kUsageStart.at(name), 0), 0u) << result.out << result.err;
            EXPECT_EQ(result.err.find("nknown"), std::string::npos) << result.err;
            EXPECT_TRUE(snapshot(home.path()) == before) << "the profile changed";
        }
    }
}

}  // namespace
