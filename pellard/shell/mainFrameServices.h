#pragma once
// What the main frame's commands, menus, help and closing reach outside
// the frame: the object a command acts on (from the Control Center or the
// active window), the options, the engine's channel manager, the opener of
// pages in the desktop's browser, the shut-down event. Each has a default
// that the program uses; tests put their own in.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMdiSubWindow;

namespace channels {
class AppPlugin;
class Channel;
class ChannelManager;
}  // namespace channels
namespace options {
class GlobalOptions;
}
namespace shared {
class ChannelFilter;
}
namespace platform {
class Event;
}
namespace search {
class SearchAgent;
}
namespace tools {
struct ChannelFolderInfo;
template <class T>
class TTreeNode;
using ChannelFolderNode = TTreeNode<ChannelFolderInfo>;
}  // namespace tools

// The kinds of the current object; the numbers are the ones the log and
// other windows use.
enum class SelectionKind : int { None = -1, Channel = 0, Folder = 1, SearchAgent = 2, AppPlugin = 3 };

struct FrameSelection {
    SelectionKind kind = SelectionKind::None;
    channels::Channel* channel = nullptr;
    tools::ChannelFolderNode* folder = nullptr;
    search::SearchAgent* searchAgent = nullptr;
    channels::AppPlugin* appPlugin = nullptr;
};

// The Control Center as the frame's commands see it: tab 0 My Channels,
// 1 My Searches, 2 Plugins.
class IMainFrameWorkspace {
public:
    virtual ~IMainFrameWorkspace() = default;
    // The tab whose pane has the keyboard focus; -1 when none has.
    virtual int focusedTab() const = 0;
    // The tab shown; -1 while the bar is hidden.
    virtual int shownTab() const = 0;
    // Shows the bar on the tab, the tab's tree focused when asked.
    virtual void showTab(int tab, bool focusTree) = 0;
    // What is selected on a tab: on tab 0 the channel, else its folder.
    virtual FrameSelection selectionOn(int tab) const = 0;
    // Starts editing the selected My Channels label (at most maxLength
    // characters); false when nothing is selected.
    virtual bool renameSelected(int maxLength) = 0;
    virtual bool hasSelectedChannelItem() const = 0;
    // A new folder next to the selection, its name being edited.
    virtual bool newFolder() = 0;
    // How many channel entries the My Channels tree holds.
    virtual size_t channelItemCount() const { return 0; }
    // Moves the My Channels selection to the next channel entry (from the
    // top when none is selected) and shows it; false when there is none.
    virtual bool selectNextChannel() { return false; }
    // The channels filed in the selected folder (shift: with its
    // sub-folders); empty when no folder is selected.
    virtual std::vector<channels::Channel*> selectedFolderChannels(bool withSubFolders) const {
        (void)withSubFolders;
        return {};
    }

    // The Control Center as the other windows ask it: the process's bar
    // (one per process; null before it is made and once it has gone).
    static IMainFrameWorkspace* controlCenter();
    // The filter box over My Channels lists the filters again.
    virtual void refillChannelFilters() {}
    // My Channels drops the folder's entry.
    virtual void deleteFolderItem(tools::ChannelFolderNode* folder) { (void)folder; }
    // My Searches lists the search agents again.
    virtual void refillSearchAgents() {}
    // My Channels loads its tree again, later on the GUI thread (the
    // channel import's end changed the folders).
    virtual void reloadMyChannels() {}
    // The My Channels pane's window on the message bus, where the engine's
    // callbacks send its tree's reload; 0 when there is no pane.
    virtual uint32_t myChannelsWindow() const { return 0; }
    // My Channels shows the filter's channels, its tab up and an entry
    // selected; false when there is no My Channels pane.
    virtual bool showChannelFilter(const shared::ChannelFilter& filter) {
        (void)filter;
        return false;
    }
};

struct MainFrameServices {
    // Null: the process's global options.
    options::GlobalOptions* options = nullptr;
    // Unset: the feed engine's channel manager (null before it exists).
    std::function<channels::ChannelManager*()> channelManager;
    // The checked opener of the desktop's browser; throws RuntimeError when
    // it cannot open the page. Unset: the tools module's.
    std::function<void(const std::string& url)> openInBrowser;
    // The install folder (with its "/"): the help pages sit in its
    // Resources/Help/, the licence is its license.html. Empty: the profile's.
    std::string installDir;
    // Set at the close so that long work elsewhere stops early.
    platform::Event* shutdownEvent = nullptr;
    // The frame leaves the UI events at the close.
    std::function<void()> releaseUiEvents;
    // The sync data dialog at exit (automatic mode, the time-out); unset
    // until that dialog is in the program (the exit goes on).
    std::function<void(int32_t timeout)> saveSyncDataAtExit;
    // Seconds since the epoch; unset: the system clock.
    std::function<int64_t()> now;
    // Shift or Ctrl held now; unset: the keyboard.
    std::function<bool()> modifierHeld;
    // The fast exit; unset: the process ends with -1.
    std::function<void(int exitCode)> endProcess;
    // The active window's object (a channel or plug-in window); unset: none.
    std::function<FrameSelection(QMdiSubWindow* active)> childSelection;
    // The program was started with "/faststart".
    bool fastStart = false;
};
