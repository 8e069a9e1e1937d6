// Workpad items carried to another machine by a sync file, as two people
// do it. On the first machine (a second run of this test program, as the
// desktop starts once a process) the person opens a channel and sends its
// second item, then its first, to the workpad from the item pane's Send to
// menu; the program saves its sync file as it ends. The second machine has
// the workpad already, under another name and empty, its bar shown; the
// person loads the file through File > Load Rivno sync data, with the
// command ticked that brings the file into place first, and the workpad
// and its bar take the first machine's name; Tools > Organize workpads, OK,
// opens its bar, which lists both items, in the order they were sent and
// by their names. Started again on the same profile, the program lists the
// workpad by the first machine's name, with both items in order.

#include "pellard/panes/organizeWorkpadsDlg.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/syncDialogs/loadSyncDataDlg.h"
#include "pellard/syncDialogs/syncDataOptionsSubDialogs.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

const std::string kTravelToken = "pad-travel-token";
const std::string kTravelPad = "{5E0C1A2B-0000-4000-8000-00000000A005}";
// The first machine's run: the share's folder (the feed's address in it).
constexpr const char* kFirstMachineVariable = "RIVNO_DRIVEN_WORKPAD_SHARE";

CWorkpadDockingControlBar* travelPadBar() {
    const auto& bars = CWorkpadDockingControlBar::registry();
    const auto found = bars.find(kTravelPad);
    return found == bars.end() ? nullptr : found->second;
}

// The names the workpad's bar shows, a line each (a row names the item's
// channel after it, when this machine has the channel).
std::string travelPadRows() {
    CWorkpadDockingControlBar* bar = travelPadBar();
    std::string rows;
    for (int row = 0; bar && bar->list() && row < bar->list()->rows().count(); ++row) {
        const std::string label = bar->list()->rows().text(row, 0).toStdString();
        rows += label.substr(0, label.find(" - [")) + "\n";
    }
    return rows;
}

TEST(DISABLED_WorkpadsOnTheFirstMachine, SendsTwoItemsToTheWorkpad) {
    const char* given = std::getenv(kFirstMachineVariable);
    if (!given || !*given) GTEST_SKIP() << "only the scenario below runs this";
    const std::string share = given;
    const std::string feed = testing_support::readFile(share + "/feed.txt");
    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kTravelToken) + "[Workpads]\nGuid-1=" + kTravelPad +
                           "\nName-1=Travel reading\n[Sync]\nAutoSaveSyncDataMode=1\nSyncDataFile_Type=0\n"
                           "SyncDataFile_Path=" +
                           share + "/rivno.sync\n");
    program.addChannel("brook.channel", feed);

    driven::Person person;
    QMainWindow* shown = nullptr;
    QAbstractItemView* items = nullptr;
    person.waitsFor("My Channels lists the brook and the workpad's bar is shown", [&] {
        shown = person.mainWindow();
        return shown && shown->isVisible() && reading::myChannels(shown) &&
               driven::rowCentre(reading::myChannels(shown), "Brook").x() >= 0 && travelPadBar() && travelPadBar()->isVisible();
    });
    reading::doubleClicksRow(
        person, "opens the brook", [&]() -> QAbstractItemView* { return reading::myChannels(shown); }, "Brook");
    person.waitsFor("the brook's window lists its items", [&] {
        CChannelMdiChildWnd* window = reading::channelWindow(shown, "Brook");
        items = window ? window->itemView()->findChild<QAbstractItemView*>() : nullptr;
        return items && driven::rowCentre(items, "Brook item 1").x() >= 0;
    });
    std::string sent, seen;
    for (const char* item : {"Brook item 2", "Brook item 1"}) {
        sent += std::string(item) + "\n";
        person
            .does(std::string("selects ") + item + " and right-clicks it",
                  [&items, item] {
                      const QPoint at = driven::rowCentre(items, item);
                      QTest::mouseClick(items->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                      QCoreApplication::postEvent(items->viewport(),
                                                  new QContextMenuEvent(QContextMenuEvent::Mouse, at,
                                                                        items->viewport()->mapToGlobal(at)));
                  })
            .waitsFor("the item's menu has Send to", [] { return reading::menuHolds(QStringLiteral("Send to")); })
            .does("opens Send to", [] { reading::openSubMenu(QStringLiteral("Send to")); })
            .waitsFor("Send to lists the workpad", [] { return reading::menuHolds(QStringLiteral("Workpad")); });
        reading::choosesMenuEntry(person, "chooses Workpad", QStringLiteral("Workpad"));
        person.waitsFor(std::string("the workpad's bar lists ") + item, [sent, &seen] {
            seen = travelPadRows();
            return reading::openMenu() == nullptr && seen == sent;
        });
    }
    person.takesScreenshot([] { return static_cast<QWidget*>(travelPadBar()); }, "workpads", "sent-to-the-workpad")
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\nbar:\n" << seen << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(share + "/rivno.sync")) << program.log();
}

// The loaded workpad's entry in the Tasks pane.
QToolButton* travelPadTask() {
    CAppTasksPane* tasks = CAppTasksPane::instance();
    if (!tasks) return nullptr;
    for (QToolButton* task : tasks->tasks(tasks->group("Workpads")))
        if (task->text() == QStringLiteral("Travel reading")) return task;
    return nullptr;
}

COrganizeWorkpadsDlg* travelOrganizer() {
    auto* dialog = dynamic_cast<COrganizeWorkpadsDlg*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

CLoadSyncDataDlg* travelLoadDialog() {
    auto* dialog = dynamic_cast<CLoadSyncDataDlg*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

TEST(WorkpadItemsThroughASyncFile, SentFromTheItemPaneOnOneMachineAndLoadedOnTheOther) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Brook", 3), {{"Content-Type", "application/rss+xml"}});
    });
    testing_support::TempDir share;
    share.write("feed.txt", server.url("/brook.xml"));
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
        env.push_back(std::string(kFirstMachineVariable) + "=" + share.path());
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        const pid_t pid = app_test::spawnProgram(
            self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_WorkpadsOnTheFirstMachine.*"}, env,
            share.path() + "/first-machine.txt");
        ASSERT_GT(pid, 0);
        ASSERT_EQ(app_test::waitForExit(pid, 300), 0) << testing_support::readFile(share.path() + "/first-machine.txt");
        ASSERT_TRUE(std::filesystem::exists(share.path() + "/rivno.sync"));
    }

    // The file travels by a command of the second machine's own, which the
    // load runs first: here it copies the file into place.
    std::filesystem::rename(share.path() + "/rivno.sync", share.path() + "/carried.sync");

    // The second machine has the workpad already (an earlier load brought
    // it, empty, and the person renamed it): its bar shows from the start.
    driven::DrivenProgram program;
    const std::string fetch = program.home().write(
        "fetch-sync", "#!/bin/sh\ncp '" + share.path() + "/carried.sync' '" + share.path() + "/rivno.sync'\n");
    ASSERT_EQ(::chmod(fetch.c_str(), 0755), 0);
    program.prepareProfile(driven_support::tokenLine(kTravelToken) + "[Workpads]\nGuid-1=" + kTravelPad +
                           "\nName-1=Later\n[Sync]\nLoadSyncDataExternalCommand_Command=" + fetch + "\n");
    driven::Person person;
    std::string seen;
    person
        .waitsFor("the main window and the workpad's bar",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      return shown && shown->isVisible() && reading::myChannels(shown) && travelPadBar() &&
                             travelPadBar()->isVisible();
                  })
        .choosesCommand(32994)  // File > Load Rivno sync data...
        .waitsFor("the load dialog", [] { return travelLoadDialog() != nullptr; })
        .types(
            "the sync file's name",
            [] { return driven::control(travelLoadDialog(), CSyncDataFileOptionsSubDialog::kFileName); },
            QString::fromStdString(share.path() + "/rivno.sync"))
        .clicks(
            "Run command before loading sync data", [] { return static_cast<QWidget*>(travelLoadDialog()); },
            CSyncDataFileOptionsSubDialog::kRunCommand)
        .clicks(
            "OK", [] { return static_cast<QWidget*>(travelLoadDialog()); }, uiLib::kIdOk)
        .waitsFor("the load done: the Tasks pane lists the workpad by the first machine's name",
                  [] { return !QApplication::activeModalWidget() && travelPadTask() != nullptr; })
        .waitsFor("the workpad's bar is still shown, by the first machine's name",
                  [] {
                      return travelPadBar() && travelPadBar()->isVisible() &&
                             travelPadBar()->windowTitle() == QStringLiteral("Travel reading");
                  })
        .choosesCommand(33079)  // Tools > Organize workpads...
        .waitsFor("the workpads' list, the loaded workpad in it", [] { return travelOrganizer() != nullptr; })
        .takesScreenshot([] { return static_cast<QWidget*>(travelOrganizer()); }, "workpads",
                         "organize-loaded-workpads")
        .clicks(
            "OK, which opens the selected workpad", [] { return static_cast<QWidget*>(travelOrganizer()); },
            uiLib::kIdOk)
        .waitsFor("the workpad's bar lists both items in the order they were sent",
                  [&seen] {
                      seen = travelPadRows();
                      return travelPadBar() && travelPadBar()->isVisible() && seen == "Brook item 2\nBrook item 1\n";
                  })
        .takesScreenshot([] { return static_cast<QWidget*>(travelPadBar()); }, "workpads", "loaded-from-the-sync-file")
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\nbar:\n" << seen << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);

    // Started again on the same profile: the workpad by its name, its two
    // items in their order.
    const auto headless = driven_support::askHeadless(
        program.home(), program.interfacePort(),
        {{"/workpads/list?token=" + kTravelToken, "Travel reading"},
         {"/workpads/get?id=" + kTravelPad + "&token=" + kTravelToken, "Brook item 1"}});
    ASSERT_EQ(headless.answers.size(), 2u) << headless.output;
    EXPECT_NE(headless.answers[0].find("Travel reading"), std::string::npos) << headless.answers[0];
    const std::string& got = headless.answers[1];
    const size_t second = got.find("Brook item 2"), first = got.find("Brook item 1");
    ASSERT_NE(second, std::string::npos) << got;
    ASSERT_NE(first, std::string::npos) << got;
    EXPECT_LT(second, first) << got;
    EXPECT_LT(got.find("http://127.0.0.1/Brook/2"), got.find("http://127.0.0.1/Brook/1")) << got;
    EXPECT_EQ(got.find("Brook item 3"), std::string::npos) << got;
    EXPECT_EQ(headless.exitCode, 0) << headless.output;
    // And the command stays ticked for the next load.
    EXPECT_NE(program.home().read("cfg/rivno/config.ini").find("RunLoadSyncDataExternalCommand=1"), std::string::npos);
}

}  // namespace
