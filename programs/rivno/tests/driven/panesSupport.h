#pragma once
// What a person reads in the side panes of the main window: whether every
// entry shows its whole text where the pane is, as it opened; and the
// picture a window of the main window shows in its caption and on its tab.

#include "pellard/widgets/appTasksPane.h"

#include <QIcon>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <string>

namespace panes {

// The text of the first task of the Tasks pane's page shown that runs past
// the part of the pane one sees; empty when every task is whole.
inline std::string cutTask(const CAppTasksPane* pane) {
    if (!pane || !pane->isVisible()) return "(no Tasks pane)";
    auto* scroll = pane->findChild<QScrollArea*>();
    QWidget* page = pane->pages()->currentWidget();
    if (!scroll || !page) return "(no page)";
    for (const QToolButton* task : page->findChildren<QToolButton*>()) {
        if (!task->isVisible() || task->text().isEmpty()) continue;
        const int right = task->mapTo(scroll->viewport(), QPoint(task->sizeHint().width(), 0)).x();
        if (right > scroll->viewport()->width() || task->width() < task->sizeHint().width())
            return task->text().toStdString();
    }
    return std::string();
}

// Whether the Tasks pane has room for each of its pages, the ones not shown
// too, without a part of it scrolled away.
inline bool tasksPagesWhole(const CAppTasksPane* pane) {
    auto* scroll = pane ? pane->findChild<QScrollArea*>() : nullptr;
    return scroll && scroll->viewport()->width() >= pane->pages()->sizeHint().width();
}

// Whether every row shown has room for its whole text (the tree cuts a
// longer one with "...").
inline bool rowsWhole(const QTreeView* tree) {
    if (!tree || !tree->isVisible()) return false;
    const int room = std::min(tree->viewport()->width(), tree->columnWidth(0));
    // The tree's measure of its widest row, asked where it is public.
    return room >= static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0);
}

// The two pictures look the same at the size of a caption.
inline bool samePicture(const QIcon& a, const QIcon& b) {
    return !a.isNull() && !b.isNull() && a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

// What is wrong with the picture the window shows (empty: nothing): a
// window given none shows Qt's logo in its caption, whatever the main
// window has; its tab shows the same picture as its caption.
inline std::string windowPictureFault(QMdiSubWindow* window, const QIcon& expected) {
    if (!window) return "no window";
    if (!window->testAttribute(Qt::WA_SetWindowIcon)) return "the window has no picture of its own";
    if (!samePicture(window->windowIcon(), expected)) return "the window shows another picture";
    QTabBar* tabs = window->mdiArea() ? window->mdiArea()->findChild<QTabBar*>() : nullptr;
    if (!tabs) return "the windows have no tabs";
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == window->windowTitle())
            return samePicture(tabs->tabIcon(i), expected) ? std::string() : "its tab shows another picture";
    return "no tab for the window";
}

}  // namespace panes
