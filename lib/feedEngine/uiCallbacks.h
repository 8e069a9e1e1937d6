#pragma once
// What the back end needs from the user interface, as two interfaces that
// the application implements: notifications and log files
// (IFeedEngineNotify) and window operations and data-changed notices
// (IUiCallback). The engine keeps pointers only; the application owns the
// objects for the life of the process.

#include "tools/path.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace channels {
class Channel;
}
namespace net {
class Url;
}
namespace search {
class Query;
}

namespace feedEngine {

class IFeedEngineNotify {
public:
    virtual void saveGlobalOptions(bool forced) = 0;
    virtual void addActivityLogMsg(const std::string& message) = 0;
    // Never blocks the caller.
    virtual void showErrorNotification(const std::string& title, const std::string& details) = 0;
    virtual void getActivityLogFilename(tools::FilePath& out) = 0;
    virtual void getErrorLogFilename(tools::FilePath& out) = 0;

protected:
    ~IFeedEngineNotify() = default;
};

using ItemIdList = std::vector<uint32_t>;
using ItemIdSet = std::set<uint32_t>;
using ItemKeySet = std::set<std::string>;

class IUiCallback {
public:
    virtual bool getDisplayedFeedItems(channels::Channel* channel, ItemIdList& out) = 0;
    virtual bool getChannelWindowNewItems(channels::Channel* channel, ItemIdSet& inOut) = 0;
    virtual void setItemContentRequest(channels::Channel* channel, uint32_t requestId) = 0;
    virtual void refreshWorkpadBar(const std::string& workpad) = 0;
    virtual void getItemFlagSets(ItemKeySet& set1, ItemKeySet& set2, ItemKeySet& set3) = 0;
    virtual void closeAllWindows() = 0;
    // Either out argument may be null.
    virtual void getOptionValues(int32_t* channelFavorites, int32_t* searchAgents) = 0;
    virtual void shellOpen(const std::string& path) = 0;
    virtual void onChannelAdded(channels::Channel* channel) = 0;
    virtual void onChannelDeleted(channels::Channel* channel) = 0;
    virtual void bringToFront() = 0;
    // localChannelId: the channel the URL is an item URL of, 0 for none.
    virtual void openInDefaultBrowser(const net::Url& url, uint32_t localChannelId) = 0;
    virtual void openInBrowserTab(bool flag, const net::Url& url) = 0;
    virtual void refreshChannel(channels::Channel* channel, bool update) = 0;
    virtual void openChannel(std::string& out, uint32_t localChannelId) = 0;
    virtual void startNewChannelWizard(uint8_t kind, uint8_t option, const net::Url& url) = 0;
    virtual void startOpmlDialog(const net::Url& url) = 0;
    virtual void openItem(const std::string& first, const std::string& second) = 0;
    virtual bool runSearchQuery(const std::string& query, std::string& results) = 0;
    virtual void onChannelReportsChanged(intptr_t value) = 0;
    virtual void onChannelReportChanged(intptr_t value) = 0;
    virtual void onChannelReportDeleted(intptr_t value) = 0;
    virtual void refreshWorkpadsPane(intptr_t value) = 0;
    virtual void showWorkpadItem(intptr_t value) = 0;
    virtual void onWorkpadsChanged(intptr_t value) = 0;
    virtual void onWorkpadChanged(const std::string& workpad) = 0;
    virtual void onWorkpadDeleted(const std::string& workpad) = 0;
    virtual void addToWorkpad(const std::string& workpad, const std::string& item) = 0;
    // A copy of the query that the search results window numbered
    // queryNumber shows; false when no window holds it. A user interface
    // without such windows keeps this answer.
    virtual bool getSearchQuery(uint32_t queryNumber, search::Query& out) {
        (void)queryNumber;
        (void)out;
        return false;
    }

protected:
    ~IUiCallback() = default;
};

}  // namespace feedEngine
