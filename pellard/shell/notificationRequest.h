#pragma once
// Notification requests and the process-wide notification queue. Every
// desktop balloon (new feed items, errors, plain messages) starts as a
// request: what the balloon shows and what a click or a command of its menu
// does. Producers queue requests from any thread; the main frame's timer
// takes them one at a time (errors first) and shows each in a notification
// window. At most one balloon is on screen; an open balloon, "Pause
// balloons" or a resume time (set by "Cancel balloons" or a balloon's close
// button) holds the queue back.
//
// What the queue needs of the engine, the channel windows and the desktop
// comes through INotificationHost, so that the rules run on a fake host and
// a clock of the test's own.

#include "pellard/shell/commandIds.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class QMenu;
namespace channels {
class Channel;
}

class NotificationRequest;
class ErrorNotificationRequest;

// The window that shows a request (NotificationWindow, or a test's own).
class INotificationWindow {
public:
    virtual ~INotificationWindow() = default;
    // Closes the window at once; its request goes with it.
    virtual void destroyWindow() = 0;
};

// A channel's new-item alert settings (its desktop settings, with the
// default sound file of the global options for an empty one).
struct NewItemAlertSettings {
    bool playSound = false;
    std::string soundFile;         // the channel's own; empty: none
    std::string defaultSoundFile;  // the default desktop settings'
    bool animate = false;
};

class INotificationHost {
public:
    virtual ~INotificationHost() = default;

    // The error-log message to the main window (WM_APP+59): any thread,
    // the call returns when the window has written it. False when there is
    // no main window.
    virtual bool sendErrorToMainWindow(const ErrorNotificationRequest& request) = 0;

    // The engine's channel manager still holds the channel.
    virtual bool isValidChannel(channels::Channel* channel) = 0;
    virtual std::string shortChannelName(channels::Channel* channel) = 0;
    // The channel's desktop settings: false when it has none.
    virtual bool getNotifyOnNewItem(channels::Channel* channel, bool& notify) = 0;
    virtual bool isViewedFeedItem(channels::Channel* channel, uint32_t itemId) = 0;
    virtual NewItemAlertSettings newItemAlertSettings(channels::Channel* channel) = 0;

    // Sounds (the sound service keeps to DisableAllSound and its time-out).
    virtual void playSoundFile(const std::string& path) = 0;
    virtual void playSoundResource(int32_t id) = 0;
    virtual bool isMainWindowForeground() = 0;
    virtual void startTrayAnimation() = 0;

    // Makes and shows the window for the request; it becomes the queue's
    // current window until it is destroyed. False when no window could be
    // made (the request is then gone).
    virtual bool showNotificationWindow(std::unique_ptr<NotificationRequest> request) = 0;

    // What a click or a balloon's command does.
    virtual void bringMainFrameToFront() = 0;
    virtual void showLastFeed(channels::Channel* channel, bool otherMode) = 0;
    virtual bool isShiftDown() = 0;
    // WM_APP+63 (open the channel's window) and WM_APP+64 (its property
    // sheet), posted to the main window.
    virtual void postChannelMessage(uint32_t message, channels::Channel* channel) = 0;
    // Opens (or finds) the channel's window; false when none could be
    // opened. updateHint 1 shows the item, 0 gives the window its initial
    // focus (itemId 0).
    virtual bool openChannelWindow(channels::Channel* channel, int updateHint, uint32_t itemId) = 0;
    virtual void openItemInBrowser(channels::Channel* channel, uint32_t itemId, const std::string& url) = 0;
    virtual void emailUrl(const std::string& url) = 0;
    // False with the error's text when the clipboard refused.
    virtual bool copyToClipboard(const std::string& text, std::string& error) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void beep() = 0;
};

class NotificationRequest {
public:
    NotificationRequest(std::string title, std::string text, int32_t displayTime, bool forceIconLayout);
    virtual ~NotificationRequest();
    NotificationRequest(const NotificationRequest&) = delete;
    NotificationRequest& operator=(const NotificationRequest&) = delete;

    virtual channels::Channel* getChannel() const { return nullptr; }
    // 0x00BBGGRR.
    virtual int32_t getTitleColour() const;
    virtual bool isClickable() const { return false; }
    virtual bool hasCloseButton() const { return true; }
    virtual int32_t getMenuId() const { return -1; }
    virtual int32_t defaultMenuItemId() const { return -1; }
    virtual void describe(std::ostream& out) const;
    // Makes the default command of the request the menu's default action.
    virtual void setDefaultMenuItem(QMenu& menu) const;
    virtual void onClick(INotificationHost& host);
    virtual void onMenuCommand(INotificationHost& host, int32_t command, bool& handled);

    std::string description() const;
    const std::string& title() const { return title_; }
    const std::string& text() const { return text_; }
    int32_t displayTime() const { return displayTime_; }
    bool forceIconLayout() const { return forceIconLayout_; }
    int32_t titleColourOverride() const { return titleColour_; }
    void setTitleColourOverride(int32_t colour) { titleColour_ = colour; }
    bool useBuiltInIcon() const { return useBuiltInIcon_; }
    void setUseBuiltInIcon(bool on) { useBuiltInIcon_ = on; }
    // The colour the title is drawn in: the override unless it is -1.
    int32_t effectiveTitleColour() const { return titleColour_ != -1 ? titleColour_ : getTitleColour(); }

    // Requests alive in the process (queued or shown): a burst must not
    // leave any behind.
    static int64_t liveCount();

    // ---- The queue ----
    // Takes the request (null is refused with a log line). Any thread.
    static void queue(std::unique_ptr<NotificationRequest> request);
    // GUI thread: shows the next request, if one may be shown now.
    static void processQueue();
    // GUI thread: drops every queued request and the current balloon;
    // resumeDelay > 0 holds the queue back that many seconds.
    static void purgeQueue(int32_t resumeDelay);
    // The options allow a balloon of this kind.
    static bool shouldShow(const NotificationRequest& request);

protected:
    // Writes text with every byte outside 32 to 126 as "<hh>".
    static void writeEscaped(std::ostream& out, const std::string& text);

private:
    std::string title_;
    int32_t titleColour_ = -1;
    std::string text_;
    int32_t displayTime_;
    bool forceIconLayout_;
    bool useBuiltInIcon_ = false;
};

class SimpleNotificationRequest : public NotificationRequest {
public:
    SimpleNotificationRequest(std::string title, std::string text)
        : NotificationRequest(std::move(title), std::move(text), 5, true) {}
};

class ErrorNotificationRequest : public NotificationRequest {
public:
    static constexpr int32_t kMenu = 698;
    static constexpr int32_t kCmdOpenLastFeed = ::kCmdShowLastFeed, kCmdOpenChannel = 33123, kCmdProperties = ::kCmdProperties;

    ErrorNotificationRequest(std::string title, std::string text, bool addToErrorLog)
        : ErrorNotificationRequest(std::move(title), std::move(text), nullptr, addToErrorLog) {}
    ErrorNotificationRequest(std::string title, std::string text, channels::Channel* channel, bool addToErrorLog)
        : NotificationRequest(std::move(title), std::move(text), -1, false),
          channel_(channel),
          addToErrorLog_(addToErrorLog) {}

    channels::Channel* getChannel() const override { return channel_; }
    int32_t getTitleColour() const override;
    bool isClickable() const override { return channel_ != nullptr; }
    int32_t getMenuId() const override { return channel_ ? kMenu : -1; }
    int32_t defaultMenuItemId() const override { return kCmdOpenLastFeed; }
    void onClick(INotificationHost& host) override;
    void onMenuCommand(INotificationHost& host, int32_t command, bool& handled) override;
    bool addToErrorLog() const { return addToErrorLog_; }

private:
    channels::Channel* channel_;
    bool addToErrorLog_;
};

class NewFeedItemNotificationRequest : public NotificationRequest {
public:
    static constexpr int32_t kMenu = 326;
    static constexpr int32_t kCmdOpen = 32869, kCmdOpenInNewWindow = ::kCmdOpenInNewWindow, kCmdCopyUrl = 32870, kCmdEmailUrl = 32894;

    NewFeedItemNotificationRequest(std::string channelName, std::string itemTitle, int32_t displayTime,
                                   channels::Channel* channel, uint32_t feedItemId, std::string itemUrl,
                                   int32_t consolidationIndex, bool startup)
        : NotificationRequest(std::move(channelName), std::move(itemTitle), displayTime, false),
          channel_(channel),
          feedItemId_(feedItemId),
          itemUrl_(std::move(itemUrl)),
          consolidationIndex_(consolidationIndex),
          startup_(startup) {}

    channels::Channel* getChannel() const override { return channel_; }
    bool isClickable() const override { return true; }
    int32_t getMenuId() const override { return kMenu; }
    int32_t defaultMenuItemId() const override { return kCmdOpen; }
    void describe(std::ostream& out) const override;
    void onClick(INotificationHost& host) override;
    void onMenuCommand(INotificationHost& host, int32_t command, bool& handled) override;

    uint32_t feedItemId() const { return feedItemId_; }
    const std::string& itemUrl() const { return itemUrl_; }
    int32_t consolidationIndex() const { return consolidationIndex_; }
    bool isStartup() const { return startup_; }

private:
    channels::Channel* channel_;
    uint32_t feedItemId_;
    std::string itemUrl_;
    int32_t consolidationIndex_;
    bool startup_;
};

class ConsolidatedNewFeedItemsNotificationRequest : public NotificationRequest {
public:
    ConsolidatedNewFeedItemsNotificationRequest(std::string channelName, std::string itemTitles, int32_t displayTime,
                                                channels::Channel* channel, bool startup)
        : NotificationRequest(std::move(channelName), std::move(itemTitles), displayTime, false),
          channel_(channel),
          startup_(startup) {}

    channels::Channel* getChannel() const override { return channel_; }
    bool isClickable() const override { return true; }
    void onClick(INotificationHost& host) override;
    bool isStartup() const { return startup_; }

private:
    channels::Channel* channel_;
    bool startup_;
};

// The menus of the balloons (326 new feed item, 698 error) as command and
// text, the first being the default.
struct NotificationMenuItem {
    int32_t command;
    const char* text;
};
std::vector<NotificationMenuItem> notificationMenuItems(int32_t menuId);
// The menu as a QMenu (empty for an unknown id); each action carries its
// command in the property "commandId".
void fillNotificationMenu(QMenu& menu, int32_t menuId);

// The new-item sound and tray animation of one channel.
void playNewItemAlert(INotificationHost& host, channels::Channel* channel);

// The process-wide queue state behind the static operations above.
class NotificationQueue {
public:
    static NotificationQueue& instance();

    // Not owned; null: no host (nothing is shown, requests are dropped
    // at their turn with a log line).
    void setHost(INotificationHost* host);
    INotificationHost* host() const { return host_; }
    // Seconds since 1970; unset: the system clock.
    void setClock(std::function<int64_t()> clock);
    int64_t now() const;

    void queue(std::unique_ptr<NotificationRequest> request);
    void process();
    void purge(int32_t resumeDelay);

    // The balloon on screen; the window sets and clears it. GUI thread.
    INotificationWindow* currentWindow() const { return current_; }
    void setCurrentWindow(INotificationWindow* window) { current_ = window; }
    bool isPaused() const { return paused_; }
    // "Pause balloons": pausing closes the current balloon.
    void setPaused(bool paused);
    int64_t resumeTime() const { return resumeTime_; }
    void setResumeTime(int64_t time) { resumeTime_ = time; }
    // A balloon's close button: the queue waits CancelBalloonsResumeDelay.
    void holdBackAfterClose();

    size_t errorQueueSize() const;
    size_t queueSize() const;

private:
    NotificationQueue() = default;

    mutable std::recursive_mutex lock_;
    std::deque<std::unique_ptr<NotificationRequest>> errors_;
    std::deque<std::unique_ptr<NotificationRequest>> ordinary_;
    INotificationWindow* current_ = nullptr;
    bool paused_ = false;
    int64_t resumeTime_ = 0;
    INotificationHost* host_ = nullptr;
    std::function<int64_t()> clock_;
};
