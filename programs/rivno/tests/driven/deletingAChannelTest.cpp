// Deleting a channel whose window is open, as a person does it: they click
// the channel in My Channels, its window opens and takes the focus, they
// choose Edit > Delete and answer OK. The window goes with the channel, the
// program keeps running, the caption bar and the status bar name it no
// more, and the channel's file is flagged deleted on disk the moment its
// items leave the archive (a program ended then must not
// bring the channel back empty). Started again on the same profile, the
// program lists the other channel only and the flagged file is gone.

#include "pellard/frame/mainFrame.h"
#include "pellard/widgets/appStatusBar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

CMainFrame* frameOf(QMainWindow* window) { return dynamic_cast<CMainFrame*>(window); }

using Server = testing_support::LoopbackHttpServer;
using organise::myChannels;
using organise::rowOf;

const std::string kDeletingToken = "deleting-caller-token";

int channelWindowCount() {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (dynamic_cast<CChannelMdiChildWnd*>(widget)) ++count;
    return count;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> journalsBelow(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal"))
            found.push_back(it->path().string());
    }
    return found;
}

TEST(DeletingAChannelAsAPerson, FromTheEditMenuWithItsWindowOpenAndFocused) {
    Server server([](const Server::Request& request) {
        const bool daily = request.target == "/daily.xml";
        return Server::reply(200, "OK", driven::feedTitled(daily ? "Daily" : "Keep", daily ? 3 : 2),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kDeletingToken));
    program.addChannel("Daily.channel", server.url("/daily.xml"));
    program.addChannel("Keep.channel", server.url("/keep.xml"));
    const std::string dailyFile = program.home().path() + "/cfg/rivno/Channels/Daily.channel";

    driven::Person person;
    QMainWindow* shown = nullptr;
    CControlCenterMyChannelsWnd* pane = nullptr;
    channels::Channel* daily = nullptr;
    uint32_t dailyId = 0, keepId = 0;
    QPointer<CChannelMdiChildWnd> dailyWindow;
    // The file and the archive as they were the moment the window had gone.
    std::string fileAtDeletion;
    int64_t itemsAtDeletion = -1;
    person
        .waitsFor("My Channels with Daily and Keep, both updated",
                  [&] {
                      shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      daily = organise::channelOf(server.url("/daily.xml"));
                      channels::Channel* keep = organise::channelOf(server.url("/keep.xml"));
                      if (!pane || !daily || !keep || !rowOf(pane, "Daily") || !rowOf(pane, "Keep")) return false;
                      dailyId = daily->getLocalChannelId();
                      keepId = keep->getLocalChannelId();
                      return dailyId && keepId && organise::archivedItemsOf(program.archivePath(), dailyId) == 3 &&
                             organise::archivedItemsOf(program.archivePath(), keepId) == 2;
                  })
        .does("clicks Daily", [&] { organise::clickRow(pane, rowOf(pane, "Daily")); })
        .pauses(std::chrono::milliseconds(300))
        .does("presses Enter on it unless the click opened it",
              [&] {
                  if (!organise::channelWindowOf(daily)) organise::pressKey(pane, Qt::Key_Return);
              })
        .waitsFor("Daily's window, holding the focus",
                  [&] {
                      dailyWindow = organise::channelWindowOf(daily);
                      QWidget* focus = QApplication::focusWidget();
                      return dailyWindow && focus && (focus == dailyWindow || dailyWindow->isAncestorOf(focus));
                  })
        // A click on a row that was not selected only selects it: no rename
        // starts in My Channels a moment later to take the focus away.
        .pauses(std::chrono::milliseconds(QApplication::doubleClickInterval() + 400))
        .waitsFor("Daily's window still holding the focus, no name being edited in My Channels",
                  [&] {
                      QWidget* focus = QApplication::focusWidget();
                      QLineEdit* editor = pane->findChild<QLineEdit*>();
                      return dailyWindow && focus && (focus == dailyWindow || dailyWindow->isAncestorOf(focus)) &&
                             !(editor && editor->isVisible());
                  },
                  std::chrono::seconds(5))
        .waitsFor("the caption bar names Daily", [&] { return frameOf(shown)->captionBarText() == "Daily"; })
        .choosesCommand(33048)  // Edit > Delete
        .waitsFor("the question whether to delete Daily",
                  [] { return organise::messageBox() && organise::messageBox()->button(QMessageBox::Ok); })
        .does("answers OK", [] { organise::messageBox()->button(QMessageBox::Ok)->click(); })
        .waitsFor("Daily gone from My Channels, its window destroyed",
                  [&] {
                      if (rowOf(pane, "Daily") || dailyWindow || organise::channelOf(server.url("/daily.xml")))
                          return false;
                      fileAtDeletion = fileText(dailyFile);
                      itemsAtDeletion = organise::archivedItemsOf(program.archivePath(), dailyId);
                      return true;
                  })
        .pauses(std::chrono::milliseconds(500))
        .waitsFor("the program still running, Keep in My Channels, no channel window left",
                  [&] { return shown->isVisible() && rowOf(pane, "Keep") && channelWindowCount() == 0; })
        // Nothing on the bars names the channel gone: no window is left, so
        // the caption bar shows the program's own text; the status bar
        // counts no channel's unread items behind the person's back.
        .waitsFor("the caption bar and the status bar name Daily no more",
                  [&] {
                      CMainFrame* frame = frameOf(shown);
                      const std::string caption = frame->captionBarText();
                      const std::string status = frame->appStatusBar()->paneText(0);
                      return caption.find("Daily") == std::string::npos && !caption.empty() &&
                             status.find("unread item") == std::string::npos;
                  },
                  std::chrono::seconds(5))
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // The items had left the archive, and the flag was on disk already.
    EXPECT_EQ(itemsAtDeletion, 0);
    EXPECT_NE(fileAtDeletion.find("IsDeleted=1"), std::string::npos) << fileAtDeletion;
    EXPECT_EQ(journalsBelow(program.home().path() + "/data"), std::vector<std::string>());
    // The deletion is in the log: the channel's name and its file.
    const std::string log = program.log();
    const size_t logged = log.find("Deleting channel ");
    ASSERT_NE(logged, std::string::npos) << log;
    const std::string line = log.substr(logged, log.find('\n', logged) - logged);
    EXPECT_NE(line.find("\"Daily\""), std::string::npos) << line;
    EXPECT_NE(line.find("/Daily.channel}"), std::string::npos) << line;
    EXPECT_EQ(log.find("Keep.channel}"), std::string::npos) << log;

    // Started again on the same profile: Daily stays gone, Keep and its
    // items are there.
    const int port = program.interfacePort();
    const auto headless =
        driven_support::askHeadless(program.home(), port, {{"/channels/list?token=" + kDeletingToken, "keep.xml"}});
    ASSERT_EQ(headless.answers.size(), 1u) << headless.output;
    EXPECT_NE(headless.answers[0].find(server.url("/keep.xml")), std::string::npos) << headless.answers[0];
    EXPECT_EQ(headless.answers[0].find(server.url("/daily.xml")), std::string::npos) << headless.answers[0];
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
    EXPECT_FALSE(std::filesystem::exists(dailyFile));
    EXPECT_EQ(organise::archivedItemsOf(program.archivePath(), keepId), 2);
    EXPECT_EQ(organise::archivedItemsOf(program.archivePath(), dailyId), 0);
}

}  // namespace
