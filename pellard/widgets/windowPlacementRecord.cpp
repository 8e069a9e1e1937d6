/*
 * Remembers the main window and uses it to decide whether a dialog's placement is restored and
 * stored or worked out afresh.
 */
#include "pellard/widgets/windowPlacementRecord.h"

#include "pellard/widgets/controlHelpers.h"

#include <QPointer>

namespace {
// A QPointer turns null when its widget is destroyed, so later comparisons don't meet a stale
// address.
QPointer<QWidget>& mainWindowRef() {
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

void setPlacementMainWindow(QWidget* window) { mainWindowRef() = window; }
QWidget* placementMainWindow() { return mainWindowRef().data(); }

bool restoreOrPositionWindow(QWidget* window, QWidget* parent, const WindowPlacementRecord& record) {
    if (record.saved && parent && parent == placementMainWindow() && window->restoreGeometry(record.geometry))
        return true;
    positionWindowOverParent(window);
    return false;
}

void storeWindowPlacement(QWidget* window, QWidget* parent, WindowPlacementRecord& record) {
    if (!parent || parent != placementMainWindow()) return;
    record.geometry = window->saveGeometry();
    record.saved = true;
}
