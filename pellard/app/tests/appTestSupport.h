#pragma once
// What the application tests share: a profile of its own per test (the
// environment pointed at a temporary home), a fake engine that logs each
// call so the log shows the order of start-up and shut-down, a free
// loopback port and one held for a program, and the real program started
// as a child process.

#include "config/iniFileStore.h"
#include "options/globalOptions.h"
#include "options/upgradeKeys.h"
#include "pellard/app/appEngine.h"
#include "rivno/version.h"
#include "testing/profileTestSupport.h"
#include "testing/reservedPort.h"
#include "testing/tempDir.h"
#include "tools/path.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace app_test {

// Waits for the condition, checking every 20 ms, at most capSeconds.
inline bool waitUntil(const std::function<bool()>& condition, int capSeconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(capSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A port nobody listens on now.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

using testing_support::ReservedPort;

// A home of the test's own: HOME and the XDG folders point into it.
class ScopedHome {
public:
    ScopedHome() {
        env_.set("HOME", dir_.path());
        env_.set("XDG_CONFIG_HOME", dir_.path() + "/cfg");
        env_.set("XDG_DATA_HOME", dir_.path() + "/data");
        env_.unset("XDG_RUNTIME_DIR");
    }
    const std::string& path() const { return dir_.path(); }
    std::string write(const std::string& name, const std::string& bytes) const { return dir_.write(name, bytes); }
    std::string read(const std::string& name) const { return testing_support::readFile(dir_.file(name)); }
    // A profile that has started before: this version's config.ini with
    // its one-time conversions done, a listener port of its own and the
    // options given; the debug settings given.
    void prepareProfile(const std::string& moreConfig = std::string(), const std::string& debugIni = std::string()) {
        const std::string config =
            write("cfg/rivno/config.ini", std::string("[System]\nVersion=") + rivno::kVersion +
                                              "\n[Global Options]\nBlackoutTimes=\nAppServerPortNo=" +
                                              std::to_string(port_.port()) + "\n" + moreConfig);
        options::markAutoUpgradesDone(tools::FilePath(config), true);
        write("data/rivno/debug.ini", debugIni);
    }
    std::string socketPath() const { return dir_.path() + "/instance.sock"; }
    // The listener port of this home's profile, held for its programs.
    int listenerPort() const { return port_.port(); }

private:
    testing_support::TempDir dir_;
    users_test::ScopedEnv env_;
    ReservedPort port_;
};

// Each call is a log line, so that the engine's steps appear in the log
// among the application's own.
class FakeEngine : public IAppEngine {
public:
    std::vector<std::string> calls;
    std::string failAt;  // the call that throws
    bool optionsHandOver = false;
    bool searchManagerStops = true;

    void bind(const AppEngineBinding& b) override {
        step("bind");
        binding = b;
    }
    void configureMailScript(bool, bool) override { step("configureMailScript"); }
    void configureSearch() override { step("configureSearch"); }
    bool loadOptions(options::GlobalOptions& o, bool) override {
        step("loadOptions");
        options::GlobalOptionsEnvironment env;
        if (binding.profile) {
            env.userStore = binding.profile->getUserConfigStore();
            env.installDir = binding.profile->getInstallDir();
        }
        o.setEnvironment(env);
        // The profile's own options, as the engine's load reads them.
        if (binding.profile) o.load();
        return !optionsHandOver;
    }
    void initBackEnd() override { step("initBackEnd"); }
    void start(channels::EventListener* listener, bool) override {
        step("start");
        appListener = listener;
    }
    bool hasSearchManager() const override { return true; }
    void startSearchManager() override { step("startSearchManager"); }
    bool stopSearchManager(int32_t timeout) override {
        step("stopSearchManager " + std::to_string(timeout));
        return searchManagerStops;
    }
    void runSearchAgents() override { step("runSearchAgents"); }
    void stop() override { step("stop"); }
    void stopESync() override { step("stopESync"); }
    const channels::ChannelManager* channelManager() const override { return manager; }
    std::string versionString() const override { return "9.8.7"; }

    AppEngineBinding binding;
    channels::EventListener* appListener = nullptr;
    const channels::ChannelManager* manager = nullptr;

private:
    void step(const std::string& name) {
        calls.push_back(name);
        XLOG_ALWAYS() << "[engine] " << name << std::endl;
        if (name == failAt) throw std::runtime_error("the engine refused: " + name);
    }
};

// Each expected line in this order (others may come between); the first
// missing one, or empty when all are there.
inline std::string firstMissingInOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        if (found == std::string::npos) return line;
        at = found + line.size();
    }
    return {};
}

// The program, started with the environment's home, its output in the
// file; 0 when it could not be started.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& output) {
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv0 = {program};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// The child's exit code once it has ended within the cap; -1 when it did
// not end (it is then killed), -2 when it did not exit normally.
inline int waitForExit(pid_t pid, int capSeconds = 60) {
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, capSeconds);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

inline bool isRunning(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

}  // namespace app_test
