#include "pellard/widgets/appDockingControlBar.h"

#include "config/store.h"
#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/debugSettings.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace {
bool gDisableAnimation = false;
bool gFullScreenSwitching = false;
// The constructor and destructor keep this exact, so the pointers can be used without a check. The
// bars are not owned here.
std::set<CAppDockingControlBar*> gBars;

constexpr const char* kStateSection = "MainFrameBars";
constexpr const char* kStateKey = "DockState";

QMainWindow* mainWindowOf(QWidget* w) {
    // Starts with the widget itself, so a main window passed in is found at once; null gives null.
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* m = qobject_cast<QMainWindow*>(p)) return m;
    return nullptr;
}
}  // namespace

int currentModifierBits() { return static_cast<int>(modifierBits(QApplication::keyboardModifiers())); }

CAppDockingControlBar::CAppDockingControlBar(const QString& title, QWidget* parent) : QDockWidget(title, parent) {
    gBars.insert(this);
    // A bar made after setAnimationForAll brings the stored switch to its main window.
    if (QMainWindow* m = mainWindowOf(parent)) m->setAnimated(!gDisableAnimation);
    // Keys of the pane's controls pass here first, as a message loop's
    // pre-translation would.
    qApp->installEventFilter(this);
    connect(this, &QDockWidget::visibilityChanged, this, [this] { repaintMainWindow(); });
    connect(this, &QDockWidget::dockLocationChanged, this, [this] { repaintMainWindow(); });
    // Docking the pane again emits this signal once more, now with floating false, so it doesn't
    // go round in a loop.
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        repaintMainWindow();
        // Qt floats a pane by itself too (a double click on its title);
        // during a full-screen switch it goes back at once.
        if (floating && !floatControlBar()) setFloating(false);
    });
}

CAppDockingControlBar::~CAppDockingControlBar() { gBars.erase(this); }

void CAppDockingControlBar::setAnimationForAll(bool disable) {
    gDisableAnimation = disable;
    for (CAppDockingControlBar* bar : gBars)
        if (QMainWindow* m = mainWindowOf(bar->parentWidget())) m->setAnimated(!disable);
}

bool CAppDockingControlBar::animationDisabled() { return gDisableAnimation; }
void CAppDockingControlBar::setFullScreenSwitching(bool on) { gFullScreenSwitching = on; }
bool CAppDockingControlBar::fullScreenSwitching() { return gFullScreenSwitching; }
const std::set<CAppDockingControlBar*>& CAppDockingControlBar::liveBars() { return gBars; }

bool CAppDockingControlBar::floatControlBar() {
    if (uiLib::getDebugBool("DisableAppDockingControlBarFullScreenHack", false) || !gFullScreenSwitching) {
        if (!isFloating()) setFloating(true);
        return true;
    }
    // False means refused, which makes the topLevelChanged handler dock the pane again.
    return false;
}

void CAppDockingControlBar::showControlBar(bool show) {
    repaintMainWindow();
    setVisible(show);
}

bool CAppDockingControlBar::handleShiftEscape(const QKeyEvent* event, QDockWidget* bar) {
    if (!event || !bar || event->type() != QEvent::KeyPress || event->key() != Qt::Key_Escape ||
        !(event->modifiers() & Qt::ShiftModifier))
        return false;
    // With the option off the key is not consumed and goes on to the control that has the focus.
    if (!frameSettings::enableDockingControlBarKeyboardClose()) return false;
    bar->hide();
    if (QMainWindow* m = mainWindowOf(bar->parentWidget())) m->setFocus(Qt::OtherFocusReason);
    return true;
}

bool CAppDockingControlBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // The filter sees the key presses of the whole application, so only those of this pane and
        // its children count. isAncestorOf stops at window borders, so a dialog opened from the
        // pane keeps its Shift+Escape.
        if ((w == this || isAncestorOf(w)) && handleShiftEscape(static_cast<QKeyEvent*>(event), this)) return true;
    }
    return QDockWidget::eventFilter(watched, event);
}

void CAppDockingControlBar::resizeEvent(QResizeEvent* event) {
    repaintMainWindow();
    QDockWidget::resizeEvent(event);
}

void CAppDockingControlBar::repaintMainWindow() {
    if (QMainWindow* m = mainWindowOf(parentWidget())) m->update();
}

int CAppDockingControlBar::openingWidth(const QAbstractScrollArea& area, int contentWidth, int least) {
    int width = contentWidth + 2 * area.frameWidth() + area.verticalScrollBar()->sizeHint().width();
    if (const QScreen* on = area.screen()) width = std::min(width, on->availableGeometry().width() / 3);
    return std::max(least, width);
}

void CAppDockingControlBar::saveState(const QMainWindow& frame, config::Store& store) {
    // saveState gives binary data; base64 makes it text for the store. Qt recognises the panes by
    // objectName, so each needs a unique and lasting one.
    store.setVal(kStateSection, kStateKey, frame.saveState().toBase64().toStdString());
}

bool CAppDockingControlBar::restoreState(QMainWindow& frame, config::Store& store) {
    std::string text = store.getVal(kStateSection, kStateKey, true, std::string());
    // Nothing stored yet: false, and the frame is left alone.
    if (text.empty()) return false;
    // A damaged value is refused by Qt as a whole; the panes stay where
    // the frame put them.
    return frame.restoreState(QByteArray::fromBase64(QByteArray::fromStdString(text)));
}
