#pragma once
// FrameMainProgram: the main program as the shared actions of its windows
// see it (IMainProgram): the desktop's browser and mail client, the simple
// browser windows of the frame, the channel windows' items, the channels'
// updates and the item read marks. One per main frame; GUI thread.
//
// The downloads of program resources are queued as jobs of the job manager.

#include "pellard/shell/mainProgramActions.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class CSimpleBrowserDoc;
namespace archive {
class Feed;
}
namespace channels {
class Channel;
}

class FrameMainProgram : public IMainProgram {
public:
    explicit FrameMainProgram(CMainFrame& frame);
    ~FrameMainProgram() override;

    // The channel of a local channel id as text ("" or unknown: null).
    channels::Channel* channelOf(const std::string& channelId) const;

    // The channel's feed in a simple browser window titled "Last feed for
    // ...": as its summary page (the given feed, or the last one the
    // archive holds) or as the source text of its feed file. The caller
    // has already turned asText around for Shift when shiftApplied. Errors
    // are shown in a message box; no channel beeps.
    void showFeedSource(channels::Channel* channel, const archive::Feed* feed, bool asText, bool shiftApplied);

    void beep() override;
    void openInBrowser(const std::string& url, bool asIs) override;
    void openMailClient(const std::string& to, const std::string& subject, const std::string& body) override;
    void raiseUrlOpened(const std::string& url, const std::string& channelId) override;
    void markItemViewed(const std::string& channelId, int64_t itemId) override;
    // The window of that title, opened when none is (no navigation bar).
    ISimpleBrowserWindow* openSimpleBrowser(const std::string& title, bool showNavBar = false) override;
    void showWorkspaceBar() override;
    bool fileExists(const std::string& path) override;
    int64_t now() override;
    void queueDownload(const ResourceDownloadJob& job) override;
    void loadDownloadedSmartSubscribes() override;
    void loadDownloadedUserTools() override;
    std::string openReleaseInfoTempFile() override;
    bool isShiftDown() override;
    bool writeLastFeedPage(const std::string& channelId, std::string& path) override;
    std::string readChannelFeedFile(const std::string& channelId) override;
    std::string writeTempFile(const std::string& text, const std::string& extension) override;
    void reloadMetadataModules() override;
    void requestChannelUpdate(const std::string& channelId, int32_t code) override;
    bool playSoundFile(const std::string& path, int32_t timeoutSeconds) override;
    void playSoundResource(int32_t resourceId) override;
    void showMessage(const std::string& text) override;
    bool getChannelWindowFeedItems(const std::string& channelId, std::vector<uint32_t>& itemIds) override;
    bool getChannelWindowShowFeedItemsMode(const std::string& channelId, int32_t& mode) override;
    bool getChannelWindowShowFeedItemsWindow(const std::string& channelId, int32_t& window) override;

private:
    class BrowserWindow;
    CMainFrame& frame_;
    std::unique_ptr<BrowserWindow> browser_;
    // The temporary files written for pages and feed texts, removed with
    // the frame.
    std::vector<std::string> tempFiles_;
    // While showFeedSource runs: the feed it was given, and whether Shift
    // was already taken into account.
    const archive::Feed* givenFeed_ = nullptr;
    bool shiftApplied_ = false;
};
