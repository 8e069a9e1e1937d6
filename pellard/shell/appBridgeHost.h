#pragma once
// What the bridge between the engine and the interface needs of the
// application object and its main frame, which implement it. Engine
// threads ask it for the main window's handle and, for the few callbacks
// that work on the caller's thread, read window state through it; so
// every operation here may be called on any thread and must take the lock
// of what it reads. The defaults answer "nothing there", which is what a
// program without that window gets.

#include "feedEngine/uiCallbacks.h"
#include "tools/path.h"
#include "uiLib/messageBus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace channels {
class Channel;
}
namespace platform {
class Event;
}
namespace search {
class Query;
}

// The state of one open channel window that engine threads may read. The
// host hands it out only inside withChannelWindow, under the lock that
// keeps the window alive.
class IChannelWindowState {
public:
    virtual ~IChannelWindowState() = default;
    // The item list view's ids in window order, under the view's lock;
    // false when the window has no item list view.
    virtual bool copyItemListIds(feedEngine::ItemIdList& out) = 0;
    // The window's own set of item ids, under the window's lock.
    virtual void copyItemIdSet(feedEngine::ItemIdSet& out) = 0;
    // Remembers the latest asynchronous item-content request of the
    // window's summary view.
    virtual void setAsyncItemContentRequestId(uint32_t requestId) = 0;
};

class IAppBridgeHost {
public:
    virtual ~IAppBridgeHost() = default;

    // The main frame's window on the message bus; 0 before it is created
    // and after it is destroyed. Any thread.
    virtual uiLib::WindowHandle getMainWindow() const = 0;
    // The My Channels pane's window; 0 when there is none.
    virtual uiLib::WindowHandle getMyChannelsPane() const { return 0; }

    // Runs f with the channel's open window, without opening one; false
    // (f not called) when the channel has no window.
    virtual bool withChannelWindow(channels::Channel* channel, const std::function<void(IChannelWindowState&)>& f) {
        (void)channel;
        (void)f;
        return false;
    }
    // A copy of the query of the open search results window that holds
    // the handle, into out when given; false when no window holds it.
    virtual bool copySearchResultsQuery(uint32_t handle, search::Query* out) {
        (void)handle;
        (void)out;
        return false;
    }
    // The texts of the downloaded send-to user tools, in list order.
    virtual std::vector<std::string> getDownloadedSendToTools() { return {}; }

    // GUI thread only.
    virtual void closeAllChildWindows() {}
    // The My Channels tree brings its entry for the channel up to date.
    virtual void updateChannelTreeEntry(channels::Channel* channel) { (void)channel; }

    // Any thread: hands an error notification to the notification queue.
    virtual void queueErrorNotification(const std::string& title, const std::string& text) {
        (void)title;
        (void)text;
    }
    // This run's activity and error log files.
    virtual tools::FilePath getActivityLogFilename() const { return {}; }
    virtual tools::FilePath getErrorLogFilename() const { return {}; }
    // Asks the shell to open a path or URL; 0 on success, else the
    // launcher's error number (2 for a file that does not exist).
    virtual int shellOpen(const std::string& target);

    // How the program started: a new user's first run, "/faststart".
    virtual bool newUser() const { return false; }
    virtual bool fastStart() const { return false; }
    // Set once the program shuts down, so that long work stops early; null
    // without the application.
    virtual platform::Event* shutdownEvent() const { return nullptr; }
    // The interface's end of the engine's calls, for the windows that make
    // the same calls themselves; null without the application.
    virtual feedEngine::IUiCallback* uiCallback() { return nullptr; }
};

// Not owned. Set by the application object before the engine starts and
// cleared after it stopped; null means no host (no main window).
void setAppBridgeHost(IAppBridgeHost* host);
IAppBridgeHost* appBridgeHost();
// The host's main window, 0 without a host.
uiLib::WindowHandle appMainWindow();
// The host's UI callback, null without a host.
feedEngine::IUiCallback* appUiCallback();
// The main frame's end of the UI callback's onChannelAdded and
// onChannelDeleted (GUI thread): the My Channels entry is brought up to
// date and the UI event fired. False for any other message; a message
// without its channel is refused with the beep.
bool handleChannelMessage(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload);
