/*
 * Checks two ways of cutting text down. truncateText counts word starts and returns a new string,
 * while shortenText takes a limit in bytes, edits its argument in place and returns whether it
 * cut. Both put "..." after a cut, except where truncateText stops at the end of a sentence.
 */
#include "tools/shortenText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortenTextTest, TruncateByWords) {
    struct Case {
        const char* text;
        // The two counts may come in either order: 5, 20 and 20, 5 give the same cut in the first
        // two rows.
        int a, b;
        std::string result;
        bool truncated;
    } cases[] = {
        {"One two three four five six. Seven eight", 5, 20, "One two three four five six.", true},
        {"One two three four five six. Seven eight", 20, 5, "One two three four five six.", true},
        {"One two. Three", 5, 20, "One two. Three", false},
        {"alpha beta gamma", 1, 2, "alpha beta  ...", true},
        {"First part: the rest", 1, 20, "First part ...", true},
        {"First: the rest", 1, 20, "First: the rest", false},
        {"one,two three", 1, 1, "one, ...", true},
        {"one, two; three", 1, 20, "one, two ...", true},
        {"Done.", 1, 20, "Done.", false},              // too few word starts before it
        {"It is done.", 1, 20, "It is done.", true},       // a closing sentence end counts as a cut
        {"  padded words  ", 5, 20, "padded words", false},
        {"a.b c", 1, 20, "a.b c", false},                  // '.' not followed by white space
        {"", 1, 2, "", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a call that forgets to write it fails.
        bool truncated = !c.truncated;
        EXPECT_EQ(tools::truncateText(c.text, c.a, c.b, &truncated), c.result) << c.text;
        EXPECT_EQ(truncated, c.truncated) << c.text;
    }
    EXPECT_EQ(tools::truncateText("alpha beta gamma", 1, 2), "alpha beta  ...");
}

TEST(ShortenTextTest, QuotesDoNotStartWords) {
    // The word starts are the opening quote (after a blank) and the "n" of
    // "now"; the "h" follows a quote character.
    EXPECT_EQ(tools::truncateText("say \"hello\" now", 1, 2), "say \"hello\"  ...");
    // There are only two word starts, so a limit of 3 is not reached and the text comes back
    // whole.
    EXPECT_EQ(tools::truncateText("say \"hello\" now", 1, 3), "say \"hello\" now");
    // If the "s" after the apostrophe counted, "now" would be the third start and the text would
    // be cut before it.
    EXPECT_EQ(tools::truncateText("say it's now", 1, 3), "say it's now");
}

TEST(ShortenTextTest, ZeroCountReturnsTextUnchanged) {
    bool truncated = true;
    // The outer blanks survive here, whereas "  padded words  " above is trimmed when both counts
    // are positive.
    EXPECT_EQ(tools::truncateText("  as it is  ", 0, 5, &truncated), "  as it is  ");
    EXPECT_EQ(tools::truncateText("  as it is  ", 5, 0, &truncated), "  as it is  ");
    EXPECT_TRUE(truncated);  // not written
}

TEST(ShortenTextTest, ShortenToLength) {
    struct Case {
        std::string text;
        // The limit covers the kept text only, since the dots come on top: 10 gives "Supercalif"
        // plus three bytes. A text of exactly 10 bytes is left alone.
        std::size_t max;
        bool shortened;
        std::string result;
    } cases[] = {
        {"Hello world foo", 11, true, "Hello world ..."},
        {"Hello world. Foo", 11, true, "Hello world ..."},
        {"Supercalifragilistic", 10, true, "Supercalif..."},
        {"short", 10, false, "short"},
        {"exactly10!", 10, false, "exactly10!"},
        {"Weather in the mountains today", 20, true, "Weather in the mount..."},
        {"ab, cd", 3, true, "ab, ..."},
        {"abc,def", 5, true, "abc ..."},
        {" abcdef", 3, true, "..."},
        {"abcdef", 0, true, "..."},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(tools::shortenText(text, c.max), c.shortened) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }
}

TEST(ShortenTextTest, ShortenNeverSplitsACharacter) {
    // "é" is two bytes; a cut at 4 falls inside the second one.
    std::string text = "ab\xC3\xA9\xC3\xA9zzzzzz";
    // Five bytes would end on the lead byte of the second "é", so the cut backs up to 4.
    EXPECT_TRUE(tools::shortenText(text, 5));
    EXPECT_EQ(text, "ab\xC3\xA9...");
    // Every cut of a text of multi-byte characters is valid UTF-8.
    const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    for (std::size_t max = 0; max < euros.size(); ++max) {
        std::string cut = euros;
        tools::shortenText(cut, max);
        // Dropping three bytes removes just the dots, because each max below the full 15 bytes
        // does cut.
        std::string body = cut.substr(0, cut.size() - 3);
        EXPECT_EQ(body.size() % 3, 0u) << max;
        EXPECT_EQ(euros.compare(0, body.size(), body), 0) << max;
    }
}

}  // namespace
