/*
 * Pins how translateQuery turns the text a user types into a full-text match expression. One table
 * pairs query texts with the exact expression expected, and a second test covers texts that must
 * throw search::Exception and deep nesting that must not. The function is called with the text
 * alone and needs no index, so each row stands by itself.
 */
#include "search/exception.h"
#include "search/queryParser.h"

#include <gtest/gtest.h>

namespace {

using search::internal::translateQuery;

TEST(QueryParserTest, TranslatesTheQueryLanguage) {
    struct Case {
        // A std::string rather than a C string, because one row holds a NUL byte in the middle and
        // gives its length of 3 explicitly.
        std::string text;
        // Compared character for character, so brackets and quotes count: two words give one
        // bracketed AND, while a single word gets no brackets.
        std::string expression;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"fox", "\"fox\""},
        {"red fox", "(\"red\" AND \"fox\")"},
        {"red AND fox", "(\"red\" AND \"fox\")"},
        {"red OR fox dog", "(\"red\" OR (\"fox\" AND \"dog\"))"},
        {"red NOT fox", "(\"red\" NOT \"fox\")"},
        {"a b NOT c", "((\"a\" AND \"b\") NOT \"c\")"},
        // one group's exclusions in one NOT
        {"a NOT b c NOT (d OR e)", "((\"a\" AND \"c\") NOT (\"b\" OR (\"d\" OR \"e\")))"},
        {"a NOT b OR c NOT d", "((\"a\" NOT \"b\") OR (\"c\" NOT \"d\"))"},
        {"\"red fox\"", "\"red fox\""},
        {"\"red fox", "\"red fox\""},  // an open quote runs to the end
        {"\"\"fox", "\"fox\""},        // a doubled quote is nothing
        {"fox*", "\"fox\" *"},
        {"\"red fo\"*", "\"red fo\" *"},
        {"e-mail alerts", "(\"e-mail\" AND \"alerts\")"},
        {"title:fox", "item_title : (\"fox\")"},
        {"content:(red OR fox)", "item_description : ((\"red\" OR \"fox\"))"},
        {"description:\"red fox\"", "item_description : (\"red fox\")"},
        {"url:fox", "\"url:fox\""},  // not a field of ours: a word
        {"(red fox", "(\"red\" AND \"fox\")"},
        {"red) fox", "(\"red\" AND \"fox\")"},
        {"fox AND", "\"fox\""},
        {"OR fox", "\"fox\""},
        {"fox NOT", "\"fox\""},
        {"and or not", "(\"and\" AND \"or\" AND \"not\")"},  // lower case: words
        {"NEAR(a b)", "(\"NEAR\" AND (\"a\" AND \"b\"))"},
        {"!!! fox", "\"fox\""},  // nothing to tokenise
        {"{item_url}: x", "(\"{item_url}:\" AND \"x\")"},
        {"a\"b", "(\"a\" AND \"b\")"},
        {"x'; DROP TABLE searchable; --", "(\"x';\" AND \"DROP\" AND \"TABLE\" AND \"searchable;\")"},
        {std::string("a\0b", 3), "(\"a\" AND \"b\")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"caf\xE9 bar", "(\"caf\" AND \"bar\")"},  // not UTF-8: a blank
        {"\xC0\xAF"
         "fox",
         "\"fox\""},  // overlong form
        {"((((((((((((((((((((((((((((((((((((((((x", "\"x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translateQuery(c.text).expression, c.expression) << "query [" << c.text << "]";
    }
}

// An exclusion needs something to subtract from within its own group. In "red OR NOT fox" the
// right side of the OR has only an exclusion, so the whole text is refused although "red" alone
// would be valid.
TEST(QueryParserTest, RefusesExclusionsAloneAndOverlongTexts) {
    for (const char* text : {"NOT fox", "red OR NOT fox", "(NOT fox) red"}) {
        EXPECT_THROW(translateQuery(text), search::Exception) << text;
    }
    // 102,400 bytes are refused, while the nested text below, 60,001 bytes long, must pass, so a
    // length limit has to leave room for it.
    EXPECT_THROW(translateQuery(std::string(100 * 1024, 'a')), search::Exception);
    // Deep nesting neither overflows the stack nor fails.
    EXPECT_EQ(translateQuery(std::string(30000, '(') + "x" + std::string(30000, ')')).expression, "\"x\"");
}

}  // namespace
