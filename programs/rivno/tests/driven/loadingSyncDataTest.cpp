// Loading sync data as a person does: another profile saved its sync file
// (its program saves it on its own during a blackout); the person's
// program runs on a profile with a folder of its own, they choose File >
// Load Rivno sync data, type the file's name and press OK with the mouse
// while the box's completion list is open (one click is enough). The load brings
// the other profile's folders, which take the place of the program's own
// while My Channels shows them; the tree is built again over the new
// folders with the loaded channel in its folder, and the program keeps
// running through a resize that draws every row again. Started again on
// the same profile, the program lists both channels, the loaded folder
// and the loaded workpad.

#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/syncDialogs/loadSyncDataDlg.h"
#include "pellard/syncDialogs/syncDataOptionsSubDialogs.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>
#include <QCompleter>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

namespace {

using Server = testing_support::LoopbackHttpServer;
using organise::myChannels;
using organise::rowOf;

const std::string kSyncToken = "sync-caller-token";
constexpr const char* kLoadedFolder = "6f0c1c3e-0000-4000-8000-00000000aa01";
constexpr const char* kOwnFolder = "6f0c1c3e-0000-4000-8000-00000000bb02";
constexpr const char* kLoadedWorkpad = "6f0c1c3e-0000-4000-8000-00000000cc03";

CLoadSyncDataDlg* loadDialog() {
    auto* dialog = dynamic_cast<CLoadSyncDataDlg*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

TEST(LoadingSyncDataAsAPerson, FromTheFileMenuIntoAProgramShowingItsOwnFolders) {
    Server server([](const Server::Request& request) {
        const bool loaded = request.target == "/loaded.xml";
        return Server::reply(200, "OK", driven::feedTitled(loaded ? "Loaded" : "Own", 2),
                             {{"Content-Type", "application/rss+xml"}});
    });
    testing_support::TempDir share;
    const std::string syncFile = share.path() + "/rivno.sync";
    {
        // The other profile: a folder with a channel in it, and its sync
        // file saved on its own at the first pass of a day-long blackout.
        app_test::ScopedHome other;
        other.prepareProfile("[Global Options]\nBlackoutTimes=0-86400\n[Config]\n" + driven::closedResourceAddresses() +
                             "[Sync]\nAutoSaveSyncDataMode=2\nSyncDataFile_Type=0\nSyncDataFile_Path=" + syncFile +
                             "\n[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kLoadedFolder +
                             ":Loaded news\n[Workpads]\nGuid-1=" + kLoadedWorkpad + "\nName-1=Reading list\n");
        other.write("cfg/rivno/Channels/Loaded.channel",
                    "[Config]\nRssChannelUrl=" + server.url("/loaded.xml") +
                        "\nChannelGuid=G-LOADED\n[Settings]\nChannelFolder-1=" + kLoadedFolder + "\n");
        ASSERT_TRUE(driven_support::saveSyncFileElsewhere(other, syncFile)) << other.read("out.txt");
    }

    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kSyncToken) +
                           "[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + kOwnFolder + ":Own folder\n");
    program.home().write("cfg/rivno/Channels/Own.channel", "[Config]\nRssChannelUrl=" + server.url("/own.xml") +
                                                               "\n[Settings]\nChannelFolder-1=" + kOwnFolder + "\n");

    driven::Person person;
    QMainWindow* shown = nullptr;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string rows, bars;
    person
        .waitsFor("My Channels with its own folder and channel",
                  [&] {
                      shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      return pane && rowOf(pane, "Own folder") && organise::channelOf(server.url("/own.xml"));
                  })
        .does("opens every folder",
              [&] {
                  for (QTreeWidgetItem* row : pane->findItems("", Qt::MatchContains | Qt::MatchRecursive))
                      row->setExpanded(true);
              })
        .choosesCommand(32994)  // File > Load Rivno sync data...
        .waitsFor("the load dialog", [] { return loadDialog() != nullptr; })
        // This side's own channel is not in the other profile's file: kept
        // only with the box ticked (else the load deletes it, once its file
        // holds the id the program gave it).
        .clicks(
            "Don't delete channels", [] { return static_cast<QWidget*>(loadDialog()); }, CLoadSyncDataDlg::kDontDelete)
        .types(
            "the sync file's name",
            [] { return driven::control(loadDialog(), CSyncDataFileOptionsSubDialog::kFileName); },
            QString::fromStdString(syncFile))
        // The box lists the folder's names that go on from what is typed,
        // once the folder has been read (as after a first look at it);
        // the person types the last letter again until the list shows.
        .waitsFor("the completion list under the box",
                  [&] {
                      auto* box = qobject_cast<QLineEdit*>(
                          driven::control(loadDialog(), CSyncDataFileOptionsSubDialog::kFileName));
                      if (!box || !box->completer()) return false;
                      if (box->completer()->popup()->isVisible()) return true;
                      if (auto* files = qobject_cast<QFileSystemModel*>(box->completer()->model())) {
                          const QModelIndex folder = files->index(QString::fromStdString(share.path()));
                          if (files->canFetchMore(folder)) files->fetchMore(folder);
                      }
                      const QString last = box->text().right(1);
                      QTest::keyClick(box, Qt::Key_Backspace);
                      QTest::keyClicks(box, last);
                      return false;
                  })
        .does("clicks OK with the mouse once, the list still open",
              [] {
                  QWidget* dialog = loadDialog();
                  QWidget* ok = driven::control(dialog, uiLib::kIdOk);
                  QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, ok->mapTo(dialog, ok->rect().center()));
              })
        .waitsFor("the load done: the loaded channel in the loaded folder in My Channels",
                  [&] {
                      channels::Channel* loaded = organise::channelOf(server.url("/loaded.xml"));
                      if (QApplication::activeModalWidget() || !loaded) return false;
                      const auto items = pane->manager().channelItems(loaded);
                      return !items.empty() && (*items.begin())->parent() &&
                             (*items.begin())->parent()->text(0).startsWith("Loaded news") &&
                             !rowOf(pane, "Own folder");
                  })
        .does("widens the Control Center, as a person drags its edge",
              [&] {
                  QWidget* bar = organise::workspace(shown);
                  bar->resize(bar->width() + 60, bar->height());
                  pane->resize(pane->width() + 60, pane->height());
              })
        .pauses(std::chrono::milliseconds(500))
        .waitsFor("the program still running, the loaded folder drawn again",
                  [&] {
                      rows.clear();
                      for (QTreeWidgetItem* row : pane->findItems("", Qt::MatchContains | Qt::MatchRecursive))
                          rows += row->text(0).toStdString() + "\n";
                      return shown->isVisible() && rowOf(pane, "Loaded news");
                  })
        .takesScreenshot([&] { return static_cast<QWidget*>(pane); }, "syncDialogs", "my-channels-after-sync-load")
        .waitsFor("a workpad bar shows the loaded workpad, and none the one it replaced",
                  [&] {
                      bars.clear();
                      bool loadedShown = false;
                      for (const auto& [guid, bar] : CWorkpadDockingControlBar::registry()) {
                          if (!bar->isVisible()) continue;
                          bars += guid + " " + bar->windowTitle().toStdString() + "\n";
                          if (guid == kLoadedWorkpad && bar->windowTitle() == QStringLiteral("Reading list"))
                              loadedShown = true;
                          else
                              return false;
                      }
                      return loadedShown;
                  })
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\nrows:\n" << rows << "\nbars:\n" << bars;
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);

    // Started again on the same profile: both channels, the loaded folder
    // and the loaded workpad.
    const int port = program.interfacePort();
    const auto headless = driven_support::askHeadless(program.home(), port,
                                                      {{"/channels/list?token=" + kSyncToken, "loaded.xml"},
                                                       {"/channels/folders/list?token=" + kSyncToken, "Loaded"},
                                                       {"/workpads/list?token=" + kSyncToken, "Reading list"}});
    ASSERT_EQ(headless.answers.size(), 3u) << headless.output;
    EXPECT_NE(headless.answers[2].find("Reading list"), std::string::npos) << headless.answers[2];
    EXPECT_NE(headless.answers[0].find(server.url("/loaded.xml")), std::string::npos) << headless.answers[0];
    EXPECT_NE(headless.answers[0].find(server.url("/own.xml")), std::string::npos) << headless.answers[0];
    EXPECT_NE(headless.answers[1].find("Loaded news"), std::string::npos) << headless.answers[1];
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
}

}  // namespace
