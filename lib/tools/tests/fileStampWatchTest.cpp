#include "tools/fileStampWatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/tempDir.h"
#include "tools/fileCache.h"

namespace {

using tools::FileCache;
using tools::watchedRegularFileStamp;

void writeAt(const std::string& path, const std::string& text, int64_t seconds) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What a look at the file gives, and what the watch gives: the same.
void expectAsALook(const std::string& path, const std::string& when) {
    int64_t looked = -1, watched = -2;
    const bool there = FileCache::regularFileStamp(path, looked);
    EXPECT_EQ(watchedRegularFileStamp(path, watched), there) << when;
    if (there) {
        EXPECT_EQ(watched, looked) << when;
    }
}

// Every change a person or an installer makes to a template, or to a
// folder on its way, shows in the next call, as a look at the file each
// time showed it.
TEST(FileStampWatchTest, TheNextCallSeesEveryChangeOfTheFileAndItsFolders) {
    testing_support::TempDir dir;
    const std::string top = dir.file("install");
    const std::string folder = top + "/Resources/api";
    const std::string path = folder + "/buildInfo.xml";
    const struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"touched later", [&] { writeAt(path, "one", 2000); }},
        {"touched earlier", [&] { writeAt(path, "one", 1500); }},
        {"written in place", [&] { writeAt(path, "two, longer", 2100); }},
        {"replaced by a rename",
         [&] {
             writeAt(folder + "/new.tmp", "three", 2200);
             std::filesystem::rename(folder + "/new.tmp", path);
         }},
        {"removed", [&] { std::filesystem::remove(path); }},
        {"made again", [&] { writeAt(path, "four", 2300); }},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
        {"a file again",
         [&] {
             std::filesystem::remove(path);
             writeAt(path, "five", 2400);
         }},
        {"a folder above replaced",
         [&] {
             std::filesystem::rename(top, dir.file("install.old"));
             std::filesystem::create_directories(folder);
             writeAt(path, "seven", 2700);
         }},
        {"the file under it touched", [&] { writeAt(path, "seven", 2800); }},
        {"its folder renamed away", [&] { std::filesystem::rename(folder, top + "/Resources/old"); }},
        {"another folder put in its place",
         [&] {
             std::filesystem::create_directory(folder);
             writeAt(path, "six", 2500);
         }},
        {"the new folder's file touched", [&] { writeAt(path, "six", 2600); }},
        {"a folder on the way made a link",
         [&] {
             std::filesystem::create_directories(dir.file("elsewhere/api"));
             writeAt(dir.file("elsewhere/api/buildInfo.xml"), "eight", 2900);
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory_symlink(dir.file("elsewhere/api"), folder);
         }},
        {"the file behind the link touched", [&] { writeAt(dir.file("elsewhere/api/buildInfo.xml"), "eight", 3000); }},
        {"another file of the folder changed", [&] { writeAt(top + "/Resources/other.xml", "x", 3100); }},
    };
    std::filesystem::create_directories(folder);
    writeAt(path, "one", 1000);
    expectAsALook(path, "at first");
    for (const Case& c : cases) {
        c.change();
        expectAsALook(path, c.name);
        expectAsALook(path, std::string(c.name) + ", asked again");
    }
}

// A child made by fork shares the kernel's queue of changes with its
// parent: what the child takes of it, the parent still sees.
TEST(FileStampWatchTest, AForkedChildTakesNoChangeFromItsParent) {
    testing_support::TempDir dir;
    const std::string path = dir.file("page.html");
    writeAt(path, "page", 1000);
    expectAsALook(path, "before the child");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeAt(path, "page", 2000);
        int64_t stamp = 0;
        const bool seen = watchedRegularFileStamp(path, stamp) && stamp == 2000 * 1'000'000'000LL;
        ::_exit(seen ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw its own change";
    expectAsALook(path, "after the child changed it");
}

// A thread that asks after another changed the file sees the change,
// whichever thread took the kernel's report of it.
TEST(FileStampWatchTest, EveryThreadSeesAChangeMadeBeforeItAsks) {
    testing_support::TempDir dir;
    const std::string path = dir.file("page.html");
    writeAt(path, "page", 1000);
    constexpr int kRounds = 60;
    std::atomic<int> round{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            for (int seen = 0; seen < kRounds;) {
                const int now = round.load();
                int64_t stamp = 0;
                if (!watchedRegularFileStamp(path, stamp) || stamp < (1000 + now) * 1'000'000'000LL) wrong.store(true);
                if (now > seen) seen = now;
                std::this_thread::yield();
            }
        });
    for (int r = 1; r <= kRounds; ++r) {
        writeAt(path, "page", 1000 + r);
        round.store(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : askers) t.join();
    EXPECT_FALSE(wrong.load());
}

}  // namespace
