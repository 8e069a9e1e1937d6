/*
 * Sits on the application object as an event filter and rules on two kinds of event, key presses
 * and wheel turns, passing the rest on untouched. A key press is first tested as a held repeat,
 * then offered to the hotkey tables, whose answer goes out through a short-lived sink as a bus
 * message. A wheel turn is re-sent as a copy to the widget under the pointer. Returning true is
 * what stops an event from reaching its receiver.
 */
#include "pellard/app/appMessageFilter.h"

#include "pellard/dialogs/hotkeyTableDlg.h"
#include "win32tools/hotkeyTable.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWidget>

namespace {

// Posts the table's message with the entry's index to the main window.
class BusHotkeySink : public win32tools::IHotkeyMessageSink {
public:
    explicit BusHotkeySink(uiLib::WindowHandle window) : window_(window) {}
    void postHotkeyMessage(int32_t messageId, size_t index) override {
        uiLib::MessageBus::instance().post(window_, static_cast<uiLib::MessageId>(messageId),
                                           static_cast<int64_t>(index));
    }

private:
    uiLib::WindowHandle window_;
};

}  // namespace

AppMessageFilter::AppMessageFilter(std::function<QWidget*()> mainWidget,
                                   std::function<uiLib::WindowHandle()> mainWindow, bool forwardWheel)
    : mainWidget_(std::move(mainWidget)), mainWindow_(std::move(mainWindow)), forwardWheel_(forwardWheel) {
    // The QApplication has to exist before this object is built, since the filter hangs on it.
    qApp->installEventFilter(this);
}

AppMessageFilter::~AppMessageFilter() {
    // qApp is null once the application object is gone, and then there is no filter left to take
    // off.
    if (qApp) qApp->removeEventFilter(this);
}

bool AppMessageFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            // Tested before the hotkeys, so a dropped repeat posts no hotkey message either.
            if (isHeldActivation(watched, event)) return true;
            // Offered once, where Qt first delivers it: the focus widget.
            if (watched->isWidgetType() && watched == QApplication::focusWidget() && offerHotkey(event)) return true;
            break;
        case QEvent::Wheel:
            if (forwardWheel_ && forwardWheel(watched, event)) return true;
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

bool AppMessageFilter::isHeldActivation(QObject* watched, QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat() || !watched->isWidgetType()) return false;
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Space) return false;
    bool activates = false;
    // The walk goes on to the topmost parent even after a match, because a text editor further up
    // still lets the key through. A held Enter in a line edit on a dialog is dropped, while a held
    // Space there returns false at the line edit.
    for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
        // Lines typed into a text, and spaces into a field, repeat.
        if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) return false;
        if (key->key() == Qt::Key_Space && qobject_cast<QLineEdit*>(w)) return false;
        if (qobject_cast<QMenu*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractItemView*>(w) ||
            qobject_cast<QDialog*>(w))
            activates = true;
    }
    return activates;
}

bool AppMessageFilter::offerHotkey(QEvent* event) {
    const uiLib::WindowHandle window = mainWindow_ ? mainWindow_() : 0;
    // Without a main window the key stays unused and goes to its widget as usual.
    if (!window) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const int32_t virtualKey = CHotkeyTableDlgKeyAssign::virtualKeyOf(key->key());
    if (virtualKey <= 0) return false;
    win32tools::KeyEvent press;
    press.virtualKey = virtualKey;
    press.ctrlDown = key->modifiers() & Qt::ControlModifier;
    press.shiftDown = key->modifiers() & Qt::ShiftModifier;
    press.altDown = key->modifiers() & Qt::AltModifier;
    BusHotkeySink sink(window);
    return win32tools::HotkeyTable::dispatchHotkey(press, sink);
}

bool AppMessageFilter::forwardWheel(QObject* watched, QEvent* event) {
    QWidget* main = mainWidget_ ? mainWidget_() : nullptr;
    if (forwarding_ || !main || !watched->isWidgetType()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint global = wheel->globalPosition().toPoint();
    QWidget* target = QApplication::widgetAt(global);
    auto* receiver = static_cast<QWidget*>(watched);
    // Only into the main window's own widgets, and once: the target's own
    // delivery passes.
    if (!target || target == receiver || receiver->isAncestorOf(target) || !main->isAncestorOf(target)) return false;
    // The position is mapped into the target's own coordinates, while the global position and the
    // deltas stay those of the original turn.
    QWheelEvent copy(QPointF(target->mapFromGlobal(global)), wheel->globalPosition(), wheel->pixelDelta(),
                     wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                     wheel->source());
    forwarding_ = true;
    QApplication::sendEvent(target, &copy);
    forwarding_ = false;
    // The original is swallowed whether or not the target accepted the copy, so one turn does not
    // scroll two widgets.
    return true;
}
