/*
 * Passes each message to the installed hook, or prints it to standard error without one.
 */
#include "platform/messageBox.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
std::atomic<MessageBoxHook> hook{nullptr};
}

void setMessageBoxHook(MessageBoxHook h) { hook.store(h); }
MessageBoxHook messageBoxHook() { return hook.load(); }

void showMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon) {
    // One load for test and call, so a concurrent change cannot slip a null in between.
    if (MessageBoxHook h = hook.load()) {
        h(caption, text, icon);
        return;
    }
    std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace platform
