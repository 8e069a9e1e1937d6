/*
 * Exercises the table of per-element HTML traits, the default allow sets, the rule by which a tag
 * ends suppressed content, and the "+tag -tag:attribute" commands that adjust those sets. The
 * command tests build up from one word to a whole text and then to its effect on new strippers.
 * That last step changes process-wide settings, which a stripper picks up when it is constructed,
 * so the test ends by clearing the custom commands and both preset flags.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "htmlStripper/smartHtmlStripper.h"
#include "htmlStripper/tagTraits.h"

namespace htmlStripper {
namespace {

TEST(TagTraits, TableHasEveryRecordAndLooksUpIgnoringCase) {
    // The count leaves out the end marker: records sit at indexes 0 to 166, and index 167 holds an
    // entry with an empty name. Adding an element shifts all of these numbers.
    EXPECT_EQ(tagTraitsCount(), 167u);
    EXPECT_EQ(tagTraitsTable()[0].name, "a");
    EXPECT_EQ(tagTraitsTable()[166].name, "o:p");
    EXPECT_TRUE(tagTraitsTable()[167].name.empty());
    const TagTraits* td = findTagTraits("td");
    ASSERT_NE(td, nullptr);
    // Comparing pointers shows that every spelling reaches the same record, not merely an equal
    // one.
    EXPECT_EQ(findTagTraits("TD"), td);
    EXPECT_EQ(findTagTraits("Td"), td);
    EXPECT_EQ(findTagTraits("feGaussianBlur"), findTagTraits("FEGAUSSIANBLUR"));
    EXPECT_EQ(findTagTraits("blink"), nullptr);
    // An empty name must not match the end marker, whose name is empty too.
    EXPECT_EQ(findTagTraits(""), nullptr);
}

TEST(TagTraits, DefaultAttributesIncludeTheGlobalOnes) {
    const PairSet& pairs = defaultAllowedTagParams();
    EXPECT_TRUE(pairs.count(NamePair("span", "class")));
    EXPECT_TRUE(pairs.count(NamePair("br", "id")));
    EXPECT_TRUE(pairs.count(NamePair("BR", "CLEAR")));
    EXPECT_TRUE(pairs.count(NamePair("o:p", "dir")));
    EXPECT_FALSE(pairs.count(NamePair("span", "style")));
    // The SVG list has 249 names; title and dir are the globals it lacks.
    ASSERT_NE(getDefaultAllowedParams("svg"), nullptr);
    EXPECT_EQ(getDefaultAllowedParams("svg")->size(), 251u);
    EXPECT_TRUE(getDefaultAllowedParams("script")->count("defer"));
    EXPECT_TRUE(getDefaultAllowedParams("embed")->count("*"));
    // A tag without alternative closing tags gives null, not an empty set, so callers have to test
    // the pointer first.
    EXPECT_EQ(getAltClosingTags("b"), nullptr);
    ASSERT_NE(getAltClosingTags("tr"), nullptr);
    EXPECT_EQ(getAltClosingTags("tr")->size(), 8u);
}

TEST(TagTraits, DangerousElementsAreNotAllowedByDefault) {
    for (const char* name : {"script", "applet", "object", "embed", "base", "meta", "form", "iframe", "style",
                             "animate", "set", "animateMotion", "animateTransform", "svg"})
        EXPECT_FALSE(defaultAllowedTags().count(name)) << name;
    for (const char* name : {"a", "b", "img", "table", "td", "p", "br", "pre", "o:p"})
        EXPECT_TRUE(defaultAllowedTags().count(name)) << name;
}

TEST(TagTraits, ImplicitClosingOfSuppressedContent) {
    // While td is suppressed, its own end tag closes it and is consumed. The alternatives /table,
    // /tr, td and tr close it as well but are reported as not consumed. "/tdx" shows that the
    // whole name has to match, not just its beginning.
    const TagTraits& td = *findTagTraits("td");
    struct Case {
        const char* tag;
        bool closes;
        bool consumed;
    } cases[] = {
        {"/td", true, true}, {"/TD", true, true},   {"td", true, false},  {"/tr", true, false},
        {"tr", true, false}, {"/table", true, false}, {"/th", false, false}, {"b", false, false},
        {"/", false, false}, {"/tdx", false, false},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value makes the check fail if the function
        // closes the tag without setting the output.
        bool consumed = !c.consumed;
        EXPECT_EQ(closesSuppressedTag(c.tag, td, consumed), c.closes) << c.tag;
        if (c.closes) {
            EXPECT_EQ(consumed, c.consumed) << c.tag;
        }
    }
}

TEST(AdjustmentCommands, ParseWords) {
    // An empty attribute means the command is about the tag itself. The sign is required, and a
    // colon needs a name on both sides: "+i:" is refused, not read as "+i".
    struct Case {
        const char* word;
        bool ok;
        const char* tag;
        const char* attribute;
        bool allow;
    } cases[] = {
        {"+iframe", true, "iframe", "", true}, {"-img", true, "img", "", false},
        {"+img:style", true, "img", "style", true}, {"-a:target", true, "a", "target", false},
        {"+*:title", true, "*", "title", true}, {"+embed:*", true, "embed", "*", true},
        {"b", false, "", "", false}, {"+i:", false, "", "", false}, {"-:x", false, "", "", false},
        {"+", false, "", "", false},
    };
    for (const Case& c : cases) {
        std::string_view tag, attribute;
        bool allow = !c.allow;
        ASSERT_EQ(parseAdjustmentCommand(c.word, tag, attribute, allow), c.ok) << c.word;
        // The outputs are compared only for accepted words; nothing is expected of them after a
        // refusal.
        if (!c.ok) continue;
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(attribute, c.attribute);
        EXPECT_EQ(allow, c.allow);
    }
}

TEST(AdjustmentCommands, FormattingGroupsTagsThenPairs) {
    NameSet allow, forbid;
    PairSet allowP, forbidP;
    // The input mixes blanks with a tab and starts with a removal. The output order is fixed:
    // allowed tags, forbidden tags, allowed pairs, forbidden pairs.
    parseAdjustmentCommands("-x +a +b:c  \t -d:e", false, false, allow, forbid, allowP, forbidP);
    EXPECT_EQ(adjustmentCommandsToString(allow, forbid, allowP, forbidP), "+a -x +b:c -d:e");
    NameSet a2, f2;
    PairSet ap2, fp2;
    parseAdjustmentCommands("b +i: -:x", false, false, a2, f2, ap2, fp2);
    EXPECT_EQ(adjustmentCommandsToString(a2, f2, ap2, fp2), "");
}

TEST(AdjustmentCommands, CustomTraitsAndPresetsReachNewStrippers) {
    // Both presets are set explicitly so that the result does not depend on what ran before.
    setEmbeddedMultimediaCommands(defaultEmbeddedMultimediaCommands());
    setSvgCommands(defaultSvgCommands());
    // The first flag switches on the multimedia preset and the second the SVG one, so iframe is
    // allowed and svg is not; the next stripper has it the other way round.
    setCustomTagTraits("+b -b +span:style -br:id", true, false);
    SmartHtmlStripper s;
    EXPECT_FALSE(s.getAllowedTags().count("b"));  // additions come before removals
    EXPECT_TRUE(s.getAllowedTags().count("iframe"));
    EXPECT_FALSE(s.getAllowedTags().count("svg"));
    EXPECT_TRUE(s.getAllowedTagParams().count(NamePair("span", "style")));
    EXPECT_FALSE(s.getAllowedTagParams().count(NamePair("br", "id")));

    setCustomTagTraits("", false, true);
    SmartHtmlStripper svg;
    // The empty command text replaced the earlier one, so the removal of "b" no longer applies.
    EXPECT_TRUE(svg.getAllowedTags().count("b"));
    EXPECT_TRUE(svg.getAllowedTags().count("svg"));
    EXPECT_TRUE(svg.getAllowedTags().count("circle"));
    EXPECT_FALSE(svg.getAllowedTags().count("animate"));  // left out of the default preset
    EXPECT_FALSE(svg.getAllowedTags().count("set"));
    EXPECT_FALSE(svg.getAllowedTags().count("iframe"));
    // The older stripper keeps its own sets.
    EXPECT_FALSE(s.getAllowedTags().count("b"));

    setCustomTagTraits("", false, false);
    SmartHtmlStripper plain;
    EXPECT_EQ(plain.getAllowedTags().size(), defaultAllowedTags().size());
}

TEST(TagTraits, DumpFollowsTheTable) {
    std::ostringstream os;
    dumpTagTraits(os, "> ");
    std::string text = os.str();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // "starts with" test.
    EXPECT_EQ(text.rfind("> TAG: a\n> - Strip content:              custom\n", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("> TAG: td\n> - Strip content:              yes\n"
                        "> - Alt. closing tags:         /table /tr td tr\n"
                        "> - Allow tag by default:       yes\n"),
              std::string::npos);
    EXPECT_NE(text.find("> TAG: o:p\n"), std::string::npos);
    std::ostringstream nullPrefix;
    // A null prefix is accepted and prints as no prefix.
    dumpTagTraits(nullPrefix, nullptr);
    EXPECT_EQ(nullPrefix.str().rfind("TAG: a\n", 0), 0u);
}

}  // namespace
}  // namespace htmlStripper
