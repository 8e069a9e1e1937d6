#pragma once
// AppMessageFilter: what the application sees of every input event of the
// GUI thread before it is delivered. A key press that a hotkey table knows
// is handed to the main window as that table's message and goes no
// further; a wheel turn goes to the window under the mouse rather than the
// one with the focus (ForwardMouseWheelMessages, on by default). Turning
// the wheel over another program's window cannot reach it here, so
// EnableGlobalMouseWheelMessageForwarding has nothing to add.

#include "uiLib/messageBus.h"

#include <QObject>

#include <functional>

class AppMessageFilter : public QObject {
public:
    // mainWindow gives the main window's widget and bus handle (null, 0
    // when there is none).
    AppMessageFilter(std::function<QWidget*()> mainWidget, std::function<uiLib::WindowHandle()> mainWindow,
                     bool forwardWheel);
    ~AppMessageFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool offerHotkey(QEvent* event);
    bool forwardWheel(QObject* watched, QEvent* event);

    std::function<QWidget*()> mainWidget_;
    std::function<uiLib::WindowHandle()> mainWindow_;
    bool forwardWheel_;
    // While a forwarded copy is delivered: its own way through the widgets
    // (viewport, scroll area, parents) is not forwarded again.
    bool forwarding_ = false;
};
