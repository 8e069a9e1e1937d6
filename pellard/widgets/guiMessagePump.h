#pragma once
// Connects the message bus to Qt's event loop: the calling thread becomes
// the GUI thread, a queued event runs the bus's dispatch (a bounded slice
// at a time, so timers and input keep their turn), refused messages beep,
// and message boxes are shown as Qt message boxes unless a sink is set.

#include "uiLib/messageSink.h"

#include <QObject>

class GuiMessagePump : public QObject {
public:
    // Installs itself on the process's bus; one per program.
    GuiMessagePump();
    ~GuiMessagePump() override;
    bool event(QEvent* event) override;
    // Milliseconds of one dispatch slice.
    static constexpr int kSliceMs = 10;
};

// Shows message boxes with QMessageBox on the GUI thread.
class QtMessageSink : public uiLib::IMessageSink {
public:
    int show(const uiLib::MessageRequest& request) override;
};
