/*
 * Tests the parsing and comparing of version numbers, and the lookup of version details for a
 * file. The lookup answers only for the running program, whose details come from constants built
 * into it, and returns false for other files. Which file counts as the program can be changed for
 * the whole process, and the last test does that and undoes it.
 */
#include "win32tools/versionInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "i18n/language.h"
#include "i18n/programFile.h"
#include "rivno/version.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"

namespace {

// A version is two or three plain numbers joined by dots, with nothing before, between or after
// them. A missing third number reads as 0, so "3.4" gives 3, 4, 0.
TEST(VersionInfo, ParseVersion) {
    struct Case {
        const char* text;
        bool valid;
        int32_t major, minor, patch;
    };
    // The last two rows mark the range: 2147483647 is the largest value of int32_t and is
    // accepted, while 99999999999 does not fit and makes the whole text invalid.
    const Case cases[] = {
        {"3.4", true, 3, 4, 0},
        {"3.4.1", true, 3, 4, 1},
        {"0.0.0", true, 0, 0, 0},
        {"10.20.30", true, 10, 20, 30},
        {"3", false, 0, 0, 0},
        {"3.", false, 0, 0, 0},
        {"3.4.", false, 0, 0, 0},
        {"3.4.1.0", false, 0, 0, 0},
        {"v3.4", false, 0, 0, 0},
        {"3.4 ", false, 0, 0, 0},
        {" 3.4", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"3..4", false, 0, 0, 0},
        {"3.-4", false, 0, 0, 0},
        {"99999999999.1", false, 0, 0, 0},
        {"2147483647.0.2147483647", true, 2147483647, 0, 2147483647},
    };
    for (const Case& c : cases) {
        // No valid version gives -1, so it shows whether a failed parse wrote to its outputs.
        int32_t major = -1, minor = -1, patch = -1;
        EXPECT_EQ(win32tools::parseVersion(c.text, major, minor, patch), c.valid) << c.text;
        EXPECT_EQ(win32tools::isValidVersion(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(major, c.major) << c.text;
            EXPECT_EQ(minor, c.minor) << c.text;
            EXPECT_EQ(patch, c.patch) << c.text;
        } else {
            EXPECT_EQ(major, -1) << "outputs change only on success: " << c.text;
        }
    }
}

TEST(VersionInfo, CompareVersionsByNumber) {
    struct Case {
        const char *a, *b;
        int result;
    };
    // Parts are compared as numbers, so 3.10 is above 3.9 although it sorts lower as text. A
    // missing patch equals 0.
    const Case cases[] = {
        {"3.10", "3.9", 1}, {"3.4", "3.4.0", 0}, {"3.4.1", "3.4.2", -1}, {"4.0", "3.99.99", 1}, {"1.2.3", "1.2.3", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(win32tools::compareVersions(c.a, c.b), c.result) << c.a << " " << c.b;
        // Swapping the two sides must flip the sign.
        EXPECT_EQ(win32tools::compareVersions(c.b, c.a), -c.result) << c.b << " " << c.a;
    }
}

TEST(VersionInfo, OwnProgramOnly) {
    std::string description = "x", version = "x", company = "x";
    EXPECT_TRUE(win32tools::getExeVersionInfo(&description, &version, &company));
    EXPECT_EQ(description, rivno::kFileDescription);
    EXPECT_EQ(version, rivno::kVersion);
    EXPECT_EQ(company, rivno::kCompanyName);
    EXPECT_TRUE(win32tools::isValidVersion(version));
    // Each output is optional, and a null pointer just skips it.
    EXPECT_TRUE(win32tools::getExeVersionInfo(nullptr, nullptr, nullptr));

    // Another name of the same file is still the program; any other file
    // carries nothing.
    testing_support::TempDir dir;
    const std::string link = dir.file("alias");
    // The link has another path but leads to the same file, so comparing path texts alone would
    // not recognise it.
    ASSERT_EQ(::symlink(tools::getModuleFilePath().str().c_str(), link.c_str()), 0);
    version.clear();
    EXPECT_TRUE(win32tools::getVersionInfo(&version, nullptr, tools::Path(link), nullptr));
    EXPECT_EQ(version, rivno::kVersion);

    std::string untouched = "kept";
    // On failure the outputs keep their old text, both for a file that exists and for one that is
    // missing.
    EXPECT_FALSE(win32tools::getVersionInfo(&untouched, &untouched, tools::Path(dir.write("other", "x")), &untouched));
    EXPECT_FALSE(win32tools::getVersionInfo(&untouched, nullptr, tools::Path(dir.file("missing")), nullptr));
    EXPECT_EQ(untouched, "kept");
}

// A program that runs in another's place (the headless program for
// bin/rivno) is that program: its file, its folders, its version.
TEST(VersionInfo, AProgramInAnothersPlaceIsThatOne) {
    // Read before the switch below, since afterwards the same call returns the other path.
    const std::string ownFile = tools::getModuleFilePath().str();
    testing_support::TempDir dir;
    const std::string other = dir.write("bin/rivno", "x");
    i18n::setProgramFilePath(other);
    EXPECT_EQ(tools::getModuleFilePath().str(), other);
    EXPECT_EQ(i18n::getModuleFilePath(i18n::programModuleHandle()), other);
    const std::vector<std::string> folders = i18n::getBundleFolders();
    // The test for an empty list comes first, because front() may not be called on one. The first
    // folder must be that of the replaced program, ending in a slash.
    EXPECT_FALSE(folders.empty() || folders.front() != dir.path() + "/bin/")
        << (folders.empty() ? "" : folders.front());
    std::string version;
    EXPECT_TRUE(win32tools::getVersionInfo(&version, nullptr, tools::Path(other), nullptr));
    EXPECT_EQ(version, rivno::kVersion);
    // The file that really runs no longer counts as the program once another has taken its place.
    EXPECT_FALSE(win32tools::getVersionInfo(&version, nullptr, tools::Path(ownFile), nullptr));
    // The replaced path is global, so it is reset here for the tests that follow; the next line
    // confirms that the real path is back.
    i18n::internal::resetLanguageSettings();
    EXPECT_EQ(tools::getModuleFilePath().str(), ownFile);
}

}  // namespace
