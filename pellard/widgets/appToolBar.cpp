/*
 * Tool bars register themselves while they live, so that one change of the lock setting can be
 * applied to them together. A bar is movable unless it is lockable and LockMainFrameToolbars is
 * on. A left press on a fixed lockable bar leads to enterDragMode, which beeps, shows the hint
 * and, on OK, clears the setting, saves it and frees the bars. createDialogToolBar stands apart:
 * it pins a given bar over the placeholder inside a dialog.
 */
#include "pellard/widgets/appToolBar.h"

#include "config/store.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/messageSink.h"

#include <QMouseEvent>

namespace {
// Not owned: the constructor adds a bar and the destructor takes it out, so applyLockToAll meets
// no deleted bar.
std::set<CAppToolBar*> gToolBars;
bool gLargeIcons = false;

// The hint's text until the hint dialogs carry their own texts.
constexpr const char* kLockedHintText =
    "The tool bars are locked, so they stay where they are.\n\n"
    "Click OK to unlock them; you can lock them again in the options.";
}  // namespace

CAppToolBar::CAppToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent) { gToolBars.insert(this); }

CAppToolBar::~CAppToolBar() { gToolBars.erase(this); }

void CAppToolBar::setLargeIcons(bool on) { gLargeIcons = on; }
bool CAppToolBar::largeIcons() { return gLargeIcons; }

void CAppToolBar::setLockable(bool lockable) {
    lockable_ = lockable;
    applyLock();
}

// A bar that is not lockable stays movable whatever the setting says.
void CAppToolBar::applyLock() { setMovable(!(lockable_ && frameSettings::lockMainFrameToolbars())); }

void CAppToolBar::applyLockToAll() {
    for (CAppToolBar* bar : gToolBars) bar->applyLock();
}

bool CAppToolBar::enterDragMode(bool startedWithLeftButton) {
    if (startedWithLeftButton && isLockable() && frameSettings::lockMainFrameToolbars()) {
        frameSettings::beep();
        uiLib::MessageRequest request;
        request.kind = uiLib::MessageKind::Hint;
        request.caption = kLockedHint;
        request.text = kLockedHintText;
        request.type = uiLib::MB_OKCANCEL | uiLib::MB_ICONINFORMATION;
        if (uiLib::showMessage(request) == uiLib::IDOK) {
            frameSettings::setBool("LockMainFrameToolbars", false);
            if (config::Store* s = frameSettings::store()) s->save(false);
            // Comes after the setting is cleared, since applyLock reads it anew for each bar.
            applyLockToAll();
        }
        // False even after OK: this press starts no drag, and the next one finds a movable bar.
        return false;
    }
    return isMovable();
}

void CAppToolBar::mousePressEvent(QMouseEvent* event) {
    mouseDragStarted_ = event->button() == Qt::LeftButton;
    // A press on the bar itself (not on a button) is where a drag starts;
    // a locked bar has no handle, so this is where it says why.
    if (mouseDragStarted_ && isLockable() && !isMovable()) {
        enterDragMode(true);
        event->accept();
        return;
    }
    QToolBar::mousePressEvent(event);
}

void CAppToolBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) mouseDragStarted_ = false;
    QToolBar::mouseReleaseEvent(event);
}

bool createDialogToolBar(QWidget* dialog, QToolBar* bar) {
    if (!dialog || !bar) return false;
    QWidget* placeholder = dialog->findChild<QWidget*>(QString::number(kDialogToolBarPlaceholderId));
    if (!placeholder) return false;
    bar->setParent(dialog);
    bar->setObjectName(QString::number(kDialogToolBarPlaceholderId) + QStringLiteral("_bar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setOrientation(Qt::Horizontal);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setStyleSheet(QStringLiteral("QToolBar { border: none; background: transparent; }"));
    // The placeholder may sit deeper than a direct child, so its corner is converted to the
    // dialog's coordinates.
    QPoint at = placeholder->mapTo(dialog, QPoint(0, 0));
    bar->adjustSize();
    bar->setGeometry(QRect(at, bar->sizeHint()));
    bar->raise();
    bar->show();
    return true;
}
