/*
 * Writes a report folder when the process gets one of five fatal signals, and packs such a folder
 * into an archive with secrets blanked. As a signal handler may not allocate, CrashRptGuard
 * prepares the texts beforehand and publishes them as a Snapshot through an atomic pointer.
 * crashHandler loads the latest one, writes crash.txt and files.txt and runs the sender program on
 * the folder. packCrashReport then reads files.txt, copies the listed files through the redacting
 * filters and calls tar. Code that needs both locks takes the guard's mutex_ before the one in
 * HandlerState.
 */
#include "win32tools/crashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "rivno/version.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "win32tools/shell.h"
#include "win32tools/versionInfo.h"
#include "win32tools/win32Error.h"
#include "xlog/messageLog.h"

extern char** environ;

namespace win32tools {

using internal::crashRptGroup;

namespace {

// The position in this list is also the index into HandlerState::previous, which is how each
// signal gets its own saved action back.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kMaxCopiedBytes = 4u << 20;

// What the handler needs, ready made: it may not allocate or format.
struct Snapshot {
    std::string reportFolder;  // ends with '/'
    std::string sender;        // empty: none
    std::string info;          // the program's lines of crash.txt
    std::string manifest;      // files.txt
};

// The handler's state. Snapshots are never freed while the handler is
// installed, so the handler can read one while another is published.
struct HandlerState {
    // Serialises installing, publishing and removal. The handler does not take it: the crashed
    // thread might already hold it, and the process would hang instead of ending.
    std::mutex mutex;
    std::atomic<const Snapshot*> current{nullptr};
    std::vector<std::unique_ptr<Snapshot>> snapshots;
    struct sigaction previous[kSignalCount];
    std::vector<char> altStack;
    stack_t previousStack{};
    // Non-null while a guard's handlers are in place; installHandler turns a second guard away by
    // it.
    CrashRptGuard* owner = nullptr;
    std::string lastError;
};

HandlerState& state() {
    // Never deleted, so it is still there for a crash during static destruction. installHandler
    // has made this call before any handler can run, so the handler itself does not allocate here.
    static HandlerState* s = new HandlerState;
    return *s;
}

std::atomic<CrashRptGuard*> processGuard{nullptr};
std::atomic<bool> handling{false};

// ---- Signal-safe writing ----

struct Line {
    char text[4096];
    size_t length = 0;

    // Text beyond 4095 characters is cut off without notice, and null adds nothing. The buffer
    // ends in a zero after each add, so it can be passed on as a path.
    Line& add(const char* s) {
        while (s && *s && length < sizeof text - 1) text[length++] = *s++;
        text[length] = 0;
        return *this;
    }
    Line& add(const std::string& s) { return add(s.c_str()); }
    Line& addNumber(uint64_t value, unsigned base = 10) {
        char digits[32];
        size_t n = 0;
        // Digits come out lowest first and are then added in reverse: 26 in base 16 gives 'a',
        // then '1', and is written "1a". The test at the end of the loop makes zero come out as
        // "0".
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && n < sizeof digits);
        while (n) addChar(digits[--n]);
        return *this;
    }
    Line& addSigned(int64_t value) {
        if (value < 0) {
            add("-");
            // Negating the value directly would overflow for the smallest int64_t. Adding 1 before
            // and after avoids that: -6 becomes -5, then 5, then 6.
            return addNumber(static_cast<uint64_t>(-(value + 1)) + 1);
        }
        return addNumber(static_cast<uint64_t>(value));
    }

private:
    void addChar(char c) {
        if (length < sizeof text - 1) text[length++] = c;
        text[length] = 0;
    }
};

// Partial writes and EINTR are carried on from where they stopped. Any other error ends the loop,
// and the caller is not told, so a full disk leaves a short file.
void writeAll(int fd, const char* data, size_t length) {
    while (length) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void writeLine(int fd, const Line& line) { writeAll(fd, line.text, line.length); }

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// A call through a bad pointer (a destroyed object's, a cleared
// function's) faults at an address that holds no code: the unwinder finds
// no frame there and the backtrace ends before it names anything. The call
// has just left its return address on the stack (x86-64) or in the link
// register (AArch64), so the context is set back to the caller and the
// backtrace starts there. The context is never resumed: the handler raises
// the signal again with the default action.
uintptr_t stepOutOfBadCall(const siginfo_t* info, void* context) {
    if (!info || !context) return 0;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    greg_t& pc = uc->uc_mcontext.gregs[REG_RIP];
    greg_t& sp = uc->uc_mcontext.gregs[REG_RSP];
    // A fault address equal to the program counter means that fetching the instruction itself
    // failed. With both at 0x10, the word on top of the stack becomes the new counter, the stack
    // pointer rises by 8 as a return would make it, and 0x10 is returned. An ordinary bad read
    // faults at another address and leaves the context alone.
    if (reinterpret_cast<uintptr_t>(info->si_addr) != static_cast<uintptr_t>(pc)) return 0;
    const uintptr_t bad = static_cast<uintptr_t>(pc);
    pc = *reinterpret_cast<const greg_t*>(sp);
    sp += static_cast<greg_t>(sizeof(greg_t));
    return bad;
#elif defined(__aarch64__)
    if (reinterpret_cast<uintptr_t>(info->si_addr) != uc->uc_mcontext.pc) return 0;
    const uintptr_t bad = uc->uc_mcontext.pc;
    uc->uc_mcontext.pc = uc->uc_mcontext.regs[30];
    return bad;
#else
    (void)uc;
    return 0;
#endif
}

void writeReport(const Snapshot& s, int sig, const siginfo_t* info, uintptr_t badCall) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Line folder;
    // Seconds and process id make the name, such as crash-1700000000-4242. The result of the first
    // mkdir is ignored because the parent may well exist already; it creates one level only. If
    // the report's own folder cannot be made, there is no report.
    folder.add(s.reportFolder).add("crash-").addNumber(static_cast<uint64_t>(now.tv_sec)).add("-");
    folder.addNumber(static_cast<uint64_t>(::getpid()));
    ::mkdir(s.reportFolder.c_str(), 0700);
    if (::mkdir(folder.text, 0700) != 0) return;

    Line path;
    path.add(folder.text).add("/crash.txt");
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeAll(fd, s.info.data(), s.info.size());
        Line line;
        line.add("Signal: ").addNumber(static_cast<uint64_t>(sig)).add(" (").add(signalName(sig)).add(")\n");
        if (info) {
            line.add("Code: ").addSigned(info->si_code).add("\n");
            line.add("Address: 0x").addNumber(reinterpret_cast<uintptr_t>(info->si_addr), 16).add("\n");
        }
        if (badCall != 0)
            line.add("Called: 0x").addNumber(badCall, 16).add(" (no code there: the backtrace starts at the caller)\n");
        line.add("Process: ").addNumber(static_cast<uint64_t>(::getpid())).add("\n");
        line.add("Thread: ").addNumber(static_cast<uint64_t>(::syscall(SYS_gettid))).add("\n");
        line.add("Time: ").addNumber(static_cast<uint64_t>(now.tv_sec)).add("\n\nBacktrace:\n");
        writeLine(fd, line);
        void* frames[128];
        // The symbols are written by backtrace_symbols_fd, which goes straight to the descriptor,
        // where backtrace_symbols would call malloc.
        const int count = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }

    // Setting the length back is enough to reuse the buffer, as add writes from there and ends the
    // text anew.
    path.length = 0;
    path.add(folder.text).add("/files.txt");
    const int list = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (list >= 0) {
        writeAll(list, s.manifest.data(), s.manifest.size());
        ::close(list);
    }

    if (s.sender.empty()) return;
    // _Fork runs no fork handlers, so it is safe here; the sender copies
    // the files and packs the folder while this process waits.
    const pid_t child = ::_Fork();
    if (child == 0) {
        // The folder is the sender's only argument. If execve fails, _exit leaves at once, without
        // running the exit handlers or flushing the streams inherited from the crashed parent.
        char* const argv[] = {const_cast<char*>(s.sender.c_str()), folder.text, nullptr};
        ::execve(s.sender.c_str(), argv, environ);
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        // The wait has no time limit, so the crashed process lasts as long as its sender. The exit
        // status is not looked at. When the fork failed, the folder simply stays with its two text
        // files.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// With or without a report, the process ends by the signal it received. The raised signal is
// blocked while this handler runs and takes its default action on return, so the parent process
// sees the original cause.
void crashHandler(int sig, siginfo_t* info, void* context) {
    // One report per process; a second fault (or one in another thread
    // meanwhile) just ends the program.
    if (!handling.exchange(true)) {
        if (const Snapshot* s = state().current.load()) {
            // Only SIGSEGV is tried, since that is what a jump to an unmapped address raises; for
            // a SIGABRT from abort(), si_addr is no fault address.
            const uintptr_t badCall = sig == SIGSEGV ? stepOutOfBadCall(info, context) : 0;
            writeReport(*s, sig, info, badCall);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Tabs separate the fields of files.txt and line ends its records, so packCrashReport would
// miscount a line whose field held one. "a", tab, "b" becomes "a b".
std::string manifestField(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string programInfo(const std::string& appName, const std::string& appVersion) {
    std::ostringstream out;
    out << appName << " crash report\n"
        << "Program: " << tools::getModuleFilePath().str() << "\n"
        << "Version: " << appVersion << " (" << rivno::kBuildType << ", " << rivno::kCompiler << ")\n";
    return out.str();
}

tools::DirPath localDataFolder(const char* name) {
    int32_t hresult = 0;
    tools::DirPath folder;
    getSpecialFolderPath(hresult, kCsidlLocalAppData, folder);
    // The name is appended without a separator, so the folder's string has to end in '/'. The
    // result code is not looked at.
    return tools::DirPath(folder.str() + name);
}

bool isSecretName(std::string_view name) {
    static constexpr const char* kWords[] = {"password", "passwd",     "pwd",  "secret", "token",   "apikey", "api_key",
                                             "api-key",  "credential", "auth", "cookie", "session", "key"};
    // Matching parts of a name in lower case leans towards hiding: "X-Api-Key" matches through
    // "api-key", but "keyboard" matches too, through "key".
    std::string lower(name);
    misc::toLower(lower);
    for (const char* word : kWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool isKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool endsValue(char c) {
    return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',' || c == '"' ||
           c == '\'' || c == '<' || c == '>' || c == '}' || c == ']';
}

// "scheme://user:password@": blanks the password. Returns the index after
// the authority it handled, or npos when there is none at i.
void redactUserInfo(std::string& text) {
    for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
        const size_t start = at + 3;
        size_t end = start;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && !endsValue(text[end]))
            ++end;
        const size_t atSign = text.rfind('@', end == 0 ? 0 : end - 1);
        if (atSign == std::string::npos || atSign < start || atSign >= end) continue;
        const size_t colon = text.find(':', start);
        if (colon == std::string::npos || colon >= atSign) continue;
        text.replace(colon + 1, atSign - colon - 1, "***");
    }
}

// The last kMaxCopiedBytes of the file, read without loading the rest.
std::string readTail(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw RuntimeError(formatErrno(errno));
    struct stat info {};
    std::string bytes;
    // Files of up to 4 MiB are read from the start. A larger one is entered at a byte offset, so
    // the copy may begin in the middle of a line.
    if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(kMaxCopiedBytes))
        ::lseek(fd, info.st_size - static_cast<off_t>(kMaxCopiedBytes), SEEK_SET);
    char buffer[65536];
    while (bytes.size() < kMaxCopiedBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // A log that grows while it is read can carry the total past the limit by less than one
    // buffer; the oldest bytes are then dropped.
    if (bytes.size() > kMaxCopiedBytes) bytes.erase(0, bytes.size() - kMaxCopiedBytes);
    return bytes;
}

// A plain file name for the copy: the report's own name, never a path.
std::string copyName(const std::string& name, const std::string& path) {
    // "../logs/a.log" comes down to "a.log". Names the report uses itself get a prefix, so a
    // listed "crash.txt" is copied as "file-crash.txt" instead of being skipped as already there,
    // and ".." cannot lead out of the folder.
    std::string base = name.empty() ? tools::Path(path).fileName() : name;
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    if (base.empty() || base == "." || base == ".." || base == "crash.txt" || base == "files.txt")
        base = "file-" + base;
    return base;
}

void writeTextFile(const std::string& path, const std::string& text) {
    // O_EXCL makes an existing file a failure, so nothing is overwritten. Only the opening can
    // throw: a write that stops halfway goes unreported.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw RuntimeError("Can't write " + path + ": " + formatErrno(errno));
    writeAll(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------
// The guard

CrashRptGuard::CrashRptGuard(const tools::DirPath& installFolder, const CrashReportSettings& settings)
    : settings_(settings) {
    if (!getExeVersionInfo(&appName_, &appVersion_, nullptr)) {
        appName_ = "Rivno";
        appVersion_ = "???";
    }
    if (settings_.smtpServer.empty()) settings_.smtpUserName.clear();
    // The defaults must be in place before install(), which builds the first snapshot from the
    // report folder and the sender's path. Values given by the caller are kept.
    if (settings_.senderPath.isEmpty()) settings_.senderPath = tools::FilePath(installFolder.str() + "bin/crashSender");
    if (settings_.reportFolder.isEmpty()) settings_.reportFolder = localDataFolder("rivno/");
    if (settings_.buildInfoFile.isEmpty())
        settings_.buildInfoFile = tools::FilePath(localDataFolder("Rivno/").str() + "build.info");

    XLOG(crashRptGroup) << "Configuring crash reporting:" << std::endl;
    XLOG(crashRptGroup) << "- Email address = " << settings_.emailAddress << std::endl;
    // An upload URL can carry a password or token, so it is filtered before it reaches the log.
    XLOG(crashRptGroup) << "- Upload URL = " << redactSecrets(settings_.uploadUrl) << std::endl;
    XLOG(crashRptGroup) << "- HTTP priority = " << settings_.httpPriority << std::endl;
    XLOG(crashRptGroup) << "- SMTP server = " << settings_.smtpServer << std::endl;
    XLOG(crashRptGroup) << "- SMTP user name = " << settings_.smtpUserName << std::endl;
    XLOG(crashRptGroup) << "- SMTP priority = " << settings_.smtpPriority << std::endl;
    XLOG(crashRptGroup) << "- SMAPI priority = " << settings_.smapiPriority << std::endl;
    XLOG(crashRptGroup) << "- crashSender = " << settings_.senderPath << std::endl;

    install();
    if (!installed_) return;
    addFile("Build information", nullptr, settings_.buildInfoFile, false);
    addRegistryKey();
    if (settings_.disableScreenshot) {
        XLOG(crashRptGroup) << "Crash report screenshot has been disabled." << std::endl;
    }
}

CrashRptGuard::~CrashRptGuard() {
    if (!installed_) return;
    HandlerState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The old actions go back first, so that a new crash no longer enters the handler once the
    // snapshots below are freed.
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &s.previous[i], nullptr);
    // The alternate stack belongs to the thread that installed the guard.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == s.altStack.data()) {
        // previousStack is blank when the thread had no alternate stack before, because
        // installHandler clears a disabled one. The stack is then switched off before its memory
        // is released below.
        if (s.previousStack.ss_sp)
            ::sigaltstack(&s.previousStack, nullptr);
        else {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
    }
    s.current.store(nullptr);
    s.snapshots.clear();
    s.altStack.clear();
    s.altStack.shrink_to_fit();
    s.owner = nullptr;
    // The process-wide pointer is cleared only if it names this guard. A failed exchange writes
    // the pointer it found into its first argument, hence the local copy.
    CrashRptGuard* self = this;
    processGuard.compare_exchange_strong(self, nullptr);
}

void CrashRptGuard::install() {
    // The report folder is made only when there is a crash to report.
    if (!installHandler()) return;
    if (!tools::fileExists(settings_.senderPath))
        XLOG_ALWAYS() << "The crash report sender " << settings_.senderPath
                      << " is missing: reports will hold no log files." << std::endl;
    // installHandler has let go of the state's lock by now; publishLocked takes it again inside
    // mutex_. Taking the two the other way round anywhere could deadlock.
    std::lock_guard<std::mutex> own(mutex_);
    publishLocked();
}

bool CrashRptGuard::installHandler() {
    HandlerState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Keeps the reason for crashReporterErrorText, logs it and yields false. installed_ then stays
    // false, which turns addFile and publishLocked into no-ops.
    auto fail = [&](const std::string& reason) {
        s.lastError = reason;
        XLOG_ALWAYS() << "Couldn't install crash handler: " << reason << std::endl;
        return false;
    };
    if (s.owner) return fail("another crash handler is installed");

    // An alternate stack lets the handler run after a stack overflow, when the normal stack has no
    // room left. The three Line buffers in writeReport alone take 12 KiB, which SIGSTKSZ may not
    // cover. The setting holds for the calling thread only.
    const size_t stackSize = std::max<size_t>(SIGSTKSZ, 256 * 1024);
    s.altStack.assign(stackSize, 0);
    stack_t stack{};
    stack.ss_sp = s.altStack.data();
    stack.ss_size = stackSize;
    if (::sigaltstack(&stack, &s.previousStack) != 0) return fail(std::string("sigaltstack: ") + formatErrno(errno));
    if (s.previousStack.ss_flags & SS_DISABLE) s.previousStack = stack_t{};

    // backtrace loads its unwinder on first use, which allocates: done
    // here, never first inside the handler.
    void* frames[4];
    ::backtrace(frames, 4);

    struct sigaction action {};
    action.sa_sigaction = &crashHandler;
    // SA_SIGINFO delivers the info and context arguments, and SA_ONSTACK selects the stack set
    // above. SA_RESETHAND restores the default action on entry, so a second signal of the same
    // kind is not caught. The empty mask leaves the other four open; the handling flag sends those
    // past the report.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kSignals[i], &action, &s.previous[i]) != 0) {
            const std::string reason = std::string("sigaction: ") + formatErrno(errno);
            // When signal i cannot be set, those before it get their old actions back, so a
            // failure does not leave some of the five handled.
            for (size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &s.previous[j], nullptr);
            return fail(reason);
        }
    }
    s.owner = this;
    s.lastError.clear();
    installed_ = true;
    return true;
}

void CrashRptGuard::addRegistryKey() {
    const std::string key = "Software\\" + settings_.registryKey;
    XLOG(crashRptGroup) << "Adding registry key to crash report: HKEY_CURRENT_USER\\" << key << std::endl;
    CrashReportFile file;
    file.description = "Registry settings";
    file.nameInReport = "reg.ini";
    file.path = platform::Registry::currentUserFile();
    // For such an entry the path is the file that holds the registry, and registryKey picks the
    // part that filterRegistryText lets through when the report is packed.
    file.registry = true;
    file.registryKey = key;
    std::lock_guard<std::mutex> guard(mutex_);
    files_.push_back(file);
    publishLocked();
}

void CrashRptGuard::addFile(const std::string& description, const char* nameInReport, const tools::Path& file,
                            bool logFile) {
    if (!installed_) return;
    XLOG(crashRptGroup) << "Adding file to crash report (" << description << "): " << file << std::endl;
    // manifestField would turn a tab or line end in the path into a blank, and the entry would
    // then name a different file, so such a path is refused here.
    if (file.isEmpty() || file.str().find_first_of("\t\r\n") != std::string::npos) {
        XLOG_ALWAYS() << "Can't add " << file << " to crash reports: not a usable file name" << std::endl;
        return;
    }
    CrashReportFile entry;
    entry.description = description;
    // An empty name makes copyName fall back on the path's own file name.
    entry.nameInReport = nameInReport ? nameInReport : "";
    entry.path = file.str();
    entry.flags = logFile ? kCrashLogFileFlags : kCrashFileFlags;
    std::lock_guard<std::mutex> guard(mutex_);
    files_.push_back(entry);
    publishLocked();
}

void CrashRptGuard::setReportFolder(const tools::DirPath& folder) {
    if (folder.isEmpty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    settings_.reportFolder = folder;
    // The handler reads nothing from settings_, so a changed folder reaches it only through a new
    // snapshot. Before installation the setting alone is changed.
    if (installed_) publishLocked();
}

std::vector<CrashReportFile> CrashRptGuard::files() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return files_;
}

// The caller holds mutex_. Each change builds a whole new snapshot, as the handler may be reading
// the published one. Older ones stay in the list until the guard is destroyed, so every added file
// costs another copy of the manifest.
void CrashRptGuard::publishLocked() {
    if (!installed_) return;
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->reportFolder = settings_.reportFolder.str();
    if (snapshot->reportFolder.empty() || snapshot->reportFolder.back() != '/') snapshot->reportFolder += '/';
    // An empty sender makes writeReport stop after its two text files. The check is repeated at
    // each publishing, not at the crash.
    if (tools::fileExists(settings_.senderPath)) snapshot->sender = settings_.senderPath.str();
    snapshot->info = programInfo(appName_, appVersion_);
    std::ostringstream manifest;
    for (const CrashReportFile& f : files_) {
        // Six fields: kind, flags, name, description, key, path. packCrashReport takes them by
        // position (0, 2, 4 and 5) and drops lines with another count, so the two must change
        // together.
        manifest << (f.registry ? "registry" : "file") << '\t' << f.flags << '\t' << manifestField(f.nameInReport)
                 << '\t' << manifestField(f.description) << '\t' << manifestField(f.registryKey) << '\t'
                 << manifestField(f.path) << '\n';
    }
    snapshot->manifest = manifest.str();
    HandlerState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Moving the unique_ptr afterwards does not move the Snapshot itself, so the stored address
    // stays valid.
    s.current.store(snapshot.get());
    s.snapshots.push_back(std::move(snapshot));
}

void setCrashRptGuard(CrashRptGuard* guard) { processGuard.store(guard); }

CrashRptGuard* crashRptGuard() { return processGuard.load(); }

void addLogFilesToCrashReport(const tools::DirPath& logFolder) {
    CrashRptGuard* guard = crashRptGuard();
    if (!guard || !guard->isInstalled()) return;
    // From here on reports go beside the logs. The log files need not exist yet, since
    // packCrashReport looks for each one when it packs.
    guard->setReportFolder(logFolder);
    guard->addFile("Rivno log", nullptr, tools::FilePath(logFolder.str() + "Rivno.log"), true);
    guard->addFile("Rivno activity log", nullptr, tools::FilePath(logFolder.str() + "RivnoActivity.log"), true);
    guard->addFile("Rivno error log", nullptr, tools::FilePath(logFolder.str() + "RivnoError.log"), true);
}

std::string crashReporterErrorText() {
    HandlerState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.lastError;
}

// ---------------------------------------------------------------------------
// The sender's side

std::string redactSecrets(const std::string& input) {
    std::string text = input;
    // User info goes first: a password inside a URL has no key name in front of it for the loop
    // below to find.
    redactUserInfo(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A name is looked for only at the start of a run of key characters; everything else is
        // copied one character at a time.
        if (!isKeyChar(text[i]) || (i > 0 && isKeyChar(text[i - 1]))) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && isKeyChar(text[end])) ++end;
        const std::string_view key(text.data() + i, end - i);
        size_t sep = end;
        // A quoted name, as JSON and script dumps write it: "password": "x".
        const char nameQuote = i > 0 && (text[i - 1] == '"' || text[i - 1] == '\'') ? text[i - 1] : 0;
        // Also JSON kept inside a quoted string, whose quotes are escaped.
        if (nameQuote && sep < text.size() && text[sep] == nameQuote)
            ++sep;
        else if (nameQuote && sep + 1 < text.size() && text[sep] == '\\' && text[sep + 1] == nameQuote)
            sep += 2;
        const size_t afterName = sep;
        while (sep < text.size() && (text[sep] == ' ' || text[sep] == '\t') && sep - afterName < 4) ++sep;
        const bool isPair = sep < text.size() && (text[sep] == '=' || text[sep] == ':');
        // Only a secret name followed by '=' or ':' has its value blanked, with at most four
        // blanks allowed in between. "password=abc&x=1" becomes "password=***&x=1", and the scan
        // goes on at '&', so the next pair is judged by itself. Other names are copied, and their
        // values are scanned like any text.
        if (!isPair || !isSecretName(key)) {
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        // Header lines (Authorization: Basic ..., Cookie: a=b; c=d) lose
        // their whole value.
        std::string lowerKey(key);
        misc::toLower(lowerKey);
        const bool wholeLine = text[sep] == ':' && (lowerKey.find("authorization") != std::string::npos ||
                                                    lowerKey.find("cookie") != std::string::npos);
        size_t value = sep + 1;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
        size_t valueEnd = value;
        if (wholeLine) {
            while (valueEnd < text.size() && text[valueEnd] != '\n' && text[valueEnd] != '\r') ++valueEnd;
        } else {
            const char quote = value < text.size() && (text[value] == '"' || text[value] == '\'') ? text[value] : 0;
            const bool escapedQuote =
                value + 1 < text.size() && text[value] == '\\' && (text[value + 1] == '"' || text[value + 1] == '\'');
            if (escapedQuote) {
                // Up to the matching escaped quote.
                const char closing[] = {'\\', text[value + 1], 0};
                // Steps over the opening escaped quote so that it is kept. Without a matching one
                // later, the rest of the text counts as the value.
                value += 2;
                valueEnd = text.find(closing, value);
                if (valueEnd == std::string::npos) valueEnd = text.size();
            } else if (quote) {
                // Up to the closing quote; a backslash escapes the next
                // character, so "a\"b" is one value.
                ++value;
                valueEnd = value;
                while (valueEnd < text.size() && text[valueEnd] != quote) valueEnd += text[valueEnd] == '\\' ? 2 : 1;
                // The step of two over a backslash that ends the text lands one past it, so the
                // index is brought back.
                if (valueEnd > text.size()) valueEnd = text.size();
            } else {
                while (valueEnd < text.size() && !endsValue(text[valueEnd])) ++valueEnd;
            }
        }
        // Copies the name, the separator and an opening quote; the closing quote is left for the
        // next round. "password": "x" thus becomes "password": "***". An empty value gets no
        // stars.
        out.append(text, i, value - i);
        if (valueEnd > value) out += "***";
        i = valueEnd;
    }
    return out;
}

std::string filterRegistryText(const std::string& registryText, const std::string& key) {
    std::istringstream in(registryText);
    std::string line, out;
    bool keep = false;
    // The added backslash keeps neighbours out: with key Software\Foo, the section
    // Software\Foo\Bar is kept but Software\FooBar is not.
    const std::string prefix = key + "\\";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            // A header without ']' gets an empty name, so for a non-empty key its lines are
            // dropped until the next header.
            const std::string name = close == std::string::npos ? std::string() : line.substr(1, close - 1);
            keep = misc::compareNoCaseStr(name, key) == 0 ||
                   (name.size() > prefix.size() && misc::compareNoCaseStr(name.substr(0, prefix.size()), prefix) == 0);
            if (keep) out += line + "\n";
            continue;
        }
        if (!keep || line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // The name is tested first, so a secret binary value does not even show its length. Other
        // binary data shrinks to a count at two hex digits a byte: "binary:0a0b0c" has 6 after the
        // prefix and gives 3 bytes. Plain values are still searched for secrets inside them.
        if (isSecretName(name))
            out += name + "=<redacted>\n";
        else if (value.compare(0, 7, "binary:") == 0)
            out += name + "=binary:<" + std::to_string((value.size() - 7) / 2) + " bytes>\n";
        else
            out += name + "=" + redactSecrets(value) + "\n";
    }
    return out;
}

std::string packCrashReport(const tools::DirPath& reportFolder) {
    // Trailing slashes must go, or the archive's name would be built inside the folder instead of
    // beside it.
    std::string folder = reportFolder.str();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!tools::dirExists(tools::Path(folder))) throw RuntimeError("No crash report folder: " + folder);

    std::string manifest;
    try {
        tools::readFile(manifest, tools::Path(folder + "/files.txt"), "crash report");
    } catch (const std::exception&) {
        // A report without a file list carries only crash.txt.
    }
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        if (fields.size() != 6) continue;
        const std::string& kind = fields[0];
        const std::string& path = fields[5];
        try {
            if (!tools::fileExists(tools::Path(path))) continue;
            const std::string copy = folder + "/" + copyName(fields[2], path);
            // The first entry to claim a name wins; a later one with the same name is skipped.
            if (tools::fileExists(tools::Path(copy))) continue;
            if (kind == "registry")
                writeTextFile(copy, filterRegistryText(readTail(path), fields[4]));
            else if (kind == "file")
                writeTextFile(copy, redactSecrets(readTail(path)));
        } catch (const std::exception& e) {
            // One file that cannot be copied leaves the rest of the report.
            std::string note = "Can't add " + path + ": " + e.what() + "\n";
            // Appending collects the notes of several failed files in one errors.txt, which is
            // packed with the rest.
            const int fd = ::open((folder + "/errors.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                writeAll(fd, note.data(), note.size());
                ::close(fd);
            }
        }
    }

    const tools::Path folderPath(folder);
    const std::string parent = folderPath.dirPath().str();
    const std::string name = folderPath.fileName();
    const std::string archive = folder + ".tar.gz";
    platform::ChildProcess tar;
    platform::SpawnOptions options;
    // With -C the archive holds just the folder's own name, not the path leading to it, and "--"
    // keeps a name that begins with '-' from being read as an option. A folder given without a
    // parent is packed from ".".
    options.argv = {"tar", "-czf", archive, "-C", parent.empty() ? std::string(".") : parent, "--", name};
    options.captureStderr = true;
    std::string errors;
    platform::StringCaptureSink sink(errors);
    try {
        tar.spawn(options);
    } catch (const std::exception& e) {
        throw RuntimeError(std::string("Can't run tar: ") + e.what());
    }
    // The deadline is 120 seconds from now on the monotonic clock, in nanoseconds. If tar has not
    // exited by itself, its group is killed below before the error is thrown.
    const auto outcome = tar.collect(nullptr, &sink, nullptr, platform::monotonicNanos() + 120'000'000'000, 1 << 16);
    if (outcome != platform::ChildProcess::Outcome::Exited || tar.exitCode() != 0) {
        if (outcome != platform::ChildProcess::Outcome::Exited) tar.killGroup(200);
        misc::trim(errors);
        throw RuntimeError("Can't pack " + folder + ": " + (errors.empty() ? std::string("tar failed") : errors));
    }
    // Reached only after tar ended with 0; each failure above throws first and leaves the folder
    // in place.
    tools::deleteDirectory(tools::DirPath(folder));
    return archive;
}

}  // namespace win32tools
