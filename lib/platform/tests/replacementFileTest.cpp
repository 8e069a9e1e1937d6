/*
 * Exercises replacing a file as a whole: new text goes into a temporary file beside the target,
 * and commit puts it in the target's place. The tests look at the folder as well as the target,
 * since a leftover temporary file shows only as an extra entry. They cover the mode and owner the
 * new file gets, failures that must leave the old file alone, and the cleanup of temporary files
 * whose writers have died.
 */
#include "platform/replacementFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::ReplacementFile;

// Empties the folder first, because the tests count its entries and a file from an earlier run
// would spoil the count.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "replacementFile" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The mask drops the file type bits and keeps permissions with the set-id and sticky bits. If stat
// fails, the zeroed struct makes this 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

size_t entries(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(ReplacementFile, ReplacesTheWholeFileWithTheModeItsPolicySays) {
    struct Case {
        const char* name;
        bool exists;
        ReplacementFile::Mode policy;
        unsigned expected;
    };

    // The old file's 0604 differs from the requested 0640, so the result shows which one was used.
    // KeepExisting falls back to the requested mode when there is no old file.
    const Case cases[] = {
        {"new-fixed", false, ReplacementFile::Mode::Fixed, 0640},
        {"new-keep", false, ReplacementFile::Mode::KeepExisting, 0640},
        {"old-fixed", true, ReplacementFile::Mode::Fixed, 0640},
        {"old-keep", true, ReplacementFile::Mode::KeepExisting, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = freshFolder(c.name);
        const fs::path target = folder / "data.ini";
        if (c.exists) {
            put(target, "a much longer old text than the new one\n");
            ::chmod(target.c_str(), 0604);
        }
        // The old text is longer than the new one, so writing over it in place without truncating
        // would leave a visible tail.
        EXPECT_EQ(platform::replaceFileContents(target.string(), "new\n", ".new-", 0640, c.policy), 0);
        EXPECT_EQ(contents(target), "new\n");
        EXPECT_EQ(modeOf(target), c.expected);
        EXPECT_EQ(entries(folder), 1u) << "the temporary file is left";
    }
}

// Run as root, a replacement that keeps the old file's mode keeps its owner
// and group too: a file of another account stays that account's.
TEST(ReplacementFile, KeepingTheOldModeKeepsItsOwnerAsWell) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another account";
    struct Case {
        const char* name;
        ReplacementFile::Mode policy;
        uid_t owner;
        gid_t group;
    };
    // The test runs as root here, so a file made without regard to the old one belongs to 0:0,
    // while keeping must carry 1234:1234 over.
    const Case cases[] = {
        {"owner-keep", ReplacementFile::Mode::KeepExisting, 1234, 1234},
        {"owner-fixed", ReplacementFile::Mode::Fixed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = freshFolder(c.name);
        const fs::path target = folder / "sync.dat";
        put(target, "old\n");
        ASSERT_EQ(::chown(target.c_str(), 1234, 1234), 0);
        ::chmod(target.c_str(), 0640);
        EXPECT_EQ(platform::replaceFileContents(target.string(), "new\n", ".new-", 0600, c.policy), 0);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.owner);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(info.st_mode & 07777, c.policy == ReplacementFile::Mode::KeepExisting ? 0640u : 0600u);
        EXPECT_EQ(contents(target), "new\n");
    }
}

TEST(ReplacementFile, AFailedReplacementLeavesTheTargetAndNoTemporaryFile) {
    const fs::path folder = freshFolder("failed");
    // A rename cannot put a file over a folder that holds something.
    const fs::path target = folder / "busy";
    fs::create_directories(target / "inside");
    EXPECT_NE(platform::replaceFileContents(target.string(), "text"), 0);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(entries(folder), 1u);

    // No folder to create it in: the error shows at once and on every call.
    platform::ReplacementFile missing((folder / "no" / "such").string(), ".new-");
    EXPECT_EQ(missing.error(), ENOENT);
    // A failed constructor does not throw; the object stays usable and repeats its error, so a
    // caller may check once, at commit.
    EXPECT_FALSE(missing.write("x"));
    EXPECT_EQ(missing.commit(), ENOENT);

    // Given up before commit: the old file stays as it was.
    const fs::path kept = folder / "kept.txt";
    put(kept, "old");
    {
        platform::ReplacementFile abandoned(kept.string(), ".new-");
        ASSERT_TRUE(abandoned.write("half"));
        // Proves the temporary file was really there, so that its absence after the block is the
        // destructor's work.
        EXPECT_TRUE(fs::exists(abandoned.temporaryPath()));
    }
    EXPECT_EQ(contents(kept), "old");
    // The two entries are the busy folder and kept.txt; a third would be a leftover temporary
    // file.
    EXPECT_EQ(entries(folder), 2u);
}

TEST(ReplacementFile, OnlyUnfinishedFilesOfDeadWritersAreRemoved) {
    const fs::path folder = freshFolder("unfinished");
    const std::string target = (folder / "data.sync").string();
    put(folder / "data.sync", "real");
    // Of the files set up here only this one may go: it has the target's name, the infix, a suffix
    // of six characters and some content. Each of the others breaks one of these conditions; the
    // empty one fits by name but has no content.
    put(folder / "data.sync.new-abc123", "left by a writer that died");
    put(folder / "data.sync.new-empty1", "");
    put(folder / "data.sync.new-toolong1", "not our pattern");
    put(folder / "other.sync.new-abc123", "another file's");
    put(folder / "data.sync.old-abc123", "another infix");

    // Its file has content and belongs to the same target, so what must spare it from the cleanup
    // is that its writer still lives.
    platform::ReplacementFile running(target, ".new-");
    ASSERT_TRUE(running.write("being written"));

    EXPECT_EQ(platform::ReplacementFile::removeUnfinished(target, ".new-"), 1u);
    EXPECT_FALSE(fs::exists(folder / "data.sync.new-abc123"));
    EXPECT_TRUE(fs::exists(running.temporaryPath())) << "a living writer's file went";
    for (const char* stays : {"data.sync", "data.sync.new-empty1", "data.sync.new-toolong1", "other.sync.new-abc123",
                              "data.sync.old-abc123"})
        EXPECT_TRUE(fs::exists(folder / stays)) << stays;
    // The cleanup must not disturb a writer at work: its commit still succeeds and replaces
    // "real".
    EXPECT_EQ(running.commit(), 0);
    EXPECT_EQ(contents(folder / "data.sync"), "being written");
}

}  // namespace
