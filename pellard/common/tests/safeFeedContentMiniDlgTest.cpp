// The safe feed content panel of the Advanced page: allowed tags and
// attributes as lists, forbidding words kept, one entry per name whatever
// its case, entries of the wrong form refused, and the multimedia hint.

#include "../../options/tests/optionsSheetTestSupport.h"

#include "pellard/common/safeFeedContentMiniDlg.h"
#include "pellard/widgets/smallControls.h"

#include <QListWidget>

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using SafeContentPanel = CSafeFeedContentMiniDlg;

// Keeps the list box's own order, so the comparisons below check the order of the entries as well
// as their text.
std::vector<std::string> entries(const CSortedEditListBox* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->entry(i));
    return out;
}

// An item built with the list as its parent inserts itself there and is owned by it, so nothing is
// deleted here. The text goes in raw, blanks included, which leaves trimming and checking to the
// panel's OK.
void add(CSortedEditListBox* list, const std::string& text) {
    auto* item = new QListWidgetItem(QString::fromStdString(text), list);
    (void)item;
}

// openAfterOk is true when the panel was still visible after its OK, which means that it refused
// the entries.
struct SafeContentRun {
    bool openAfterOk = false;
    std::vector<std::string> messages;
};

// From the Advanced page: act on the panel, then its OK; a panel still
// open is cancelled. The sheet is confirmed.
SafeContentRun throughSafeContent(Fixture& f, const std::function<void(SafeContentPanel&)>& act) {
    SafeContentRun run;
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    SheetRun sheetRun = runSheet(f, sheet, [&] {
        // Registered before the click that opens the panel, because the panel is modal and the
        // handler has to run while it is up. If some other window is modal at that moment, act is
        // not called and openAfterOk stays false.
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<SafeContentPanel*>(QApplication::activeModalWidget());
            if (!panel) return;
            act(*panel);
            panel->OnOK();
            run.openAfterOk = panel->isVisible();
            // A panel that refused OK would otherwise stay modal, and the sheet under it could not
            // be confirmed.
            if (run.openAfterOk) panel->OnCancel();
        });
        button(&sheet.advancedPage(), A::kSafeContent)->click();
    });
    run.messages = sheetRun.messages;
    return run;
}

TEST(SafeFeedContentMiniDlgTest, ListsRoundTripAndForbiddingWordsSurvive) {
    Fixture f;
    // A plus allows a name and a minus forbids it; a colon parts tag from attribute. Here +iframe
    // belongs in the tags list and +a:target in the attributes list, while -script and -img:onload
    // show in neither list and must still come back on OK.
    f.options.basic().setHtmlStripperAdjustmentCmds("+iframe -script +a:target -img:onload");
    std::vector<std::string> tags, attributes;
    bool iconShown = false;
    SafeContentRun run = throughSafeContent(f, [&](SafeContentPanel& panel) {
        // The lists are copied before anything is added, so they show how the stored text was
        // split up.
        tags = entries(panel.tagsList());
        attributes = entries(panel.attributesList());
        iconShown = panel.GetDlgItem(SafeContentPanel::kShowIcon)->isVisible();
        screenshot(&panel, "safe-feed-content-mini-dialog");
        // Trimmed and compared without case, this is the iframe already listed, so the expected
        // text below holds that name once.
        add(panel.tagsList(), " IFRAME ");
        add(panel.tagsList(), "video");
        add(panel.attributesList(), "Object:*");
        setChecked(&panel, SafeContentPanel::kSvg, true);
        setChecked(&panel, SafeContentPanel::kShowIcon, true);
    });
    EXPECT_EQ(std::vector<std::string>{"iframe"}, tags);
    EXPECT_EQ(std::vector<std::string>{"a:target"}, attributes);
    EXPECT_TRUE(iconShown);
    EXPECT_FALSE(run.openAfterOk);
    // The text is put together as allowed tags, forbidden tags, allowed attributes, forbidden
    // attributes. Object:* keeps the capital it was typed with, and the two forbidding words
    // return unchanged in their groups.
    EXPECT_EQ("+iframe +video -script +a:target +Object:* -img:onload",
              f.options.basic().getHtmlStripperAdjustmentCmds());
    EXPECT_TRUE(f.options.basic().getAllowSVG());
    EXPECT_TRUE(f.options.basic().getShowStrippedHtmlIndicator());
    // The multimedia box was not touched, so setting its two neighbours must leave this option
    // off.
    EXPECT_FALSE(f.options.basic().getAllowEmbeddedMultimedia());

    // Empty in, nothing entered: empty out.
    Fixture g;
    throughSafeContent(g, [](SafeContentPanel& panel) { EXPECT_EQ(0, panel.tagsList()->count()); });
    EXPECT_EQ("", g.options.basic().getHtmlStripperAdjustmentCmds());
}

// Each case adds one bad entry to one list. OK must then give exactly one message and leave the
// panel open, and the cancel in throughSafeContent must leave the option text alone.
TEST(SafeFeedContentMiniDlgTest, EntriesOfTheWrongFormAreRefused) {
    const std::string notTag = "\"a:href\" is not a valid HTML tag name.";
    const std::string notPair =
        "\"href\" is not a valid HTML tag/attribute name.\n\nPlease enter tag and attribute names, separated by a "
        "colon\ne.g. \"a:href\" or \"object:*\".";
    struct Case {
        const char* name;
        bool tagsList;
        const char* text;
        std::string message;
    };
    // The entry is trimmed before it is quoted in the message, so two blanks are reported as "". A
    // colon is refused in a tag name but required in an attribute entry.
    for (const Case& c : {Case{"attribute in the tags", true, "a:href", notTag},
                          Case{"no colon in the attributes", false, "href", notPair},
                          Case{"blank tag", true, "  ", "\"\" is not a valid HTML tag name."}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Starting from a text that is not empty lets the last check tell a kept value from one
        // that was cleared.
        f.options.basic().setHtmlStripperAdjustmentCmds("-script");
        SafeContentRun run = throughSafeContent(
            f, [&](SafeContentPanel& panel) { add(c.tagsList ? panel.tagsList() : panel.attributesList(), c.text); });
        EXPECT_TRUE(run.openAfterOk);
        ASSERT_EQ(1u, run.messages.size());
        EXPECT_EQ(c.message, run.messages[0]);
        EXPECT_EQ("-script", f.options.basic().getHtmlStripperAdjustmentCmds()) << "Cancel keeps the page's text";
    }
}

TEST(SafeFeedContentMiniDlgTest, DecliningTheMultimediaHintLeavesItOff) {
    // A new Fixture for each answer keeps the result of one pass out of the next.
    for (int answer : {uiLib::IDCANCEL, uiLib::IDOK}) {
        Fixture f;
        // The sink gives this answer to the hint, in place of a user.
        f.sink.answer = answer;
        SafeContentRun run = throughSafeContent(
            f, [](SafeContentPanel& panel) { button(&panel, SafeContentPanel::kMultimedia)->click(); });
        // Exactly one message: the hint comes with the click, and the OK that follows does not ask
        // again.
        ASSERT_EQ(1u, run.messages.size());
        EXPECT_NE(std::string::npos,
                  run.messages[0].find("Turning this on could allow malicious content into your computer."));
        // One check covers both answers: IDOK must leave the option on, IDCANCEL must leave it
        // off.
        EXPECT_EQ(answer == uiLib::IDOK, f.options.basic().getAllowEmbeddedMultimedia());
    }
}

TEST(SafeFeedContentMiniDlgTest, WithoutTheIconOptionTheListsAreTaller) {
    // The two panels differ only in the last two flags: offered gets true and false, plain gets
    // false and true. The plain panel thus has no icon box to show but starts with the icon value
    // on, which the last check needs.
    SafeContentPanel offered("", false, false, true, false, nullptr), plain("", false, false, false, true, nullptr);
    int heights[2] = {0, 0};
    // Starts as true, and the heights as equal zeros, so the checks at the end fail if a handler
    // never ran.
    bool iconVisible = true;
    for (SafeContentPanel* panel : {&offered, &plain}) {
        gui_test::whenModal([&, panel] {
            // The comparison serves as the index: 0 for offered, 1 for plain. The height is taken
            // while the panel is up.
            heights[panel == &plain] = panel->tagsList()->height();
            if (panel == &plain) iconVisible = panel->GetDlgItem(SafeContentPanel::kShowIcon)->isVisible();
            panel->OnOK();
        });
        panel->popupAt(10, 10);
    }
    EXPECT_GT(heights[1], heights[0]);
    EXPECT_FALSE(iconVisible);
    EXPECT_TRUE(plain.showIcon) << "an icon value not offered is not read back";
}

}  // namespace
}  // namespace options_sheet_test
