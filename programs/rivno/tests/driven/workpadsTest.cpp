// A workpad as a person fills it: the program starts on a profile with one
// channel and one workpad, whose bar shows at the bottom of the main
// window; the person opens the channel's window from My Channels, drags
// the channel's second item from the item list onto the workpad's bar
// (the platform's own drag, mouse input through the window system) and the
// bar lists it; with the channel's window closed, a double click on the
// workpad's item opens the item's page in a new window of the channel;
// after File > Exit the program started again headless on
// the same home lists the workpad and its item through the local
// interface's workpad calls.

#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/appTasksPane.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QApplication>
#include <QDrag>
#include <QMainWindow>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;
using driven_support::Mouse;

const std::string kWorkpadGuid = "{5E0C1A2B-0000-4000-8000-00000000A001}";
const std::string kToken = "workpad-caller-token";

CWorkpadDockingControlBar* workpadBar() {
    const auto& bars = CWorkpadDockingControlBar::registry();
    const auto found = bars.find(kWorkpadGuid);
    return found == bars.end() ? nullptr : found->second;
}

QAbstractItemView* itemList(QMainWindow* window) {
    if (!window) return nullptr;
    for (QWidget* view : window->findChildren<QWidget*>(QStringLiteral("channelItemView")))
        if (view->isVisible())
            if (auto* list = view->findChild<QAbstractItemView*>()) return list;
    return nullptr;
}

TEST(PuttingAChannelItemOnAWorkpad, DragsItOntoTheBarAndTheRestartedProgramListsIt) {
    std::string base;
    Server server([&base](const Server::Request& request) {
        if (request.target == "/Alpha.xml")
            return Server::reply(200, "OK", reading::feed("Alpha", base, 3), {{"Content-Type", "application/rss+xml"}});
        return Server::reply(200, "OK", reading::itemPage("Alpha", request.target.substr(request.target.rfind('/') + 1)),
                             {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kToken) + "[Workpads]\nGuid-1=" + kWorkpadGuid +
                           "\nName-1=Reading list\nDescription-1=Things to read\n");
    program.addChannel("Alpha.channel", server.url("/Alpha.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    QAbstractItemView* items = nullptr;
    QPoint from;
    person
        .waitsFor("the main window shows My Channels and the workpad's bar",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven_support::myChannels(shown) && workpadBar() &&
                             workpadBar()->isVisible();
                  })
        .waitsFor("the tasks pane lists the workpad",
                  [] {
                      CAppTasksPane* tasks = CAppTasksPane::instance();
                      if (!tasks) return false;
                      for (QToolButton* task : tasks->tasks(tasks->group("Workpads")))
                          if (task->text() == QStringLiteral("Reading list")) return true;
                      return false;
                  })
        .waitsFor("My Channels lists the channel by its feed's title",
                  [&] { return driven::rowCentre(driven_support::myChannels(shown), "Alpha").x() >= 0; })
        .does("double-clicks the channel in My Channels",
              [&] {
                  auto* tree = driven_support::myChannels(shown);
                  Mouse::doubleClick(tree->viewport(), driven::rowCentre(tree, "Alpha"));
              })
        .waitsFor("the channel's window lists its items",
                  [&] {
                      items = itemList(shown);
                      return items && driven::rowCentre(items, "Alpha item 2").x() >= 0;
                  })
        .takesScreenshot([&] { return shown; }, "workpads", "channel-window-and-empty-workpad")
        .does("presses on the second item and drags it away",
              [&] {
                  from = driven::rowCentre(items, "Alpha item 2");
                  Mouse::press(items->viewport(), from);
                  Mouse::move(items->viewport(), from + QPoint(4, 4));
                  // Past the drag distance: the drag starts and runs its
                  // own loop until the button is let go.
                  Mouse::move(items->viewport(), from + QPoint(4, 12 + QApplication::startDragDistance()));
              })
        .waitsFor(
            "the drag is under way", [&] { return items->findChild<QDrag*>() != nullptr; }, std::chrono::seconds(10))
        .does("moves over the workpad's bar and lets go",
              [&] {
                  QWidget* target = workpadBar()->list()->viewport();
                  const QPoint centre = target->rect().center();
                  Mouse::move(target, centre - QPoint(10, 10));
                  Mouse::move(target, centre);
                  Mouse::release(target, centre);
              })
        .waitsFor("the workpad's bar lists the item",
                  [&] { return driven::rowCentre(workpadBar()->list(), "Alpha item 2").x() >= 0; })
        .takesScreenshot([&] { return shown; }, "workpads", "item-dropped-on-the-workpad")
        .takesScreenshot([&] { return workpadBar(); }, "workpads", "workpad-bar")
        // ---- With the channel's window closed, the workpad's item opens
        // the item's page in a new window of the channel, not its summary.
        .clicksWidget("clicks the close button on Alpha's tab", [&] { return reading::tabCloseButton(shown, "Alpha"); })
        .waitsFor("Alpha's window is closed", [&] { return reading::channelWindowCount(shown) == 0; })
        .does("double-clicks the item on the workpad",
              [&] {
                  QWidget* list = workpadBar()->list()->viewport();
                  Mouse::doubleClick(list, driven::rowCentre(workpadBar()->list(), "Alpha item 2"));
              })
        .waitsFor("Alpha's window opens on the item's page",
                  [&] {
                      CChannelMdiChildWnd* alpha = reading::channelWindow(shown, "Alpha");
                      return alpha && driven::pageText(alpha->summaryView()).find("Alpha item page 2") !=
                                          std::string::npos;
                  })
        .pauses(std::chrono::seconds(2))
        .waitsFor("and stays there",
                  [&] {
                      CChannelMdiChildWnd* alpha = reading::channelWindow(shown, "Alpha");
                      return alpha && driven::pageText(alpha->summaryView()).find("Alpha item page 2") !=
                                          std::string::npos;
                  },
                  std::chrono::seconds(1))
        .takesScreenshot([&] { return shown; }, "workpads", "workpad-item-opened-in-a-new-window")
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);

    // Started again, the program keeps the workpad and its item.
    const int port = program.interfacePort();
    const auto headless =
        driven_support::askHeadless(program.home(), port,
                                    {{"/workpads/list?token=" + kToken, "Reading list"},
                                     {"/workpads/get?id=" + kWorkpadGuid + "&token=" + kToken, "Alpha item 2"}});
    ASSERT_EQ(headless.answers.size(), 2u) << headless.output;
    EXPECT_NE(headless.answers[0].find("Reading list"), std::string::npos) << headless.answers[0];
    EXPECT_NE(headless.answers[0].find(kWorkpadGuid), std::string::npos) << headless.answers[0];
    const std::string& got = headless.answers[1];
    EXPECT_NE(got.find("Alpha item 2"), std::string::npos) << got << headless.output;
    EXPECT_NE(got.find(base + "/Alpha/2"), std::string::npos) << got;
    EXPECT_EQ(got.find("Alpha item 1"), std::string::npos) << got;
    EXPECT_EQ(got.find("Alpha item 3"), std::string::npos) << got;
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
}

}  // namespace
