// A user tool as a person makes and runs it: Tools > Organize User Tools,
// a new entry whose command is a small program, the item's title and its
// channel's name; OK puts it in the Tools menu. In the channel window the person right-clicks
// an item whose title reads like shell commands and sends it to the tool
// from the item pane's "Send to" menu: the program gets the title as one
// argument, and nothing of it runs; a second tool, named but given no menu
// text, is listed there by its name and runs too. From the Tools menu the
// tool runs on the channel window at hand and gets the title of the page
// it shows, and the program's own Rivno Search asks for the words and shows
// the item the archive holds for them.

#include "channels/scriptEnvironment.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/widgets/appHtmlEditCtrl.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace {

using Server = testing_support::LoopbackHttpServer;

constexpr int kOrganizeDialog = 376, kNewEntry = 1901, kMenuText = 1341, kCommand = 1338;

// In the organise dialog: New, the name typed and Enter; the entry is
// named, its menu text still empty.
void addsAToolNamed(driven::Person& person, const QString& name) {
    person
        .clicks(
            "New", [] { return driven::dialog(kOrganizeDialog); }, kNewEntry)
        .waitsFor("the new entry's name is being edited",
                  [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; })
        .types(
            "the name", [] { return QApplication::focusWidget(); }, name)
        .does("presses Enter", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); })
        .waitsFor("the entry is named, its menu text empty", [] {
            auto* field = qobject_cast<QLineEdit*>(driven::control(driven::dialog(kOrganizeDialog), kMenuText));
            return field && field->isEnabled() && field->text().isEmpty();
        });
}

// A right click on the item in the item pane, and its menu's Send to.
void opensSendToOfTheItem(driven::Person& person, QMainWindow*& shown) {
    person.does("right-clicks the item", [&shown] { driven::rightClickRow(driven::itemPaneList(shown), "a; touch"); })
        .waitsFor("the context menu offers Send to",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Send to") != nullptr; })
        .does("opens Send to", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Send to"); });
}

// The text field of the prompt for the words a tool needs, or null.
QWidget* searchWordsField() {
    QWidget* prompt = driven::dialog(CHtmlEditCtrlMiniDlg::kTemplateId);
    return prompt ? prompt->findChild<QPlainTextEdit*>() : nullptr;
}

std::string readOr(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::string();
    return testing_support::readFile(path);
}

TEST(RunningAUserToolAsAPerson, MadeInTheOrganiseDialogAndRunFromTheMenus) {
    driven::DrivenProgram program;
    const std::string home = program.home().path();
    const std::string argvFile = home + "/argv.txt";
    const std::string marker = home + "/pwned";
    // The program writes each argument it gets in brackets, one a line.
    const std::string helper = program.home().write(
        "argv-helper", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + argvFile + "'\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    const std::string title = "a; touch " + marker + " $(touch " + marker + ") `id`";

    Server* self = nullptr;
    Server server([&](const Server::Request& request) {
        if (request.target == "/page.html")
            return Server::reply(200, "OK",
                                 "<html><head><title>ItemPage</title></head><body><p>The item's own page.</p>"
                                 "</body></html>",
                                 {{"Content-Type", "text/html"}});
        return Server::reply(200, "OK",
                             "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Tool feed</title>"
                             "<link>http://127.0.0.1/</link><description>d</description><item><title>" +
                                 title + "</title><link>" + self->url("/page.html") +
                                 "</link><guid>t-1</guid>"
                                 "<description>Body.</description></item></channel></rss>",
                             {{"Content-Type", "application/rss+xml"}});
    });
    self = &server;
    program.prepareProfile();
    program.addChannel("Tools.channel", server.url("/tools.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    std::string runToken;
    person
        .waitsFor("the main window is shown",
                  [&] {
                      shown = person.mainWindow();
                      return shown && shown->isVisible() && driven::myChannels(shown);
                  })
        .waitsFor("My Channels lists the channel",
                  [&] { return driven::rowCentre(driven::myChannels(shown), "Tool feed").x() >= 0; })
        .choosesCommand(CMainFrame::kCmdOrganizeUserTools)
        .waitsFor("the organise dialog is open", [] { return driven::dialog(kOrganizeDialog) != nullptr; });
    addsAToolNamed(person, "Argv helper");
    person
        .types(
            "the menu text", [] { return driven::control(driven::dialog(kOrganizeDialog), kMenuText); }, "Argv helper")
        .types(
            "the command", [] { return driven::control(driven::dialog(kOrganizeDialog), kCommand); },
            QString::fromStdString(helper + " {%TITLE%} \"{%CHANNEL-METADATA% name}\""))
        .takesScreenshot([] { return driven::dialog(kOrganizeDialog); }, "userTools", "organise-dialog");
    // A second tool, named but given no menu text.
    addsAToolNamed(person, "Name only");
    person
        .types(
            "the second command", [] { return driven::control(driven::dialog(kOrganizeDialog), kCommand); },
            QString::fromStdString(helper + " name-only {%TITLE%}"))
        .clicks(
            "OK", [] { return driven::dialog(kOrganizeDialog); }, uiLib::kIdOk)
        .waitsFor("the organise dialog is closed", [] { return driven::dialog(kOrganizeDialog) == nullptr; })
        .does("double-clicks the channel", [&] { driven::doubleClickRow(driven::myChannels(shown), "Tool feed"); })
        .waitsFor("the item pane lists the item",
                  [&] { return driven::rowCentre(driven::itemPaneList(shown), "a; touch").x() >= 0; });
    opensSendToOfTheItem(person, shown);
    person
        .waitsFor("Send to lists the tool",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Argv helper") != nullptr; })
        .takesScreenshot([] { return driven::poppedUpMenu(); }, "userTools", "send-to-menu")
        .does("sends the item to the tool", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Argv helper"); })
        .waitsFor("the program has written its arguments", [&] {
            const std::string text = readOr(argvFile);
            return std::count(text.begin(), text.end(), '\n') >= 2;
        });
    opensSendToOfTheItem(person, shown);
    person
        .waitsFor("Send to lists the second tool by its name",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Name only") != nullptr; })
        .does("sends the item to the second tool", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Name only"); })
        .waitsFor("the second tool has written its arguments",
                  [&] {
                      const std::string text = readOr(argvFile);
                      return std::count(text.begin(), text.end(), '\n') >= 4;
                  })
        .waitsFor("the channel window shows the item's page",
                  [&] { return driven::pageText(shown).find("The item's own page.") != std::string::npos; })
        .does("opens the Tools menu", [&] { driven::openMenuTitled(shown, "Tools"); })
        .waitsFor("the Tools menu lists the tool",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Argv helper") != nullptr; })
        .takesScreenshot([] { return driven::poppedUpMenu(); }, "userTools", "tools-menu")
        .does("runs the tool from the Tools menu", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Argv helper"); })
        .waitsFor("the program has run again",
                  [&] {
                      const std::string text = readOr(argvFile);
                      return std::count(text.begin(), text.end(), '\n') >= 6;
                  })
        .takesScreenshot([&] { return shown; }, "userTools", "channel-window")
        // ---- The program's own search tool asks for the words and shows
        // what the archive holds.
        .does("opens the Tools menu again", [&] { driven::openMenuTitled(shown, "Tools"); })
        .waitsFor("the Tools menu lists Rivno Search",
                  [] { return driven::menuAction(driven::poppedUpMenu(), "Rivno Search") != nullptr; })
        .does("chooses Rivno Search", [] { driven::clickMenuItem(driven::poppedUpMenu(), "Rivno Search"); })
        .waitsFor("the tool asks for the words, in the HTML editor with its colours",
                  [] {
                      auto* prompt =
                          dynamic_cast<CHtmlEditCtrlMiniDlg*>(driven::dialog(CHtmlEditCtrlMiniDlg::kTemplateId));
                      return searchWordsField() && prompt && prompt->editor() && prompt->editor()->hasColouring();
                  })
        .types("the words", searchWordsField, QStringLiteral("Body"))
        .clicks(
            "OK", [] { return driven::dialog(CHtmlEditCtrlMiniDlg::kTemplateId); }, uiLib::kIdOk)
        .waitsFor("a window of the tool shows the item found",
                  [&] {
                      for (CSimpleBrowserMdiChildWnd* w : shown->findChildren<CSimpleBrowserMdiChildWnd*>())
                          if (w->isVisible() && driven::pageText(w).find("a; touch") != std::string::npos) {
                              runToken = channels::getApiToken();
                              return true;
                          }
                      return false;
                  })
        .takesScreenshot([&] { return shown; }, "userTools", "rivno-search-results")
        .leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);

    // Each value is one argument. On the item: its title as it is and its
    // channel's name; on the window: the title of the page it shows (the
    // channel's metadata is for item runs only).
    std::vector<std::string> lines;
    std::istringstream text(readOr(argvFile));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << readOr(argvFile);
    EXPECT_EQ(lines[0], "[" + title + "]");
    EXPECT_EQ(lines[1], "[Tool feed]");
    EXPECT_EQ(lines[2], "[name-only]");
    EXPECT_EQ(lines[3], "[" + title + "]");
    EXPECT_EQ(lines[4], "[ItemPage]");
    EXPECT_NE(lines[5], "[Tool feed]");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The tools are kept with the user's options.
    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(config.find("Argv helper"), std::string::npos);
    EXPECT_NE(config.find("Name only"), std::string::npos);
    // The local interface's token went to the search page, never to the log.
    EXPECT_EQ(program.log().find("Can't load CAdvancedEditCtrl XML settings"), std::string::npos);
    ASSERT_FALSE(runToken.empty());
    EXPECT_EQ(program.log().find(runToken), std::string::npos);
}

}  // namespace
