// The downloads side of the main window: the downloaded files pane over a
// download manager that fetches enclosures from a loopback server, opening
// files by the safe list, hiding, restoring and collapsing; the check for
// updates dialog on release information served on 127.0.0.1; and the
// channel packs dialog on index files and OPML files of a profile. Each
// opens from its command of the main frame.

#include "download/tests/downloadTestSupport.h"
#include "options/tests/optionsTestSupport.h"
#include "pellard/common/downloadChannels.h"
#include "pellard/common/fileKindIcon.h"
#include "pellard/frame/tests/frameTestSupport.h"
#include "pellard/panes/checkForUpdatesDlg.h"
#include "pellard/panes/downloadedFilesDockingControlBar.h"
#include "pellard/panes/tests/panesTestSupport.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/syncDialogs/channelPacksDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "testing/logCapture.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/fileSystem.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using testing_support::LoopbackHttpServer;
using Pane = CDownloadedFilesDockingControlBar;

using panes_test::screenshot;

// Calls then() once check() holds for the modal window, looking again
// every few milliseconds (a dialog that fills itself after it is shown).
void whenReady(const std::function<bool()>& check, const std::function<void()>& then, int triesLeft = 2000) {
    // Both callbacks are captured by value because this call returns before the modal window is
    // looked at. Going through whenModal again for each retry lets the event loop run between
    // looks, so the dialog can go on filling itself. Once triesLeft is 0, then() runs whether or
    // not check() holds, so it must cope with a window that never became ready. With the default
    // of 2000 that is 2001 looks at most.
    gui_test::whenModal(
        [check, then, triesLeft] {
            if (check() || triesLeft <= 0)
                then();
            else
                whenReady(check, then, triesLeft - 1);
        },
        5);
}

// Stands in for the program's channels: names decides which channel ids exist, and opened records
// each openChannel() call in order, as pairs of channel and item.
class FakeChannels : public IDownloadChannels {
public:
    std::map<uint32_t, std::string> names;
    std::vector<std::pair<uint32_t, uint32_t>> opened;
    bool ready() override { return true; }
    std::optional<DownloadChannel> find(uint32_t id) override {
        auto it = names.find(id);
        if (it == names.end()) return std::nullopt;
        // Channel 7 gets the GUID "guid-7", the value the collapse test looks for in the stored
        // options.
        return DownloadChannel{id, it->second, "guid-" + std::to_string(id)};
    }
    bool openChannel(uint32_t id, uint32_t item) override {
        opened.push_back({id, item});
        return true;
    }
};

// A frame, the global options on a store of the test's, a download manager
// on a temporary archive database and channels 7 and 8.
struct PaneFixture {
    gui_test::RecordingSink sink;
    config::MemoryStore store{"config.ini"};
    config::MemoryStore hints{"hints"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    // Built from store, dir and channelFiles, so those three must stay declared above it.
    options::GlobalOptions options{options_test::profileEnvironment(store, dir.path(), channelFiles)};
    download_test::Fixture downloads;
    FakeChannels channels;
    std::vector<std::string> launched;
    std::unique_ptr<LoopbackHttpServer> server;
    frame_test::FrameRun run;

    // The frame creates the pane itself when its command is routed, so a test can't pass it
    // anything. The channels, manager, options and launcher are therefore handed over through
    // static setters, and this must be done before openPane().
    PaneFixture() {
        store.setAutoSave(true);
        options.load();
        frameSettings::setStore(&hints);
        channels.names = {{7, "Seven"}, {8, "Eight"}};
        IDownloadChannels::setCurrent(&channels);
        Pane::setDownloadManager(&downloads.manager);
        Pane::setOptionsForNewPanes(&options);
        // Opening a file only records its path, so no test starts a real program.
        Pane::setLauncher([this](const std::string& path) { launched.push_back(path); });
        // Answers any path with 200, so a test may invent file names; "/ep1.mp3" gets the body
        // "bytes of /ep1.mp3".
        server = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request& r) {
            return LoopbackHttpServer::reply(200, "OK", "bytes of " + r.target);
        });
    }
    ~PaneFixture() {
        // The frame and the panes in it go first, while the manager, options and channels they
        // work on still exist. The static pointers are cleared next, because they would otherwise
        // point at members of a fixture that is gone.
        run.frame.reset();
        Pane::setLauncher(nullptr);
        Pane::setOptionsForNewPanes(nullptr);
        Pane::setDownloadManager(nullptr);
        IDownloadChannels::setCurrent(nullptr);
        frameSettings::setStore(nullptr);
    }
    // Queues the enclosures and lets the manager fetch them in one pass.
    void download(const std::vector<std::pair<std::string, uint32_t>>& files) {
        // The item id is derived from the channel, 100 + 7 = 107 for channel 7, so a test can tell
        // which item a row belongs to.
        for (const auto& [path, channel] : files)
            downloads.manager.requestDownload(net::Url(server->url(path)), channel, 100 + channel, 0);
        // Requests are only queued above. The single idle timeout is what makes the manager work
        // through them, and the event passes afterwards deliver what it posted to an open pane.
        downloads.startIdle(download_test::folderTarget(downloads.saveDir));
        downloads.manager.onIdleTimeout();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Command 32806 toggles the pane, so this suits a frame whose pane is not showing yet. The
    // result is null when the frame made no pane, which is why callers assert on it first.
    Pane* openPane() {
        run.show();
        run.frame->router().route(32806);
        return run.frame->findChild<Pane*>();
    }
};

// Flattens the two-level tree into text that can be compared in one go: a channel's row as it
// reads, with " [+]" added when collapsed, then its files indented by two spaces. Files of a
// collapsed channel are listed too, so "Seven [+]" followed by "  b.mp3" is a normal result.
std::vector<std::string> rows(const QTreeWidget* tree) {
    std::vector<std::string> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* folder = tree->topLevelItem(i);
        out.push_back(folder->text(0).toStdString() + (folder->isExpanded() ? "" : " [+]"));
        for (int j = 0; j < folder->childCount(); ++j) out.push_back("  " + folder->child(j)->text(0).toStdString());
    }
    return out;
}

// Searches both levels and returns the first match, or null when there is none. The tests use file
// names that are unique across channels and differ from the channel names; with duplicates this
// would pick just one of them.
QTreeWidgetItem* fileRow(Pane* pane, const std::string& name) {
    const QList<QTreeWidgetItem*> found =
        pane->tree()->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// The download trees' file images go by a name, a URL or a MIME type: 3
// any file, 4 audio, 5 video.
TEST(DownloadedFilesPaneTest, TheFileImagesGoByNameUrlOrMimeType) {
    // The extension is matched without regard to case, and only the last part of a path counts, so
    // "clips.avi/notes" is no video. A URL loses its query and fragment first: "Show.MP3?x=1" is
    // still audio, while "feed#x.mp3" is just "feed" and gets the general image.
    const std::pair<const char*, int> cases[] = {
        {"episode.mp3", 4},
        {"http://127.0.0.1/a/Show.MP3?x=1", 4},
        {"audio/mpeg", 4},
        {"talk.wma", 4},
        {"clip.mpeg", 5},
        {"video/mp4", 5},
        {"C:\\films\\x.avi", 5},
        {"notes.txt", 3},
        {"http://127.0.0.1/feed#x.mp3", 3},
        // A saved file's own name may hold '#' or '?'.
        {"/home/ann/Downloads/Show #12.mp3", 4},
        {"/home/ann/What?.avi", 5},
        {"/home/ann/clips.avi/notes", 3},
        {"", 3},
    };
    for (const auto& [name, image] : cases) EXPECT_EQ(fileKindIconIndex(name), image) << name;
}

TEST(DownloadedFilesPaneTest, TheQueueDownloadsEnclosuresAndThePaneListsThem) {
    PaneFixture f;
    f.download({{"/ep1.mp3", 7}, {"/show.avi", 7}});
    Pane* pane = f.openPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(f.run.frame->router().update(32806).checked);
    // Within a channel the later download stands first: show.avi was requested after ep1.mp3 and
    // is listed above it.
    EXPECT_EQ(rows(pane->tree()), (std::vector<std::string>{"Seven", "  show.avi", "  ep1.mp3"}));
    // A file downloaded while the pane is open arrives as an event.
    f.options.autoDownload().setShowChannelDownloadedFileCounts(true);
    f.download({{"/talk.sh", 8}});
    // The handler is called directly with the counts now switched on, and the channel rows are
    // expected to carry them: two files under Seven, one under Eight.
    pane->onGlobalOptionsChanged(GlobalOptionsChangedUiEvent(false, false));
    EXPECT_EQ(rows(pane->tree()),
              (std::vector<std::string>{"Seven (2)", "  show.avi", "  ep1.mp3", "Eight (1)", "  talk.sh"}));
    screenshot(f.run.frame.get(), "downloaded-files-pane");
    // The command that showed the pane now hides it. The pane object stays alive, so its
    // visibility can still be asked.
    f.run.frame->router().route(32806);
    EXPECT_FALSE(pane->isVisible());
}

TEST(DownloadedFilesPaneTest, SafeFilesOpenOthersAskAndOpenedOnesAreHidden) {
    PaneFixture f;
    f.download({{"/ep1.MP3", 7}, {"/run.exe", 7}, {"/setup.sh", 7}, {"/app.desktop", 8}});
    Pane* pane = f.openPane();
    ASSERT_NE(pane, nullptr);
    const std::string ask = "This file may not be safe to run. Are you sure you want to open this file?\n\n";
    struct Case {
        const char* name;
        int answer;
        bool asked, launched;
    };
    // The four cases cover both ways through the question. An audio file opens unasked, even with
    // its extension in capitals; the other three are asked about, and only the one answered OK is
    // launched.
    for (const Case& c :
         {Case{"ep1.MP3", uiLib::IDOK, false, true}, Case{"run.exe", uiLib::IDCANCEL, true, false},
          Case{"setup.sh", uiLib::IDCANCEL, true, false}, Case{"app.desktop", uiLib::IDOK, true, true}}) {
        SCOPED_TRACE(c.name);
        // Messages and launches are cleared for each case, so the comparisons below see just what
        // this file caused.
        f.sink.texts.clear();
        f.launched.clear();
        f.sink.answer = c.answer;
        QTreeWidgetItem* row = fileRow(pane, c.name);
        ASSERT_NE(row, nullptr);
        // The pane's commands act on the current row, so it has to be set before the command is
        // sent.
        pane->tree()->setCurrentItem(row);
        pane->onCommand(Pane::kCmdOpenFile);
        const std::string path = f.downloads.saveDir + "/" + c.name;
        EXPECT_EQ(f.sink.texts, c.asked ? std::vector<std::string>{ask + path} : std::vector<std::string>{});
        EXPECT_EQ(f.launched, c.launched ? std::vector<std::string>{path} : std::vector<std::string>{});
        // Opened: gone from the list and kept as hidden.
        EXPECT_EQ(fileRow(pane, c.name) == nullptr, c.launched);
    }
    const std::set<tools::Path> hidden = f.options.autoDownload().getHiddenFiles();
    // The two launched files, ep1.MP3 and app.desktop, are the hidden ones.
    EXPECT_EQ(hidden.size(), 2u);
    // Hiding also reaches the configuration store, under numbered keys that start at 1.
    EXPECT_FALSE(f.store.getVal("Auto-download", "HiddenFile-1", false, std::string()).empty());
    // The last file of channel 8 went: so did its channel.
    EXPECT_EQ(rows(pane->tree()), (std::vector<std::string>{"Seven", "  setup.sh", "  run.exe"}));

    // The launch switched off shows the path instead.
    gui_test::DebugSwitches debug;
    debug.set("DisableDownloadedFilesLaunch", "1");
    f.sink.texts.clear();
    f.sink.answer = uiLib::IDOK;
    f.launched.clear();
    pane->tree()->setCurrentItem(fileRow(pane, "run.exe"));
    pane->onCommand(Pane::kCmdOpenFile);
    EXPECT_TRUE(f.launched.empty());
    // The switch replaces only the launch itself. The question about the file still comes first as
    // texts[0], and the path that would have been launched follows as texts[1].
    ASSERT_EQ(f.sink.texts.size(), 2u);
    EXPECT_EQ(f.sink.texts[1], "LAUNCH: " + f.downloads.saveDir + "/run.exe");

    // A file gone from the disk is said so and hidden.
    std::filesystem::remove(f.downloads.saveDir + "/setup.sh");
    f.sink.texts.clear();
    pane->tree()->setCurrentItem(fileRow(pane, "setup.sh"));
    pane->onCommand(Pane::kCmdOpenFile);
    // Exactly one message is expected: with the file missing, the question whether to open it is
    // not asked.
    EXPECT_EQ(f.sink.texts,
              std::vector<std::string>{"Can't find the downloaded file.\n\n" + f.downloads.saveDir + "/setup.sh"});
    // run.exe was hidden by the opening above although only its path was shown, and setup.sh
    // because it is missing. With no file left, the row of channel 7 is gone too.
    EXPECT_TRUE(rows(pane->tree()).empty());

    // Restore all brings back what is still on disk.
    pane->onCommand(Pane::kCmdRestoreAll);
    // setup.sh doesn't come back since it was removed from the disk. The other three return in
    // their former order, and the hidden list ends up empty, with no entry kept for the missing
    // file.
    EXPECT_EQ(rows(pane->tree()),
              (std::vector<std::string>{"Seven", "  run.exe", "  ep1.MP3", "Eight", "  app.desktop"}));
    EXPECT_TRUE(f.options.autoDownload().getHiddenFiles().empty());
}

TEST(DownloadedFilesPaneTest, HideRestoreCollapseAndOpenChannel) {
    PaneFixture f;
    f.download({{"/a.mp3", 7}, {"/b.mp3", 7}, {"/c.mp3", 8}});
    Pane* pane = f.openPane();
    ASSERT_NE(pane, nullptr);
    // Hide one file (the hint answered OK), then all of channel 8.
    pane->tree()->setCurrentItem(fileRow(pane, "a.mp3"));
    uiLib::CommandState state;
    // The command's text follows the current row: a file row offers to hide that file, a channel
    // row to hide all its files.
    pane->onUpdateCommand(Pane::kCmdHideFile, state);
    EXPECT_EQ(state.text, "&Hide file");
    pane->onCommand(Pane::kCmdHideFile);
    // Channels are not sorted by name here: Seven is row 0 and Eight row 1, so this selects
    // channel 8 itself and not one of its files.
    pane->tree()->setCurrentItem(pane->tree()->topLevelItem(1));
    pane->onUpdateCommand(Pane::kCmdHideFile, state);
    EXPECT_EQ(state.text, "&Hide all files");
    pane->onCommand(Pane::kCmdHideFile);
    EXPECT_EQ(rows(pane->tree()), (std::vector<std::string>{"Seven", "  b.mp3"}));
    // Hiding a channel stores its files, not the channel: the two entries are a.mp3 and c.mp3.
    EXPECT_EQ(f.options.autoDownload().getHiddenFiles().size(), 2u);
    // Restore for channel 7 brings its file back; channel 8 stays hidden.
    pane->tree()->setCurrentItem(fileRow(pane, "b.mp3"));
    // Restoring works on the channel of the current row. The visible b.mp3 therefore brings back
    // a.mp3 of the same channel, while c.mp3 of channel 8 stays hidden.
    pane->onCommand(Pane::kCmdRestoreHidden);
    EXPECT_EQ(rows(pane->tree()), (std::vector<std::string>{"Seven", "  b.mp3", "  a.mp3"}));
    // Open channel: the file's item.
    pane->tree()->setCurrentItem(fileRow(pane, "a.mp3"));
    pane->onCommand(Pane::kCmdOpenChannel);
    // Item 107 is the id that download() gave the files of channel 7.
    EXPECT_EQ(f.channels.opened, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 107}}));
    // A collapsed channel is stored by GUID and stays collapsed on reload.
    pane->tree()->topLevelItem(0)->setExpanded(false);
    EXPECT_EQ(f.options.autoDownload().getCollapsedFolders(), std::set<std::string>{"guid-7"});
    // Emptying the tree first makes sure that the collapsed state after the reload comes from the
    // stored options and not from rows that were left standing.
    pane->deleteAllItems();
    pane->reload(true);
    EXPECT_EQ(rows(pane->tree()), (std::vector<std::string>{"Seven [+]", "  b.mp3", "  a.mp3"}));
    // A drag that moved the file hides it.
    pane->afterDrag(fileRow(pane, "a.mp3"), Qt::MoveAction);
    EXPECT_EQ(rows(pane->tree()), (std::vector<std::string>{"Seven [+]", "  b.mp3"}));
    pane->afterDrag(fileRow(pane, "b.mp3"), Qt::CopyAction);
    EXPECT_EQ(pane->lastDraggedPath(), f.downloads.saveDir + "/b.mp3");
    EXPECT_NE(fileRow(pane, "b.mp3"), nullptr);
}

TEST(DownloadedFilesPaneTest, EqualTimesListTheLaterArrivalFirstAndVanishedFilesGiveNoChannel) {
    PaneFixture f;
    // This pane has no frame around it and gets its options directly, so rows can be added one at
    // a time through addFileItem().
    Pane pane(nullptr, f.options);
    const std::string a = f.dir.write("a.mp3", "a"), b = f.dir.write("b.mp3", "b");
    // Both records carry the time 500 and channel 7, so the time can't decide their order. The
    // record with the higher number, added second, has to come out on top.
    download::DownloadedFileInfo first{1, tools::FilePath(a), net::Url("http://127.0.0.1:1/a.mp3"), 500, 7, 1};
    download::DownloadedFileInfo second{2, tools::FilePath(b), net::Url("http://127.0.0.1:1/b.mp3"), 500, 7, 2};
    pane.addFileItem(first, 7);
    pane.addFileItem(second, 7);
    EXPECT_EQ(rows(pane.tree()), (std::vector<std::string>{"Seven", "  b.mp3", "  a.mp3"}));
    download::DownloadedFileInfo gone{
        3, tools::FilePath(f.dir.path() + "/gone.mp3"), net::Url("http://127.0.0.1:1/gone.mp3"), 1, 8, 3};
    // gone.mp3 was never written to the disk. Such a file gets no row, and the lookup below checks
    // that no empty row for channel 8 was left behind by the attempt.
    EXPECT_EQ(pane.addFileItem(gone, 8), nullptr);
    EXPECT_EQ(pane.findChannelItem(8, false), nullptr);
}

// ---- Check for updates -------------------------------------------------------------

std::string releasesXml(const std::vector<std::tuple<std::string, std::string, std::string>>& releases,
                        const std::string& ns = kReleaseInfoNamespace) {
    // The version is padded with spaces on purpose: the dialog tests expect a plain "3.4.1" from "
    // 3.4.1 ", so the reader has to trim it. The parts are joined without XML escaping, so a URL
    // passed in must not hold "&" or "<".
    std::string xml = "<?xml version=\"1.0\"?>\n<r:RELEASES xmlns:r=\"" + ns + "\">\n";
    for (const auto& [type, version, url] : releases)
        xml += "<r:RELEASE type=\"" + type + "\"><r:VERSION> " + version +
               " </r:VERSION><r:DATE>2026-05-01T00:00:00Z</r:DATE><r:URL>" + url + "</r:URL></r:RELEASE>\n";
    return xml + "</r:RELEASES>\n";
}

TEST(CheckForUpdatesTest, TheBestReleasesAndTheRecommendation) {
    using R = ReleaseRecord;
    // Each record gets a URL that ends in its version, so no two of them share an address.
    auto rel = [](int32_t type, const std::string& v) {
        R r;
        r.type = type;
        r.version = v;
        r.url = "http://127.0.0.1:1/" + v;
        return r;
    };
    testing_support::LogCapture log;
    // 3.4.1 must win over 3.4 among the general releases. "3.4b" is no valid version and is passed
    // over with a warning. The release candidate has the highest number of all, 9.9, yet must
    // appear neither as the best general release nor as the best beta.
    const std::vector<R> releases = {rel(R::kGeneral, "3.4"), rel(R::kGeneral, "3.4.1"), rel(R::kBeta, "3.5"),
                                     rel(R::kBeta, "3.4b"), rel(R::kReleaseCandidate, "9.9")};
    const CCheckForUpdatesDlg::Best best = CCheckForUpdatesDlg::bestReleases(releases);
    EXPECT_EQ(best.general->version, "3.4.1");
    EXPECT_EQ(best.beta->version, "3.5");
    EXPECT_NE(log.text().find("WARNING: Invalid release info version string: '3.4b'."), std::string::npos);
    struct Case {
        const char* running;
        std::string text;
        bool upgrade;
    };
    // With 3.4.1 and 3.5 as the best releases, the running version decides which of them counts.
    // 3.4 is below the general release and is sent there, not to the beta. 3.4.2 is already past
    // the general release, so the beta is advised. 4.0 is ahead of both and gets no advice.
    for (const Case& c : {Case{"3.4.2", "You should upgrade to the latest beta release (3.5).", true},
                          Case{"3.4.1", "This is the latest general release of Rivno.", false},
                          Case{"3.4", "You should upgrade to the latest general release (3.4.1).", true},
                          Case{"3.5", "This is the latest beta release of Rivno.", false}, Case{"4.0", "", false}}) {
        // Starts as the opposite of the expected value, so the check passes only if the function
        // writes the flag in both directions.
        bool upgrade = !c.upgrade;
        EXPECT_EQ(CCheckForUpdatesDlg::recommendation(c.running, best, &upgrade), c.text) << c.running;
        EXPECT_EQ(upgrade, c.upgrade) << c.running;
    }
    CCheckForUpdatesDlg::Best generalOnly;
    generalOnly.general = rel(R::kGeneral, "3.6");
    // Without a beta release there is no advice, even for 3.0 against a general 3.6. The flag's
    // pointer may be null when the caller doesn't want it.
    EXPECT_EQ(CCheckForUpdatesDlg::recommendation("3.0", generalOnly, nullptr), "");
}

struct UpdatesFixture {
    gui_test::RecordingSink sink;
    std::string body;
    int status = 200;
    // The reply is put together when the request arrives, from the current status and body, so a
    // test sets both after constructing the fixture and before calling check().
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::reply(status, status == 200 ? "OK" : "Internal Server Error", body);
    }};
    frame_test::FrameRun run;
    UpdatesFixture() {
        // The dialog gets functions, not values, so a test can still replace either one before
        // check(), as the case running 3.6 does.
        CCheckForUpdatesDlg::setReleaseInfoUrl([this] { return server.url("/releases/releases.xml"); });
        CCheckForUpdatesDlg::setRunningVersion([] { return std::string("3.4.2"); });
        run.show();
    }
    ~UpdatesFixture() {
        CCheckForUpdatesDlg::setReleaseInfoUrl(nullptr);
        CCheckForUpdatesDlg::setRunningVersion(nullptr);
    }
    // The two link flags start as the opposite of what the first test expects, so a dialog that
    // was never read can't pass for a correct one.
    struct Shown {
        bool opened = false;
        std::string general, beta, running, advice;
        bool bold = false, betaHidden = false, generalIsLink = false, betaIsLink = true;
    };
    Shown check() {
        Shown shown;
        // This has to be arranged before the command is routed: the dialog is modal, and the route
        // below comes back only after it has closed. The callback thus fills shown before check()
        // returns it.
        whenReady(
            [] {
                auto* d = dynamic_cast<CCheckForUpdatesDlg*>(QApplication::activeModalWidget());
                // The dialog is on screen before its information has arrived. A non-empty running
                // version line is taken as the sign that it has been filled.
                return d && !getDlgItemText(d, CCheckForUpdatesDlg::kRunning, false).empty();
            },
            [&shown] {
                auto* d = dynamic_cast<CCheckForUpdatesDlg*>(QApplication::activeModalWidget());
                // whenReady also gets here when its tries run out, so the modal window may be
                // another one or none. opened then stays false, which is what the failure cases
                // look for.
                if (!d) return;
                shown.opened = true;
                shown.general = getDlgItemText(d, CCheckForUpdatesDlg::kGeneralLink, false);
                shown.beta = getDlgItemText(d, CCheckForUpdatesDlg::kBetaLink, false);
                shown.running = getDlgItemText(d, CCheckForUpdatesDlg::kRunning, false);
                shown.advice = getDlgItemText(d, CCheckForUpdatesDlg::kRecommendation, false);
                shown.bold = d->GetDlgItem(CCheckForUpdatesDlg::kRecommendation)->font().bold();
                // Visibility must be read while the dialog is open, since every child of a closed
                // dialog counts as not visible.
                shown.betaHidden = !d->GetDlgItem(CCheckForUpdatesDlg::kBetaLink)->isVisible();
                // A release with a usable web address is shown as a push button, otherwise as some
                // other control. The cast gives null for the latter, hence false.
                shown.generalIsLink = qobject_cast<QPushButton*>(d->GetDlgItem(CCheckForUpdatesDlg::kGeneralLink));
                shown.betaIsLink = qobject_cast<QPushButton*>(d->GetDlgItem(CCheckForUpdatesDlg::kBetaLink));
                screenshot(d, "check-for-updates");
                d->OnOK();
            });
        run.frame->router().route(33163);
        return shown;
    }
};

TEST(CheckForUpdatesTest, FromItsCommandTheLinksTheVersionAndTheAdvice) {
    UpdatesFixture f;
    // The type is matched without regard to case, so 3.4.1 counts although it is marked "GENERAL".
    // "3.4b" is skipped as an invalid version, which leaves 3.5 as the beta to advise for the
    // running 3.4.2.
    f.body = releasesXml({{"general", "3.4", "http://127.0.0.1:1/a"},
                          {"GENERAL", "3.4.1", "http://127.0.0.1:1/b"},
                          {"beta", "3.5", "javascript:alert(1)"},
                          {"beta", "3.4b", "http://127.0.0.1:1/c"}});
    const UpdatesFixture::Shown shown = f.check();
    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(shown.general, "3.4.1");
    EXPECT_TRUE(shown.generalIsLink);
    EXPECT_EQ(shown.beta, "3.5");  // no web page: plain text
    EXPECT_FALSE(shown.betaIsLink);
    EXPECT_EQ(shown.running, "You are currently running Rivno 3.4.2.");
    EXPECT_EQ(shown.advice, "You should upgrade to the latest beta release (3.5).");
    EXPECT_TRUE(shown.bold);
    EXPECT_FALSE(shown.betaHidden);
    ASSERT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.server.requests()[0].target, "/releases/releases.xml");
}

TEST(CheckForUpdatesTest, ANewerGeneralHidesTheBetaRowAndBadDocumentsCloseTheDialog) {
    {
        UpdatesFixture f;
        // The beta 3.5 is older than the general 3.6, so its row is hidden. The program is already
        // at 3.6, which makes the advice a plain statement, not set in bold.
        f.body = releasesXml({{"general", "3.6", "http://127.0.0.1:1/a"}, {"beta", "3.5", "http://127.0.0.1:1/b"}});
        CCheckForUpdatesDlg::setRunningVersion([] { return std::string("3.6"); });
        const UpdatesFixture::Shown shown = f.check();
        EXPECT_TRUE(shown.betaHidden);
        EXPECT_EQ(shown.advice, "This is the latest general release of Rivno.");
        EXPECT_FALSE(shown.bold);
    }
    {
        // Elements of another namespace are no releases.
        UpdatesFixture f;
        f.body = releasesXml({{"general", "3.6", "http://127.0.0.1:1/a"}}, "http://example.invalid/other");
        const UpdatesFixture::Shown shown = f.check();
        // The document is well-formed, so the dialog still opens. It just finds no release of
        // either kind, and with none to compare there is no advice.
        EXPECT_EQ(shown.general, "not found");
        EXPECT_EQ(shown.beta, "not found");
        EXPECT_EQ(shown.advice, "");
    }
    {
        UpdatesFixture f;
        // The document breaks off inside a tag, which no XML parser accepts.
        f.body = "<r:RELEASES xmlns:r=\"" + std::string(kReleaseInfoNamespace) + "\"><r:RELEASE";
        const UpdatesFixture::Shown shown = f.check();
        EXPECT_FALSE(shown.opened);
        ASSERT_FALSE(f.sink.texts.empty());
        // rfind with position 0 tests for a prefix, so the parser's own detail after the blank
        // line is left open.
        EXPECT_EQ(f.sink.texts.back().rfind("Can't parse the release information.\n\n", 0), 0u);
    }
    {
        UpdatesFixture f;
        f.status = 500;
        f.body = "broken";
        const UpdatesFixture::Shown shown = f.check();
        EXPECT_FALSE(shown.opened);
        ASSERT_FALSE(f.sink.texts.empty());
        // The HTTP status has to appear in the message, while the rest of its wording is not fixed
        // here.
        EXPECT_NE(f.sink.texts.back().find("500"), std::string::npos) << f.sink.texts.back();
    }
    {
        // As shipped there is no release information address: the check
        // says so and fetches nothing.
        UpdatesFixture f;
        CCheckForUpdatesDlg::setReleaseInfoUrl(nullptr);
        const UpdatesFixture::Shown shown = f.check();
        EXPECT_FALSE(shown.opened);
        ASSERT_FALSE(f.sink.texts.empty());
        EXPECT_EQ(f.sink.texts.back(),
                  "No address is set to check for new releases of Rivno (ReleaseInfoUrl in section [Config] of "
                  "config.ini).");
        EXPECT_TRUE(f.server.requests().empty());
    }
}

// ---- Channel packs -------------------------------------------------------------------

struct PacksFixture {
    gui_test::RecordingSink sink;
    testing_support::TempDir data, install;
    std::vector<std::string> imported;
    frame_test::FrameRun run;
    PacksFixture() {
        // The installed index lives in this subfolder, which must exist before a test writes into
        // it.
        std::filesystem::create_directories(install.path() + "/Resources");
        CChannelPacksDlg::setFolders([this] {
            // The order of the pair matters: the data folder with the downloaded index comes
            // first, the installation folder second.
            return std::pair{tools::DirPath(data.path() + "/"), tools::DirPath(install.path() + "/")};
        });
        // Records the address of each pack that is opened and imports nothing.
        CChannelPacksDlg::setImporter([this](QWidget*, const std::string& url) { imported.push_back(url); });
        run.show();
    }
    ~PacksFixture() {
        CChannelPacksDlg::setFolders(nullptr);
        CChannelPacksDlg::setImporter(nullptr);
    }
    std::vector<std::string> titles;
    std::string description;
    // Opens the dialog from its command, acts, then closes it.
    bool open(const std::function<void(CChannelPacksDlg&)>& act) {
        bool shown = false;
        titles.clear();
        gui_test::whenModal([&] {
            auto* d = dynamic_cast<CChannelPacksDlg*>(QApplication::activeModalWidget());
            // When there is nothing to list, the modal window is not the packs dialog; shown then
            // stays false and titles empty.
            if (!d) return;
            shown = true;
            for (int i = 0; i < d->list()->topLevelItemCount(); ++i)
                titles.push_back(d->list()->topLevelItem(i)->text(0).toStdString());
            act(*d);
            // Lets work that act() posted run while the dialog still exists.
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            // Closed by OnCancel, since OnOK in this dialog opens the selected pack and would add
            // another import.
            d->OnCancel();
        });
        run.frame->router().route(33000);
        return shown;
    }
};

TEST(ChannelPacksTest, DownloadedIndexHidesTheInstalledOneAndOpmlFilesAreListed) {
    PacksFixture f;
    // Reading stops at the first section without an address: pack 2 has none, so "Late" in section
    // 3 isn't listed although it is complete. The spaces around the first description are expected
    // to be trimmed.
    f.data.write("ChannelPacks.cp",
                 "[Channel Pack 1]\nOpmlUrl=http://127.0.0.1:1/news.opml\nTitle=News\nDescription=  The day's news  "
                 "\n[Channel Pack 2]\nTitle=No URL\n[Channel Pack 3]\nOpmlUrl=http://127.0.0.1:1/late.opml\n"
                 "Title=Late\n");
    f.data.write("mine.opml", "<opml/>");
    f.install.write("Resources/ChannelPacks.cp",
                    "[Channel Pack 1]\nOpmlUrl=http://127.0.0.1:1/a.opml\nTitle=Installed A\n"
                    "[Channel Pack 2]\nOpmlUrl=http://127.0.0.1:1/b.opml\nTitle=Installed B\n");
    std::vector<std::string> descriptions;
    const bool shown = f.open([&](CChannelPacksDlg& d) {
        // Nothing has been selected by the test yet, so this shows that the dialog opens with its
        // first pack selected.
        descriptions.push_back(getDlgItemText(&d, CChannelPacksDlg::kDescription, false));
        screenshot(&d, "channel-packs");
        // Enter, Space and a double click open what "Open" opens.
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        // Three ways of opening follow, and each must import once: Space on News, then OnOK and a
        // double click on mine.opml. That gives the list of one news address and two times the
        // file's.
        QApplication::sendEvent(d.list(), &space);
        QApplication::processEvents();
        d.list()->topLevelItem(1)->setSelected(true);
        d.list()->setCurrentItem(d.list()->topLevelItem(1));
        descriptions.push_back(getDlgItemText(&d, CChannelPacksDlg::kDescription, false));
        d.OnOK();
        QApplication::processEvents();
        emit d.list()->itemDoubleClicked(d.list()->topLevelItem(1), 0);
        QApplication::processEvents();
        d.list()->clearSelection();
        // Without a selection the description is empty and the Open button is disabled.
        descriptions.push_back(getDlgItemText(&d, CChannelPacksDlg::kDescription, false));
        EXPECT_FALSE(d.GetDlgItem(CChannelPacksDlg::kOpen)->isEnabled());
    });
    ASSERT_TRUE(shown);
    // None of the installed titles appears: the downloaded index replaces the installed one as a
    // whole, and the two are not merged. OPML files found in the data folder follow the packs of
    // the index.
    EXPECT_EQ(f.titles, (std::vector<std::string>{"News", "mine.opml"}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"The day's news", "No description provided.", ""}));
    const std::string mine = "file:///" + f.data.path() + "/mine.opml";
    EXPECT_EQ(f.imported, (std::vector<std::string>{"http://127.0.0.1:1/news.opml", mine, mine}));
}

TEST(ChannelPacksTest, TheInstalledIndexWhenNoneIsDownloadedAndNothingAtAllSaysSo) {
    {
        PacksFixture f;
        // The length is passed explicitly because the bytes start with a NUL, where a plain C
        // string would end. The 23 bytes stop in the middle of the key. The file's name is not
        // that of the index, so the installed index is still the one used.
        f.data.write("broken.cp", std::string("\x00\x01\xff[Channel Pack 1\nOpmlUrl", 23));
        f.install.write("Resources/ChannelPacks.cp", "[Channel Pack 1]\nOpmlUrl=http://127.0.0.1:1/a.opml\nTitle=A\n");
        EXPECT_TRUE(f.open([](CChannelPacksDlg&) {}));
        EXPECT_EQ(f.titles, std::vector<std::string>{"A"});
    }
    {
        PacksFixture f;
        // Neither folder holds an index or an OPML file, so the command gives a message and no
        // dialog.
        EXPECT_FALSE(f.open([](CChannelPacksDlg&) {}));
        EXPECT_EQ(f.sink.texts, std::vector<std::string>{"No channel packs have been installed."});
    }
}

}  // namespace
