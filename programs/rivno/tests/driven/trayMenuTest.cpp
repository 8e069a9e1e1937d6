// The tray menu as a person uses it: a channel chosen for quick access is
// listed in the menu of the tray icon with its items, each item with the
// state image of its reading state. Picking an item opens the channel's
// window on that item; once read, the menu shows it read; picking the
// channel brings the minimized main window back on the channel's window.
// What the next start reads: the item read, the channel in the menu.

#include "archive/item.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/trayMenuItemHandler.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/readingSupport.h"
#include "programs/rivno/tests/driven/sheetsSupport.h"
#include "programs/rivno/tests/driven/trayIconSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QAction>

#include <gtest/gtest.h>

namespace {

using Server = testing_support::LoopbackHttpServer;

// The state image the tray shows for the menu's entry of that text (0 read,
// 1 new, 2 not yet read), or -1 when the menu has no such item entry.
int stateImageOf(QMainWindow* window, const QString& text) {
    QMenu* menu = driven::openTrayMenu();
    CMainFrame* frame = reading::frameOf(window);
    if (!menu || !frame) return -1;
    for (QAction* action : menu->actions()) {
        if (action->text() != text) continue;
        auto* entry = dynamic_cast<FeedItemMenuItemHandler*>(
            frame->desktop().tray().handlerFor(action->property("commandId").toInt()));
        // The entry shows the image it says it does.
        if (!entry || action->icon().isNull()) return -1;
        return entry->stateImageIndex();
    }
    return -1;
}

std::string selectedTitle(QMainWindow* window) {
    CChannelMdiChildWnd* channel = reading::channelWindow(window, "Alpha");
    archive::Item* item = channel ? channel->itemView()->getSelectedItem() : nullptr;
    return item ? item->getTitle(true).text() : std::string();
}

TEST(TrayMenuAsAPersonUsesIt, OpensTheChannelAndItemsPickedAndKeepsTheirState) {
    driven::NotificationArea area;
    ASSERT_TRUE(area.isOpen()) << "no notification area could be made on this X server";
    Server server([](const Server::Request&) {
        return Server::reply(200, "OK", reading::feed("Alpha", "http://127.0.0.1:9", 3),
                             {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile();
    program.home().write("cfg/rivno/Channels/Alpha.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/alpha.xml") +
                             "\n[Desktop Settings]\nUseQuickAccessMenu=1\nUseQuickAccessSubMenus=0\n");

    driven::Person first;
    first
        .waitsFor("My Channels lists Alpha by its feed's title",
                  [&] { return driven::rowCentre(reading::myChannels(first.mainWindow()), "Alpha").x() >= 0; })
        .waitsFor("the tray icon is shown", [] { return driven::trayIconWindow() != nullptr; })
        // The menu lists what the channel holds as it opens: opened before
        // the first update has brought the items in, it never shows them.
        .waitsFor("Alpha's three items have come in", [] { return sheets_driven::indexHits("alpha") >= 3; });
    driven::opensTrayMenu(first)
        .waitsFor("the menu lists the channel's items, each new",
                  [&] {
                      for (const char* title : {"Alpha item 1", "Alpha item 2", "Alpha item 3"})
                          if (stateImageOf(first.mainWindow(), title) != 1) return false;
                      return true;
                  })
        .takesScreenshot([] { return driven::openTrayMenu(); }, "tray", "tray-menu-with-new-items");
    reading::choosesMenuEntry(first, "Alpha item 2 in the tray menu", "Alpha item 2")
        .waitsFor("Alpha's window opens with item 2 selected",
                  [&] { return selectedTitle(first.mainWindow()) == "Alpha item 2"; });
    // Opening the item reads it.
    reading::doubleClicksRow(
        first, "double-clicks Alpha item 2 in the item pane",
        [&]() -> QAbstractItemView* {
            CChannelMdiChildWnd* channel = reading::channelWindow(first.mainWindow(), "Alpha");
            return channel ? channel->itemView()->list() : nullptr;
        },
        "Alpha item 2");
    driven::opensTrayMenu(first).waitsFor("item 2 shows as read, item 3 not", [&] {
        return stateImageOf(first.mainWindow(), "Alpha item 2") == 0 &&
               stateImageOf(first.mainWindow(), "Alpha item 3") > 0;
    });
    first.does("closes the menu and minimizes the main window", [&] {
        driven::openTrayMenu()->close();
        first.mainWindow()->showMinimized();
    });
    driven::opensTrayMenu(first);
    reading::choosesMenuEntry(first, "the channel Alpha in the tray menu", "Alpha")
        .waitsFor("the main window is back with Alpha's window the active one",
                  [&] {
                      QMainWindow* window = first.mainWindow();
                      CChannelMdiChildWnd* channel = reading::channelWindow(window, "Alpha");
                      return channel && !window->isMinimized() &&
                             reading::frameOf(window)->mdiArea()->activeSubWindow() == channel;
                  })
        .leaves();
    EXPECT_EQ(program.run(first), 0);
    ASSERT_FALSE(first.failed()) << first.failure() << "\n" << program.log();

    EXPECT_EQ(program.log().find("but nothing runs it"), std::string::npos);

    // The program is gone (its page engine starts once a process): the
    // next start reads the item as read from the archive, and the channel
    // is still in the tray menu.
    const std::string archive = program.archivePath();
    const std::string archive2 = archive.substr(0, archive.size() - 3) + "2.db";
    const std::string read = reading::commandOutput("sqlite3 '" + archive2 + "' \"ATTACH '" + archive +
                                                    "' AS a; SELECT i.item_url FROM viewed_items v JOIN a.item i "
                                                    "ON i.item_id = v.item_id ORDER BY i.item_url;\"");
    EXPECT_EQ(read, "http://127.0.0.1:9/Alpha/2\n");
    EXPECT_NE(program.home().read("cfg/rivno/Channels/Alpha.channel").find("UseQuickAccessMenu=1"),
              std::string::npos);
    // And the program starts on the profile again with the channel in its tree.
    const std::string tree = "My Channels\n  Alpha\n";
    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, tree), tree));
}

}  // namespace
