/*
 * Checks how a stored name becomes one fit to show: limited in length, put on one line, quoted and
 * freed of direction controls. Most tests call formatDisplayName directly with a mode, a quoting
 * flag, a length for this call and a default maximum. EachKindUsesItsOwnMaximum goes through the
 * wrappers, which take their maximum from settings held for the whole process. Because those
 * settings, the newline marker and the diagnostics sink outlive a test, the fixture puts them back
 * after each one.
 */
#include "tools/displayNames.h"

#include "tools/shortenText.h"
#include "tools/textUtils.h"

#include <gtest/gtest.h>

namespace {

using tools::DisplayNameMode;
using tools::TextVal;

// Keeps the process-wide settings these tests change.
class DisplayNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before it is replaced, so that TearDown can restore the value found at the start.
        marker_ = tools::newlineMarker();
        tools::setNewlineMarker("");
    }
    void TearDown() override {
        tools::setNewlineMarker(marker_);
        // MisuseIsRecorded attaches a vector local to its body, so the pointer must be dropped
        // before another test formats a name.
        tools::setDisplayNameDiagnostics(nullptr);
        // EachKindUsesItsOwnMaximum expects to find -1, which means no maximum; resetting here
        // keeps the tests independent of their order.
        tools::setMaxChannelDisplayNameLength(-1);
        tools::setMaxSearchAgentDisplayNameLength(-1);
        tools::setMaxWorkpadDisplayNameLength(-1);
        tools::setMaxReportDisplayNameLength(-1);
        tools::setMaxChannelFilterDisplayNameLength(-1);
    }
    std::string marker_;
};

// "word0 word1 ..." of 100 bytes
std::string hundredBytes() {
    std::string text;
    // Each piece is six bytes because i % 10 stays one digit. The loop ends at 17 pieces, 102
    // bytes, and the resize trims two, so the text ends in "word" without a trailing space.
    for (int i = 0; text.size() < 100; ++i) text += "word" + std::to_string(i % 10) + " ";
    text.resize(100);
    return text;
}

TEST_F(DisplayNamesTest, LengthRule) {
    const std::string name = hundredBytes();
    // The smaller of the two lengths wins, so 120 against 80 keeps 80. A maxLength of 0 or below
    // falls back to the default, and a default of 0 or below means no limit, even when maxLength
    // is 10.
    struct Case {
        int maxLength, defaultMax;
        std::size_t keptAtMost;  // before the dots
    } cases[] = {
        {40, 80, 40}, {120, 80, 80}, {0, 80, 80}, {-5, 80, 80}, {10, -1, 100}, {10, 0, 100},
    };
    for (const Case& c : cases) {
        std::string shown = tools::formatDisplayName(DisplayNameMode::shortened, name, false, c.maxLength,
                                                     c.defaultMax);
        // A value of 100 is the whole name, so these rows expect no cut and no dots.
        if (c.keptAtMost == 100) {
            EXPECT_EQ(shown, name);
            continue;
        }
        std::string expected = name;
        // Using shortenText for the expected value ties this test to the choice of limit; the two
        // checks after it look at the shape of the result on their own.
        tools::shortenText(expected, c.keptAtMost);
        EXPECT_EQ(shown, expected) << c.maxLength << " " << c.defaultMax;
        EXPECT_EQ(shown.substr(shown.size() - 4), " ...");
        // The dots come on top of the limit: a limit of 40 can give up to 44 bytes.
        EXPECT_LE(shown.size() - 4, c.keptAtMost);
    }
}

TEST_F(DisplayNamesTest, ShortLimitsCutPlainly) {
    // "Weather in" is exactly 10 bytes. At these small limits the dots follow without a space, and
    // a limit of 20 cuts inside "mountains".
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, "Weather in the mountains", false, 10, 80),
              "Weather in...");
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, "Weather in the mountains today", false, 20, 80),
              "Weather in the mount...");
    // The limit counts bytes, and the fourth byte is the first half of a two-byte character, so
    // the cut moves back to three. A name of exactly the limit, as in the next check, stays whole.
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, "caf\xC3\xA9s", false, 4, 80), "caf...");
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, "fits", false, 4, 80), "fits");
}

TEST_F(DisplayNamesTest, LineEndsBecomeTheMarker) {
    const std::string name = "two\nlines";
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, name, false, 0, 80), name);
    tools::setNewlineMarker("|");
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, name, false, 0, 80), "two|lines");
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::singleLine, name, false, 0, 80), "two|lines");
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::raw, name, false, 0, 80), name);
}

TEST_F(DisplayNamesTest, TypesAndQuoting) {
    const TextVal html("<b>Tom &amp; Jerry</b>", tools::textValHtml);
    // Shortening reads the HTML as plain text, so tags go, the entity is decoded and the type
    // changes. The singleLine mode below keeps both markup and type and only adds the quotes.
    TextVal shortened = tools::formatDisplayName(DisplayNameMode::shortened, html, true, 0, 80);
    EXPECT_EQ(shortened, TextVal("\"Tom & Jerry\"", tools::textValText));
    TextVal single = tools::formatDisplayName(DisplayNameMode::singleLine, html, true, 0, 80);
    EXPECT_EQ(single, TextVal("\"<b>Tom &amp; Jerry</b>\"", tools::textValHtml));
    // Raw ignores the quoting flag, and the mode number 7 is answered in the same way.
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::raw, html, true, 0, 80), html);
    EXPECT_EQ(tools::formatDisplayName(7, html, true, 0, 80), html);
    // A name that already has its quotes does not get a second pair.
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, "\"quoted\"", true, 0, 80), "\"quoted\"");
}

// A name shown as a line cannot turn the text around it: the direction
// overrides, embeddings and isolates go; the stored (raw) name keeps them,
// and so does right-to-left text itself with its marks.
TEST_F(DisplayNamesTest, DirectionControlsLeaveNamesShownAsALine) {
    const std::string rlo = "\xE2\x80\xAE", pdf = "\xE2\x80\xAC", lre = "\xE2\x80\xAA", lri = "\xE2\x81\xA6",
                      pdi = "\xE2\x81\xA9", rlm = "\xE2\x80\x8F", hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    struct Case {
        std::string name;
        std::string shown;
    };
    // The long second row covers the remaining controls; its literal is split before "c" because c
    // is a hex digit and would be taken into the escape. The dash row holds characters right
    // beside the removed ranges, and the last row ends in the middle of a character; both must
    // come through unchanged.
    const std::vector<Case> cases = {
        {"News " + rlo + "gpj.exe", "News gpj.exe"},
        {rlo + lre + "a" + pdf + lri + "b" + pdi +
             "\xE2\x80\xAB\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8"
             "c",
         "abc"},
        {hebrew + rlm + " 2024", hebrew + rlm + " 2024"},
        {"en \xE2\x80\x94 dash \xE2\x80\xA9 \xE2\x81\xAA", "en \xE2\x80\x94 dash \xE2\x80\xA9 \xE2\x81\xAA"},
        {"cut \xE2\x80", "cut \xE2\x80"},
    };
    for (const Case& c : cases) {
        for (const int mode : {DisplayNameMode::shortened, DisplayNameMode::singleLine})
            EXPECT_EQ(tools::formatDisplayName(mode, c.name, false, 0, 80), c.shown) << mode << " " << c.name;
        EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::raw, c.name, false, 0, 80), c.name);
    }
    // Written as a reference in an HTML name, as read for the line.
    EXPECT_EQ(
        tools::formatDisplayName(DisplayNameMode::shortened, TextVal("a&#x202E;b", tools::textValHtml), false, 0, 80),
        TextVal("ab", tools::textValText));
    // The length counts what is shown.
    EXPECT_EQ(tools::formatDisplayName(DisplayNameMode::shortened, rlo + rlo + rlo + "fits", false, 4, 80), "fits");
    EXPECT_EQ(tools::channelDisplayName(TextVal(rlo + "Feed", tools::textValText), DisplayNameMode::shortened),
              TextVal("Feed", tools::textValText));
}

TEST_F(DisplayNamesTest, MisuseIsRecorded) {
    std::vector<std::string> diagnostics;
    tools::formatDisplayName(DisplayNameMode::raw, "x", true, 0, 80);  // nothing attached: no effect
    tools::setDisplayNameDiagnostics(&diagnostics);
    tools::formatDisplayName(DisplayNameMode::shortened, "x", true, 10, 80);
    EXPECT_TRUE(diagnostics.empty());
    // One call breaks both rules and records two messages, the one about length first; the
    // singleLine call adds the third.
    tools::formatDisplayName(DisplayNameMode::raw, "x", true, 10, 80);
    tools::formatDisplayName(DisplayNameMode::singleLine, "x", false, 5, 80);
    EXPECT_EQ(diagnostics, (std::vector<std::string>{"Max.len should only be set when truncating.",
                                                     "Raw display names should never be quoted.",
                                                     "Max.len should only be set when truncating."}));
}

TEST_F(DisplayNamesTest, EachKindUsesItsOwnMaximum) {
    // One word of 26 letters, longer than each maximum set below, so the cut shows exactly which
    // limit was used.
    const std::string name = "abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(tools::maxChannelDisplayNameLength(), -1);
    EXPECT_EQ(tools::searchAgentDisplayName(name, DisplayNameMode::shortened), name);  // not configured

    // Five different values, so a wrapper reading another kind's setting would give a wrong
    // length.
    tools::setMaxChannelDisplayNameLength(5);
    tools::setMaxSearchAgentDisplayNameLength(6);
    tools::setMaxWorkpadDisplayNameLength(7);
    tools::setMaxReportDisplayNameLength(8);
    tools::setMaxChannelFilterDisplayNameLength(9);
    EXPECT_EQ(tools::channelDisplayName(TextVal(name, tools::textValText), DisplayNameMode::shortened).text(),
              "abcde...");
    EXPECT_EQ(tools::searchAgentDisplayName(name, DisplayNameMode::shortened), "abcdef...");
    EXPECT_EQ(tools::workpadDisplayName(name, DisplayNameMode::shortened), "abcdefg...");
    EXPECT_EQ(tools::reportDisplayName(name, DisplayNameMode::shortened), "abcdefgh...");
    // The call's own length of 3 is below the configured 9 and wins, while 30 is held down to 9.
    // The quotes, like the dots, are not counted.
    EXPECT_EQ(tools::channelFilterDisplayName(name, DisplayNameMode::shortened, true, 3), "\"abc...\"");
    EXPECT_EQ(tools::channelFilterDisplayName(name, DisplayNameMode::shortened, false, 30), "abcdefghi...");
}

}  // namespace
