// The slow connection that the InternetConnDelay switch makes, as a person
// meets it: with the switch at 3 seconds, Help > Check for updates fetches
// the release information from the test's server through the program's own
// connection; its progress dialog says that it simulates a slow
// connection, the request reaches the server no sooner than 3 seconds
// after the person chose the command, and the dialog then shows the
// running version's verdict. The second start on the same profile shows
// the same tree.

#include "pellard/common/releaseInfo.h"
#include "pellard/dialogs/workerThreadDlg.h"
#include "pellard/panes/checkForUpdatesDlg.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "rivno/version.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace slow_connection {

using Server = testing_support::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

constexpr int kCmdCheckForUpdates = 33163;
constexpr int kDelaySeconds = 3;

std::string releases() {
    std::string xml = std::string("<?xml version=\"1.0\"?><qzv:RELEASES xmlns:qzv=\"") + kReleaseInfoNamespace + "\">";
    for (const char* type : {"general", "beta"})
        xml += std::string("<qzv:RELEASE type=\"") + type + "\"><qzv:VERSION>" + rivno::kVersion +
               "</qzv:VERSION><qzv:DATE>2026-12-01</qzv:DATE><qzv:URL>http://127.0.0.1:9/notes.html</qzv:URL>"
               "</qzv:RELEASE>";
    return xml + "</qzv:RELEASES>";
}

QWidget* checkDialog() { return driven::dialog(CCheckForUpdatesDlg::kTemplateId); }
QWidget* progressDialog() { return driven::dialog(CWorkerThreadDlg::kTemplateId); }

TEST(ASlowConnectionAsTheSwitchMakesIt, TheUpdateCheckWaitsTheDelayAndSaysSo) {
    std::mutex lock;
    std::vector<Clock::time_point> releaseRequests;
    Server server([&](const Server::Request& request) {
        if (request.target != "/res/releases.xml") return Server::reply(404, "Not Found", "none");
        {
            std::lock_guard<std::mutex> guard(lock);
            releaseRequests.push_back(Clock::now());
        }
        return Server::reply(200, "OK", releases(), {{"Content-Type", "text/xml"}});
    });
    driven::DrivenProgram program;
    program.setResourceAddresses("ReleaseInfoUrl=" + server.url("/res/releases.xml"));
    program.prepareProfile("", "[Debug]\nInternetConnDelay=" + std::to_string(kDelaySeconds) + "\n");

    driven::Person person;
    Clock::time_point chosen;
    std::string progressLog, running, treeLeft;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      QMainWindow* window = person.mainWindow();
                      return window && window->isVisible() && organise::myChannels(window);
                  })
        // The start's own fetch of the release information (with the same
        // delay) is over before the person looks.
        .pauses(std::chrono::milliseconds(kDelaySeconds * 1000 + 2000))
        .does("notes the time", [&] { chosen = Clock::now(); })
        .choosesCommand(kCmdCheckForUpdates)
        .waitsFor("the progress dialog says it simulates a slow connection",
                  [&] {
                      auto* log = qobject_cast<QPlainTextEdit*>(
                          driven::control(progressDialog(), CWorkerThreadDlg::kLogId));
                      progressLog = log ? log->toPlainText().toStdString() : progressLog;
                      return progressLog.find("Simulating a slow connection: delay=" + std::to_string(kDelaySeconds)) !=
                             std::string::npos;
                  })
        .takesScreenshot(progressDialog, "resources", "update-check-on-a-slow-connection")
        .waitsFor("the update check shows the running version's verdict",
                  [&] {
                      auto* label = qobject_cast<QLabel*>(driven::control(checkDialog(), CCheckForUpdatesDlg::kRunning));
                      running = label ? label->text().toStdString() : std::string();
                      return !progressDialog() && running.find(rivno::kVersion) != std::string::npos;
                  })
        .clicks("OK", checkDialog, uiLib::kIdOk)
        .waitsFor("the dialog is closed", [] { return checkDialog() == nullptr; })
        .does("notes the tree", [&] { treeLeft = driven::treeText(organise::myChannels(person.mainWindow())); })
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << progressLog << program.log();

    std::vector<Clock::duration> afterTheChoice;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Clock::time_point at : releaseRequests)
            if (at >= chosen) afterTheChoice.push_back(at - chosen);
    }
    // The check's request, and none sooner.
    ASSERT_FALSE(afterTheChoice.empty());
    for (const Clock::duration after : afterTheChoice) EXPECT_GE(after, std::chrono::seconds(kDelaySeconds));

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, treeLeft), treeLeft));
}

}  // namespace slow_connection
