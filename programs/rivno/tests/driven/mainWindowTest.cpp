// The main window as a person first meets it: the program started on a
// profile with three channels served from 127.0.0.1 shows its frame, the
// Control Center lists the channels once their first update is in, Options
// opens from the Tools menu and Cancel closes it, and File > Exit ends the
// program through the shut-down order with exit code 0.

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

TEST(MainWindowAsAPersonMeetsIt, ShowsTheChannelsOpensOptionsAndExits) {
    Server server([](const Server::Request& request) {
        const std::string name = request.target.substr(1, request.target.find('.') - 1);
        return Server::reply(200, "OK", driven::feedTitled(name, 3), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // The start-up and shut-down steps are logged for the checks below.
    program.prepareProfile("", "[MessageLog]\nStartup=1\nShutdown=1\nFeedEngineShutdown=1\n");
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        program.addChannel(std::string(name) + ".channel", server.url(std::string("/") + name + ".xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven::myChannels(shown);
                  })
        .waitsFor("My Channels lists the three channels by their feeds' titles",
                  [&] {
                      auto* pane = driven::myChannels(shown);
                      for (const char* name : {"Alpha", "Beta", "Gamma"})
                          if (driven::rowCentre(pane, QString::fromLatin1(name)).x() < 0) return false;
                      return true;
                  })
        .takesScreenshot([&] { return shown; }, "frame", "main-window")
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open",
                  [] { return driven::modalWindow() && driven::modalWindow()->windowTitle() == "Options"; })
        .takesScreenshot([] { return driven::modalWindow(); }, "frame", "options-from-the-tools-menu")
        .clicks(
            "Cancel", [] { return driven::modalWindow(); }, uiLib::kIdCancel)
        .waitsFor("the options sheet is closed", [] { return driven::modalWindow() == nullptr; })
        .leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    EXPECT_GE(server.requestCount(), 3);
    const std::string log = program.log();
    EXPECT_EQ(app_test::firstMissingInOrder(
                  log, {"Init UI completed OK.", "Initialization completed OK - InitInstance() is returning.",
                        "ExitInstance() called.", "Feed Engine shut-down completed."}),
              "")
        << log;
    // The window's place is kept for the next start.
    EXPECT_NE(program.home().read("cfg/rivno/config.ini").find("MainFrame"), std::string::npos)
        << program.home().read("cfg/rivno/config.ini");
}

}  // namespace
