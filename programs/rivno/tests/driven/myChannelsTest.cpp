// My Channels as a person uses it: the program starts on a profile with a
// channel filed in a folder and a channel whose server answers 500; another
// program asks the local HTTP interface to subscribe a feed, the person goes
// through the new channel wizard, and the channel shows in My Channels; its
// unread count follows an update and the reading; the person opens it,
// deletes it from its context menu and confirms, and it is gone from the
// tree, its window, the channel manager and the archive. My Searches and the
// Plugins pane are shown on the way. Then Return, pressed out of habit on
// the questions before a deletion, deletes nothing: not a channel, not an
// empty folder, not what the folder dialog holds (its folders drawn as
// folders); deleting the folders of My Channels itself keeps My Channels,
// with every channel at its top, at once and at the next start.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelTree/controlCenterMySearchesWnd.h"
#include "pellard/channelTree/deleteFolderAndChannelsDlg.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/rssChannelParamsSubDialog.h"
#include "pellard/widgets/imageList.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "shared/basicOptions.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Server = testing_support::LoopbackHttpServer;
using organise::archivedItemsOf;
using organise::channelImage;
using organise::channelOf;
using organise::channelWindowOf;
using organise::myChannels;
using organise::rowOf;
using Images = ChannelsTreeCtrlManager;

// Both ids appear in the Node lines written to config.ini, and this one also in Daily.channel. At
// the end the test searches config.ini for each as a plain substring, so neither may occur there
// for another reason.
constexpr const char* kNewsFolder = "0b6f1e52-3c1d-4a53-9f0e-5f1c2a7d4e01";
constexpr const char* kOldFolder = "5d2a8c41-7e3b-4f09-b6d1-2c9e4a7f1b03";
// The same number as the context menu's Delete item, which the steps look up as the literal 33048;
// change them together.
constexpr uint32_t kDeleteCommand = 33048;

channels::ChannelManager* myChannelsChannelManager() { return feedEngine::FeedEngine::instance().getChannelManager(); }

// Null when there is no wizard and also when it is hidden, so a later comparison with nullptr
// means closed or put away. Look-ups made while a page changes must allow for null.
CNewChannelWizard* myChannelsWizard() {
    CNewChannelWizard* current = CNewChannelWizard::getCurrent();
    return current && current->isVisible() ? current : nullptr;
}

// The wizard shows the page, and its Next (or, last, Finish) can be pressed.
bool wizardOnPage(int index, int32_t button) {
    // Taken once, so that the page index and the button are asked of the same wizard. The index
    // counts from 0, and a missing button reads as not ready rather than being dereferenced, which
    // lets a wait simply ask again.
    CNewChannelWizard* w = myChannelsWizard();
    return w && w->GetActiveIndex() == index && w->button(button) && w->button(button)->isEnabled();
}

// The chain of steps is built first and carried out by program.run(person). While it is built,
// pane, fresh and the wizard are still null, so the steps capture by reference and look widgets up
// when they run; a value taken during building would be stale.
TEST(MyChannelsAsAPersonOrganisesThem, SubscribedCountedReadAndDeleted) {
    // Atomic because the server's handler reads it while a step of the scenario raises it,
    // whichever thread the handler runs on.
    std::atomic<int> freshItems{2};
    // Stands between freshItems and program on purpose: destruction runs in reverse, so the server
    // outlives the program that fetches from it, and the counter outlives the handler that reads
    // it.
    Server server([&](const Server::Request& request) {
        if (request.target == "/broken.xml") return Server::reply(500, "Internal Server Error", "down");
        // Any address other than /broken.xml and /fresh.xml gets the Daily feed with 3 items, the
        // number the archive is expected to hold for Daily at the end.
        const bool fresh = request.target == "/fresh.xml";
        return Server::reply(200, "OK", driven::feedTitled(fresh ? "Fresh" : "Daily", fresh ? freshItems.load() : 3),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // The unread option has to stay ahead of [Channel Folders], since a key belongs to the last
    // header above it. In the Node keys the dotted number gives the place: 0.0 and 0.1 are the
    // first and second child of 0.
    program.prepareProfile(
        "ShowUnreadItemsInMyChannels=1\n"
        "[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" +
        std::string(kNewsFolder) + ":News\nNode-0.1=" + kOldFolder +
        ":Old\n"
        // An agent for My Searches; it matches none of the fresh channel's
        // items, so that channel shows its count.
        "[Search Agent 1]\nName=Daily watch\nQueryString=Daily\n");
    // ChannelFolder-1 refers to the folder by its id, not its name, and is what puts Daily under
    // News; the first waits check that parent.
    program.home().write("cfg/rivno/Channels/Daily.channel", "[Config]\nRssChannelUrl=" + server.url("/daily.xml") +
                                                                 "\n[Settings]\nChannelFolder-1=" + kNewsFolder + "\n");
    // Two failed updates before: the next failure puts it in error mode.
    program.home().write("cfg/rivno/Channels/Broken.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/broken.xml") +
                             "\nPreferredDisplayName=Broken\n[State]\nNConsecutiveUpdateErrors=2\n");
    // One string serves the request, the comparison with the wizard's address field and the
    // channel look-up, so all three agree to the letter.
    const std::string freshUrl = server.url("/fresh.xml");

    driven::Person person;
    // These carry results from one step to later ones and to the checks after the run, so they
    // must live in the test's scope and not in a step's.
    QMainWindow* shown = nullptr;
    CControlCenterMyChannelsWnd* pane = nullptr;
    channels::Channel* fresh = nullptr;
    // Zero means not noted yet. The ids are copied out while the channels exist, because the
    // archive is examined after the program has ended.
    uint32_t freshId = 0, dailyId = 0;
    std::string freshFile, answer, left;
    // The Delete folder dialog's folders, as it draws them.
    std::string deleteDialogFolders;
    // Must be joined before the test returns: destroying a thread that is still joinable ends the
    // whole process. The join also makes it sound to read answer, which this thread writes.
    std::thread otherProgram;
    // The window itself: once the channel is gone the window no longer
    // names it, so only the window shows whether it closed.
    QPointer<CChannelMdiChildWnd> freshWindow;
    // Yields the pane at the moment of the screenshot; passing the pointer itself would hand over
    // the null it holds while the steps are being listed.
    const auto paneOf = [&] { return static_cast<QWidget*>(pane); };
    person
        .waitsFor("the main window with My Channels",
                  [&] {
                      shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? myChannels(shown) : nullptr;
                      return pane != nullptr;
                  })
        .waitsFor("Daily in the News folder and Broken in error mode",
                  [&] {
                      QTreeWidgetItem* daily = rowOf(pane, "Daily");
                      QTreeWidgetItem* broken = rowOf(pane, "Broken");
                      // Only the start of the folder's text is compared, so anything shown after
                      // the name does not matter.
                      if (!daily || !broken || !daily->parent() || !daily->parent()->text(0).startsWith("News"))
                          return false;
                      channels::Channel* brokenChannel = channelOf(server.url("/broken.xml"));
                      channels::Channel* dailyChannel = channelOf(server.url("/daily.xml"));
                      if (!dailyChannel) return false;
                      dailyId = dailyChannel->getLocalChannelId();
                      // kImageNone is what a channel without unread items shows, so another image
                      // on Daily tells that its items have arrived. Broken needs its failed fetch
                      // to have been counted too, on top of the 2 errors in its file.
                      return channelImage(pane, brokenChannel) == Images::kImageError &&
                             channelImage(pane, dailyChannel) != Images::kImageNone;
                  })
        .does("expands every folder",
              [&] {
                  // An empty text is contained in every row's text, and the recursive flag takes
                  // the search below the top level, so this returns all rows.
                  for (QTreeWidgetItem* row : pane->findItems("", Qt::MatchContains | Qt::MatchRecursive))
                      row->setExpanded(true);
              })
        .does("asks the local interface to subscribe a feed, as another program does",
              [&] {
                  shared::BasicOptions* general = feedEngine::FeedEngine::instance().getGeneralOptions();
                  const std::string target = "/channels/subscribe?token=" + general->getInternalApiToken() + "&url=" +
                                             QUrl::toPercentEncoding(QString::fromStdString(freshUrl)).toStdString();
                  const int port = program.interfacePort();
                  // Runs beside the steps so that this one returns at once and the next can work
                  // the wizard while the request may still be waiting. port and target are copied
                  // because they end with this step; answer belongs to the test and is filled by
                  // reference.
                  otherProgram = std::thread([&answer, port, target] { answer = driven::localGet(port, target); });
              })
        .waitsFor("the new channel wizard on the feed's address",
                  [&] {
                      // Without a wizard, or if the control is no line edit, url is null and the
                      // wait carries on.
                      auto* url = myChannelsWizard()
                                      ? qobject_cast<QLineEdit*>(myChannelsWizard()->newChannelPage().GetDlgItem(
                                            CRssChannelParamsSubDialog::kIdUrl))
                                      : nullptr;
                      return url && url->text().toStdString() == freshUrl && wizardOnPage(0, kIdWizNext);
                  })
        .takesScreenshot([] { return static_cast<QWidget*>(myChannelsWizard()); }, "channelTree", "subscribe-wizard");
    // The address page fetches the feed; then Details, Configuration and
    // Advanced are left as they are.
    for (int page = 0; page < 4; ++page) {
        // Page 0 was already awaited above. For the others the wait keeps a second Next from
        // landing on the page just left; page is captured by value, as the loop is over before the
        // step runs. Index 1 is called "wizard page 2" in the step's name.
        if (page > 0)
            person.waitsFor("wizard page " + std::to_string(page + 1),
                            [page] { return wizardOnPage(page, kIdWizNext); });
        person.clicksWidget("Next", [] {
            return myChannelsWizard() ? static_cast<QWidget*>(myChannelsWizard()->button(kIdWizNext)) : nullptr;
        });
    }
    person
        .waitsFor("the confirmation page",
                  [] {
                      // Compares the page object rather than an index, so the check holds only on
                      // the confirmation page itself, with Finish ready to be pressed.
                      return myChannelsWizard() &&
                             myChannelsWizard()->GetActivePage() == &myChannelsWizard()->confirmPage() &&
                             myChannelsWizard()->button(kIdWizFinish)->isEnabled();
                  })
        .clicksWidget("Finish",
                      [] {
                          return myChannelsWizard() ? static_cast<QWidget*>(myChannelsWizard()->button(kIdWizFinish))
                                                    : nullptr;
                      })
        .waitsFor("Fresh in My Channels with its 2 unread items",
                  [&] {
                      fresh = channelOf(freshUrl);
                      // A count is drawn as the image that many places after kImageSearchMatch: 2
                      // unread items give kImageSearchMatch + 2, and 4 after the update give + 4.
                      return myChannelsWizard() == nullptr && rowOf(pane, "Fresh") &&
                             channelImage(pane, fresh) == Images::kImageSearchMatch + 2;
                  })
        .takesScreenshot(paneOf, "channelTree", "my-channels-folders-counts-error")
        .does("the feed has two more items; updates Fresh with Ctrl+Shift+Enter",
              [&] {
                  // Raised before the key press, since the update fetches the feed anew. The feed
                  // then lists 4 items in all, and the next wait expects 4 unread, not 6: the 2
                  // known ones must not be counted again.
                  freshItems = 4;
                  organise::selectRow(pane, rowOf(pane, "Fresh"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
              })
        .waitsFor("4 unread items", [&] { return channelImage(pane, fresh) == Images::kImageSearchMatch + 4; })
        .does("opens Fresh with Enter", [&] { organise::pressKey(pane, Qt::Key_Return); })
        .waitsFor("the channel window of Fresh", [&] { return (freshWindow = channelWindowOf(fresh)) != nullptr; })
        .choosesCommand(32970)  // Edit > Mark all as read
        .waitsFor("no unread count on Fresh", [&] { return channelImage(pane, fresh) == Images::kImageNone; })
        .does("clicks the My Searches tab", [&] { organise::clickTab(shown, CWorkspaceBar::kMySearches); })
        .waitsFor("the agent in My Searches",
                  [&] { return rowOf(organise::workspace(shown)->getMySearchesPane(), "Daily watch") != nullptr; })
        .takesScreenshot([&] { return static_cast<QWidget*>(organise::workspace(shown)); }, "channelTree",
                         "my-searches")
        .does("clicks the Plugins tab", [&] { organise::clickTab(shown, CWorkspaceBar::kPlugins); })
        .waitsFor("the Plugins pane", [&] { return organise::workspace(shown)->getPluginsPane()->isVisible(); })
        // No plug-in is installed on the test machine: the pane is empty.
        .takesScreenshot([&] { return static_cast<QWidget*>(organise::workspace(shown)); }, "channelTree",
                         "plugins-pane")
        .does("goes back to My Channels", [&] { organise::clickTab(shown, CWorkspaceBar::kMyChannels); })
        .waitsFor("My Channels shown", [&] { return pane->isVisible() && rowOf(pane, "Fresh"); })
        .does("right-clicks Fresh",
              [&] {
                  // Id and file name are noted before Delete is chosen, as the channel object may
                  // not be read once it is deleted.
                  freshId = fresh->getLocalChannelId();
                  freshFile = fresh->getChannelFilename().str();
                  organise::rightClickRow(pane, rowOf(pane, "Fresh"));
              })
        .waitsFor("the context menu with Delete, Fresh's window still open",
                  [&] { return organise::popupItem(33048) != nullptr && freshWindow && freshWindow->isVisible(); })
        .does("chooses Delete", [] { organise::clickPopupItem(33048); })
        .waitsFor("the question whether to delete Fresh",
                  [] { return organise::messageBox() && organise::messageBox()->button(QMessageBox::Ok); })
        .does("answers OK", [] { organise::messageBox()->button(QMessageBox::Ok)->click(); })
        .waitsFor("Fresh gone from My Channels, its window and the channel manager",
                  [&] {
                      // The window counts as closed whether it was destroyed, which empties the
                      // QPointer, or only hidden. From here on fresh serves as a bare pointer to
                      // ask the manager about; the test reads nothing through it.
                      return rowOf(pane, "Fresh") == nullptr && (!freshWindow || !freshWindow->isVisible()) &&
                             channelOf(freshUrl) == nullptr && !myChannelsChannelManager()->isValidChannel(fresh);
                  })
        .takesScreenshot(paneOf, "channelTree", "my-channels-after-delete")
        .does("selects Daily", [&] { organise::selectRow(pane, rowOf(pane, "Daily")); })
        .choosesCommand(kDeleteCommand)
        .waitsFor("the question whether to delete Daily", [] { return organise::messageBox() != nullptr; })
        .does("presses Return", [] { organise::pressKey(organise::messageBox(), Qt::Key_Return); })
        .waitsFor(
            "the question gone, Daily kept",
            [&] { return !organise::messageBox() && rowOf(pane, "Daily") && channelOf(server.url("/daily.xml")); })
        .does("selects the empty folder Old", [&] { organise::selectRow(pane, rowOf(pane, "Old")); })
        .choosesCommand(kDeleteCommand)
        .waitsFor("the question whether to delete Old", [] { return organise::messageBox() != nullptr; })
        .does("presses Return", [] { organise::pressKey(organise::messageBox(), Qt::Key_Return); })
        .waitsFor("the question gone, Old kept", [&] { return !organise::messageBox() && rowOf(pane, "Old"); })
        .does("selects My Channels", [&] { organise::selectRow(pane, pane->topLevelItem(0)); })
        .choosesCommand(kDeleteCommand)
        .waitsFor("the Delete folder dialog with the folders ticked",
                  [] {
                      auto* box = qobject_cast<QAbstractButton*>(
                          driven::control(driven::dialog(CDeleteFolderAndChannelsDlg::kDialogId),
                                          CDeleteFolderAndChannelsDlg::kIdDeleteFolders));
                      return box && box->isChecked();
                  })
        .does("looks at the dialog's folders",
              [&] {
                  auto* folders = qobject_cast<QTreeWidget*>(driven::control(
                      driven::dialog(CDeleteFolderAndChannelsDlg::kDialogId), CDeleteFolderAndChannelsDlg::kIdFolders));
                  uiLib::ImageList strip;
                  strip.load(513, 513, 514, 0xFF00FF, 16, 16);
                  // Both pictures are brought to one pixel format because QImage's comparison also
                  // looks at the format; the same drawing in two formats could otherwise differ.
                  const QImage folder =
                      strip.image(Images::kImageClosedFolder).toImage().convertToFormat(QImage::Format_ARGB32);
                  // Visits parents before their children, which gives the order "My Channels,
                  // News, Old" checked after the run. A row with another icon adds " (not a
                  // folder)" and so fails that check by name.
                  for (QTreeWidgetItemIterator it(folders); *it; ++it) {
                      const bool drawn =
                          (*it)->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) == folder;
                      deleteDialogFolders += (*it)->text(0).toStdString() + (drawn ? "\n" : " (not a folder)\n");
                  }
              })
        .clicks(
            "OK", [] { return driven::dialog(CDeleteFolderAndChannelsDlg::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the question whether to delete the selected items", [] { return organise::messageBox() != nullptr; })
        .does("presses Return", [] { organise::pressKey(organise::messageBox(), Qt::Key_Return); })
        .waitsFor("the question gone, the dialog still open, News kept",
                  [&] {
                      // Return must dismiss the question alone. The dialog has to remain, because
                      // the next step presses its OK a second time to reach the question again.
                      return !organise::messageBox() && driven::dialog(CDeleteFolderAndChannelsDlg::kDialogId) &&
                             rowOf(pane, "News");
                  })
        .clicks(
            "OK", [] { return driven::dialog(CDeleteFolderAndChannelsDlg::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the question again",
                  [] { return organise::messageBox() && organise::messageBox()->button(QMessageBox::Ok); })
        .does("answers OK", [] { organise::messageBox()->button(QMessageBox::Ok)->click(); })
        .waitsFor("My Channels kept, its folders gone, Daily and Broken at its top",
                  [&] {
                      QTreeWidgetItem* root = pane->topLevelItem(0);
                      // Looked up afresh, since Daily has to have moved: its parent must now be
                      // the root row instead of News.
                      QTreeWidgetItem* daily = rowOf(pane, "Daily");
                      return !driven::dialog(CDeleteFolderAndChannelsDlg::kDialogId) && root && !rowOf(pane, "News") &&
                             !rowOf(pane, "Old") && daily && daily->parent() == root && rowOf(pane, "Broken");
                  })
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .waitsFor("the Edit menu's Mark all as read by the selection's words",
                  [&] {
                      // Finds the item by the command number in its data, not by its words,
                      // because the words are what is being checked. Only the menus' direct items
                      // are searched, and entries without a number read as 0 and never match.
                      for (QAction* menu : shown->menuBar()->actions())
                          if (menu->menu())
                              for (QAction* item : menu->menu()->actions())
                                  if (item->data().toUInt() == 32970) return item->text() == "Mark &all as read";
                      return false;
                  })
        .leaves();

    const int exitCode = program.run(person);
    // Comes before the checks, because an ASSERT that fails returns from the test at once and
    // would leave the thread unjoined.
    if (otherProgram.joinable()) otherProgram.join();
    EXPECT_FALSE(person.failed()) << person.failure();
    EXPECT_TRUE(person.finished()) << person.failure();
    EXPECT_EQ(exitCode, 0);
    // rfind with position 0 can match only at the very start, so this tests the status line's
    // beginning without searching the rest of the answer.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    // The deleted channel's items left the archive; the others' stayed.
    ASSERT_NE(freshId, 0u);
    EXPECT_EQ(archivedItemsOf(program.archivePath(), freshId), 0);
    EXPECT_EQ(archivedItemsOf(program.archivePath(), dailyId), 3);
    // Its file stays until the next start, flagged.
    std::ifstream file(freshFile);
    // A file that cannot be opened gives an empty text, so the check below fails and prints the
    // path.
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find("IsDeleted=1"), std::string::npos) << freshFile << "\n" << stored;

    // Each drawn as My Channels draws a closed folder.
    EXPECT_EQ(deleteDialogFolders, "My Channels\nNews\nOld\n");
    // The folder tree holds My Channels alone; Daily is filed nowhere.
    EXPECT_EQ(left, "My Channels\n  Broken\n  Daily\n");
    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_EQ(config.find(kNewsFolder), std::string::npos) << config;
    EXPECT_EQ(config.find(kOldFolder), std::string::npos) << config;
    const std::string daily = program.home().read("cfg/rivno/Channels/Daily.channel");
    // Searches for the key without its number, so that a filing left under any number is caught,
    // not just the ChannelFolder-1 written at the start.
    EXPECT_EQ(daily.find("ChannelFolder-"), std::string::npos) << daily;
    // Kept last because it starts the program again on the same profile, after which the files
    // checked above may have changed.
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

}  // namespace
