#include "admin/kywdmap/keywordMap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The administration program's table, with a bare keyword and a number
// assignment added so that every kind is parsed.
struct Holders {
    CAssignmentArg configFilename;
    CSwitchArg autoRunUpgradeScript, autoOptimize, autoRebuildIndex, deleteAllUsers, startOnExit;
    CBareArg verbose;
    CNumberArg count;
};

// Turns reported errors into strings that a test can compare. The text goes through errorText, so
// the expected lines below hold the final wording and not a code. Nothing here clears the lines:
// after two parses they hold the errors of both.
class RecordingMap : public CKeywordMap {
public:
    using CKeywordMap::CKeywordMap;
    void reportError(int code, const std::string& text) override { lines.push_back(errorText(code, text)); }
    std::vector<std::string> lines;
};

class KeywordMapTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared. The table takes addresses inside h, and
    // the map is built on the table, so these three must keep their order.
    Holders h;
    // The bound counts eight keywords and the closing row of zero and nulls, which marks the end
    // for a map that gets no length. The row order is also the order of the listing checked in the
    // last test.
    const KeywordEntry table[9] = {
        {kKeywordAssignment, "ConfigFilename", &h.configFilename, "Configuration file."},
        {kKeywordSwitch, "AutoRunUpgradeScript", &h.autoRunUpgradeScript, "Run the upgrade script."},
        {kKeywordSwitch, "AutoOptimize", &h.autoOptimize, "Optimize."},
        {kKeywordSwitch, "AutoRebuildIndex", &h.autoRebuildIndex, "Rebuild the index."},
        {kKeywordSwitch, "DeleteAllUsers", &h.deleteAllUsers, "Delete all users."},
        {kKeywordSwitch, "StartRivnoOnExit", &h.startOnExit, "Start Rivno on exit."},
        {kKeywordBare, "Verbose", &h.verbose, "Talk more."},
        {kKeywordNumber, "Count", &h.count, "How many."},
        {0, nullptr, nullptr, nullptr},
    };
    RecordingMap map{table};
};

TEST(KeywordMatching, UpperCaseAndOtherCharactersMustAppearInOrder) {
    struct Case {
        const char* keyword;
        const char* text;
        bool matches;
    } cases[] = {
        {"AutoRebuildIndex", "autorebuildindex", true},
        {"AutoRebuildIndex", "ARI", true},
        {"AutoRebuildIndex", "AutoRebIdx", true},
        {"AutoRebuildIndex", "AUTOREBUILDINDEX", true},
        {"AutoRebuildIndex", "Auto", false},
        {"AutoRebuildIndex", "AI", false},
        // The first word whole is not the keyword, although its "o" could
        // stand for the "O" of the next word; the capitals alone are.
        {"AutoOptimize", "Auto", false},
        {"AutoOptimize", "auto", false},
        {"AutoOptimize", "AO", true},
        {"AutoOptimize", "ao", true},
        {"AutoOptimize", "AutoO", true},
        {"AutoOptimize", "Aut", false},
        {"StartRivnoOnExit", "Start", false},
        {"StartRivnoOnExit", "StartRivno", false},
        {"StartRivnoOnExit", "SRivnoOE", true},
        {"AutoRebuildIndex", "VOV", false},
        {"AutoRebuildIndex", "autorebuildindexx", false},
        {"NoADMIN", "NoADMIN", true},
        {"NoADMIN", "NADMIN", true},
        {"NoADMIN", "NoADMN", false},
        {"Auto2", "A2", true},
        {"Auto2", "A", false},
        {"From", "FROM", true},
        {"To", "to", true},
        {"lower", "", true},
        {"Lower", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keywordMatches(c.keyword, c.text), c.matches) << c.keyword << " / " << c.text;
}

TEST_F(KeywordMapTest, SwitchesAndHelpRequests) {
    struct Case {
        const char* line;
        bool ok;
        bool help;
        std::vector<std::string> errors;
    } cases[] = {
        {"/?", true, true, {}},
        {"-h", true, true, {}},
        {"+HELP", true, true, {}},
        {"/HELPME", false, false, {"Unknown keyword: /HELPME"}},
        {"--help", true, true, {}},
        {"--HELP", true, true, {}},
        {"--h", false, false, {"Unknown keyword: --h"}},
        {"/Auto", false, false, {"Unknown keyword: /Auto"}},
        {"+auto", false, false, {"Unknown keyword: +auto"}},
        {"/Axe", false, false, {"Unknown keyword: /Axe"}},
        {"AutoOptimize",
         false,
         false,
         {"Keyword is being used incorrectly: AutoOptimize", "Unknown keyword: AutoOptimize"}},
        {"/nothing +AO", false, false, {"Unknown keyword: /nothing"}},
    };
    for (const Case& c : cases) {
        map.lines.clear();
        EXPECT_EQ(map.parseCommandLine(c.line), c.ok) << c.line;
        EXPECT_EQ(map.helpRequested, c.help) << c.line;
        EXPECT_EQ(map.lines, c.errors) << c.line;
    }
    // The token after the bad one was still taken.
    EXPECT_TRUE(h.autoOptimize.on);
}

// The signs + and / turn a switch on and - turns it off, but all three mark it present. After
// -DAU, present is true and on is false, which tells it from a switch that was not named at all.
TEST_F(KeywordMapTest, PrefixChoosesTheSwitchState) {
    EXPECT_TRUE(map.parseCommandLine("+AutoOptimize /autorebuildindex -DAU"));
    EXPECT_TRUE(h.autoOptimize.present && h.autoOptimize.on);
    EXPECT_TRUE(h.autoRebuildIndex.present && h.autoRebuildIndex.on);
    EXPECT_TRUE(h.deleteAllUsers.present);
    EXPECT_FALSE(h.deleteAllUsers.on);
    EXPECT_FALSE(h.startOnExit.present);

    // The holders still carry the first parse, where this switch was on, so this checks that a
    // later token overrides it.
    EXPECT_TRUE(map.parseCommandLine("-AO"));
    EXPECT_TRUE(h.autoOptimize.present);
    EXPECT_FALSE(h.autoOptimize.on);
    EXPECT_TRUE(map.lines.empty());
}

// The value keeps the text without its enclosing quotes, while the items are that text cut at
// commas and semicolons. "a, b;c" gives a, b and c, the blank before b being dropped; in
// 'x,y',"z;w " the quoted separators and the blank do not count, so two items remain. A comma at
// the end adds an empty item.
TEST_F(KeywordMapTest, AssignmentValuesAndItems) {
    struct Case {
        const char* line;
        bool asArgument;  // one argument as the system passes it, else a command line
        const char* value;
        std::vector<std::string> items;
    } cases[] = {
        {R"(ConfigFilename="a b/c.ini")", false, "a b/c.ini", {"a b/c.ini"}},
        {"ConfigFilename=", false, "", {}},
        {"ConfigFilename=   ", true, "   ", {""}},
        {"CF=a, b;c", true, "a, b;c", {"a", "b", "c"}},
        {"CF=a,", false, "a,", {"a", ""}},
        {R"(CF='x,y',"z;w ")", false, "x,y,z;w ", {"x,y", "z;w "}},
        {R"(CF="it's")", false, "it's", {"it's"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.asArgument ? map.parseArguments({c.line}) : map.parseCommandLine(c.line)) << c.line;
        EXPECT_TRUE(h.configFilename.present);
        // An empty assignment gives an empty string, and null is kept for a holder with no value.
        // The test must stop here on null, as the next line builds a string from it.
        ASSERT_NE(h.configFilename.getValue(), nullptr);
        EXPECT_EQ(std::string(h.configFilename.getValue()), c.value) << c.line;
        std::vector<std::string> items;
        for (int i = 0; i < h.configFilename.getItemCount(); ++i) items.emplace_back(h.configFilename.getItem(i));
        EXPECT_EQ(items, c.items) << c.line;
        // An index just past the last item gives null and is not an error.
        EXPECT_EQ(h.configFilename.getItem(h.configFilename.getItemCount()), nullptr);
    }
    // A second assignment replaces the first; reset empties the holder.
    ASSERT_TRUE(map.parseCommandLine("ConfigFilename=one ConfigFilename=two"));
    EXPECT_STREQ(h.configFilename.getValue(), "two");
    h.configFilename.reset();
    EXPECT_FALSE(h.configFilename.present);
    EXPECT_EQ(h.configFilename.getValue(), nullptr);
    EXPECT_EQ(h.configFilename.getItemCount(), 0);
}

// In an argument that is already split, a lone apostrophe opens no quote and a blank ends no
// token. An empty argument is not skipped: it is reported as an unknown keyword with nothing after
// the colon.
TEST_F(KeywordMapTest, ArgumentsAlreadySplitKeepTheirQuotesAndBlanks) {
    ASSERT_TRUE(map.parseArguments({"ConfigFilename=/tmp/it's here", "+SROE", "Verbose"}));
    EXPECT_STREQ(h.configFilename.getValue(), "/tmp/it's here");
    EXPECT_TRUE(h.startOnExit.on);
    EXPECT_TRUE(h.verbose.present);
    EXPECT_FALSE(map.parseArguments({""}));
    EXPECT_EQ(map.lines, std::vector<std::string>{"Unknown keyword: "});
}

// The prefix chooses the base: 0x1F is 31 and 017 is 1*8+7 = 15, so 09 is refused because 9 is no
// octal digit. 0xFFFFFFFF still fits 32 bits and comes out as -1, while 99999999999 does not fit.
TEST_F(KeywordMapTest, NumberAssignments) {
    struct Case {
        const char* value;
        bool ok;
        int number;
    } cases[] = {
        {"0x1F", true, 31}, {"017", true, 15},  {"-12", true, -12},       {"+7", true, 7},
        {"", true, 0},      {"0", true, 0},     {"0xFFFFFFFF", true, -1}, {"99999999999", false, 0},
        {"09", false, 0},   {"12a", false, 0},  {"0x", true, 0},          {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        map.lines.clear();
        // Without the reset, present would still be true from an earlier good row and hide a
        // refused value.
        h.count.reset();
        EXPECT_EQ(map.parseArguments({std::string("Count=") + c.value}), c.ok) << c.value;
        EXPECT_EQ(h.count.present, c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(h.count.number, c.number) << c.value;
        } else {
            EXPECT_EQ(map.lines, std::vector<std::string>{std::string("Invalid numeric value: ") + c.value});
        }
    }
}

TEST_F(KeywordMapTest, UnknownTokensAreCollectedWhenAsked) {
    map.collectUnknown = true;
    EXPECT_FALSE(map.parseCommandLine("/foo bar +AO x=1"));
    // Collected tokens leave no error line, but the unknown assignment x=1 is not collected and is
    // still reported.
    EXPECT_EQ(map.unknownTokens, (std::vector<std::string>{"/foo", "bar"}));
    EXPECT_TRUE(h.autoOptimize.on);
    EXPECT_EQ(map.lines, std::vector<std::string>{"Unknown keyword: x=1"});
    // Each parse starts a fresh collection.
    EXPECT_TRUE(map.parseCommandLine(nullptr));
    EXPECT_TRUE(map.unknownTokens.empty());
}

// Both rows match Alpha, and the first one decides: its holder is not a switch, so the parse
// reports the table error and then the unknown token, without trying the good row behind it.
TEST(KeywordMapTable, HolderOfAnotherKindStopsTheSearch) {
    CAssignmentArg wrong;
    CSwitchArg right;
    const KeywordEntry table[] = {
        {kKeywordSwitch, "Alpha", &wrong, ""},
        {kKeywordSwitch, "Alpha", &right, ""},
        {0, nullptr, nullptr, nullptr},
    };
    RecordingMap map(table);
    EXPECT_FALSE(map.parseCommandLine("+Alpha"));
    EXPECT_EQ(map.lines, (std::vector<std::string>{"Keyword type error in keyword map for keyword: Alpha",
                                                   "Unknown keyword: +Alpha"}));
    EXPECT_FALSE(right.present);
}

TEST(KeywordMapErrors, LinesOfEveryCode) {
    EXPECT_EQ(CKeywordMap::errorText(0, "x"), "Unknown keyword: x");
    EXPECT_EQ(CKeywordMap::errorText(1, "x"), "Unknown keyword type: x");
    EXPECT_EQ(CKeywordMap::errorText(2, "x"), "Keyword is being used incorrectly: x");
    EXPECT_EQ(CKeywordMap::errorText(3, "x"), "Keyword type error in keyword map for keyword: x");
    EXPECT_EQ(CKeywordMap::errorText(4, "x"), "Invalid numeric value: x");
    // A code outside 0 to 4 shows its number in place of the text.
    EXPECT_EQ(CKeywordMap::errorText(7, "x"), "Unknown CKeywordMap error code: 7");
}

TEST_F(KeywordMapTest, ListingInUsageAndValueMode) {
    ASSERT_TRUE(map.parseCommandLine("CF=\"a b\",c +AO Verbose Count=0x10"));
    std::ostringstream usage;
    map.listArguments(usage, "    ", true);
    EXPECT_EQ(usage.str(),
              "    ConfigFilename=         Configuration file.\n"
              "    /AutoRunUpgradeScript   Run the upgrade script.\n"
              "    /AutoOptimize           Optimize.\n"
              "    /AutoRebuildIndex       Rebuild the index.\n"
              "    /DeleteAllUsers         Delete all users.\n"
              "    /StartRivnoOnExit       Start Rivno on exit.\n"
              "    Verbose                 Talk more.\n"
              "    Count=                  How many.\n");
    std::ostringstream values;
    map.listArguments(values, "", false);
    EXPECT_EQ(values.str(),
              "ConfigFilename         \"a b\" \"c\" \n"
              "AutoRunUpgradeScript   OFF\n"
              "AutoOptimize           ON\n"
              "AutoRebuildIndex       OFF\n"
              "DeleteAllUsers         OFF\n"
              "StartRivnoOnExit       OFF\n"
              "Verbose                <present>\n"
              "Count                  16\n");
}

}  // namespace
