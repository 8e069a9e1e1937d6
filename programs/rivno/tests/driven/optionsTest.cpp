// Options as a person changes them in the running program: Tools > Options
// shows every page of the sheet; on the Advanced page the person gives the
// local interface a new token and lets one more HTML tag through the safe
// feed content lists, and confirms. The interface then answers the new
// token and refuses the old one, and the channel's next summary page shows
// what the new tag holds, which the page before it left out. Then a new
// port: the program warns that its windows will close, closes them, and
// the interface answers on the new port only.

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/safeFeedContentMiniDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/options/advancedOptionsPropPage.h"
#include "pellard/widgets/browserToolbar.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QLineEdit>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The form's content is dropped from summary pages while forms are not
// among the allowed tags.
const char* kFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Bulletin</title>"
    "<link>http://127.0.0.1/</link><description>d</description>"
    "<item><title>Notice</title><link>http://127.0.0.1/notice</link><guid>notice-1</guid>"
    "<description>&lt;p&gt;Always shown.&lt;/p&gt;&lt;form&gt;Shown once forms are allowed.&lt;/form&gt;"
    "</description></item></channel></rss>";

// Contains a space, so the token can be typed as it stands but has to be escaped in a request. A
// change here must be made in kNewTokenInUrl too: "Fresh-Token 42" becomes "Fresh-Token%2042".
const char* kNewToken = "Fresh-Token 42";
const char* kNewTokenInUrl = "Fresh-Token%2042";

// Empty for a null widget and for one that is not a line edit, as well as for an empty field. A
// wait that needs text therefore just stays unmet until the field is there and filled.
QString fieldText(QWidget* field) {
    auto* edit = qobject_cast<QLineEdit*>(field);
    return edit ? edit->text() : QString();
}

// A plain substring search of the page's text. False also while a page has not loaded yet, so a
// check that some text is absent proves something only together with a check that other text of
// the same page is present, as the "Always shown." checks do.
bool pageHas(QWidget* within, const std::string& text) {
    return driven::pageText(within).find(text) != std::string::npos;
}

// The chain below only builds a script; its lambdas run later, inside program.run(), and pass what
// they find to one another through the locals they capture by reference. The answers of the
// interface are gathered during the run and judged after it, so a wrong answer does not stop the
// script, while a wait that is not met shows up in person.failed() or person.finished().
TEST(ChangingOptionsAsAPerson, EveryPageTheApiTokenAndTheSafeContentLists) {
    // The reply is the same for any request, form included, so the difference between the two
    // summary pages can come only from the program's own filtering. Declared before the program
    // and so destroyed after it.
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", kFeed, {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    program.addChannel("Bulletin.channel", server.url("/bulletin.xml"));
    // The port before the change. It is kept because the same call gives the new one after the
    // run, and the old one is needed to show that nothing answers there any more.
    const int port = program.interfacePort();
    ASSERT_GT(port, 0);

    driven::Person person;
    // Null while the script is being built; the first wait fills it in, and later steps read it
    // through the reference.
    QMainWindow* shown = nullptr;
    QWidget* sheet = nullptr;
    // Has to be read from the sheet before the new token is typed over it, since the later request
    // with the refused token needs it.
    std::string oldToken;
    // One object for each batch, because start() replaces the answers of the batch before and all
    // four are compared after the run. Their destructors join the threads, so a request still
    // under way when the test returns is waited for.
    driven::BackgroundRequests before, after, moved, left;
    // Held until the end: the listener moves there while the test runs.
    const app_test::ReservedPort movedTo;
    const int newPort = movedTo.port();
    person
        .waitsFor("the main window is shown",
                  [&] {
                      // Taken anew at each try, until the window is visible and has its My
                      // Channels list, on which the next steps rely.
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven::myChannels(shown);
                  })
        .waitsFor("My Channels lists the bulletin",
                  [&] { return driven::rowCentre(driven::myChannels(shown), "Bulletin").x() >= 0; })
        .does("double-clicks the bulletin", [&] { driven::doubleClickRow(driven::myChannels(shown), "Bulletin"); })
        .waitsFor("the summary page shows the notice without the form's text",
                  [&] { return pageHas(shown, "Always shown.") && !pageHas(shown, "Shown once forms are allowed."); })
        .takesScreenshot([&] { return shown; }, "options", "summary-before")
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open", [&] {
            // Set here for the steps that follow, which hold a reference to the variable and so
            // see the sheet found last.
            sheet = driven::modalWindow();
            return sheet && sheet->windowTitle() == "Options";
        });
    // Every page, as the person looks through them.
    const char* pages[] = {"general", "display", "channel-defaults", "advanced", "archive", "enclosures",
                           "fonts",   "hints"};
    // The step names and the picture names are made now, while the loop runs, but the lambdas run
    // after it has ended. That is why page is captured by value: by reference, they would read a
    // variable that no longer exists.
    for (int page = 0; page < 8; ++page) {
        person
            .does("clicks tab " + std::to_string(page),
                  [&, page] {
                      // With too few tabs no click is made, and the wait after it is what fails.
                      QTabBar* tabs = driven::sheetTabs(sheet);
                      if (tabs && page < tabs->count())
                          QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(page).center());
                  })
            .waitsFor("tab " + std::to_string(page) + " is shown",
                      [&, page] {
                          // The count must match the pages array: a page added to the sheet or
                          // taken from it leaves this wait unmet until the names and the loop's
                          // bound are changed too.
                          QTabBar* tabs = driven::sheetTabs(sheet);
                          return tabs && tabs->count() == 8 && tabs->currentIndex() == page;
                      })
            .takesScreenshot([&] { return sheet; }, "options", std::to_string(page) + "-" + pages[page]);
    }
    person.does("clicks the Advanced tab", [&] { driven::clickTab(sheet, "Advanced"); })
        .waitsFor("the Advanced page shows the current token",
                  [&] {
                      // Stored at each try, so the value of the last one, with the Advanced tab in
                      // front and the field filled, is what stays.
                      oldToken = fieldText(driven::control(sheet, CAdvancedOptionsPropPage::kToken)).toStdString();
                      return driven::shownTab(sheet) == "Advanced" && !oldToken.empty();
                  })
        .does("asks the interface with the current token",
              [&] { before.start(port, {"/channels/list?token=" + oldToken}); })
        .waitsFor("the interface answers", [&] { return before.done(); })
        .types(
            "the new token", [&] { return driven::control(sheet, CAdvancedOptionsPropPage::kToken); }, kNewToken)
        .clicks(
            "Safe feed content", [&] { return sheet; }, CAdvancedOptionsPropPage::kSafeContent)
        .waitsFor("the safe feed content lists are open",
                  [] { return driven::dialog(CSafeFeedContentMiniDlg::kTemplateId) != nullptr; })
        .clicks(
            "New tag", [] { return driven::dialog(CSafeFeedContentMiniDlg::kTemplateId); },
            CSafeFeedContentMiniDlg::kNewTag)
        .waitsFor("a new tag is being edited",
                  [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; })
        .types(
            "form", [] { return QApplication::focusWidget(); }, "form")
        .does("presses Enter", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); })
        .waitsFor("the tags list holds form",
                  [] {
                      // The row alone is not enough: the focus must also have left the line edit,
                      // which shows that Enter ended the editing before OK is clicked.
                      auto* list = qobject_cast<QAbstractItemView*>(driven::control(
                          driven::dialog(CSafeFeedContentMiniDlg::kTemplateId), CSafeFeedContentMiniDlg::kTags));
                      return list && driven::rowCentre(list, "form").x() >= 0 &&
                             !qobject_cast<QLineEdit*>(QApplication::focusWidget());
                  })
        .takesScreenshot([] { return driven::dialog(CSafeFeedContentMiniDlg::kTemplateId); }, "options",
                         "safe-feed-content")
        .clicks(
            "OK in the lists", [] { return driven::dialog(CSafeFeedContentMiniDlg::kTemplateId); }, uiLib::kIdOk)
        .waitsFor("the lists are closed",
                  [] { return driven::dialog(CSafeFeedContentMiniDlg::kTemplateId) == nullptr; })
        .takesScreenshot([&] { return sheet; }, "options", "advanced-page-new-token")
        .clicks(
            "OK", [&] { return sheet; }, uiLib::kIdOk)
        .waitsFor("the options sheet is closed", [] { return driven::modalWindow() == nullptr; })
        .does("asks the interface with the old token and the new one",
              [&] {
                  // Answers come back in the order of the targets: index 0 is for the old token,
                  // index 1 for the new one, sent as "/channels/list?token=Fresh-Token%2042". The
                  // checks at the end depend on this order.
                  after.start(port, {"/channels/list?token=" + oldToken,
                                     std::string("/channels/list?token=") + kNewTokenInUrl});
              })
        .waitsFor("the interface answers", [&] { return after.done(); })
        .clicksWidget("Reload in the channel window's browser bar",
                      [&] {
                          // Each link may be missing, and then the result is null. The toolbar
                          // holds Reload as an action, so the click needs the widget that stands
                          // for it on the bar.
                          auto* window = shown->findChild<CChannelMdiChildWnd*>();
                          CBrowserToolbar* bar = window ? window->summaryView()->toolbar() : nullptr;
                          QAction* reload = bar ? bar->findButton(CBrowserToolbar::ID_RELOAD) : nullptr;
                          return reload ? bar->widgetForAction(reload) : nullptr;
                      })
        .waitsFor("the next summary page shows the form's text",
                  [&] { return pageHas(shown, "Always shown.") && pageHas(shown, "Shown once forms are allowed."); })
        .takesScreenshot([&] { return shown; }, "options", "summary-after")
        // The port, with the channel window open.
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open again",
                  [&] {
                      // Must be looked up again: the sheet found the first time has been closed,
                      // and the steps below would otherwise use its old pointer.
                      sheet = driven::modalWindow();
                      return sheet && sheet->windowTitle() == "Options";
                  })
        .does("clicks the Advanced tab", [&] { driven::clickTab(sheet, "Advanced"); })
        .waitsFor("the Advanced page is shown", [&] { return driven::shownTab(sheet) == "Advanced"; })
        .types(
            "the new port", [&] { return driven::control(sheet, CAdvancedOptionsPropPage::kPort); },
            QString::number(newPort))
        .clicks(
            "OK", [&] { return sheet; }, uiLib::kIdOk)
        .waitsFor("the program warns that the windows will close",
                  [] { return driven::dialog(CHintDlg::kTemplateId) != nullptr; })
        .takesScreenshot([] { return driven::dialog(CHintDlg::kTemplateId); }, "options", "change-port-hint")
        .does("answers OK", [] { driven::clickButtonTitled(driven::dialog(CHintDlg::kTemplateId), "OK"); })
        .waitsFor("the sheet is closed", [] { return driven::modalWindow() == nullptr; })
        .waitsFor("the channel window is closed",
                  [&] {
                      // Closed counts either way, whether the window has been destroyed or is only
                      // hidden.
                      auto* window = shown->findChild<CChannelMdiChildWnd*>();
                      return !window || !window->isVisible();
                  })
        .does("asks the interface on the new port and on the old one",
              [&] {
                  // Separate objects, so the two ports are asked at the same time and neither
                  // request holds up the other.
                  moved.start(newPort, {std::string("/channels/list?token=") + kNewTokenInUrl});
                  // Sent with the token now in force, so an empty answer comes from the port and
                  // cannot be put down to a refused token.
                  left.start(port, {std::string("/channels/list?token=") + kNewTokenInUrl});
              })
        .waitsFor("both answer", [&] { return moved.done() && left.done(); })
        .leaves();

    // Runs the script built above; until this call none of its steps has happened.
    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished()) << person.failure();
    EXPECT_EQ(exitCode, 0);

    // The channel list comes back for the token in force, the refusal for
    // any other.
    auto listed = [](const std::string& answer) {
        // The spaces keep the match to a status such as "HTTP/1.1 200 OK", rather than digits
        // inside a longer number. The channel's name shows that the list itself came back.
        return answer.find(" 200 ") != std::string::npos && answer.find("Bulletin") != std::string::npos &&
               answer.find("Invalid HTTP API token.") == std::string::npos;
    };
    // Fatal, unlike the checks around it: if the script stopped before the request was made, the
    // vector is empty and index 0 would be out of range.
    ASSERT_EQ(before.answers().size(), 1u);
    EXPECT_TRUE(listed(before.answers()[0])) << before.answers()[0];
    ASSERT_EQ(after.answers().size(), 2u);
    EXPECT_FALSE(listed(after.answers()[0])) << after.answers()[0];
    // The refusal has to be the token's own; a lost connection or another error would also fail to
    // count as listed.
    EXPECT_NE(after.answers()[0].find("Invalid HTTP API token."), std::string::npos) << after.answers()[0];
    EXPECT_TRUE(listed(after.answers()[1])) << after.answers()[1];
    // The interface moved to the new port.
    ASSERT_EQ(moved.answers().size(), 1u);
    EXPECT_TRUE(listed(moved.answers()[0])) << moved.answers()[0];
    ASSERT_EQ(left.answers().size(), 1u);
    // Not even a refusal: an error text from the old port would mean that something still listens
    // there.
    EXPECT_EQ(left.answers()[0], "");
    EXPECT_EQ(program.interfacePort(), newPort);
    // The token is kept enciphered, the new tag in the clear.
    const std::string config = program.home().read("cfg/rivno/config.ini");
    // Looks for the token exactly as typed, space included; the file's text is printed when the
    // check fails.
    EXPECT_EQ(config.find(kNewToken), std::string::npos) << config;
    // The plus sign followed by the tag typed in the lists is how an added tag is stored.
    EXPECT_NE(config.find("HtmlStripperAdjustmentCmds=+form"), std::string::npos) << config;
}

}  // namespace
