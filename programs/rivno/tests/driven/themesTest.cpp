// The look of dialogs and sheets as EnableXpThemes makes it: with the
// option as shipped (on) a dialog opened from the menu, and the options
// sheet with its page, are drawn on the tab-page background; with the
// option off on the plain window background. Their push buttons light up
// under the mouse with the option on and keep their face with it off. The
// next start keeps the option.

#include "pellard/channelTree/findChannelDlg.h"
#include "pellard/frame/mainFrame.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The colour the window shows at a spot no control covers (its top left
// corner inside the margin of its template).
QColor backgroundShownBy(QWidget* window) { return window->grab().toImage().pixelColor(2, 2); }

// How many of the window's shown push buttons light up under the mouse, and
// how many are shown.
std::pair<int, int> buttonsLightingUp(QWidget* window) {
    int lighting = 0, shown = 0;
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isVisible()) {
            ++shown;
            if (button->testAttribute(Qt::WA_Hover)) ++lighting;
        }
    return {lighting, shown};
}

QWidget* themedOptionsSheet() {
    QWidget* modal = driven::modalWindow();
    return modal && modal->windowTitle() == "Options" ? modal : nullptr;
}

void dialogsShowTheThemeOf(bool on) {
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", driven::feedTitled("Alpha", 1), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile(on ? "" : "EnableXpThemes=0\n");
    program.addChannel("Alpha.channel", server.url("/alpha.xml"));

    auto findChannel = [] { return driven::dialog(CFindChannelDlg::kDialogId); };
    QColor dialogShows, sheetShows, pageShows;
    std::pair<int, int> dialogButtons, sheetButtons;
    // The two backgrounds of the style the program runs with.
    QColor tabPage, plain;
    driven::Person person;
    person
        .waitsFor("My Channels lists Alpha",
                  [&] {
                      auto* pane = organise::myChannels(person.mainWindow());
                      return pane && organise::rowOf(pane, "Alpha") != nullptr;
                  })
        .choosesCommand(33078)
        .waitsFor("the Find channel dialog is open", [&] { return findChannel() && findChannel()->isVisible(); })
        .pauses(std::chrono::milliseconds(300))
        .does("looks at the dialog's background",
              [&] {
                  const QPalette palette = QApplication::palette(findChannel());
                  tabPage = palette.color(QPalette::Base);
                  plain = palette.color(QPalette::Window);
                  dialogShows = backgroundShownBy(findChannel());
                  dialogButtons = buttonsLightingUp(findChannel());
              })
        .takesScreenshot(findChannel, "themes", on ? "find-channel-themed" : "find-channel-plain")
        .clicks("Cancel", findChannel, uiLib::kIdCancel)
        .waitsFor("the dialog is closed", [&] { return findChannel() == nullptr; })
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open", [] { return themedOptionsSheet() != nullptr; })
        .pauses(std::chrono::milliseconds(300))
        .does("looks at the sheet's and its page's background",
              [&] {
                  QWidget* sheet = themedOptionsSheet();
                  sheetShows = backgroundShownBy(sheet);
                  sheetButtons = buttonsLightingUp(sheet);
                  QWidget* page = nullptr;
                  for (QWidget* w : sheet->findChildren<QWidget*>())
                      if (w->objectName().startsWith("dlg_") && w->isVisible()) page = w;
                  if (!page) throw std::runtime_error("the sheet shows no page");
                  pageShows = backgroundShownBy(page);
              })
        .clicks("Cancel", themedOptionsSheet, uiLib::kIdCancel)
        .waitsFor("the sheet is closed", [] { return themedOptionsSheet() == nullptr; })
        .leaves();
    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    ASSERT_NE(tabPage.name().toStdString(), plain.name().toStdString()) << "the style draws both alike";
    const QColor expected = on ? tabPage : plain;
    EXPECT_EQ(dialogShows.name().toStdString(), expected.name().toStdString());
    EXPECT_EQ(sheetShows.name().toStdString(), expected.name().toStdString());
    EXPECT_EQ(pageShows.name().toStdString(), expected.name().toStdString());
    ASSERT_GT(dialogButtons.second, 1);
    ASSERT_GT(sheetButtons.second, 1);
    EXPECT_EQ(dialogButtons.first, on ? dialogButtons.second : 0);
    EXPECT_EQ(sheetButtons.first, on ? sheetButtons.second : 0);

    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
    const std::string config = program.home().read("cfg/rivno/config.ini");
    if (!on) {
        EXPECT_NE(config.find("EnableXpThemes=0"), std::string::npos) << config;
    }
}

TEST(ThemesAsShipped, DialogsAndSheetsShowTheTabPageBackground) { dialogsShowTheThemeOf(true); }

TEST(ThemesTurnedOff, DialogsAndSheetsShowThePlainBackground) { dialogsShowTheThemeOf(false); }

}  // namespace
