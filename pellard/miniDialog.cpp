/*
 * Shows a frameless panel beside a widget or at a screen point. popupBelow and popupAt record the
 * place and call popup, which runs the base class's modal loop; OnInitDialog then applies the
 * recorded size and moves the panel. Each resize lays the controls out again by the rule table and
 * stores the new size, so the next panel given the same record opens at that size.
 */
#include "pellard/miniDialog.h"

#include "pellard/dialogBuilder.h"
#include "pellard/widgetLayoutParent.h"

#include "uiLib/messageSink.h"

#include <QApplication>
#include <QToolButton>

CMiniDialog::CMiniDialog(int32_t templateId, QWidget* parent) : CAppDialog(templateId, parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

int CMiniDialog::defaultPlacement(const QWidget* owner) {
    if (auto* button = qobject_cast<const QToolButton*>(owner))
        if (button->arrowType() == Qt::DownArrow || button->popupMode() == QToolButton::MenuButtonPopup) return 4;
    return 1;
}

// The + 1 is there because QRect's right() and bottom() name the last pixel inside. An owner at
// (100, 50) sized 80 x 20 has bottom() 69, so placement 4 gives (100, 70).
QPoint CMiniDialog::placementPoint(const QRect& owner, const QSize& dialog, int placement, const QPoint& offset) {
    QPoint at;
    switch (placement) {
        case 2:
            at = QPoint(owner.right() + 1, owner.bottom() + 1 - dialog.height());
            break;
        case 3:
            at = QPoint(owner.right() + 1 - dialog.width(), owner.bottom() + 1);
            break;
        case 4:
            at = QPoint(owner.left(), owner.bottom() + 1);
            break;
        default:
            at = QPoint(owner.right() + 1, owner.top());
            break;
    }
    return at + offset;
}

int CMiniDialog::popupBelow(QWidget* owner, int placement, int dx, int dy) {
    owner_ = owner;
    placement_ = placement >= 1 && placement <= 4 ? placement : defaultPlacement(owner);
    offsetDlu_ = QPoint(dx, dy);
    atPoint_ = false;
    return popup();
}

int CMiniDialog::popupAt(const QPoint& globalTopLeft) {
    atPoint_ = true;
    point_ = globalTopLeft;
    return popup();
}

int CMiniDialog::popup() {
    // Names the base class, because the override in this class only beeps and cancels.
    int result = CAppDialog::DoModal();
    if (QWidget* parent = parentWidget()) parent->update();
    if (owner_) owner_->setFocus(Qt::PopupFocusReason);
    return result;
}

int CMiniDialog::DoModal() {
    QApplication::beep();
    return uiLib::IDCANCEL;
}

void CMiniDialog::setResizeRules(const uiLib::ResizerRow* table, MiniDialogSize* size) {
    rules_ = table;
    sizeRecord_ = size;
    setSizeGripEnabled(table != nullptr);
}

void CMiniDialog::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    if (!rules_ || !isBuilt()) return;
    // The template's margin of 7 dialog units, and gaps that keep its
    // spacing of 4 between neighbours (half a gap apart).
    uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(font());
    int mx = 7 * units.cx / 4, my = 7 * units.cy / 8;
    WidgetLayoutParent parent(this);
    uiLib::CResizer resizer;
    resizer.applyLayoutInsideMargins(parent, rules_, 8 * units.cx / 4, 8 * units.cy / 8, mx, my, mx, my, true);
    // Sizes set before the panel is visible are not recorded, so set-up cannot overwrite the
    // stored one.
    if (sizeRecord_ && isVisible()) *sizeRecord_ = {width(), height()};
}

bool CMiniDialog::OnInitDialog() {
    bool focusSet = CAppDialog::OnInitDialog();
    // The size must be set before the move: placements 2 and 3 subtract the panel's height or
    // width.
    if (sizeRecord_ && sizeRecord_->cx > 0 && sizeRecord_->cy > 0) resize(sizeRecord_->cx, sizeRecord_->cy);
    if (atPoint_) {
        move(point_);
    } else if (owner_) {
        uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(font());
        QPoint offset(offsetDlu_.x() * units.cx / 4, offsetDlu_.y() * units.cy / 8);
        QRect ownerRect(owner_->mapToGlobal(QPoint(0, 0)), owner_->size());
        move(placementPoint(ownerRect, size(), placement_, offset));
    }
    return focusSet;
}
