#pragma once
// The GUI thread's mouse and keyboard hooks, as one application-wide event
// filter: the mouse half keeps leftMouseButtonDown() current (channel
// windows drop their resize mark once the button is up), the keyboard half
// gives every line and plain-text edit word deletion with Ctrl+Backspace
// and Ctrl+Delete, and swallows the key it used. Neither half takes any
// event away from the program otherwise. GUI thread only.

#include <QObject>

class QEvent;

class AppInputHooks : public QObject {
public:
    static AppInputHooks& instance();

    // User-interface start-up: the mouse hook unless the Debug key
    // DisableMouseHook is set, then the keyboard hook unless
    // DisableKeyboardHook is set, each with its log line (group "Startup").
    void install();
    // Shut-down: takes the mouse hook away (log line in "Shutdown"). The
    // keyboard hook stays until the program ends.
    void removeMouseHook();
    // Both away (tests, a restart of the interface).
    void removeAll();

    bool mouseHookInstalled() const { return mouse_; }
    bool keyboardHookInstalled() const { return keyboard_; }

    // The hook procedures: what one event does to the flag, and whether a
    // key event was used (and is to be swallowed).
    static void mouseHookProc(const QEvent* event);
    static bool keyboardHookProc(QObject* receiver, QEvent* event);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateFilter();
    bool mouse_ = false;
    bool keyboard_ = false;
    bool filtering_ = false;
};

// True while the left mouse button is held down in one of the program's
// windows (always false without the mouse hook).
bool leftMouseButtonDown();
