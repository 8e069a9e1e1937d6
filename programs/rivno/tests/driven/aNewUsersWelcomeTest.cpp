// A new user's welcome: the program started on a home with nothing in it
// greets the person with its welcome balloon ("Rivno has started."); the
// welcome page, which has no address as shipped, opens no window (it was an
// error page from a host that does not answer), and the terms page that
// this build does not ship asks nothing at the start. The person looks at
// My Channels and leaves; the program started again on the profile shows
// the same tree and no welcome window.

#include "pellard/frame/mainFrame.h"
#include "pellard/frame/notificationWindow.h"
#include "pellard/shell/notificationRequest.h"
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

TEST(ANewUsersWelcome, GreetsAndOpensNoPageWithoutAnAddress) {
    driven::DrivenProgram program;
    program.leaveProfileEmpty();

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::pair<std::string, std::string> greeting;
    std::string tree;
    QMdiSubWindow* welcomeWindowAtTheEnd = nullptr;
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
        .waitsFor("My Channels is shown", [&] { return reading::myChannels(shown) != nullptr; })
        .takesScreenshot([&] { return shown; }, "frame", "a-new-users-welcome")
        .does("looks at My Channels",
              [&] {
                  tree = driven::treeText(reading::myChannels(shown));
                  welcomeWindowAtTheEnd = welcome();
              })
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
    // The welcome step runs right after the balloon is queued, in the same
    // call of the start, so by now a page would have its window.
    EXPECT_EQ(welcomeWindowAtTheEnd, nullptr);

    const driven::StartedAgain again = driven::startAgain(program, tree);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, tree));
    EXPECT_EQ(again.windows.find(kWelcomeTitle), std::string::npos) << again.windows;
}

}  // namespace
