#pragma once
// The real program on a temporary home, as the program tests start, stop
// and ask it: its start without a display, a second update round, the
// listener's answers, and a log with every message group on.

#include "config/iniFileStore.h"
#include "engineTestSupport.h"
#include "testing/tempDir.h"
#include "tools/path.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace program_test {

// The program on the temporary home, its output in out.txt (or the file
// given); 0 when it could not be started. Its environment holds only the
// home and its folders: no DISPLAY or WAYLAND_DISPLAY, so it runs headless
// wherever the test runs, and nothing points it at the checkout. The
// program is the built rivno unless another file is given, with the
// arguments given.
inline pid_t spawnRivno(testing_support::TempDir& home, const std::string& output = std::string(),
                        std::string program = RIVNO_PROGRAM_PATH, std::vector<std::string> arguments = {}) {
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/cfg",
                                    "XDG_DATA_HOME=" + home.path() + "/data", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = output.empty() ? home.file("out.txt") : output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv = {program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// SIGTERM, and the program ends in order with code 0.
inline void stopRivno(testing_support::TempDir& home, pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing_support::readFile(home.file("out.txt"));
}

// What a script does, with the program stopped, to have the named channel
// files updated at the next start.
inline void forceUpdateAtNextStart(testing_support::TempDir& home, const std::vector<std::string>& channelFiles) {
    for (const std::string& file : channelFiles) {
        config::IniFileStore channel;
        const tools::FilePath path(home.path() + "/cfg/rivno/Channels/" + file);
        channel.load(path);
        channel.setInt("Settings", "ForceUpdate", 0);
        channel.saveAs(path, true);
    }
}

// A free port on 127.0.0.1 for the program's listener.
inline int freePort() {
    engine_test::PortHolder free(0);
    return free.port();
}

// One answer of the program's listener, split as a script's client sees it.
struct Reply {
    int status = 0;
    std::string body;
};

inline Reply call(int port, const std::string& target) {
    const std::string raw = engine_test::httpGet(port, target, "127.0.0.1:" + std::to_string(port));
    Reply reply;
    std::smatch status;
    if (std::regex_search(raw, status, std::regex("^HTTP/1\\.[01] ([0-9]{3})"))) reply.status = std::stoi(status[1]);
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = raw.substr(end + 4);
    return reply;
}

// "[MessageLog]" with every message group this build has switched on.
inline std::string everyMessageGroup() {
    std::ostringstream dump;
    MessageGroup::dumpAll(dump, "");
    std::string section = "[MessageLog]\n_EnableThreadIds=1\n";
    std::istringstream lines(dump.str());
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) section += line.substr(0, colon) + "=1\n";
    }
    return section;
}

}  // namespace program_test
