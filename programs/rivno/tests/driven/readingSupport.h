#pragma once
// What the reading scenarios share: feeds and pages served from 127.0.0.1,
// the channel windows, panes and dialogs a person looks at, and the few
// gestures the person needs beyond person.h (a double click or Enter on a
// row, a tool bar button, an entry of a drop-down list, a hint's button).

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelItemView.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/widgets/browserToolbar.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "programs/rivno/tests/driven/person.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace reading {

// An RSS feed of the items first..last, titled "<title> item <n>", each
// linking to its own page on the server at base.
inline std::string feed(const std::string& title, const std::string& base, int last) {
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title><link>" +
                       base + "/</link><description>d</description>";
    for (int i = last; i >= 1; --i) {
        const std::string n = std::to_string(i);
        body += "<item><title>" + title + " item " + n + "</title><link>" + base + "/" + title + "/" + n +
                "</link><guid>" + title + "-" + n + "</guid><description>Text of " + title + " item " + n +
                "</description></item>";
    }
    return body + "</channel></rss>";
}

// The close button on the tab of the window titled so, or null.
inline QWidget* tabCloseButton(QMainWindow* window, const QString& title) {
    QMdiArea* area = window ? window->findChild<QMdiArea*>() : nullptr;
    QTabBar* bar = area ? area->findChild<QTabBar*>() : nullptr;
    if (!bar) return nullptr;
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabText(i) != title) continue;
        for (QTabBar::ButtonPosition side : {QTabBar::RightSide, QTabBar::LeftSide})
            if (QWidget* button = bar->tabButton(i, side); button && button->isVisible()) return button;
    }
    return nullptr;
}

// The web page an item links to.
inline std::string itemPage(const std::string& title, const std::string& n) {
    return "<html><head><title>" + title + " page " + n + "</title></head><body><h1>" + title + " item page " + n +
           "</h1><p>The whole story of " + title + " item " + n + ".</p></body></html>";
}

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

inline CMainFrame* frameOf(QMainWindow* window) { return dynamic_cast<CMainFrame*>(window); }

using driven::myChannels;

// The open channel window titled with the channel's name, or null.
inline CChannelMdiChildWnd* channelWindow(QMainWindow* window, const std::string& title) {
    if (!window) return nullptr;
    for (CChannelMdiChildWnd* w : window->findChildren<CChannelMdiChildWnd*>())
        if (w->getTitle() == title && w->summaryView() && w->itemView()) return w;
    return nullptr;
}

inline size_t channelWindowCount(QMainWindow* window) {
    return window ? window->findChildren<CChannelMdiChildWnd*>().size() : 0;
}

// The button of the summary view's tool bar.
inline QWidget* toolbarButton(CChannelMdiChildWnd* window, int32_t id) {
    if (!window || !window->summaryView()) return nullptr;
    CBrowserToolbar* bar = window->summaryView()->toolbar();
    QAction* action = bar ? bar->findButton(id) : nullptr;
    return action ? bar->widgetForAction(action) : nullptr;
}

// The HTML of the page the first visible page view inside the window
// shows, as of its last answer (asked again on each call).
inline std::string pageHtml(QWidget* within) {
    static std::map<QWebEngineView*, std::string> htmls;
    const std::vector<QWebEngineView*> views = driven::pageViews(within);
    if (views.empty()) return std::string();
    QWebEngineView* view = views.front();
    // A QObject guard: the answer may come while the view is being
    // destroyed (its page goes with it), when it is no longer a view.
    QPointer<QObject> guard(view);
    view->page()->toHtml([guard, view](const QString& html) {
        if (guard) htmls[view] = html.toStdString();
    });
    auto found = htmls.find(view);
    return found == htmls.end() ? std::string() : found->second;
}

// The address the first visible page view inside the window shows.
inline std::string pageUrl(QWidget* within) {
    const std::vector<QWebEngineView*> views = driven::pageViews(within);
    return views.empty() ? std::string() : views.front()->url().toString().toStdString();
}

// Double-clicks the row of the item view that shows the text, as a person
// opening it does (the row is clicked first, as a hand does).
inline driven::Person& doubleClicksRow(driven::Person& person, const std::string& what,
                                       std::function<QAbstractItemView*()> view, const QString& text) {
    auto at = std::make_shared<QPoint>(-1, -1);
    person.waitsFor(what + ": the row is shown", [view, text, at] {
        QAbstractItemView* v = view();
        if (!v || !v->isVisible()) return false;
        *at = driven::rowCentre(v, text);
        return at->x() >= 0;
    });
    return person.does(what, [view, at] {
        QAbstractItemView* v = view();
        if (!v) throw std::runtime_error("the list is gone");
        // The events of a hand's double click: QTest's double click alone
        // is the second press without the first.
        QWidget* port = v->viewport();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, *at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, *at);
        QTest::mouseDClick(port, Qt::LeftButton, Qt::NoModifier, *at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, *at);
    });
}

// Clicks the button of the window's summary tool bar; one that the bar's
// width hides is reached through the bar's extension button, as a person
// does.
inline driven::Person& clicksToolbarButton(driven::Person& person, const std::string& what,
                                           std::function<CChannelMdiChildWnd*()> window, int32_t id) {
    auto opened = std::make_shared<bool>(false);
    // Each click comes from a timer: a button's own loop (a modal dialog,
    // the extension's menu) must not hold up the person.
    auto post = [](QWidget* widget, QPoint at) {
        QPointer<QWidget> target(widget);
        QTimer::singleShot(0, [target, at] {
            if (target) QTest::mouseClick(target.data(), Qt::LeftButton, Qt::NoModifier, at);
        });
    };
    return person.waitsFor(
        what,
        [window, id, opened, post] {
            QWidget* button = toolbarButton(window(), id);
            if (!button || !button->isEnabled()) return false;
            if (button->isVisible()) {
                post(button, button->rect().center());
                return true;
            }
            CBrowserToolbar* bar = window()->summaryView()->toolbar();
            QAction* action = bar->findButton(id);
            // The extension's menu lists the buttons the bar has no room for.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                const QRect at = menu->actionGeometry(action);
                if (!menu->actions().contains(action) || !at.isValid()) return false;
                post(menu, at.center());
                return true;
            }
            auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            if (more && more->isVisible() && !*opened) {
                *opened = true;
                post(more, more->rect().center());
            }
            return false;
        },
        std::chrono::seconds(30));
}

// Clicks the row that shows the text (unless it is the selected row
// already: a click on that one starts its rename, and Enter then ends the
// rename), then presses Enter on the list.
inline driven::Person& pressesEnterOnRow(driven::Person& person, const std::string& what,
                                         std::function<QAbstractItemView*()> view, const QString& text) {
    auto at = std::make_shared<QPoint>(-1, -1);
    person.waitsFor(what + ": the row is shown", [view, text, at] {
        QAbstractItemView* v = view();
        if (!v || !v->isVisible()) return false;
        *at = driven::rowCentre(v, text);
        return at->x() >= 0;
    });
    return person.does(what, [view, at] {
        QAbstractItemView* v = view();
        if (!v) throw std::runtime_error("the list is gone");
        const QModelIndex row = v->indexAt(*at);
        const bool selected = row.isValid() && v->currentIndex() == row && v->selectionModel() &&
                              v->selectionModel()->isSelected(row);
        if (!selected) QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, *at);
        v->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(v, Qt::Key_Return);
    });
}

// Opens the drop-down list and clicks its entry whose text is given.
inline driven::Person& choosesEntry(driven::Person& person, const std::string& what, std::function<QComboBox*()> box,
                                    const QString& entry) {
    person.clicksWidget(what + ": opens the list", [box]() -> QWidget* { return box(); });
    auto at = std::make_shared<QPoint>(-1, -1);
    person.waitsFor(what + ": the entry is shown", [box, entry, at] {
        QComboBox* b = box();
        if (!b || !b->view() || !b->view()->isVisible()) return false;
        *at = driven::rowCentre(b->view(), entry);
        return at->x() >= 0;
    });
    // The list takes the entry under the pointer when the button is let go:
    // the pointer moves onto it first.
    person.waitsFor(what + ": points at the entry", [box, entry, at] {
        QComboBox* b = box();
        if (!b || !b->view()->isVisible()) return false;
        if (b->view()->currentIndex().data().toString() == entry) return true;
        QTest::mouseMove(b->view()->viewport(), *at);
        return false;
    });
    return person.does(what, [box, at] {
        QComboBox* b = box();
        if (!b) throw std::runtime_error("the list box is gone");
        QTest::mouseClick(b->view()->viewport(), Qt::LeftButton, Qt::NoModifier, *at);
    });
}

// Clicks the button of the hint (dialog 217) that is open: the one whose
// caption is given, or the first one shown.
inline driven::Person& answersHint(driven::Person& person, const std::string& what,
                                   const QString& caption = QString()) {
    person.waitsFor(what + ": the hint is shown", [] { return driven::dialog(CHintDlg::kTemplateId) != nullptr; });
    return person.clicksWidget(what, [caption]() -> QWidget* {
        QWidget* hint = driven::dialog(CHintDlg::kTemplateId);
        for (int32_t id : CHintDlg::kButtonIds) {
            auto* button = qobject_cast<QAbstractButton*>(driven::control(hint, id));
            if (button && button->isVisible() &&
                (caption.isEmpty() || button->text().remove(QLatin1Char('&')) == caption))
                return button;
        }
        return nullptr;
    });
}

// Clicks the entry of the pop-up menu that is open (the menu of a tool bar
// button, a context menu) whose text, without its mnemonic marker, is
// given.
inline driven::Person& choosesMenuEntry(driven::Person& person, const std::string& what, const QString& entry) {
    return person.waitsFor(what, [entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        for (QAction* action : menu->actions()) {
            if (action->text().remove(QLatin1Char('&')) != entry) continue;
            if (!action->isEnabled()) throw std::runtime_error("the menu entry is disabled");
            const QPoint at = menu->actionGeometry(action).center();
            QPointer<QMenu> target(menu);
            QTimer::singleShot(0, [target, at] {
                if (target) QTest::mouseClick(target.data(), Qt::LeftButton, Qt::NoModifier, at);
            });
            return true;
        }
        return false;
    });
}

inline QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Whether the open pop-up menu has the entry (its text without the
// mnemonic marker).
inline bool menuHolds(const QString& entry) {
    QMenu* menu = openMenu();
    if (!menu) return false;
    for (QAction* action : menu->actions())
        if (action->text().remove(QLatin1Char('&')) == entry) return true;
    return false;
}

// Opens the sub-menu of the open menu's entry, as the pointer resting on
// it does.
inline void openSubMenu(const QString& entry) {
    QMenu* menu = openMenu();
    if (!menu) throw std::runtime_error("no menu is open");
    for (QAction* action : menu->actions())
        if (action->text().remove(QLatin1Char('&')) == entry && action->menu()) {
            menu->setActiveAction(action);
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            return;
        }
    throw std::runtime_error("the menu has no sub-menu " + entry.toStdString());
}

// The output of a command line (the archive's sqlite3 queries).
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The URLs of the items read in the profile whose feed archive lies at the
// path (the per-user archive beside it), a line each, sorted.
inline std::string readItemUrls(const std::string& archivePath) {
    const std::string archive2 = archivePath.substr(0, archivePath.size() - 3) + "2.db";
    return commandOutput("sqlite3 '" + archive2 + "' \"ATTACH '" + archivePath +
                         "' AS a; SELECT i.item_url FROM viewed_items v JOIN a.item i "
                         "ON i.item_id = v.item_id ORDER BY i.item_url;\"");
}

// The URLs of the items marked new in the profile whose feed archive lies
// at the path, a line each, sorted: the marks the next start shows.
inline std::string newItemUrls(const std::string& archivePath) {
    const std::string archive2 = archivePath.substr(0, archivePath.size() - 3) + "2.db";
    return commandOutput("sqlite3 '" + archive2 + "' \"ATTACH '" + archivePath +
                         "' AS a; SELECT i.item_url FROM new_items n JOIN a.item i "
                         "ON i.item_id = n.item_id ORDER BY i.item_url;\"");
}

}  // namespace reading
