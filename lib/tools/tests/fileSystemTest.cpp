/*
 * Runs the file functions of tools against real files and folders, mostly inside throwaway TempDir
 * folders, and compares return values, error texts, permissions and what is left on disk. Errors
 * thrown as RuntimeError pass through fileErrorOf, which turns them into text that can be
 * compared. Tests that depend on environment variables change them through EnvGuard, so the old
 * values return when the test ends. The temporary-file tests share a fixture because the choice of
 * folder depends on TMPDIR, TMP and two program-wide variables, which must be reset around each
 * test. Real system folders are only put to deletionRefusal, which judges a path without deleting
 * it.
 */
#include "tools/fileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/logCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "testing/tempDir.h"
#include "tools/fileDescriptor.h"
#include "tools/fileTests.h"
#include "tools/tempFile.h"
#include "xlog/messageLog.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using tools::DirPath;
using tools::FilePath;

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    // An empty optional means the variable did not exist before, so it is removed again rather
    // than set to an empty text, which programs can tell apart.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // A null value removes the variable for the test. The old value is saved only at the first
    // call for a name, so setting TMPDIR twice still brings back the value from before the test,
    // not the one in between.
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // The text is copied because the pointer from getenv may no longer be valid once
            // setenv or unsetenv changes the variable.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

using testing_support::LogCapture;

// Gives the message of a RuntimeError, or "(no error)" if the action returns normally, so a
// missing failure shows up as a plain text mismatch. Other exception types are not caught here and
// fail the test by themselves.
std::string fileErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "(no error)";
}

// With the default empty sub this names the temporary folder itself.
DirPath dirOf(const TempDir& dir, const std::string& sub = "") { return DirPath(dir.path() + "/" + sub); }

// Gives 0 when stat fails. It follows links, so for a link the result is the inode of the target.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// ---- Existence and size ----

TEST(FileSizeTest, FilesFoldersAndMissingItems) {
    TempDir dir;
    const std::string file = dir.write("a.txt", "12345");
    // The odd starting value shows that the call really writes its result.
    uint64_t size = 99;
    EXPECT_TRUE(tools::getFileSize(file, size));
    EXPECT_EQ(size, 5u);
    // A folder counts as found, with size 0. The 5 left over from the file must be overwritten.
    EXPECT_TRUE(tools::getFileSize(dir.path(), size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(tools::getFileSize(dir.file("missing"), size));
    // The length is given explicitly so that the NUL stays in the string. A C call would stop at
    // it and look for "a", so such names must be turned down as a whole.
    EXPECT_FALSE(tools::getFileSize(std::string("a\0b", 3), size));
    EXPECT_EQ(tools::fileSizeText(file), "5");
    // The text form has no failure result, so a missing file is shown as question marks.
    EXPECT_EQ(tools::fileSizeText(dir.file("missing")), "???");

    int64_t time = 0;
    ASSERT_TRUE(tools::getFileModifiedTime(file, time));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(time, info.st_mtime);
    EXPECT_FALSE(tools::getFileModifiedTime(dir.file("missing"), time));

    int64_t regular = 0;
    ASSERT_TRUE(tools::getRegularFileModifiedTime(file, regular));
    EXPECT_EQ(regular, info.st_mtime);
    // Unlike the size check above, this one also pins down that a failed call leaves the output
    // variable as it was.
    int64_t untouched = -1;
    // The last path is the existing file plus a NUL. Cut off at the NUL it would name that file
    // and succeed, so the refusal has to come from looking at the whole string.
    for (const std::string& notAFile : {dir.path(), dir.file("missing"), file + std::string("\0", 1)}) {
        EXPECT_FALSE(tools::getRegularFileModifiedTime(notAFile, untouched)) << notAFile;
        EXPECT_EQ(untouched, -1);
    }
}

TEST(FileSizeTest, SizesBeyondFourGigabytesAreExact) {
    TempDir dir;
    const std::string file = dir.write("big", "");
    // The value is 5368709127. Cut to 32 bits it would become 1073741831, so any narrow variable
    // on the way shows up as a wrong result.
    const uint64_t big = (uint64_t{5} << 30) + 7;  // sparse: costs no disk space
    {
        tools::FileDescriptor fd(::open(file.c_str(), O_WRONLY));
        ASSERT_TRUE(fd);
        // Growing a file with ftruncate leaves a hole that reads as zeros, which is why no data
        // has to be written.
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(big)), 0);
    }
    uint64_t size = 0;
    ASSERT_TRUE(tools::getFileSize(file, size));
    EXPECT_EQ(size, big);
    dir.write("small", "abc");
    // The sum must be as wide as the single size: 5368709127 + 3 = 5368709130.
    EXPECT_EQ(tools::getFolderSize(dirOf(dir)), big + 3);
}

// The files "a" and "b.txt" give 2 + 3 = 5; the 4 bytes of "sub/c" are left out. A missing folder
// counts as 0 and is not an error.
TEST(FolderSizeTest, CountsOnlyTheFilesDirectlyInTheFolder) {
    TempDir dir;
    dir.write("a", "12");
    dir.write("b.txt", "345");
    dir.write("sub/c", "6789");
    EXPECT_EQ(tools::getFolderSize(dirOf(dir)), 5u);
    EXPECT_EQ(tools::getFolderSize(dirOf(dir, "missing")), 0u);
}

TEST(IsPathUnderTest, ResolvesLinksAndRefusesParentSteps) {
    TempDir dir;
    dir.write("res/page.html", "x");
    dir.write("res/deep/more.css", "x");
    dir.write("res2/other.html", "x");
    dir.write("secret.txt", "x");
    // One link leads from inside the folder to a file outside it, the next from outside to the
    // folder itself. Comparing the path texts would get both wrong, so links must be resolved
    // first.
    fs::create_symlink(dir.file("secret.txt"), dir.file("res/link.txt"));
    fs::create_symlink(dir.file("res"), dir.file("alias"));
    const DirPath res = dirOf(dir, "res");
    // The last part of a path may be missing, as in "res/not-yet-there.html", but the folder that
    // holds it must exist: "res/missing/x.html" is refused because there is nothing to resolve.
    struct Case {
        std::string path;
        bool under;
    } cases[] = {
        {dir.file("res/page.html"), true},
        {dir.file("res/deep/more.css"), true},
        {dir.file("res/not-yet-there.html"), true},
        {dir.file("res/"), true},
        {dir.file("alias/page.html"), true},  // a link to the folder is the folder
        {dir.file("res2/other.html"), false},  // a longer name is not the folder
        {dir.file("secret.txt"), false},
        {dir.file("res/link.txt"), false},  // a link inside that leads out
        {dir.file("res/../secret.txt"), false},
        {dir.file("res/deep/../page.html"), false},  // ".." is refused even when harmless
        {dir.file("res/missing/x.html"), false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::isPathUnder(res, c.path), c.under) << c.path;
    // A base folder that does not exist, or an empty one, contains nothing. In particular an empty
    // base must not be taken as a prefix of every path.
    EXPECT_FALSE(tools::isPathUnder(dirOf(dir, "nothing"), dir.file("nothing/x")));
    EXPECT_FALSE(tools::isPathUnder(DirPath(), dir.file("res/page.html")));
}

// ---- Reading ----

TEST(ReadFileTest, ReadsWholeFilesAndNamesTheKindInErrors) {
    TempDir dir;
    // The explicit length 4 keeps the NUL and the b and 0xFF bytes after it; without it the string
    // would end after the "a". A reader that stops at NUL or changes bytes fails here.
    const std::string binary("a\0b\xff", 4);
    const std::string file = dir.write("data.bin", binary);
    std::string text;
    tools::readFile(text, file, "template");
    EXPECT_EQ(text, binary);
    std::vector<uint8_t> bytes;
    tools::readFileInto("template", file, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), binary);

    const std::string missing = dir.file("missing.html");
    EXPECT_EQ(fileErrorOf([&] { tools::readFile(text, missing, "template"); }),
              "Can't open template file: " + missing);
    // Opening a folder for reading can succeed on POSIX systems and only the read fails, so this
    // case makes sure a folder is reported like a missing file.
    EXPECT_EQ(fileErrorOf([&] { tools::readFile(text, dir.path(), "template"); }),
              "Can't open template file: " + dir.path());
}

TEST(ReadFileTest, TextFilesLoseOnlyACompleteSignature) {
    TempDir dir;
    // The signature is the three bytes EF BB BF at the very start. Two of them alone are ordinary
    // content, and so are all three at the end of the text.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xEF\xBB\xBFhello", "hello"},
        {"hello\xEF\xBB\xBF", "hello\xEF\xBB\xBF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write("t.txt", c.bytes);
        // The old content must be gone afterwards, even when the file is empty or holds nothing
        // but the signature.
        std::string text = "old";
        tools::readTextFile(file, text, "template");
        EXPECT_EQ(text, c.text);
    }
}

TEST(ReadFileTailTest, LastLinesWithTheirLineEnds) {
    TempDir dir;
    // A line end belongs to the line before it and does not begin another one: the last 2 lines of
    // "a\nb\nc\n" are "b\nc\n", not "c\n" and an empty line. A last line without a line end still
    // counts as a line, and a file with fewer lines than asked for comes back whole.
    struct Case {
        std::string content;
        unsigned count;
        std::string tail;
    } cases[] = {
        {"a\nb\nc\n", 2, "b\nc\n"},
        {"a\r\nb\r\nc", 2, "b\r\nc"},
        {"only one line", 2, "only one line"},
        {"only one line\n", 3, "only one line\n"},
        {"a\nb\n", 0, "b\n"},  // 0 counts as 1
        {"a\nb\nc", 1, "c"},
        {"\n\n\n", 2, "\n\n"},
        {"", 5, ""},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write("log.txt", c.content);
        std::string tail = "old";
        tools::readFileTail(c.count, file, tail);
        EXPECT_EQ(tail, c.tail) << c.content;
    }
}

TEST(ReadFileTailTest, LinesAcrossReadBlocksAndMissingFiles) {
    TempDir dir;
    // Lines of 1000 bytes, so that line ends fall on both sides of every
    // 64 KB block boundary.
    std::string content;
    // 300 lines make 300000 bytes, which is more than four blocks of 64 KB. The letter changes
    // from line to line, so a tail that is off by a line does not compare equal.
    for (int i = 0; i < 300; ++i) content += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
    const std::string file = dir.write("big.log", content);
    std::string tail;
    // 70 lines are 70000 bytes, more than the 65536 of one block, so the tail must be put together
    // from several reads.
    tools::readFileTail(70, file, tail);
    EXPECT_EQ(tail, content.substr(content.size() - 70 * 1000));
    // More lines are asked for than the 300 there are, so the search for line ends runs into the
    // start of the file and must stop there.
    tools::readFileTail(1000, file, tail);
    EXPECT_EQ(tail, content);

    const std::string missing = dir.file("missing.log");
    EXPECT_NE(fileErrorOf([&] { tools::readFileTail(2, missing, tail); }).find(missing), std::string::npos);
}

// ---- Copying, moving, deleting ----

TEST(CopyFileTest, OverwritesTargetsAndReportsTheSystemText) {
    TempDir dir;
    const std::string from = dir.write("from.txt", "new");
    // The old content is longer than the new one, so a copy that overwrites without shortening the
    // target would leave "new content" behind.
    const std::string to = dir.write("to.txt", "old content");
    tools::copyFile(from, to);
    EXPECT_EQ(readFile(to), "new");
    EXPECT_EQ(readFile(from), "new");
    EXPECT_NE(fileErrorOf([&] { tools::copyFile(dir.file("missing"), to); }).find("No such file"), std::string::npos);

    dir.write("src/a.txt", "A");
    dir.write("src/b.txt", "B");
    dir.write("src/c.dat", "C");
    // The target folder is made beforehand, so this says nothing about whether copyFiles would
    // create it.
    fs::create_directory(dir.file("dst"));
    tools::copyFiles(dirOf(dir, "src"), "*.txt", dirOf(dir, "dst"));
    EXPECT_EQ(readFile(dir.file("dst/a.txt")), "A");
    EXPECT_EQ(readFile(dir.file("dst/b.txt")), "B");
    EXPECT_FALSE(tools::fileExists(dir.file("dst/c.dat")));
}

TEST(MoveFileTest, MovesButNeverReplacesAnExistingTarget) {
    TempDir dir;
    const std::string from = dir.write("from.txt", "moving");
    tools::moveFile(from, dir.file("moved.txt"));
    EXPECT_FALSE(tools::fileExists(from));
    EXPECT_EQ(readFile(dir.file("moved.txt")), "moving");

    const std::string source = dir.write("source.txt", "source");
    const std::string target = dir.write("target.txt", "precious");
    // A plain rename would silently replace the target on POSIX systems, so the refusal needs a
    // step of its own. Both files must come out of the failed move unchanged.
    EXPECT_NE(fileErrorOf([&] { tools::moveFile(source, target); }).find("exists"), std::string::npos);
    EXPECT_EQ(readFile(source), "source");
    EXPECT_EQ(readFile(target), "precious");

    dir.write("folder/inner.txt", "inner");
    tools::moveFile(dirOf(dir, "folder"), dirOf(dir, "renamed"));
    EXPECT_EQ(readFile(dir.file("renamed/inner.txt")), "inner");

    dir.write("a/file.txt", "A");
    fs::create_directory(dir.file("b"));
    // The target folder comes first and the source folder last: "file.txt" goes from "a" to "b".
    tools::moveFileBetweenFolders(dirOf(dir, "b"), "file.txt", dirOf(dir, "a"));
    EXPECT_EQ(readFile(dir.file("b/file.txt")), "A");
    EXPECT_FALSE(tools::fileExists(dir.file("a/file.txt")));
    EXPECT_NE(fileErrorOf([&] { tools::moveFile(dir.file("missing"), dir.file("x")); }), "(no error)");
}

TEST(DeleteFileTest, ResultOrMessage) {
    TempDir dir;
    const std::string file = dir.write("a.txt", "x");
    // With true as second argument a failure is thrown, with false it is only returned. The three
    // calls on this file show success, a quiet failure and a thrown one.
    EXPECT_TRUE(tools::deleteFile(file, true));
    EXPECT_FALSE(tools::fileExists(file));
    EXPECT_FALSE(tools::deleteFile(file, false));
    // The message carries the system's text but not the path, unlike the message for folders.
    EXPECT_EQ(fileErrorOf([&] { tools::deleteFile(file, true); }), "Can't delete file: No such file or directory");
    EXPECT_FALSE(tools::deleteFile(dir.path(), false));  // a folder is not a file

    dir.write("p/x.tmp", "");
    dir.write("p/y.tmp", "");
    dir.write("p/keep.txt", "");
    tools::deleteFiles(dirOf(dir, "p"), "*.tmp", true);
    EXPECT_FALSE(tools::fileExists(dir.file("p/x.tmp")));
    EXPECT_FALSE(tools::fileExists(dir.file("p/y.tmp")));
    EXPECT_TRUE(tools::fileExists(dir.file("p/keep.txt")));
}

TEST(DeleteFileTest, OnlyWhenTheDigestMatches) {
    TempDir dir;
    const std::string file = dir.write("abc.txt", "abc");
    EXPECT_FALSE(tools::deleteFileIfDigestMatches("00000000000000000000000000000000", file, true));
    // These are the same hex digits as in the matching call below, but in upper case. The
    // comparison is case-sensitive, so the file stays.
    EXPECT_FALSE(tools::deleteFileIfDigestMatches("900150983CD24FB0D6963F7D28E17F72", file, true));
    EXPECT_TRUE(tools::fileExists(file));
    EXPECT_TRUE(tools::deleteFileIfDigestMatches("900150983cd24fb0d6963f7d28e17f72", file, true));
    EXPECT_FALSE(tools::fileExists(file));
    // The file is already gone. That counts as no match and gives false, although a plain
    // deleteFile with true throws for a missing file.
    EXPECT_FALSE(tools::deleteFileIfDigestMatches("900150983cd24fb0d6963f7d28e17f72", file, true));
}

TEST(DeleteFileGuardTest, DeletesUnlessDisarmed) {
    TempDir dir;
    const std::string file = dir.write("partial.dat", "x");
    { tools::DeleteFileGuard guard(file); }
    EXPECT_FALSE(tools::fileExists(file));

    dir.write("partial.dat", "x");
    {
        // After disarm the end of the block leaves the file alone; this is the way to keep a file
        // once it has been written completely.
        tools::DeleteFileGuard guard(file);
        guard.disarm();
    }
    EXPECT_TRUE(tools::fileExists(file));

    const std::string missing = dir.file("missing.dat");
    // By default a failed delete at the end of the block is swallowed, so the guard cannot disturb
    // an error that is already on its way.
    EXPECT_NO_THROW({ tools::DeleteFileGuard guard(missing); });
    // After setPassErrorsOn(true) the failed delete must come out as a RuntimeError. An exception
    // can leave a destructor only if it is declared noexcept(false); otherwise the program is
    // terminated.
    EXPECT_THROW(
        {
            tools::DeleteFileGuard guard(missing);
            guard.setPassErrorsOn(true);
        },
        RuntimeError);
}

TEST(DirectoryTest, RemoveOnlyEmptyFolders) {
    TempDir dir;
    fs::create_directory(dir.file("empty"));
    EXPECT_TRUE(tools::removeDirectory(dirOf(dir, "empty")));
    EXPECT_FALSE(tools::dirExists(dir.file("empty")));
    dir.write("full/x", "x");
    // The path in the message ends in a slash although none was passed in, because DirPath adds
    // it.
    EXPECT_EQ(fileErrorOf([&] { tools::removeDirectory(dirOf(dir, "full")); }),
              "Can't delete directory: " + dir.path() + "/full/");
}

TEST(DirectoryTest, DeleteTreeRemovesLinksWithoutFollowingThem) {
    TempDir dir;
    dir.write("tree/a.txt", "a");
    dir.write("tree/sub/b.txt", "b");
    dir.write("outside/keep.txt", "keep");
    // The link sits in a sub-folder, so the rule must hold at every depth and not just for the
    // folder named in the call.
    fs::create_directory_symlink(dir.file("outside"), dir.file("tree/sub/link"));
    tools::deleteDirectory(dirOf(dir, "tree"));
    EXPECT_FALSE(fs::exists(dir.file("tree")));
    EXPECT_EQ(readFile(dir.file("outside/keep.txt")), "keep");
    EXPECT_NO_THROW(tools::deleteDirectory(dirOf(dir, "tree")));  // gone: nothing to do

    // A link to a folder goes as a link.
    fs::create_directory_symlink(dir.file("outside"), dir.file("alias"));
    // DirPath ends in a slash, and with a slash at the end the system follows a link to its
    // folder. The slash has to be dropped before the link itself can be removed.
    tools::deleteDirectory(dirOf(dir, "alias"));
    // symlink_status looks at the link itself, while exists on the plain path would look at what
    // it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("alias"))));
    EXPECT_EQ(readFile(dir.file("outside/keep.txt")), "keep");
}

TEST(DirectoryTest, DeleteTreeRefusesRootsHomeAndSettingsFolders) {
    TempDir dir;
    dir.write("home/file", "x");
    dir.write("config/rivno/config.ini", "x");
    EnvGuard env;
    // HOME and the settings root point into the temporary folder, so the protected folders are
    // ones the test made, and a refusal that fails to happen costs only test data.
    env.set("HOME", (dir.path() + "/home").c_str());
    env.set("XDG_CONFIG_HOME", (dir.path() + "/config").c_str());
    // The list holds the empty path, the root in two spellings, the home folder directly and by
    // way of "..", the settings root itself, and a folder that contains protected ones.
    const std::vector<std::string> refused = {
        "", "/", "//", dir.path() + "/home/", dir.path() + "/home/../home", dir.path() + "/config",
        dir.path(),  // it holds the home folder
    };
    for (const std::string& folder : refused) {
        EXPECT_NE(fileErrorOf([&] { tools::deleteDirectory(DirPath(folder)); }).find("Can't delete directory"),
                  std::string::npos)
            << folder;
    }
    EXPECT_TRUE(tools::fileExists(dir.file("home/file")));
    EXPECT_TRUE(tools::fileExists(dir.file("config/rivno/config.ini")));
    // Below the settings root is fine.
    tools::deleteDirectory(DirPath(dir.path() + "/config/rivno"));
    EXPECT_FALSE(fs::exists(dir.file("config/rivno")));
}

TEST(DirectoryTest, DeleteTreeRefusesRelativePathsAndWaysIntoProtectedFolders) {
    TempDir dir;
    dir.write("home/sub/file", "x");
    dir.write("work/here/file", "x");
    // This link leads to the protected home folder. A link to an ordinary folder is removed as a
    // link, as another test shows, but one that leads to a protected folder is refused.
    fs::create_directory_symlink(dir.file("home"), dir.file("work/toHome"));
    EnvGuard env;
    env.set("HOME", (dir.path() + "/home").c_str());
    // The working folder belongs to the whole process, so it is remembered here and put back
    // before the test ends.
    const fs::path before = fs::current_path();
    // From here the relative names mean folders that exist, so they are refused for being relative
    // and not merely because there is nothing to delete.
    fs::current_path(dir.file("work"));
    const std::vector<std::string> refused = {
        ".",
        "./",
        "here",
        "./here",
        "../work",
        "..",
        dir.path() + "/home/sub/..",
        dir.path() + "/work/toHome",
        dir.path() + "/work/toHome/",
        dir.path() + "/work/./toHome",
        dir.path() + "/work/here/../toHome",
    };
    // EXPECT rather than ASSERT matters in this loop: ASSERT would return at the first failure and
    // leave the process in the test's working folder.
    for (const std::string& folder : refused) {
        EXPECT_NE(fileErrorOf([&] { tools::deleteDirectory(DirPath(folder)); }).find("Can't delete directory"),
                  std::string::npos)
            << folder;
    }
    fs::current_path(before);
    EXPECT_TRUE(tools::fileExists(dir.file("work/here/file")));
    EXPECT_TRUE(tools::fileExists(dir.file("home/sub/file")));
    // The refused calls must not have removed the link either, although it lies outside the home
    // folder.
    EXPECT_TRUE(fs::is_symlink(dir.file("work/toHome")));
    // The same folders named plainly go.
    tools::deleteDirectory(DirPath(dir.path() + "/work/here/../here"));
    EXPECT_FALSE(fs::exists(dir.file("work/here")));
    tools::deleteDirectory(DirPath(dir.path() + "/home/sub"));
    EXPECT_FALSE(fs::exists(dir.file("home/sub")));
}

TEST(DirectoryTest, DeleteTreeRefusesSystemFoldersAndEveryAccountsHome) {
    // Only judged: deletionRefusal deletes nothing, so the machine's own
    // folders can be put to it whatever happens.
    const std::vector<std::string> systemFolders = {
        "/var",          "/srv",        "/boot",     "/opt/",   "/run",          "/home",   "/usr/src",
        "/usr/share/doc", "/etc/ssl",   "/usr",      "/tmp",    "/var/tmp",      "/mnt",    "/media",
        "/anyName",      "/var/lib/dpkg", "/etc/ssl/certs", "/usr/local/bin", "/usr/local/share/doc",
        "/opt/lib",      "/media/cdrom", "/usr/../var", "//srv//", "/root",
    };
    // The paths are judged by what they mean: "/usr/../var" counts as "/var" and "//srv//" as
    // "/srv". "/anyName" is refused for lying directly below the root.
    for (const std::string& folder : systemFolders)
        EXPECT_EQ(tools::detail::deletionRefusal(DirPath(folder)), "it is a system folder") << folder;

    ::setpwent();
    // The names are copied because getpwent may reuse its record for the next account, and they
    // are gathered before the judging so that no account lookup in between can disturb the walk.
    std::vector<std::string> homes;
    while (const struct passwd* account = ::getpwent())
        if (account->pw_dir && *account->pw_dir) homes.push_back(account->pw_dir);
    ::endpwent();
    for (const std::string& home : homes) {
        const std::string reason = tools::detail::deletionRefusal(DirPath(home));
        // Some accounts live in the root folder or in a system folder, such as "/root" in the list
        // above. Those are refused for that reason, so only the other homes must be refused with
        // the account named.
        if (reason != "it is a system folder" && reason != "it is the root folder") {
            EXPECT_NE(reason.find("home folder of the account"), std::string::npos) << home << ": " << reason;
        }
    }

    // Temporary data and data folders below a base of their own may go.
    for (const std::string folder : {"/tmp/rivno-x", "/var/tmp/rivno-x", "/srv/rivno/users/alice", "/opt/rivno",
                                     "/home/shared-data-not-an-account"})
        EXPECT_EQ(tools::detail::deletionRefusal(DirPath(folder)), "") << folder;

    // The refusal names the folder and the reason.
    EXPECT_EQ(fileErrorOf([] { tools::deleteDirectory(DirPath("relative/x")); }),
              "Can't delete directory: relative/x/: only an absolute path can be deleted");
}

TEST(DirectoryTest, DeleteTreeAsRootKeepsOtherAccountsFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
    TempDir dir;
    const std::string parent = fs::path(dir.path()).parent_path().string();
    // If the temporary folder lies directly in a system folder such as "/tmp", no other folder
    // stands between the two. A folder of root's own in between would change the second half of
    // the test, so it is skipped then.
    if (tools::detail::deletionRefusal(DirPath(parent)) != "it is a system folder")
        GTEST_SKIP() << "the temporary folder's parent " << parent << " is not a system folder";
    constexpr uid_t other = 65534;
    // The ASSERT leaves only this lambda, not the test: a failed lchown is reported, but the lines
    // after the call still run.
    const auto give = [&](const std::string& name) { ASSERT_EQ(::lchown(dir.file(name).c_str(), other, other), 0); };
    // A user's data folder that root made below a base folder of its own goes.
    dir.write("users/alice/data.txt", "x");
    // Only "alice" and her file change hands. The "users" folder above stays with root, and that
    // is what allows the deletion.
    give("users/alice");
    give("users/alice/data.txt");
    tools::deleteDirectory(DirPath(dir.file("users/alice")));
    EXPECT_FALSE(fs::exists(dir.file("users/alice")));

    // A folder of another account with no folder of root's own above it
    // below the system folders stays.
    dir.write("theirs/sub/file", "x");
    // The empty name hands over the temporary folder itself, so with the next two calls the whole
    // chain down to "theirs/sub" belongs to the other account. This must come after the first
    // half, which needs root's own folder above "alice".
    give("");
    give("theirs");
    give("theirs/sub");
    // The text is checked up to the opening bracket only, since what follows describes the account
    // and can differ between machines.
    EXPECT_NE(fileErrorOf([&] { tools::deleteDirectory(DirPath(dir.file("theirs/sub"))); })
                  .find(dir.file("theirs/sub") + "/: it belongs to another account ("),
              std::string::npos);
    EXPECT_TRUE(tools::fileExists(dir.file("theirs/sub/file")));
    // Root's own folder below it goes.
    ASSERT_EQ(::mkdir(dir.file("theirs/sub/mine").c_str(), 0700), 0);
    // What counts first is who owns the folder to be deleted: this one is root's, so the foreign
    // folders above it do not stop the deletion.
    tools::deleteDirectory(DirPath(dir.file("theirs/sub/mine")));
    EXPECT_FALSE(fs::exists(dir.file("theirs/sub/mine")));
}

TEST(DirectoryTest, CreateChainsAndReportFailures) {
    TempDir dir;
    const DirPath chain(dir.path() + "/a/b/c");
    tools::createDirectories(chain);
    EXPECT_TRUE(tools::dirExists(chain));
    EXPECT_NO_THROW(tools::createDirectories(chain));  // existing: nothing to do
    // A folder that already exists is a success for createDirectory as well, not only for
    // createDirectories.
    EXPECT_NO_THROW(tools::createDirectory(DirPath(dir.path())));

    tools::createDirectory(DirPath(dir.path() + "/private"), 0700);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("private").c_str(), &info), 0);
    // The umask can only take rights away, so the check for no group and other rights holds
    // whatever umask the test runs under.
    EXPECT_EQ(info.st_mode & 077, 0u);

    dir.write("file", "x");
    // The path leads through a regular file, so the system answers ENOTDIR for every user, root
    // included. A folder without write permission would not stop root.
    const std::string blocked = dir.path() + "/file/sub/";
    EXPECT_EQ(fileErrorOf([&] { tools::createDirectory(DirPath(blocked)); }),
              "Can't create directory: " + blocked + "\n\n" + std::to_string(ENOTDIR) + ": Not a directory");
    EXPECT_NE(fileErrorOf([&] { tools::createDirectories(DirPath(blocked)); }), "(no error)");
}

// ---- Log truncation ----

TEST(TruncateLogFileTest, KeepsWholeLinesOfTheTail) {
    TempDir dir;
    // The cut lies at size minus maxSize, and what is kept starts after the first line end at or
    // behind it. The text has 18 bytes with line ends at 5, 11 and 17: a maximum of 10 cuts at 8,
    // finds the line end at 11 and keeps "line3\n", while 13 cuts at 5, which is a line end, and
    // keeps two lines. With 18 the cut is at 0 and the first line goes, so only a log smaller than
    // the maximum stays whole.
    struct Case {
        std::string content;
        uint64_t maxSize;
        std::string kept;
    } cases[] = {
        {"line1\nline2\nline3\n", 100, "line1\nline2\nline3\n"},  // below the maximum
        {"line1\nline2\nline3\n", 10, "line3\n"},                 // the cut falls inside line2
        {"line1\nline2\nline3\n", 12, "line3\n"},                 // the cut is just after a line end
        {"line1\nline2\nline3\n", 13, "line2\nline3\n"},          // the cut is a line end
        {"line1\nline2\nline3\n", 18, "line2\nline3\n"},          // exactly the maximum
        {"aaa\nbbbbbbbb", 5, ""},                                  // no line end after the cut
    };
    for (const Case& c : cases) {
        const std::string log = dir.write("error.log", c.content);
        tools::truncateLogFile(log, c.maxSize, false);
        EXPECT_EQ(readFile(log), c.kept) << c.content << " / " << c.maxSize;
    }
    EXPECT_NO_THROW(tools::truncateLogFile(dir.file("missing.log"), 1, false));
    // One entry means that no work file was left over and that the call for the missing log did
    // not create it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TruncateLogFileTest, ReplacesTheLogInsteadOfEmptyingIt) {
    TempDir dir;
    const std::string content = "old line\nkept line\n";
    const std::string log = dir.write("channel.log", content);
    // An unusual mode, so that a new file made with default rights would be noticed.
    ASSERT_EQ(::chmod(log.c_str(), 0640), 0);
    // A reader of the old file still sees all of it: the tail went to a new
    // file that took the log's name, the old one was never cut.
    tools::FileDescriptor reader(::open(log.c_str(), O_RDONLY));
    const ino_t before = inodeOf(log);
    LogCapture capture;
    // The log has 19 bytes, so a maximum of 11 cuts at 8. That is the line end of "old line", and
    // the 10 bytes after it are kept.
    tools::truncateLogFile(log, 11, true);
    EXPECT_EQ(readFile(log), "kept line\n");
    // The open reader keeps the old file in existence, so its inode number cannot be given to the
    // new one and a different number proves the replacement.
    EXPECT_NE(inodeOf(log), before);
    // The buffer is larger than the 19 bytes and filled with zeros, so the text read into it ends
    // in a NUL and can be compared as a string.
    char buffer[64] = {};
    EXPECT_EQ(::pread(reader.get(), buffer, sizeof buffer, 0), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(std::string(buffer), content);
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_NE(capture.text().find("Truncated log file ("), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("{" + log + "}"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TruncateLogFileTest, LeavesTheLogAloneWhenNoWorkFileCanBeMade) {
    TempDir dir;
    const std::string content = "first\nsecond\nthird\n";
    // The name leaves no room for the work file's longer name beside it.
    const std::string log = dir.write(std::string(250, 'L') + ".log", content);
    LogCapture capture;
    // The name has 254 bytes, and common file systems allow 255. The log itself can be made, but a
    // clearly longer name beside it cannot. The failure must end in a warning with the log
    // untouched, not in an exception.
    tools::truncateLogFile(log, 8, true);
    EXPECT_EQ(readFile(log), content);
    EXPECT_NE(capture.text().find("WARNING: Couldn't truncate log file: {" + log + "}"), std::string::npos)
        << capture.text();
    EXPECT_EQ(capture.text().find("Truncated log file"), std::string::npos);
}

TEST(TruncateLogFileTest, ALinkedLogIsTruncatedWhereTheLinkPoints) {
    TempDir dir;
    const std::string real = dir.write("logs/real.log", "old line\nkept line\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another owner, so the owner and group are checked only when
    // running as root; the mode is checked in any case.
    if (root) {
        ASSERT_EQ(::chown(real.c_str(), 4711, 4712), 0);
    }
    struct Case {
        const char* what;
        std::string linkTarget;
    } cases[] = {{"absolute link", real}, {"relative link", "logs/real.log"}};
    for (const Case& c : cases) {
        // Each round needs the full text again, because the round before cut it down to "kept
        // line\n".
        dir.write("logs/real.log", "old line\nkept line\n");
        const std::string link = dir.file("channel.log");
        // This removes the link and not its target, and does nothing in the first round, when
        // there is no link yet.
        fs::remove(link);
        // The relative target counts from the folder that holds the link and not from the working
        // folder, so truncateLogFile has to resolve it in the same way.
        fs::create_symlink(c.linkTarget, link);
        tools::truncateLogFile(link, 11, false);
        // Giving the new file the name that was passed in would replace the link by a regular file
        // and leave the real log at full size. The new file must take the name of the target.
        EXPECT_TRUE(fs::is_symlink(link)) << c.what;
        EXPECT_EQ(readFile(real), "kept line\n") << c.what;
        struct stat info {};
        ASSERT_EQ(::stat(real.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u) << c.what;
        if (root) {
            EXPECT_EQ(info.st_uid, 4711u) << c.what;
            EXPECT_EQ(info.st_gid, 4712u) << c.what;
        }
        // The folder of the real log must hold nothing else, so no work file was left there.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("logs")), fs::directory_iterator()), 1) << c.what;
    }
}

TEST(TruncateLogFileTest, TraceFileRecordsTheSteps) {
    TempDir dir;
    const std::string trace = dir.file("trace.txt");
    tools::setLogTruncationTraceFile(trace);
    // The log has 11 + 4 = 15 bytes. With a maximum of 5 the cut is at 10, which is the first line
    // end, so the 4 bytes "abc\n" are kept; the trace must show these numbers.
    const std::string log = dir.write("x.log", "0123456789\nabc\n");
    tools::truncateLogFile(log, 5, false);
    // The trace file is set for the whole process. An empty path ends the tracing, so later
    // truncations do not go on writing to it, and it comes before the checks so that they cannot
    // skip it.
    tools::setLogTruncationTraceFile(tools::Path());
    const std::string text = readFile(trace);
    EXPECT_NE(text.find(" | === NEW SESSION ==="), std::string::npos) << text;
    EXPECT_NE(text.find(" | Truncating {" + log + "} - curr=15 ; max=5 ; delta=10"), std::string::npos) << text;
    EXPECT_NE(text.find(" | Creating work file: {"), std::string::npos);
    EXPECT_NE(text.find(" | - #bytes = 4"), std::string::npos);
    EXPECT_EQ(readFile(log), "abc\n");
    // Every trace line starts with the 24-character time.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            // For a line of fewer than 24 characters substr throws, which fails the test as well.
            // Empty lines are let through by the check above.
            EXPECT_EQ(line.substr(24, 3), " | ") << line;
        }
    }
}

// ---- Free names ----

TEST(UniqueFilePathTest, TakesTheFirstFreeNumberedName) {
    TempDir dir;
    const FilePath wanted(dir.file("file.txt"));
    // The call creates the file whose name it gives back, so the same question has a new answer
    // each time: "file.txt", then "file (2).txt", then "file (3).txt".
    EXPECT_EQ(tools::getUniqueFilePath(wanted).str(), wanted.str());
    EXPECT_TRUE(tools::fileExists(wanted));  // taken by creating it
    EXPECT_EQ(readFile(wanted.str()), "");
    EXPECT_EQ(tools::getUniqueFilePath(wanted).str(), dir.file("file (2).txt"));
    EXPECT_EQ(tools::getUniqueFilePath(wanted).str(), dir.file("file (3).txt"));
    // A folder of the name cannot take the file either.
    fs::create_directory(dir.file("file (4).txt"));
    EXPECT_EQ(tools::getUniqueFilePath(wanted).str(), dir.file("file (5).txt"));
    dir.write("noext", "");
    // The number goes before the extension, or at the end if there is none.
    EXPECT_EQ(tools::getUniqueFilePath(FilePath(dir.file("noext"))).str(), dir.file("noext (2)"));
    // A folder that cannot be written: the name comes back uncreated.
    const FilePath nowhere(dir.file("missing/file.txt"));
    // The caller gets no error here, so a returned name is no proof that the file exists.
    EXPECT_EQ(tools::getUniqueFilePath(nowhere).str(), nowhere.str());
}

}  // namespace

// ---- Temporary files ----

class TempFileTest : public ::testing::Test {
protected:
    // TMPDIR names a fresh folder and TMP is removed, so the machine's own settings have no
    // influence. The two folder variables of tools are program-wide and would otherwise carry a
    // value over from an earlier test.
    void SetUp() override {
        env_.set("TMPDIR", system_.path().c_str());
        env_.set("TMP", nullptr);
        tools::tempFileDir = DirPath();
        tools::cachedTempFileFolder = DirPath();
    }
    // Resets the shared variables so that they do not go on naming a folder of this test. The
    // environment is put back a little later, when env_ is destroyed.
    void TearDown() override {
        tools::tempFileDir = DirPath();
        tools::cachedTempFileFolder = DirPath();
    }
    // The private folder inside the system's temporary folder, with the effective user id in its
    // name so that accounts do not share it. The slash at the end matches what dir() returns.
    std::string ownFolder() const { return system_.path() + "/rivno-" + std::to_string(::geteuid()) + "/"; }

    TempDir system_;  // stands in for the system's temporary folder
    // Declared after system_ and therefore destroyed first, so TMPDIR no longer names the folder
    // when system_ goes.
    EnvGuard env_;
};

TEST_F(TempFileTest, ExistsEmptyWhileTheObjectLives) {
    std::string path;
    {
        // The extension may be given with or without its dot: "tmp" becomes ".tmp" here, ".dat"
        // stays as it is further down, and a null pointer gives no extension.
        tools::TempFile temp("tmp");
        path = temp.path().str();
        EXPECT_EQ(temp.path().dir(), ownFolder());
        EXPECT_EQ(temp.path().fileName().substr(0, 5), "rivno");
        EXPECT_EQ(temp.path().ext(), ".tmp");
        // The file exists from the constructor on, which reserves the name, but the stream stays
        // closed until open is called.
        EXPECT_FALSE(temp.is_open());
        EXPECT_TRUE(tools::fileExists(path));
        EXPECT_EQ(readFile(path), "");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Only the owner may read and write the file, and only the owner may enter the folder
        // around it, checked next.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(ownFolder().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        temp.open(std::ios::binary);
        temp << "written";
        // Without the flush the text could still sit in the stream's buffer, and reading the file
        // by its path would not find it.
        temp.flush();
        EXPECT_EQ(readFile(path), "written");
    }
    EXPECT_FALSE(tools::fileExists(path));

    {
        tools::TempFile kept(".dat");
        path = kept.path().str();
        EXPECT_EQ(kept.path().ext(), ".dat");
        kept.keepFile();
    }
    EXPECT_TRUE(tools::fileExists(path));

    // Both objects live at the same time, so their names must differ. One after the other they
    // could rightly have the same name.
    tools::TempFile a(nullptr), b(nullptr);
    EXPECT_NE(a.path().str(), b.path().str());
    EXPECT_EQ(a.path().ext(), "");
}

TEST_F(TempFileTest, ExtensionsCannotLeadElsewhere) {
    // Put behind the name unchecked, this extension would lead out of the private folder. The
    // constructor has to refuse it.
    EXPECT_EQ(fileErrorOf([] { tools::TempFile temp("/../../x"); }), "Can't create temporary file.");
}

TEST_F(TempFileTest, TheConfiguredFolderWhenTheSystemOneIsUnusable) {
    TempDir configured;
    tools::setTempFileDir(DirPath(configured.path()));
    // Someone put a link where the private folder would be: not taken.
    TempDir elsewhere;
    // The slash at the end is cut off because the name of a new link cannot end in one.
    fs::create_directory_symlink(elsewhere.path(), ownFolder().substr(0, ownFolder().size() - 1));
    // The configured folder is used directly, without the private sub-folder that is made inside
    // the system's one.
    EXPECT_EQ(tools::TempFile().path().dir(), configured.path() + "/");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    // The variable names a missing folder.
    TempDir other;
    env_.set("TMPDIR", (system_.path() + "/missing").c_str());
    EXPECT_EQ(tools::TempFile().path().dir(), configured.path() + "/");
    // A usable system folder wins over the configured one.
    env_.set("TMPDIR", other.path().c_str());
    // The folder follows the variable as it is now: although the configured one was used a moment
    // ago, the new TMPDIR takes over, again with the private sub-folder.
    EXPECT_EQ(tools::temporaryFolder().str(), other.path() + "/rivno-" + std::to_string(::geteuid()) + "/");
}

TEST_F(TempFileTest, SettingTheFolderNotesTheVariableAndNeedsAnExistingFolder) {
    TempDir configured;
    LogCapture capture;
    // Two things happen in this call: the message about TMPDIR is written, and the missing folder
    // is not taken over, so the setting stays empty.
    tools::setTempFileDir(DirPath(configured.path() + "/missing"));
    EXPECT_TRUE(tools::tempFileDir.isEmpty());
    EXPECT_NE(capture.text().find("but TMPDIR is already set (" + system_.path() + ")"), std::string::npos)
        << capture.text();
    env_.set("TMPDIR", nullptr);
    tools::setTempFileDir(DirPath(configured.path()));
    EXPECT_EQ(tools::tempFileDir.str(), configured.path() + "/");
    // With TMPDIR and TMP both unset the configured folder is the one used.
    EXPECT_EQ(tools::TempFile().path().dir(), configured.path() + "/");
}

TEST_F(TempFileTest, StartUpCleanDeletesOnlyTheProgramsOwnFiles) {
    env_.set("TMPDIR", nullptr);
    TempDir base;
    base.write("notes.txt", "user file");
    base.write("rivnoInBase", "not in our sub-folder");
    // The clean-up needs three things at once: the file lies directly in "rivno-tmp", its name
    // starts with "rivno", and it is a regular file. Each of the other entries misses at least one
    // of them and must stay.
    base.write("rivno-tmp/rivnoAB12CD.tmp", "leftover");
    base.write("rivno-tmp/report.html", "not ours");
    base.write("rivno-tmp/rivnoDir/inner", "a folder is left alone");
    const DirPath folder = tools::initTempFileDir(DirPath(base.path()));
    EXPECT_EQ(folder.str(), base.path() + "/rivno-tmp/");
    // The call also stores the folder in the program-wide setting, which later TempFile objects
    // use, as the last check shows.
    EXPECT_EQ(tools::tempFileDir.str(), folder.str());
    EXPECT_FALSE(tools::fileExists(base.file("rivno-tmp/rivnoAB12CD.tmp")));
    EXPECT_TRUE(tools::fileExists(base.file("rivno-tmp/report.html")));
    EXPECT_TRUE(tools::fileExists(base.file("rivno-tmp/rivnoDir/inner")));
    EXPECT_TRUE(tools::fileExists(base.file("notes.txt")));
    EXPECT_TRUE(tools::fileExists(base.file("rivnoInBase")));
    struct stat info {};
    ASSERT_EQ(::stat(folder.str().c_str(), &info), 0);
    // The folder already existed, made together with the test files, so the group and other rights
    // have to be taken away from an existing folder and not just left out when making one.
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(tools::TempFile().path().dir(), folder.str());
}

TEST_F(TempFileTest, InTheTemporaryFolderMeansDirectlyInIt) {
    tools::TempFile temp;
    // The check compares with the cached folder only, so while that is empty the answer is no,
    // even for a real temporary file.
    EXPECT_FALSE(tools::isInTempFileFolder(temp.path()));  // not filled yet
    tools::cachedTempFileFolder = temp.path().dirPath();
    EXPECT_TRUE(tools::isInTempFileFolder(temp.path()));
    // Only the folder counts: the file itself need not exist. A file one level deeper or one level
    // higher is not in it.
    EXPECT_TRUE(tools::isInTempFileFolder(FilePath(ownFolder() + "not-yet-made.txt")));
    EXPECT_FALSE(tools::isInTempFileFolder(FilePath(ownFolder() + "sub/x.txt")));
    EXPECT_FALSE(tools::isInTempFileFolder(FilePath(system_.file("x.txt"))));
    EXPECT_FALSE(tools::isInTempFileFolder(FilePath("/nowhere/at/all.txt")));
}
