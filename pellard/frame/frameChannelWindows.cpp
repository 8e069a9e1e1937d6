/*
 * Connects the user-interface handler to the channel windows in the MDI area. The constructor
 * installs a document template and registers this object as the handler's frame; calls made
 * through that interface then go to CChannelDoc, which finds or opens the window for a channel.
 * Commands and recounts go through the main frame, found from the area's top-level window. A
 * missing area or frame leads to null, zero, a beep or no action.
 */
#include "pellard/frame/frameChannelWindows.h"

#include "archive/feedItemCache.h"
#include "channels/channel.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/messageBus.h"

#include <QMdiSubWindow>

FrameChannelWindows::FrameChannelWindows(AppMdiArea* area) : area_(area) {
    template_ = CChannelDoc::makeDocTemplate(
        area, [](AppMdiArea* a, CAppDocument* d) -> CAppMdiChildWnd* { return new CChannelMdiChildWnd(a, d); });
    CChannelDoc::setDocTemplate(template_.get());
    UiHandler::setFrame(this);
}

// Both registrations are plain pointers to things that end with this object. Each is cleared only
// if it is still ours, so one installed later by another object stays.
FrameChannelWindows::~FrameChannelWindows() {
    if (CChannelDoc::docTemplate() == template_.get()) CChannelDoc::setDocTemplate(nullptr);
    if (&UiHandler::frame() == this) UiHandler::setFrame(nullptr);
}

QWidget* FrameChannelWindows::activeChildWindow() { return area_ ? area_->activeSubWindow() : nullptr; }

void FrameChannelWindows::destroyChildWindow(QWidget* child) {
    if (child) child->close();
}

int FrameChannelWindows::childWindowCount() { return area_ ? static_cast<int>(area_->subWindowList().size()) : 0; }

// Null when no window is active or the active one is not a channel window.
channels::Channel* FrameChannelWindows::activeChannelWindowChannel() {
    auto* window = dynamic_cast<CChannelMdiChildWnd*>(activeChildWindow());
    return window ? window->getChannel() : nullptr;
}

void FrameChannelWindows::beep() { frameSettings::beep(); }

// The command is posted, so it runs from the bus later and not inside this call.
void FrameChannelWindows::postCommand(uint32_t command) {
    auto* frame = area_ ? dynamic_cast<CMainFrame*>(area_->window()) : nullptr;
    if (frame && frame->handle())
        uiLib::MessageBus::instance().post(frame->handle(), 0x0111, command);
    else
        beep();
}

bool FrameChannelWindows::openChannelWindow(channels::Channel* channel, bool create) {
    return CChannelDoc::openChannel(channel, create) != nullptr;
}

bool FrameChannelWindows::openChannel(channels::Channel* channel, bool activate, bool selectItem, uint32_t itemId) {
    // The item id is passed only when an item is to be selected; otherwise the document gets null,
    // not an id of 0. The pointer is to a parameter and is valid for this call only.
    CChannelDoc* document = CChannelDoc::openChannel(channel, true, false, selectItem, selectItem ? &itemId : nullptr);
    if (!document) return false;
    if (activate) document->setInitialFocus(false);
    return true;
}

bool FrameChannelWindows::openChannelPage(channels::Channel* channel, const std::string& url) {
    // A window opened here loads no summary: that load would come after the
    // item's page and replace it.
    CChannelDoc* document = CChannelDoc::openChannel(channel, true, false, true, nullptr);
    if (!document) return false;
    document->setInitialFocus(false);
    document->showItemPage(0, url);
    return true;
}

bool FrameChannelWindows::hasChannelWindow() {
    bool open = false;
    // The visit covers each window, so the flag is only ever switched on and a later window of
    // another kind cannot reset it.
    CAppMdiChildWnd::forEachAppMdiChildWnd(
        [&open](CAppMdiChildWnd* child, void*) { open = open || dynamic_cast<CChannelMdiChildWnd*>(child) != nullptr; },
        nullptr);
    return open;
}

void FrameChannelWindows::closeOtherDocumentFrames(QWidget* keep) {
    // A window that failed to open keeps the others.
    if (!area_ || !keep) return;
    // subWindowList returns a list by value, so closing windows does not disturb the loop.
    for (QMdiSubWindow* child : area_->subWindowList())
        if (child != keep) child->close();
}

void FrameChannelWindows::clearFeedItemCache(channels::Channel* channel) {
    if (!channel) return;
    const uint32_t id = channel->getLocalChannelId();
    // An open document clears its own items, including what it holds for display; the cache is
    // cleared directly only when the channel has no open window.
    if (!CChannelDoc::withOpenWindow(channel, [id](CChannelDoc& document) { document.clearCachedFeedItems(id); }))
        archive::clearFeedItemCacheForParent(id, nullptr, true);
}

// Frame, bar and pane are looked up in turn, each step giving null if the one before is missing;
// the request is then dropped silently.
void FrameChannelWindows::recountUnviewedItems(channels::Channel* channel) {
    auto* frame = area_ ? dynamic_cast<CMainFrame*>(area_->window()) : nullptr;
    auto* bar = frame ? dynamic_cast<CWorkspaceBar*>(frame->workspaceBar()) : nullptr;
    if (CControlCenterMyChannelsWnd* pane = bar ? bar->getMyChannelsPane() : nullptr)
        pane->requestUnviewedItemCount(channel);
}
