/*
 * Sets up a fixed tool bar with icons only and passes its context menu request to the list of the
 * bar that holds it.
 */
#include "pellard/panes/workpadToolbar.h"

#include "pellard/panes/workpadDockingControlBar.h"

#include <QContextMenuEvent>

CWorkpadToolbar::CWorkpadToolbar(QWidget* bar) : QToolBar(bar) {
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Only under this policy does Qt call contextMenuEvent.
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void CWorkpadToolbar::contextMenuEvent(QContextMenuEvent* event) {
    // The bar's menu, as a right click in its list would show it.
    auto* bar = qobject_cast<CWorkpadDockingControlBar*>(parentWidget());
    // The tool bar may sit one widget deeper inside the bar.
    if (!bar) bar = qobject_cast<CWorkpadDockingControlBar*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!bar) return QToolBar::contextMenuEvent(event);
    bar->list()->showContextMenuAt(-1, -1);
    event->accept();
}
