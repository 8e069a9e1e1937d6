#pragma once
// AppMessageFilter: what the application sees of every input event of the
// GUI thread before it is delivered. A key press that a hotkey table knows
// is handed to the main window as that table's message and goes no
// further; a wheel turn goes to the window under the mouse rather than the
// one with the focus (ForwardMouseWheelMessages, on by default). Turning
// the wheel over another program's window cannot reach it here, so
// EnableGlobalMouseWheelMessageForwarding has nothing to add.
//
// A held key answers nothing: the repeats of Enter or Space that a key
// held down (or one whose release went to another window) sends are
// dropped where they would choose a menu item, press a button, answer a
// dialog or act on a tree's or list's row. Unfiltered, the repeats of the
// Enter that answered one question opened the channel of a clicked row,
// chose the Edit menu's Delete as soon as the menu opened and answered its
// question with OK. Text fields and editors still take them.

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
    static bool isHeldActivation(QObject* watched, QEvent* event);
    bool offerHotkey(QEvent* event);
    bool forwardWheel(QObject* watched, QEvent* event);

    std::function<QWidget*()> mainWidget_;
    std::function<uiLib::WindowHandle()> mainWindow_;
    bool forwardWheel_;
    // While a forwarded copy is delivered: its own way through the widgets
    // (viewport, scroll area, parents) is not forwarded again.
    bool forwarding_ = false;
};
