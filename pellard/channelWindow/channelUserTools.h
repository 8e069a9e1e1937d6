#pragma once
// The user tools as the channel windows run them on a feed item: the
// item pane's "Send to" menu and the summary page's "app:sendTo/<tool>"
// links. The list is read from the global options each time a menu opens,
// so that a tool organised meanwhile is there at once.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

namespace archive {
class Item;
}
namespace channels {
class Channel;
}
namespace uiLib {
class UserTool;
}

std::vector<std::unique_ptr<uiLib::UserTool>> loadChannelItemUserTools();
// Runs the tool on the item; what the tool throws is shown (an empty
// message is a cancelled prompt and shows nothing).
void runUserToolOnItem(const uiLib::UserTool& tool, archive::Item& item, channels::Channel* channel);
// The tool named so (letter case aside), run on the item; false when no
// tool has the name.
bool runNamedUserToolOnItem(const std::string& name, archive::Item& item, channels::Channel* channel);
