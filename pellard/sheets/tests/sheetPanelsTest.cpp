// The drop-down panels of the channel pages: sidebar and tray, folders,
// auto-download, feed processing and the file channel's sub-dialog, each
// with its accepted values, its refusals and Cancel.

#include "sheetsTestSupport.h"

#include "options/globalOptions.h"
#include "pellard/common/channelAutoDownloadMiniDlg.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/channelFoldersMiniDlg.h"
#include "pellard/common/feedProcessingMiniDlg.h"
#include "pellard/common/fileChannelParamsSubDialog.h"
#include "pellard/common/showChannelInMiniDlgs.h"
#include "shared/channelDesktopSettings.h"
#include "shared/channelFolders.h"

#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace sheets_test;
using C = CChannelConfigPropPage;

// Runs the panel at a point, acts on it, then OK; whether it is still open
// after OK (it is then cancelled) and its result.
template <class Panel>
std::pair<int, bool> runPanel(Panel& panel, const std::function<void(Panel&)>& act) {
    // The callback is queued first, since popupAt blocks until the panel closes. A panel that
    // refuses OK stays open and would keep popupAt from returning, so it is cancelled, and the
    // result is then that of Cancel. The locals captured by reference are still alive because the
    // callback runs inside popupAt.
    bool open = false;
    gui_test::whenModal([&] {
        act(panel);
        panel.OnOK();
        open = panel.isVisible();
        if (open) panel.OnCancel();
    });
    const int result = panel.popupAt(20, 20);
    return {result, open};
}

// Both panels start from a limit of 7 and go through accepted numbers, 99 and 12, and a refused 0.
// A refused case repeats the 7 as its max, and only accepted cases compare it.
TEST(SheetPanelsTest, SidebarAndTrayMaximumItems) {
    Fixture f;
    struct Case {
        bool tray;
        const char* typed;
        bool ok;
        int32_t max;
    };
    for (const Case& c : {Case{false, "", true, -1}, Case{false, "99", true, 99}, Case{false, "0", false, 7},
                          Case{true, "", true, -1}, Case{true, "12", true, 12}, Case{true, "0", false, 7}}) {
        const size_t before = f.sink.texts.size();
        std::unique_ptr<CShowChannelInSidebarMiniDlg> panel;
        // The tray panel derives from the sidebar panel, so one base pointer and the sidebar's
        // control ids serve both. Only the tray cases touch the submenu box.
        if (c.tray)
            panel = std::make_unique<CShowChannelInSystemTrayMiniDlg>(nullptr, true, false, 7);
        else
            panel = std::make_unique<CShowChannelInSidebarMiniDlg>(nullptr, false, 7);
        auto [result, open] = runPanel<CShowChannelInSidebarMiniDlg>(*panel, [&](CShowChannelInSidebarMiniDlg& p) {
            auto* box = edit(&p, CShowChannelInSidebarMiniDlg::kMaxItems);
            EXPECT_EQ(box->text(), "7");
            // With two characters, 99 is the largest number the box can hold.
            EXPECT_EQ(box->maxLength(), 2);
            if (c.typed == std::string("99")) screenshot(&p, c.tray ? "tray-menu-mini-dialog" : "sidebar-mini-dialog");
            box->setText(QString::fromStdString(c.typed));
            setChecked(&p, CShowChannelInSidebarMiniDlg::kUnreadOnly, true);
            if (c.tray) setChecked(&p, CShowChannelInSidebarMiniDlg::kInSubMenu, false);
        });
        EXPECT_EQ(result == uiLib::IDOK, c.ok) << c.typed;
        // Result and visibility are checked apart: an accepted panel must have closed, and a
        // refused one must still have been open before runPanel cancelled it.
        EXPECT_EQ(open, !c.ok) << c.typed;
        if (c.ok) {
            EXPECT_EQ(panel->maxItems, c.max) << c.typed;
            EXPECT_TRUE(panel->unreadOnly);
            if (c.tray) {
                // The downcast is valid because tray cases were built as the derived type above.
                EXPECT_FALSE(static_cast<CShowChannelInSystemTrayMiniDlg&>(*panel).inSubMenu);
            }
        } else {
            // One refusal gives one message, so back() below is the message of this case and not
            // one left from an earlier case.
            ASSERT_EQ(f.sink.texts.size(), before + 1);
            EXPECT_EQ(f.sink.texts.back(),
                      c.tray ? "Please specify the maximum number of items to show in the quick-access menu."
                             : "Please specify the maximum number of items to show in the sidebar.");
        }
    }
    // An empty box for 0 and for -1.
    EXPECT_TRUE(CShowChannelInSidebarMiniDlg(nullptr, false, 0).maxItems == -1);
}

// The page keeps the panel's choice in trayInSubMenu, and the sheet's own OK then writes it to the
// channel, so the panel's OK and the sheet's OK are two separate steps.
TEST(SheetPanelsTest, TrayPanelFromTheConfigurationPageAndCancel) {
    Fixture f;
    LoadedChannel ch = f.rss();
    // Starting from true makes the change visible: the first panel unticks the box but is
    // cancelled, so the page stays at true; the second is accepted and turns it to false.
    channels::getChannelDesktopSettings(*ch).setUseQuickAccessSubMenus(true);
    CChannelPropSheet sheet(nullptr, *ch);
    runSheet(f, sheet, [&] {
        C& page = sheet.configPage();
        setChecked(&page, C::kTrayMenu, true);
        onNextPanel<CShowChannelInSystemTrayMiniDlg>(
            [](CShowChannelInSystemTrayMiniDlg& p) { setChecked(&p, CShowChannelInSidebarMiniDlg::kInSubMenu, false); },
            false);
        // The click opens the panel and returns once the queued callback has closed it, so the
        // next line already sees the outcome.
        button(&page, C::kTrayMenuOptions)->click();
        EXPECT_TRUE(page.trayInSubMenu);
        onNextPanel<CShowChannelInSystemTrayMiniDlg>([](CShowChannelInSystemTrayMiniDlg& p) {
            setChecked(&p, CShowChannelInSidebarMiniDlg::kInSubMenu, false);
        });
        button(&page, C::kTrayMenuOptions)->click();
        EXPECT_FALSE(page.trayInSubMenu);
    });
    EXPECT_FALSE(channels::getChannelDesktopSettings(*ch).getUseQuickAccessSubMenus());
    EXPECT_TRUE(channels::getChannelDesktopSettings(*ch).getUseQuickAccessMenu());
}

// Each case starts from 5 days and types new values. Accepted text is turned into a number of
// days, while a refusal has to leave keepForDays at 5.
TEST(SheetPanelsTest, AutoDownloadValues) {
    Fixture f;
    struct Case {
        std::string folder, types, keepFor;
        bool ok;
        int32_t days;
        const char* message;
    };
    const std::string existing = f.dir.path();
    // Only whole days are kept: 36 hours is 1.5 days and becomes 1, and 1 week becomes 7. NEVER is
    // recognised in capitals and stored as -1, and Default is stored as 0.
    const Case cases[] = {
        {"", "", "Default", true, 0, nullptr},
        {existing, "mp3 audio/mpeg", "NEVER", true, -1, nullptr},
        {"", "", "36 hours", true, 1, nullptr},
        {"", "", "1 week", true, 7, nullptr},
        {f.dir.file("missing"), "", "Default", false, 0, "Can't find this directory."},
        {"", "", "some day", false, 0, "Please specify how long you want to keep auto-downloaded files for."},
    };
    for (const Case& c : cases) {
        const size_t before = f.sink.texts.size();
        // Asked to make a missing folder, the user says no.
        f.sink.answer = uiLib::IDNO;
        CChannelAutoDownloadMiniDlg panel(nullptr);
        panel.keepForDays = 5;
        auto [result, open] = runPanel<CChannelAutoDownloadMiniDlg>(panel, [&](CChannelAutoDownloadMiniDlg& p) {
            EXPECT_EQ(combo(&p, CChannelAutoDownloadMiniDlg::kKeepFor)->currentText(), "5 days");
            if (c.ok && c.days == -1) screenshot(&p, "auto-download-mini-dialog");
            setText(&p, CChannelAutoDownloadMiniDlg::kSaveIn, c.folder);
            setText(&p, CChannelAutoDownloadMiniDlg::kFileTypes, c.types);
            setText(&p, CChannelAutoDownloadMiniDlg::kKeepFor, c.keepFor);
        });
        EXPECT_EQ(result == uiLib::IDOK, c.ok) << c.keepFor;
        if (c.ok) {
            EXPECT_EQ(panel.keepForDays, c.days) << c.keepFor;
            EXPECT_EQ(panel.fileTypes, c.types);
        } else {
            EXPECT_TRUE(open);
            ASSERT_EQ(f.sink.texts.size(), before + 1) << c.keepFor;
            // Only the start is compared, so the message about the missing folder may go on with
            // the question that is answered with IDNO.
            EXPECT_EQ(f.sink.texts.back().rfind(c.message, 0), 0u) << f.sink.texts.back();
            // The missing-folder case typed Default, which would have given 0. The 5 shows that
            // the panel takes over no number of days while another field is refused.
            EXPECT_EQ(panel.keepForDays, 5);
        }
    }
}

// The channel starts in one folder, News. Reset followed by OK has to leave no folder ids, and OK
// accepts that as a valid choice.
TEST(SheetPanelsTest, FoldersResetFilesTheChannelNowhere) {
    Fixture f;
    // Declared before folders, so the store outlives the tree that was loaded from it.
    config::MemoryStore store{"folders"};
    shared::ChannelFolders folders;
    folders.load(store);
    ASSERT_NE(folders.getRootFolder(), nullptr);
    tools::ChannelFolderNode* news = nullptr;
    {
        // The lock is held only while the tree is changed. The block releases it before the panel
        // opens on the same folders object.
        CThreadSafetyExLock guard(&folders.getLock());
        news = folders.createFolder(folders.getRootFolder(), "News", nullptr);
    }
    // The first part of the node's data is its id, the form in which the panel takes and returns
    // folders.
    const std::string id = news->getData().first;
    CChannelFoldersMiniDlg panel({id}, nullptr, nullptr, &folders);
    auto [result, open] = runPanel<CChannelFoldersMiniDlg>(panel, [&](CChannelFoldersMiniDlg& p) {
        EXPECT_EQ(p.tree()->topLevelItemCount(), 1);
        EXPECT_EQ(p.tree()->topLevelItem(0)->checkState(0), Qt::Checked);
        screenshot(&p, "channel-folders-mini-dialog");
        button(&p, CChannelFoldersMiniDlg::kReset)->click();
    });
    EXPECT_EQ(result, uiLib::IDOK);
    EXPECT_TRUE(panel.folderIds().empty());
}

// Runs three panels in turn: a missing file is refused, a typed path is trimmed and accepted, and
// a panel without SOAP leaves that path untouched.
TEST(SheetPanelsTest, FeedProcessingXsltCheck) {
    Fixture f;
    const std::string first = f.dir.write("a.xsl", "<x/>");
    const std::string second = f.dir.write("b.xsl", "<x/>");
    // a.xsl exists on disk, so the refusal in the first panel comes from the added entry and not
    // from this one.
    const std::vector<tools::FilePath> owners{tools::FilePath(first)};
    {
        CFeedProcessingMiniDlg panel(tools::FilePath(), owners, true, nullptr);
        const size_t before = f.sink.texts.size();
        auto [result, open] = runPanel<CFeedProcessingMiniDlg>(panel, [&](CFeedProcessingMiniDlg& p) {
            p.xsltList()->addEntry(f.dir.file("missing.xsl"));
            screenshot(&p, "feed-processing-mini-dialog");
        });
        EXPECT_NE(result, uiLib::IDOK);
        EXPECT_TRUE(open);
        ASSERT_EQ(f.sink.texts.size(), before + 1);
        EXPECT_EQ(f.sink.texts.back(), "Can't find the XSLT file.");
        // The added entry stays in the list box only; the refused OK leaves xsltFiles as it was
        // passed in.
        EXPECT_EQ(panel.xsltFiles, owners);
    }
    {
        // A typed item keeps no blanks; an empty SOAP request is fine.
        CFeedProcessingMiniDlg panel(tools::FilePath(), owners, true, nullptr);
        auto [result, open] = runPanel<CFeedProcessingMiniDlg>(panel, [&](CFeedProcessingMiniDlg& p) {
            // The entry is added first and then overwritten through its item, as editing in place
            // would do. entry() gives the path without the blanks, which is the name the file has
            // on disk.
            const int row = p.xsltList()->addEntry("x");
            p.xsltList()->item(row)->setText(QString::fromStdString("  " + second + "  "));
            EXPECT_EQ(p.xsltList()->entry(row), second);
        });
        EXPECT_EQ(result, uiLib::IDOK);
        // The order is part of the check: the file passed in comes first, then the added one.
        EXPECT_EQ(panel.xsltFiles, (std::vector<tools::FilePath>{tools::FilePath(first), tools::FilePath(second)}));
        EXPECT_TRUE(panel.soapRequest.isEmpty());
    }
    // Without SOAP (a file channel) its box stays off.
    CFeedProcessingMiniDlg panel(tools::FilePath("/x.soap"), owners, false, nullptr);
    // The SOAP path comes back as it was passed in, since the box that could change it is off.
    runPanel<CFeedProcessingMiniDlg>(panel, [](CFeedProcessingMiniDlg& p) {
        EXPECT_FALSE(p.GetDlgItem(CFeedProcessingMiniDlg::kSoap)->isEnabled());
    });
    EXPECT_EQ(panel.soapRequest, tools::FilePath("/x.soap"));
}

// Follows an XSLT path through two levels: the panel's OK hands it to the sub-dialog, and the
// sheet's OK writes it to the channel's configuration.
TEST(SheetPanelsTest, FileChannelProcessingCancelKeepsTheList) {
    Fixture f;
    const std::string feed = f.dir.write("local.xml", "<rss/>");
    const std::string xslt = f.dir.write("t.xsl", "<x/>");
    LoadedChannel ch = f.rss("file://" + feed);
    CChannelPropSheet sheet(nullptr, *ch);
    SheetRun run = runSheet(f, sheet, [&] {
        sheet.SetActivePage(&sheet.detailsPage());
        CFileChannelParamsSubDialog& sub = sheet.detailsPage().fileSubDialog();
        // This panel is cancelled after the entry was added, so the sub-dialog's list stays empty.
        // The second one adds the same entry and is accepted.
        onNextPanel<CFeedProcessingMiniDlg>([&](CFeedProcessingMiniDlg& p) { p.xsltList()->addEntry(xslt); }, false);
        sub.onProcessing();
        EXPECT_TRUE(sub.xsltFiles().empty());
        onNextPanel<CFeedProcessingMiniDlg>([&](CFeedProcessingMiniDlg& p) { p.xsltList()->addEntry(xslt); });
        sub.onProcessing();
        EXPECT_EQ(sub.xsltFiles(), std::vector<tools::FilePath>{tools::FilePath(xslt)});
    });
    EXPECT_EQ(run.result, uiLib::IDOK);
    EXPECT_EQ(ch->getConfig().getXsltFilenames(), std::vector<tools::FilePath>{tools::FilePath(xslt)});
    // Changing the processing must leave the address of the feed as it was.
    EXPECT_EQ(ch->getFeedUrl().toString(), "file://" + feed);
}

}  // namespace
