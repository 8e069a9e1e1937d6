// The General page of the options as a person sets it: from Tools >
// Options, "Configure" drops the balloon panel, whose display time is set
// there; "Play sound on error" and its button choose the error sound in a
// file chooser; "Open folders at startup" ticks a folder in the folder
// tree; "Run as a system tray application" is ticked on a desktop without
// a notification area, where File > Exit then asks only whether to exit.
// OK keeps them, and the next start reads them from config.ini; the
// channels of the folders ticked there open in their windows when the
// program starts again.

#include "pellard/common/channelFoldersMiniDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/options/displayPropPage.h"
#include "pellard/options/generalOptionsPropPage.h"
#include "pellard/options/notificationBalloonOptionsMiniDlg.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/optionsSupport.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using Page = CGeneralOptionsPropPage;
using Balloons = CNotificationBalloonOptionsMiniDlg;

using driven::optionsSheet;

// OK on the sheet, then File > Exit; the config.ini the next start reads.
std::string confirmsAndLeaves(driven::DrivenProgram& program, driven::Person& person) {
    person.clicks("OK", optionsSheet, uiLib::kIdOk)
        .waitsFor("the sheet is closed", [] { return driven::modalWindow() == nullptr; })
        .leaves();
    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_EQ(exitCode, 0);
    return program.home().read("cfg/rivno/config.ini");
}

constexpr const char* kStartFolder = "6d2c0a41-93b7-4c8e-a1f0-2b5e7c9d3f12";

QTreeWidget* foldersTree() {
    return qobject_cast<QTreeWidget*>(
        driven::control(driven::dialog(CChannelFoldersMiniDlg::kTemplateId), CChannelFoldersMiniDlg::kTree));
}

QTreeWidgetItem* newsFolder() {
    QTreeWidget* tree = foldersTree();
    const auto found =
        tree ? tree->findItems("News", Qt::MatchExactly | Qt::MatchRecursive) : QList<QTreeWidgetItem*>();
    return found.isEmpty() ? nullptr : found.front();
}

TEST(GeneralOptionsAsAPersonSetsThem, BalloonTimeErrorSoundAndStartFoldersAreKept) {
    driven::DrivenProgram program;
    program.prepareProfile(std::string("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=") + kStartFolder +
                           ":News\n");
    const std::string sound = program.home().write("sounds/alert.wav", "RIFF....WAVE");

    driven::Person person;
    person.choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open on General",
                  [] { return optionsSheet() && driven::shownTab(optionsSheet()) == "General"; })
        .clicks("Configure", optionsSheet, Page::kConfigure)
        .waitsFor("the balloon panel drops down", [] { return driven::dialog(Balloons::kDialogId) != nullptr; })
        .waitsFor("it shows the display time as shipped",
                  [] {
                      auto* edit = qobject_cast<QLineEdit*>(
                          driven::control(driven::dialog(Balloons::kDialogId), Balloons::kIdDisplayTime));
                      return edit && edit->text() == "30";
                  })
        .types(
            "12 seconds", [] { return driven::control(driven::dialog(Balloons::kDialogId), Balloons::kIdDisplayTime); },
            "12")
        .takesScreenshot([] { return driven::dialog(Balloons::kDialogId); }, "options", "balloon-panel")
        .clicks(
            "OK in the panel", [] { return driven::dialog(Balloons::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the panel is closed", [] { return driven::dialog(Balloons::kDialogId) == nullptr; })
        .clicks("Play sound on error", optionsSheet, Page::kPlaySoundOnError)
        .clicks("the error sound's button", optionsSheet, Page::kErrorSound);
    driven::choosesInTheFileChooser(person, "Error sound", sound)
        .waitsFor("the chooser is closed and the button names the file",
                  [&] {
                      QWidget* sheet = optionsSheet();
                      QWidget* button = sheet ? driven::control(sheet, Page::kErrorSound) : nullptr;
                      return button && button->toolTip().contains(QString::fromStdString(sound));
                  })
        .clicks("Open folders at startup", optionsSheet, Page::kOpenFolders)
        .waitsFor("the folder tree drops down with News not ticked",
                  [] { return newsFolder() && newsFolder()->checkState(0) == Qt::Unchecked; })
        .does("clicks News",
              [] {
                  QTreeWidget* tree = foldersTree();
                  tree->scrollToItem(newsFolder());
                  const QPoint at = tree->visualItemRect(newsFolder()).center();
                  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
              })
        // The space bar sent before the click has made News the current
        // row ticks nothing (it was lost once under a full parallel run).
        .waitsFor("News is the current row", [] { return foldersTree()->currentItem() == newsFolder(); })
        .does("ticks it with the space bar", [] { QTest::keyClick(foldersTree(), Qt::Key_Space); })
        .waitsFor("News is ticked", [] { return newsFolder()->checkState(0) == Qt::Checked; })
        .takesScreenshot([] { return driven::dialog(CChannelFoldersMiniDlg::kTemplateId); }, "options",
                         "open-folders-at-startup")
        .clicks(
            "OK in the folder tree", [] { return driven::dialog(CChannelFoldersMiniDlg::kTemplateId); }, uiLib::kIdOk)
        .waitsFor("the folder tree is closed",
                  [] { return driven::dialog(CChannelFoldersMiniDlg::kTemplateId) == nullptr; })
        // This desktop has no notification area: the program runs on as a
        // window, and File > Exit below asks only whether to exit.
        .clicks("Run as a system tray application", optionsSheet, Page::kRunFromTray);
    // What the next start reads.
    const std::string config = confirmsAndLeaves(program, person);
    ASSERT_FALSE(person.failed());
    EXPECT_NE(config.find("NotificationBalloonDisplayTime=12"), std::string::npos) << config;
    EXPECT_NE(config.find("PlaySoundOnError=1"), std::string::npos) << config;
    EXPECT_NE(config.find("alert.wav"), std::string::npos) << config;
    EXPECT_NE(config.find("RunAsSystemTrayApp=1"), std::string::npos) << config;
    const std::string key = "AutoOpenChannelFoldersAtStartup=";
    const size_t at = config.find(key);
    ASSERT_NE(at, std::string::npos) << config;
    EXPECT_EQ(config.substr(at + key.size(), config.find_first_of("\r\n", at) - at - key.size()), kStartFolder);

    // The next day: the program starts on the profile, and what it saves
    // when it ends again still holds the choices.
    const std::string tree = "My Channels\n  News\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
    const std::string again = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(again.find("NotificationBalloonDisplayTime=12"), std::string::npos) << again;
    EXPECT_NE(again.find("alert.wav"), std::string::npos) << again;
    EXPECT_NE(again.find(key + kStartFolder), std::string::npos) << again;
    EXPECT_NE(again.find("RunAsSystemTrayApp=1"), std::string::npos) << again;
}

// Ticking a folder under "Open folders at startup" opens nothing now; the
// next start opens the windows of the channels filed in it, and of no
// other channel.
TEST(StartFoldersAsAPersonChoosesThem, TheirChannelsOpenOnTheNextStartAndNoOthers) {
    using Server = testing_support::LoopbackHttpServer;
    Server server([](const Server::Request& request) {
        const std::string title = request.target.find("alpha") != std::string::npos ? "Alpha" : "Beta";
        return Server::reply(200, "OK", driven::feedTitled(title, 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile(std::string("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=") + kStartFolder +
                           ":News\n");
    program.home().write(
        "cfg/rivno/Channels/Alpha.channel",
        "[Config]\nRssChannelUrl=" + server.url("/alpha.xml") + "\n[Settings]\nChannelFolder-1=" + kStartFolder + "\n");
    program.addChannel("Beta.channel", server.url("/beta.xml"));
    const std::string tree = "My Channels\n  News\n    Alpha\n  Beta\n";

    driven::Person person;
    std::string shownTree;
    person
        .waitsFor("My Channels holds Alpha in News and Beta",
                  [&] { return (shownTree = driven::treeText(reading::myChannels(person.mainWindow()))) == tree; })
        .choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open on General",
                  [] { return optionsSheet() && driven::shownTab(optionsSheet()) == "General"; })
        .clicks("Open folders at startup", optionsSheet, Page::kOpenFolders)
        .waitsFor("the folder tree drops down with News not ticked",
                  [] { return newsFolder() && newsFolder()->checkState(0) == Qt::Unchecked; })
        .does("clicks News",
              [] {
                  QTreeWidget* folders = foldersTree();
                  folders->scrollToItem(newsFolder());
                  QTest::mouseClick(folders->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    folders->visualItemRect(newsFolder()).center());
              })
        .waitsFor("News is the current row", [] { return foldersTree()->currentItem() == newsFolder(); })
        .does("ticks it with the space bar", [] { QTest::keyClick(foldersTree(), Qt::Key_Space); })
        .waitsFor("News is ticked", [] { return newsFolder()->checkState(0) == Qt::Checked; })
        .clicks(
            "OK in the folder tree", [] { return driven::dialog(CChannelFoldersMiniDlg::kTemplateId); }, uiLib::kIdOk)
        .waitsFor("the folder tree is closed",
                  [] { return driven::dialog(CChannelFoldersMiniDlg::kTemplateId) == nullptr; });
    size_t windowsBeforeLeaving = 99;
    person.does("counts the channel windows",
                [&] { windowsBeforeLeaving = reading::channelWindowCount(person.mainWindow()); });
    const std::string config = confirmsAndLeaves(program, person);
    ASSERT_FALSE(person.failed()) << shownTree;
    EXPECT_EQ(windowsBeforeLeaving, 0u);
    EXPECT_NE(config.find(std::string("AutoOpenChannelFoldersAtStartup=") + kStartFolder), std::string::npos) << config;

    const driven::StartedAgain again = driven::startAgain(program, tree);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, tree));
    EXPECT_EQ(again.channelWindows, "Alpha\n") << again.output;
}

// The Display page offers no side bar, which the program does not have;
// a side bar switch already stored stays through OK. Each of its choices
// has room for its longest entry.
TEST(DisplayOptionsAsAPersonSeesThem, NoSideBarIsOfferedAndItsStoredSwitchStays) {
    driven::DrivenProgram program;
    program.prepareProfile("[SideBar]\nShowSideBar=1\nWrapSideBarText=1\n");

    driven::Person person;
    person.choosesCommand(CMainFrame::kCmdOptions)
        .waitsFor("the options sheet is open", [] { return optionsSheet() != nullptr; })
        .does("clicks the Display tab", [] { driven::clickTab(optionsSheet(), "Display"); })
        .waitsFor("the Display page is shown without the side bar's switch and button",
                  [] {
                      QWidget* sheet = optionsSheet();
                      if (!sheet || driven::shownTab(sheet) != "Display") return false;
                      QWidget* page = driven::control(sheet, CDisplayPropPage::kVisualStyle);
                      if (!page || !page->isVisible()) return false;
                      for (int32_t id : {CDisplayPropPage::kShowSideBar, CDisplayPropPage::kSideBarOptions}) {
                          QWidget* w = driven::control(sheet, id);
                          if (w && w->isVisible()) throw std::runtime_error("a side bar control is shown");
                      }
                      return true;
                  })
        .takesScreenshot(optionsSheet, "options", "display-without-side-bar")
        .waitsFor("every choice of the Display page reads whole, the content's presentation too", [] {
            QWidget* page = driven::control(optionsSheet(), CDisplayPropPage::kVisualStyle)->parentWidget();
            std::string cut;
            for (QComboBox* box : page->findChildren<QComboBox*>())
                if (box->isVisible() && box->width() < box->sizeHint().width())
                    cut += " \"" + box->currentText().toStdString() + "\"";
            if (!cut.empty()) throw std::runtime_error("cut:" + cut);
            return true;
        });
    const std::string config = confirmsAndLeaves(program, person);
    ASSERT_FALSE(person.failed());
    EXPECT_NE(config.find("ShowSideBar=1"), std::string::npos) << config;
    EXPECT_NE(config.find("WrapSideBarText=1"), std::string::npos) << config;

    // The next start's own save keeps the switch too.
    const std::string tree = "My Channels\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
    const std::string again = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(again.find("ShowSideBar=1"), std::string::npos) << again;
}

}  // namespace
