#include "pellard/app/appMessageFilter.h"

#include "pellard/dialogs/hotkeyTableDlg.h"
#include "win32tools/hotkeyTable.h"

#include <QApplication>
#include <QKeyEvent>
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
    qApp->installEventFilter(this);
}

AppMessageFilter::~AppMessageFilter() {
    if (qApp) qApp->removeEventFilter(this);
}

bool AppMessageFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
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

bool AppMessageFilter::offerHotkey(QEvent* event) {
    const uiLib::WindowHandle window = mainWindow_ ? mainWindow_() : 0;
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
    QWheelEvent copy(QPointF(target->mapFromGlobal(global)), wheel->globalPosition(), wheel->pixelDelta(),
                     wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                     wheel->source());
    forwarding_ = true;
    QApplication::sendEvent(target, &copy);
    forwarding_ = false;
    return true;
}
