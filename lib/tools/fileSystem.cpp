#include "tools/fileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "tools/fileDescriptor.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "tools/istring.h"
#include "tools/md5.h"
#include "tools/numberText.h"
#include "xlog/messageLog.h"

namespace tools {

using internal::istring;

namespace detail {

std::string errnoText(int error) {
    char buffer[256];
    // The GNU form: returns the text, which need not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text ? text : "";
}

std::string resolvedPath(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace detail

namespace {

using detail::errnoText;
using detail::resolvedPath;

constexpr size_t kBlockSize = 65536;

// A text the system calls can take whole: a NUL inside would make them look
// at a shorter name.
bool usable(const std::string& text) { return !text.empty() && text.find('\0') == std::string::npos; }

std::string withoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Writes all of data; false with errno set when the file refuses.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies from the current position of in to its end; false with errno set.
bool copyToEnd(int in, int out) {
    std::unique_ptr<char[]> buffer(new char[kBlockSize]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBlockSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(out, buffer.get(), static_cast<size_t>(n))) return false;
    }
}

ssize_t preadAll(int fd, char* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

FileDescriptor openForReading(const std::string& text) {
    if (!usable(text)) {
        errno = text.empty() ? ENOENT : EINVAL;
        return FileDescriptor();
    }
    int fd;
    do {
        fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

template <class Buffer>
void readWhole(Buffer& out, const Path& path, const std::string& description) {
    FileDescriptor fd = openForReading(path.str());
    if (!fd) throw RuntimeError(istring(14033).format(description, path.str()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fd.reset();
        throw RuntimeError(istring(14034).format(description, path.str()));
    }
    if (S_ISDIR(info.st_mode)) throw RuntimeError(istring(14033).format(description, path.str()));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > out.max_size()) {
        throw RuntimeError(istring(14035).format(description, "0", std::to_string(size), path.str()));
    }
    out.resize(static_cast<size_t>(size));
    uint64_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd.get(), reinterpret_cast<char*>(out.data()) + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    if (got < size) {
        throw RuntimeError(istring(14035).format(description, std::to_string(got), std::to_string(size), path.str()));
    }
}

// ---- Truncation trace ----

struct TraceState {
    std::mutex mutex;
    Path path;
    std::ofstream stream;
};

TraceState& traceState() {
    static TraceState state;
    return state;
}

// The C run-time's 24-character local time, 'Wed Jan 02 02:03:55 1980', in
// English whatever the locale.
std::string traceTime() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (!::localtime_r(&now, &local)) return std::string(24, '?');
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return text;
}

// Opens the trace at the start of a truncation when one is set.
void traceStart() {
    TraceState& trace = traceState();
    std::lock_guard<std::mutex> lock(trace.mutex);
    if (trace.path.isEmpty() || trace.stream.is_open()) return;
    trace.stream.open(trace.path.str(), std::ios::app);
    if (trace.stream.is_open()) trace.stream << "\n" << traceTime() << " | === NEW SESSION ===" << std::endl;
}

void traceLine(const std::string& message, bool emptyLineFirst = false) {
    TraceState& trace = traceState();
    std::lock_guard<std::mutex> lock(trace.mutex);
    if (!trace.stream.is_open()) return;
    if (emptyLineFirst) trace.stream << "\n";
    trace.stream << traceTime() << " | " << message << std::endl;
}

std::string streamForm(const Path& path) { return "{" + path.str() + "}"; }

void warnTruncationFailed(const Path& logPath, int error) {
    XLOG_ALWAYS() << "WARNING: Couldn't truncate log file: " << logPath << " (" << errnoText(error) << ")"
                  << std::endl;
}

// Unlinks the work file of a truncation unless it has replaced the log.
class WorkFile {
public:
    explicit WorkFile(std::string path) : path_(std::move(path)) {}
    ~WorkFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    const std::string& path() const { return path_; }
    void renamed() { path_.clear(); }

private:
    std::string path_;
};

// ---- Folder deletion guard ----

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// True when folder is path itself or one of its ancestors.
bool holds(const std::vector<std::string>& folder, const std::vector<std::string>& path) {
    if (folder.size() > path.size()) return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (folder[i] != path[i]) return false;
    return true;
}

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folders whose loss would take the user's home or settings with it.
std::vector<std::string> protectedFolders() {
    std::vector<std::string> roots;
    std::string home = envText("HOME");
    std::vector<std::string> homes{home};
    {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir) {
            homes.push_back(found->pw_dir);
        }
    }
    for (const std::string& h : homes) {
        if (h.empty()) continue;
        roots.push_back(h);
        roots.push_back(h + "/.config");
        roots.push_back(h + "/.local/share");
        roots.push_back(h + "/.local/state");
        roots.push_back(h + "/.cache");
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        const std::string value = envText(name);
        if (!value.empty()) roots.push_back(value);
    }
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        std::string list = envText(name);
        if (list.empty()) list = std::string(name) == "XDG_DATA_DIRS" ? "/usr/local/share:/usr/share" : "/etc/xdg";
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) roots.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return roots;
}

// The root, every top-level folder and the standard folders below them,
// given by their names from the root. The temporary folders' children are
// the only ones close to the root that a program of ours makes and removes.
bool isSystemFolder(const std::vector<std::string>& parts) {
    if (parts.size() <= 1) return true;
    const std::string& top = parts[0];
    // Every child of these is the system's own: programs, libraries,
    // devices, kernel views, run-time state and settings.
    static const char* const systemTops[] = {"bin",  "boot", "dev", "etc",  "lib", "lib32", "lib64",
                                             "libx32", "proc", "run", "sbin", "sys", "usr",   "var"};
    if (parts.size() == 2) {
        for (const char* name : systemTops)
            if (top == name) return true;
        static const char* const standardChildren[] = {"opt/bin",        "opt/doc",        "opt/include",
                                                       "opt/info",       "opt/lib",        "opt/man",
                                                       "media/cdrom",    "media/floppy",   "media/cdrecorder",
                                                       "media/zip",      "tmp/.X11-unix",  "tmp/.ICE-unix"};
        const std::string name = top + "/" + parts[1];
        for (const char* child : standardChildren)
            if (name == child) return true;
        return false;
    }
    // /usr/share/doc, /usr/local/bin, /var/lib/dpkg, /etc/ssl/certs...; what
    // lies in /var/tmp is temporary.
    if (parts.size() == 3) return top == "usr" || top == "etc" || (top == "var" && parts[1] != "tmp");
    // /usr/local mirrors /usr: /usr/local/share/doc.
    return parts.size() == 4 && top == "usr" && parts[1] == "local";
}

// The home folder of every account of the machine, with the account's name.
std::vector<std::pair<std::string, std::string>> accountHomes() {
    // getpwent walks one process-wide list.
    static std::mutex walk;
    std::lock_guard<std::mutex> lock(walk);
    std::vector<std::pair<std::string, std::string>> homes;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    ::setpwent();
    while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_dir && *found->pw_dir) homes.emplace_back(found->pw_name ? found->pw_name : "", found->pw_dir);
    }
    ::endpwent();
    return homes;
}

std::string accountName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return {};
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
    return path.empty() ? "/" : path;
}

// Why the folder must stay, or empty when nothing protects it. Both the
// path as given and the folder it really reaches are judged.
std::string protectionReason(const std::string& lexical, const std::string& resolved) {
    if (lexical.empty() || lexical == "/" || resolved == "/") return "it is the root folder";
    const auto mine = components(lexical);
    const auto mineResolved = components(resolved);
    if (isSystemFolder(mine) || (!resolved.empty() && isSystemFolder(mineResolved))) return "it is a system folder";
    const auto reaches = [&](const std::string& root) {
        for (const std::string& form : {Path(root).fullPath().str(), resolvedPath(root)}) {
            if (form.empty()) continue;
            const auto theirs = components(form);
            if (holds(mine, theirs) || (!resolved.empty() && holds(mineResolved, theirs))) return true;
        }
        return false;
    };
    for (const std::string& root : protectedFolders())
        if (reaches(root)) return "it is or holds the user's home, settings or data folder " + root;
    for (const auto& [name, home] : accountHomes())
        if (reaches(home)) return "it is or holds the home folder of the account " + name + " (" + home + ")";
    return {};
}

// Run as root, a wrong path would take another account's files with it: the
// tree must belong to the account that deletes it, or lie below a folder of
// that account's own that is not one of the system's. Another account's
// folder below one of ours (a data folder root made for a user) may go.
std::string ownershipReason(const std::string& reached) {
    const uid_t me = ::geteuid();
    if (me != 0 || reached.empty()) return {};
    struct stat info {};
    if (::lstat(reached.c_str(), &info) != 0) return {};
    if (info.st_uid == me) return {};
    const auto parts = components(reached);
    for (size_t count = parts.size() - 1; count > 0; --count) {
        const std::vector<std::string> ancestor(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
        if (isSystemFolder(ancestor)) break;
        struct stat above {};
        if (::stat(joined(parts, count).c_str(), &above) == 0 && above.st_uid == me) return {};
    }
    const std::string name = accountName(info.st_uid);
    return "it belongs to another account (" + (name.empty() ? std::string() : name + ", ") + "uid " +
           std::to_string(info.st_uid) + ")";
}

[[noreturn]] void deletionFailed(const DirPath& folder, const std::string& reason) {
    throw RuntimeError(istring(14006).format(folder.str() + ": " + reason));
}

}  // namespace

// ---- Existence and size ----

bool getFileSize(const Path& path, uint64_t& size) {
    struct stat info {};
    if (!usable(path.str()) || ::stat(path.str().c_str(), &info) != 0) return false;
    size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    return true;
}

bool getFileModifiedTime(const Path& path, int64_t& time) {
    struct stat info {};
    if (!usable(path.str()) || ::stat(path.str().c_str(), &info) != 0) return false;
    time = static_cast<int64_t>(info.st_mtime);
    return true;
}

bool getRegularFileModifiedTime(const Path& path, int64_t& time) {
    struct stat info {};
    if (!usable(path.str()) || ::stat(path.str().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    time = static_cast<int64_t>(info.st_mtime);
    return true;
}

uint64_t getFolderSize(const DirPath& folder) {
    FileListing listing;
    findFiles(folder, "*.*", listing);
    uint64_t total = 0;
    while (const FilePath* file = listing.nextFile()) {
        uint64_t size = 0;
        if (getFileSize(*file, size)) total += size;
    }
    return total;
}

bool isPathUnder(const DirPath& folder, const Path& path) {
    const std::vector<std::string> requested = components(path.str());
    for (const std::string& part : requested)
        if (part == "..") return false;
    const std::string base = resolvedPath(withoutTrailingSlashes(folder.str()));
    if (base.empty()) return false;
    // The item itself when it exists, so that a link inside the folder that
    // points out of it does not count; else its folder and its name.
    std::string target = resolvedPath(withoutTrailingSlashes(path.str()));
    if (target.empty()) {
        const FilePath file(path);
        const std::string dir = file.dir().empty() ? std::string(".") : withoutTrailingSlashes(file.dir());
        const std::string parent = resolvedPath(dir);
        if (parent.empty()) return false;
        target = parent == "/" ? "/" + file.fileName() : parent + "/" + file.fileName();
    }
    return holds(components(base), components(target));
}

// ---- Reading ----

void readFile(std::vector<uint8_t>& out, const Path& path, const std::string& description) {
    readWhole(out, path, description);
}

void readFile(std::string& out, const Path& path, const std::string& description) {
    readWhole(out, path, description);
}

void readTextFile(const Path& path, std::string& out, const std::string& description) {
    readFile(out, path, description);
    if (out.size() >= 3 && out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
}

void readFileTail(unsigned lineCount, const Path& path, std::string& out) {
    out.clear();
    if (lineCount == 0) lineCount = 1;
    FileDescriptor fd = openForReading(path.str());
    if (!fd) throw RuntimeError(istring(14033).format("", path.str()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw RuntimeError(istring(14034).format("", path.str()));
    if (S_ISDIR(info.st_mode)) throw RuntimeError(istring(14033).format("", path.str()));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size == 0) return;

    // Walk back from the end, one block at a time, counting the line ends
    // before the last byte.
    std::unique_ptr<char[]> block(new char[kBlockSize]);
    uint64_t start = 0;
    unsigned lines = 0;
    uint64_t blockEnd = size;
    bool found = false;
    while (blockEnd > 0 && !found) {
        const uint64_t blockStart = blockEnd > kBlockSize ? blockEnd - kBlockSize : 0;
        const size_t length = static_cast<size_t>(blockEnd - blockStart);
        const ssize_t got = preadAll(fd.get(), block.get(), length, static_cast<off_t>(blockStart));
        if (got < 0) throw RuntimeError(istring(14035).format("", "0", std::to_string(size), path.str()));
        for (size_t i = static_cast<size_t>(got); i-- > 0;) {
            const uint64_t at = blockStart + i;
            if (block[i] != '\n' || at == size - 1) continue;
            if (++lines == lineCount) {
                start = at + 1;
                found = true;
                break;
            }
        }
        blockEnd = blockStart;
    }
    out.resize(static_cast<size_t>(size - start));
    const ssize_t got = preadAll(fd.get(), out.data(), out.size(), static_cast<off_t>(start));
    // A file that shrank meanwhile gives what is still there.
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
}

// ---- Copying, moving, deleting ----

void copyFile(const Path& from, const Path& to) {
    if (!usable(from.str()) || !usable(to.str())) throw RuntimeError(errnoText(from.isEmpty() ? ENOENT : EINVAL));
    std::error_code ec;
    std::filesystem::copy_file(from.str(), to.str(), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw RuntimeError(ec.message());
}

void copyFileBetweenFolders(const DirPath& toFolder, const std::string& fileName, const DirPath& fromFolder) {
    copyFile(FilePath(fromFolder.drive(), fromFolder.dir(), fileName, ""),
             FilePath(toFolder.drive(), toFolder.dir(), fileName, ""));
}

void copyFiles(const DirPath& fromFolder, const char* pattern, const DirPath& toFolder) {
    FileListing listing;
    findFiles(fromFolder, pattern, listing);
    while (const FilePath* file = listing.nextFile()) copyFileBetweenFolders(toFolder, file->fileName(), fromFolder);
}

namespace {

// A regular file across file systems: copied to a target that must not
// exist yet, then the source removed. 0 or an errno value.
int moveAcrossFileSystems(const std::string& from, const std::string& to) {
    FileDescriptor in = openForReading(from);
    if (!in) return errno;
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EXDEV;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (!out) return errno;
    int error = 0;
    if (!copyToEnd(in.get(), out.get()) || ::fsync(out.get()) != 0) error = errno;
    if (!error) error = out.close();
    if (!error && ::unlink(from.c_str()) != 0) error = errno;
    if (error) ::unlink(to.c_str());
    return error;
}

// For file systems without an exclusive rename: a hard link fails on an
// existing target by itself. Folders cannot be linked, so they get a check
// and a plain rename. 0 or an errno value.
int moveWithoutExclusiveRename(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0) return 0;
            const int error = errno;
            ::unlink(to.c_str());
            return error;
        }
        if (errno == EEXIST || errno == EXDEV) return errno;
    }
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void moveFile(const Path& from, const Path& to) {
    const std::string source = withoutTrailingSlashes(from.str());
    const std::string target = withoutTrailingSlashes(to.str());
    if (!usable(source) || !usable(target)) throw RuntimeError(errnoText(source.empty() ? ENOENT : EINVAL));
    // A plain rename would replace an existing target without a word.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) error = moveWithoutExclusiveRename(source, target);
    if (error == EXDEV) error = moveAcrossFileSystems(source, target);
    if (error) throw RuntimeError(errnoText(error));
}

void moveFileBetweenFolders(const DirPath& toFolder, const std::string& fileName, const DirPath& fromFolder) {
    moveFile(FilePath(fromFolder.drive(), fromFolder.dir(), fileName, ""),
             FilePath(toFolder.drive(), toFolder.dir(), fileName, ""));
}

bool deleteFile(const Path& path, bool throwOnError) {
    int error = 0;
    if (!usable(path.str())) error = path.isEmpty() ? ENOENT : EINVAL;
    else if (::unlink(path.str().c_str()) != 0) error = errno;
    if (!error) return true;
    if (throwOnError) throw RuntimeError(istring(14005).format(errnoText(error)));
    return false;
}

void deleteFiles(const DirPath& folder, const char* pattern, bool throwOnError) {
    FileListing listing;
    findFiles(folder, pattern, listing);
    while (const FilePath* file = listing.nextFile()) deleteFile(*file, throwOnError);
}

bool deleteFileIfDigestMatches(const std::string& md5, const Path& path, bool throwOnError) {
    std::vector<uint8_t> content;
    try {
        readFile(content, path, "");
    } catch (...) {
        return false;
    }
    if (md5Hex(content) != md5) return false;
    return deleteFile(path, throwOnError);
}

bool removeDirectory(const DirPath& folder) {
    const std::string text = withoutTrailingSlashes(folder.str());
    if (!usable(text) || ::rmdir(text.c_str()) != 0) throw RuntimeError(istring(14006).format(folder.str()));
    return true;
}

namespace detail {

std::string deletionRefusal(const DirPath& folder) {
    // A relative path means whatever the current folder happens to be ("."
    // is the current folder itself): only absolute paths are deleted.
    if (folder.isEmpty() || !usable(folder.str()) || folder.str().front() != '/')
        return "only an absolute path can be deleted";
    const std::string full = withoutTrailingSlashes(folder.fullPath().str());
    // "..", "." and links on the way can lead anywhere: the folder the path
    // really reaches must not be protected either.
    if (std::string reason = protectionReason(full, resolvedPath(full)); !reason.empty()) return reason;
    // The folder as it is reached, its last name not followed: a link is
    // removed as a link.
    const size_t slash = full.rfind('/');
    std::string reached;
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = resolvedPath(full.substr(0, slash));
        if (!parent.empty()) reached = (parent == "/" ? "" : parent) + full.substr(slash);
    }
    if (std::string reason = protectionReason(full, reached); !reason.empty()) return reason;
    return ownershipReason(reached);
}

}  // namespace detail

void deleteDirectory(const DirPath& folder) {
    // A relative path is refused whether or not it leads anywhere.
    const bool relative = folder.isEmpty() || !usable(folder.str()) || folder.str().front() != '/';
    const std::string full = relative ? std::string() : withoutTrailingSlashes(folder.fullPath().str());
    if (!relative && !dirExists(DirPath(full))) return;
    if (const std::string reason = detail::deletionRefusal(folder); !reason.empty()) deletionFailed(folder, reason);
    std::error_code ec;
    std::filesystem::remove_all(full, ec);
    if (ec) deletionFailed(folder, ec.message());
}

// ---- Creating folders ----

void createDirectory(const DirPath& folder, unsigned mode) {
    if (dirExists(folder)) return;
    const std::string text = withoutTrailingSlashes(folder.str());
    int error = usable(text) ? 0 : (text.empty() ? ENOENT : EINVAL);
    if (!error && ::mkdir(text.c_str(), static_cast<mode_t>(mode)) != 0) error = errno;
    // Another thread or process may have made it meanwhile.
    if (!error || (error == EEXIST && dirExists(folder))) return;
    throw RuntimeError(istring(14036).format(folder.str(), std::to_string(error), errnoText(error)));
}

void createDirectories(const DirPath& folder, unsigned mode) {
    const std::string& text = folder.str();
    for (size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1)) {
        if (text[slash - 1] == '/') continue;  // doubled separator
        createDirectory(DirPath(text.substr(0, slash + 1)), mode);
    }
}

// ---- Logs and names ----

void setLogTruncationTraceFile(const Path& path) {
    TraceState& trace = traceState();
    std::lock_guard<std::mutex> lock(trace.mutex);
    if (&path == &trace.path || comparePaths(path, trace.path) == 0) return;
    trace.path = path;
    // The next truncation opens the new file.
    if (trace.stream.is_open()) trace.stream.close();
}

std::string fileSizeText(const Path& path) {
    uint64_t size = 0;
    return getFileSize(path, size) ? std::to_string(size) : std::string("???");
}

void truncateLogFile(const Path& logPath, uint64_t maxSize, bool report) {
    traceStart();
    uint64_t size = 0;
    if (!getFileSize(logPath, size) || size < maxSize || size == 0) return;
    traceLine("Truncating " + streamForm(logPath) + " - curr=" + std::to_string(size) +
                  " ; max=" + std::to_string(maxSize) + " ; delta=" + std::to_string(size - maxSize),
              true);

    // A log reached through a link is truncated where the link points: the
    // work file goes beside the real log and takes its name, and the link
    // stays a link.
    std::string target = withoutTrailingSlashes(logPath.str());
    struct stat linkInfo {};
    if (::lstat(target.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        target = resolvedPath(target);
        if (target.empty()) {
            warnTruncationFailed(logPath, errno);
            return;
        }
    }
    FileDescriptor log = openForReading(target);
    struct stat info {};
    if (!log || ::fstat(log.get(), &info) != 0) {
        warnTruncationFailed(logPath, errno);
        return;
    }
    // The kept part begins with the first whole line after the cut.
    uint64_t keep = size - maxSize;
    {
        char buffer[4096];
        bool atLineStart = false;
        while (!atLineStart && keep < size) {
            const ssize_t got = preadAll(log.get(), buffer, sizeof buffer, static_cast<off_t>(keep));
            if (got <= 0) {
                keep = size;
                break;
            }
            const void* lf = std::memchr(buffer, '\n', static_cast<size_t>(got));
            if (lf) {
                keep += static_cast<uint64_t>(static_cast<const char*>(lf) - buffer) + 1;
                atLineStart = true;
            } else {
                keep += static_cast<uint64_t>(got);
            }
        }
    }

    // The tail goes to a new file beside the log, which then replaces it in
    // one step: the log is never empty or half written, whatever fails.
    std::string workName = target + ".trunc-XXXXXX";
    FileDescriptor work(::mkostemp(workName.data(), O_CLOEXEC));
    if (!work) {
        warnTruncationFailed(logPath, errno);
        return;
    }
    WorkFile workFile(workName);
    traceLine("Creating work file: " + streamForm(Path(workName)));
    int error = 0;
    // The log keeps its owner (root may truncate another account's log) and
    // its mode; the owner first, as a change of owner clears set-id bits.
    // An owner that cannot be kept is a failure like any other.
    struct stat made {};
    const bool sameOwner = ::fstat(work.get(), &made) == 0 && made.st_uid == info.st_uid && made.st_gid == info.st_gid;
    if (::lseek(log.get(), static_cast<off_t>(keep), SEEK_SET) < 0 || !copyToEnd(log.get(), work.get()) ||
        (!sameOwner && ::fchown(work.get(), info.st_uid, info.st_gid) != 0) ||
        ::fchmod(work.get(), info.st_mode & 07777) != 0 || ::fsync(work.get()) != 0) {
        error = errno;
    }
    if (!error) error = work.close();
    log.reset();
    if (!error) {
        traceLine("- #bytes = " + fileSizeText(Path(workName)));
        traceLine("Replacing the original log file with the work file...");
        if (::rename(workName.c_str(), target.c_str()) != 0) error = errno;
    }
    if (error) {
        traceLine("- Can't replace the original log file - giving up.");
        warnTruncationFailed(logPath, error);
        return;
    }
    workFile.renamed();
    {
        // The rename itself must survive a crash too.
        const std::string dir = FilePath(target).dir().empty() ? std::string(".") : FilePath(target).dir();
        FileDescriptor folderFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folderFd) ::fsync(folderFd.get());
    }
    traceLine("- #bytes = " + fileSizeText(logPath));
    if (report) {
        uint64_t newSize = 0;
        const std::string newText = getFileSize(logPath, newSize) ? formatByteSize(static_cast<int64_t>(newSize), 2) : std::string("???");
        XLOG_ALWAYS() << "Truncated log file (" << formatByteSize(static_cast<int64_t>(size), 2) << " => " << newText
                      << "): " << logPath << std::endl;
    }
}

FilePath getUniqueFilePath(const FilePath& wanted) {
    static CThreadSafety section;
    CThreadSafetyLock lock(&section);
    FilePath candidate = wanted;
    for (uint64_t n = 2;; ++n) {
        if (!usable(candidate.str())) return candidate;
        // Taking the name by creating the file: a name only tested could be
        // taken by someone else before the caller writes it.
        FileDescriptor fd(::open(candidate.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd || errno != EEXIST) return candidate;
        candidate = FilePath(wanted.drive(), wanted.dir(), wanted.fname() + " (" + std::to_string(n) + ")",
                             wanted.ext());
    }
}

DeleteFileGuard::~DeleteFileGuard() noexcept(false) {
    if (!armed_) return;
    try {
        deleteFile(path_, true);
    } catch (const std::exception&) {
        // Never a second exception while one is already on its way.
        if (passErrorsOn_ && std::uncaught_exceptions() == 0) throw;
    }
}

}  // namespace tools
