// A new user's first hour: the program started as scripts/run starts it, on
// a home with nothing in it. The first minute brings no error balloon and no
// error line (the shipped defaults name no server, so nothing is fetched
// from one and no channel is made up), and the caption bar's text reads on
// its background. The person switches on My Channels' unread counts (Tools >
// Options > Display > My Channels) and leaves. The program then starts again
// on the same profile and keeps the setting; and a config.ini written by
// hand as the README shows, with only the listener's port, starts without
// the question whether the file is damaged, on that port.

#include "pellard/frame/mainFrame.h"
#include "pellard/frame/notificationWindow.h"
#include "pellard/options/displayPropPage.h"
#include "pellard/options/myChannelsDisplayOptionsMiniDlg.h"
#include "pellard/shell/notificationRequest.h"
#include "pellard/widgets/appCaptionBar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "rivno/version.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The text of an error balloon on the screen, or of one waiting; empty when
// there is none.
std::string firstStartErrorBalloon() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* balloon = dynamic_cast<NotificationWindow*>(top); balloon && balloon->isVisible())
            if (dynamic_cast<ErrorNotificationRequest*>(&balloon->request()))
                return balloon->request().title() + ": " + balloon->request().text();
    return NotificationQueue::instance().errorQueueSize() > 0 ? "an error balloon waits in the queue" : std::string();
}

// WCAG's contrast ratio of two colours (1 to 21).
double firstStartContrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

size_t firstStartCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The built program started again on the test's home (its display too), run
// until its start has completed, asked the given check while it runs, then
// ended with SIGTERM. What went wrong, empty when nothing did.
std::string firstStartsAgain(const driven::DrivenProgram& program, const std::string& output,
                             const std::function<std::string()>& whileRunning) {
    const std::string started = "Initialization completed OK - InitInstance() is returning.";
    const size_t before = firstStartCount(program.log(), started);
    const pid_t pid = driven::startProgram({}, output);
    if (pid <= 0) return "the program could not be started";
    std::string wrong;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (firstStartCount(program.log(), started) == before) {
        if (driven::exitCodeOf(pid) != -1) return "the program ended before its start completed";
        if (std::chrono::steady_clock::now() > deadline) {
            driven::endProgram(pid);
            // A question at the start (a damaged configuration) holds it.
            return "the start did not complete in two minutes";
        }
        std::this_thread::sleep_for(200ms);
    }
    if (whileRunning) wrong = whileRunning();
    ::kill(pid, SIGTERM);
    int code = -1;
    for (int i = 0; i < 600 && (code = driven::exitCodeOf(pid)) == -1; ++i) std::this_thread::sleep_for(100ms);
    if (code == -1) {
        driven::endProgram(pid);
        return wrong + " / it did not end on SIGTERM";
    }
    if (code != 0) return wrong + " / it ended with " + std::to_string(code);
    return wrong;
}

TEST(AFirstStartAsANewUser, AQuietFirstMinuteAndAHandWrittenConfigurationStartsWithoutAQuestion) {
    driven::DrivenProgram program;
    program.leaveProfileEmpty();

    driven::Person person;
    QMainWindow* shown = nullptr;
    QElapsedTimer sinceShown;
    double captionContrast = 0;
    auto sheet = [] {
        QWidget* modal = driven::modalWindow();
        return modal && modal->windowTitle() == "Options" ? modal : nullptr;
    };
    auto myChannelsPanel = [] { return driven::dialog(CMyChannelsDisplayOptionsMiniDlg::kTemplateId); };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      if (shown && shown->isVisible()) sinceShown.start();
                      return shown && shown->isVisible();
                  })
        .waitsFor(
            "a minute passes without an error balloon or an error line",
            [&] {
                if (const std::string balloon = firstStartErrorBalloon(); !balloon.empty())
                    throw std::runtime_error("error balloon: " + balloon);
                const std::string errors = program.home().read("data/rivno/Logs/RivnoError.log");
                if (!errors.empty()) throw std::runtime_error("error log: " + errors);
                return sinceShown.elapsed() >= 60000;
            },
            120s)
        .takesScreenshot([&] { return shown; }, "frame", "first-start")
        .does("reads the caption bar",
              [&] {
                  CAppCaptionBar* bar = dynamic_cast<CMainFrame*>(shown)->captionBar();
                  auto* label = bar->findChild<QLabel*>();
                  const QPalette& p = label ? label->palette() : bar->palette();
                  captionContrast =
                      firstStartContrast(p.color(QPalette::WindowText), bar->palette().color(QPalette::Window));
              })
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open", [&] { return sheet() != nullptr; })
        .does("opens the Display page", [&] { driven::clickTab(sheet(), "Display"); })
        .clicks("clicks My Channels", sheet, CDisplayPropPage::kMyChannels)
        .waitsFor("the My Channels panel is open", [&] { return myChannelsPanel() != nullptr; })
        .takesScreenshot(myChannelsPanel, "frame", "my-channels-display-options")
        .clicks("ticks the unread item counts", myChannelsPanel, CMyChannelsDisplayOptionsMiniDlg::kUnreadCounts)
        .waitsFor("the box is ticked",
                  [&] {
                      auto* box = qobject_cast<QCheckBox*>(
                          driven::control(myChannelsPanel(), CMyChannelsDisplayOptionsMiniDlg::kUnreadCounts));
                      return box && box->isChecked();
                  })
        .clicks("closes the panel with OK", myChannelsPanel, uiLib::kIdOk)
        .waitsFor("the panel is closed", [&] { return myChannelsPanel() == nullptr; })
        .clicks("confirms the options", sheet, uiLib::kIdOk)
        .waitsFor("the options sheet is closed", [&] { return driven::modalWindow() == nullptr; })
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // White on light blue was hard to read; the palette's pair reads.
    EXPECT_GE(captionContrast, 3.0);
    const std::string log = program.log();
    for (const char* never : {"rivno.example.org", "Background job error", "Could not resolve host"})
        EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
    // No channel was made up for the new user.
    EXPECT_FALSE(std::filesystem::exists(program.home().path() + "/cfg/rivno/Channels/RivnoNews.channel"));
    const std::string firstConfig = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(firstConfig.find(std::string("Version=") + rivno::kVersion), std::string::npos) << firstConfig;
    EXPECT_NE(firstConfig.find("ShowUnreadItemsInMyChannels=1"), std::string::npos) << firstConfig;

    // The next start (with the start-up steps logged) keeps what the person
    // set.
    program.home().write("data/rivno/debug.ini", "[MessageLog]\nStartup=1\n");
    EXPECT_EQ(firstStartsAgain(program, program.home().path() + "/second-start.txt", nullptr), "")
        << program.home().read("second-start.txt");
    EXPECT_NE(program.home().read("cfg/rivno/config.ini").find("ShowUnreadItemsInMyChannels=1"), std::string::npos)
        << program.home().read("cfg/rivno/config.ini");

    // A config.ini as the README has a person write it: the listener's port
    // alone. No question; the port is taken; the file keeps it and gets the
    // version.
    const app_test::ReservedPort held;
    const int port = held.port();
    const std::string portLine = "AppServerPortNo=" + std::to_string(port);
    program.home().write("cfg/rivno/config.ini", "[Global Options]\n" + portLine + "\n");
    std::string answer;
    EXPECT_EQ(firstStartsAgain(program, program.home().path() + "/third-start.txt",
                               [&] {
                                   // The listener may open a moment after the start's last step.
                                   for (int i = 0; i < 100 && answer.empty(); ++i) {
                                       answer = driven::localGet(port, "/channels/list");
                                       if (answer.empty()) std::this_thread::sleep_for(200ms);
                                   }
                                   return answer.empty()
                                              ? std::string("nothing answers on port ") + std::to_string(port)
                                              : std::string();
                               }),
              "")
        << program.home().read("third-start.txt") << "\n"
        << program.log().substr(program.log().size() > 4000 ? program.log().size() - 4000 : 0);
    const std::string handWritten = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(handWritten.find(portLine), std::string::npos) << handWritten;
    EXPECT_NE(handWritten.find(std::string("Version=") + rivno::kVersion), std::string::npos) << handWritten;
    EXPECT_EQ(program.log().find("Your configuration file appears to have been corrupted"), std::string::npos);
}

}  // namespace
