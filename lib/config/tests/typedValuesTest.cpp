/*
 * Drives the typed getters and setters against an in-memory store, often with a table of texts and
 * expected results. It looks at the raw text through getVal as well as at the value read back, so
 * both the written form and the accepted forms are fixed. A table row overwrites the value of the
 * row before it under the same key. Path macros are registered through free functions and not on a
 * store, so the tests that use them run on a fixture that empties the registry.
 */
#include "config/pathMacros.h"
#include "config/store.h"
#include "config/tests/storeTestSupport.h"
#include "testing/decimalCommaLocale.h"

#include <gtest/gtest.h>

using config::MemoryStore;
using config::StoreSection;

namespace {

// Macros registered by one test would change how the next one abbreviates its paths, so the
// registry is emptied on both sides of a test. Clearing before the test also removes what code
// outside this fixture may have registered.
class PathMacros : public ::testing::Test {
protected:
    void SetUp() override { config::clearPathMacros(); }
    void TearDown() override { config::clearPathMacros(); }
};

using config_test::keyNames;

}  // namespace

// One text is read as four types, and the results may differ: "1e3" is 1 for the integers, which
// stop at the letter, and 1000 for the float. "2.5" likewise gives 2 and 2.5, and ".5" is a number
// for the float alone.
TEST(TypedValues, NumbersReadLikeStreamExtraction) {
    MemoryStore store;
    StoreSection* s = store.getSection("N");
    struct Case {
        const char* text;
        int32_t asInt;
        // The default here is 99, which no text in the table spells, so 99 means that the text was
        // refused: "-3" for its sign, "4294967296" for being one above the largest 32-bit value.
        uint32_t asULong;
        int64_t asInt64;
        // The default is -1. "1e999" is too large for a float and gives the default, although the
        // integer columns read a 1 from the same text.
        float asFloat;
    } cases[] = {
        {" 7", 7, 7, 7, 7.0f},
        {"7 apples", 7, 7, 7, 7.0f},
        {"12abc", 12, 12, 12, 12.0f},
        {"abc", -1, 99, -1, -1.0f},
        {"", -1, 99, -1, -1.0f},
        {"-3", -3, 99, -3, -3.0f},
        {"+4", 4, 4, 4, 4.0f},
        {"2.5", 2, 2, 2, 2.5f},
        {".5", -1, 99, -1, 0.5f},
        {"1e3", 1, 1, 1, 1000.0f},
        {"4294967295", -1, 4294967295u, 4294967295LL, 4294967295.0f},
        {"4294967296", -1, 99, 4294967296LL, 4294967296.0f},
        {"-9223372036854775808", -1, 99, INT64_MIN, -9223372036854775808.0f},
        {"99999999999999999999", -1, 99, -1, 1e20f},
        {"1e999", 1, 1, 1, -1.0f},
        {"inf", -1, 99, -1, -1.0f},
        {"nan", -1, 99, -1, -1.0f},
        {"+-1", -1, 99, -1, -1.0f},
    };
    for (const Case& c : cases) {
        s->setVal("v", c.text);
        EXPECT_EQ(s->getInt("v", -1), c.asInt) << c.text;
        EXPECT_EQ(s->getULong("v", 99), c.asULong) << c.text;
        EXPECT_EQ(s->getInt64("v", -1), c.asInt64) << c.text;
        EXPECT_FLOAT_EQ(s->getFloat("v", -1.0f), c.asFloat) << c.text;
        // Store::getInt parses the value itself instead of calling the section's getInt, so both
        // ways are checked with the same texts.
        EXPECT_EQ(store.getInt("N", "v", -1), c.asInt) << c.text;
        EXPECT_EQ(store.getInt64("N", "v", -1), c.asInt64) << c.text;
    }
    EXPECT_EQ(s->getInt("missing", 5), 5);
    // A section that does not exist behaves like a missing key.
    EXPECT_EQ(store.getULong("Nowhere", "v", 6), 6u);
}

TEST(TypedValues, FlagsAndRanges) {
    MemoryStore store;
    // A flag is read as an integer and is true when that is not zero, so "2" and "-1" count as
    // true. Words such as "true" or "yes" are no numbers and give the default, which is why the
    // two columns differ for them.
    struct Case {
        const char* text;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    } cases[] = {{"1", true, true}, {"2", true, true}, {"-1", true, true}, {"0", false, false},
                 {"true", false, true}, {"yes", false, true}, {"", false, true}};
    for (const Case& c : cases) {
        store.setVal("F", "flag", c.text);
        EXPECT_EQ(store.getBool("F", "flag", false), c.whenDefaultFalse) << c.text;
        EXPECT_EQ(store.getBool("F", "flag", true), c.whenDefaultTrue) << c.text;
    }
    store.setBool("F", "flag", true);
    EXPECT_EQ(store.getVal("F", "flag", false, ""), "1");
    store.setBool("F", "flag", false);
    EXPECT_EQ(store.getVal("F", "flag", false, ""), "0");

    // No "Debug" section exists yet at this point, so this is the built-in default.
    EXPECT_EQ(store.getMaxSavedQueryStrings(), 10);
    struct Range {
        const char* text;
        int32_t expected;
    } ranges[] = {{"0", 10}, {"250", 10}, {"100", 100}, {"1", 1}, {"x", 10}};
    // A value outside 1 to 100 gives the default and is not moved to the nearest limit: "250"
    // reads as 10, not as 100.
    for (const Range& r : ranges) {
        store.setVal("Debug", "MaxSavedQueryStrings", r.text);
        EXPECT_EQ(store.getMaxSavedQueryStrings(), r.expected) << r.text;
        // The section was written as "Debug" and is looked up as "debug": section names are found
        // regardless of letter case. Were it not found, the row with 100 would give 10 and fail.
        EXPECT_EQ(config::getIntInRangeOr(store.findSection("debug"), "MaxSavedQueryStrings", 10, 1, 100), r.expected);
    }
}

TEST(TypedValues, WritingNumbers) {
    MemoryStore store;
    // A precision above zero fixes the digits after the point, so 2.5 with 2 becomes "2.50". Zero
    // means up to six significant digits, with an exponent for large values. -3.75 lies exactly
    // between -3.7 and -3.8 and goes to the even digit.
    struct Case {
        float value;
        int precision;
        const char* text;
    } cases[] = {{2.5f, 2, "2.50"}, {2.5f, 0, "2.5"},  {0.0f, 3, "0"},          {-0.0f, 0, "0"},
                 {1e10f, 0, "1e+10"}, {1234567.0f, 0, "1.23457e+06"}, {0.125f, 1, "0.1"}, {-3.75f, 1, "-3.8"}};
    for (const Case& c : cases) {
        store.setFloat("W", "f", c.value, c.precision);
        EXPECT_EQ(store.getVal("W", "f", false, ""), c.text) << c.value << "/" << c.precision;
    }
    store.setULong("W", "u", 4294967295u);
    store.setInt64("W", "i", INT64_MIN);
    store.setInt("W", "n", -7);
    EXPECT_EQ(store.getVal("W", "u", false, ""), "4294967295");
    EXPECT_EQ(store.getVal("W", "i", false, ""), "-9223372036854775808");
    EXPECT_EQ(store.getVal("W", "n", false, ""), "-7");
    // The key "n" was written to section "W"; the debug getters look in "Debug" and so give the
    // default.
    EXPECT_EQ(store.getDebugInt("n", 3), 3);
    store.setVal("Debug", "Name", "  spaced  ");
    // The raw value keeps its blanks; the debug getter trims them and finds "Name" under "name".
    EXPECT_EQ(store.getDebugString("name"), "spaced");
    EXPECT_EQ(store.getDebugStringOr("missing", "dflt"), "dflt");
    store.setVal("Debug", "Ratio", "0.75");
    EXPECT_FLOAT_EQ(store.getDebugFloat("ratio", 1.0f), 0.75f);
    EXPECT_TRUE(store.getDebugBool("missing", true));
    EXPECT_EQ(store.getDebugULong("missing", 8u), 8u);
}

TEST(TypedValues, StoredNumbersIgnoreTheUsersLocale) {
    const testing_support::DecimalCommaLocale& locale = testing_support::decimalCommaLocale();
    // A machine without a suitable locale cannot show the difference, so the test is skipped with
    // the reason instead of passing emptily.
    if (locale.name.empty()) GTEST_SKIP() << locale.why;
    testing_support::ScopedUserLocale user(locale);
    MemoryStore store;
    store.setFloat("W", "f", 1234.5f, 2);
    store.setFloat("W", "g", 0.75f);
    store.setInt("W", "n", 1234567);
    // Neither a decimal comma nor separators between groups of digits may reach the stored text,
    // or a file written under one locale could not be read under another.
    EXPECT_EQ(store.getVal("W", "f", false, ""), "1234.50");
    EXPECT_EQ(store.getVal("W", "g", false, ""), "0.75");
    EXPECT_EQ(store.getVal("W", "n", false, ""), "1234567");
    EXPECT_FLOAT_EQ(store.getFloat("W", "f", 0), 1234.5f);
    store.setVal("W", "comma", "2,5");
    EXPECT_FLOAT_EQ(store.getFloat("W", "comma", 9), 2.0f);  // the comma ends the number, as in the C locale
    store.save(true);
    // The keys come out in name order, not in the order of writing: "comma" was set last and
    // stands first. Lines end with CR LF.
    EXPECT_EQ(store.savedText(), "[W]\r\ncomma=2,5\r\nf=1234.50\r\ng=0.75\r\nn=1234567\r\n");
}

TEST(TypedValues, ListsInOneValue) {
    MemoryStore store;
    StoreSection* s = store.getSection("L");
    // Pieces are neither trimmed nor dropped: two blanks in a row enclose an empty piece, and a
    // blank at either end adds one there. Quotes have no meaning, so a quoted text is split like
    // any other. An empty value gives no piece at all, not one empty piece.
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a b  c", {"a", "b", "", "c"}},
        {"a ", {"a", ""}},
        {" a", {"", "a"}},
        {"", {}},
        {"\"quoted text\" x", {"\"quoted", "text\"", "x"}},
    };
    for (const Case& c : cases) {
        s->setVal("list", c.text);
        std::vector<std::string> out;
        s->getSplitStringVector("list", ' ', true, out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
    s->setVal("list", "b,a,B,a");
    // The old element "x" has to survive, because the call below passes false for clearing.
    std::vector<std::string> vector{"x"};
    s->getSplitStringVector("list", ',', false, vector);
    EXPECT_EQ(vector, (std::vector<std::string>{"x", "b", "a", "B", "a"}));
    std::set<std::string> set;
    s->getSplitStringSet("list", ',', true, set);
    // The second "a" falls away, while "B" and "b" differ and both stay.
    EXPECT_EQ(set, (std::set<std::string>{"B", "a", "b"}));
    config::NoCaseStringSet noCase;
    store.getSplitStringNoCaseSet("L", "list", ',', true, noCase);
    // Here "b" and "B" are the same element, which leaves two of the four pieces.
    EXPECT_EQ(noCase.size(), 2u);

    store.setJoinedStringVector("L", "joined", {"a", "b,c", ""}, ',');
    // A delimiter inside an element is written as it is. Splitting this text again gives four
    // pieces, "a", "b", "c" and an empty one, where three went in.
    EXPECT_EQ(store.getVal("L", "joined", false, ""), "a,b,c,");
    s->setJoinedStringSet("set", {"z", "a"}, ';');
    // The order is that of the set, not that of the initialiser.
    EXPECT_EQ(s->getVal("set", false, ""), "a;z");
    store.setJoinedStringNoCaseSet("L", "nocase", {"b", "A"}, ' ');
    EXPECT_EQ(store.getVal("L", "nocase", false, ""), "A b");

    // The free forms split at blanks and empty the output first.
    s->setVal("words", "one two");
    std::vector<std::string> words{"stale"};
    config::getSplitStringVectorOr(s, "words", words);
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two"}));
    // Without a section the output is still emptied, so no words of the earlier call remain.
    config::getSplitStringVectorOr(nullptr, "words", words);
    EXPECT_TRUE(words.empty());
}

TEST(TypedValues, NumberedKeys) {
    MemoryStore store;
    store.setAutoSave(true);
    StoreSection* s = store.getSection("Numbered");
    s->setVal("X1", "a");
    s->setVal("X2", "  ");
    s->setVal("X3", "c");
    std::vector<std::string> values;
    s->getNumberedVals("X", values);
    EXPECT_EQ(values, (std::vector<std::string>{"a"}));  // an empty member ends the list

    // Writing removes every old numbered key, also those behind the gap
    // (they would join the new list), and saves once.
    const int saves = store.saveCount();
    s->setNumberedVals("X", {"p", "q"});
    EXPECT_EQ(store.saveCount(), saves + 1);
    EXPECT_EQ(keyNames(s), (std::vector<std::string>{"X1", "X2"}));
    values.clear();
    s->getNumberedVals("X", values);
    EXPECT_EQ(values, (std::vector<std::string>{"p", "q"}));

    for (int i = 1; i <= 5; ++i) s->setVal(std::string("Y") + std::to_string(i), std::string("v") + std::to_string(i));
    // Five old keys give way to two; Y3 to Y5 must go as well, or the reader below would return
    // them too.
    s->setNumberedValSet("Y", {"only", "two"});
    std::set<std::string> set;
    s->getNumberedValSet("Y", set);
    EXPECT_EQ(set, (std::set<std::string>{"only", "two"}));
    EXPECT_FALSE(s->hasKey("Y3"));

    // Numbering starts at 3, and the set's own order decides the numbers, so "A" comes before "b".
    s->setNumberedValNoCaseSet("Z", 3, {"b", "A"});
    EXPECT_EQ(s->getVal("Z3", false, ""), "A");
    EXPECT_EQ(s->getVal("Z4", false, ""), "b");
    // This key continues the list by hand. With trimming off its blanks are part of the element,
    // and the list ends at the absent Z6.
    s->setVal("Z5", " spaced ");
    config::NoCaseStringSet noCase;
    s->getNumberedValNoCaseSet("Z", 3, false, noCase);
    EXPECT_EQ(noCase.count(" spaced "), 1u);

    // The deleting operation itself stops at the first empty value.
    s->setVal("W1", "a");
    s->setVal("W2", "");
    s->setVal("W3", "c");
    s->deleteNumberedKeys("W", 1);
    EXPECT_FALSE(s->hasKey("W1"));
    EXPECT_TRUE(s->hasKey("W3"));

    store.setVal("Channel Filter 1", "FilterName", "a");
    store.setVal("Channel Filter 2", "FilterName", "b");
    store.setVal("Channel Filter 3", "FilterName", " ");
    store.setVal("Channel Filter 4", "FilterName", "d");
    // Sections are deleted in number order up to the first one whose "FilterName" is blank. Number
    // 3 ends the run, so number 4 stays although it has a name.
    store.deleteNumberedSections("Channel Filter ", "FilterName");
    std::vector<std::string> sections;
    store.getSectionNames(sections, false);
    EXPECT_EQ(sections, (std::vector<std::string>{"Channel Filter 3", "Channel Filter 4", "Numbered"}));
}

TEST(TypedValues, StringsUrlsAndSecureStrings) {
    MemoryStore store;
    StoreSection* s = store.getSection("S");
    s->setVal("url", "  http://example.org/feed  ");
    EXPECT_EQ(s->getUrl("url"), "http://example.org/feed");
    EXPECT_EQ(s->getUrl("missing", "http://default/"), "http://default/");
    EXPECT_EQ(s->getUrl("missing"), "");
    store.setVal("Config", "ImageBlacklistUrl", " http://list/ ");
    // The blanks around the address are trimmed on reading, and the stored value wins over the
    // default.
    EXPECT_EQ(store.getImageBlacklistUrl("http://d/"), "http://list/");
    store.setRssChannelUrl("http://channel/");
    EXPECT_EQ(store.getVal("Config", "RssChannelUrl", false, ""), "http://channel/");

    // The value holds bytes outside ASCII, so the round trip also shows that they survive the
    // enciphering.
    s->setSecureString("password", "secret \xE2\x82\xAC");
    const std::string stored = s->getVal("password", false, "");
    EXPECT_EQ(stored.size(), 80u);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(s->getSecureString("password", "d"), "secret \xE2\x82\xAC");
    // An empty string is stored as an empty value and is not enciphered.
    s->setSecureString("password", "");
    EXPECT_EQ(s->getVal("password", false, "x"), "");
    EXPECT_EQ(s->getSecureString("password", "d"), "d");  // empty value: the default
    s->setVal("password", "NOTHEX");
    EXPECT_EQ(s->getSecureString("password", "d"), "");  // present but unreadable
    EXPECT_EQ(config::getSecureStringOr(nullptr, "password", "n"), "n");

    s->setVal("HttpApiToken", "");
    // Presence of the key is what counts; its value is empty here.
    EXPECT_TRUE(config::hasHttpApiToken(s));
    EXPECT_FALSE(config::hasHttpApiToken(nullptr));
    EXPECT_EQ(config::getStringValOr(nullptr, "k", "d"), "d");
    EXPECT_EQ(config::getUrlOr(s, "url"), "http://example.org/feed");
    EXPECT_EQ(config::getInt64Or(nullptr, "k", 5), 5);
    EXPECT_EQ(config::getULongOr(nullptr, "k", 5u), 5u);
    EXPECT_FLOAT_EQ(config::getFloatOr(nullptr, "k", 0.5f), 0.5f);
}

TEST_F(PathMacros, PathsAreWrittenWithMacrosAndKeepTheirLetterCase) {
    // One folder is registered with a slash at its end and the others without; both forms must
    // work.
    config::registerPathMacro(tools::DirPath("/home/Bob/.config/Rivno/"), "USER-DATA");
    config::registerPathMacro(tools::DirPath("/home/Bob/.local/share/Rivno"), "USER-LOCALDATA");
    config::registerPathMacro(tools::DirPath("/opt/Rivno"), "INSTALL-DIR");
    MemoryStore store;
    StoreSection* s = store.getSection("Paths");
    // The stored column is the raw text, readBack what getPath makes of it. Leading blanks and an
    // opening quote stay in front of the macro when stored; on reading the blanks are trimmed and
    // the quote stays. "/opt/Rivno2/x" is not abbreviated, because a folder has to match up to the
    // end of a whole path part.
    struct Case {
        const char* preferred;
        const char* path;
        const char* stored;
        const char* readBack;
    } cases[] = {
        {"USER-DATA", "/home/Bob/.config/Rivno/Channels/My News.channel", "{:USER-DATA:}/Channels/My News.channel",
         "/home/Bob/.config/Rivno/Channels/My News.channel"},
        {nullptr, "/opt/Rivno/Resources/x.xsl", "{:INSTALL-DIR:}/Resources/x.xsl", "/opt/Rivno/Resources/x.xsl"},
        {nullptr, "/home/Bob/.config/Rivno", "{:USER-DATA:}", "/home/Bob/.config/Rivno"},
        {nullptr, "  \"/opt/Rivno/bin/tool\" --x", "  \"{:INSTALL-DIR:}/bin/tool\" --x", "\"/opt/Rivno/bin/tool\" --x"},
        // Letter case counts in paths here; near misses stay as they are.
        {nullptr, "/home/bob/.config/rivno/x", "/home/bob/.config/rivno/x", "/home/bob/.config/rivno/x"},
        {nullptr, "/opt/Rivno2/x", "/opt/Rivno2/x", "/opt/Rivno2/x"},
        {nullptr, "relative/path", "relative/path", "relative/path"},
    };
    for (const Case& c : cases) {
        s->setPath(c.preferred, "p", tools::Path(c.path));
        EXPECT_EQ(s->getVal("p", false, ""), c.stored) << c.path;
        EXPECT_EQ(s->getPath("p", tools::Path()).str(), c.readBack) << c.path;
    }
    // Values written on the other system, and unknown macros.
    s->setVal("p", "{:user-data:}\\Channels\\x.channel");
    // The macro name matches in lower case, and the backslashes become slashes.
    EXPECT_EQ(s->getPath("p", tools::Path()).str(), "/home/Bob/.config/Rivno/Channels/x.channel");
    s->setVal("p", "{:NOT-THERE:}/x");
    // A macro that is not registered stays in the path as text, rather than giving the default.
    EXPECT_EQ(s->getPath("p", tools::Path()).str(), "{:NOT-THERE:}/x");
    s->setVal("p", "  ");
    EXPECT_EQ(s->getPath("p", tools::Path("/default")).str(), "/default");

    std::string out;
    // Blanks before the macro are skipped, but other text before it makes the expansion fail, as
    // the "x" below shows.
    EXPECT_TRUE(config::expandMacroPath("  {:INSTALL-DIR:}/a", out));
    EXPECT_EQ(out, "/opt/Rivno/a");
    EXPECT_FALSE(config::expandMacroPath("x{:INSTALL-DIR:}/a", out));
    EXPECT_FALSE(config::expandMacroPath("{:}", out));
    std::string userData = "/home/Bob/.config/Rivno/config.ini";
    EXPECT_TRUE(config::makeUserDataMacroPath(userData));
    EXPECT_EQ(userData, "{:USER-DATA:}/config.ini");
    EXPECT_EQ(config::getPathMacroFolder("user-data").str(), "/home/Bob/.config/Rivno/");

    // Store::setPath prefers the user data macro. This path lies outside that folder, so the macro
    // of the folder that does contain it is used.
    store.setPath("Paths", "viaStore", tools::Path("/home/Bob/.local/share/Rivno/archive.db"));
    EXPECT_EQ(store.getVal("Paths", "viaStore", false, ""), "{:USER-LOCALDATA:}/archive.db");
    EXPECT_EQ(store.getPath("Paths", "viaStore", tools::Path()).str(), "/home/Bob/.local/share/Rivno/archive.db");
}

TEST_F(PathMacros, EqualAndNestedFoldersChooseTheRightMacro) {
    config::registerPathMacro(tools::DirPath("/p/Users/portable"), "USER-DATA");
    config::registerPathMacro(tools::DirPath("/p/Users/portable"), "USER-LOCALDATA");
    // This folder contains the other two, so it matches the same file. Without a usable preference
    // the longer folder has to win.
    config::registerPathMacro(tools::DirPath("/p"), "INSTALL-DIR");
    struct Case {
        const char* preferred;
        const char* expected;
    } cases[] = {
        {"USER-LOCALDATA", "{:USER-LOCALDATA:}/a.db"},
        {"USER-DATA", "{:USER-DATA:}/a.db"},
        {nullptr, "{:USER-DATA:}/a.db"},           // equal folders: the first in name order
        {"INSTALL-DIR", "{:INSTALL-DIR:}/Users/portable/a.db"},  // the preferred one matches too
        {"USER-OUTPUT", "{:USER-DATA:}/a.db"},     // not registered: the longest folder
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(config::makeMacroPath(c.preferred, out, "/p/Users/portable/a.db"));
        EXPECT_EQ(out, c.expected) << (c.preferred ? c.preferred : "none");
    }
    // On failure the output must be left alone.
    std::string out = "untouched";
    EXPECT_FALSE(config::makeMacroPath(nullptr, out, "/elsewhere/a.db"));
    EXPECT_EQ(out, "untouched");
}

TEST_F(PathMacros, TheStringCheckFindsPathsReadAsStrings) {
    config::registerPathMacro(tools::DirPath("/data"), "USER-DATA");
    MemoryStore store;
    StoreSection* s = store.getSection("S");
    // A flagged value comes back with a warning text in front of it. "C:" names a drive without a
    // path after it and is not flagged.
    struct Case {
        const char* value;
        bool flagged;
    } cases[] = {{"{:USER-DATA:}/x", true}, {"C:\\Program Files\\x", true}, {"/etc/passwd", true},
                 {"\\\\server\\share", true}, {"plain text", false}, {"", false}, {"C:", false}};
    config::setCheckStringValsForPaths(true);
    for (const Case& c : cases) {
        s->setVal("v", c.value);
        EXPECT_EQ(s->getString("v", ""), c.flagged ? std::string("Unexpected file path: ") + c.value : c.value)
            << c.value;
        // A value that starts with a macro is flagged but is not itself an absolute path, hence
        // the exception for the brace.
        EXPECT_EQ(config::isAbsolutePath(c.value), c.flagged && c.value[0] != '{') << c.value;
    }
    // The default text goes through the same check as a stored value.
    EXPECT_EQ(s->getString("missing", "/default/path"), "Unexpected file path: /default/path");
    // The switch is not tied to a store, and the fixture clears the macros alone, so the test has
    // to turn it off itself.
    config::setCheckStringValsForPaths(false);
    s->setVal("v", "{:USER-DATA:}/x");
    EXPECT_EQ(s->getString("v", ""), "{:USER-DATA:}/x");
}

TEST_F(PathMacros, NumberedPaths) {
    config::registerPathMacro(tools::DirPath("/home/u/.config/rivno"), "USER-DATA");
    config::registerPathMacro(tools::DirPath("/home/u/.local/share/rivno"), "USER-LOCALDATA");
    MemoryStore store;
    StoreSection* s = store.getSection("Metadata Modules");
    // The list form prefers the user data macro and the set form below the local data macro. A
    // path under no registered folder is stored in full.
    s->setNumberedPaths("MetadataModule-", {tools::Path("/home/u/.config/rivno/a.mm"), tools::Path("/other/b.mm")});
    EXPECT_EQ(s->getVal("MetadataModule-1", false, ""), "{:USER-DATA:}/a.mm");
    EXPECT_EQ(s->getVal("MetadataModule-2", false, ""), "/other/b.mm");
    std::vector<tools::Path> paths;
    s->getNumberedPaths("MetadataModule-", paths);
    // Ends the test on a wrong size, because the next line indexes the vector.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].str(), "/home/u/.config/rivno/a.mm");

    s->setNumberedPathSet("Xslt-", {tools::Path("/home/u/.local/share/rivno/t.xsl")});
    EXPECT_EQ(s->getVal("Xslt-1", false, ""), "{:USER-LOCALDATA:}/t.xsl");
    std::set<tools::Path> set;
    s->getNumberedPathSet("Xslt-", set);
    EXPECT_EQ(set.size(), 1u);
}
