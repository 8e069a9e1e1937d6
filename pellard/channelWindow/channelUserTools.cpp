#include "pellard/channelWindow/channelUserTools.h"

#include "archive/item.h"
#include "uiLib/messageSink.h"
#include "uiLib/userTool.h"
#include "xlog/messageLog.h"

#include <strings.h>

std::vector<std::unique_ptr<uiLib::UserTool>> loadChannelItemUserTools() {
    std::vector<std::unique_ptr<uiLib::UserTool>> tools;
    uiLib::UserToolVector2 loaded;
    try {
        uiLib::loadUserTools(loaded);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't load the user tools: " << e.what() << std::endl;
    }
    for (const uiLib::UserTool* tool : loaded)
        if (tool) tools.push_back(tool->clone());
    loaded.deleteAll();
    return tools;
}

void runUserToolOnItem(const uiLib::UserTool& tool, archive::Item& item, channels::Channel*) {
    // A copy runs: a prompt it opens may outlive the menu's list.
    std::unique_ptr<uiLib::UserTool> copy = tool.clone();
    try {
        // The channel's metadata is not offered to the tool's template:
        // its item parameters are what the tools use.
        copy->runOnChannelItem(nullptr, item, nullptr);
    } catch (const std::exception& e) {
        if (*e.what()) uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

bool runNamedUserToolOnItem(const std::string& name, archive::Item& item, channels::Channel* channel) {
    for (const std::unique_ptr<uiLib::UserTool>& tool : loadChannelItemUserTools()) {
        if (strcasecmp(tool->getName().c_str(), name.c_str()) != 0) continue;
        runUserToolOnItem(*tool, item, channel);
        return true;
    }
    return false;
}
