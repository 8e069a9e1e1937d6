#pragma once
// Message boxes for code below the user interface. The GUI installs its
// own hook; until then (and in programs without windows) the text goes to
// standard error.

#include <string>

namespace platform {

enum class MessageBoxIcon { None, Information, Warning, Error };

// caption and text are UTF-8.
using MessageBoxHook = void (*)(const std::string& caption, const std::string& text, MessageBoxIcon icon);

void setMessageBoxHook(MessageBoxHook hook);
MessageBoxHook messageBoxHook();

// Shows the box (through the hook when one is set) and returns when it is
// closed.
void showMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon);

}  // namespace platform
