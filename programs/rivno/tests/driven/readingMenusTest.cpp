// Reading through the menus around a channel window: the person makes the
// brook a favourite, which the Tasks pane lists on its Productivity page
// (reached from the pages menu, left through Back's drop-down and come back
// to through Forward's, the two lists of the pages seen); sends an item's address
// to the clipboard from the item pane's Send to menu; closes the window
// from its tab's menu; and on the About sheet's Legal page asks for the
// license, which the main window then opens. Started again, the program
// still holds the favourite.

#include "options/globalOptions.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/programPictures.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/panesSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "programs/rivno/tests/driven/workpadsSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The same string goes into the profile before the program starts and into the query of the
// headless request at the end, so both uses have to stay in step.
const std::string kReadingToken = "b00kcase";
constexpr int kCmdAddToFavorites = 33188;

// The entries of the favourites group of the Tasks pane.
std::vector<std::string> rmFavoriteTasks() {
    // The list stays empty while there is no Tasks pane, so a caller that polls simply tries again
    // instead of failing.
    std::vector<std::string> names;
    CAppTasksPane* tasks = CAppTasksPane::instance();
    if (!tasks) return names;
    for (QToolButton* task : tasks->tasks(tasks->group("Channel favorites")))
        names.push_back(task->text().toStdString());
    return names;
}

// The whole caption has to match: "Brook" is not found in a list that holds only "Brook item 2".
bool rmListed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The tab bar of the main window's windows.
QTabBar* rmTabBar(QMainWindow* window) {
    // Yields null both for a null window and for an area without a tab bar, which QMdiArea has
    // only in its tabbed view.
    QMdiArea* area = window ? window->findChild<QMdiArea*>() : nullptr;
    return area ? area->findChild<QTabBar*>() : nullptr;
}

// A right button press on the tab of the window titled so.
void rmRightClickTab(QMainWindow* window, const QString& title) {
    // Both failures throw, so a missing tab is reported here and not as a later wait for a menu
    // that never opens. The title is compared with the tab's text as it stands, mnemonic markers
    // included.
    QTabBar* bar = rmTabBar(window);
    if (!bar) throw std::runtime_error("the windows have no tabs");
    for (int i = 0; i < bar->count(); ++i)
        if (bar->tabText(i) == title) {
            const QPoint at = bar->tabRect(i).center();
            // The press happens after this function has returned, when the bar may already be
            // gone; the guarded pointer then turns it into nothing. Callers have to wait for the
            // menu afterwards, as it is not open yet on return.
            QPointer<QTabBar> target(bar);
            // From a timer: the menu runs its own loop.
            QTimer::singleShot(0, [target, at] {
                if (target) QTest::mousePress(target.data(), Qt::RightButton, Qt::NoModifier, at);
            });
            return;
        }
    throw std::runtime_error("no tab titled " + title.toStdString());
}

// The Tasks pane's navigation button of the action so named.
QToolButton* rmNavigationButton(const char* name) {
    CAppTasksPane* tasks = CAppTasksPane::instance();
    if (!tasks) return nullptr;
    for (QAction* action : tasks->navigationBar()->actions())
        if (action->objectName() == QLatin1String(name))
            return qobject_cast<QToolButton*>(tasks->navigationBar()->widgetForAction(action));
    return nullptr;
}

// A click on the arrow beside the button, which opens its drop-down; from a
// timer of its own, as the menu runs its own loop.
void rmClickArrow(const char* name) {
    QToolButton* button = rmNavigationButton(name);
    if (!button || !button->isEnabled()) throw std::runtime_error(std::string("no enabled ") + name);
    QPointer<QToolButton> target(button);
    QTimer::singleShot(0, [target] {
        if (target)
            QTest::mouseClick(target.data(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(target->width() - 3, target->height() / 2));
    });
}

// The caption of the Tasks pane's page shown.
QString rmTasksPage() {
    CAppTasksPane* tasks = CAppTasksPane::instance();
    QWidget* page = tasks ? tasks->pages()->currentWidget() : nullptr;
    return page ? page->objectName() : QString();
}

// The open menu's entries, a line each.
std::string rmMenuEntries() {
    std::string entries;
    if (QMenu* menu = reading::openMenu())
        for (QAction* action : menu->actions()) entries += action->text().toStdString() + "\n";
    return entries;
}

// The person opens the drop-down of Back or Forward, finds there the one
// page that way leads to, and chooses it.
void rmGoesByTheDropDown(driven::Person& person, const char* way, const QString& page) {
    const std::string name = way;
    person.does("opens the drop-down of " + name, [way] { rmClickArrow(way); })
        .waitsFor("the drop-down of " + name + " lists " + page.toStdString() + " alone",
                  [page] { return reading::openMenu() && rmMenuEntries() == page.toStdString() + "\n"; });
    reading::choosesMenuEntry(person, "chooses " + page.toStdString(), page);
    person.waitsFor("the drop-down is closed", [] { return reading::openMenu() == nullptr; });
}

// Null means that the active modal window is not the About sheet, not that no modal window is
// open. The wait for the sheet to close therefore also passes when a message box has taken its
// place.
QWidget* rmAboutSheet() {
    QWidget* modal = driven::modalWindow();
    return modal && modal->objectName() == QStringLiteral("aboutSheet") ? modal : nullptr;
}

TEST(ReadingThroughTheWindowsMenus, AFavouriteSendToTheTabMenuAndTheLegalPage) {
    std::string base;
    Server server([&base](const Server::Request& request) {
        if (request.target == "/brook.xml")
            return Server::reply(200, "OK", reading::feed("Brook", base, 3), {{"Content-Type", "application/rss+xml"}});
        return Server::reply(200, "OK", reading::itemPage("Brook", "1"), {{"Content-Type", "text/html"}});
    });
    base = server.url("");
    driven::DrivenProgram program;
    program.prepareProfile(driven_support::tokenLine(kReadingToken));
    program.addChannel("brook.channel", server.url("/brook.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    QAbstractItemView* items = nullptr;
    std::string favoriteGuid;
    person.waitsFor("My Channels lists the brook", [&] {
        shown = person.mainWindow();
        return shown && shown->isVisible() && reading::myChannels(shown) &&
               driven::rowCentre(reading::myChannels(shown), "Brook").x() >= 0;
    });
    reading::doubleClicksRow(
        person, "opens the brook", [&]() -> QAbstractItemView* { return reading::myChannels(shown); }, "Brook");
    person
        .waitsFor("the brook's window lists its items",
                  [&] {
                      CChannelMdiChildWnd* window = reading::channelWindow(shown, "Brook");
                      items = window ? window->itemView()->findChild<QAbstractItemView*>() : nullptr;
                      return items && driven::rowCentre(items, "Brook item 2").x() >= 0;
                  })
        .waitsFor("the brook's window and its tab show the channel's picture",
                  [&] {
                      const std::string fault = panes::windowPictureFault(reading::channelWindow(shown, "Brook"),
                                                                          ProgramPictures::resourceIcon(646));
                      if (!fault.empty()) throw std::runtime_error(fault);
                      return true;
                  })
        // ---- A favourite, listed by the Tasks pane.
        .choosesCommand(kCmdAddToFavorites)
        .waitsFor("the Tasks pane's favourites list the brook",
                  [&] {
                      const std::vector<std::string> guids =
                          reading::frameOf(shown)->globalOptions().channelFavorites().getFavorites();
                      if (!guids.empty()) favoriteGuid = guids.front();
                      return rmListed(rmFavoriteTasks(), "Brook");
                  })
        // ---- The Tasks pane's pages, and Back and Forward by their lists.
        .clicksWidget("opens the Tasks pane's pages menu", [] { return rmNavigationButton(CAppTasksPane::kPagesMenu); })
        .waitsFor("the pages menu offers Productivity",
                  [] { return reading::menuHolds(QStringLiteral("Productivity")); });
    reading::choosesMenuEntry(person, "chooses Productivity", QStringLiteral("Productivity"));
    person.waitsFor("the Productivity page lists the brook", [] {
        return rmTasksPage() == QStringLiteral("Productivity") && rmListed(rmFavoriteTasks(), "Brook");
    });
    rmGoesByTheDropDown(person, CAppTasksPane::kBack, QStringLiteral("Main"));
    person
        .waitsFor("the Main page is shown, with nothing more to go back to",
                  [] {
                      return rmTasksPage() == QStringLiteral("Main") &&
                             !rmNavigationButton(CAppTasksPane::kBack)->isEnabled();
                  })
        .takesScreenshot([] { return CAppTasksPane::instance(); }, "reading", "tasks-pane-main-again");
    rmGoesByTheDropDown(person, CAppTasksPane::kForward, QStringLiteral("Productivity"));
    person
        .waitsFor("the Productivity page is shown again, Back enabled and Forward not",
                  [] {
                      return rmTasksPage() == QStringLiteral("Productivity") &&
                             rmNavigationButton(CAppTasksPane::kBack)->isEnabled() &&
                             !rmNavigationButton(CAppTasksPane::kForward)->isEnabled();
                  })
        // ---- Send to from the item pane's menu.
        .does("selects the second item and right-clicks it",
              [&] {
                  const QPoint at = driven::rowCentre(items, "Brook item 2");
                  QTest::mouseClick(items->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                  QCoreApplication::postEvent(
                      items->viewport(),
                      new QContextMenuEvent(QContextMenuEvent::Mouse, at, items->viewport()->mapToGlobal(at)));
              })
        .waitsFor("the item's menu has Send to", [] { return reading::menuHolds(QStringLiteral("Send to")); })
        .does("opens Send to", [] { reading::openSubMenu(QStringLiteral("Send to")); })
        .waitsFor("Send to lists the clipboard", [] { return reading::menuHolds(QStringLiteral("Clipboard (URL)")); })
        .takesScreenshot([] { return QApplication::activePopupWidget(); }, "reading", "item-menu-send-to");
    reading::choosesMenuEntry(person, "chooses Clipboard (URL)", QStringLiteral("Clipboard (URL)"));
    person
        .waitsFor("the clipboard holds the item's address",
                  [&] {
                      return reading::openMenu() == nullptr &&
                             QGuiApplication::clipboard()->text().toStdString() == base + "/Brook/2";
                  })
        // ---- The tab's menu closes the window.
        .does("right-clicks the brook's tab", [&] { rmRightClickTab(shown, QStringLiteral("Brook")); })
        .waitsFor("the tab's menu",
                  [] { return reading::menuHolds(QStringLiteral("Update now")) && reading::menuHolds("Close"); })
        .takesScreenshot([] { return QApplication::activePopupWidget(); }, "reading", "channel-tab-menu");
    reading::choosesMenuEntry(person, "chooses Close", QStringLiteral("Close"));
    person
        .waitsFor("the brook's window is closed", [&] { return reading::channelWindowCount(shown) == 0; })
        // ---- The Legal page's License.
        .choosesCommand(CMainFrame::kCmdAbout)
        .waitsFor("the About sheet", [] { return rmAboutSheet() != nullptr; })
        .does("clicks the Legal tab",
              [] {
                  for (QTabBar* bar : rmAboutSheet()->findChildren<QTabBar*>())
                      for (int i = 0; i < bar->count(); ++i)
                          if (bar->tabText(i).remove(QLatin1Char('&')) == QStringLiteral("Legal")) {
                              QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(i).center());
                              return;
                          }
                  throw std::runtime_error("the sheet has no Legal page");
              })
        .waitsFor("the License button is shown",
                  [] {
                      QWidget* button = rmAboutSheet() ? driven::control(rmAboutSheet(), 1280) : nullptr;
                      return button && button->isVisible();
                  })
        .takesScreenshot(rmAboutSheet, "reading", "about-legal-page")
        .clicks("License", rmAboutSheet, 1280)
        // The license file is not installed with the test's program: the
        // main window says so, which shows that the command reached it.
        .waitsFor("the sheet is closed", [] { return rmAboutSheet() == nullptr; })
        .waitsFor("the main window looks for the license",
                  [&] {
                      auto* box = qobject_cast<QMessageBox*>(driven::modalWindow());
                      return box && box->text().contains(QStringLiteral("license.html"));
                  })
        .does("answers OK", [] { qobject_cast<QMessageBox*>(driven::modalWindow())->button(QMessageBox::Ok)->click(); })
        .waitsFor("the message is closed", [] { return driven::modalWindow() == nullptr; })
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(favoriteGuid.empty());

    // The next day the brook is still a favourite.
    EXPECT_TRUE(driven::anyFileHolds(program.home().path() + "/cfg/rivno", favoriteGuid));
    const auto headless = driven_support::askHeadless(program.home(), program.interfacePort(),
                                                      {{"/channels/list?token=" + kReadingToken, "brook.xml"}});
    ASSERT_EQ(headless.answers.size(), 1u) << headless.output;
    EXPECT_NE(headless.answers[0].find("brook.xml"), std::string::npos) << headless.answers[0];
}

}  // namespace
