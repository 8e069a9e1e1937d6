#pragma once
// The main window as the windows inside it, and the panes and dialogs it
// owns, ask things of it: the options and the program, the status text,
// bringing it to the front, the Send-to and search agents' menus, the
// program's pages, the activity log, e-mailing a URL and a browser tab.
// CMainFrame implements it; a window finds it as
// dynamic_cast<IMainWindow*>(window()), null when it is not inside one.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class CFindToolbar;
class IMainProgram;
class QAction;
class QMdiArea;
class QMenu;
namespace channels {
class Channel;
}
namespace feedEngine {
class FeedEngine;
}
namespace options {
class GlobalOptions;
}
namespace search {
class SearchAgent;
}
namespace shared {
class ChannelFilter;
}

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    virtual options::GlobalOptions& globalOptions() const = 0;
    virtual IMainProgram& mainProgram() const = 0;
    // Null before the engine is bound.
    virtual feedEngine::FeedEngine* engine() const = 0;
    // The area the child windows open in, and the find box; null when the
    // window has none.
    virtual QMdiArea* mdiArea() const = 0;
    virtual CFindToolbar* findToolBar() const = 0;
    // My Searches shows the agent's entry as it is now.
    virtual void updateSearchAgentItem(search::SearchAgent* agent) = 0;
    virtual void setStatusText(const std::string& text) = 0;
    virtual void bringToFront() = 0;
    // Fills the menu's items for what is current now (the Send-to menu of
    // a window); true to show it.
    virtual bool prepareMenu(QMenu* menu) = 0;
    // The "Search agents" item of a menu about to show: the agents whose
    // last results hold items of the channel.
    virtual void prepareMatchingSearchAgentsMenu(QMenu* menu, QAction* item, channels::Channel* channel) = 0;
    // An entry that the agents' menu made runs its own command.
    virtual bool isMatchingSearchAgentMenuEntry(const QAction* action) const = 0;
    // A page of the program in a simple browser window of the title's name;
    // false when none could show it.
    virtual bool openPageWindow(int32_t titleId, const std::string& url) = 0;
    // A simple browser tab on the URL (behind the active window when
    // background); false when none could be made.
    virtual bool openInBrowserTab(const std::string& url, bool background) = 0;
    virtual void addActivityLogMsg(int64_t time, const std::string& text) = 0;
    // The mail client on a new message with the URL.
    virtual void emailUrl(const std::string& url) = 0;
    // The report wizard (with Shift the report dialog) on a new report, or
    // the filter wizard on a new filter, over a folder's channels; false
    // when nothing was made. apply: what "activate it now" does with the
    // saved filter.
    virtual bool newChannelReportForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                                           QWidget* parent) = 0;
    virtual bool newChannelFilterForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                                           QWidget* parent,
                                           const std::function<void(const shared::ChannelFilter&)>& apply) = 0;
};

// The main window that holds the widget, through its parents (a floating
// bar's window is the bar itself, its parent still the main window); null
// when none does.
inline IMainWindow* mainWindowOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* main = dynamic_cast<IMainWindow*>(w)) return main;
    return nullptr;
}
