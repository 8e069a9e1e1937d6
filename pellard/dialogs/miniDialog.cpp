/*
 * Runs a frameless popup that is placed beside a button or at a point, slides into view, and can
 * be resized and dragged by its background. popupBelow and popupAt record the anchor and enter the
 * modal loop through popup; OnInitDialog then works out the position, fits it on the screen and
 * either shows the dialog in place or starts slideTimer_. The slide ends in finishSlide, or in the
 * endSlide call of popup if the dialog closes early. OnPostInitDialog is queued once the dialog is
 * in place. setResizable has to come before the popup, as OnInitDialog reads its settings.
 */
#include "pellard/dialogs/miniDialog.h"

#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/widgets/appMenuButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/widgetLayoutParent.h"

#include "uiLib/messageSink.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <atomic>

namespace {
// Pixels moved per timer tick, shared by all mini dialogs. A popup reads it once when it opens, so
// a change does not affect a slide already running.
std::atomic<int> gScrollSpeed{25};
}  // namespace

CMiniDialog::CMiniDialog(int32_t templateId, QWidget* parent) : CAppDialog(templateId, parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    slideTimer_.setInterval(1);
    connect(&slideTimer_, &QTimer::timeout, this, [this] { slideTick(); });
}

CMiniDialog::~CMiniDialog() = default;

void CMiniDialog::setAnimationScrollSpeed(int pixels) { gScrollSpeed.store(pixels); }
int CMiniDialog::animationScrollSpeed() { return gScrollSpeed.load(); }

// Both pointers are kept, not copied: the table and the size record must outlive the dialog. The
// record is read when the dialog opens and written by onSize.
void CMiniDialog::setResizable(const uiLib::ResizerRow* table, MiniDialogSize* size, int minWidth, int minHeight) {
    rules_ = table;
    sizeRecord_ = size;
    minSize_ = QSize(minWidth, minHeight);
    setSizeGripEnabled(table != nullptr);
}

void CMiniDialog::setMargins(int left, int top, int right, int bottom) {
    margins_[0] = left, margins_[1] = top, margins_[2] = right, margins_[3] = bottom;
}

// Placement 1 is to the right with the tops aligned, 4 is below with the left edges aligned. A
// null owner fails both casts and gives 1.
int CMiniDialog::defaultPlacement(const QWidget* owner) {
    if (auto* menu = dynamic_cast<const CAppMenuButton*>(owner)) return menu->rightArrow() ? 1 : 4;
    // The layer's other menu button: a tool button that drops a menu.
    if (auto* button = qobject_cast<const QToolButton*>(owner))
        if (button->arrowType() == Qt::DownArrow || button->popupMode() == QToolButton::MenuButtonPopup) return 4;
    return 1;
}

// Computes the top left corner from the template size and corrects it for a differing saved size.
// Placement 2 with an owner bottom of 400, a template height of 150 and a saved height of 120
// gives 250, then 280, so the dialog still ends at 400.
QPoint CMiniDialog::placementPoint(const QRect& owner, const QSize& dialog, int placement, const QPoint& offset,
                                   const QSize& saved) {
    const int w = dialog.width(), h = dialog.height();
    const int cx = saved.width() > 0 ? saved.width() : 0, cy = saved.height() > 0 ? saved.height() : 0;
    // Edges as the window system counts them: right and bottom exclusive.
    const int right = owner.right() + 1, bottom = owner.bottom() + 1;
    QPoint at;
    switch (placement) {
        case 2:
            at = QPoint(right, bottom - h);
            // A smaller saved height keeps the bottom edges aligned.
            if (cy > 0 && cy < h) at.ry() += h - cy;
            break;
        case 3:
            at = QPoint(right - w, bottom);
            if (cx > 0 && cx < w) at.rx() += w - cx;
            break;
        case 4:
            at = QPoint(owner.left(), bottom);
            // A larger saved width grows to the left: at 400 saved against 300 in the template,
            // the dialog starts 100 further left and its right edge stays where the template would
            // have put it. The default case does the same upwards with the height.
            if (cx > w) at.rx() -= cx - w;
            break;
        default:
            at = QPoint(right, owner.top());
            if (cy > h) at.ry() -= cy - h;
            break;
    }
    return at + offset;
}

QPoint CMiniDialog::fitOnScreen(QPoint at, const QSize& dialog, const QRect& owner, int placement,
                                const QRect& available) {
    if (available.isEmpty()) return at;
    const int w = dialog.width(), h = dialog.height();
    // Edges as the window system counts them: right and bottom exclusive.
    const int right = available.left() + available.width(), bottom = available.top() + available.height();
    const bool below = placement == 3 || placement == 4;
    const bool beside = !below && !owner.isNull();
    // Flip to the other side of the owner, but only if the whole dialog fits there. With a screen
    // of 0 to 1000, an owner from 800 to 830 and a height of 300, 830 + 300 is too low, so y
    // becomes 500.
    if (at.y() + h > bottom && below && !owner.isNull() && owner.top() - h >= available.top()) at.setY(owner.top() - h);
    if (at.x() + w > right && beside && owner.left() - w >= available.left()) at.setX(owner.left() - w);
    // The outer max wins, so a dialog larger than the screen keeps its top left corner visible and
    // runs over on the right or at the bottom.
    at.setX(std::max(available.left(), std::min(at.x(), right - w)));
    at.setY(std::max(available.top(), std::min(at.y(), bottom - h)));
    return at;
}

int CMiniDialog::popupBelow(QWidget* owner, int placement, int dx, int dy) {
    owner_ = owner;
    placement_ = placement;
    // In dialog units here, which OnInitDialog converts to pixels; popupAt stores pixels from the
    // parent window's corner instead. A null owner_ tells the two apart.
    offset_ = QPoint(dx, dy);
    return popup();
}

int CMiniDialog::popupAt(int x, int y) {
    offset_ = QPoint(x, y);
    owner_ = nullptr;
    return popup();
}

int CMiniDialog::popup() {
    // The qualified call is needed because this class's own DoModal refuses to run and returns
    // IDCANCEL.
    int result = CAppDialog::DoModal();
    // The dialog may have been closed in mid-slide; this stops the timer, removes the mask and
    // enables the controls again.
    endSlide();
    if (QWidget* parent = parentWidget()) parent->update();
    if (owner_) owner_->setFocus(Qt::PopupFocusReason);
    return result;
}

int CMiniDialog::DoModal() {
    frameSettings::beep();
    return uiLib::IDCANCEL;
}

bool CMiniDialog::OnInitDialog() {
    bool focusSet = CAppDialog::OnInitDialog();
    // Until this is true again, onSize returns at once, so sizes from the setup neither lay out
    // the controls nor overwrite the saved size.
    initialised_ = false;
    int mode = placement_ >= 1 && placement_ <= 4 ? placement_ : defaultPlacement(owner_);

    // The size as the template made it, and the size the slide shows.
    const QSize templateSize = size();
    const QSize saved = isResizable() && sizeRecord_ ? QSize(sizeRecord_->cx, sizeRecord_->cy) : QSize();
    const QSize slideSize(
        saved.width() > 0 && saved.width() < templateSize.width() ? saved.width() : templateSize.width(),
        saved.height() > 0 && saved.height() < templateSize.height() ? saved.height() : templateSize.height());
    QPoint at;
    QRect ownerRect;
    QScreen* screen = nullptr;
    if (owner_) {
        uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(font());
        QPoint offset(uiLib::dluToPixelsX(units, offset_.x()), uiLib::dluToPixelsY(units, offset_.y()));
        ownerRect = QRect(owner_->mapToGlobal(QPoint(0, 0)), owner_->size());
        at = placementPoint(ownerRect, templateSize, mode, offset, saved);
        screen = QGuiApplication::screenAt(ownerRect.center());
        if (!screen) screen = owner_->screen();
    } else {
        QWidget* parent = parentWidget() ? parentWidget()->window() : nullptr;
        QPoint origin = parent ? parent->frameGeometry().topLeft() : QPoint(0, 0);
        at = origin + offset_;
        if (parent) screen = parent->screen();
    }
    // The whole dialog at the size it ends with, on its button's screen:
    // buttons and fields below the screen's edge could only be reached by
    // keyboard, if the person knew they were there.
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize finalSize(saved.width() > 0 ? saved.width() : templateSize.width(),
                          saved.height() > 0 ? saved.height() : templateSize.height());
    if (screen) at = fitOnScreen(at, finalSize, ownerRect, mode, screen->availableGeometry());

    // Modes 3 and 4 come down from above, the others in from the left.
    const int speed = animationScrollSpeed();
    slideStep_ = mode == 3 || mode == 4 ? QPoint(0, speed) : QPoint(speed, 0);
    slideRect_ = QRect(at, slideSize);
    // A speed of zero or less would never bring the slide to its end, so the dialog is then placed
    // directly.
    if (frameSettings::disableAllAnimation() || speed <= 0) {
        move(at);
        focusFirstTabControl();
        postInitDialog();
    } else {
        sliding_ = true;
        slidePos_ = slideStep_.x() > 0 ? QPoint(-slideSize.width(), 0) : QPoint(0, -slideSize.height());
        setControlsEnabledForSlide(false);
        move(at + slidePos_);
        clipToSlide();
        slideTimer_.start();
    }

    initialised_ = true;
    if (isResizable()) {
        // Without a given minimum, the template's size becomes the smallest size.
        if (minSize_.width() <= 0 && minSize_.height() <= 0) minSize_ = size();
        setMinimumSize(minSize_);
        if (sizeRecord_ && sizeRecord_->cx > 0 && sizeRecord_->cy > 0) resize(sizeRecord_->cx, sizeRecord_->cy);
        // Lays out once even if the size did not change and no resize event follows. The zeros
        // keep onSize from writing to the size record.
        QMetaObject::invokeMethod(
            this, [this] { onSize(0, 0); }, Qt::QueuedConnection);
    }
    (void)focusSet;
    return true;
}

// Overshoot is cut to zero. A width of 260 at speed 25 starts at -260; the eleventh tick would
// reach 15, becomes 0 and finishes the slide.
void CMiniDialog::slideTick() {
    if (!sliding_) return;
    slidePos_ += slideStep_;
    if (slidePos_.x() > 0) slidePos_.setX(0), slideStep_.setX(0);
    if (slidePos_.y() > 0) slidePos_.setY(0), slideStep_.setY(0);
    if (slidePos_.x() < 0 || slidePos_.y() < 0) {
        move(slideRect_.topLeft() + slidePos_);
        clipToSlide();
        return;
    }
    finishSlide();
}

void CMiniDialog::clipToSlide() {
    // Only the part inside the anchor shows, so the dialog comes out from
    // behind its edge. The offscreen platform draws no masks.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    // The mask is in the dialog's own coordinates. At -100 of a width of 300 it starts at x = 100,
    // which hides the part still left of the final position.
    setMask(QRegion(QRect(-slidePos_, slideRect_.size())));
}

void CMiniDialog::finishSlide() {
    // The controls must be enabled again before the focus is set, as focusFirstTabControl skips
    // disabled ones.
    endSlide();
    move(slideRect_.topLeft());
    focusFirstTabControl();
    postInitDialog();
}

void CMiniDialog::endSlide() {
    slideTimer_.stop();
    if (!sliding_) return;
    sliding_ = false;
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) clearMask();
    setControlsEnabledForSlide(true);
}

void CMiniDialog::setControlsEnabledForSlide(bool enabled) {
    // The dialog itself stays enabled, so that Escape still closes it.
    if (!enabled) {
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isEnabled()) {
                child->setEnabled(false);
                // Children that are already disabled are not recorded, so they stay disabled after
                // the slide. The id is a second way to find a control that is replaced meanwhile,
                // as CHtmlEditCtrlMiniDlg does with its Preview button.
                disabledForSlide_.emplace_back(child, controlId(child));
            }
    } else {
        for (const auto& [child, id] : disabledForSlide_) {
            QWidget* now = child ? child.data() : (id >= 0 ? GetDlgItem(id) : nullptr);
            if (now) now->setEnabled(true);
        }
        disabledForSlide_.clear();
    }
}

void CMiniDialog::focusFirstTabControl() {
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        // isHidden rather than !isVisible: before the dialog is shown its children are not visible
        // yet, but only those hidden explicitly should be passed over.
        if (!isAncestorOf(w) || !w->isEnabled() || w->isHidden() || !(w->focusPolicy() & Qt::TabFocus)) continue;
        w->setFocus(Qt::TabFocusReason);
        return;
    }
}

void CMiniDialog::postInitDialog() {
    // Queued because, without a slide, this is called from inside OnInitDialog; a subclass can
    // then finish its own part, such as creating its editor, before OnPostInitDialog runs.
    QMetaObject::invokeMethod(
        this, [this] { OnPostInitDialog(); }, Qt::QueuedConnection);
}

void CMiniDialog::onSize(int cx, int cy) {
    if (!rules_ || !initialised_ || !isBuilt()) return;
    // Gaps that keep the templates' spacing of 4 dialog units between
    // neighbours (half a gap apart).
    uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(font());
    WidgetLayoutParent parent(this);
    uiLib::CResizer resizer;
    // Dialog units are a quarter of the base width and an eighth of the base height: base units of
    // 6 by 13 give gaps of 12 and 13 pixels.
    resizer.applyLayoutInsideMargins(parent, rules_, 8 * units.cx / 4, 8 * units.cy / 8, margins_[0], margins_[1],
                                     margins_[2], margins_[3], true);
    if (sizeRecord_ && cx > 0 && cy > 0) *sizeRecord_ = {cx, cy};
}

void CMiniDialog::resizeEvent(QResizeEvent* event) {
    CAppDialog::resizeEvent(event);
    onSize(width(), height());
}

void CMiniDialog::mousePressEvent(QMouseEvent* event) {
    // A press on the client area that no control took drags the dialog.
    if (event->button() == Qt::LeftButton && !sliding_) {
        dragging_ = true;
        // The distance from the dialog's corner to the pointer; subtracting it on each move keeps
        // the grabbed point under the pointer. Dragging is refused during a slide, whose ticks set
        // the position themselves.
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    CAppDialog::mousePressEvent(event);
}

void CMiniDialog::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    CAppDialog::mouseMoveEvent(event);
}

void CMiniDialog::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    CAppDialog::mouseReleaseEvent(event);
}
