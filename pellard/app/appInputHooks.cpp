#include "pellard/app/appInputHooks.h"

#include "pellard/shell/appGroups.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {
// Written and read on the GUI thread only.
bool gLeftMouseButtonDown = false;
}  // namespace

bool leftMouseButtonDown() { return gLeftMouseButtonDown; }

AppInputHooks& AppInputHooks::instance() {
    static AppInputHooks* hooks = new AppInputHooks;
    return *hooks;
}

void AppInputHooks::install() {
    if (!uiLib::getDebugBool("DisableMouseHook", false)) {
        if (app::isGroupOn("Startup")) XLOG_ALWAYS() << "Installing our mouse hook." << std::endl;
        mouse_ = true;
    }
    if (!uiLib::getDebugBool("DisableKeyboardHook", false)) {
        if (app::isGroupOn("Startup")) XLOG_ALWAYS() << "Installing our keyboard hook." << std::endl;
        keyboard_ = true;
    }
    updateFilter();
}

void AppInputHooks::removeMouseHook() {
    if (!mouse_) return;
    if (app::isGroupOn("Shutdown")) XLOG_ALWAYS() << "Un-installing the mouse hook." << std::endl;
    mouse_ = false;
    updateFilter();
}

void AppInputHooks::removeAll() {
    mouse_ = keyboard_ = false;
    gLeftMouseButtonDown = false;
    updateFilter();
}

void AppInputHooks::updateFilter() {
    const bool wanted = mouse_ || keyboard_;
    if (wanted == filtering_ || !qApp) return;
    if (wanted)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    filtering_ = wanted;
}

void AppInputHooks::mouseHookProc(const QEvent* event) {
    // Only the left button's own press and release count: double clicks,
    // other buttons and moves leave the flag as it is.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return;
    if (static_cast<const QMouseEvent*>(event)->button() != Qt::LeftButton) return;
    gLeftMouseButtonDown = event->type() == QEvent::MouseButtonPress;
}

bool AppInputHooks::keyboardHookProc(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    return handleEditCtrlKeys(receiver, static_cast<QKeyEvent*>(event));
}

// Every object of the process passes here, also those of Qt's own
// internal classes (the page engine's render widgets) whose type
// information the libraries do not export: the sanitizer's check of the
// dynamic type cannot know them and would stop the program on a sound call.
__attribute__((no_sanitize("vptr"))) bool AppInputHooks::eventFilter(QObject* watched, QEvent* event) {
    // A mouse event reaches the filter once for the window and once for the
    // widget under the pointer; counting widgets only sees each once.
    if (mouse_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
        watched->isWidgetType())
        mouseHookProc(event);
    if (keyboard_ && keyboardHookProc(watched, event)) return true;
    return false;
}
