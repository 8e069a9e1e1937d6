#pragma once
// The resizer's view of a window: its direct children by id, rectangles
// in its client coordinates.

#include "uiLib/resizer.h"

#include <QWidget>

class WidgetLayoutParent : public uiLib::ILayoutParent {
public:
    explicit WidgetLayoutParent(QWidget* window) : window_(window) {}
    bool getControlRect(int32_t id, uiLib::Rect& rect) override;
    int moveControl(int32_t id, const uiLib::Rect& rect) override;
    uiLib::Rect clientRect() override;
    void invalidate() override;

private:
    QWidget* window_;
};

uiLib::Rect toRect(const QRect& r);
QRect toQRect(const uiLib::Rect& r);
