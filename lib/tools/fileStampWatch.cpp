#include "tools/fileStampWatch.h"

#include "tools/fileCache.h"

#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tools {

namespace {

// What a folder of a watched path reports: its entries made, removed,
// renamed or given other rights, and the folder itself so changed. The
// file's own folder reports the file's writes too.
constexpr uint32_t kFolderChanges = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
constexpr uint32_t kFileChanges = IN_MODIFY | IN_CLOSE_WRITE;
// Events after which the watch no longer knows what it watches.
constexpr uint32_t kWatchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// Past so many watched names the registry starts again.
constexpr std::size_t kMaxNames = 256;
constexpr std::size_t kFilesAThread = 4;

// File systems whose every change, whoever makes it, the kernel reports
// here: not those of another machine, whose changes it never sees.
bool reportsEveryChange(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// The process's one watch: a change that concerns a watched path moves the
// generation, and every stamp a thread took before it is looked up again.
class Watch {
public:
    static Watch& instance() {
        // Never destroyed: server threads may ask while the process ends.
        static Watch* const watch = new Watch;
        return *watch;
    }

    // A child made by fork shares the kernel's queue with its parent, and
    // each would take changes the other then missed: the child looks.
    bool usable() const { return fd_ >= 0 && !forked_.load(std::memory_order_relaxed); }
    uint64_t generation() const { return generation_.load(); }

    // Takes what the kernel has queued. A reader that finds nothing
    // queued while another takes it waits for that one to finish, so that
    // the generation it then reads counts what was taken.
    void takeChanges() {
        pollfd queued{fd_, POLLIN, 0};
        const bool readable = ::poll(&queued, 1, 0) > 0 && (queued.revents & POLLIN);
        if (!readable && taking_.load() == 0) return;
        std::lock_guard<std::mutex> guard(mutex_);
        taking_.store(1);
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                judge(*event);
            }
        }
        taking_.store(0);
    }

    // Watches the folders of the path; false when the watch cannot tell
    // its changes (the file is then looked at each time).
    bool watch(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto known = paths_.find(path);
        if (known != paths_.end()) return known->second;
        if (names_.size() > kMaxNames) forgetAll();
        bool whole = true;
        const bool watched = watchFolders(path, whole);
        // A path that ends early is set up again at each call: the folder
        // made in its place is to be watched too.
        if (whole) paths_[path] = watched;
        return watched && whole;
    }

private:
    Watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::pthread_atfork(nullptr, nullptr, [] { instance().forked_.store(true, std::memory_order_relaxed); });
    }

    struct Name {
        int wd;
        std::string name;
    };

    // Under mutex_.
    void judge(const inotify_event& event) {
        if (event.mask & kWatchLost) {
            // A folder of a path went, or changes were lost: what is left
            // of the watches is set up again.
            if ((event.mask & IN_Q_OVERFLOW) || watches(event.wd)) forgetAll();
            return;
        }
        if (event.len == 0) {
            if (watches(event.wd)) generation_.fetch_add(1);
            return;
        }
        if (watchesName(event.wd, event.name)) generation_.fetch_add(1);
    }

    bool watchesName(int wd, const std::string& name) const {
        for (const Name& n : names_)
            if (n.wd == wd && n.name == name) return true;
        return false;
    }

    bool watches(int wd) const {
        for (const Name& n : names_)
            if (n.wd == wd) return true;
        return false;
    }

    void forgetAll() {
        names_.clear();
        paths_.clear();
        generation_.fetch_add(1);
    }

    // Each folder is watched before its entry is looked at: a change after
    // the look is queued.
    bool watchFolders(const std::string& path, bool& whole) {
        if (path.size() < 2 || path[0] != '/') return false;
        std::vector<std::string> parts;
        for (std::size_t at = 1; at <= path.size();) {
            std::size_t end = path.find('/', at);
            if (end == std::string::npos) end = path.size();
            if (end > at) parts.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        if (parts.empty()) return false;
        std::string folder = "/";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (part == "." || part == "..") return false;
            if (!reportsEveryChange(folder)) return false;
            const bool last = i + 1 == parts.size();
            const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderChanges | (last ? kFileChanges : 0));
            if (wd < 0) return false;
            if (!watchesName(wd, part)) names_.push_back({wd, part});
            const std::string entry = folder.size() == 1 ? folder + part : folder + "/" + part;
            struct stat info {};
            if (::lstat(entry.c_str(), &info) != 0) {
                whole = false;
                return true;
            }
            if (S_ISLNK(info.st_mode)) return false;
            folder = entry;
        }
        return true;
    }

    const int fd_;
    std::atomic<uint64_t> generation_{1};
    std::atomic<int> taking_{0};
    std::atomic<bool> forked_{false};
    std::mutex mutex_;
    std::vector<Name> names_;
    std::map<std::string, bool> paths_;
};

// What the thread last found of a few files, and the generation before
// each look.
struct Seen {
    std::string path;
    uint64_t generation = 0;
    // The watch cannot tell its changes: looked at each time.
    bool unwatched = false;
    bool regular = false;
    int64_t stamp = 0;
};
struct ThreadSeen {
    std::array<Seen, kFilesAThread> files;
    std::size_t next = 0;
};

}  // namespace

bool watchedRegularFileStamp(const Path& path, int64_t& stamp) {
    Watch& watch = Watch::instance();
    if (!watch.usable()) return FileCache::regularFileStamp(path, stamp);
    watch.takeChanges();
    const uint64_t generation = watch.generation();
    thread_local ThreadSeen seen;
    const std::string& text = path.str();
    Seen* file = nullptr;
    for (Seen& s : seen.files)
        if (s.generation != 0 && s.path == text) file = &s;
    if (file && file->generation == generation) {
        if (file->unwatched) return FileCache::regularFileStamp(path, stamp);
        if (file->regular) stamp = file->stamp;
        return file->regular;
    }
    if (!file) {
        file = &seen.files[seen.next];
        seen.next = (seen.next + 1) % seen.files.size();
        file->path = text;
    }
    file->unwatched = !watch.watch(text);
    // The generation read before the look: a change after it moves it.
    const uint64_t before = watch.generation();
    int64_t found = 0;
    const bool regular = FileCache::regularFileStamp(path, found);
    file->generation = before;
    file->regular = regular;
    file->stamp = found;
    if (regular) stamp = found;
    return regular;
}

}  // namespace tools
