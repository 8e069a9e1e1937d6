#pragma once
// What the options, downloads and user tools scenarios share: the tabs of
// a property sheet, a double click on a row, the menu bar's menus and the
// menus that pop up from a right click, the save dialog, and plain HTTP
// requests to the program's local interface made off the GUI thread.

#include "pellard/channelWindow/channelItemView.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/person.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace driven {

// The tab bar of a property sheet, or null.
inline QTabBar* sheetTabs(QWidget* sheet) { return sheet ? sheet->findChild<QTabBar*>() : nullptr; }

// The index of the sheet's tab whose caption is the text (the mnemonic's
// ampersand aside), or -1.
inline int tabIndex(QWidget* sheet, const QString& caption) {
    QTabBar* tabs = sheetTabs(sheet);
    if (!tabs) return -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (QString(tabs->tabText(i)).remove('&') == caption) return i;
    return -1;
}

// Clicks the tab of the sheet as a person does, on the tab itself.
inline void clickTab(QWidget* sheet, const QString& caption) {
    QTabBar* tabs = sheetTabs(sheet);
    const int index = tabIndex(sheet, caption);
    if (tabs && index >= 0) QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(index).center());
}

// The caption of the tab shown.
inline QString shownTab(QWidget* sheet) {
    QTabBar* tabs = sheetTabs(sheet);
    return tabs ? QString(tabs->tabText(tabs->currentIndex())).remove('&') : QString();
}

// Double-clicks the row of the item view that shows the text.
inline bool doubleClickRow(QAbstractItemView* view, const QString& text) {
    const QPoint at = rowCentre(view, text);
    if (!view || at.x() < 0) return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

// Right-clicks the row (the context menu it opens runs its own loop, so
// this is for a does() step).
inline bool rightClickRow(QAbstractItemView* view, const QString& text) {
    const QPoint at = rowCentre(view, text);
    if (!view || at.x() < 0) return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    // The window system follows a right click with a context menu event,
    // which a synthetic click does not bring.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    return true;
}

// The menu that pops up on top, or null.
inline QMenu* poppedUpMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// The action of the menu whose text (ampersands aside) is the text.
inline QAction* menuAction(QMenu* menu, const QString& text) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (QString(action->text()).remove('&') == text) return action;
    return nullptr;
}

// Clicks the menu's item as a person does: on its place in the menu.
inline bool clickMenuItem(QMenu* menu, const QString& text) {
    QAction* action = menuAction(menu, text);
    if (!action || !action->isEnabled()) return false;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    return true;
}

// Clicks the window's button whose caption (ampersands aside) is the text.
inline bool clickButtonTitled(QWidget* window, const QString& caption) {
    if (!window) return false;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->isEnabled() && QString(button->text()).remove('&') == caption) {
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
            return true;
        }
    return false;
}

// The list of the channel window's item pane shown in the main window, or
// null.
inline QAbstractItemView* itemPaneList(QMainWindow* window) {
    auto* view = window ? window->findChild<CChannelItemView*>() : nullptr;
    return view && view->isVisible() ? view->list() : nullptr;
}

// Opens the menu bar's menu of the title (ampersands aside) by clicking it.
inline void openMenuTitled(QMainWindow* window, const QString& title) {
    QMenuBar* bar = window ? window->menuBar() : nullptr;
    if (!bar) return;
    for (QAction* action : bar->actions())
        if (QString(action->text()).remove('&') == title)
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(action).center());
}

// In the save dialog that the step before opened: types the path, (with an
// area) takes a picture of the dialog, clicks Save (again while the dialog
// stays open), and waits until the file is there and no dialog is open (the
// program's message after the save answered with OK).
inline Person& savesInTheFileDialog(Person& person, const std::string& path, const std::string& what,
                                    const std::string& area = std::string(), const std::string& name = std::string()) {
    person.waitsFor("the save dialog is open", [] { return qobject_cast<QFileDialog*>(modalWindow()); })
        .types(
            what, [] { return modalWindow()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); },
            QString::fromStdString(path));
    if (!area.empty()) person.takesScreenshot([] { return modalWindow(); }, area, name);
    const auto saveButton = [] {
        auto* dialog = qobject_cast<QFileDialog*>(modalWindow());
        auto* box = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
        return box ? static_cast<QWidget*>(box->button(QDialogButtonBox::Save)) : nullptr;
    };
    auto clickedAt = std::make_shared<std::chrono::steady_clock::time_point>();
    return person.clicksWidget("Save", saveButton)
        .waitsFor("the file is written and its dialog closed", [path, saveButton, clickedAt] {
            const auto now = std::chrono::steady_clock::now();
            if (*clickedAt == std::chrono::steady_clock::time_point()) *clickedAt = now;
            if (auto* box = qobject_cast<QMessageBox*>(modalWindow())) {
                box->button(QMessageBox::Ok)->click();
                return false;
            }
            // A dialog still open a while after the click on Save is
            // clicked again, as a person does; a popup over it (the file
            // name's completion list) would take the click for its own
            // closing, and is closed first.
            if (QWidget* list = QApplication::activePopupWidget()) {
                list->close();
                return false;
            }
            QWidget* save = saveButton();
            if (save && save->isEnabled() && now - *clickedAt > std::chrono::seconds(3)) {
                // From a timer: a question the save asks is a modal box of
                // its own, answered on the next ticks.
                QTimer::singleShot(0, [button = QPointer<QWidget>(save)] {
                    if (button) QTest::mouseClick(button.data(), Qt::LeftButton, Qt::NoModifier, button->rect().center());
                });
                *clickedAt = now;
                return false;
            }
            std::error_code ignored;
            return modalWindow() == nullptr && std::filesystem::exists(path, ignored);
        });
}

// The Open of the file chooser of that title as a person uses it: a click that comes to nothing is
// followed by another. On a loaded machine the chooser once stayed open
// after the click, the path in its field and its Open button enabled; a
// list of names that drops below the field would take a click too (the
// chooser lists the folders in the background). So a list that is down is
// closed with Escape, and Open is clicked again while the chooser is still
// there, a second apart; whatever else opens instead ends the step, and the
// next one finds out.
inline std::function<bool()> clicksOpenUntilTheChooserCloses(const QString& title) {
    auto lastClick = std::make_shared<std::chrono::steady_clock::time_point>();
    return [lastClick, title] {
        auto* chooser = qobject_cast<QFileDialog*>(modalWindow());
        if (!chooser || chooser->windowTitle() != title) return true;
        if (QWidget* list = QApplication::activePopupWidget()) {
            std::fprintf(stderr, "the chooser's list of names is down: Escape\n");
            QTest::keyClick(list, Qt::Key_Escape);
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - *lastClick < std::chrono::seconds(1)) return false;
        auto* box = chooser->findChild<QDialogButtonBox*>();
        QPointer<QWidget> open = box ? box->button(QDialogButtonBox::Open) : nullptr;
        if (!open || !open->isVisible() || !open->isEnabled()) return false;
        // Each click after the first says so, to be seen in the test's log.
        if (*lastClick != std::chrono::steady_clock::time_point{})
            std::fprintf(stderr, "the chooser is still open after its Open: Open again\n");
        *lastClick = now;
        QTimer::singleShot(0, [open] {
            if (open && open->isVisible()) QTest::mouseClick(open.data(), Qt::LeftButton);
        });
        return false;
    };
}

// In the file chooser of that title that the step before opened: types
// the path and clicks Open until the chooser has taken it.
inline Person& choosesInTheFileChooser(Person& person, const QString& title, const std::string& path) {
    return person
        .waitsFor("the file chooser is open",
                  [title] {
                      auto* chooser = qobject_cast<QFileDialog*>(modalWindow());
                      return chooser && chooser->windowTitle() == title;
                  })
        .types(
            "the file's path", [] { return modalWindow()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); },
            QString::fromStdString(path))
        .waitsFor("Open, until the chooser takes the path", clicksOpenUntilTheChooserCloses(title));
}

// The options sheet when it is the modal window, or null.
inline QWidget* optionsSheet() {
    QWidget* modal = modalWindow();
    return modal && modal->windowTitle() == "Options" ? modal : nullptr;
}

// Whether any row of the tree, collapsed ones too, shows the text.
inline bool treeShows(QTreeWidget* tree, const QString& text) {
    if (!tree) return false;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        for (int column = 0; column < tree->columnCount(); ++column)
            if ((*it)->text(column).contains(text)) return true;
    return false;
}

// Requests made on a thread of their own, so that the program's GUI thread,
// which the interface may need to answer, keeps running; a step waits for
// done().
class BackgroundRequests {
public:
    ~BackgroundRequests() {
        if (thread_.joinable()) thread_.join();
    }
    // Each target's answer, in order.
    void start(int port, std::vector<std::string> targets) {
        if (thread_.joinable()) thread_.join();
        done_ = false;
        thread_ = std::thread([this, port, targets = std::move(targets)] {
            std::vector<std::string> answers;
            for (const std::string& target : targets) answers.push_back(driven::localGet(port, target));
            {
                std::lock_guard<std::mutex> guard(mutex_);
                answers_ = std::move(answers);
            }
            done_ = true;
        });
    }
    bool done() const { return done_; }
    std::vector<std::string> answers() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return answers_;
    }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
};

}  // namespace driven
