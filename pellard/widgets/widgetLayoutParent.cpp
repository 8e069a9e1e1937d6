/*
 * Lets the resizer read and move a window's controls by id, converting between Qt's rectangles and
 * its own.
 */
#include "pellard/widgets/widgetLayoutParent.h"

#include "pellard/widgets/controlHelpers.h"

// QRect::right() is left + width - 1, so the edge is computed: left 10 and width 5 give right 15,
// not 14.
uiLib::Rect toRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QRect toQRect(const uiLib::Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

bool WidgetLayoutParent::getControlRect(int32_t id, uiLib::Rect& rect) {
    QWidget* control = getDlgItem(window_, id);
    if (!control) return false;
    rect = toRect(control->geometry());
    return true;
}

int WidgetLayoutParent::moveControl(int32_t id, const uiLib::Rect& rect) {
    QWidget* control = getDlgItem(window_, id);
    if (!control) return 0;
    control->setGeometry(toQRect(rect));
    control->update();
    return 1;
}

uiLib::Rect WidgetLayoutParent::clientRect() { return toRect(window_->rect()); }

void WidgetLayoutParent::invalidate() { window_->update(); }
