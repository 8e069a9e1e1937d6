/*
 * Pins down how INI text becomes sections and keys, and how files reach that parser through a
 * cache. The first three tests hand bytes straight to IniData::parse and look values up with a
 * default. The last one uses a real file and sets its modification time by hand, since the cache
 * goes by that time to decide whether to parse again.
 */
#include "i18n/iniFile.h"

#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using i18n::IniData;

// Section and key names ignore case, the first of several equal keys wins, and a second section of
// the same name is not merged into the first. So First=1 hides FIRST=2, and Later under the
// repeated [strings] gives the default.
TEST(IniFile, ReadsLikeThePrivateProfileReader) {
    const IniData data = IniData::parse(
        "\xEF\xBB\xBF; comment=ignored\r\n"
        "key=before any section\r\n"
        "[Strings]\r\n"
        "  Plain =  value with blanks  \r\n"
        "Double=\"  quoted  \"\r\n"
        "Single='single'\r\n"
        "Mixed=\"mixed'\r\n"
        "Lone=\"\r\n"
        "Empty=\r\n"
        "Equals=a=b\r\n"
        "First=1\r\n"
        "FIRST=2\r\n"
        "no equals sign\r\n"
        "[broken=5\r\n"
        "Percent=%1 of %2\n"  // LF alone ends a line too
        "[ Config ]\n"
        "Type=Rivno LANG file\n"
        "[strings]\n"
        "Later=in a repeated section\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // The marker <default> separates a missing key from an empty value, which reads as an empty
    // string. Quotes are removed only as a matching pair, so Mixed and Lone keep theirs. The line
    // [broken=5 has no closing bracket and is read as key [broken with value 5.
    const Case cases[] = {
        {"Strings", "plain", "value with blanks"},
        {"STRINGS", "PLAIN", "value with blanks"},
        {"Strings", "Double", "  quoted  "},
        {"Strings", "Single", "single"},
        {"Strings", "Mixed", "\"mixed'"},
        {"Strings", "Lone", "\""},
        {"Strings", "Empty", ""},
        {"Strings", "Equals", "a=b"},
        {"Strings", "First", "1"},
        {"Strings", "no equals sign", "<default>"},
        {"Strings", "[broken", "5"},
        {"Strings", "Percent", "%1 of %2"},
        {"Strings", "Later", "<default>"},
        {"Strings", "; comment", "<default>"},
        {"Config", "type", "Rivno LANG file"},
        {"", "key", "<default>"},
        {"Missing", "Plain", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data.get(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
}

TEST(IniFile, TextThatIsNotUtf8IsReadAsWindows1252) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"[S]\nk=caf\xc3\xa9", "caf\xc3\xa9"},                                // UTF-8 stays
        {"[S]\nk=caf\xe9", "caf\xc3\xa9"},                                    // é
        {"[S]\nk=\x80 \x93x\x94", "\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d"},  // € “x”
        {"[S]\nk=\xc0\xaf", "\xc3\x80\xc2\xaf"},                              // an overlong form is no UTF-8
        {"[S]\nk=\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},              // nor is a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(IniData::parse(c.bytes).get("S", "k", ""), c.expected);
    EXPECT_TRUE(i18n::isValidUtf8("\xf0\x9f\x98\x80"));
    EXPECT_FALSE(i18n::isValidUtf8("\xf0\x9f\x98"));
    // These bytes would encode U+110000, just past the last code point U+10FFFF. The sequence
    // checked before it lacks its fourth byte.
    EXPECT_FALSE(i18n::isValidUtf8("\xf4\x90\x80\x80"));
}

TEST(IniFile, MalformedInputGivesDefaults) {
    // The explicit length of 10 keeps the embedded NUL bytes, at which a plain C string would end.
    const std::string inputs[] = {
        "",           "\xEF\xBB\xBF",           "[", "]", "=", "[]\n=\n", std::string("\0\0[S]\0k=v\0", 10), "[S\nk=v",
        "\r\r\r\n\n", std::string(100000, '['),
    };
    for (const std::string& in : inputs) EXPECT_EQ(IniData::parse(in).get("S", "k", "d"), "d");
}

TEST(IniFile, AFileIsParsedOnceAndAgainWhenItsTimeMovesForward) {
    testing_support::TempDir dir;
    const std::string path = dir.write("x.lang", "[S]\nk=one\n");
    // A fixed time makes the test independent of the clock and of the file system's time
    // resolution.
    auto setTime = [&](time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    setTime(1'000'000);
    const auto first = i18n::loadIniFile(path);
    EXPECT_EQ(first->get("S", "k", ""), "one");
    EXPECT_EQ(i18n::loadIniFile(path), first) << "parsed once";

    dir.write("x.lang", "[S]\nk=two\n");  // same size, same time: not read again
    // Writing moved the modification time to the present, so it is set back before the next load.
    setTime(1'000'000);
    EXPECT_EQ(i18n::getProfileString(path, "S", "k", ""), "one");

    setTime(1'000'010);
    EXPECT_EQ(i18n::getProfileString(path, "S", "k", ""), "two");

    std::remove(path.c_str());
    EXPECT_EQ(i18n::getProfileString(path, "S", "k", "gone"), "gone") << "a missing file reads as defaults";
    EXPECT_EQ(i18n::getProfileString(dir.path(), "S", "k", "dir"), "dir");
}
