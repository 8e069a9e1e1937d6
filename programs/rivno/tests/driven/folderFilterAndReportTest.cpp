// A channel filter and a channel report made for a folder from My Channels:
// the person right-clicks the folder, chooses New channel filter, goes
// through the wizard with Next and ends it with Finish, and activates the
// filter, which the filter box then names; then New channel report, Next
// to the end and Finish, and runs it. The session ends with SIGTERM; at
// the next start the program still holds both.

#include "pellard/channelTree/controlCenterMyChannelsWrapperWnd.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace folder_filter_and_report {

using organise::rowOf;

constexpr const char* kNewsFolder = "3e9b7c21-55d4-4f8a-9c0e-6a2b1d4f8e37";

// The open wizard's button, when it can be pressed.
QWidget* wizardButton(int32_t id) {
    QWidget* wizard = driven::modalWindow();
    if (!dynamic_cast<CAppPropertySheet*>(wizard)) return nullptr;
    QWidget* button = driven::control(wizard, id);
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

// Goes through the wizard the command opened: Next while it can, then
// Finish, then OK on the question that follows (activate the filter, run
// the report).
void goesThroughTheWizard(driven::Person& person, const std::string& what) {
    person.waitsFor("the " + what + " wizard", [] { return wizardButton(kIdWizNext) || wizardButton(kIdWizFinish); })
        .waitsFor("Next on each page of the " + what + " wizard, then Finish",
                  [] {
                      if (organise::messageBox() && organise::messageBox()->button(QMessageBox::Ok)) return true;
                      if (QWidget* finish = wizardButton(kIdWizFinish))
                          QTest::mouseClick(finish, Qt::LeftButton);
                      else if (QWidget* next = wizardButton(kIdWizNext))
                          QTest::mouseClick(next, Qt::LeftButton);
                      return false;
                  })
        .does("answers OK", [] {
            QPointer<QAbstractButton> ok(organise::messageBox()->button(QMessageBox::Ok));
            QTimer::singleShot(0, [ok] {
                if (ok) ok->click();
            });
        })
        .waitsFor("no window left open", [] { return driven::modalWindow() == nullptr; });
}

TEST(AFolderFilterAndReport, MadeThroughTheWizardsStay) {
    driven::DrivenProgram program;
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + std::string(kNewsFolder) +
                           ":Evening\n");
    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    person.waitsFor("My Channels with Evening", [&] {
        QMainWindow* shown = person.mainWindow();
        pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
        return pane && rowOf(pane, "Evening");
    });
    person.does("right-clicks Evening", [&] { organise::rightClickRow(pane, rowOf(pane, "Evening")); })
        .waitsFor("the context menu", [] { return organise::popupItem(CControlCenterMyChannelsWnd::kCmdNewChannelFilter); })
        .does("chooses New channel filter",
              [] { organise::clickPopupItem(CControlCenterMyChannelsWnd::kCmdNewChannelFilter); });
    goesThroughTheWizard(person, "filter");
    // The filter box names the filter the tree now shows.
    std::string filterShown;
    person.does("reads the filter box", [&] {
        auto* box = pane->parentWidget()->findChild<QComboBox*>(
            QString::number(CControlCenterMyChannelsWrapperWnd::kFilterComboId));
        filterShown = box ? box->currentText().toStdString() : "no filter box";
    });
    person.does("right-clicks Evening again", [&] { organise::rightClickRow(pane, rowOf(pane, "Evening")); })
        .waitsFor("the context menu", [] { return organise::popupItem(CControlCenterMyChannelsWnd::kCmdNewChannelReport); })
        .does("chooses New channel report",
              [] { organise::clickPopupItem(CControlCenterMyChannelsWnd::kCmdNewChannelReport); });
    goesThroughTheWizard(person, "report");
    // Stopped as a session's end stops it: SIGTERM.
    person.does("notes the tree", [&] { left = driven::treeText(pane); })
        .does("the session ends: SIGTERM", [] { ::kill(::getpid(), SIGTERM); });

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_EQ(filterShown, "Evening");

    const driven::StartedAgain again = driven::startAgain(program, left);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, left));
    EXPECT_NE(again.filters.find("Evening\n"), std::string::npos) << again.filters << "\n" << config;
    EXPECT_NE(again.reports.find("Evening\n"), std::string::npos) << again.reports << "\n" << config;
}

}  // namespace folder_filter_and_report
