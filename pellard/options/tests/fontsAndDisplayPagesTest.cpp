// The Fonts page (sizes by name or number within 8 to 50, the pop-up
// panels, Reset all, the display-changed flag) and the Display page (the
// zoom list, the enabling rules, the panels for My Channels, My Searches
// and the channel windows, and the flag).

#include "optionsSheetTestSupport.h"

#include "channels/channelSettings.h"
#include "pellard/common/channelWindowDisplayOptionsMiniDlg.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/common/itemFiltersMiniDlg.h"
#include "pellard/common/itemPaneConfigMiniDlg.h"
#include "pellard/common/workpadDisplayOptionsMiniDlg.h"
#include "pellard/dialogs/genericDisplayOptionsMiniDlg.h"
#include "pellard/options/myChannelsDisplayOptionsMiniDlg.h"
#include "pellard/options/mySearchesDisplayOptionsMiniDlg.h"
#include "pellard/widgets/smallControls.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using F = CFontsPropPage;
using D = CDisplayPropPage;

// Builds a new sheet over the fixture's options, opened at the given page, and hands it to
// runSheet with act bound to it. The sheet is a local, so act must not keep references to its
// controls; a later run on the same fixture starts from the options that the earlier one stored.
// Values needed after the run are copied out into variables of the test.
SheetRun runPage(Fixture& f, int pageIndex, const std::function<void(Sheet&)>& act) {
    Sheet sheet(nullptr, pageIndex, f.options);
    return runSheet(f, sheet, [&] { act(sheet); });
}

TEST(FontsPropPageTest, SizesByNameOrNumberWithinTheirRange) {
    // Compared in full with the message shown, so a change of wording, line breaks or range in the
    // page has to be made here too.
    const std::string refused =
        "Please enter a valid font size.\n\nChoose one from the list of type in a specific font size (8-50).";
    struct Case {
        const char* text;
        // Zero can stand for a refusal because the smallest size the page accepts is 8.
        int32_t stored;  // 0: refused
    };
    // Names match whatever their case. 8 and 50 are the inclusive ends of the range, with 7 and 51
    // just outside them; empty text and an unknown name are refused as well.
    for (const Case& c : {Case{"large", 14}, Case{"LARGE", 14}, Case{"very large", 18}, Case{"8", 8}, Case{"50", 50},
                          Case{"7", 0}, Case{"51", 0}, Case{"", 0}, Case{"huge", 0}}) {
        SCOPED_TRACE(c.text);
        // A new fixture per case keeps a size stored by one case from being read as the result of
        // the next.
        Fixture f;
        SheetRun run = runPage(f, Sheet::FontsPage, [&](Sheet& sheet) {
            // The text is typed, not picked from the list, so the page has to parse it.
            combo(&sheet.fontsPage(), F::kItemPaneSize)->setEditText(QString::fromLatin1(c.text));
        });
        EXPECT_EQ(c.stored == 0, run.openAfterOk);
        if (c.stored == 0) {
            // The assertion stops the test before messages[0] would index an empty vector.
            ASSERT_EQ(1u, run.messages.size());
            EXPECT_EQ(refused, run.messages[0]);
            // None of the accepted cases stores 10, so this value shows that the refused text left
            // the option alone.
            EXPECT_EQ(10, f.options.display().getChannelItemViewFontSize());
        } else {
            EXPECT_EQ(c.stored, f.options.display().getChannelItemViewFontSize());
        }
    }
}

// The steps share one fixture and depend on their order: the recorded events add up, and the bold
// switch turned off first is still expected to be off after the last reset.
TEST(FontsPropPageTest, PanelsResetAndTheDisplayChangedFlag) {
    Fixture f;
    // Only the bold names of My Channels rebuild the tree.
    runPage(f, Sheet::FontsPage, [&](Sheet& sheet) { button(&sheet.fontsPage(), F::kItemPaneBold)->click(); });
    EXPECT_FALSE(f.options.display().getEnableItemViewBoldFonts());
    runPage(f, Sheet::FontsPage, [&](Sheet& sheet) { button(&sheet.fontsPage(), F::kMyChannelsBold)->click(); });
    // One pair is recorded per saved run. The item pane's bold switch gives {false, false}, the
    // one of My Channels {true, false}, so the first member is the one that tells the tree rebuild
    // apart.
    EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}), f.events);

    // The caption bar's panel: colours off under the Office 2003 style, the
    // font still changes.
    f.options.basic().setVisualStyle(1);
    // Starts as true so that the check below fails if the panel never opens and the handler never
    // runs.
    bool coloursOn = true;
    runPage(f, Sheet::FontsPage, [&](Sheet& sheet) {
        // The handler is registered before the click, because it serves the next panel to open and
        // the click is what opens it.
        onNextPanel<CGenericDisplayOptionsMiniDlg>([&](CGenericDisplayOptionsMiniDlg& panel) {
            coloursOn = panel.foregroundPicker()->isEnabled();
            screenshot(&panel, "fonts-caption-bar-mini-dialog");
            qobject_cast<QComboBox*>(panel.GetDlgItem(1123))->setEditText(QStringLiteral("20"));
        });
        button(&sheet.fontsPage(), F::kCaptionBar)->click();
    });
    EXPECT_FALSE(coloursOn);
    EXPECT_EQ(20, f.options.display().getCaptionBarFontSize());

    // Reset all, then Cancel on the sheet: nothing changes.
    f.options.display().setWorkpadFontSize(30);
    // This and the workpad size of 30 differ from the defaults of true and 8, so a reset that
    // reached the options would show.
    f.options.display().setItalicizeViewedFeedItems(false);
    {
        // The sheet is driven by hand here because the run has to end with Cancel, while runPage
        // goes on to OK.
        Sheet sheet(nullptr, Sheet::FontsPage, f.options);
        // Registered before DoModal, which does not return until the sheet is closed; the Cancel
        // click at the end of the callback closes it.
        gui_test::whenModal([&] {
            button(&sheet.fontsPage(), F::kResetAll)->click();
            // The page already shows the default while the option still holds false: the reset
            // changes the controls, and the options wait for OK.
            EXPECT_TRUE(button(&sheet.fontsPage(), F::kItalicize)->isChecked());
            sheet.button(uiLib::kIdCancel)->click();
        });
        sheet.DoModal();
    }
    EXPECT_EQ(30, f.options.display().getWorkpadFontSize());
    EXPECT_FALSE(f.options.display().getItalicizeViewedFeedItems());
    // Reset all, then OK: the defaults, the bold switches as they were.
    runPage(f, Sheet::FontsPage, [&](Sheet& sheet) { button(&sheet.fontsPage(), F::kResetAll)->click(); });
    // The reset and OK take the workpad size from 30 to 8, the caption bar from 20 to 12 and the
    // italics from false to true. The item pane's bold switch stays off, as the first run left it.
    EXPECT_EQ(8, f.options.display().getWorkpadFontSize());
    EXPECT_EQ(12, f.options.display().getCaptionBarFontSize());
    EXPECT_TRUE(f.options.display().getItalicizeViewedFeedItems());
    EXPECT_FALSE(f.options.display().getEnableItemViewBoldFonts());
    EXPECT_EQ("Do you want to reset all the display settings?", f.sink.texts.back());
}

// Checks the list first through the static zoomChoices, then through the page's combo box with a
// stored value that is not a multiple of ten.
TEST(DisplayPropPageTest, TheZoomListHoldsTheStoredValueInItsPlace) {
    std::vector<int32_t> tens;
    for (int32_t z = 200; z >= 50; z -= 10) tens.push_back(z);
    // 100 is already one of the sixteen steps from 200 down to 50, so it must not appear twice.
    EXPECT_EQ(tens, D::zoomChoices(100));
    std::vector<int32_t> with125 = tens;
    // The list runs downwards: 130 is at index 7 and 120 at index 8, so 125 goes in at index 8.
    with125.insert(with125.begin() + 8, 125);
    EXPECT_EQ(with125, D::zoomChoices(125));
    // Stored values beyond the usual range are kept too, at the end where the descending order
    // puts them: 300 first, 25 last.
    EXPECT_EQ(300, D::zoomChoices(300).front());
    EXPECT_EQ(25, D::zoomChoices(25).back());

    Fixture f;
    f.options.basic().setDefaultBrowserZoom(125);
    std::string shown;
    runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
        shown = combo(&sheet.displayPage(), D::kZoom)->currentText().toStdString();
        // Index 0 is still 200, since 125 was inserted further down.
        combo(&sheet.displayPage(), D::kZoom)->setCurrentIndex(0);
    });
    EXPECT_EQ("125%", shown);
    EXPECT_EQ(200, f.options.basic().getDefaultBrowserZoom());
}

TEST(DisplayPropPageTest, TabbedBrowsingRulesAndTheSecondEngineOnlyWhenStored) {
    Fixture f;
    // The stored 1 is what brings the second engine into the list; once the first entry is saved
    // as 0, a new sheet offers one entry.
    f.options.basic().setEmbeddedBrowserType(1);
    int entries = 0, entriesAfter = 0;
    bool tabsEnabled = true;
    SheetRun run = runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
        D& page = sheet.displayPage();
        entries = combo(&page, D::kBrowser)->count();
        combo(&page, D::kBrowser)->setCurrentIndex(0);
        button(&page, D::kTabbed)->click();  // the hint, once
        // Read between the two clicks, because the second click puts the tabbed switch back where
        // it started.
        tabsEnabled = combo(&page, D::kTabs)->isEnabled();
        button(&page, D::kTabbed)->click();
    });
    EXPECT_EQ(2, entries);
    EXPECT_FALSE(tabsEnabled);
    // Two clicks on the switch, yet a single message: the hint is not repeated within the sheet.
    ASSERT_EQ(1u, run.messages.size());
    EXPECT_NE(std::string::npos, run.messages[0].find("tabbed browsing will cause all windows to close"));
    EXPECT_EQ(0, f.options.basic().getEmbeddedBrowserType());
    EXPECT_EQ(1, f.options.basic().getUiHandlerType());
    runPage(f, Sheet::DisplayPage,
            [&](Sheet& sheet) { entriesAfter = combo(&sheet.displayPage(), D::kBrowser)->count(); });
    EXPECT_EQ(1, entriesAfter);
}

TEST(DisplayPropPageTest, ThePanelsEditTheirValuesAndTheTreeIsRebuiltForTwoOfThem) {
    Fixture f;
    // The channel windows' panel (dialog 477) from its button.
    runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
        onNextPanel<CChannelWindowDisplayOptionsMiniDlg>([](CChannelWindowDisplayOptionsMiniDlg& panel) {
            setChecked(&panel, CChannelWindowDisplayOptionsMiniDlg::kAutoHide, true);
            panel.sizeBox()->setCurrentIndex(0);
        });
        button(&sheet.displayPage(), D::kChannelWindows)->click();
    });
    EXPECT_TRUE(f.options.basic().getAutoHideFeedItems());
    EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, false}}), f.events);

    // My Channels: the unread counts rebuild the tree; auto-show does not.
    for (int32_t id : {CMyChannelsDisplayOptionsMiniDlg::kAutoShow, CMyChannelsDisplayOptionsMiniDlg::kUnreadCounts}) {
        runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
            onNextPanel<CMyChannelsDisplayOptionsMiniDlg>([&](CMyChannelsDisplayOptionsMiniDlg& panel) {
                if (id == CMyChannelsDisplayOptionsMiniDlg::kUnreadCounts)
                    screenshot(&panel, "display-my-channels-mini-dialog");
                button(&panel, id)->click();
            });
            button(&sheet.displayPage(), D::kMyChannels)->click();
        });
    }
    EXPECT_FALSE(f.options.basic().getAutoShowMyChannels());
    EXPECT_TRUE(f.options.basic().getShowUnreadItemsInMyChannels());
    EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, false}, {false, false}, {true, false}}), f.events);

    // My Searches with the index off: Cancel keeps the sheet open, Yes
    // turns the index on in the same save.
    f.options.search().setSearchIndexUpdatesWindowType(1);
    // The same action serves both answers. It has to tick the box again in the second run, because
    // the cancelled save stored nothing and the new sheet starts with the counts off.
    auto showCounts = [&](Sheet& sheet) {
        onNextPanel<CMySearchesDisplayOptionsMiniDlg>([](CMySearchesDisplayOptionsMiniDlg& panel) {
            screenshot(&panel, "display-my-searches-mini-dialog");
            setChecked(&panel, CMySearchesDisplayOptionsMiniDlg::kShowResultCounts, true);
        });
        button(&sheet.displayPage(), D::kMySearches)->click();
    };
    // The answer is set before the run, since the question comes up while the sheet is being
    // saved.
    f.sink.answer = uiLib::IDCANCEL;
    SheetRun run = runPage(f, Sheet::DisplayPage, showCounts);
    EXPECT_TRUE(run.openAfterOk);
    EXPECT_FALSE(f.options.searchAgents().getShowSearchAgentResultCounts());
    f.sink.answer = uiLib::IDYES;
    run = runPage(f, Sheet::DisplayPage, showCounts);
    EXPECT_FALSE(run.openAfterOk);
    EXPECT_TRUE(f.options.searchAgents().getShowSearchAgentResultCounts());
    // The window type goes from 1 to 0 in the save that stores the result counts, which is how the
    // index counts as turned on.
    EXPECT_EQ(0, f.options.search().getSearchIndexUpdatesWindowType());

    // Workpads (dialog 478): the three behaviours, stored with the page.
    f.sink.answer = uiLib::IDOK;
    // Two of the three switches are set and auto-hide is left alone, so the checks below would
    // catch a panel that mixes them up.
    runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
        onNextPanel<CWorkpadDisplayOptionsMiniDlg>([](CWorkpadDisplayOptionsMiniDlg& panel) {
            screenshot(&panel, "display-workpads-mini-dialog");
            setChecked(&panel, CWorkpadDisplayOptionsMiniDlg::kIdAutoShow, true);
            setChecked(&panel, CWorkpadDisplayOptionsMiniDlg::kIdAutoRemove, true);
        });
        button(&sheet.displayPage(), D::kWorkpads)->click();
    });
    EXPECT_TRUE(f.options.workpads().getAutoShowWorkpad());
    EXPECT_FALSE(f.options.workpads().getAutoHideWorkpad());
    EXPECT_TRUE(f.options.workpads().getAutoRemoveWorkpadItems());
}

TEST(DisplayPropPageTest, TheDefaultContentPresentationOfAllChannels) {
    Fixture f;
    using P = CContentPresentationSubDialog;
    // Turned on beforehand so that switching it off in the pop-up leaves a visible change in the
    // options.
    f.options.itemContentFilters().setAutoDownloadItemContentFilters(true);
    SheetRun run = runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
        D& page = sheet.displayPage();
        // The defaults themselves have no "Default" entry; river of news in
        // the place of compact presentation.
        for (int32_t id : {P::kShowFeedItems, P::kShowLast, P::kPresentation})
            EXPECT_EQ(-1, combo(&page, id)->findText("Default")) << id;
        EXPECT_TRUE(button(&page, P::kRiverOfNews)->isVisible());
        EXPECT_FALSE(button(&page, P::kCompact)->isVisible());
        EXPECT_EQ("1 week", combo(&page, P::kShowLast)->currentText().toStdString());
        screenshot(&sheet, "display-default-presentation");
        // A number of items is stored as a negative window: "10 items" becomes -10.
        combo(&page, P::kShowLast)->setEditText("10 items");
        // Entries are found by the value they carry, not by row, so the test does not depend on
        // the order of the list.
        combo(&page, P::kPresentation)->setCurrentIndex(combo(&page, P::kPresentation)->findData(2));
        combo(&page, P::kShowFeedItems)->setCurrentIndex(combo(&page, P::kShowFeedItems)->findData(1));
        setChecked(&page, P::kRiverOfNews, false);
        // The filters pop-up shows the two content filter switches here.
        onNextPanel<CItemFiltersMiniDlg>([](CItemFiltersMiniDlg& filters) {
            // The content page has to be the current tab before its switches can count as visible;
            // the pending events are processed before that is checked.
            filters.tabs()->setCurrentIndex(1);
            QApplication::processEvents();
            auto* download = qobject_cast<QAbstractButton*>(
                filters.contentPage().getDlgItem(CItemContentFiltersSubDialog::kAutoDownload));
            ASSERT_NE(nullptr, download);
            EXPECT_TRUE(download->isVisible());
            EXPECT_TRUE(filters.contentPage().getDlgItem(CItemContentFiltersSubDialog::kShowIndicator)->isVisible());
            // Clicking only when checked makes the switch end up off whatever its state was.
            if (download->isChecked()) download->click();
        });
        button(&page, P::kFilters)->click();
        // The page offers its commands to the panel first: the item pane's
        // opens the panel's pop-up, whose layout becomes the default one;
        // the panel's other controls issue no command of their own.
        onNextPanel<CItemPaneConfigMiniDlg>([](CItemPaneConfigMiniDlg& pane) {
            auto* position =
                qobject_cast<QComboBox*>(pane.findChild<QWidget*>(QString::number(CItemPaneConfigMiniDlg::kPosition)));
            ASSERT_NE(nullptr, position);
            position->setCurrentIndex(position->findData(3));
        });
        // A result of true means the command was handled, here by opening the pop-up that the
        // handler above is waiting for. The next call expects false for a control that has no
        // command.
        EXPECT_TRUE(page.OnCmdMsg(P::kItemPane));
        EXPECT_FALSE(page.OnCmdMsg(P::kShowLast));
    });
    // The streamed front() is evaluated only when the check fails, and then there is a message to
    // show; on success the empty vector is not touched.
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    EXPECT_EQ(3, f.options.basic().getDefaultChannelWindowLayout());
    EXPECT_FALSE(run.openAfterOk);
    // A reference, so the checks after the second run read the current options, not a copy taken
    // here.
    options::GlobalOptions::BasicOptions2& basic = f.options.basic();
    EXPECT_EQ(-10, basic.getDefaultShowFeedItemsWindow());
    EXPECT_EQ(2, basic.getDefaultFeedItemDescriptionFormat());
    EXPECT_EQ(1, basic.getDefaultShowFeedItemsMode());
    EXPECT_FALSE(basic.getEnableRiverOfNews());
    EXPECT_FALSE(f.options.itemContentFilters().getAutoDownloadItemContentFilters());
    // Channels that keep the global defaults follow them at once.
    EXPECT_EQ(2, channels::ChannelSettings::getDefaultFeedItemDescriptionFormat());
    EXPECT_EQ(-10, channels::ChannelSettings::getDefaultShowFeedItemsWindow());

    // A template that is gone keeps the page open with nothing written.
    SheetRun refused = runPage(f, Sheet::DisplayPage, [&](Sheet& sheet) {
        // The missing template is paired with a valid change to "2 weeks". The window still being
        // -10 afterwards shows that one bad field holds back the others as well.
        edit(&sheet.displayPage(), P::kTemplateFile)->setText(QString::fromStdString(f.dir.file("gone.template")));
        combo(&sheet.displayPage(), P::kShowLast)->setEditText("2 weeks");
    });
    EXPECT_TRUE(refused.openAfterOk);
    ASSERT_EQ(1u, refused.messages.size());
    EXPECT_EQ("Can't find the specified channel summary template file.", refused.messages[0]);
    EXPECT_EQ(-10, basic.getDefaultShowFeedItemsWindow());
    // These defaults are static and outlive the fixture, so they are set again here; otherwise
    // later tests in the same process would see 2, -10 and the other values this test stored.
    channels::ChannelSettings::setDefaultFeedItemDescriptionFormat(0);
    channels::ChannelSettings::setDefaultShowFeedItemsWindow(7);
    channels::ChannelSettings::setDefaultShowFeedItemsMode(0);
}

}  // namespace
}  // namespace options_sheet_test
