#pragma once
// The item commands of the channel and browser windows ("Send to": the
// clipboard, e-mail, a workpad, the send-to tools), as the main window
// gives them to every window: on the selected feed item, or on the window's
// own page when no item is selected.

#include <string>

class CMainFrame;

namespace frame {

void installItemServices(CMainFrame& frame);
void uninstallItemServices();
// The send-to tool that the next command 33178 runs.
void chooseSendToTool(const std::string& name);

}  // namespace frame
