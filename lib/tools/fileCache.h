#pragma once
// Files the program reads again and again (templates, include files) kept
// in memory by path. A file is read on its first request and again only
// when its modification time has moved forward, and only while timestamp
// checks are on. Entries are never evicted.
//
// The text is handed out as an immutable snapshot rather than as a
// reference guarded by the cache's lock: a caller may keep it as long as it
// likes, and a refresh of the file never waits for readers (holders of the
// lock that each needed a refresh would otherwise wait on each other).

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "misc/threadSafety.h"
#include "tools/path.h"

namespace tools {

class FileCache {
public:
    using Content = std::shared_ptr<const std::string>;
    // Runs on the text read from disk before it is stored; not on hits.
    using PostProcessor = void (*)(std::string& text);

    // name shows in log lines; fileKind names the kind of file in read
    // errors (a localised word such as "template").
    FileCache(std::string name, std::string fileKind);
    virtual ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // The file's text, from the cache or from disk. Read errors throw the
    // RuntimeError of the read and leave the entry as it was. The key is
    // the path's text as given, so two spellings of one file are two
    // entries.
    Content loadFile(const Path& path, PostProcessor postProcessor = nullptr);
    // The same for a caller that has just read the file's modification
    // time itself (it looked whether the file is there, with
    // regularFileStamp): the time stands for the cache's own query, so
    // that a hit costs no second one.
    Content loadFile(const Path& path, int64_t modifiedTime, PostProcessor postProcessor = nullptr);

    // The modification time of a regular file as the cache compares it:
    // nanoseconds since 1970. False when the path names no regular file.
    // (In whole seconds, a file written again within the second of a read
    // would keep its older text.)
    static bool regularFileStamp(const Path& path, int64_t& stamp);

    // Process-wide; off until set.
    static void setTimestampChecks(bool on);
    static bool timestampChecks();

    // "FileCache [name]:", then one line per entry in key order.
    void dump(std::ostream& os, const char* prefix) const;

    const std::string& name() const { return name_; }
    const std::string& fileKind() const { return fileKind_; }

private:
    Content load(const Path& path, PostProcessor postProcessor, const int64_t* modifiedTime);

    struct Entry {
        Content content;
        int64_t modifiedTime = 0;  // nanoseconds since 1970; 0 when not taken
    };
    class ThreadFront;

    // Unique among the caches of the process, this one's successors at
    // its address too.
    const uint64_t id_;
    // Moves with every change of entries_, under lock_ exclusive.
    std::atomic<uint64_t> generation_{0};
    mutable CThreadSafetyEx lock_;
    std::string name_;
    std::string fileKind_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tools
