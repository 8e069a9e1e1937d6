// The save sync data dialog: its file and FTP sub-dialogs, the history
// check, the countdown, the save through its progress dialog and the
// report, on temporary profiles.

#include "config/iniFileStore.h"
#include "options/globalOptions.h"
#include "pellard/syncDialogs/saveSyncDataDlg.h"
#include "pellard/syncDialogs/tests/syncDialogsTestSupport.h"
#include "pellard/tests/guiTestSupport.h"
#include "sync/syncData.h"
#include "testing/loopbackFtpServer.h"
#include "testing/profileTestSupport.h"
#include "tools/fileLocation.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using sync_dialogs_test::readAll;
using sync_dialogs_test::screenshotName;
using sync_dialogs_test::setText;
using sync_dialogs_test::writeFile;

// One profile is enough here, as the saved file is checked directly and not loaded anywhere. The
// options are declared after the profile because they hold a pointer to its store and have to be
// destroyed first.
struct SaveSyncDataDlgTest : ::testing::Test {
    gui_test::RecordingSink sink;
    users_test::TestMachine machine;
    users::UserProfile a;
    std::unique_ptr<options::GlobalOptions> options;
    std::string syncFile;
    // The title number and the URL of each page shown, in call order.
    std::vector<std::pair<int32_t, std::string>> pages;
    std::vector<std::string> activity;

    // The store is filled before the options are built from it. The history size of 30 is the
    // value that a refused save has to leave behind.
    void SetUp() override {
        a.init(false, "a", tools::DirPath(machine.install()), tools::DirPath(machine.dir("a")),
               tools::DirPath(machine.dir("a-local")), false);
        a.createKeyDirs();
        config::IniFileStore& store = *a.getUserConfigStore();
        store.setVal("Channel Folders", "Folder-1", "News");
        store.setVal("Sync", "SyncHistorySize", "30");
        store.save(true);
        writeFile(a.getChannelsDir().str() + "/news.channel",
                  "[Config]\nChannelGuid=G-1\nRssChannelUrl=http://example.com/feed\nLocalChannelId=5\n");
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        env.installDir = tools::DirPath(machine.install());
        env.userName = "a";
        env.channelFiles = [] { return std::vector<tools::FilePath>(); };
        options = std::make_unique<options::GlobalOptions>(env);
        options->sync().load(store);
        syncFile = machine.dir("share") + "rivno.sync";
        fs::create_directories(machine.dir("share"));
    }

    // Points into the fixture and captures it, so it is valid only while the test runs. Pages and
    // activity lines are recorded in place of a browser and a log.
    SyncDialogContext context() {
        SyncDialogContext c;
        c.options = options.get();
        c.profile = &a;
        c.versionString = "3.4.1";
        c.showPage = [this](int32_t title, const std::string& url) {
            pages.emplace_back(title, url);
            return true;
        };
        c.activityLog = [this](int64_t, const std::string& text) { activity.push_back(text); };
        return c;
    }
    std::string storedOption(const char* key) {
        config::IniFileStore store;
        store.load(a.getUserConfigFilePath());
        return store.getVal("Sync", key, false, "<none>");
    }
};

TEST_F(SaveSyncDataDlgTest, SavesToAFileStoresTheChoicesAndShowsTheReport) {
    CSaveSyncDataDlg dialog(0, false, context(), nullptr);
    // The controls can be inspected only while the dialog is up, so the callback notes what it
    // sees and the checks follow after DoModal.
    bool fileShown = false, buttonDisabled = false, countdownEmpty = false;
    QString title;
    gui_test::whenModal([&] {
        title = dialog.windowTitle();
        // Only the sub-dialog of the chosen kind has its controls in the dialog: with a file
        // chosen the FTP URL field is not found at all.
        fileShown = dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName) != nullptr &&
                    dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kUrl) == nullptr;
        buttonDisabled = !dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kCommandButton)->isEnabled();
        // A countdown of 0 seconds does not start, so its label stays empty.
        countdownEmpty = qobject_cast<QLabel*>(dialog.GetDlgItem(CSaveSyncDataDlg::kCountdown))->text().isEmpty();
        setText(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), syncFile);
        // Differs from the 30 in the store, so finding 12 there later proves that the typed value
        // was saved.
        setText(dialog.GetDlgItem(CSaveSyncDataDlg::kHistory), "12");
        EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&dialog, screenshotName("save-sync-data-file"))));
        dialog.OnOK();
    });
    ASSERT_EQ(uiLib::IDOK, dialog.DoModal()) << (sink.texts.empty() ? "" : sink.texts[0]);
    EXPECT_EQ(QStringLiteral("Save Rivno synchronization data"), title);
    EXPECT_TRUE(fileShown);
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(countdownEmpty);
    EXPECT_TRUE(sink.texts.empty()) << sink.texts[0];

    // The file is a sync data file whose header the loader accepts.
    const std::string bytes = readAll(syncFile);
    ASSERT_FALSE(bytes.empty());
    std::istringstream in(bytes);
    syncdata::RemoteSyncData remote;
    // The loader's own header reader throws on a header it does not accept, so a plain return is
    // the proof.
    EXPECT_NO_THROW(syncdata::readSyncDataHeader(in, remote));
    EXPECT_EQ("3.4.1", remote.versionString);

    EXPECT_EQ("12", storedOption("SyncHistorySize"));
    EXPECT_NE(std::string::npos, storedOption("SyncDataFile_Path").find("rivno.sync"));
    ASSERT_EQ(1u, activity.size());
    EXPECT_EQ("Saving sync data to " + syncFile + ".", activity[0]);

    // The report: a page of the class's file, shown in a browser window,
    // listing what was saved with a total.
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(20356, pages[0].first);
    const std::string report = readAll(CSaveSyncDataDlg::reportPath());
    EXPECT_NE(std::string::npos, report.find("<title>Save sync data report</title>"));
    EXPECT_NE(std::string::npos, report.find("h3.sectionHeader { border: 1px solid ; background: #F0F0F0 ;"));
    EXPECT_NE(std::string::npos, report.find("<b><u>Saved</u></b>"));
    EXPECT_NE(std::string::npos, report.find("<b>Total</b>:"));
    EXPECT_EQ(std::string::npos, report.find("Nothing was saved."));
}

// Each case opens a new dialog on the same profile, so a wrong write in one case would also show
// up in the later ones.
TEST_F(SaveSyncDataDlgTest, ABadHistoryOrNoFileIsRefusedWithNothingWritten) {
    // The file field only says whether a name is given: any text stands for syncFile, and empty
    // leaves the box empty.
    struct Case {
        std::string days, file, message;
    };
    // 0 and 366 lie just outside the range of 1 to 365. "abc" is no number and gets the message
    // without the range; its full stop comes right after "size", so the longer message would not
    // match it. The last case has a valid history and fails on the file name alone.
    const Case cases[] = {
        {"0", "x", "Please enter a valid sync history size (1-365 days)."},
        {"366", "x", "Please enter a valid sync history size (1-365 days)."},
        {"abc", "x", "Please enter a valid sync history size."},
        {"30", "", "sync data"},
    };
    for (const Case& c : cases) {
        sink.texts.clear();
        CSaveSyncDataDlg dialog(0, false, context(), nullptr);
        bool historyFocused = false;
        gui_test::whenModal([&] {
            setText(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), c.file.empty() ? "" : syncFile);
            setText(dialog.GetDlgItem(CSaveSyncDataDlg::kHistory), c.days);
            dialog.OnOK();
            // Read between OK and Cancel, while the refused dialog is still open; the focus shows
            // the user which field to correct.
            historyFocused = dialog.focusWidget() == dialog.GetDlgItem(CSaveSyncDataDlg::kHistory);
            dialog.OnCancel();
        });
        // The callback's Cancel decides this result, which shows that OK had not already closed
        // the dialog.
        EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal()) << c.days;
        ASSERT_EQ(1u, sink.texts.size()) << c.days;
        EXPECT_NE(std::string::npos, sink.texts[0].find(c.message)) << sink.texts[0];
        // Without a file name the history is not the field at fault, so its focus is not checked.
        if (!c.file.empty()) {
            EXPECT_TRUE(historyFocused) << c.days;
        }
        EXPECT_FALSE(fs::exists(syncFile)) << c.days;
        EXPECT_EQ("30", storedOption("SyncHistorySize"));
    }
}

TEST_F(SaveSyncDataDlgTest, TheCountdownSavesOnItsOwnAndAnyTouchStopsItForGood) {
    // The temporary location is destroyed at the end of this statement, so the call has to have
    // taken what it needs by then. The dialog fills in the file name from it, as the first run
    // types nothing.
    options->sync().setSyncDataFileLocation(
        std::make_unique<tools::LocalFileLocation>(tools::FilePath(syncFile)).get());
    {
        CSaveSyncDataDlg dialog(2, true, context(), nullptr);
        QString first;
        // Presses neither OK nor Cancel, so DoModal returns only if the countdown finishes and
        // saves by itself.
        gui_test::whenModal([&] {
            first = qobject_cast<QLabel*>(dialog.GetDlgItem(CSaveSyncDataDlg::kCountdown))->text();
            gui_test::screenshot(&dialog, screenshotName("save-sync-data-countdown"));
        });
        EXPECT_EQ(uiLib::IDOK, dialog.DoModal());
        EXPECT_EQ(QStringLiteral("Starting in 2 seconds..."), first);
        EXPECT_TRUE(fs::exists(syncFile));
        EXPECT_TRUE(pages.empty());  // no report at exit, though the box is ticked
    }
    // Removes the first run's file; otherwise the check after the second run would find it.
    fs::remove(syncFile);
    {
        CSaveSyncDataDlg dialog(2, true, context(), nullptr);
        QString after;
        // End moves the cursor behind the name, so the "x" is appended and the box holds syncFile
        // + "x". That is why both paths are checked for a file below.
        gui_test::whenModal([&] {
            // Typing in the file box (inside the sub-dialog) stops it.
            QTest::keyClick(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), Qt::Key_End);
            QTest::keyClicks(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), "x");
            after = qobject_cast<QLabel*>(dialog.GetDlgItem(CSaveSyncDataDlg::kCountdown))->text();
            // 3.5 seconds is longer than the 2 second countdown, so one that was still running
            // would have saved before this Cancel. The timer belongs to the dialog and does not
            // fire once that is gone.
            QTimer::singleShot(3500, &dialog, [&] { dialog.OnCancel(); });
        });
        EXPECT_EQ(uiLib::IDCANCEL, dialog.DoModal());
        EXPECT_TRUE(after.isEmpty());
        EXPECT_FALSE(fs::exists(syncFile));
        EXPECT_FALSE(fs::exists(syncFile + "x"));
    }
}

TEST_F(SaveSyncDataDlgTest, SavesToAnFtpServerAndRefusesAUrlWithoutAFile) {
    const std::string served = machine.dir("ftp");
    fs::create_directories(served);
    testing_support::LoopbackFtpServer server(served, "joe", "pw");
    if (!server.available()) GTEST_SKIP() << "python3 has no pyftpdlib";
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/";
    // A URL that ends at the folder, one with the wrong scheme, and a good one. The good one comes
    // last, so the two refusals can be checked against a folder that is still empty.
    for (const std::string& url : {base, std::string("http://127.0.0.1/rivno.sync"), base + "rivno.sync"}) {
        sink.texts.clear();
        CSaveSyncDataDlg dialog(0, false, context(), nullptr);
        gui_test::whenModal([&] {
            auto* kind = qobject_cast<QComboBox*>(dialog.GetDlgItem(CSaveSyncDataDlg::kKind));
            kind->setCurrentIndex(1);
            // setCurrentIndex does not emit activated when called from code, so it is emitted by
            // hand. The FTP fields are looked up only after that.
            emit kind->activated(1);
            setText(dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kUrl), url);
            setText(dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kAccount), "joe");
            setText(dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kPassword), "pw");
            if (url == base) gui_test::screenshot(&dialog, screenshotName("save-sync-data-ftp"));
            dialog.OnOK();
            // A refused URL leaves the dialog open, and DoModal would not return without this.
            if (dialog.isVisible()) dialog.OnCancel();
        });
        const int result = dialog.DoModal();
        if (url == base + "rivno.sync") {
            EXPECT_EQ(uiLib::IDOK, result) << (sink.texts.empty() ? "" : sink.texts[0]);
            EXPECT_FALSE(readAll(served + "rivno.sync").empty());
            std::unique_ptr<tools::FileLocation> stored = options->sync().getSyncDataFileLocation();
            // The options return the general location type; the cast checks that an FTP location
            // was stored and gives access to its account name.
            auto* ftp = dynamic_cast<tools::FtpFileLocation*>(stored.get());
            ASSERT_NE(ftp, nullptr);
            EXPECT_EQ("joe", ftp->getAccountName());
            // The stored password is never written in the clear.
            EXPECT_EQ(std::string::npos, readAll(a.getUserConfigFilePath().str()).find("=pw\n"));
        } else {
            EXPECT_EQ(uiLib::IDCANCEL, result) << url;
            ASSERT_EQ(1u, sink.texts.size()) << url;
            EXPECT_NE(std::string::npos, sink.texts[0].find("ftp://")) << sink.texts[0];
            EXPECT_FALSE(fs::exists(served + "rivno.sync"));
        }
    }
}

}  // namespace
