// The archive analysis over a small archive with every kind of finding,
// and its report as text and HTML.

#include "archive/analyzeResults.h"
#include "archive/exception.h"
#include "archiveOpsFixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace archive_ops_test {
namespace {

// Holds one small archive whose findings are all known beforehand. The tests that call fill()
// compare the analysis with the ids kept in the members; the others add their own rows or leave
// the archive empty.
class AnalysisTest : public OpsArchive {
protected:
    // Channel 5 exists, channel 9 was deleted.
    void fill() {
        // The sound item: its contents are numbered 0, 1 and its summary 0, so it must show up in
        // no finding as long as channel 5 exists.
        a = addItem(5, "a", "fa", 100);
        addPart("item_content", a, 0);
        addPart("item_content", a, 1);
        addPart("item_summary", a, 0);
        b = addItem(5, "b", "fb", 100);
        addPart("item_content", b, 0);
        addPart("item_content", b, 2);  // a gap
        // The empty string is the secondary id, which makes the item invalid. It has no parts at
        // all, and that is no sequence error.
        invalid = addItem(5, "", "fc", 100);
        orphan = addItem(9, "d", "fd", 100);
        addPart("item_content", 999, 0);           // its item is gone
        addHistory(std::nullopt, "e", "fe", 100);  // imported: no orphan
        addFeed(5, 100, {a, b});
        orphanFeed = addFeed(9, 100, {orphan});
        db->saveOfflineFeedItem(5, a, "http://x/a", "text/html", {'a'});
        // The channel is there but the item is not, so the missing item alone makes this page an
        // orphan.
        db->saveOfflineFeedItem(5, 999, "http://x/gone", "text/html", {'g'});
        db->saveOfflineChannelImage(5, "http://x/logo", "image/png", {'l'});
    }

    // All 0 until fill() has run, so only tests that call it may use them.
    uint32_t a = 0, b = 0, invalid = 0, orphan = 0, orphanFeed = 0;
};

TEST_F(AnalysisTest, FindsEveryKindOfProblem) {
    fill();
    // The channels that exist. Rows of channel 9 become orphans because 9 is not in this set.
    const std::set<uint32_t> channels{5};
    std::unique_ptr<archive::AnalyzeResults> r = db->analyzeDatabase(&channels, nullptr, nullptr);
    EXPECT_EQ(r->numChannels, 2u);
    EXPECT_EQ(r->numItems, 4u);
    // Two of a, two of b and the one of the missing item 999: orphaned rows count in the totals as
    // well.
    EXPECT_EQ(r->numItemContents, 5u);
    EXPECT_EQ(r->numItemSummaries, 1u);
    EXPECT_EQ(r->numFeeds, 2u);
    EXPECT_EQ(r->numItemHistoryRows, 5u);
    EXPECT_EQ(r->numOfflineFeedItems, 2u);
    EXPECT_EQ(r->numOfflineImages, 1u);
    EXPECT_EQ(r->invalidItems, (std::set<uint32_t>{invalid}));
    EXPECT_EQ(r->invalidItemHistoryRows.size(), 1u);  // the row of the item without secondary id
    EXPECT_EQ(r->orphanedItems, (std::set<uint32_t>{orphan}));
    EXPECT_EQ(r->orphanedItemContents, (std::set<uint32_t>{999}));
    // The set holds item ids, not row ids. Item 999 is not in it, as its single part has number 0.
    EXPECT_EQ(r->itemContentSeqErrors, (std::set<uint32_t>{b}));
    EXPECT_TRUE(r->itemSummarySeqErrors.empty());
    // The row of item d in channel 9. The imported row has no item id either, but that alone does
    // not make it an orphan.
    EXPECT_EQ(r->orphanedItemHistoryRows.size(), 1u);
    EXPECT_EQ(r->orphanedFeeds, (std::set<uint32_t>{orphanFeed}));
    EXPECT_EQ(r->orphanedOfflineFeedItems.size(), 1u);
    EXPECT_TRUE(r->orphanedOfflineImages.empty());
    EXPECT_TRUE(r->hasProblems());
    EXPECT_FALSE(conn().isInTransaction());
    EXPECT_EQ(count("SELECT count(*) FROM item"), 4) << "the analysis changes nothing";
}

TEST_F(AnalysisTest, ChannelSetDecidesTheOrphanChecks) {
    fill();
    // With a null set nothing is known about the channels and these checks are left out, even for
    // the page whose item 999 is missing.
    auto none = db->analyzeDatabase(nullptr, nullptr, nullptr);
    EXPECT_TRUE(none->orphanedItems.empty());
    EXPECT_TRUE(none->orphanedFeeds.empty());
    EXPECT_TRUE(none->orphanedOfflineFeedItems.empty());

    // An empty set is not the same as null: it says that no channel exists, so the items and feeds
    // of channel 5 are orphans too.
    const std::set<uint32_t> empty;
    auto all = db->analyzeDatabase(&empty, nullptr, nullptr);
    EXPECT_EQ(all->orphanedItems.size(), 4u);
    EXPECT_EQ(all->orphanedItemHistoryRows.size(), 5u) << "imported rows too";
    EXPECT_EQ(all->orphanedFeeds.size(), 2u);
}

TEST_F(AnalysisTest, ProgressStepsAndCancel) {
    struct Progress {
        std::vector<std::string> messages;
        size_t cancelAt = 0;  // 1-based; 0: never
    };
    auto callback = [](CSimpleProgress* progress, void* data, bool& cancel) {
        auto* p = static_cast<Progress*>(data);
        p->messages.push_back(progress->getMessage());
        // The message is stored before this comparison, so the size is at least 1 and a cancelAt
        // of 0 never matches. The step that cancels is itself in the list.
        if (p->messages.size() == p->cancelAt) cancel = true;
    };
    const std::set<uint32_t> channels{5};
    Progress all;
    db->analyzeDatabase(&channels, callback, &all);
    // The messages for items and feeds come twice, so a step is known by its place in the list and
    // not by its text.
    EXPECT_EQ(all.messages, (std::vector<std::string>{
                                "Collecting statistics...", "Analyzing items...", "Analyzing feeds...",
                                "Analyzing items...", "Analyzing item content...", "Analyzing item summaries...",
                                "Analyzing item history...", "Analyzing feeds...", "Analyzing offline content..."}));
    Progress cancelling;
    cancelling.cancelAt = 3;
    try {
        // A cancel comes out as an exception and not as a partial result; a normal return fails
        // the test.
        db->analyzeDatabase(&channels, callback, &cancelling);
        ADD_FAILURE();
    } catch (const archive::Exception& e) {
        EXPECT_STREQ(e.what(), "The optimization process was cancelled.");
    }
    // No further step was announced after the third one asked to cancel.
    EXPECT_EQ(cancelling.messages.size(), 3u);
    // The way out through the exception must end the transaction too, or the connection would stay
    // inside it.
    EXPECT_FALSE(conn().isInTransaction());
}

TEST_F(AnalysisTest, TextReport) {
    fill();
    const std::set<uint32_t> channels{5};
    auto r = db->analyzeDatabase(&channels, nullptr, nullptr);
    std::ostringstream text;
    r->writeText(text, true, false, true, "> ");
    // fill() does not keep these row ids, so they are taken from the results. Reading *begin()
    // needs a set that is not empty; each holds exactly one id here.
    const std::string history = std::to_string(*r->invalidItemHistoryRows.begin());
    const std::string orphanHistory = std::to_string(*r->orphanedItemHistoryRows.begin());
    const std::string orphanPage = std::to_string(*r->orphanedOfflineFeedItems.begin());
    // Ratios have one decimal: 5 contents / 4 items = 1.25 prints as 1.2, and 1 summary / 4 items
    // = 0.25 as 0.2. The prefix goes before lines with text, not before blank ones.
    const std::string expected =
        "> # channels:                                   2\n"
        "\n"
        "> # items:                                      4 (2.0 items/channel)\n"
        "> # item content:                               5 (1.2 content nodes/item)\n"
        "> # item summaries:                             1 (0.2 summary nodes/item)\n"
        "\n"
        "> # feeds:                                      2 (1.0 feeds/channel)\n"
        "\n"
        "> # item history rows:                          5 (2.5 item history rows/channel)\n"
        "\n"
        "> # offline feed items:                         2 (1.0 items/channel)\n"
        "> # offline images:                             1 (0.5 images/channel)\n"
        "> # offline content download requests:          0\n"
        "\n"
        "> Invalid item rows:                            " +
        std::to_string(invalid) +
        "\n"
        "> Invalid item content rows:                    None\n"
        "> Invalid item summary rows:                    None\n"
        "> Invalid item history rows:                    " +
        history +
        "\n"
        "\n"
        "> Invalid feed rows:                            None\n"
        "\n"
        "> Orphaned item rows:                           " +
        std::to_string(orphan) +
        "\n"
        "> Orphaned \"item_content\" rows:                 999\n"
        "> \"item_content\" seq# errors:                   " +
        std::to_string(b) +
        "\n"
        "> Orphaned \"item_summary\" rows:                 None\n"
        "> \"item_summary\" seq# errors:                   None\n"
        "> Orphaned item_history rows:                   " +
        orphanHistory +
        "\n"
        "\n"
        "> Orphaned feed rows:                           " +
        std::to_string(orphanFeed) +
        "\n"
        "\n"
        "> Orphaned offline feed items:                  " +
        orphanPage +
        "\n"
        "> Orphaned offline images:                      None\n"
        "> Orphaned offline feed item download requests: None\n";
    EXPECT_EQ(text.str(), expected);

    // Rendering again rebuilds the tables; without details sets give sizes.
    std::ostringstream counts;
    // The same finding that read 999 above now reads 1, the size of its set.
    r->writeText(counts, false, false, false, "");
    EXPECT_NE(counts.str().find("# items:                                      4\n"), std::string::npos);
    EXPECT_NE(counts.str().find("Orphaned \"item_content\" rows:                 1\n"), std::string::npos);
    // Nine figures and four blank separators. Rows added to those of the first call instead of
    // replacing them would give 26.
    EXPECT_EQ(r->statsTable.size(), 13u);
}

TEST_F(AnalysisTest, NegativeSequenceNumbersAndSequenceGaps) {
    struct Case {
        std::vector<int> seqNos;
        bool invalid;
        bool seqError;
    };
    // Numbers must run from 0 without a hole or a repeat: {1, 2} fails at its start, {0, 0} by its
    // duplicate. A negative number is invalid and also breaks the sequence.
    const std::vector<Case> cases = {{{0, 1, 2}, false, false},
                                     {{0, 2}, false, true},
                                     {{1, 2}, false, true},
                                     {{-1}, true, true},
                                     {{0, 0}, false, true}};
    std::vector<uint32_t> ids;
    for (const Case& c : cases) {
        // The growing size of ids gives the secondary ids s0 to s4, and keeps ids[i] in step with
        // cases[i].
        const uint32_t id = addItem(5, std::string("s") + std::to_string(ids.size()), "f", 100);
        for (int seqNo : c.seqNos) addPart("item_summary", id, seqNo);
        ids.push_back(id);
    }
    // No channel set is needed: validity and sequence checks look only at the rows themselves.
    auto r = db->analyzeDatabase(nullptr, nullptr, nullptr);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(r->invalidItemSummaries.count(ids[i]) == 1, cases[i].invalid) << i;
        EXPECT_EQ(r->itemSummarySeqErrors.count(ids[i]) == 1, cases[i].seqError) << i;
    }
}

TEST_F(AnalysisTest, OnlyOfflineOrphansShowNoProblems) {
    addItem(5, "a", "fa", 100);
    db->saveOfflineFeedItem(5, 999, "http://x/gone", "text/html", {'g'});
    const std::set<uint32_t> channels{5};
    auto r = db->analyzeDatabase(&channels, nullptr, nullptr);
    EXPECT_EQ(r->orphanedOfflineFeedItems.size(), 1u);
    // The orphaned page is found but does not count as a problem, so the report below leaves out
    // the whole section of orphans, this page included.
    EXPECT_FALSE(r->hasProblems());
    std::ostringstream text;
    r->writeText(text, true, false, false, "");
    EXPECT_EQ(text.str().find("Orphaned"), std::string::npos);
    // No channel: no per-channel ratio; per-item ratios remain.
    EXPECT_NE(text.str().find("# items:                                      1\n"), std::string::npos);
}

TEST_F(AnalysisTest, HtmlReport) {
    const std::set<uint32_t> channels{5};
    // Nothing was added, so every figure is 0 and every finding is None.
    auto r = db->analyzeDatabase(&channels, nullptr, nullptr);
    std::ostringstream html;
    r->writeHtml("border='1' cellpadding='5'", html, true, true, false);
    const std::string out = html.str();
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this.
    EXPECT_EQ(out.rfind("<TABLE border='1' cellpadding='5'>\n"
                        "<TR>\n<TD><B># channels</B></TD>\n<TD>0</TD>\n</TR>\n"
                        "<TR><TD colspan='2'></TD></TR>\n",
                        0),
              0u)
        << out;
    // The findings are written although there are none, unlike in the plain report below.
    EXPECT_NE(out.find("<TR><TD></TD></TR>\n<TR>\n<TD><B>Invalid item rows</B></TD>\n<TD>None</TD>\n</TR>\n"),
              std::string::npos);
    // The closing tag and its newline are 9 characters, so nothing may follow the table.
    EXPECT_EQ(out.substr(out.size() - 9), "</TABLE>\n");

    std::ostringstream plain;
    // Without attributes the tag must have no space left before its bracket.
    r->writeHtml("", plain, false, false, false);
    EXPECT_EQ(plain.str().rfind("<TABLE>\n", 0), 0u);
    // This spacer stands before the findings, while those between the figures have a colspan; its
    // absence shows that the findings were left out.
    EXPECT_EQ(plain.str().find("<TR><TD></TD></TR>"), std::string::npos);
}

}  // namespace
}  // namespace archive_ops_test
