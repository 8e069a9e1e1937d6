// Feed addresses changed by permanent redirects, put back by the person:
// three channels' servers answer 301 with a new address, the program follows
// and, at the third, asks in the restore dialog whether to put the old
// addresses back. A click on a row's box ticks it and shows its previous
// and current address; a second click unticks it. The person ticks one
// channel with Space and presses OK;
// its file holds the old address after the stop, the others keep the new
// one, and the next start shows the same tree.

#include "pellard/channelTree/restoreChangedFeedUrlsDlg.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"
#include "uiLib/dialogTemplate.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace restore_feed_urls {

using Server = testing_support::LoopbackHttpServer;
using organise::rowOf;
using Dialog = CRestoreChangedFeedUrlsDlg;

QTreeWidget* restoreList() {
    QWidget* dialog = driven::dialog(Dialog::kDialogId);
    return dialog ? qobject_cast<QTreeWidget*>(driven::control(dialog, Dialog::kIdTree)) : nullptr;
}

// The text of the dialog's address box.
std::string addressShown(int32_t id) {
    auto* box = qobject_cast<QLineEdit*>(driven::control(driven::dialog(Dialog::kDialogId), id));
    return box ? box->text().toStdString() : std::string();
}

// A click on the row's check box, at the left of its row.
void clickBox(QTreeWidget* list, QTreeWidgetItem* row) {
    if (!list || !row) throw std::runtime_error("no such row");
    const QRect at = list->visualItemRect(row);
    list->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(at.left() + 10, at.center().y()));
}

TEST(RestoringChangedFeedUrls, TheRestoredAddressReachesTheChannelFile) {
    Server server([&](const Server::Request& request) {
        // /old-<n>.xml moved for good to /new-<n>.xml.
        if (request.target.rfind("/old-", 0) == 0)
            return Server::reply(301, "Moved Permanently", "moved",
                                 {{"Location", server.url("/new-" + request.target.substr(5))}});
        const std::string n = request.target.substr(5, 1);
        return Server::reply(200, "OK", driven::feedTitled("Moved" + n, 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    for (const char* n : {"1", "2", "3"})
        program.home().write(std::string("cfg/rivno/Channels/Moved") + n + ".channel",
                             "[Config]\nRssChannelUrl=" + server.url(std::string("/old-") + n + ".xml") +
                                 "\n[State]\nCreationTime=1700000000\n");

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    person
        .waitsFor("My Channels",
                  [&] {
                      QMainWindow* shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      return pane != nullptr;
                  })
        .waitsFor("the restore dialog with the three channels",
                  [] { return restoreList() && restoreList()->topLevelItemCount() == 3; })
        // A click on a row's box ticks it and shows its addresses; a second
        // click takes the tick off again.
        .does("clicks Moved1's box", [] { clickBox(restoreList(), rowOf(restoreList(), "Moved1")); })
        .waitsFor("Moved1 ticked, its previous and current address shown",
                  [&] {
                      QTreeWidgetItem* moved1 = rowOf(restoreList(), "Moved1");
                      return moved1 && moved1->checkState(0) == Qt::Checked &&
                             addressShown(Dialog::kIdPrevious) == server.url("/old-1.xml") &&
                             addressShown(Dialog::kIdCurrent) == server.url("/new-1.xml");
                  })
        .does("clicks Moved1's box again", [] { clickBox(restoreList(), rowOf(restoreList(), "Moved1")); })
        .waitsFor("Moved1 unticked", [] { return rowOf(restoreList(), "Moved1")->checkState(0) == Qt::Unchecked; })
        .does("selects Moved2 and ticks it with Space",
              [] {
                  QTreeWidget* list = restoreList();
                  QTreeWidgetItem* moved2 = rowOf(list, "Moved2");
                  if (!moved2) throw std::runtime_error("Moved2 is not listed");
                  organise::clickRow(list, moved2);
                  QTest::keyClick(list, Qt::Key_Space);
              })
        .waitsFor("Moved2 ticked, the others not",
                  [] {
                      QTreeWidget* list = restoreList();
                      for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
                          QTreeWidgetItem* row = list->topLevelItem(i);
                          if ((row->checkState(0) == Qt::Checked) != row->text(0).contains("Moved2")) return false;
                      }
                      return list != nullptr;
                  })
        .clicks(
            "OK", [] { return driven::dialog(Dialog::kDialogId); }, uiLib::kIdOk)
        .waitsFor("the dialog closed, the three channels in My Channels",
                  [&] {
                      return !driven::dialog(Dialog::kDialogId) && rowOf(pane, "Moved1") && rowOf(pane, "Moved2") &&
                             rowOf(pane, "Moved3");
                  })
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    for (const char* n : {"1", "2", "3"}) {
        const std::string stored = program.home().read(std::string("cfg/rivno/Channels/Moved") + n + ".channel");
        const std::string kept = std::string(n) == "2" ? "/old-" : "/new-";
        EXPECT_NE(stored.find("RssChannelUrl=" + server.url(kept + n + ".xml")), std::string::npos)
            << "Moved" << n << "\n" << stored;
    }

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
}

}  // namespace restore_feed_urls
