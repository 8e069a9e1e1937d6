#pragma once
// COpenChannelsWorkerThreadDlg: opens the windows of many channels at once
// without freezing the interface. Its worker walks the channels and asks
// the main window, one channel at a time, to open each one's window, so
// the windows are still made on the GUI thread; after each new window it
// pauses (OpenChannelsDelay, Debug, 500 ms) so that the window can settle.

#include "pellard/dialogs/workerThreadDlg.h"

#include <string>
#include <vector>

namespace channels {
class Channel;
}

class COpenChannelsWorkerThreadDlg : public CWorkerThreadDlg {
public:
    // The main window's request to open a channel's window: payload the
    // channel; the answer 1 when the window was open already, 0 after it
    // opened one.
    static constexpr uiLib::MessageId kOpenChannelWindowMessage = uiLib::WM_APP + 63;

    // A channel and its display name as plain text, taken by the caller.
    struct Entry {
        const channels::Channel* channel = nullptr;
        std::string displayName;
    };

    // The entries are copied; the channels stay the caller's and must
    // outlive DoModal.
    COpenChannelsWorkerThreadDlg(std::vector<Entry> channels, QWidget* parent);

    // The main window on the message bus (set by the main frame).
    static void setMainWindow(uiLib::WindowHandle window);
    static uiLib::WindowHandle mainWindow();

    void run() override;
    // The main window's answer; -1 when there is no main window.
    virtual int openChannelWindow(const channels::Channel* channel);

private:
    std::vector<Entry> channels_;
};
