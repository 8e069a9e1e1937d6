#pragma once
// A session message bus of the test's own, as a desktop session has one,
// or a session's address with no bus behind it. Without either, the
// libraries under Qt start one on their own
// (dbus-launch --autolaunch) with the program's HOME, and that bus outlives
// the program by design: a test that looks for processes left on its home
// would count it, and a test run would leave one behind on every machine
// that has the autolaunch helper. This bus starts from the test's own
// environment, so it names no profile of a test, reads no service files
// (nothing is started on its behalf) and ends with the object.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rivno_test {

class PrivateSessionBus {
public:
    // Absent: an address where no bus listens, a session without one,
    // which the libraries take as it is instead of starting a bus.
    enum class Kind { Running, Absent };

    explicit PrivateSessionBus(Kind kind = Kind::Running) {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/rivno-bus-XXXXXX";
        if (!::mkdtemp(folder.data())) return;
        folder_ = folder;
        if (kind == Kind::Absent) return;
        const std::string socket = folder_ + "/bus";
        const std::string config = folder_ + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                              << socket
                              << "</listen>\n  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                                 "  </policy>\n</busconfig>\n";
        const std::string configArgument = "--config-file=" + config;
        std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                                   const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        // Its complaints (an fd limit it may not raise) are not the test's.
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &quiet, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            pid_ = 0;
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat info {};
        while (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end) {
                stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        address_ = "unix:path=" + socket;
    }
    ~PrivateSessionBus() {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The bus's address; when it did not start (no dbus-daemon), one where
    // nothing listens, which the libraries take as a session without a
    // bus instead of starting one.
    std::string address() const { return address_.empty() ? "unix:path=" + folder_ + "/no-bus" : address_; }
    bool running() const { return !address_.empty(); }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        address_.clear();
    }
    std::string folder_, address_;
    pid_t pid_ = 0;
};

}  // namespace rivno_test
