/*
 * Pins down how splitWords, splitAtWhiteSpace, join and joinChars treat empty words, blanks,
 * quotes and letter case, for narrow and wide text. A splitter clears its sink first and then
 * hands it the words one by one; the sink's trim and skip flags decide what becomes of outer
 * blanks and empty words. The convenience forms take the container itself, and their defaults
 * differ between views and strings.
 */
#include "tools/words.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// Records the calls it gets, to check what splitWords hands to a sink.
class RecordingSink final : public tools::IAddWord<char> {
public:
    RecordingSink(bool trim, bool skip) : IAddWord<char>(trim, skip) {}
    void clear() override { calls.push_back("clear"); }
    void addWord(std::string_view word) override { calls.push_back(std::string("[").append(word).append("]")); }
    std::vector<std::string> calls;
};

TEST(WordsTest, SplittingRules) {
    // Null separators split at white space; otherwise each character of the string separates by
    // itself, as the row with ";," shows.
    struct Case {
        const char* text;
        const char* separators;
        bool trim, skip, quotes;
        Words words;
    } cases[] = {
        {"a,,b,", ",", false, false, false, {"a", "", "b", ""}},
        {"a,,b,", ",", false, true, false, {"a", "b"}},
        {"  one   two ", nullptr, false, true, false, {"one", "two"}},
        {"a ; b", ";", true, true, false, {"a", "b"}},
        {"a ; b", ";", false, true, false, {"a ", " b"}},
        {" , ", ",", true, false, false, {"", ""}},
        {"a \"b c\" d", nullptr, false, false, true, {"a", "", "b c", "", "d"}},
        {"a \"b c\" d", nullptr, false, true, true, {"a", "b c", "d"}},
        {"a \"b c\" d", nullptr, false, true, false, {"a", "\"b", "c\"", "d"}},
        {"x \"y z", nullptr, false, true, true, {"x", "y z"}},
        {"\"\"", nullptr, false, true, true, {""}},
        {"ab\"cd\"ef", nullptr, false, true, true, {"ab", "cd", "ef"}},
        {"\" padded \"", nullptr, true, true, true, {" padded "}},  // quoted words are not trimmed
        {"x\"", nullptr, false, true, true, {"x", ""}},             // an open quote at the end
        {"a\tb\nc", nullptr, false, true, false, {"a", "b", "c"}},
        {"a;b,c", ";,", false, true, false, {"a", "b", "c"}},
        {"one", ",", false, false, false, {"one"}},
    };
    // With quotes on, a quote also ends the word before it, so a "b c" d has an empty word between
    // the quotes and the blank on either side. Skip removes those, but it spares an empty word
    // that was quoted, as the row with only two quotes shows.
    for (const Case& c : cases) {
        // The old entry must vanish, which shows that the target is cleared before the first word
        // arrives.
        Words words{"stale"};
        tools::AddSplitWordToStringVector<char> sink(words, c.trim, c.skip);
        tools::splitWords(sink, c.text, c.separators, c.quotes);
        EXPECT_EQ(words, c.words) << c.text;
    }
}

TEST(WordsTest, EmptyTextOnlyClears) {
    RecordingSink sink(false, false);
    // Empty text hands over no word at all, while a lone separator has an empty word on both
    // sides.
    tools::splitWords(sink, "", ",", true);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"clear"}));
    tools::splitWords(sink, ",", ",", false);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"clear", "clear", "[]", "[]"}));
}

TEST(WordsTest, WideSplitting) {
    std::vector<std::wstring> words;
    tools::AddSplitWordToStringVector<wchar_t> sink(words, true, false);
    // The blanks before and after the quoted x count as words of their own, which trim makes
    // empty, hence five words.
    tools::splitWords(sink, L" \u00E9t\u00E9 ,, \"x\" ", L",", true);
    EXPECT_EQ(words, (std::vector<std::wstring>{L"\u00E9t\u00E9", L"", L"", L"x", L""}));

    std::vector<std::wstring_view> views;
    tools::splitAtWhiteSpace(views, L"a \"b c\"", true);
    EXPECT_EQ(views, (std::vector<std::wstring_view>{L"a", L"b c"}));
    tools::splitWords(views, L"a, b,", L",", true, false);
    EXPECT_EQ(views, (std::vector<std::wstring_view>{L"a", L"b", L""}));
}

TEST(WordsTest, ConvenienceForms) {
    const std::string text = " b , a,,b ";
    std::vector<std::string_view> views;
    // By default the view form neither trims nor skips, whereas the string form below does both to
    // the same text.
    tools::splitWords(views, text, ",");
    EXPECT_EQ(views, (std::vector<std::string_view>{" b ", " a", "", "b "}));
    EXPECT_EQ(views[1].data(), text.data() + 4);  // a view into the text, not a copy

    Words strings;
    tools::splitWords(strings, text, ",");
    EXPECT_EQ(strings, (Words{"b", "a", "b"}));

    tools::splitAtWhiteSpace(views, text);
    EXPECT_EQ(views, (std::vector<std::string_view>{"b", ",", "a,,b"}));
    tools::splitAtWhiteSpace(strings, "  one   two ");
    EXPECT_EQ(strings, (Words{"one", "two"}));

    std::set<std::string> set{"stale"};
    tools::splitAtWhiteSpace(set, "b a b");
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));
    std::set<std::string_view> viewSet;
    tools::splitAtWhiteSpace(viewSet, "b \"a b\" b", true);
    EXPECT_EQ(viewSet, (std::set<std::string_view>{"a b", "b"}));
    std::set<std::wstring> wideSet;
    tools::splitAtWhiteSpace(wideSet, L"z y z");
    EXPECT_EQ(wideSet, (std::set<std::wstring>{L"y", L"z"}));
}

TEST(WordsTest, Join) {
    EXPECT_EQ(tools::join(Words{}, ", "), "");
    EXPECT_EQ(tools::join(Words{"x"}, ", "), "x");
    EXPECT_EQ(tools::join(Words{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(tools::join(Words{"a", "", "c"}, ','), "a,,c");
    EXPECT_EQ(tools::join(std::vector<std::string_view>{"p", "q"}, "+"), "p+q");
    // A set is joined in its own order: byte order puts B before a, while LessNoCase below puts C
    // last.
    EXPECT_EQ(tools::join(std::set<std::string>{"b", "B", "a"}, " "), "B a b");
    EXPECT_EQ(tools::join(std::set<std::string, misc::LessNoCase>{"b", "C", "a"}, " "), "a b C");
    EXPECT_EQ(tools::joinChars(std::set<std::string>{"b", "a"}, ';'), "a;b");
    EXPECT_EQ(tools::joinChars(std::set<std::string, misc::LessNoCase>{"b", "A"}, ';'), "A;b");
    EXPECT_EQ(tools::joinChars(std::set<std::string>{}, ';'), "");
}

TEST(WordsTest, SplitThenJoinKeepsAList) {
    const std::string line = "alpha,beta,gamma";
    Words words;
    // The round trip holds because no word here is empty or has outer blanks, which this form
    // would drop.
    tools::splitWords(words, line, ",");
    EXPECT_EQ(tools::join(words, ','), line);
}

}  // namespace
