/*
 * Checks wildcard matching and the listing of one folder. findFiles fills a FileListing, which is
 * then read through two separate cursors, one for files and one for folders, each giving null at
 * its end. The helpers run a cursor to that end, so a second pass over the same listing needs
 * rewind first. Whole lists are compared, which makes the sort order part of what is checked.
 */
#include "tools/folderListing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/tempDir.h"

namespace {

using testing_support::TempDir;
using tools::DirPath;

// Leaves the file cursor at its end; a later nextFile gives null until the listing is rewound or
// filled again.
std::vector<std::string> fileNames(tools::FileListing& listing) {
    std::vector<std::string> names;
    while (const tools::FilePath* file = listing.nextFile()) names.push_back(file->fileName());
    return names;
}

// Collects whole paths rather than names, so the trailing slash of a DirPath shows in the result.
std::vector<std::string> folderPaths(tools::FileListing& listing) {
    std::vector<std::string> paths;
    while (const DirPath* folder = listing.nextFolder()) paths.push_back(folder->str());
    return paths;
}

// "*abd" against "abcabd" is there for backtracking: the first "ab" fails at 'c', so the star has
// to stretch over "abc" and try again.
TEST(WildcardTest, WindowsPatternRules) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"a.txt", "*.*", true},
        {"README", "*.*", true},  // no dot, still everything
        {".hidden", "*.*", true},
        {"README", "*", true},
        {"feed.channel", "*.channel", true},
        {"Feed.CHANNEL", "*.channel", true},  // letters ignore case
        {"feed.channel.bak", "*.channel", false},
        {"channel", "*.channel", false},
        {"report.htm", "report.*", true},
        {"report", "report.*", true},
        {"reports", "report.*", false},
        {"a1.txt", "a?.txt", true},
        {"a.txt", "a?.txt", false},  // '?' is exactly one character
        {"a12.txt", "a?.txt", false},
        {"\xC3\xA9.txt", "?.txt", true},  // one character, two bytes
        {"abcabd", "*abd", true},
        {"abcab", "*abd", false},
        {"x", "", false},
        {"aXbXc", "a*b*c", true},
        {"ab", "a**b", true},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::matchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(FindFilesTest, SortedFilesAndFoldersWithCursors) {
    TempDir dir;
    dir.write("b.txt", "");
    dir.write("A.txt", "");
    dir.write(".hidden", "");
    std::filesystem::create_directory(dir.file("sub"));
    tools::FileListing listing;
    // A null pattern lists everything, hidden names included.
    tools::findFiles(DirPath(dir.path()), nullptr, listing);
    // Names sort by byte value: '.' is 0x2E, 'A' is 0x41 and 'b' is 0x62.
    EXPECT_EQ(fileNames(listing), (std::vector<std::string>{".hidden", "A.txt", "b.txt"}));
    EXPECT_EQ(listing.nextFile(), nullptr);  // stays at the end
    // The exact list also shows that "." and ".." are left out.
    EXPECT_EQ(folderPaths(listing), (std::vector<std::string>{dir.path() + "/sub/"}));
    EXPECT_EQ(listing.nextFolder(), nullptr);
    listing.rewind();
    ASSERT_NE(listing.nextFile(), nullptr);
}

// The folder "old.channel" is listed as a folder, not as a file, and the search does not go down
// into it, so "inside.channel" is absent.
TEST(FindFilesTest, PatternsApplyToFoldersToo) {
    TempDir dir;
    dir.write("one.channel", "");
    dir.write("two.CHANNEL", "");
    dir.write("notes.txt", "");
    dir.write("old.channel/inside.channel", "");  // a folder named like the files
    std::filesystem::create_directory(dir.file("plain"));
    tools::FileListing listing;
    tools::findFiles(DirPath(dir.path()), "*.channel", listing);
    EXPECT_EQ(fileNames(listing), (std::vector<std::string>{"one.channel", "two.CHANNEL"}));
    EXPECT_EQ(folderPaths(listing), (std::vector<std::string>{dir.path() + "/old.channel/"}));
}

// Needs a file system that tells upper from lower case; elsewhere the first two writes would hit
// the same file.
TEST(FindFilesTest, NamesDifferingInCaseAreDistinctAndLinksCountAsTheirTargets) {
    TempDir dir;
    dir.write("Feed.channel", "");
    dir.write("feed.channel", "");
    dir.write("target/x", "");
    std::filesystem::create_directory_symlink(dir.file("target"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    tools::FileListing listing;
    tools::findFiles(DirPath(dir.path()), "*", listing);
    // A dangling link has no target to ask and is listed as a file. 'F' sorts before 'd' and 'f'.
    EXPECT_EQ(fileNames(listing), (std::vector<std::string>{"Feed.channel", "dangling", "feed.channel"}));
    // The link is listed under its own path, not that of its target.
    EXPECT_EQ(folderPaths(listing), (std::vector<std::string>{dir.path() + "/link/", dir.path() + "/target/"}));
}

TEST(FindFilesTest, MissingFoldersAndPathPatternsGiveNothing) {
    TempDir dir;
    dir.write("sub/a.txt", "");
    dir.write("b.txt", "");
    tools::FileListing listing;
    for (const char* pattern : {"*.*", "../*", "sub/*.txt", ""}) {
        const std::string folder = std::string(pattern) == "*.*" ? dir.path() + "/missing" : dir.path() + "/sub";
        tools::findFiles(DirPath(folder), pattern, listing);
        EXPECT_EQ(listing.nextFile(), nullptr) << pattern;
        EXPECT_EQ(listing.nextFolder(), nullptr) << pattern;
    }
    // A listing used again starts afresh.
    tools::findFiles(DirPath(dir.path()), "*.txt", listing);
    EXPECT_EQ(fileNames(listing), (std::vector<std::string>{"b.txt"}));
    tools::findFiles(DirPath(dir.path() + "/missing"), "*.txt", listing);
    // The cursor already stood at the end after the previous check, so nextFile could not show
    // that the old entry is gone; files() does.
    EXPECT_TRUE(listing.files().empty());
}

}  // namespace
