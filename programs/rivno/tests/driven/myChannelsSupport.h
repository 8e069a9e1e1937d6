#pragma once
// The My Channels pane of the program's main window, the one look-up every
// scenario that reads or works the tree goes through.

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"

#include <QMainWindow>

namespace driven {

// Null while the window is no main window or has no Control Center yet.
inline CControlCenterMyChannelsWnd* myChannels(QMainWindow* window) {
    auto* frame = dynamic_cast<CMainFrame*>(window);
    auto* bar = frame ? dynamic_cast<CWorkspaceBar*>(frame->workspaceBar()) : nullptr;
    return bar ? bar->getMyChannelsPane() : nullptr;
}

}  // namespace driven
