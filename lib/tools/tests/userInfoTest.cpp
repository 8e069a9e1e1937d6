/*
 * Checks helpers for the current user's name, environment variables, and lists of file extensions
 * and MIME types. The account and environment tests work on the real process, while the others run
 * tables of strings through the functions. Several functions return a success flag and deliver
 * their result through a reference, and the tests also look at what that reference holds when the
 * flag is false or nothing was found.
 */
#include "tools/userInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The expected name belongs to the effective user ID, which can differ from the real one when a
// process runs with another user's rights. The session lookup is expected to report failure here.
TEST(UserNameTest, TheAccountOfTheProcess) {
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(tools::getWindowsUserName(false), entry->pw_name);
    std::string name;
    EXPECT_FALSE(tools::getSessionUserName(name));
}

// Works in place and swaps one character for one, so the length stays the same. Both kinds of
// slash become '_', while ':', '?' and '*' become '#': "x\y?z*" turns into "x_y#z#".
TEST(UserNameTest, SanitisedForUseAsAFolderName) {
    struct Case {
        std::string name;
        std::string sanitised;
    } cases[] = {
        {"a/b:c", "a_b#c"},
        {"x\\y?z*", "x_y#z#"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        tools::sanitiseUserName(name);
        EXPECT_EQ(name, c.sanitised);
    }
}

TEST(EnvironmentVariableTest, UnsetLongAndInvalidNames) {
    const std::string name = "RIVNO_TEST_VARIABLE";
    ::unsetenv(name.c_str());
    std::string value = "old";
    // An unset variable is no error: the call succeeds and empties the value, so a caller cannot
    // tell it from a variable set to an empty string.
    EXPECT_TRUE(tools::getEnvironmentVariable(name, value));
    EXPECT_EQ(value, "");

    // Long enough to show that the value is not cut to a small fixed size.
    const std::string longValue(5000, 'v');
    ::setenv(name.c_str(), longValue.c_str(), 1);
    EXPECT_TRUE(tools::getEnvironmentVariable(name, value));
    EXPECT_EQ(value, longValue);
    ::setenv(name.c_str(), "Grüße", 1);
    EXPECT_TRUE(tools::getEnvironmentVariable(name, value));
    EXPECT_EQ(value, "Grüße");
    ::unsetenv(name.c_str());

    // These names can't exist in the environment: empty, containing '=', or containing a NUL. The
    // explicit length 6 keeps the NUL and the X in the string; without it the name would end as
    // the ordinary "PATH".
    for (const std::string& bad : {std::string(), std::string("A=B"), std::string("PATH\0X", 6)}) {
        EXPECT_FALSE(tools::getEnvironmentVariable(bad, value)) << bad;
    }
}

// Commas, semicolons and spaces separate words, and a run of them counts as one separator. A
// single bad word rejects the whole list: for "mp3,tar.gz" not even mp3 is stored. Input without
// words is valid and empties the list.
TEST(FileTypeListTest, ParsesOrLeavesTheListAlone) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> words;
    } cases[] = {
        {"mp3, .ogg;audio/mpeg  video/x-ms-wmv", true, {"mp3", ".ogg", "audio/mpeg", "video/x-ms-wmv"}},
        {"", true, {}},
        {" ,; ", true, {}},
        {"application/vnd.ms-asf", true, {"application/vnd.ms-asf"}},
        {"mp3,tar.gz", false, {"unchanged"}},
        {"audio/*", false, {"unchanged"}},
        {"\"mp3\"", false, {"unchanged"}},  // quotes are ordinary characters
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"unchanged"};
        EXPECT_EQ(tools::parseFileTypeList(c.text, words), c.ok) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
}

// An extension is ASCII letters and digits after at most one dot. A MIME type needs exactly one
// slash with something on both sides, and takes dots and hyphens but no spaces or wildcards.
TEST(FileTypeListTest, ExtensionAndMimeTypeSyntax) {
    struct Case {
        std::string word;
        bool extension;
        bool mimeType;
    } cases[] = {
        {"mp3", true, false},        {".MP3", true, false},
        {"m4a", true, false},        {".", false, false},
        {"", false, false},          {"tar.gz", false, false},
        {"x-y", false, false},       {"..mp3", false, false},
        {"\xC3\xA9t\xC3\xA9", false, false},  // letters beyond ASCII do not count
        {"audio/mpeg", false, true}, {"application/vnd.ms-asf", false, true},
        {"audio/", false, false},    {"/mpeg", false, false},
        {"a/b/c", false, false},     {"audio/*", false, false},
        {"audio/mp 3", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::isValidExtension(c.word), c.extension) << c.word;
        EXPECT_EQ(tools::isValidMimeType(c.word), c.mimeType) << c.word;
    }
}

// Extensions are tested with their dot and compared as a whole, ignoring case, so ".mp3x" is
// neither. Being a valid extension is not enough: ".ogg" is not counted as audio. The ".mpeg"
// extension is video, although the MIME type audio/mpeg is audio.
TEST(FileTypeListTest, AudioAndVideoTests) {
    struct Case {
        std::string what;
        bool audio;
        bool video;
    } cases[] = {
        {".MP3", true, false},       {".wma", true, false},         {"Audio/Mpeg", true, false},
        {".ogg", false, false},      {"audio", false, false},       {".mpeg", false, true},
        {".AVI", false, true},       {".wmv", false, true},         {"video/mp4", false, true},
        {".mp3x", false, false},     {"", false, false},            {".audio/mpeg", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::isAudioFile(c.what), c.audio) << c.what;
        EXPECT_EQ(tools::isVideoFile(c.what), c.video) << c.what;
    }
}

TEST(FileTypeListTest, JoinAndCaseInsensitiveMembership) {
    EXPECT_EQ(tools::joinWithSpaces({"mp3", "ogg", "audio/mpeg"}), "mp3 ogg audio/mpeg");
    EXPECT_EQ(tools::joinWithSpaces({}), "");
    EXPECT_EQ(tools::joinWithSpaces({"one"}), "one");
    const std::vector<std::string> list{"mp3", "ogg"};
    EXPECT_TRUE(tools::containsNoCase("MP3", list));
    EXPECT_FALSE(tools::containsNoCase("", list));
    EXPECT_FALSE(tools::containsNoCase("mp", list));
    // An empty string is never a member, even of a list that holds one.
    EXPECT_FALSE(tools::containsNoCase("", {""}));
}

}  // namespace
