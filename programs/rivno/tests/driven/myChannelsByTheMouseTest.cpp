// My Channels by the mouse, as one-click mode (the standard) has it: one
// click opens a folder and opens a channel, a click on the selected channel
// renames nothing, and an edit closed by a click elsewhere keeps the name
// following the feed. The person drags a channel into another folder,
// copies it with Ctrl into a second one, drags it out of the tree, drags a
// folder into another, and uses the middle button as the standard mouse map
// has it: on a channel its Properties, Alt on its window's tab Properties
// too (the window stays), plain on the tab closes it. The channel file, the
// folder tree and the open folders stay for the next start.

#include "pellard/sheets/channelPropSheet.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "testing/loopbackHttpServer.h"

#include <QLineEdit>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace by_the_mouse {

using Server = testing_support::LoopbackHttpServer;
using organise::channelOf;
using organise::channelWindowOf;

constexpr const char* kNews = "3c9d2b71-5e08-4f6a-a1d4-7b2e9c0f3a11";
constexpr const char* kSport = "9e41f7c3-2a6d-4b85-8c0e-1d5a3f7b9e22";

// Mouse input as the window system delivers it, at a point of the widget.
QWindow* windowOf(QWidget* widget) { return widget->window()->windowHandle(); }
QPoint inWindow(QWidget* widget, QPoint at) { return windowOf(widget)->mapFromGlobal(widget->mapToGlobal(at)); }

void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {}) {
    QTest::mouseClick(windowOf(widget), button, keys, inWindow(widget, at));
}

// Press on the row's name, move past the drag distance and over the
// target, let go there.
void drag(QTreeWidget* tree, QTreeWidgetItem* row, QPoint to, Qt::KeyboardModifiers keys = {}) {
    if (!row) throw std::runtime_error("no row to drag");
    QWidget* viewport = tree->viewport();
    const QRect place = tree->visualItemRect(row);
    if (place.isEmpty()) throw std::runtime_error("the row to drag is not shown");
    const QPoint from(place.left() + 22, place.center().y());
    QTest::mousePress(windowOf(viewport), Qt::LeftButton, keys, inWindow(viewport, from));
    QTest::mouseMove(windowOf(viewport), inWindow(viewport, from + QPoint(0, QApplication::startDragDistance() + 3)));
    QTest::mouseMove(windowOf(viewport), inWindow(viewport, to));
    QTest::mouseRelease(windowOf(viewport), Qt::LeftButton, keys, inWindow(viewport, to));
}

// On a row's name, in the viewport's coordinates.
QPoint nameOf(QTreeWidget* tree, QTreeWidgetItem* row) {
    if (!row) throw std::runtime_error("no such row");
    const QRect place = tree->visualItemRect(row);
    return {place.left() + 22, place.center().y()};
}

QLineEdit* rowEditor(QTreeWidget* tree) {
    for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible()) return editor;
    return nullptr;
}

// The folder ids the channel's rows sit in.
std::set<std::string> shownIn(CControlCenterMyChannelsWnd* pane, channels::Channel* channel) {
    std::set<std::string> folders;
    for (QTreeWidgetItem* row : pane->manager().channelItems(channel))
        if (const auto* folder = pane->manager().getFolderItemInfo(row->parent()))
            folders.insert(folder->folder->getData().first);
    return folders;
}

QTreeWidgetItem* folderRow(CControlCenterMyChannelsWnd* pane, const char* id) {
    return pane->manager().getFolderItemByKey(id);
}

// The channel's row in the folder.
QTreeWidgetItem* rowIn(CControlCenterMyChannelsWnd* pane, channels::Channel* channel, const char* id) {
    for (QTreeWidgetItem* row : pane->manager().channelItems(channel))
        if (row->parent() == folderRow(pane, id)) return row;
    return nullptr;
}

CChannelPropSheet* propertySheet() { return dynamic_cast<CChannelPropSheet*>(QApplication::activeModalWidget()); }

// The tab of the window in its area's tab bar, or -1.
int tabOf(CChannelMdiChildWnd* window, QTabBar** bar) {
    *bar = window && window->area() ? window->area()->tabBar() : nullptr;
    if (!*bar) return -1;
    for (int i = 0; i < (*bar)->count(); ++i)
        if ((*bar)->tabText(i).contains(QStringLiteral("Daily"))) return i;
    return -1;
}

// The lines of a section of config.ini, without the header.
std::vector<std::string> sectionLines(const std::string& config, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(config);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + name + "]";
            continue;
        }
        if (inside && !line.empty()) lines.push_back(line);
    }
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The folders kept open: the numbered keys beside the folder tree's nodes.
std::set<std::string> keptOpen(const std::string& config) {
    std::set<std::string> open;
    for (const std::string& line : sectionLines(config, "Channel Folders"))
        if (line.rfind("Node-", 0) != 0 && line.find('=') != std::string::npos)
            open.insert(line.substr(line.find('=') + 1));
    return open;
}

TEST(MyChannelsByTheMouse, ClicksDragsAndTheMiddleButtonStay) {
    Server server([](const Server::Request& request) {
        const std::string title = request.target.find("evening") != std::string::npos ? "Evening" : "Daily";
        return Server::reply(200, "OK", driven::feedTitled(title, 2), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    program.prepareProfile("[Channel Folders]\nNode-0=ROOT:My Channels\nNode-0.0=" + std::string(kNews) +
                           ":News\nNode-0.1=" + kSport +
                           ":Sport\n"
                           // The standard mouse map, as the options page's Restore defaults
                           // writes it.
                           "[Mouse]\nMDI Tabs:Click=1\nMDI Tabs:Click-2=3\nMDI Tabs:Click-4=2\nMy Channels:Click=2\n"
                           "My Channels:Click-2=3\n");
    const std::string dailyUrl = server.url("/daily.xml");
    program.home().write("cfg/rivno/Channels/Daily.channel",
                         "[Config]\nRssChannelUrl=" + dailyUrl + "\n[Settings]\nChannelFolder-1=" + kNews + "\n");
    program.addChannel("Evening.channel", server.url("/evening.xml"));

    driven::Person person;
    QMainWindow* shown = nullptr;
    CControlCenterMyChannelsWnd* pane = nullptr;
    channels::Channel* daily = nullptr;
    QPointer<CChannelMdiChildWnd> dailyWindow;
    std::string dailyFile, left;
    // A click opens a closed folder (and would close an open one).
    const auto openByClick = [&](const char* id) {
        if (!folderRow(pane, id)->isExpanded()) click(pane->viewport(), nameOf(pane, folderRow(pane, id)));
    };
    const auto tabClick = [&](Qt::KeyboardModifiers keys) {
        QTabBar* bar = nullptr;
        const int tab = tabOf(dailyWindow, &bar);
        if (tab < 0) throw std::runtime_error("no tab of Daily's window");
        click(bar, bar->tabRect(tab).center(), Qt::MiddleButton, keys);
    };
    person
        .waitsFor("My Channels with News, Sport, Daily and Evening",
                  [&] {
                      shown = person.mainWindow();
                      pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
                      daily = channelOf(dailyUrl);
                      return pane && daily && folderRow(pane, kNews) && folderRow(pane, kSport) &&
                             rowIn(pane, daily, kNews) && organise::rowOf(pane, "Daily") &&
                             organise::rowOf(pane, "Evening");
                  })
        .does("clicks News once", [&] { click(pane->viewport(), nameOf(pane, folderRow(pane, kNews))); })
        .waitsFor("News open", [&] { return folderRow(pane, kNews)->isExpanded(); })
        .does("clicks Daily once",
              [&] {
                  dailyFile = daily->getChannelFilename().str();
                  click(pane->viewport(), nameOf(pane, rowIn(pane, daily, kNews)));
              })
        .waitsFor("Daily's window", [&] { return (dailyWindow = channelWindowOf(daily)) != nullptr; })
        .pauses(std::chrono::milliseconds(QApplication::doubleClickInterval() + 200))
        .does("clicks Daily, now selected, again",
              [&] { click(pane->viewport(), nameOf(pane, rowIn(pane, daily, kNews))); })
        .pauses(std::chrono::milliseconds(1500))
        .waitsFor("no editor on the row", [&] { return rowEditor(pane) == nullptr; })
        .does("presses F2 on Daily",
              [&] {
                  organise::selectRow(pane, rowIn(pane, daily, kNews));
                  organise::pressKey(pane, Qt::Key_F2);
              })
        .waitsFor("Daily in edit mode", [&] { return rowEditor(pane) && rowEditor(pane)->text() == "Daily"; })
        .does("clicks below the last row",
              [&] {
                  click(pane->viewport(), {20, pane->viewport()->height() - 6});
              })
        .waitsFor("the editor gone, Daily as before",
                  [&] { return !rowEditor(pane) && organise::rowOf(pane, "Daily"); })
        .does("drags Daily from News onto Sport",
              [&] { drag(pane, rowIn(pane, daily, kNews), nameOf(pane, folderRow(pane, kSport))); })
        .waitsFor("Daily in Sport only", [&] { return shownIn(pane, daily) == std::set<std::string>{kSport}; })
        .does("clicks Sport once where it is closed", [&] { openByClick(kSport); })
        .waitsFor("Sport open", [&] { return folderRow(pane, kSport)->isExpanded(); })
        .does(
            "drags Daily from Sport onto News with Ctrl held",
            [&] { drag(pane, rowIn(pane, daily, kSport), nameOf(pane, folderRow(pane, kNews)), Qt::ControlModifier); })
        .waitsFor("Daily in News and in Sport",
                  [&] {
                      return shownIn(pane, daily) == std::set<std::string>{kNews, kSport};
                  })
        .does("drags Daily from News out of the tree",
              [&] {
                  const QPoint out(pane->viewport()->width() + 60, nameOf(pane, rowIn(pane, daily, kNews)).y());
                  drag(pane, rowIn(pane, daily, kNews), out);
              })
        .waitsFor("Daily in Sport only again", [&] { return shownIn(pane, daily) == std::set<std::string>{kSport}; })
        .does("drags Sport onto News",
              [&] { drag(pane, folderRow(pane, kSport), nameOf(pane, folderRow(pane, kNews))); })
        .waitsFor("Sport inside News",
                  [&] {
                      QTreeWidgetItem* sport = folderRow(pane, kSport);
                      return sport && sport->parent() == folderRow(pane, kNews);
                  })
        .does("clicks News once where it is closed", [&] { openByClick(kNews); })
        .waitsFor("News open", [&] { return folderRow(pane, kNews)->isExpanded(); })
        .pauses(std::chrono::milliseconds(QApplication::doubleClickInterval() + 200))
        .does("clicks Sport once where it is closed", [&] { openByClick(kSport); })
        .waitsFor("Sport open", [&] { return folderRow(pane, kSport)->isExpanded(); })
        .does("middle-clicks Daily",
              [&] { click(pane->viewport(), nameOf(pane, rowIn(pane, daily, kSport)), Qt::MiddleButton); })
        .waitsFor("Daily's Properties", [] { return propertySheet() != nullptr; })
        .does("closes them with Escape", [] { QTest::keyClick(propertySheet(), Qt::Key_Escape); })
        .waitsFor("the Properties closed", [] { return propertySheet() == nullptr; })
        .does("Alt-middle-clicks the tab of Daily's window", [&] { tabClick(Qt::AltModifier); })
        .waitsFor("Daily's Properties over its window, which stays",
                  [&] { return propertySheet() != nullptr && dailyWindow && dailyWindow->isVisible(); })
        .does("closes them with Escape", [] { QTest::keyClick(propertySheet(), Qt::Key_Escape); })
        .waitsFor("the Properties closed, the window still there",
                  [&] { return propertySheet() == nullptr && dailyWindow && dailyWindow->isVisible(); })
        .does("middle-clicks the tab of Daily's window", [&] { tabClick(Qt::NoModifier); })
        .waitsFor("Daily's window closed", [&] { return !dailyWindow || !dailyWindow->isVisible(); })
        .does("notes the tree", [&] { left = driven::treeText(pane); })
        .leaves();

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person)));
    EXPECT_EQ(left, "My Channels\n  News\n    Sport\n      Daily\n  Evening\n");
    // Filed in Sport alone; the name still the feed's.
    const std::string stored = program.home().read("cfg/rivno/Channels/Daily.channel");
    EXPECT_TRUE(hasLine(sectionLines(stored, "Settings"), std::string("ChannelFolder-1=") + kSport)) << stored;
    EXPECT_EQ(stored.find(kNews), std::string::npos) << stored;
    const std::vector<std::string> config = sectionLines(stored, "Config");
    EXPECT_TRUE(std::none_of(config.begin(), config.end(), [](const std::string& line) {
        return line.rfind("PreferredDisplayName=", 0) == 0 && line != "PreferredDisplayName=";
    })) << stored;
    const std::string options = program.home().read("cfg/rivno/config.ini");
    const std::vector<std::string> folders = sectionLines(options, "Channel Folders");
    EXPECT_TRUE(hasLine(folders, std::string("Node-0.0.0=") + kSport + ":Sport")) << options;
    EXPECT_EQ(keptOpen(options), (std::set<std::string>{kNews, kSport})) << options;

    EXPECT_TRUE(driven::showsTheTreeAgain(driven::startAgain(program, left), left));
    // The second start opened them again: its exit kept them open.
    EXPECT_EQ(keptOpen(program.home().read("cfg/rivno/config.ini")), (std::set<std::string>{kNews, kSport}));
}

}  // namespace by_the_mouse
