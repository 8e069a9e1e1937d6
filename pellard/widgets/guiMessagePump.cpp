/*
 * Carries bus work over to the GUI thread and shows message requests as modal boxes. The wake hook
 * posts an event to the pump, and Qt delivers it to event() on the thread that created the pump.
 * The sink is independent of that: it translates flag bits into a box and the pressed button back
 * into an id.
 */
#include "pellard/widgets/guiMessagePump.h"

#include "uiLib/messageBus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

namespace {
// Registered with Qt so that the number cannot clash with another registered event type.
const QEvent::Type kDispatchEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

GuiMessagePump::GuiMessagePump() {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    bus.attachGuiThread();
    bus.setBeepHook([] { QApplication::beep(); });
    // Posting an event to a QObject is allowed from any thread.
    bus.setWakeHook([this] { QCoreApplication::postEvent(this, new QEvent(kDispatchEvent)); });
}

GuiMessagePump::~GuiMessagePump() {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    // The wake hook captures this, so it must not outlive the pump.
    bus.setWakeHook(nullptr);
    bus.setBeepHook(nullptr);
}

bool GuiMessagePump::event(QEvent* e) {
    if (e->type() != kDispatchEvent) return QObject::event(e);
    uiLib::MessageBus::instance().dispatchPending(kSliceMs);
    return true;
}

int QtMessageSink::show(const uiLib::MessageRequest& request) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.type & uiLib::MB_ICONMASK) {
        case uiLib::MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case uiLib::MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case uiLib::MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case uiLib::MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    // OK alone serves every type the switch does not name.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (request.type & uiLib::MB_TYPEMASK) {
        case uiLib::MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case uiLib::MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case uiLib::MB_YESNOCANCEL:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        default:
            break;
    }
    QString caption =
        request.caption.empty() ? QCoreApplication::applicationName() : QString::fromStdString(request.caption);
    QMessageBox box(icon, caption, QString::fromStdString(request.text), buttons, QApplication::activeWindow());
    // Messages carry names, addresses and errors from outside: never markup.
    box.setTextFormat(Qt::PlainText);
    // The second button is Cancel for OK/Cancel, and No for Yes/No and Yes/No/Cancel. With OK
    // alone the choice falls on No, which the box lacks, so no default is set.
    if (request.type & uiLib::MB_DEFBUTTON2) {
        const QMessageBox::StandardButton second =
            (buttons & QMessageBox::Cancel) && !(buttons & QMessageBox::No) ? QMessageBox::Cancel : QMessageBox::No;
        if (buttons & second) box.setDefaultButton(second);
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return uiLib::IDOK;
        case QMessageBox::Yes:
            return uiLib::IDYES;
        case QMessageBox::No:
            return uiLib::IDNO;
        // Takes Cancel and any result not named above.
        default:
            return uiLib::IDCANCEL;
    }
}
