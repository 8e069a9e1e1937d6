#pragma once
// Help from a window: the Help button and F1 of a dialog, a sheet or a
// mini dialog hand the window's help context (its help id plus 0x20000;
// the help id is the template id unless the window was given another) to
// the main window, which opens the page of that context.

#include <cstdint>
#include <functional>

class QWidget;

namespace help_request {

inline constexpr uint32_t kContextBase = 0x20000;

// Set by the main window while it exists; true when a page opened.
void setHandler(std::function<bool(uint32_t context)> handler);
// Opens the help of the help id; a beep when no main window takes it.
bool show(uint32_t helpId);
// F1 in the window (and its controls) runs the action.
void bindHelpKey(QWidget* window, std::function<void()> action);
// A help context number (0x20000 to 0x2FFFF) as a help id; 0 for none.
uint32_t helpIdOfContext(int64_t context);

}  // namespace help_request
