// The load sync data dialog and its worker between two temporary profiles:
// a file saved through the save dialog on one is loaded through the load
// dialog on the other; bad headers and checksums are refused before
// anything changes; the don't-delete box keeps every channel; the frame's
// commands open both dialogs.

#include "../../frame/tests/frameTestSupport.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/syncDialogs/loadSyncDataDlg.h"
#include "pellard/syncDialogs/saveSyncDataDlg.h"
#include "pellard/syncDialogs/syncDialogCommands.h"
#include "pellard/syncDialogs/tests/syncDialogsTestSupport.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/tests/realApplication.h"
#include "testing/loopbackFtpServer.h"
#include "testing/profileTestSupport.h"
#include "tools/fileLocation.h"
#include "uiLib/debugSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using sync_dialogs_test::readAll;
using sync_dialogs_test::screenshotName;
using sync_dialogs_test::setText;
using sync_dialogs_test::writeFile;

// Maps each regular file under the folder, at any depth, from its full path to its bytes. The map
// sorts by path, so two snapshots of an unchanged folder come out in the same order whatever order
// the directory iterator takes.
std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().string()] = readAll(entry.path().string());
    return files;
}

// A profile and the options bound to its config store. The options are handed a pointer to that
// store, so they are declared after the profile: members are destroyed in reverse order, and the
// options go first.
struct Side {
    users::UserProfile profile;
    std::unique_ptr<options::GlobalOptions> options;
};

// Side a is where the data comes from and side b where it goes; the only thing that passes between
// them is the file at syncFile. The machine is declared before both sides because their
// directories lie inside it and have to outlast them.
struct LoadSyncDataDlgTest : ::testing::Test {
    gui_test::RecordingSink sink;
    users_test::TestMachine machine;
    Side a, b;
    std::string syncFile;
    // The URLs handed to showPage, in call order. A load that ends with a report adds one entry.
    std::vector<std::string> pages;

    // The roaming and local directories are kept apart by the "-local" suffix. The key directories
    // have to be made here, because SetUp writes channel files straight into the channels
    // directory afterwards.
    void init(Side& side, const std::string& name) {
        side.profile.init(false, name, tools::DirPath(machine.install()), tools::DirPath(machine.dir(name)),
                          tools::DirPath(machine.dir(name + "-local")), false);
        side.profile.createKeyDirs();
    }
    // Needs a profile that init has already set up and a store that is already filled. The options
    // get the store's address, not a copy. The channel file list is deliberately empty, and the
    // sync settings are loaded by a separate call.
    void bindOptions(Side& side) {
        config::IniFileStore& store = *side.profile.getUserConfigStore();
        options::GlobalOptionsEnvironment env;
        env.userStore = &store;
        env.installDir = tools::DirPath(machine.install());
        env.userName = "u";
        env.channelFiles = [] { return std::vector<tools::FilePath>(); };
        side.options = std::make_unique<options::GlobalOptions>(env);
        side.options->sync().load(store);
    }
    // Leaves one change of each kind for a load on b: G-1 is live on a and unknown on b, so it has
    // to be created; G-3 is deleted on a but live on b, so it has to be deleted. The folders
    // differ too, News on a and Old on b.
    void SetUp() override {
        init(a, "a");
        init(b, "b");
        config::IniFileStore& ao = *a.profile.getUserConfigStore();
        ao.setVal("Channel Folders", "Folder-1", "News");
        ao.setVal("Workpads", "Name-1", "Reading");
        ao.save(true);
        config::IniFileStore& bo = *b.profile.getUserConfigStore();
        bo.setVal("Channel Folders", "Folder-7", "Old");
        bo.save(true);
        writeFile(a.profile.getChannelsDir().str() + "/news.channel",
                  "[Config]\nChannelGuid=G-1\nRssChannelUrl=http://example.com/feed\nLocalChannelId=5\n");
        writeFile(a.profile.getChannelsDir().str() + "/gone.channel",
                  "[Config]\nChannelGuid=G-3\nRssChannelUrl=http://gone/\n[State]\nIsDeleted=1\n");
        writeFile(b.profile.getChannelsDir().str() + "/old.channel",
                  "[Config]\nChannelGuid=G-3\nRssChannelUrl=http://gone/\n");
        // Bound only now, so that the options are built from stores which already hold the folders
        // set above.
        bindOptions(a);
        bindOptions(b);
        // The directory string ends in a separator, so the name can be appended directly. This
        // only composes the path; no file is there until a save writes it.
        syncFile = machine.dir("share") + "rivno.sync";
        fs::create_directories(machine.dir("share"));
    }
    // The context holds plain pointers into the side, and its callback captures the fixture, so it
    // must not be used after the test ends. Both sides give the same version string. showPage
    // records the URL and reports success without opening a browser.
    SyncDialogContext context(Side& side) {
        SyncDialogContext c;
        c.options = side.options.get();
        c.profile = &side.profile;
        c.versionString = "3.4.1";
        c.showPage = [this](int32_t, const std::string& url) {
            pages.push_back(url);
            return true;
        };
        return c;
    }
    // Zero seconds means no countdown, and true marks a save at exit, which shows no report, so
    // pages is still empty when a test goes on to load.
    void saveOnA() {
        CSaveSyncDataDlg dialog(0, true, context(a), nullptr);
        // Has to be set up before DoModal, which does not return until the dialog closes.
        gui_test::whenModal([&] {
            setText(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), syncFile);
            dialog.OnOK();
        });
        // A fatal assertion in a helper returns from the helper only; the calling test goes on
        // after a failed save.
        ASSERT_EQ(uiLib::IDOK, dialog.DoModal());
    }
    // Loads the file on b; returns the dialog's result.
    int loadOnB(bool dontDelete, const std::function<void(CLoadSyncDataDlg&)>& more = {}) {
        CLoadSyncDataDlg dialog(0, context(b), nullptr);
        gui_test::whenModal([&] {
            setText(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), syncFile);
            // Set explicitly in both directions, because the dialog stores this choice: after a
            // load with the tick, a plain run on b could otherwise start with it still on.
            if (auto* box = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(CLoadSyncDataDlg::kDontDelete)))
                box->setChecked(dontDelete);
            // Runs after the file name and the tick are set and before OK, so a test can inspect
            // the dialog or change its groups.
            if (more) more(dialog);
            dialog.OnOK();
            // A refused load leaves the dialog open. Cancelling it then makes DoModal return
            // IDCANCEL; without this the test would wait forever.
            if (dialog.isVisible()) dialog.OnCancel();
        });
        return dialog.DoModal();
    }
    // Loads the file into the running program through the load dialog.
    int loadIntoTheRunningProgram(SyncDialogContext c) {
        // Changes the local copy of the context only. Reports are accepted and dropped here, so
        // these loads add nothing to pages.
        c.showPage = [](int32_t, const std::string&) { return true; };
        CLoadSyncDataDlg dialog(0, c, nullptr);
        gui_test::whenModal([&] {
            setText(dialog.GetDlgItem(CSyncDataFileOptionsSubDialog::kFileName), syncFile);
            dialog.OnOK();
            if (dialog.isVisible()) dialog.OnCancel();
        });
        return dialog.DoModal();
    }
    // Joins path and content of every file below b's channels directory. Comparing two results
    // therefore shows an added, removed, renamed or altered file alike.
    std::string bChannelsText() {
        std::string all;
        for (const auto& [path, bytes] : filesOf(b.profile.getChannelsDir().str())) all += path + "\n" + bytes + "\n";
        return all;
    }
};

// Three loads of one file on b: with the tick, then refused at the question, then without the
// tick. Each step relies on the state the one before it left, so they cannot be reordered.
TEST_F(LoadSyncDataDlgTest, ARoundTripBringsChannelsAndFoldersOnceAndDeletesOnlyWithoutTheTick) {
    saveOnA();
    // With "Don't delete any channels" ticked the channel deleted on a stays.
    ASSERT_EQ(uiLib::IDOK, loadOnB(true,
                                   [&](CLoadSyncDataDlg& dialog) {
                                       EXPECT_EQ(QStringLiteral("Synchronize Rivno"), dialog.windowTitle());
                                       // Ten groups are listed when the profile has no
                                       // sync.disable file; the test with one usable section in
                                       // that file expects eleven.
                                       EXPECT_EQ(10, dialog.groupsList()->topLevelItemCount());
                                       EXPECT_TRUE(gui_test::looksDrawn(
                                           gui_test::screenshot(&dialog, screenshotName("load-sync-data-file"))));
                                   }))
        << (sink.texts.empty() ? "" : sink.texts[0]);
    // The streamed text is evaluated only when the check fails, so indexing the empty list does no
    // harm on success.
    EXPECT_TRUE(sink.texts.empty()) << sink.texts[0];
    const std::string channels = bChannelsText();
    // Needed before the next check: a URL that is missing altogether makes find and rfind equal
    // too, both npos. Found, and first position equal to last, means exactly one occurrence.
    EXPECT_NE(std::string::npos, channels.find("http://example.com/feed"));
    EXPECT_EQ(channels.find("http://example.com/feed"), channels.rfind("http://example.com/feed"));
    EXPECT_EQ(std::string::npos, channels.find("IsDeleted=1"));
    // A fresh store read from disk, so these checks see what the load saved and not what b's own
    // store holds in memory.
    config::IniFileStore bo;
    bo.load(b.profile.getUserConfigFilePath());
    EXPECT_EQ("News", bo.getVal("Channel Folders", "Folder-1", false, ""));
    EXPECT_EQ("1", bo.getVal("Sync", "DisableChannelDeletes", false, ""));
    EXPECT_NE("", bo.getVal("Sync", "LastSyncDataTimestamp", false, ""));
    // The report lists the warning about the delete that was skipped.
    ASSERT_EQ(1u, pages.size());
    const std::string report = readAll(CLoadSyncDataDlg::reportPath());
    EXPECT_NE(std::string::npos, report.find("<title>Load sync data report</title>"));
    EXPECT_NE(std::string::npos, report.find("Skipping channel delete for"));
    EXPECT_NE(std::string::npos, report.find("Channels created"));

    // The same file again: asked first; Cancel changes nothing.
    sink.texts.clear();
    // The sink gives this answer to the question, standing in for a user who presses Cancel.
    sink.answer = uiLib::IDCANCEL;
    const std::string before = bChannelsText();
    EXPECT_EQ(uiLib::IDCANCEL, loadOnB(false));
    ASSERT_EQ(1u, sink.texts.size());
    // Position 0 means the message starts with this text; whatever follows it is left open.
    EXPECT_EQ(0u, sink.texts[0].find("You have already synchronized using this sync data file."));
    EXPECT_EQ(before, bChannelsText());

    // Again, answered OK, without the tick: the channel is flagged deleted
    // and nothing is doubled.
    sink.texts.clear();
    sink.answer = uiLib::IDOK;
    EXPECT_EQ(uiLib::IDOK, loadOnB(false));
    const std::string after = bChannelsText();
    // The deletion shows as a flag in a file that is still there, so the test looks for the flag
    // and not for a missing file.
    EXPECT_NE(std::string::npos, after.find("IsDeleted=1"));
    EXPECT_EQ(after.find("http://example.com/feed"), after.rfind("http://example.com/feed"));
}

// Each damaged file has to give exactly one message and leave b's channels untouched, and after
// all four b's config file must be byte for byte the same. A refusal at the header does not even
// store the choices made in the dialog.
TEST_F(LoadSyncDataDlgTest, ABadHeaderOrChecksumIsRefusedBeforeAnythingChanges) {
    saveOnA();
    const std::string good = readAll(syncFile);
    // Makes sure that the byte positions changed below exist and that cutting to six bytes really
    // shortens the file.
    ASSERT_GT(good.size(), 16u);
    std::string badMagic = good, badChecksum = good, truncated = good.substr(0, 6);
    // An XOR with a non-zero value changes the byte whatever it was, so the damage cannot happen
    // to leave the file valid.
    badMagic[0] ^= 0x55;
    badChecksum[5] ^= 0x55;  // inside the header's checksum
    const std::string beforeChannels = bChannelsText();
    const std::string beforeConfig = readAll(b.profile.getUserConfigFilePath().str());
    // Each round overwrites the same sync file, so the untouched bytes are kept in good and no new
    // save is needed.
    for (const std::string& bytes : {badMagic, badChecksum, truncated, std::string("not a sync file at all")}) {
        writeFile(syncFile, bytes);
        // The count below is for this round only, so the messages of the round before have to go.
        sink.texts.clear();
        EXPECT_EQ(uiLib::IDCANCEL, loadOnB(false));
        ASSERT_EQ(1u, sink.texts.size());
        EXPECT_EQ(0u, sink.texts[0].find("Can't read the sync data header.")) << sink.texts[0];
        EXPECT_EQ(beforeChannels, bChannelsText());
    }
    EXPECT_EQ(beforeConfig, readAll(b.profile.getUserConfigFilePath().str()));
}

// DoModal returns IDOK here even though the load was aborted, so the result alone does not tell
// success from failure. The two messages, the unchanged channels and the time stamp of 0 do.
TEST_F(LoadSyncDataDlgTest, AGroupOfSyncDisableWithABadRuleAbortsTheLoadBeforeAnyAction) {
    saveOnA();
    writeFile(b.profile.getUserLocalDataPath("sync.disable").str(),
              "[My rules]\n1=DisableCopyConfigFileKeyAction: [Global Options]:Fonts\n2=no such rule\n"
              "[Empty]\n2=DisableSyncChannelAction: x\n");
    const std::string before = bChannelsText();
    EXPECT_EQ(uiLib::IDOK, loadOnB(false, [&](CLoadSyncDataDlg& dialog) {
                  // A failed fatal assertion in this callback leaves the callback only. The helper
                  // still presses OK and closes the dialog, so the test cannot hang here.
                  QTreeWidget* list = dialog.groupsList();
                  // The file's groups come first; a section without line "1" adds none.
                  ASSERT_EQ(11, list->topLevelItemCount());
                  EXPECT_EQ(QStringLiteral("My rules"), list->topLevelItem(0)->text(0));
                  EXPECT_EQ(QStringLiteral("Blackout times"), list->topLevelItem(1)->text(0));
                  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
              }));
    // The error itself comes first, then the notice that the load was aborted.
    ASSERT_EQ(2u, sink.texts.size());
    EXPECT_EQ(0u, sink.texts[0].find("Synchronization error."));
    EXPECT_NE(std::string::npos, sink.texts[1].find("Synchronization was aborted due to fatal errors."));
    EXPECT_EQ(before, bChannelsText());
    config::IniFileStore bo;
    bo.load(b.profile.getUserConfigFilePath());
    // The tick was saved although the load failed. The default is false, so true can only have
    // come from the file on disk.
    EXPECT_TRUE(bo.getBool("Disabled Sync Actions", "My rules", false));
    // Not loaded: the file's time stamp is not taken as synchronised.
    EXPECT_EQ(0, b.options->sync().getLastSyncDataTimestamp());
}

// A ticked group's rules skip the actions they match (the channel is not
// made, the folders still come); the report lists what was skipped while
// the debug switch asks for it.
TEST_F(LoadSyncDataDlgTest, ATickedGroupSkipsTheActionsItMatchesAndTheReportListsThem) {
    saveOnA();
    writeFile(b.profile.getUserLocalDataPath("sync.disable").str(),
              "[Not that feed]\n1=DisableCreateChannelAction: http://example\\.com/.*\n");
    // Only the address of this local store is handed over, so it has to be taken back before the
    // store goes out of scope.
    config::IniFileStore debug;
    debug.setVal("Debug", "ReportDisabledSyncActions", "1");
    uiLib::setDebugStore(&debug);
    // The result is kept in a variable so that the debug store can be unset before anything is
    // asserted; a fatal assertion in between would leave a pointer to a destroyed store.
    const int result = loadOnB(false, [&](CLoadSyncDataDlg& dialog) {
        QTreeWidget* list = dialog.groupsList();
        ASSERT_GT(list->topLevelItemCount(), 0);
        EXPECT_EQ(QStringLiteral("Not that feed"), list->topLevelItem(0)->text(0));
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    });
    uiLib::setDebugStore(nullptr);
    EXPECT_EQ(uiLib::IDOK, result) << (sink.texts.empty() ? "" : sink.texts[0]);
    EXPECT_EQ(std::string::npos, bChannelsText().find("http://example.com/feed"));
    config::IniFileStore bo;
    bo.load(b.profile.getUserConfigFilePath());
    EXPECT_EQ("News", bo.getVal("Channel Folders", "Folder-1", false, ""));
    ASSERT_EQ(1u, pages.size());
    const std::string report = readAll(CLoadSyncDataDlg::reportPath());
    // The later searches start at this heading, so the same words elsewhere in the report do not
    // count as a listing of skipped actions.
    const size_t disabled = report.find("Disabled actions");
    ASSERT_NE(std::string::npos, disabled) << report;
    EXPECT_NE(std::string::npos, report.find("CreateChannelAction", disabled)) << report;
    EXPECT_NE(std::string::npos, report.find("example.com/feed", disabled)) << report;
}

// The save goes to the shared folder as usual and the file is then copied into the served one, so
// only the load uses FTP.
TEST_F(LoadSyncDataDlgTest, LoadsFromAnFtpServer) {
    const std::string served = machine.dir("ftp");
    fs::create_directories(served);
    testing_support::LoopbackFtpServer server(served, "joe", "pw");
    if (!server.available()) GTEST_SKIP() << "python3 has no pyftpdlib";
    saveOnA();
    fs::copy_file(syncFile, served + "rivno.sync");
    // Driven by hand because loadOnB types into the file box, which belongs to the other
    // sub-dialog.
    CLoadSyncDataDlg dialog(0, context(b), nullptr);
    gui_test::whenModal([&] {
        auto* kind = qobject_cast<QComboBox*>(dialog.GetDlgItem(CLoadSyncDataDlg::kKind));
        // Changing the index from code does not emit activated, which Qt keeps for choices made by
        // the user. It is emitted by hand to bring up the FTP fields, so it has to come before
        // they are looked up.
        kind->setCurrentIndex(1);
        emit kind->activated(1);
        setText(dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kUrl),
                "ftp://127.0.0.1:" + std::to_string(server.port()) + "/rivno.sync");
        setText(dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kAccount), "joe");
        setText(dialog.GetDlgItem(CSyncDataFtpOptionsSubDialog::kPassword), "pw");
        gui_test::screenshot(&dialog, screenshotName("load-sync-data-ftp"));
        dialog.OnOK();
        if (dialog.isVisible()) dialog.OnCancel();
    });
    EXPECT_EQ(uiLib::IDOK, dialog.DoModal()) << (sink.texts.empty() ? "" : sink.texts[0]);
    EXPECT_NE(std::string::npos, bChannelsText().find("http://example.com/feed"));
}

TEST_F(LoadSyncDataDlgTest, TheFrameCommandsOpenTheDialogs) {
    frame_test::FrameRun run;
    MainFrameServices services;
    services.options = b.options.get();
    run.frame->setServices(services);
    // 32993 has to open the save dialog and 32994 the load dialog.
    for (uint32_t id : {32993u, 32994u}) {
        bool opened = false;
        gui_test::whenModal(
            [&] {
                // The command creates the dialog itself, so the test has no variable for it and
                // has to ask Qt for the active modal window.
                QWidget* modal = QApplication::activeModalWidget();
                opened = id == 32993u ? dynamic_cast<CSaveSyncDataDlg*>(modal) != nullptr
                                      : dynamic_cast<CLoadSyncDataDlg*>(modal) != nullptr;
                // Cancels whichever dialog came up, even one of the wrong kind, so that route
                // returns and the check below can fail normally.
                if (auto* dialog = dynamic_cast<CAppDialog*>(modal)) dialog->OnCancel();
            },
            50);
        run.frame->router().route(id);
        EXPECT_TRUE(opened) << id;
    }
    // The save at exit counts down over the frame and saves on its own,
    // without a report.
    tools::LocalFileLocation target{tools::FilePath(syncFile)};
    // Stored beforehand because nobody types a file name in a save at exit.
    b.options->sync().setSyncDataFileLocation(&target);
    SyncDialogContext c = context(b);
    c.options = nullptr;  // the frame's
    run.frame->setGlobalOptions(b.options.get());
    saveSyncDataAtExit(*run.frame, 1, &c);
    // This test never calls saveOnA, so the file can only come from the save at exit.
    EXPECT_TRUE(fs::exists(syncFile));
    EXPECT_TRUE(pages.empty());
}

// Loaded into the running program, the channel the file creates reaches
// the running channel manager (the dialog makes the worker's changes on
// the GUI thread), not only the profile's files.
TEST_F(LoadSyncDataDlgTest, ALoadIntoTheRunningProgramReachesItsChannelManager) {
    // Leaves the loop channel as the only one on a, so the file brings no other feed into the
    // running program.
    fs::remove(a.profile.getChannelsDir().str() + "/news.channel");
    fs::remove(a.profile.getChannelsDir().str() + "/gone.channel");
    // Port 1 of the loopback interface: nothing answers an update.
    writeFile(a.profile.getChannelsDir().str() + "/loop.channel",
              "[Config]\nChannelGuid=G-9\nRssChannelUrl=http://127.0.0.1:1/loop.xml\nLocalChannelId=9\n");
    saveOnA();
    gui_test::RealApplication real(std::string(), "[Debug]\nIgnoreSyncVersionMismatch=1\n");
    ASSERT_TRUE(real.start());
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    // The events have to be processed inside the wait, since this thread would otherwise block the
    // startup work that is queued on it.
    ASSERT_TRUE(app_test::waitUntil([&] {
        QApplication::processEvents();
        return engine.getChannelManager() && engine.getChannelManager()->isActive();
    }));
    // Counts the channels with the test's URL. The shared lock is held for the whole walk so that
    // the list cannot change under it, and hasFeedUrl is asked before the URL is read.
    const auto loopChannels = [&] {
        channels::ChannelManager& manager = *engine.getChannelManager();
        CThreadSafetyExSharedLock lock(&manager.getChannelsLock());
        int n = 0;
        for (channels::Channel* c : manager.getChannels())
            if (c->hasFeedUrl() && c->getFeedUrl().toString() == "http://127.0.0.1:1/loop.xml") ++n;
        return n;
    };
    // Zero before and one after shows that the load brought the channel, and brought it once.
    ASSERT_EQ(loopChannels(), 0);
    SyncDialogContext c = syncDialogContextFromEngine(nullptr);
    c.options = &real.options;
    // Side a saved without an archive (its file holds no workpads or item
    // history); the running program's load has one and reads it all the
    // same.
    ASSERT_NE(c.archive, nullptr);
    EXPECT_EQ(uiLib::IDOK, loadIntoTheRunningProgram(c)) << ::testing::PrintToString(real.sink.texts);
    EXPECT_EQ(loopChannels(), 1) << ::testing::PrintToString(real.sink.texts);
    EXPECT_TRUE(engine.getChannelManager()->isActive());
}

// Loaded into the running program, the file's folder tree takes the place
// of the program's own, which is freed: My Channels is built again over the
// new folders before any row is drawn or named (its rows named the freed
// ones, and the next repaint of a folder row read freed memory).
TEST_F(LoadSyncDataDlgTest, ALoadIntoTheRunningProgramRebuildsMyChannelsOverTheLoadedFolders) {
    fs::remove(a.profile.getChannelsDir().str() + "/gone.channel");
    config::IniFileStore& ao = *a.profile.getUserConfigStore();
    // Removes the Folder-1 entry from SetUp, so the section holds nothing but the tree written
    // next.
    ao.deleteSection("Channel Folders");
    ao.setVal("Channel Folders", "Node-0", "ROOT:My Channels");
    // Node-0.0 is a child of Node-0, and its value is a key and a name with a colon between them.
    // The channel file below names the same key, ending in aa01, which places the channel in this
    // folder.
    ao.setVal("Channel Folders", "Node-0.0", "6f0c1c3e-0000-4000-8000-00000000aa01:Loaded news");
    ao.save(true);
    writeFile(a.profile.getChannelsDir().str() + "/news.channel",
              "[Config]\nChannelGuid=G-1\nRssChannelUrl=http://127.0.0.1:1/news.xml\nLocalChannelId=5\n"
              "[Settings]\nChannelFolder-1=6f0c1c3e-0000-4000-8000-00000000aa01\n");
    saveOnA();
    // The program starts with a folder of another key and another name, so a row left over from
    // the old tree can be told from a loaded one.
    gui_test::RealApplication real(
        "[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=6f0c1c3e-0000-4000-8000-00000000bb02:Own folder\n",
        "[Debug]\nIgnoreSyncVersionMismatch=1\n");
    // Set before start. The load below works on the process-wide options, the same ones the pane's
    // folders are compared with.
    real.useProcessOptions = true;
    ASSERT_TRUE(real.start());
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    auto* bar = dynamic_cast<CWorkspaceBar*>(real.app->mainWindow()->workspaceBar());
    ASSERT_NE(bar, nullptr);
    CControlCenterMyChannelsWnd* pane = bar->getMyChannelsPane();
    ASSERT_NE(pane, nullptr);
    // Matches part of a row's text at any depth, so a row counts even when its text holds more
    // than the name.
    const auto rowNamed = [&](const QString& text) {
        return !pane->findItems(text, Qt::MatchContains | Qt::MatchRecursive).isEmpty();
    };
    // The old folder's row has to be on screen before the load; otherwise there would be no stale
    // row for the rebuild to replace.
    ASSERT_TRUE(app_test::waitUntil([&] {
        QApplication::processEvents();
        return engine.getChannelManager() && engine.getChannelManager()->isActive() && rowNamed("Own folder");
    }));
    SyncDialogContext c = syncDialogContextFromEngine(nullptr);
    c.options = &options::GlobalOptions::instance();
    ASSERT_EQ(uiLib::IDOK, loadIntoTheRunningProgram(c)) << ::testing::PrintToString(real.sink.texts);
    // Every folder row names a folder of the tree the options hold now.
    shared::ChannelFolders& folders =
        engine.getChannelFolders() ? *engine.getChannelFolders() : options::GlobalOptions::instance().channelFolders();
    int folderRows = 0;
    // Every text contains the empty string, so this search returns all rows of the tree. Rows that
    // are not folders give no folder info and are passed over.
    for (QTreeWidgetItem* row : pane->findItems("", Qt::MatchContains | Qt::MatchRecursive))
        if (const auto* info = pane->manager().getFolderItemInfo(row)) {
            ++folderRows;
            // Compares addresses, not names. A row still bound to the old tree would have a key
            // that is not found, or a different object under the same key.
            EXPECT_EQ(folders.findFolder(info->key), info->folder) << info->key;
        }
    // Keeps the loop from passing without having compared anything.
    EXPECT_GE(folderRows, 2);
    // What a repaint after a resize does.
    pane->resize(pane->width() + 40, pane->height() + 40);
    // Works out the row texts again, which for a folder row goes through the folder it is bound
    // to.
    pane->manager().refreshVisibleItemTexts();
    QApplication::processEvents();
    EXPECT_TRUE(app_test::waitUntil([&] {
        QApplication::processEvents();
        return rowNamed("Loaded news");
    }));
    EXPECT_FALSE(rowNamed("Own folder"));
    // The channel the file brought is in the rebuilt tree, in its folder
    // (the rebuild runs while the load still holds the updates suspended).
    channels::ChannelSet loaded;
    // Looks the channel up in the running manager, so the row check below uses the live object and
    // not one made by the test.
    engine.getChannelManager()->findChannelsByUrl("http://127.0.0.1:1/news.xml", &loaded);
    ASSERT_EQ(loaded.size(), 1u);
    const std::set<QTreeWidgetItem*> rows = pane->manager().channelItems(*loaded.begin());
    // One row exactly: none would mean that the rebuild missed the channel, two that it was added
    // twice.
    ASSERT_EQ(rows.size(), 1u);
    // A top-level row has no parent, so this has to hold before the folder's text is read.
    ASSERT_NE((*rows.begin())->parent(), nullptr);
    EXPECT_TRUE((*rows.begin())->parent()->text(0).startsWith("Loaded news"))
        << (*rows.begin())->parent()->text(0).toStdString();
}

}  // namespace
