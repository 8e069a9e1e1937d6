// The call host: the process an outside library (a channel hook or an
// application plug-in library) runs in, so that its crash, hang or exit()
// costs that process and not the program. The program starts it afresh
// (an exec, not a copy of itself: nothing of the program's state, locks
// or secrets is here) with the socket and the checked library file as its
// only descriptors beyond the standard ones; the protocol is in
// channels/callHostProtocol.h.
//
// Two processes: this one, the keeper, runs nothing of the library. As a
// subreaper it sees to it that whatever the worker starts (also a daemon
// of its own session) ends when the worker does. The worker below it
// loads the library and serves the requests.

#include "channels/callHostProtocol.h"
#include "libraryHandlers.h"
#include "programs/helpRequest.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace cp = channels::callHost;

namespace {

// Exit codes of the keeper: the worker's, or 128 and its signal.
constexpr int kSignalled = 128;

// Whatever the program did not mark close-on-exec ends here: only the
// standard descriptors, the socket and the library stay.
void closeInherited() {
    const unsigned first = unsigned(std::max(cp::kSocketDescriptor, cp::kLibraryDescriptor)) + 1;
    if (::syscall(SYS_close_range, first, ~0U, 0) != 0) {
        const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (long fd = first; fd < limit; ++fd) ::close(int(fd));
    }
}

// The processes below root, from its tasks' lists of children.
void collectDescendants(pid_t root, std::vector<pid_t>& found) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(root) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            if (std::find(found.begin(), found.end(), child) != found.end()) continue;
            found.push_back(child);
            collectDescendants(child, found);
        }
    }
}

bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t name = line.rfind(')');  // the name may hold blanks
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

// The keeper's end: kills everything below it and reaps it. As a subreaper
// it inherits whatever its descendants leave behind, so each process ends
// up its child and is reaped here; ECHILD means nothing is left.
void endDescendants() {
    for (;;) {
        std::vector<pid_t> found;
        collectDescendants(::getpid(), found);
        for (pid_t pid : found)
            if (isRunning(pid)) ::kill(pid, SIGKILL);
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
    }
}

// A library that calls exit() ends its process at once, with its code: the
// exit handlers and static destructors would otherwise run while other
// calls are still in the library.
void endAtOnce(int status, void*) { ::_exit(status); }

[[noreturn]] void serve(callHost::LibraryHandler& handler, bool concurrent) {
    const int socket = cp::kSocketDescriptor;
    // A reply's chunks follow its header without another's between (a
    // library's request to the program takes the same lock).
    auto answer = [&handler](uint64_t id, const std::string& request) {
        std::string reply;
        const int result = handler.call(request, reply);
        if (!callHost::sendToProgram(id, result, reply)) ::_exit(0);
    };
    try {
        // The worker's id comes first, before any reply of its own.
        const pid_t self = ::getpid();
        if (::send(socket, &self, sizeof self, MSG_NOSIGNAL) != ssize_t(sizeof self)) ::_exit(0);
        std::string reply;
        const int ready = handler.setup(reply);
        if (!callHost::sendToProgram(0, ready, reply) || ready == 0) ::_exit(0);
        // Registered after the library's own handlers, so it runs first.
        ::on_exit(endAtOnce, nullptr);
        std::string message(cp::kIdSize + cp::kMaxRequest, '\0');
        for (;;) {
            const ssize_t n = ::recv(socket, message.data(), message.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < ssize_t(cp::kIdSize)) ::_exit(0);  // the program's end is gone
            uint64_t id = 0;
            std::memcpy(&id, message.data(), cp::kIdSize);
            std::string request = message.substr(cp::kIdSize, size_t(n) - cp::kIdSize);
            if (concurrent) {
                try {
                    std::thread(answer, id, std::move(request)).detach();
                    continue;
                } catch (const std::system_error&) {
                    // No thread to be had: this call runs on this one.
                }
            }
            answer(id, request);
        }
    } catch (...) {
        ::_exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    closeInherited();
    if (argc == 2 && programs::isHelpRequest(argv[1])) {
        const char usage[] =
            "usage: rivnoCallHost <library> serial|concurrent [arguments]\n"
            "Runs an outside library for Rivno, which starts it with its socket; not for use by hand.\n";
        return ::write(1, usage, sizeof usage - 1) == ssize_t(sizeof usage - 1) ? 0 : 1;
    }
    if (argc < 3) return 2;
    const std::string mode = argv[2];
    if (mode != "serial" && mode != "concurrent") return 2;
    std::unique_ptr<callHost::LibraryHandler> handler =
        callHost::makeHandler(argv[1], std::vector<std::string>(argv + 3, argv + argc));
    // A worker that did not start leaves the socket without a word.
    if (!handler) return 2;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t worker = ::fork();
    if (worker == 0) serve(*handler, mode == "concurrent");
    // Only the worker speaks on the socket and loads the library.
    ::close(cp::kSocketDescriptor);
    ::close(cp::kLibraryDescriptor);
    int status = 0;
    while (worker > 0) {
        const pid_t done = ::waitpid(-1, &status, 0);
        if (done == worker) break;
        if (done < 0 && errno != EINTR) break;
    }
    endDescendants();
    ::_exit(worker < 0 ? 1 : WIFSIGNALED(status) ? kSignalled + WTERMSIG(status) : WEXITSTATUS(status));
}
