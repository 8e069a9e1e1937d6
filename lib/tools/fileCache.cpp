#include "tools/fileCache.h"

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

}  // namespace

bool FileCache::regularFileStamp(const Path& path, int64_t& stamp) { return fileStamp(path, stamp, true); }

FileCache::FileCache(std::string name, std::string fileKind) : name_(std::move(name)), fileKind_(std::move(fileKind)) {}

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
    bool found = false;
    {
        CThreadSafetyExSharedLock guard(&lock_, "fileCache", __LINE__);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            cached = it->second;
            found = true;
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
