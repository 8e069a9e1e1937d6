// The monitor-window hook library: for each channel it is attached to it
// keeps one small window that lists the items of the channel's last feed,
// and passes the window's requests (open an item, update the channel,
// open its properties) on to the host.
//
// The program runs a library's calls in a process of its own that has no
// windows and is not the program's interface, so the windows cannot live
// where the calls run. They live in a window program of this library
// (glimmetWindow, installed beside it), which the library starts on the
// first window and talks to over a socket pair: each event or command
// becomes one request the window program answers before the call returns;
// the window program ends with the library's process, whichever way that
// ends. Only get_channel_hook_info is exported.

#include "channels/channelHookAbi.h"
#include "hookLibrarySupport.h"
#include "glimmet/istring.h"
#include "glimmetHost.h"
#include "glimmetSettings.h"
#include "config/iniFileStore.h"
#include "i18n/istring.h"
#include "i18n/language.h"
#include "misc/runtimeError.h"
#include "windowProtocol.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" char** environ;

extern "C" __attribute__((visibility("default"))) int get_channel_hook_info(int version,
                                                                            struct channel_hook_info* info,
                                                                            const char* hookFile);

namespace glimmet {

using internal::istring;

namespace {

const i18n::IstringGuard blockGuard(internal::stringChain(), 15600);

// Seconds the window program gets to come up, and to answer a request: far
// more than either takes, so that only a stuck program meets them.
constexpr int kStartSeconds = 30;
constexpr int kAnswerSeconds = 45;
// Seconds a window program gets to end once its socket is closed.
constexpr int kEndSeconds = 5;

const char* const kWindowProgram = "glimmetWindow";

// The lines of the error file never carry a line break.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    return out;
}

bool equalsNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// The window program: started on demand, asked one request at a time,
// ended when its socket closes.
class WindowProcess {
public:
    using HostRequest = std::function<void(int32_t, const std::vector<int64_t>&)>;

    explicit WindowProcess(HostRequest host) : host_(std::move(host)) {}
    ~WindowProcess() { stop(); }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    bool running() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pid_ > 0 && !ended_;
    }

    void start(const std::string& program) {
        stop();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw RuntimeError(istring(15607).format(std::strerror(errno)));
        // The child's end goes to its fixed place by dup2, which clears the
        // close-on-exec flag only when the descriptor really moves.
        if (ends[1] == protocol::kWindowSocket) {
            const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, protocol::kWindowSocket + 1);
            ::close(ends[1]);
            ends[1] = moved;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], protocol::kWindowSocket);
        std::vector<std::string> args = {program, "--socket"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            throw RuntimeError(istring(15607).format(program + ": " + std::strerror(rc)));
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pid_ = pid;
            socket_ = ends[0];
            ended_ = false;
            answers_.clear();
        }
        reader_ = std::thread([this] { readLoop(); });
        // The first answer says the program is ready.
        std::unique_lock<std::mutex> lock(mutex_);
        const bool answered = changed_.wait_for(lock, std::chrono::seconds(kStartSeconds),
                                                [this] { return !answers_.empty() || ended_; });
        if (answered && !answers_.empty()) {
            answers_.pop_front();
            return;
        }
        lock.unlock();
        const std::string why = answered ? describeEnd(stop()) : istring(15609).format(std::to_string(kStartSeconds));
        throw RuntimeError(istring(15607).format(why));
    }

    // The window program's error text, empty when it did what was asked.
    bool call(const protocol::Request& request, std::string& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ended_ || !protocol::send(socket_, protocol::encodeRequest(request))) {
            lock.unlock();
            stop();
            throw RuntimeError(istring(15608));
        }
        const bool answered = changed_.wait_for(lock, std::chrono::seconds(kAnswerSeconds),
                                                [this] { return !answers_.empty() || ended_; });
        if (!answered || answers_.empty()) {
            lock.unlock();
            // A program that does not answer is stuck: it goes, and the
            // next window starts a new one.
            stop();
            throw RuntimeError(answered ? istring(15608) : istring(15609).format(std::to_string(kAnswerSeconds)));
        }
        const std::string answer = std::move(answers_.front());
        answers_.pop_front();
        error = answer.substr(2);
        return answer[1] == '1';
    }

    // Ends the program: its socket closes, and it ends by itself (else it
    // is killed). Returns its wait status, 0 when none ran.
    int stop() {
        int socket = -1;
        pid_t pid = -1;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            socket = socket_;
            pid = pid_;
        }
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        int status = 0;
        if (pid > 0) {
            const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidFd >= 0) {
                pollfd ended{pidFd, POLLIN, 0};
                while (::poll(&ended, 1, kEndSeconds * 1000) < 0 && errno == EINTR) {
                }
                ::close(pidFd);
            }
            if (::waitpid(pid, &status, WNOHANG) != pid) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        pid_ = -1;
        ended_ = true;
        answers_.clear();
        return status;
    }

private:
    void readLoop() {
        std::string message;
        for (;;) {
            const int got = protocol::receive(socket_, message, -1);
            if (got < 0) break;
            if (message.size() >= 2 && message[0] == 'A') {
                std::lock_guard<std::mutex> guard(mutex_);
                answers_.push_back(message);
                changed_.notify_all();
            } else if (message.size() >= 5 && message[0] == 'H' && (message.size() - 5) % 8 == 0) {
                int32_t code = 0;
                std::memcpy(&code, message.data() + 1, sizeof code);
                std::vector<int64_t> args((message.size() - 5) / 8);
                if (!args.empty()) std::memcpy(args.data(), message.data() + 5, args.size() * sizeof(int64_t));
                host_(code, args);
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    HostRequest host_;
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t pid_ = -1;
    int socket_ = -1;
    bool ended_ = true;
    std::deque<std::string> answers_;
    std::thread reader_;
};

struct LibraryState {
    std::string ownFile;
    std::string hookFile;
    std::mutex hostMutex;
    glimmet_host_request_fn host = nullptr;
    bool bundleFolderAdded = false;
    // One call at a time reaches the window program.
    std::mutex callMutex;
    WindowProcess window{[this](int32_t code, const std::vector<int64_t>& args) { relay(code, args); }};

    void relay(int32_t code, const std::vector<int64_t>& args) {
        glimmet_host_request_fn fn = nullptr;
        {
            std::lock_guard<std::mutex> guard(hostMutex);
            fn = host;
        }
        std::string line = "Request to the host: " + std::to_string(code);
        for (int64_t arg : args) line += " " + std::to_string(arg);
        logLine(fn != nullptr ? line : line + " (no host takes requests)");
        if (fn != nullptr) fn(code, args.data(), static_cast<int32_t>(args.size()));
    }
};

// Destroyed when the library is unloaded, which ends the window program
// and its reader before the code goes.
LibraryState& state() {
    static LibraryState instance;
    return instance;
}

std::string windowProgramPath() {
    const std::string& own = state().ownFile;
    if (own.empty()) throw RuntimeError(istring(15607).format(kWindowProgram));
    return (std::filesystem::path(own).parent_path() / kWindowProgram).string();
}

void logRequestKeys(config::IniFileStore& request, bool cookies) {
    logLine("- ChannelConfigFile=" + request.getString("Config", "ChannelConfigFile", std::string(), true));
    if (cookies) logLine("- hChannelCookie=" + std::to_string(request.getInt64("Config", "hChannelCookie", -1)));
    logLine("- hChannelHookCookie=" + std::to_string(request.getInt64("Config", "hChannelHookCookie", -1)));
}

// Asks the window program; its error becomes this call's.
bool askWindow(const char* operation, const std::string& requestFile) {
    LibraryState& library = state();
    std::string error;
    if (library.window.call({operation, library.hookFile, requestFile, openLogFile()}, error)) return true;
    throw RuntimeError(error);
}

bool openMonitorWindow(config::IniFileStore& request, const std::string& requestFile) {
    logRequestKeys(request, true);
    LibraryState& library = state();
    if (!library.window.running()) {
        logLine("Starting the monitor window program.");
        library.window.start(windowProgramPath());
    }
    return askWindow(protocol::kOpen, requestFile);
}

bool closeMonitorWindow(config::IniFileStore& request, const std::string& requestFile) {
    logRequestKeys(request, false);
    // Without the window program there is no window to close.
    if (state().window.running()) askWindow(protocol::kClose, requestFile);
    logLine("CMonitorWindow closed OK.");
    return true;
}

// An event for a channel's window: nothing to do while no window program
// runs, since it holds every window.
bool windowEvent(const char* logText, const char* operation, config::IniFileStore& request,
                 const std::string& requestFile) {
    logLine(logText);
    logRequestKeys(request, false);
    if (!state().window.running()) return true;
    return askWindow(operation, requestFile);
}

bool runEvent(const std::string& name, config::IniFileStore& request, const std::string& requestFile) {
    if (equalsNoCase(name, "ChannelHookLoaded")) {
        logLine("CHANNEL HOOK LOADED EVENT");
        logRequestKeys(request, false);
        return true;
    }
    if (equalsNoCase(name, "ChannelHookAttached")) {
        logLine("CHANNEL HOOK ATTACHED EVENT");
        return openMonitorWindow(request, requestFile);
    }
    if (equalsNoCase(name, "ChannelHookDetached")) {
        logLine("CHANNEL HOOK DETACHED EVENT");
        return closeMonitorWindow(request, requestFile);
    }
    if (equalsNoCase(name, "EndChannelUpdate"))
        return windowEvent("END CHANNEL UPDATE EVENT", protocol::kEndUpdate, request, requestFile);
    if (equalsNoCase(name, "ChannelConfigChanged"))
        return windowEvent("CHANNEL CONFIG CHANGED EVENT", protocol::kConfigChanged, request, requestFile);
    if (equalsNoCase(name, "MarkFeedItemsAsViewed"))
        return windowEvent("MARK FEED ITEM AS VIEWED EVENT", protocol::kMarkViewed, request, requestFile);
    throw RuntimeError(istring(15601).format(name));
}

bool runCommand(const std::string& name, config::IniFileStore& request, const std::string& requestFile) {
    if (equalsNoCase(name, "OpenWindow")) {
        logLine("OPEN WINDOW COMMAND");
        return openMonitorWindow(request, requestFile);
    }
    if (equalsNoCase(name, "CloseWindow")) {
        logLine("CLOSE WINDOW COMMAND");
        return closeMonitorWindow(request, requestFile);
    }
    throw RuntimeError(istring(15603).format(name));
}

int process(bool command, const char* requestFile, const char* outputFile, const char* errorFile) {
    const std::string requestPath = requestFile != nullptr ? requestFile : "";
    const std::string what = command ? "Command" : "Event";
    logLine(std::string(command ? "COMMAND" : "EVENT") + ": configFilename=" + requestPath +
            " ; stdoutFilename=" + (outputFile != nullptr ? outputFile : "") +
            " ; stderrFilename=" + (errorFile != nullptr ? errorFile : ""));
    std::string name;
    try {
        std::lock_guard<std::mutex> guard(state().callMutex);
        config::IniFileStore request;
        if (!requestPath.empty()) request.load(tools::FilePath(requestPath));
        name = request.getString("Config", command ? "CommandName" : "EventName", std::string(), true);
        const bool result = command ? runCommand(name, request, requestPath) : runEvent(name, request, requestPath);
        logLine(what + " processed: rc=" + (result ? "1" : "0"));
        return result ? 1 : 0;
    } catch (const std::exception& e) {
        // Nothing may leave the library through its C entry points.
        try {
            logLine(what + " handler (" + name + ") failed: " + e.what());
            std::ofstream error(errorFile != nullptr ? errorFile : "", std::ios::trunc);
            error << oneLine(istring(command ? 15604 : 15602).format(name, e.what())) << '\n' << std::flush;
        } catch (...) {
        }
        return 0;
    }
}

int processEventEntry(const char* requestFile, const char* outputFile, const char* errorFile) {
    return process(false, requestFile, outputFile, errorFile);
}

int processCommandEntry(const char* requestFile, const char* outputFile, const char* errorFile) {
    return process(true, requestFile, outputFile, errorFile);
}

}  // namespace

}  // namespace glimmet

extern "C" int get_channel_hook_info(int version, struct channel_hook_info* info, const char* hookFile) {
    using namespace glimmet;
    try {
        LibraryState& library = state();
        hook_library::useOwnStrings(reinterpret_cast<const void*>(&get_channel_hook_info), library.ownFile,
                                    library.bundleFolderAdded);

        library.hookFile = hookFile != nullptr ? hookFile : "";
        {
            std::lock_guard<std::mutex> guard(library.hostMutex);
            library.host = info != nullptr ? reinterpret_cast<glimmet_host_request_fn>(info->relay_window) : nullptr;
        }
        settings() = readSettings(library.hookFile);
        openLog(true);

        if (version != CHANNEL_HOOK_ABI_VERSION || info == nullptr) return 0;
        hook_library::fillEntryPoints(*info, &processEventEntry, &processCommandEntry);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}
