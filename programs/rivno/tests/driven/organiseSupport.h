#pragma once
// What the channel organisation scenarios share: the Control Center's panes
// of the running program, its rows, its context menus and keys as a person
// uses them, feeds served from 127.0.0.1, and a request to the local HTTP
// interface from a thread of its own, as another program makes it.

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "programs/rivno/tests/driven/person.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace organise {

inline CWorkspaceBar* workspace(QMainWindow* window) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    return frame ? dynamic_cast<CWorkspaceBar*>(frame->workspaceBar()) : nullptr;
}

using driven::myChannels;

// Clicks the Control Center's tab.
inline void clickTab(QMainWindow* window, int tab) {
    CWorkspaceBar* bar = workspace(window);
    QTabBar* tabs = bar && bar->tabWindow() ? bar->tabWindow()->tabBar() : nullptr;
    if (!tabs || tab >= tabs->count()) throw std::runtime_error("no such Control Center tab");
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(tab).center());
}

// The tree row that shows the text, or null.
inline QTreeWidgetItem* rowOf(QTreeWidget* tree, const QString& text) {
    if (!tree) return nullptr;
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchContains | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// The image My Channels gives the channel's first row; -1 without a row.
inline int channelImage(CControlCenterMyChannelsWnd* pane, channels::Channel* channel) {
    if (!pane || !channel) return -1;
    const auto rows = pane->manager().channelItems(channel);
    return rows.empty() ? -1 : pane->itemImage(*rows.begin());
}

// Clicks the row (selecting it, with the focus in the tree).
inline void clickRow(QTreeWidget* tree, QTreeWidgetItem* row) {
    if (!tree || !row) throw std::runtime_error("no such row");
    tree->scrollToItem(row);
    const QPoint at = tree->visualItemRect(row).center();
    tree->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Makes the row the selected one as a person does: a click when another
// is selected, only the focus when it is already (a click on the selected
// row opens its channel in one-click mode).
inline void selectRow(QTreeWidget* tree, QTreeWidgetItem* row) {
    if (!tree || !row) throw std::runtime_error("no such row");
    if (tree->currentItem() != row) return clickRow(tree, row);
    tree->setFocus(Qt::MouseFocusReason);
}

// Notes whether the widget was sent a context menu event.
class ContextMenuSeen : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ContextMenu) seen = true;
        return false;
    }
};

// A right click on the row: the press selects it, and the window system's
// context menu event follows, as on the desktop (sent here when the click
// alone did not bring one). The menu runs its own loop, so the click comes
// from a timer of its own.
inline void rightClickRow(QTreeWidget* tree, QTreeWidgetItem* row) {
    if (!tree || !row) throw std::runtime_error("no such row");
    tree->scrollToItem(row);
    const QPoint at = tree->visualItemRect(row).center();
    QPointer<QWidget> viewport(tree->viewport());
    QTimer::singleShot(0, [viewport, at] {
        if (!viewport) return;
        ContextMenuSeen watch;
        viewport->installEventFilter(&watch);
        QTest::mouseClick(viewport.data(), Qt::RightButton, Qt::NoModifier, at);
        if (viewport) viewport->removeEventFilter(&watch);
        if (!viewport || watch.seen) return;
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport.data(), &event);
    });
}

// The open context menu's item for the command, or null.
inline QAction* popupItem(uint32_t command) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->data().toUInt() == command) return action;
    return nullptr;
}

// Clicks the open context menu's item, from a timer of its own (the
// command may open a modal window).
inline void clickPopupItem(uint32_t command) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* action = popupItem(command);
    if (!menu || !action) throw std::runtime_error("the context menu has no item " + std::to_string(command));
    if (!action->isEnabled()) throw std::runtime_error("the item " + std::to_string(command) + " is disabled");
    QPointer<QMenu> target(menu);
    const QPoint at = menu->actionGeometry(action).center();
    QTimer::singleShot(0, [target, at] {
        if (target) QTest::mouseClick(target.data(), Qt::LeftButton, Qt::NoModifier, at);
    });
}

// A key pressed in the widget, from a timer of its own.
inline void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (!widget) throw std::runtime_error("nothing to type into");
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, [target, key, modifiers] {
        if (target) QTest::keyClick(target.data(), key, modifiers);
    });
}

// The open message box, or null.
inline QMessageBox* messageBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// The running engine's channel of the feed URL, or null.
inline channels::Channel* channelOf(const std::string& url) {
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    if (!manager) return nullptr;
    channels::ChannelSet found;
    manager->findChannelsByUrl(url, &found);
    return found.empty() ? nullptr : *found.begin();
}

// The visible window of the channel, or null.
inline CChannelMdiChildWnd* channelWindowOf(channels::Channel* channel) {
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* window = dynamic_cast<CChannelMdiChildWnd*>(widget))
            if (channel && window->getChannel() == channel && window->isVisible()) return window;
    return nullptr;
}

// The items the archive file holds for the channel id, read as another
// program does; -1 when it cannot be read.
inline int64_t archivedItemsOf(const std::string& archive, uint32_t channelId) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(archive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM item WHERE parent_id = ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, channelId);
            if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

}  // namespace organise
