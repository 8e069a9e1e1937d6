/*
 * Starts the Python server as a child process, waits until it accepts connections and ends it
 * together with the object. The constructor does this in a fixed order: look for the module, pick
 * a port, spawn, then try to connect. When the module is absent, the spawn fails or nothing
 * accepts in time, pid_ is left at -1, which is what available() reports, so a test asks that
 * before it uses url().
 */
#pragma once
// An FTP server on 127.0.0.1 for one test: pyftpdlib run by the system's
// python3, serving one folder to one account with full rights. The server
// can be told to refuse every rename, to show what an upload does when the
// last step fails. available() is false when python3 has no pyftpdlib (the
// test then skips).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class LoopbackFtpServer {
public:
    LoopbackFtpServer(const std::string& folder, const std::string& user, const std::string& password,
                      bool refuseRenames = false) {
        if (!pythonHasPyftpdlib()) return;
        port_ = freePort();
        // Only RNTO, the second half of a rename, is overridden. RNFR is still handled by the base
        // class, so a refusal comes at the very last step.
        const std::string script = std::string(R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
class Handler(FTPHandler):
    def ftp_RNTO(self, path):
        if sys.argv[5] == "1":
            self._rnfr = None
            self.respond("550 Renaming is not allowed here.")
        else:
            FTPHandler.ftp_RNTO(self, path)
authorizer = DummyAuthorizer()
authorizer.add_user(sys.argv[2], sys.argv[3], sys.argv[4], perm="elradfmwMT")
Handler.authorizer = authorizer
FTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)");
        // With -c, Python sets sys.argv[0] to "-c", so the port is argv[1] and the rename flag
        // argv[5]. The order here must match the indexes in the script.
        pid_ = spawn({"/usr/bin/python3", "-c", script, std::to_string(port_), user, password, folder,
                      refuseRenames ? "1" : "0"});
        // Up to 400 tries 25 ms apart, so about ten seconds for Python to start. A failed spawn
        // skips the wait.
        for (int i = 0; pid_ > 0 && i < 400 && !accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!accepts(port_)) stop();
    }
    ~LoopbackFtpServer() { stop(); }
    LoopbackFtpServer(const LoopbackFtpServer&) = delete;
    LoopbackFtpServer& operator=(const LoopbackFtpServer&) = delete;

    bool available() const { return pid_ > 0; }
    int port() const { return port_; }
    // "ftp://127.0.0.1:port" + path
    std::string url(const std::string& path) const { return "ftp://127.0.0.1:" + std::to_string(port_) + path; }

    // Python exits with a non-zero code when the import fails. The call blocks until that process
    // has ended.
    static bool pythonHasPyftpdlib() {
        const pid_t pid = spawn({"/usr/bin/python3", "-c", "import pyftpdlib"});
        if (pid < 0) return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A port on 127.0.0.1 that was free a moment ago.
    static int freePort() {
        // The port is left at 0, so bind picks an unused one and getsockname reads it back. The
        // socket is closed before returning so that the server can bind the port itself.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

private:
    void stop() {
        // The guard matters: kill() with -1 would signal every process the user may signal.
        // Waiting reaps the child, and resetting pid_ makes a second call do nothing.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    static pid_t spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        // posix_spawn wants non-const pointers. They point into args, which outlives the call.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawn reports failure by its return value and may leave pid unspecified, hence the
        // reset. It does not search PATH, so args[0] must be a full path.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static bool accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing_support
