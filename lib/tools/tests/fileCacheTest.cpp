#include "tools/fileCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "misc/runtimeError.h"
#include "testing/tempDir.h"
#include "tools/istring.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

namespace {

using ::testing::HasSubstr;
using tools::FileCache;

void setModifiedTime(const std::string& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the text and gives the file the modification time.
void writeFile(const testing_support::TempDir& dir, const std::string& name, const std::string& text, int64_t seconds) {
    setModifiedTime(dir.write(name, text), seconds);
}

// The same, put in place in one step as careful writers do, so that a
// reader sees either the old file or the new one.
void replaceFile(const testing_support::TempDir& dir, const std::string& name, const std::string& text,
                 int64_t seconds) {
    writeFile(dir, name + ".new", text, seconds);
    ASSERT_EQ(std::rename(dir.file(name + ".new").c_str(), dir.file(name).c_str()), 0);
}

// Timestamp checks are process-wide; every test sets them and this puts
// them back.
class FileCacheTest : public ::testing::Test {
protected:
    FileCacheTest() : cache_("TemplateProcessor template files", tools::internal::istring(14125)) {}
    ~FileCacheTest() override {
        FileCache::setTimestampChecks(false);
        MessageGroup* group = MessageGroup::findByName("FileCache");
        if (group) MessageGroup::setEnabled(*group, false);
        logStreamNoSource().attach(std::clog, 0);
    }
    // Log lines of the FileCache group from here on.
    void captureLog() {
        logStreamNoSource().attach(log_, 0);
        MessageGroup* group = MessageGroup::findByName("FileCache");
        ASSERT_NE(group, nullptr);
        MessageGroup::setEnabled(*group, true);
    }
    std::string takeLog() {
        std::string text = log_.str();
        log_.str("");
        return text;
    }

    testing_support::TempDir dir_;
    FileCache cache_;
    std::ostringstream log_;
};

TEST_F(FileCacheTest, SecondRequestIsServedFromTheCache) {
    FileCache::setTimestampChecks(true);
    writeFile(dir_, "a.html", "one", 1'000'000);
    captureLog();
    FileCache::Content first = cache_.loadFile(dir_.file("a.html"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, "one");
    std::string path = dir_.file("a.html");
    EXPECT_EQ(takeLog(), "Loading file from cache [TemplateProcessor template files]: {" + path +
                             "}\n"
                             "- Cache key = " +
                             path +
                             "\n"
                             "- Reading file from disk.\n"
                             "- Adding file to cache: timestamp=1000000 ; #bytes=3\n");
    FileCache::Content second = cache_.loadFile(path);
    EXPECT_EQ(second, first);  // the same text, not a copy
    EXPECT_THAT(takeLog(), HasSubstr("- File was found in the cache: prevFileTimestamp=1000000 ; "
                                     "currFileTimestamp=1000000 ; fileUnchanged=1\n"));
}

TEST_F(FileCacheTest, ReReadsOnlyWhenTheTimeMovesForward) {
    FileCache::setTimestampChecks(true);
    std::string path = dir_.file("a.html");
    struct Step {
        const char* text;  // written before the request
        int64_t time;      // the file's time then
        const char* served;
    };
    const Step steps[] = {
        {"one", 1'000'000, "one"},   {"two", 1'000'000, "one"},  // same time: unchanged
        {"two", 2'000'000, "two"},                               // later: read again
        {"three", 1'500'000, "two"},                             // earlier: counts as unchanged
        {"three", 2'000'000, "two"},                             // back to the stored time
        {"four", 2'000'001, "four"},
    };
    for (const Step& s : steps) {
        writeFile(dir_, "a.html", s.text, s.time);
        EXPECT_EQ(*cache_.loadFile(path), s.served) << s.text << " at " << s.time;
    }
    // The same with the time as a caller read it just before (the time
    // it gives is the only one the cache looks at).
    FileCache given("TemplateProcessor template files", tools::internal::istring(14125));
    for (const Step& s : steps) {
        writeFile(dir_, "a.html", s.text, s.time);
        EXPECT_EQ(*given.loadFile(path, s.time), s.served) << s.text << " at " << s.time << ", time given";
    }
    writeFile(dir_, "a.html", "five", 3'000'000);
    EXPECT_EQ(*given.loadFile(path, 2'000'001), "four") << "a given time that did not move";
}

// A file written again within the second of the read before: its time
// moved forward by less than a second, and the new text is served, whether
// the cache reads the time or the caller hands it over.
TEST_F(FileCacheTest, ARewriteWithinTheSameSecondIsSeen) {
    FileCache::setTimestampChecks(true);
    const std::string path = dir_.file("a.html");
    const auto writeAt = [&](const std::string& text, long nanoseconds) {
        dir_.write("a.html", text);
        struct timespec times[2];
        times[0].tv_sec = 1'000'000;
        times[0].tv_nsec = nanoseconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "time given" : "time read by the cache");
        FileCache cache("TemplateProcessor template files", tools::internal::istring(14125));
        const auto load = [&] {
            int64_t stamp = 0;
            if (!given) return *cache.loadFile(path);
            EXPECT_TRUE(FileCache::regularFileStamp(path, stamp));
            return *cache.loadFile(path, stamp);
        };
        writeAt("one", 100);
        EXPECT_EQ(load(), "one");
        writeAt("two", 200);
        EXPECT_EQ(load(), "two");
        writeAt("three", 150);  // earlier: counts as unchanged
        EXPECT_EQ(load(), "two");
    }
    int64_t stamp = 0;
    EXPECT_FALSE(FileCache::regularFileStamp(dir_.path(), stamp)) << "a folder";
    EXPECT_FALSE(FileCache::regularFileStamp(dir_.file("missing.html"), stamp));
}

TEST_F(FileCacheTest, SnapshotsOutliveARefresh) {
    FileCache::setTimestampChecks(true);
    std::string path = dir_.file("a.html");
    writeFile(dir_, "a.html", "old", 1'000'000);
    FileCache::Content held = cache_.loadFile(path);
    writeFile(dir_, "a.html", "new", 2'000'000);
    // Another thread refreshes the entry while this one holds the old text.
    FileCache::Content fresh;
    std::thread other([&] { fresh = cache_.loadFile(path); });
    other.join();
    EXPECT_EQ(*fresh, "new");
    EXPECT_EQ(*held, "old");
    EXPECT_EQ(*cache_.loadFile(path), "new");
}

TEST_F(FileCacheTest, WithoutChecksTheFirstTextStays) {
    FileCache::setTimestampChecks(false);
    std::string path = dir_.file("a.html");
    writeFile(dir_, "a.html", "one", 1'000'000);
    // The second time the thread knows the file.
    EXPECT_EQ(*cache_.loadFile(path), "one");
    EXPECT_EQ(*cache_.loadFile(path), "one");
    writeFile(dir_, "a.html", "two", 2'000'000);
    EXPECT_EQ(*cache_.loadFile(path), "one");
    // Stored without a time, the entry is never compared with the file.
    FileCache::setTimestampChecks(true);
    writeFile(dir_, "a.html", "three", 3'000'000);
    captureLog();
    EXPECT_EQ(*cache_.loadFile(path), "one");
    EXPECT_THAT(takeLog(), HasSubstr("- File was found in the cache: prevFileTimestamp=0\n"));
}

TEST_F(FileCacheTest, AFileThatWentAwayIsStillServed) {
    FileCache::setTimestampChecks(true);
    std::string path = dir_.write("gone.html", "kept");
    EXPECT_EQ(*cache_.loadFile(path), "kept");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    captureLog();
    EXPECT_EQ(*cache_.loadFile(path), "kept");
    EXPECT_THAT(takeLog(), HasSubstr("- File was found in the cache, but can't get current timestamp!\n"));
}

TEST_F(FileCacheTest, KeysAreThePathTextAsGiven) {
    // A backslash is an ordinary name character here, so "t\a.html" and
    // "t/a.html" are two files; letter case makes two files as well.
    ASSERT_EQ(::mkdir(dir_.file("t").c_str(), 0700), 0);
    dir_.write("t/a.html", "slash");
    dir_.write("t\\a.html", "backslash");
    dir_.write("t/A.html", "upper");
    EXPECT_EQ(*cache_.loadFile(dir_.file("t/a.html")), "slash");
    EXPECT_EQ(*cache_.loadFile(dir_.file("t\\a.html")), "backslash");
    EXPECT_EQ(*cache_.loadFile(dir_.file("t/A.html")), "upper");
    std::ostringstream dump;
    cache_.dump(dump, "# ");
    EXPECT_EQ(dump.str(),
              "# FileCache [TemplateProcessor template files]:\n"
              "#   " +
                  dir_.file("t/A.html") +
                  " => 0 (#bytes=5)\n"
                  "#   " +
                  dir_.file("t/a.html") +
                  " => 0 (#bytes=5)\n"
                  "#   " +
                  dir_.file("t\\a.html") + " => 0 (#bytes=9)\n");
}

TEST_F(FileCacheTest, MissingFileThrowsAndLeavesNoEntry) {
    std::string path = dir_.file("missing.html");
    captureLog();
    try {
        cache_.loadFile(path);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open template file: " + path);
    }
    EXPECT_THAT(takeLog(), HasSubstr("  - ERROR: Can't open template file: " + path + "\n"));
    std::ostringstream dump;
    cache_.dump(dump, nullptr);
    EXPECT_EQ(dump.str(), "FileCache [TemplateProcessor template files]:\n");
    dir_.write("missing.html", "here now");
    EXPECT_EQ(*cache_.loadFile(path), "here now");
}

std::atomic<int> postProcessed{0};
void shout(std::string& text) {
    ++postProcessed;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

TEST_F(FileCacheTest, PostProcessorRunsOncePerReadFromDisk) {
    FileCache::setTimestampChecks(true);
    std::string path = dir_.file("a.html");
    writeFile(dir_, "a.html", "quiet", 1'000'000);
    postProcessed = 0;
    EXPECT_EQ(*cache_.loadFile(path, shout), "QUIET");
    EXPECT_EQ(*cache_.loadFile(path, shout), "QUIET");
    EXPECT_EQ(postProcessed, 1);
    writeFile(dir_, "a.html", "again", 2'000'000);
    EXPECT_EQ(*cache_.loadFile(path, shout), "AGAIN");
    EXPECT_EQ(postProcessed, 2);
}

// A thread serves the files it found before without the cache's lock:
// what it serves must still be what the cache holds, whichever thread or
// cache stored it.
TEST_F(FileCacheTest, AThreadServesWhatTheCacheHoldsNow) {
    const std::string path = dir_.file("a.html");
    const auto onOtherThread = [](auto&& work) { std::thread(work).join(); };

    // Another thread stored a newer text; then the checks went off, so
    // that nothing but the stored entry can answer.
    FileCache::setTimestampChecks(true);
    writeFile(dir_, "a.html", "one", 1'000'000);
    // The second time the thread knows the file.
    EXPECT_EQ(*cache_.loadFile(path), "one");
    EXPECT_EQ(*cache_.loadFile(path), "one");
    writeFile(dir_, "a.html", "two", 2'000'000);
    onOtherThread([&] { EXPECT_EQ(*cache_.loadFile(path), "two"); });
    FileCache::setTimestampChecks(false);
    EXPECT_EQ(*cache_.loadFile(path), "two") << "after another thread's refresh";
    EXPECT_EQ(cache_.loadFile(path), cache_.loadFile(path)) << "one text, not copies";

    // Other caches of the same file, one of them made where an ended one
    // stood, each with as many texts stored: each serves its own, the
    // second time too (when the thread knows the file).
    const std::string b = dir_.file("b.html");
    const auto twice = [&](FileCache& cache) {
        const std::string first = *cache.loadFile(b);
        EXPECT_EQ(*cache.loadFile(b), first);
        return first;
    };
    std::optional<FileCache> one, other;
    writeFile(dir_, "b.html", "first", 1'000'000);
    one.emplace("one", "file");
    EXPECT_EQ(twice(*one), "first");
    writeFile(dir_, "b.html", "second", 1'000'000);
    other.emplace("other", "file");
    EXPECT_EQ(twice(*other), "second") << "another cache";
    writeFile(dir_, "b.html", "third", 1'000'000);
    one.reset();
    one.emplace("one", "file");
    EXPECT_EQ(twice(*one), "third") << "a cache made in an ended one's place";
}

TEST_F(FileCacheTest, ManyThreadsReadingAndRefreshingNeverWaitOnEachOther) {
    // Readers keep their snapshots while others refresh the same entries;
    // with texts guarded by a held lock this could deadlock.
    FileCache::setTimestampChecks(true);
    writeFile(dir_, "x.html", "x0", 1'000'000);
    writeFile(dir_, "y.html", "y0", 1'000'000);
    std::string x = dir_.file("x.html"), y = dir_.file("y.html");
    std::atomic<int> bad{0};
    std::thread threads[4];
    for (int t = 0; t < 4; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 200; ++i) {
                FileCache::Content outer = cache_.loadFile(t % 2 ? x : y);
                FileCache::Content inner = cache_.loadFile(t % 2 ? y : x);
                if (!outer || !inner) ++bad;
            }
        });
    for (int i = 0; i < 50; ++i)
        replaceFile(dir_, i % 2 ? "x.html" : "y.html", std::string("v") + std::to_string(i), 1'000'001 + i);
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
    // The time is taken before the text, so a text read during a change is
    // never stored with the changed file's time: the last version wins.
    EXPECT_EQ(*cache_.loadFile(x), "v49");
    EXPECT_EQ(*cache_.loadFile(y), "v48");
}

}  // namespace
