// The channel window display options: the record in the global options
// (stored with them and read where the window and the summary page act),
// and dialog 477 that edits it.

#include "../../channelWindow/tests/channelWindowTestSupport.h"

#include "channels/channelFiles.h"
#include "options/globalOptions.h"
#include "pellard/common/channelWindowDisplayOptions.h"
#include "pellard/common/channelWindowDisplayOptionsMiniDlg.h"

#include <QAbstractButton>
#include <QComboBox>

#include <gtest/gtest.h>

namespace {

using Dlg = CChannelWindowDisplayOptionsMiniDlg;

// What the dialog displayed, copied out while it is open and checked after it has closed.
struct Shown {
    QString size;
    bool autoHide = false, briefHeaders = false, briefItems = false;
};

// The dialog at its place, its controls enabled again.
void endSlide(Dlg& dialog) {
    // Drives the slide by hand instead of waiting for a timer. The cap of 1000 ticks keeps a slide
    // that never ends from hanging the test.
    for (int tick = 0; dialog.isSliding() && tick < 1000; ++tick) dialog.slideTick();
}

// The id must name a button, because the result of the cast is used directly.
bool checked(Dlg& dialog, int32_t id) { return qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id))->isChecked(); }

// Runs the dialog: look reads what it shows, act changes it, then OK is
// pressed once; a dialog still open after that is cancelled.
struct Outcome {
    int result = 0;
    std::vector<std::string> messages;
    // True when OK was refused and the dialog stayed on screen.
    bool openAfterOk = false;
};
Outcome runDialog(Dlg& dialog, const std::function<void()>& act) {
    gui_test::RecordingSink sink;
    Outcome run;
    // Registered before popupAt, which returns only when the dialog has closed; the callback runs
    // while it is open.
    gui_test::whenModal([&] {
        act();
        dialog.OnOK();
        run.openAfterOk = dialog.isVisible();
        // Without this cancel, a refused OK would leave popupAt waiting for ever.
        if (run.openAfterOk) dialog.OnCancel();
    });
    run.result = dialog.popupAt(QPoint(10, 10));
    run.messages = sink.texts;
    return run;
}

TEST(ChannelWindowDisplayOptionsTest, TheDialogShowsTheRecordAndStoresTheChanges) {
    struct Case {
        ChannelWindowDisplayOptions record;
        const char* size;
        int pick;  // the entry chosen, by row
        // The value expected in the record after OK, which is not the row number: the list starts
        // at One quarter (1) and ends with Unlimited (0).
        int32_t stored;
    };
    // The flags in a record are brief headers, brief items and auto-hide, in that order. Row r of
    // the list stores (r + 1) % 4, so picking row 2 stores 3 and picking row 3 stores 0.
    const Case cases[] = {
        {{1, false, false, false}, "One quarter", 2, 3},
        {{2, true, false, true}, "One third", 3, 0},
        {{3, false, true, false}, "Half", 0, 1},
        {{0, true, true, true}, "Unlimited", 1, 2},
    };
    bool shot = false;
    for (const Case& c : cases) {
        Dlg dialog(c.record, nullptr);
        EXPECT_EQ(dialog.objectName(), "dlg_477");
        Shown shown;
        std::vector<QString> entries;
        // The displayed values are read first and changed afterwards, so one run covers both
        // loading and storing.
        Outcome run = runDialog(dialog, [&] {
            QComboBox* box = dialog.sizeBox();
            for (int i = 0; i < box->count(); ++i) entries.push_back(box->itemText(i));
            shown.size = box->currentText();
            shown.autoHide = checked(dialog, Dlg::kAutoHide);
            shown.briefHeaders = checked(dialog, Dlg::kBriefHeaders);
            shown.briefItems = checked(dialog, Dlg::kBriefItems);
            if (!shot) {
                shot = true;
                // The slide is finished first so that the picture shows the dialog at its final
                // place.
                endSlide(dialog);
                EXPECT_TRUE(gui_test::looksDrawn(chwin_test::screenshot(&dialog, "display-options-mini-dialog")));
            }
            box->setCurrentIndex(c.pick);
            // Flipping all three boxes makes each stored flag the opposite of the loaded one, so a
            // box that is not stored fails in every case.
            for (int32_t id : {Dlg::kAutoHide, Dlg::kBriefHeaders, Dlg::kBriefItems})
                qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id))->toggle();
        });
        EXPECT_EQ(entries, (std::vector<QString>{"One quarter", "One third", "Half", "Unlimited"}));
        EXPECT_EQ(shown.size, c.size);
        EXPECT_EQ(shown.autoHide, c.record.AutoHideFeedItems);
        EXPECT_EQ(shown.briefHeaders, c.record.ShowBriefChannelSummaryHeaders);
        EXPECT_EQ(shown.briefItems, c.record.ShowBriefChannelSummaryFeedItems);
        EXPECT_EQ(run.result, uiLib::IDOK);
        EXPECT_TRUE(run.messages.empty());
        // Built in the order of the record's fields, with auto-hide last, although the checks
        // above begin with it.
        const ChannelWindowDisplayOptions expected{c.stored, !c.record.ShowBriefChannelSummaryHeaders,
                                                   !c.record.ShowBriefChannelSummaryFeedItems,
                                                   !c.record.AutoHideFeedItems};
        // The result is read from the dialog's own options; the record passed in is const and
        // still holds the starting values.
        EXPECT_EQ(dialog.options, expected) << c.size;
    }
}

TEST(ChannelWindowDisplayOptionsTest, ASizeOutsideTheListIsRefusedAndCancelKeepsTheRecord) {
    // The list covers 0 to 3, so -1 and 4 lie just outside its ends and 7 lies further out.
    for (const int32_t stored : {7, -1, 4}) {
        const ChannelWindowDisplayOptions record{stored, true, false, false};
        Dlg dialog(record, nullptr);
        // Starts at a valid row, so a -1 below can only have come from the box.
        int shownIndex = 0;
        Outcome run = runDialog(dialog, [&] {
            shownIndex = dialog.sizeBox()->currentIndex();
            endSlide(dialog);
            if (stored == 7) chwin_test::screenshot(&dialog, "display-options-mini-dialog-no-size");
        });
        EXPECT_EQ(shownIndex, -1) << stored;
        EXPECT_TRUE(run.openAfterOk) << "OK keeps the dialog open";
        // Asserted rather than expected, because the next line reads the first message.
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0], "Please set the maximum size for the item panes.");
        // The cancel comes from runDialog, which closes the dialog after the refused OK.
        EXPECT_EQ(run.result, uiLib::IDCANCEL);
        EXPECT_EQ(dialog.options, record) << "Cancel leaves the record as it was";
    }
    // Cancel after changes leaves the record too.
    const ChannelWindowDisplayOptions record;
    Dlg dialog(record, nullptr);
    // Does not go through runDialog, which would press OK before cancelling. Row 3 is a valid
    // choice, so only the cancel can keep it out of the record.
    gui_test::whenModal([&] {
        dialog.sizeBox()->setCurrentIndex(3);
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(Dlg::kAutoHide))->toggle();
        dialog.OnCancel();
    });
    EXPECT_EQ(dialog.popupAt(QPoint(10, 10)), uiLib::IDCANCEL);
    EXPECT_EQ(dialog.options, record);
}

TEST(ChannelWindowDisplayOptionsTest, TheOptionsAreStoredAndReadWhereTheyAct) {
    chwin_test::ChannelRun run;
    options::GlobalOptions& options = run.api->p->options;
    ChannelWindowDisplayOptions record;
    record.loadFromGlobalOptions(options);
    EXPECT_EQ(record, ChannelWindowDisplayOptions()) << "the shipped defaults";
    // Brief headers clear the two lowest bits of 0xFFFF.
    EXPECT_EQ(channels::getChannelSummaryFlags(), 0xFFFCu) << "brief headers";

    struct Case {
        ChannelWindowDisplayOptions record;
        uint32_t summaryFlags;
    };
    // Brief headers clear 0x0003 and brief items clear 0x0600, so both together give 0xF9FC and
    // neither gives 0xFFFF. Auto-hide leaves the flags alone: it is set in the first row, where
    // only the 0x0600 bits are missing.
    const Case cases[] = {
        {{3, false, true, true}, 0xF9FFu},
        {{0, true, true, false}, 0xF9FCu},
        {{1, false, false, false}, 0xFFFFu},
    };
    for (const Case& c : cases) {
        c.record.saveToGlobalOptions(options);
        options.save(true);
        config::Store& store = options.userStore();
        // The fallback -9 matches none of the records, so a key that was not written fails the
        // check.
        EXPECT_EQ(store.getInt("Global Options", "MaxItemViewSize", -9), c.record.MaxItemViewSize);
        // The fallback is the opposite of the expected value, so here too a missing key cannot
        // pass.
        EXPECT_EQ(store.getBool("Global Options", "AutoHideFeedItems", !c.record.AutoHideFeedItems),
                  c.record.AutoHideFeedItems);
        EXPECT_EQ(store.getBool("Global Options", "ShowBriefChannelSummaryHeaders", false),
                  c.record.ShowBriefChannelSummaryHeaders);
        EXPECT_EQ(store.getBool("Global Options", "ShowBriefChannelSummaryFeedItems", false),
                  c.record.ShowBriefChannelSummaryFeedItems);
        // A later run reads them back.
        options::GlobalOptions later(options.environment());
        // A second options object on the same environment has to load what save wrote, so values
        // held only in memory by the first would not show up.
        later.load();
        ChannelWindowDisplayOptions read;
        read.loadFromGlobalOptions(later);
        EXPECT_EQ(read, c.record);
        // The summary page is rendered with the brief options.
        EXPECT_EQ(channels::getChannelSummaryFlags(), c.summaryFlags);
    }
}

TEST(ChannelWindowDisplayOptionsTest, TheLargestItemPaneIsAShareOfTheWindow) {
    struct Case {
        int32_t option;
        int32_t layout;
        int expected;
    };
    // The odd height shows that shares are rounded down: half of 601 is 300.
    const QSize client(800, 601);
    // Options 1, 2 and 3 are a quarter, a third and a half; 0 and values outside the list give -1,
    // no limit. Layouts 1 and 3 divide the width, so a third of 800 is 266. Layouts 0 and 2 divide
    // the height, as does the unknown layout 7, where a third of 601 is 200.
    const Case cases[] = {
        {0, 0, -1},  {1, 0, 150}, {2, 0, 200}, {3, 0, 300}, {1, 1, 200}, {2, 3, 266},
        {3, 1, 400}, {3, 2, 300}, {4, 0, -1},  {-1, 1, -1}, {2, 7, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChannelWindowDisplayOptions::maxItemPaneSize(c.option, c.layout, client), c.expected)
            << c.option << " in layout " << c.layout;
}

}  // namespace
