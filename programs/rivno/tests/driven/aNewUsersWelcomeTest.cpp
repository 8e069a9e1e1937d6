// A new user's welcome: the program started on a home with nothing in it
// greets the person with its welcome balloon ("Rivno has started.") and
// opens the welcome page in its own window, in front, asking the welcome
// address for a new user; the terms page that this build does not ship
// asks nothing at the start. The person looks at My Channels and leaves;
// the program started again on the profile shows the same tree and opens
// no welcome page: the profile is no longer new.

#include "pellard/frame/mainFrame.h"
#include "pellard/frame/notificationRequest.h"
#include "pellard/frame/notificationWindow.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr const char* kWelcomeTitle = "Welcome to Rivno";

// The balloon on the screen that is not an error's: its title and text.
std::pair<std::string, std::string> welcomeBalloon() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* balloon = dynamic_cast<NotificationWindow*>(top); balloon && balloon->isVisible())
            if (!dynamic_cast<ErrorNotificationRequest*>(&balloon->request()))
                return {balloon->request().title(), balloon->request().text()};
    return {};
}

QMdiSubWindow* openWindowTitled(QMainWindow* window, const QString& title) {
    if (!window) return nullptr;
    for (QMdiSubWindow* child : window->findChildren<QMdiSubWindow*>())
        if (child->windowTitle() == title) return child;
    return nullptr;
}

TEST(ANewUsersWelcome, GreetsAndShowsTheWelcomePageOnTheFirstStartOnly) {
    driven::DrivenProgram program;
    program.leaveProfileEmpty();

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::pair<std::string, std::string> greeting;
    std::string tree;
    auto welcome = [&] { return openWindowTitled(shown, kWelcomeTitle); };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible();
                  })
        .waitsFor("the welcome balloon says the program has started",
                  [&] {
                      greeting = welcomeBalloon();
                      return !greeting.first.empty();
                  })
        .waitsFor("the welcome page has a window of its own, in front",
                  [&] {
                      QMdiSubWindow* window = welcome();
                      auto* frame = reading::frameOf(shown);
                      return window && frame && frame->mdiArea()->activeSubWindow() == window;
                  })
        .waitsFor("its page asks the welcome address as a new user's",
                  [&] {
                      const std::string url = reading::pageUrl(welcome());
                      return url.rfind("https://rivno.example.org/welcome/?port=", 0) == 0 &&
                             url.find("isNewUser=1") != std::string::npos;
                  })
        .takesScreenshot([&] { return shown; }, "frame", "a-new-users-welcome")
        .does("looks at My Channels", [&] { tree = driven::treeText(reading::myChannels(shown)); })
        .leaves();
    const int exitCode = program.run(person);
    ASSERT_TRUE(driven::ranToTheEnd(person, exitCode));

    const std::set<std::string> greetings = {"Happy new year!", "Sawat dee pee mai!", "Ohayo gozaimasu", "Konnichiwa",
                                             "Konbanwa"};
    EXPECT_TRUE(greetings.count(greeting.first)) << greeting.first;
    EXPECT_EQ(greeting.second, "Rivno has started.");
    // No terms page ships with this build: a box at the start would have
    // held the start before the person began.
    EXPECT_EQ(program.log().find("Can't open the help page"), std::string::npos);

    const driven::StartedAgain again = driven::startAgain(program, tree);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, tree));
    EXPECT_EQ(again.windows.find(kWelcomeTitle), std::string::npos) << again.windows;
}

}  // namespace
