#pragma once
// The main frame's channel windows: the channel document template over the
// frame's MDI area, and the frame's side of the UI handler (the active
// child, the beep, opening a channel's window), which every caller that
// shows a channel goes through.

#include "pellard/shell/uiHandler.h"

#include <memory>

class AppMdiArea;
class AppMultiDocTemplate;

class FrameChannelWindows : public IUiHandlerFrame {
public:
    // Installs the template and this object as the UI handler's frame;
    // both are taken back when it goes.
    explicit FrameChannelWindows(AppMdiArea* area);
    ~FrameChannelWindows() override;

    QWidget* activeChildWindow() override;
    // Closes the child as its close button does.
    void destroyChildWindow(QWidget* child) override;
    int childWindowCount() override;
    channels::Channel* activeChannelWindowChannel() override;
    void beep() override;
    // The panes' commands (Open, Properties, Update now) go to the main
    // frame as a posted command, as the tray's do.
    void postCommand(uint32_t command) override;
    bool openChannelWindow(channels::Channel* channel, bool create) override;
    bool openChannel(channels::Channel* channel, bool activate, bool selectItem, uint32_t itemId) override;
    bool openChannelPage(channels::Channel* channel, const std::string& url) override;
    bool hasChannelWindow() override;
    // Single-window mode: the window just opened stays, every other goes.
    void closeOtherDocumentFrames(QWidget* keep) override;
    void clearFeedItemCache(channels::Channel* channel) override;
    void recountUnviewedItems(channels::Channel* channel) override;

private:
    AppMdiArea* area_;
    std::unique_ptr<AppMultiDocTemplate> template_;
};
