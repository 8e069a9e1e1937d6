// The options sheet: only the pages that were shown save, then one save of
// the options and one options-changed event; a failed save is shown once
// and the sheet still closes; one sheet at a time.

#include "optionsSheetTestSupport.h"

#include "channels/channel.h"
#include "channels/channelSettings.h"
#include "pellard/common/contentPresentationSubDialog.h"

#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/dialogs/appDialog.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

TEST(OptionsPropSheetTest, OnlyShownPagesSaveThenOneSaveAndOneEvent) {
    Fixture f;
    // Values that a page would change by saving without an edit: the
    // Advanced page stores an unset port as -1, the Fonts page keeps the
    // colour bits only.
    f.options.basic().setAppServerPortNo(0);
    f.options.display().setCaptionBarFgdCol(0x7F000000);
    const int savesBefore = f.store.saveCount();
    Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
    EXPECT_EQ("Options", sheet.windowTitle().toStdString());
    ASSERT_EQ(8, sheet.GetPageCount());
    SheetRun run = runSheet(f, sheet, [&] {
        EXPECT_FALSE(sheet.button(kIdApplyNow)->isVisible());
        setChecked(&sheet.generalPage(), CGeneralOptionsPropPage::kStartMinimized, true);
    });
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    EXPECT_FALSE(sheet.advancedPage().isInitialised());
    EXPECT_TRUE(f.options.basic().getStartMinimized());
    EXPECT_EQ(0, f.options.basic().getAppServerPortNo()) << "the Advanced page was never shown";
    EXPECT_EQ(0x7F000000, f.options.display().getCaptionBarFgdCol()) << "the Fonts page was never shown";
    EXPECT_EQ(1, f.store.saveCount() - savesBefore) << "one write of config.ini";
    EXPECT_NE(std::string::npos, f.store.savedText().find("StartMinimized=1"));
    EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, false}}), f.events);
}

TEST(OptionsPropSheetTest, CancelWritesNothingAndFiresNothing) {
    Fixture f;
    const int savesBefore = f.store.saveCount();
    Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
    gui_test::whenModal([&] {
        setChecked(&sheet.generalPage(), CGeneralOptionsPropPage::kStartMinimized, true);
        sheet.SetActivePage(Sheet::AdvancedPage);
        setText(&sheet.advancedPage(), CAdvancedOptionsPropPage::kPort, "4321");
        sheet.button(uiLib::kIdCancel)->click();
    });
    EXPECT_EQ(uiLib::IDCANCEL, sheet.DoModal());
    EXPECT_FALSE(f.options.basic().getStartMinimized());
    EXPECT_NE(4321, f.options.basic().getAppServerPortNo());
    EXPECT_EQ(savesBefore, f.store.saveCount());
    EXPECT_TRUE(f.events.empty());
}

TEST(OptionsPropSheetTest, AFailedSaveIsShownOnceAndTheSheetStillClosesAndFires) {
    Fixture f;
    // A key the INI form cannot hold makes the save of its section throw.
    f.options.ieContextMenuItems().setItems({{"Bad\nId", "x"}});
    Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
    SheetRun run =
        runSheet(f, sheet, [&] { setChecked(&sheet.generalPage(), CGeneralOptionsPropPage::kRunFromTray, true); });
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_FALSE(run.openAfterOk);
    ASSERT_EQ(1u, run.messages.size());
    EXPECT_EQ(0u, run.messages[0].find("Can't save the program options.\n\n")) << run.messages[0];
    EXPECT_TRUE(f.options.basic().getRunAsSystemTrayApp()) << "the values stay in memory";
    EXPECT_EQ(1u, f.events.size());
}

TEST(OptionsPropSheetTest, OneSheetAtATimeAndNotBeforeStartUpOrOverOtherDialogs) {
    Fixture f;
    Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
    bool mayOpen = true;
    int second = 0;
    std::vector<std::string> seen;
    gui_test::whenModal([&] {
        EXPECT_EQ(&sheet, Sheet::openSheet());
        mayOpen = Sheet::canOpen(true);
        Sheet another(nullptr, Sheet::GeneralPage, f.options);
        second = another.DoModal();  // refused at once, nothing shown
        seen = f.sink.texts;
        sheet.button(uiLib::kIdCancel)->click();
    });
    sheet.DoModal();
    EXPECT_FALSE(mayOpen);
    EXPECT_EQ(uiLib::IDCANCEL, second);
    EXPECT_TRUE(seen.empty()) << "an open sheet is focused, with no message";
    EXPECT_EQ(nullptr, Sheet::openSheet());

    // Another dialog open: the command says why.
    CAppDialog other(CTimeIntervalsMiniDlg::kTemplateId, nullptr);
    gui_test::whenModal([&] {
        mayOpen = Sheet::canOpen(true);
        other.EndDialog(uiLib::IDCANCEL);
    });
    other.DoModal();
    EXPECT_FALSE(mayOpen);
    ASSERT_FALSE(f.sink.texts.empty());
    EXPECT_EQ("Can't open the Options dialog.\n\nPlease close all other dialogs first.", f.sink.texts.back());

    // Still starting: no main window yet.
    Sheet::setMainWindowCheck([] { return false; });
    EXPECT_FALSE(Sheet::canOpen(true));
    EXPECT_EQ("Please wait for Rivno to finish starting up.", f.sink.texts.back());
    EXPECT_EQ(uiLib::IDCANCEL, openOptionsSheet(nullptr));
    gui_test::DebugSwitches debug;
    debug.set("DisableCanOpenOptionsPropSheetCheck", "1");
    EXPECT_TRUE(Sheet::canOpen(false));
}

TEST(OptionsPropSheetTest, ScreenshotsOfEveryPage) {
    Fixture f;
    Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
    gui_test::whenModal([&] {
        const char* const names[] = {"sheet-general",  "sheet-display",    "sheet-channel-defaults",
                                     "sheet-advanced", "sheet-archive",    "sheet-enclosures",
                                     "sheet-fonts",    "sheet-hints"};
        for (int page = 0; page < sheet.GetPageCount(); ++page) {
            sheet.SetActivePage(page);
            QApplication::processEvents();
            EXPECT_TRUE(gui_test::looksDrawn(screenshot(&sheet, names[page]))) << names[page];
        }
        sheet.button(uiLib::kIdCancel)->click();
    });
    sheet.DoModal();
}

TEST(OptionsPropSheetTest, TheChannelDefaultsPageEditsTheDefaultsOfNewChannels) {
    Fixture f;
    using C = CChannelConfigPropPage;
    // Never shown: the stored defaults stay as they were.
    {
        Sheet sheet(nullptr, Sheet::GeneralPage, f.options);
        runSheet(f, sheet, [] {});
        EXPECT_FALSE(sheet.channelDefaultsPage().isInitialised());
    }
    // The options write the defaults with themselves: the shipped ones.
    EXPECT_NE(std::string::npos, f.store.savedText().find("AutoUpdateInterval=86400")) << f.store.savedText();
    EXPECT_EQ(std::string::npos, f.store.savedText().find("AutoMarkAllAsViewedOnClose=1"));
    Sheet sheet(nullptr, Sheet::ChannelDefaultsPage, f.options);
    SheetRun run = runSheet(f, sheet, [&] {
        C& page = sheet.channelDefaultsPage();
        EXPECT_EQ(sheet.scratchChannel()->getDisplayName(0, false, -1).asText(), "Default Channel Properties");
        // The presentation area holds the notice only.
        QWidget* notice = getDlgItem(&page, C::kNoticeText);
        ASSERT_NE(nullptr, notice);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(nullptr, getDlgItem(&page, CContentPresentationSubDialog::kShowLast));
        setChecked(&page, C::kAutoUpdate, true);
        qobject_cast<QComboBox*>(getDlgItem(&page, C::kInterval))->setEditText("3 hours");
        setChecked(&page, C::kMarkReadOnClose, true);
        screenshot(&sheet, "sheet-channel-defaults-notice");
    });
    EXPECT_EQ(uiLib::IDOK, run.result);
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    // Kept for new channels: the update interval in their settings and the
    // mark-read switch in their desktop settings.
    const std::string saved = f.store.savedText();
    EXPECT_NE(std::string::npos, saved.find("AutoUpdateInterval=10800")) << saved;
    EXPECT_NE(std::string::npos, saved.find("AutoMarkAllAsViewedOnClose=1")) << saved;
    // The next sheet's scratch channel starts from them.
    Sheet next(nullptr, Sheet::ChannelDefaultsPage, f.options);
    EXPECT_EQ(10800, next.scratchChannel()->getSettings().getAutoUpdateInterval());
}

}  // namespace
}  // namespace options_sheet_test
