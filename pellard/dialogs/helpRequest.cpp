/*
 * Passes help requests to one handler shared by the whole program and converts between help ids
 * and help contexts.
 */
#include "pellard/dialogs/helpRequest.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace help_request {

namespace {
std::function<bool(uint32_t)>& handler() {
    static std::function<bool(uint32_t)> h;
    return h;
}
}  // namespace

void setHandler(std::function<bool(uint32_t context)> h) { handler() = std::move(h); }

bool show(uint32_t helpId) {
    // Only the low 16 bits count: help id 656 (0x290) becomes context 0x20290.
    if (handler() && handler()(kContextBase + (helpId & 0xFFFF))) return true;
    // A handler that returns false causes no beep.
    if (!handler()) QApplication::beep();
    return false;
}

void bindHelpKey(QWidget* window, std::function<void()> action) {
    // The window owns the shortcut, which goes away with it.
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    key->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(key, &QShortcut::activated, window, std::move(action));
}

uint32_t helpIdOfContext(int64_t context) {
    // 0x20290 gives 656; negative or larger numbers give 0.
    return context >= kContextBase && context <= kContextBase + 0xFFFF ? static_cast<uint32_t>(context - kContextBase)
                                                                       : 0;
}

}  // namespace help_request
