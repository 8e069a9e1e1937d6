/*
 * Checks how parameter definitions are read from numbered INI sections and how values are then
 * saved and loaded by them. Type names and choice lists are parsed first on their own, then as
 * part of whole sections. A definition decides what happens to its value: trimming, turning into
 * "0" or "1", a default, or enciphering. Values therefore make the round trip through a memory
 * store with the same definitions on both sides.
 */
#include "channels/exception.h"
#include "channels/parameterDefinition.h"
#include "channels/tests/channelTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace channels {
namespace {

using channels_test::storeFrom;

TEST(ParameterDefinitionTest, TypeNamesGiveCodesAndMasking) {
    struct Case {
        const char* text;
        int32_t code;
        bool masked;
    };
    // Names match in any case. A single leading asterisk asks for masking and is taken off before
    // the lookup, so "**string" leaves "*string", which is unknown. Masking is reported even when
    // the type is not: "*" gives -1 and true.
    const Case cases[] = {
        {"*string", kParamTypeString, true}, {"Password", kParamTypePassword, true},
        {"INTEGER", kParamTypeInt, false},   {"int", kParamTypeInt, false},
        {"Boolean", kParamTypeBool, false},  {"*bool", kParamTypeBool, true},
        {"double", kParamTypeDouble, false}, {"FILE", kParamTypeFile, false},
        {"dir", kParamTypeDir, false},       {"*", -1, true},
        {"", -1, false},                     {"**string", -1, true},
        {"strings", -1, false},              {"\xff\xfe", -1, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a parser that left it untouched would
        // fail.
        bool masked = !c.masked;
        EXPECT_EQ(parseParameterType(c.text, masked), c.code) << c.text;
        EXPECT_EQ(masked, c.masked) << c.text;
    }
}

TEST(ParameterDefinitionTest, ChoiceListsSplitIntoNamesAndAliases) {
    ParameterChoiceList choices;
    // Spaces around an entry are trimmed and empty entries are dropped. Only the first colon
    // separates name from alias, so "c:d:e" gives "c" and "d:e".
    parseParameterChoices(" a | b:Bee ||c:d:e| ", choices);
    const ParameterChoiceList expected = {{"a", ""}, {"b", "Bee"}, {"c", "d:e"}};
    EXPECT_EQ(choices, expected);
}

TEST(ParameterDefinitionTest, DefinitionSectionsAreReadUntilTheFirstWithoutName) {
    // There is no P-4, so reading ends there and P-5 is never reached, though it is valid.
    auto store = storeFrom(
        "[P-1]\nName=Feed\nType=string\nDescription=The feed\nIsRequired=1\nShowIf=x\nExtraInfo=SpaceToPlus\n"
        "RestrictedChoices=a|b:Bee\nChoices=ignored\n"
        "[P-2]\nName=Secret\nType=password\nAutoTrim=1\n"
        "[P-3]\nName=Path\nType=file\nDefaultFileExtn=.txt\nFileFilters=Text|*.txt\nAutoTrim=0\nChoices=x|y\n"
        "[P-5]\nName=Unreached\nType=int\n");
    ParameterDefinitionList list;
    list.emplace_back();  // emptied first
    loadParameterDefinitions(*store, list, "P-");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].getName(), "Feed");
    EXPECT_EQ(list[0].getType(), kParamTypeString);
    EXPECT_TRUE(list[0].isRequired());
    EXPECT_TRUE(list[0].hasRestrictedChoices());
    // Two choices, "a" and "b", come from RestrictedChoices. When that key is present, the Choices
    // key of the same section is not used.
    EXPECT_EQ(list[0].getChoices().size(), 2u);
    // The section has no AutoTrim key, so this is the default for a string.
    EXPECT_TRUE(list[0].getAutoTrim());
    EXPECT_TRUE(list[1].isMasked());
    EXPECT_FALSE(list[1].getAutoTrim());  // never for passwords
    EXPECT_EQ(list[2].getDefaultFileExtn(), ".txt");
    EXPECT_EQ(list[2].getFileFilters(), "Text|*.txt");
    EXPECT_FALSE(list[2].getAutoTrim());
    EXPECT_FALSE(list[2].hasRestrictedChoices());
    EXPECT_EQ(list[2].getChoices().size(), 2u);
}

TEST(ParameterDefinitionTest, BadDefinitionsThrowAndKeepWhatWasRead) {
    struct Case {
        const char* ini;
        const char* message;
    };
    // Each text has a good first section and a bad second one. The third shows that names are
    // compared without regard to case: "a" collides with "A".
    const Case cases[] = {
        {"[P-1]\nName=A\nType=int\n[P-2]\nName=B\n", "Missing type for parameter \"B\"."},
        {"[P-1]\nName=A\nType=int\n[P-2]\nName=B\nType=colour\n", "Invalid type for parameter \"B\": colour"},
        {"[P-1]\nName=A\nType=int\n[P-2]\nName=a\nType=int\n", "Duplicate parameter name: \"a\""},
    };
    for (const Case& c : cases) {
        auto store = storeFrom(c.ini);
        ParameterDefinitionList list;
        try {
            loadParameterDefinitions(*store, list, "P-");
            ADD_FAILURE() << "no exception for " << c.ini;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The list is filled as the sections are read and is not rolled back, so the first
        // definition is still there after the exception.
        EXPECT_EQ(list.size(), 1u) << c.ini;
    }
}

TEST(ParameterDefinitionTest, ValuesLoadWithDefaultsAndSecretsStayEnciphered) {
    const ParameterDefinitionList definitions = {
        ParameterDefinition("Flag", kParamTypeBool, "no", "", false, false, false, "", true, "", {}, false),
        ParameterDefinition("Name", kParamTypeString, "dflt", "", false, false, false, "", true, "", {}, false),
        ParameterDefinition("Token", kParamTypeString, "", "", false, true, false, "", true, "", {}, false),
    };
    config::MemoryStore store;
    // The key "flag" differs in case from the definition and is still found. "Other" has no
    // definition and so is not written.
    ParameterValueMap values = {{"flag", "Yes"}, {"Name", "  padded  "}, {"Token", "s3cret"}, {"Other", "x"}};
    saveParameterValues(store, "Values", definitions, values);
    EXPECT_EQ(store.getString("Values", "Other", "absent"), "absent");
    const std::string stored = store.getString("Values", "Token", "");
    EXPECT_FALSE(stored.empty());
    // The stored text must not contain the secret, yet loading it below gives the secret back.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);

    ParameterValueMap loaded;
    loadParameterValues(definitions, store, "Values", loaded);
    // Truth words are normalised on the way: "Yes" becomes "1", and the default "no" becomes "0"
    // when the section is missing.
    EXPECT_EQ(loaded["Flag"], "1");
    EXPECT_EQ(loaded["Name"], "padded");
    EXPECT_EQ(loaded["Token"], "s3cret");

    ParameterValueMap fromNothing;
    loadParameterValues(definitions, store, "Missing", fromNothing);
    EXPECT_EQ(fromNothing["Flag"], "0");
    EXPECT_EQ(fromNothing["Name"], "dflt");

    // A defined parameter without a value loses its key.
    saveParameterValues(store, "Values", definitions, ParameterValueMap{{"Flag", "maybe"}});
    EXPECT_EQ(store.getString("Values", "Name", "gone"), "gone");
    loadParameterValues(definitions, store, "Values", loaded);
    EXPECT_EQ(loaded["Flag"], "maybe");  // not a truth value: kept as written

    std::ostringstream dump;
    // Token is masked, so its value must not appear in the dump; Name is plain and is written with
    // the given indent.
    dumpParameterValues(dump, definitions, {{"Token", "s3cret"}, {"Name", "n"}}, "  ");
    EXPECT_EQ(dump.str().find("s3cret"), std::string::npos);
    EXPECT_NE(dump.str().find("  Name=n"), std::string::npos);
}

}  // namespace
}  // namespace channels
