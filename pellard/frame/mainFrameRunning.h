#pragma once
// The main frame's running state, shared by the files that split its work
// (mainFrameTimer.cpp, mainFrameOptions.cpp, mainFrameEvents.cpp,
// mainFrameMessages.cpp). Only those files and mainFrame.cpp include it.

#include "pellard/frame/frameNotification.h"
#include "pellard/frame/frameTickClock.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/shell/uiEventHandler.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A window whose page may announce feeds (the browser windows): the
// feed-found indicators ask the active MDI child for it.
class IPageFeedsView {
public:
    virtual ~IPageFeedsView() = default;
    virtual bool pageHasFeeds() const = 0;
};

// The frame's own UI event handler (the options changed, a window was
// activated), registered with the current UI handler while the frame lives.
class MainFrameUiEvents : public UiEventHandler {
public:
    explicit MainFrameUiEvents(CMainFrame& frame) : frame_(frame) {}
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) override;
    void onChannelViewActivated(const ChannelViewActivatedUiEvent& event) override;
    void onAppPluginViewActivated(const AppPluginViewActivatedUiEvent& event) override;
    void onSimpleBrowserViewActivated(const SimpleBrowserViewActivatedUiEvent& event) override;
    void onSearchResultsViewActivated(const SearchResultsViewActivatedUiEvent& event) override;
    // A renamed channel whose window put its name on the caption bar gets
    // its new name there at once.
    void onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) override;
    void onChannelDeleted(const ChannelDeletedUiEvent& event) override;
    // The last window closed: the caption bar's own text comes back.
    void onNoWindowInFront();
    std::string getHandlerName() const override { return "CMainFrame"; }

private:
    CMainFrame& frame_;
    // The channel whose window last named the caption bar (only compared,
    // never followed).
    channels::Channel* captionChannel_ = nullptr;
};

// What a channel hook library asks of the host (WM_APP+0x64..0x67): the
// cookies as the host wrote them into the request file.
struct HookCallbackPayload : uiLib::MessagePayload {
    HookCallbackPayload(uint64_t channel, uint64_t second) : channelCookie(channel), value(second) {}
    uint64_t channelCookie;
    uint64_t value;  // the hook cookie, or the feed item id
};

struct CMainFrame::Running {
    Running() = default;
    ~Running();
    feedEngine::FeedEngine* engine = nullptr;
    options::GlobalOptions* options = nullptr;
    std::unique_ptr<FrameTickClock> clock;
    std::function<void()> processQueue;
    std::function<void(const FrameNotification&)> notify;
    std::function<void(bool)> autoStart;

    // The tick and the status panes.
    int64_t lastQueuedCount = -1;
    QIcon feedFoundIcon;
    bool statusFeedIcon = false;

    // The caption bar.
    std::string captionText;
    QPixmap feedFoundBitmap;
    const QPixmap* shownBitmap = nullptr;
    bool imageActive = false;
    QRect imageRect;
    QFont captionFont;

    // The options applied.
    std::vector<uint32_t> tabColors;
    std::string visualManager;
    int32_t dockMode = 2;
    bool activateLastMdiTab = true;
    bool maximiseMode = false;
    int maxMdiTabWidth = 300;
    QPixmap background;
    bool backgroundLoaded = false;

    // The engine's events.
    std::unique_ptr<EventLog> eventLog;
    std::unique_ptr<MainFrameUiEvents> uiEvents;
    std::map<const channels::Channel*, int32_t> unread;
    std::string lastUnreadLine;
    std::set<channels::Channel*> changedFeedUrls;
    bool propertySheetOpen = false;
};

// The automatic MDI tab colours before a list was set.
std::vector<uint32_t> builtInMdiTabColors();
