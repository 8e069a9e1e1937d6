/*
 * Checks a feed item filter from its criteria to its matches. The criteria name a field, a text,
 * whether markup is stripped and whether the text is a regular expression; the tests compile them
 * with ensureCompiled and then try the filter on metadata values and on nested groups. Other tests
 * cover the wording of descriptions, the translation of field names, the list dump, and copying,
 * which carries over the settings but not the compiled expression.
 */
#include "shared/feedItemFilter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "archive/metadataNode.h"
#include "xpcre/compiledRe.h"

namespace shared {
namespace {

// Returns the local filter by name because a separate copy would arrive without its compiled
// expression, which a later test expects to find. The check is an EXPECT since the ASSERT macros
// work only in functions that return void.
FeedItemFilter makeFilter(const std::string& location, bool stripHtml, const std::string& text, bool isRegExp) {
    FeedItemFilter filter;
    filter.setCriteria(location, stripHtml, text, isRegExp);
    EXPECT_TRUE(filter.ensureCompiled());
    return filter;
}

TEST(FeedItemFilterTest, DefaultsAndTrimmedText) {
    FeedItemFilter filter;
    EXPECT_TRUE(filter.getStripHtml());
    EXPECT_EQ(filter.getForegroundColour(), -1);
    EXPECT_EQ(filter.getBackgroundColour(), -1);
    // White space is trimmed at both ends, including tabs and line ends.
    filter.setCriteria("author", false, "  \tsmith \n", false);
    EXPECT_EQ(filter.getSearchText(), "smith");
    EXPECT_FALSE(filter.getStripHtml());
}

TEST(FeedItemFilterTest, Descriptions) {
    struct Case {
        std::string location;
        std::string text;
        bool isRegExp;
        std::string expected;
    };
    // Plain text reads "contains" and a regular expression "matches". "_Anywhere" leaves out the
    // field, known fields appear under their display names, and others, like dc:subject, as they
    // are. A text with double quotes in it is put in single quotes.
    const Case cases[] = {
        {"name!", "abc", false, "Title contains \"abc\""},
        {"description", "a.c", true, "Description matches \"a.c\""},
        {"_Anywhere", "x+", true, "Matches \"x+\""},
        {"_Anywhere", "abc", false, "Contains \"abc\""},
        // The location code is exact here: another case is just a field.
        {"_anywhere", "abc", false, "Anywhere contains \"abc\""},
        {"dc:subject", "say \"hi\"", false, "dc:subject contains 'say \"hi\"'"},
    };
    for (const Case& c : cases) {
        FeedItemFilter filter;
        filter.setCriteria(c.location, true, c.text, c.isRegExp);
        EXPECT_EQ(filter.getDescription(), c.expected) << c.location << " " << c.text;
    }
}

TEST(FeedItemFilterTest, SearchFieldNamesBothWays) {
    // Both directions ignore case and return an unknown name unchanged.
    EXPECT_EQ(FeedItemFilter::searchFieldDisplayName("NAME!"), "Title");
    EXPECT_EQ(FeedItemFilter::searchFieldDisplayName("_TitleDescription"), "Title/description");
    EXPECT_EQ(FeedItemFilter::searchFieldDisplayName("unknown"), "unknown");
    EXPECT_EQ(FeedItemFilter::searchFieldFromDisplayName("TITLE"), "name!");
    EXPECT_EQ(FeedItemFilter::searchFieldFromDisplayName("anywhere"), "_Anywhere");
    EXPECT_EQ(FeedItemFilter::searchFieldFromDisplayName("Nothing"), "Nothing");
}

TEST(FeedItemFilterTest, ValueTests) {
    struct Case {
        bool stripHtml;
        std::string text;
        bool isRegExp;
        std::string value;
        bool expected;
    };
    // Regular expressions ignore case, and '.' also matches line ends, so "a.*z" finds "A\nto\nZ".
    // "^z" fails on "az" because it is tied to the start. A plain "*" is a literal asterisk, not a
    // pattern.
    const Case cases[] = {
        {true, "rust", false, "Learning RUST today", true},
        {true, "rust", false, "Learning Go", false},
        // Markup is stripped before the test, so tags and their attributes
        // do not match and text split by a tag does.
        {true, "bold", false, "<b class=\"x\">Bo</b>ld", true},
        {true, "bold", false, "<b>bold</b> move", true},
        {true, "class", false, "<b class=\"x\">y</b>", false},
        {false, "class", false, "<b class=\"x\">y</b>", true},
        {true, "a.*z", true, "A\nto\nZ", true},
        {true, "^z", true, "az", false},
        {true, "colou?r", true, "COLOR", true},
        {true, "*", false, "no star", false},
    };
    for (const Case& c : cases) {
        // The lambda finishes setup and compilation first, so the filter can be const while it is
        // matched.
        const FeedItemFilter filter = [&] {
            FeedItemFilter f;
            f.setCriteria("description", c.stripHtml, c.text, c.isRegExp);
            EXPECT_TRUE(f.ensureCompiled());
            return f;
        }();
        archive::MetadataValue value(tools::TextVal(c.value, tools::TextValType{}), 7);
        EXPECT_EQ(filter.matchesValue(value), c.expected) << c.text << " in " << c.value;
    }
}

TEST(FeedItemFilterTest, GroupsAreSearchedRecursively) {
    archive::MetadataGroup root;
    root.addValue(1, tools::TextVal("first", tools::TextValType{}));
    archive::MetadataGroup* inner = root.addGroup(2);
    // The text lies two groups below the root, so it is found only if the search goes down through
    // every level.
    inner->addGroup(3)->addValue(4, tools::TextVal("deep needle", tools::TextValType{}));

    EXPECT_TRUE(makeFilter("_Anywhere", true, "needle", false).matchesGroup(root));
    EXPECT_FALSE(makeFilter("_Anywhere", true, "absent", false).matchesGroup(root));
    EXPECT_FALSE(makeFilter("_Anywhere", true, "x", false).matchesGroup(archive::MetadataGroup()));
}

TEST(FeedItemFilterTest, BadPatternGivesNoExpressionAndMatchesNothing) {
    EXPECT_EQ(FeedItemFilter::compileRegExp("[unclosed"), nullptr);
    EXPECT_NE(FeedItemFilter::compileRegExp("ok+"), nullptr);
    FeedItemFilter filter;
    filter.setCriteria("description", true, "[unclosed", true);
    EXPECT_FALSE(filter.ensureCompiled());
    // The value equals the broken pattern character for character, so falling back to a plain text
    // search would match here. The filter must match nothing instead.
    archive::MetadataValue value(tools::TextVal("[unclosed", tools::TextValType{}), 1);
    EXPECT_FALSE(filter.matchesValue(value));
}

TEST(FeedItemFilterTest, CopiesLeaveTheCompiledExpressionBehind) {
    FeedItemFilter filter = makeFilter("name!", true, "abc", true);
    filter.setDisplay(3, 4, tools::FilePath("/img/x.png"));
    ASSERT_NE(filter.getCompiledRegExp(), nullptr);
    FeedItemFilter copy(filter);
    EXPECT_EQ(copy.getCompiledRegExp(), nullptr);
    EXPECT_EQ(copy.getSearchText(), "abc");
    EXPECT_EQ(copy.getBackgroundColour(), 4);
    FeedItemFilter assigned;
    assigned = filter;
    EXPECT_EQ(assigned.getCompiledRegExp(), nullptr);
    EXPECT_EQ(assigned.getImageFile().str(), "/img/x.png");
    // Assignment normally leaves the target without a compiled expression, so assigning a filter
    // to itself needs its own handling to keep it.
    filter = filter;
    EXPECT_NE(filter.getCompiledRegExp(), nullptr);
    // Changing the criteria drops the old expression.
    filter.setCriteria("name!", true, "def", true);
    EXPECT_EQ(filter.getCompiledRegExp(), nullptr);
}

TEST(FeedItemFilterTest, DumpOfAList) {
    FeedItemFilters filters;
    filters.push_back(makeFilter("author", true, "smith", false));
    filters.back().setDisplay(-1, 255, tools::FilePath("a.png"));
    filters.push_back(makeFilter("_Anywhere", true, "x", true));
    // The dump is taken from a copied list, so it must not need the compiled expressions.
    FeedItemFilters copy = filters;
    std::ostringstream out;
    copy.dump(out, "> ");
    // A colour of -1 prints as "-", so the first filter shows "- / 255". The second has no display
    // settings and shows two dashes and empty braces. The prefix starts every line.
    EXPECT_EQ(out.str(),
              "> FEED ITEM FILTER: smith (isRegExp=0 ; author)\n"
              "> - ITEM COLOURS: - / 255\n"
              "> - ITEM IMAGE:   {a.png}\n"
              "> FEED ITEM FILTER: x (isRegExp=1 ; _Anywhere)\n"
              "> - ITEM COLOURS: - / -\n"
              "> - ITEM IMAGE:   {}\n");
}

}  // namespace
}  // namespace shared
