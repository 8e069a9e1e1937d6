// The General page of the options as a person sets it: from Tools >
// Options, "Configure" drops the balloon panel, whose display time is set
// there; "Play sound on error" and its button choose the error sound in a
// file chooser. OK keeps both, and the next start reads them from the
// profile's config.ini.

#include "pellard/frame/mainFrame.h"
#include "pellard/frame/notificationBalloonOptionsMiniDlg.h"
#include "pellard/options/generalOptionsPropPage.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "uiLib/dialogTemplate.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using Page = CGeneralOptionsPropPage;
using Balloons = CNotificationBalloonOptionsMiniDlg;

QWidget* optionsSheet() {
    QWidget* modal = driven::modalWindow();
    return modal && modal->windowTitle() == "Options" ? modal : nullptr;
}

TEST(GeneralOptionsAsAPersonSetsThem, BalloonDisplayTimeAndErrorSoundAreKept) {
    driven::DrivenProgram program;
    program.prepareProfile();
    const std::string sound = program.home().write("sounds/alert.wav", "RIFF....WAVE");

    driven::Person person;
    person.choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open on General",
                  [] { return optionsSheet() && driven::shownTab(optionsSheet()) == "General"; })
        .clicks("Configure", optionsSheet, Page::kConfigure)
        .waitsFor("the balloon panel drops down",
                  [] { return driven::dialog(Balloons::kDialogId) != nullptr; })
        .waitsFor("it shows the display time as shipped",
                  [] {
                      auto* edit = qobject_cast<QLineEdit*>(
                          driven::control(driven::dialog(Balloons::kDialogId), Balloons::kIdDisplayTime));
                      return edit && edit->text() == "30";
                  })
        .types(
            "12 seconds",
            [] { return driven::control(driven::dialog(Balloons::kDialogId), Balloons::kIdDisplayTime); }, "12")
        .takesScreenshot([] { return driven::dialog(Balloons::kDialogId); }, "options", "balloon-panel")
        .clicks(
            "OK in the panel", [] { return driven::dialog(Balloons::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the panel is closed", [] { return driven::dialog(Balloons::kDialogId) == nullptr; })
        .clicks("Play sound on error", optionsSheet, Page::kPlaySoundOnError)
        .clicks("the error sound's button", optionsSheet, Page::kErrorSound)
        .waitsFor("the file chooser is open",
                  [] {
                      auto* chooser = qobject_cast<QFileDialog*>(driven::modalWindow());
                      return chooser && chooser->windowTitle() == "Error sound";
                  })
        .types(
            "the sound file's path",
            [] { return driven::modalWindow()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); },
            QString::fromStdString(sound))
        .clicksWidget("Open",
                      [] {
                          auto* box = driven::modalWindow()->findChild<QDialogButtonBox*>();
                          return box ? static_cast<QWidget*>(box->button(QDialogButtonBox::Open)) : nullptr;
                      })
        .waitsFor("the chooser is closed and the button names the file",
                  [&] {
                      QWidget* sheet = optionsSheet();
                      QWidget* button = sheet ? driven::control(sheet, Page::kErrorSound) : nullptr;
                      return button && button->toolTip().contains(QString::fromStdString(sound));
                  })
        .clicks("OK", optionsSheet, uiLib::kIdOk)
        .waitsFor("the sheet is closed", [] { return driven::modalWindow() == nullptr; })
        .leaves();

    const int exitCode = program.run(person);
    ASSERT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_EQ(exitCode, 0);
    // What the next start reads.
    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(config.find("NotificationBalloonDisplayTime=12"), std::string::npos) << config;
    EXPECT_NE(config.find("PlaySoundOnError=1"), std::string::npos) << config;
    EXPECT_NE(config.find("alert.wav"), std::string::npos) << config;
}

}  // namespace
