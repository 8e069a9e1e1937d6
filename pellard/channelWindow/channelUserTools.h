#pragma once
// The user tools as the windows run them: on a feed item (the item pane's
// "Send to" menu and the summary page's "app:sendTo/<tool>" links), and on
// the page of a window (the main window's Tools menu, with the active
// window). The list is read from the global options each time a menu
// opens, so that a tool organised meanwhile is there at once.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace archive {
class Item;
}
namespace channels {
class Channel;
}
namespace uiLib {
class IUserToolWindow;
class UserTool;
}  // namespace uiLib

std::vector<std::unique_ptr<uiLib::UserTool>> loadChannelItemUserTools();
// Runs the tool on the item of the channel shown in the window (null: the
// channel's window, when one is open); the tool sees the window's page and
// the channel's metadata. What the tool throws is shown (an empty message
// is a cancelled prompt and shows nothing).
void runUserToolOnItem(const uiLib::UserTool& tool, archive::Item& item, channels::Channel* channel,
                       QWidget* window = nullptr);
// The tool named so (letter case aside), run on the item; false when no
// tool has the name.
bool runNamedUserToolOnItem(const std::string& name, archive::Item& item, channels::Channel* channel);
// What a tool sees of the window: the page of its view (a channel window's
// summary view, else the first page view inside it), and for a channel
// window its channel when the summary page is shown. Null for no window;
// the object lives as long as the window.
uiLib::IUserToolWindow* userToolWindowOf(QWidget* window);
