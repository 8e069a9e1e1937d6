// The System page of the About sheet: the engine's statistics in their
// forms, one "User data" button when both data folders are one, folders
// opened (a failure shown with its own text), and the build information.

#include "optionsSheetTestSupport.h"

#include "pellard/app/systemPropPage.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "tools/numberText.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using S = CSystemPropPage;

// The page gets its facts and opens folders through two process-wide hooks that capture this
// fixture. The fixture therefore has to outlive the page's use of them, and its destructor clears
// both so that no later test calls into a dead object.
struct SystemFixture {
    gui_test::RecordingSink sink;
    S::Facts facts;
    std::vector<std::string> opened;
    bool failOpen = false;
    SystemFixture() {
        // The values are texts, so "n/a" can stand where a number is expected. Nothing is given
        // for the filters, which is why that field is expected to be empty.
        facts.stats = {{"nChannels", "1234"},
                       {"nFeedItems", "5"},
                       {"archiveDatabaseContentSize", "2048"},
                       {"archiveDatabaseOfflineContentSize", "n/a"},
                       {"searchIndexSize", "0"},
                       {"nWorkpads", "2"}};
        facts.userDataDir = "/home/u/.local/share/Rivno/";
        facts.localDataDir = "/home/u/.cache/Rivno/";
        facts.installDir = "/opt/rivno/";
        // The facts are copied at each call, so a test may still change them after the fixture is
        // built, as long as it does so before the page asks.
        S::setFactsSource([this] { return facts; });
        S::setFolderOpener([this](const std::string& folder) {
            // Throwing before the folder is recorded keeps a failed attempt out of the opened
            // list.
            if (failOpen) throw std::runtime_error("No file manager for " + folder);
            opened.push_back(folder);
        });
    }
    ~SystemFixture() {
        S::setFactsSource(nullptr);
        S::setFolderOpener(nullptr);
    }
};

// The least sheet that can hold the page; there is nothing to save, so saving reports success.
struct AboutSheet : CAppPropertySheet {
    AboutSheet() : CAppPropertySheet("About", nullptr) {}
    bool saveChanges() override { return true; }
};

// The page on a sheet of its own, acted on while shown.
void onPage(S& page, const std::function<void()>& act) {
    // The sheet lives only for this call while the page belongs to the caller, so whatever depends
    // on being shown, such as visibility, must be copied out inside act.
    AboutSheet sheet;
    sheet.AddPage(&page);
    // Set up before DoModal, which returns only once the Cancel click has closed the sheet.
    gui_test::whenModal([&] {
        act();
        sheet.button(uiLib::kIdCancel)->click();
    });
    sheet.DoModal();
}

TEST(SystemPropPageTest, StatisticsFoldersAndBuildInformation) {
    SystemFixture f;
    // One option with a value, one with an empty value and with angle brackets in its name, to
    // show both forms of the list and the escaping.
    S page({{"Program", "Rivno"}, {"HAVE_<X>", ""}, {"MIN_AUTO_UPDATE_INTERVAL", "3600"}});
    std::string channels, content, offline, workpads, filters, html;
    bool roamingShown = false;
    onPage(page, [&] {
        channels = getDlgItemText(&page, S::kChannels, false);
        content = getDlgItemText(&page, S::kContentSize, false);
        offline = getDlgItemText(&page, S::kOfflineSize, false);
        workpads = getDlgItemText(&page, S::kWorkpads, false);
        filters = getDlgItemText(&page, S::kFilters, false);
        roamingShown = getDlgItem(&page, S::kRoaming)->isVisible();
        screenshot(page.window(), "system-page");
        for (int32_t id : {S::kRoaming, S::kLocal, S::kInstall}) button(&page, id)->click();
        // From here the opener throws, so the second click on the install folder must give one
        // message and no fourth opened folder.
        f.failOpen = true;
        button(&page, S::kInstall)->click();
        html = page.buildInfoHtml();
        // Nested in the same way: the build information panel runs its own modal loop inside the
        // click below, so its handler has to be waiting first.
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<CHtmlViewerMiniDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            screenshot(panel, "system-page-build-info");
            panel->OnCancel();
        });
        button(&page, S::kBuildInfo)->click();
    });
    // The expected texts come from the same formatting functions, so the test does not depend on
    // how digits are grouped or sizes are written.
    EXPECT_EQ(channels, tools::formatNumber(std::string("1234")));
    EXPECT_EQ(content, tools::formatByteSize(2048));
    EXPECT_EQ(offline, "n/a");
    EXPECT_EQ(workpads, "2");
    EXPECT_EQ(filters, "");
    EXPECT_TRUE(roamingShown);
    EXPECT_EQ(f.opened, (std::vector<std::string>{f.facts.userDataDir, f.facts.localDataDir, f.facts.installDir}));
    EXPECT_EQ(f.sink.texts, std::vector<std::string>{"No file manager for /opt/rivno/"});
    EXPECT_NE(html.find("Build date: "), std::string::npos);
    EXPECT_NE(html.find("Build options:<ul>"), std::string::npos);
    // The empty value leaves out the " = " part, and of the two brackets only the opening one is
    // escaped.
    EXPECT_NE(html.find("<li>HAVE_&lt;X></li>"), std::string::npos) << html;
    EXPECT_NE(html.find("<li>MIN_AUTO_UPDATE_INTERVAL = 3600</li>"), std::string::npos);
    // The searched text is 49 characters long, so finding it at size minus 49 means the link ends
    // with it, whatever comes before.
    EXPECT_EQ(page.moreInfoLink()->url().find("help/3.4/goto.php?url=Appendix_02_FileLayout.html"),
              page.moreInfoLink()->url().size() - 49);
}

TEST(SystemPropPageTest, OneUserDataButtonWhenBothFoldersAreOne) {
    SystemFixture f;
    f.facts.localDataDir = "/media/stick/Rivno/Data/";
    f.facts.userDataDir = "/media/stick/Rivno/Data/";
    S page({});
    bool roamingShown = true;
    std::string local;
    // Different starting values, so that the comparison at the end cannot hold unless the
    // positions were really read.
    int localX = -1, roamingX = -2;
    onPage(page, [&] {
        roamingShown = getDlgItem(&page, S::kRoaming)->isVisible();
        local = getDlgItemText(&page, S::kLocal, false);
        localX = getDlgItem(&page, S::kLocal)->x();
        roamingX = getDlgItem(&page, S::kRoaming)->x();
        screenshot(page.window(), "system-page-portable");
    });
    EXPECT_FALSE(roamingShown);
    EXPECT_EQ(local, "User &data");
    // The one remaining button moves to the place of the hidden one, leaving no gap in the row.
    EXPECT_EQ(localX, roamingX);
}

}  // namespace
}  // namespace options_sheet_test
