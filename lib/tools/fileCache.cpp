#include "tools/fileCache.h"

#include <array>
#include <atomic>
#include <exception>
#include <ostream>
#include <string>

#include <sys/stat.h>

#include "tools/fileSystem.h"
#include "xlog/messageLog.h"

namespace tools {

namespace {

MessageGroup fileCacheGroup("FileCache", "File caches: hits, reads from disk and refreshes");

std::atomic<bool> checkTimestamps{false};

// The file's modification time in nanoseconds since 1970; false when it
// cannot be read (or, when asked, the path names no regular file).
bool fileStamp(const Path& path, int64_t& stamp, bool regularOnly) {
    const std::string& text = path.str();
    struct stat info {};
    if (text.empty() || text.find('\0') != std::string::npos || ::stat(text.c_str(), &info) != 0) return false;
    if (regularOnly && !S_ISREG(info.st_mode)) return false;
    stamp = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}

// A stamp as the log shows it: the seconds, and the nanoseconds when
// there are any.
std::string shownStamp(int64_t stamp) {
    int64_t seconds = stamp / 1'000'000'000;
    int64_t nanoseconds = stamp % 1'000'000'000;
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += 1'000'000'000;
    }
    if (nanoseconds == 0) return std::to_string(seconds);
    std::string digits = std::to_string(nanoseconds);
    return std::to_string(seconds) + "." + std::string(9 - digits.size(), '0') + digits;
}

std::atomic<uint64_t> nextCacheId{1};

}  // namespace

// What this thread last found of a few files, to serve them again without
// the cache's lock: every request of the local interface loads its
// template, and sixteen server threads taking the one lock's mutex twice
// each queued on it, while the reference counts of the one text they all
// copied bounced between the cores. An entry serves while its cache's
// generation stays what it was: any store of the cache moves it. The text
// goes out under a reference count of the thread's own that keeps the
// cache's text alive, so copies within the thread touch no line shared
// with the others.
class FileCache::ThreadFront {
public:
    static bool find(const FileCache& cache, const std::string& key, Entry& out) {
        const uint64_t generation = cache.generation_.load(std::memory_order_acquire);
        for (Kept& k : kept().entries) {
            if (k.cacheId == cache.id_ && k.generation == generation && k.key == key) {
                out.content = Content(k.holder, k.holder->get());
                out.modifiedTime = k.modifiedTime;
                return true;
            }
        }
        return false;
    }
    // The entry as found under the cache's lock, with the generation read
    // there.
    static void remember(const FileCache& cache, uint64_t generation, const std::string& key,
                         const Entry& entry) noexcept {
        if (!entry.content) return;
        Front& front = kept();
        // The file's own entry of an earlier generation, else the oldest.
        Kept* slot = nullptr;
        for (Kept& k : front.entries)
            if (k.cacheId == cache.id_ && k.key == key) slot = &k;
        if (!slot) {
            slot = &front.entries[front.next];
            front.next = (front.next + 1) % front.entries.size();
        }
        Kept& k = *slot;
        k.cacheId = 0;
        try {
            k.key.assign(key);
            k.holder = std::make_shared<const Content>(entry.content);
        } catch (...) {
            // No memory: the thread only goes on asking under the lock.
            return;
        }
        k.generation = generation;
        k.modifiedTime = entry.modifiedTime;
        k.cacheId = cache.id_;
    }

private:
    struct Kept {
        uint64_t cacheId = 0;
        uint64_t generation = 0;
        std::string key;
        int64_t modifiedTime = 0;
        std::shared_ptr<const Content> holder;
    };
    // A thread runs a few templates and the files they include.
    struct Front {
        std::array<Kept, 8> entries;
        size_t next = 0;
    };
    static Front& kept() {
        thread_local Front front;
        return front;
    }
};

bool FileCache::regularFileStamp(const Path& path, int64_t& stamp) { return fileStamp(path, stamp, true); }

FileCache::FileCache(std::string name, std::string fileKind)
    : id_(nextCacheId.fetch_add(1, std::memory_order_relaxed)), name_(std::move(name)), fileKind_(std::move(fileKind)) {}

FileCache::~FileCache() = default;

void FileCache::setTimestampChecks(bool on) { checkTimestamps.store(on); }

bool FileCache::timestampChecks() { return checkTimestamps.load(); }

FileCache::Content FileCache::loadFile(const Path& path, PostProcessor postProcessor) {
    return load(path, postProcessor, nullptr);
}

FileCache::Content FileCache::loadFile(const Path& path, int64_t modifiedTime, PostProcessor postProcessor) {
    return load(path, postProcessor, &modifiedTime);
}

FileCache::Content FileCache::load(const Path& path, PostProcessor postProcessor, const int64_t* modifiedTime) {
    const std::string& key = path.str();
    XLOG(fileCacheGroup) << "Loading file from cache [" << name_ << "]: "
                         << "{" << key << "}" << std::endl;
    XLOG(fileCacheGroup) << "- Cache key = " << key << std::endl;

    Entry cached;
    bool found = ThreadFront::find(*this, key, cached);
    if (!found) {
        CThreadSafetyExSharedLock guard(&lock_, "fileCache", __LINE__);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            cached = it->second;
            found = true;
            ThreadFront::remember(*this, generation_.load(std::memory_order_relaxed), key, cached);
        }
    }
    if (found) {
        if (timestampChecks() && cached.modifiedTime != 0) {
            int64_t current = modifiedTime ? *modifiedTime : 0;
            if (!modifiedTime && !fileStamp(path, current, false)) {
                // A file that went away keeps being served from the cache.
                XLOG(fileCacheGroup) << "- File was found in the cache, but can't get current timestamp!" << std::endl;
                return cached.content;
            }
            // A time that went backwards counts as unchanged.
            bool unchanged = current <= cached.modifiedTime;
            XLOG(fileCacheGroup) << "- File was found in the cache:"
                                 << " prevFileTimestamp=" << shownStamp(cached.modifiedTime)
                                 << " ; currFileTimestamp=" << shownStamp(current)
                                 << " ; fileUnchanged=" << (unchanged ? 1 : 0) << std::endl;
            if (unchanged) return cached.content;
        } else {
            XLOG(fileCacheGroup) << "- File was found in the cache: prevFileTimestamp="
                                 << shownStamp(cached.modifiedTime) << std::endl;
            return cached.content;
        }
    }

    // No lock is held while the file is read.
    XLOG(fileCacheGroup) << "- Reading file from disk." << std::endl;
    // The time is taken before the read: a change during the read then
    // shows as a later time on the next request instead of being missed.
    int64_t time = 0;
    if (timestampChecks() && modifiedTime)
        time = *modifiedTime;
    else if (timestampChecks() && !fileStamp(path, time, false))
        time = 0;
    std::string text;
    try {
        readFile(text, path, fileKind_);
    } catch (const std::exception& e) {
        XLOG(fileCacheGroup) << "  - ERROR: " << e.what() << std::endl;
        throw;
    }
    if (postProcessor) postProcessor(text);
    XLOG(fileCacheGroup) << "- Adding file to cache: timestamp=" << shownStamp(time) << " ; #bytes=" << text.size()
                         << std::endl;

    Content content = std::make_shared<const std::string>(std::move(text));
    CThreadSafetyExLock guard(&lock_, "fileCache", __LINE__);
    Entry& entry = entries_[key];
    entry.content = content;
    entry.modifiedTime = time;
    generation_.fetch_add(1, std::memory_order_release);
    return content;
}

void FileCache::dump(std::ostream& os, const char* prefix) const {
    const char* p = prefix ? prefix : "";
    CThreadSafetyExSharedLock guard(&lock_, "fileCache", __LINE__);
    os << p << "FileCache [" << name_ << "]:" << std::endl;
    for (const auto& [key, entry] : entries_)
        os << p << "  " << key << " => " << shownStamp(entry.modifiedTime) << " (#bytes=" << entry.content->size() << ")"
           << std::endl;
}

}  // namespace tools
