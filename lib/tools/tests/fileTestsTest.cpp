/*
 * Checks three helpers against the real system: telling files, folders and folder-like names
 * apart, finding the file a module was loaded from, and reading the target of a symbolic link. The
 * first and third work on files and links made in a temporary folder, while the module tests look
 * at the running test program and its C library. They therefore depend on Linux, on the dynamic
 * loader and on the name of the test binary.
 */
#include "tools/fileTests.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/tempDir.h"
#include "tools/readLink.h"

namespace {

using tools::Path;

TEST(FileTests, TellFilesFromFoldersAndFolderLikeNames) {
    testing_support::TempDir temp;
    const std::string t = temp.path();
    temp.write("f.txt", "x");
    std::filesystem::create_directories(temp.file("d/e"));
    std::filesystem::create_directory_symlink(temp.file("d"), temp.file("dirLink"));
    std::filesystem::create_symlink(temp.file("f.txt"), temp.file("fileLink"));
    std::filesystem::create_symlink(temp.file("gone"), temp.file("dangling"));
    // A single name of 9000 bytes is longer than Linux accepts, so the system answers with an
    // error rather than "not found". Both count as nothing there.
    const std::string huge = t + "/" + std::string(9000, 'a');

    struct Case {
        std::string path;
        // folderLike is true for a folder that exists and also for text that merely ends in a
        // slash, so "f.txt/" is folder-like although it is neither a file nor a folder.
        bool file, dir, folderLike;
    };
    const std::vector<Case> cases = {
        {t + "/f.txt", true, false, false},
        {t + "/fileLink", true, false, false},
        {t + "/d", false, true, true},
        {t + "/d/", false, true, true},
        {t + "/d///", false, true, true},
        {t + "/d/./e", false, true, true},
        {t + "/dirLink", false, true, true},
        {t, false, true, true},
        {"/", false, true, true},
        {"//", false, true, true},
        // Nothing there: only a trailing slash makes it look like a folder.
        {t + "/new/", false, false, true},
        {t + "/new", false, false, false},
        {t + "/dangling", false, false, false},
        {t + "/f.txt/", false, false, true},
        {"", false, false, false},
        // A NUL would otherwise let the system see the existing shorter name.
        {t + "/f.txt" + std::string(1, '\0') + "x", false, false, false},
        {t + std::string(1, '\0'), false, false, false},
        {huge, false, false, false},
        {huge + "/", false, false, true},
    };
    for (const auto& c : cases) {
        // Cut to 80 bytes to keep the 9000-byte names out of failure messages.
        SCOPED_TRACE(c.path.substr(0, 80));
        EXPECT_EQ(tools::fileExists(Path(c.path)), c.file);
        EXPECT_EQ(tools::dirExists(Path(c.path)), c.dir);
        EXPECT_EQ(tools::isFolderPath(Path(c.path)), c.folderLike);
    }
}

TEST(ModuleFilePath, ProgramIsTheRunningExecutable) {
    // AT_EXECFN is the name the program was started with, which may be relative or go through a
    // link. canonical() resolves both, and needs the working directory to be unchanged since the
    // start.
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    ASSERT_NE(started, nullptr);
    const std::string expected = std::filesystem::canonical(started).string();

    const tools::FilePath program = tools::getModuleFilePath();
    EXPECT_EQ(program.str(), expected);
    // Ties the test to the binary's name; renaming the build target breaks it.
    EXPECT_EQ(program.fileName(), "test_tools");
    EXPECT_TRUE(tools::fileExists(program));

    // A null name gives the handle of the main program, so both forms of the call must agree.
    void* self = ::dlopen(nullptr, RTLD_LAZY);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(tools::getModuleFilePath(self).str(), expected);
    ::dlclose(self);
}

TEST(ModuleFilePath, LoadedLibraryGivesItsFile) {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, yet it still takes a
    // reference, hence the dlclose.
    void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    const tools::FilePath path = tools::getModuleFilePath(libc);
    ::dlclose(libc);
    EXPECT_TRUE(path.isAbsolute()) << path;
    EXPECT_EQ(path.fileName(), "libc.so.6");
    EXPECT_TRUE(tools::fileExists(path)) << path;
}

TEST(ReadLinkTarget, ComesBackWholeWhateverTheStartingBuffer) {
    testing_support::TempDir temp;
    struct Case {
        // readlink cuts silently, so a target that fills the buffer looks the same as a cut one.
        // With 16 bytes, length 15 leaves one spare, while 16 and 17 need a larger buffer.
        std::size_t targetLength, initialSize;
    };
    // Lengths around the buffer size are where a cut-off would hide.
    const std::vector<Case> cases = {
        {1, 1},   {1, 2},   {14, 16},   {15, 16},     {16, 16},
        {17, 16}, {31, 16}, {32, 16},   {4000, 8192}, {4000, 7},
    };
    // Numbers the links, because symlink fails on a name that exists. The targets need not exist.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.targetLength) + " from " + std::to_string(c.initialSize));
        const std::string target(c.targetLength, 'x');
        const std::string link = temp.file("link" + std::to_string(n++));
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(tools::detail::readLinkTarget(link, c.initialSize), target);
    }
}

TEST(ReadLinkTarget, IsEmptyWhenThereIsNoLink) {
    testing_support::TempDir temp;
    const std::string file = temp.write("plain", "x");
    const std::string link = temp.file("link");
    ASSERT_EQ(::symlink("target", link.c_str()), 0);
    struct Case {
        std::string link;
        std::size_t initialSize;
    };
    // The last two rows use a link that does exist: a starting size of zero gives nothing, and a
    // NUL must not shorten the name to that link.
    const std::vector<Case> cases = {
        {file, 8192},
        {temp.file("missing"), 8192},
        {"", 8192},
        {link, 0},
        {link + std::string(1, '\0'), 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(tools::detail::readLinkTarget(c.link, c.initialSize), "");
    }
}

}  // namespace
