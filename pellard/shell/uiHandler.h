#pragma once
// The user interface's window policy: the registered receivers of UI
// events and their delivery, activations and key presses in the control
// centre trees and channel windows turned into commands, and whether the
// main window works with many child windows (MdiUiHandler) or one at a time
// (SdiUiHandler); the option UiHandlerType picks the current one. What the
// policy does to windows goes through IUiHandlerFrame, which the main
// frame implements. GUI thread only.

#include "pellard/shell/commandIds.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class QWidget;
class UiEvent;
class UiEventHandler;
namespace channels {
class AppPlugin;
class Channel;
}  // namespace channels
namespace search {
class SearchAgent;
}

// Modifier mask: Shift 1, Ctrl 2, Alt 4.
inline constexpr int kShift = 1, kCtrl = 2, kAlt = 4;

// What the handlers need of the main frame; the defaults are a program
// without one.
class IUiHandlerFrame {
public:
    virtual ~IUiHandlerFrame() = default;
    // The active MDI child window, null when none.
    virtual QWidget* activeChildWindow() { return nullptr; }
    virtual void destroyChildWindow(QWidget* child) { (void)child; }
    virtual int childWindowCount() { return 0; }
    // The channel the active child window shows when it is a channel
    // window, else null.
    virtual channels::Channel* activeChannelWindowChannel() { return nullptr; }
    // WM_COMMAND to the main window (posted).
    virtual void postCommand(uint32_t command) { (void)command; }
    // The main frame's and its MDI client's window-update locks.
    virtual void lockUpdates() {}
    virtual void unlockUpdates() {}
    // Finds the channel's window, opening it when create; false when there
    // is none (or it could not be opened).
    virtual bool openChannelWindow(channels::Channel* channel, bool create) {
        (void)channel;
        (void)create;
        return false;
    }
    // Opens the channel's window (or finds the open one), its item list on
    // itemId when selectItem, the focus in it when activate; false when none
    // could be opened.
    virtual bool openChannel(channels::Channel* channel, bool activate, bool selectItem, uint32_t itemId) {
        (void)channel;
        (void)activate;
        (void)selectItem;
        (void)itemId;
        return false;
    }
    // Opens the channel's window, as openChannel does with the focus, on
    // the page of the url; false when no window could be opened.
    virtual bool openChannelPage(channels::Channel* channel, const std::string& url) {
        (void)channel;
        (void)url;
        return false;
    }
    // Some channel's window is open among the child windows.
    virtual bool hasChannelWindow() { return false; }
    // Destroys every document window but the one given.
    virtual void closeOtherDocumentFrames(QWidget* keep) { (void)keep; }
    virtual void leaveMaximizedChildMenuMode() {}
    // A menu of the program is open (keys then belong to it).
    virtual bool isMenuOpen() { return false; }
    virtual bool isBeingDestroyed(QWidget* frame) {
        (void)frame;
        return false;
    }
    // Drops the channel's cached feed items (with the open window's list).
    virtual void clearFeedItemCache(channels::Channel* channel) { (void)channel; }
    // The My Channels pane counts the channel's unviewed items again.
    virtual void recountUnviewedItems(channels::Channel* channel) { (void)channel; }
    // The channel's hooks hear of a UI event that is a channel event.
    virtual void notifyChannelHooks(const UiEvent& event);
    virtual void beep();
};

// A channel window as its item list's activations and keys act on it.
class IChannelItemWindow {
public:
    virtual ~IChannelItemWindow() = default;
    virtual bool useCompactChannelSummary() = 0;
    virtual void navigateSummary(uint32_t itemId) = 0;
    virtual void openAndUpdate(uint32_t itemId) = 0;
    // Opens the item's link in the browser for the channel, counting the
    // click (and marking it viewed, firing UrlOpenedUiEvent).
    virtual void openItemInBrowser(uint32_t itemId) = 0;
    // Moves the item list to the next (or previous) item, wrapping round;
    // the move activates that item.
    virtual void moveToItem(bool previous) = 0;
    virtual void refreshSummaryBrowser() = 0;
};

class UiHandler {
public:
    virtual ~UiHandler();

    // The handler of the type (0 SDI, anything else MDI) becomes current;
    // the receivers carry over from the previous one.
    static void select(int32_t type);
    static UiHandler* getCurrent();
    static bool hasCurrent();
    static UiHandler& mdi();
    static UiHandler& sdi();
    // Not owned; null for none.
    static void setFrame(IUiHandlerFrame* frame);
    static IUiHandlerFrame& frame();
    // The current modifier mask; tests set their own.
    static void setModifierSource(std::function<int()> source);
    static int modifiers();

    virtual void activate() {}
    virtual void deactivate() {}

    virtual bool onChannelActivate(channels::Channel* channel);
    virtual bool onChannelTreeKey(channels::Channel* channel, int key, int modifiers);
    virtual bool onFeedItemActivate(IChannelItemWindow* window, channels::Channel* channel, uint32_t itemId,
                                    bool openExternally);
    virtual bool onFeedItemKey(IChannelItemWindow* window, channels::Channel* channel, uint32_t itemId, int key,
                               int modifiers, bool shiftOpensExternally);
    virtual bool onSearchAgentActivate(search::SearchAgent* agent);
    virtual bool onSearchAgentTreeKey(search::SearchAgent* agent, int key, int modifiers);
    virtual bool onAppPluginActivate(channels::AppPlugin* plugin);
    virtual bool onAppPluginTreeKey(channels::AppPlugin* plugin, int key, int modifiers);

    virtual void fireGlobalOptionsChanged(bool flag1, bool flag2);
    virtual void fireChannelCreated(channels::Channel* channel);
    virtual void fireChannelDeleted(channels::Channel* channel);
    virtual void fireChannelConfigChanged(channels::Channel* channel);
    virtual void fireChannelFeedUpdated(channels::Channel* channel, bool userRequested, bool newChannel);
    virtual void fireChannelViewActivated(channels::Channel* channel, QWidget* window, bool flag);
    virtual void fireChannelViewDeactivated(channels::Channel* channel, QWidget* window);
    virtual void fireAppPluginViewActivated(channels::AppPlugin* plugin, QWidget* window, bool flag);
    virtual void onAppPluginViewDeactivated(channels::AppPlugin*, QWidget*) {}
    virtual void fireSimpleBrowserViewActivated(QWidget* window, bool flag);
    virtual void onSimpleBrowserViewDeactivated(QWidget*) {}
    virtual void fireSearchResultsViewActivated(QWidget* window, bool flag);
    virtual void onSearchResultsViewDeactivated(QWidget*) {}

    virtual void beginUpdate();
    virtual void endUpdate(QWidget* document, QWidget* frame);
    // Size types: 0 restored, 1 minimised, 2 maximised.
    virtual void onFrameStateChanged(QWidget* frame, int sizeType);
    virtual bool wantsMaximizedChildren();
    virtual bool isSdi() const { return false; }

    void addEventHandler(UiEventHandler* handler);
    void removeEventHandler(UiEventHandler* handler);
    bool isRegistered(const UiEventHandler* handler) const {
        return handlers_.count(const_cast<UiEventHandler*>(handler)) != 0;
    }
    size_t handlerCount() const { return handlers_.size(); }
    void fireEvent(const UiEvent& event);
    void closeOtherDocumentFrames(QWidget* frame) { UiHandler::frame().closeOtherDocumentFrames(frame); }
    bool isUpdating() const { return updating_; }
    // Destroys the active child window until there is none.
    void closeAllChildWindows();

protected:
    UiHandler() = default;
    void releaseUpdateLocks();

private:
    bool treeKey(bool item, int key, int modifiers, uint32_t ctrlShiftCommand);
    std::set<UiEventHandler*> handlers_;
    bool updating_ = false;
};

class MdiUiHandler : public UiHandler {
public:
    void activate() override { closeAllChildWindows(); }
};

class SdiUiHandler : public UiHandler {
public:
    void activate() override { closeAllChildWindows(); }
    void endUpdate(QWidget* document, QWidget* frame) override;
    bool isSdi() const override { return true; }
};
