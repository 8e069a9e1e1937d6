#pragma once
// CChannelBrowserView: the summary pane of a channel window. It shows the
// channel's summary page, served by the program's own local HTTP interface
// with the window's presentation choices in its query, and the web pages of
// items the user opens; it rewrites the page's read markers in place, runs
// the page's "app:sendTo/..." links on the document's items and gives the
// channel's Basic credentials to the channel's own sites.
//
// The view reaches its window through IChannelSummaryFrame only, so that
// it can be tested over a fake window and a fake browser surface.
//
// GUI thread only.

#include "pellard/common/appHtmlView.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/browserToolbar.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

class CChannelDoc;
namespace archive {
class Item;
}
namespace channels {
class Channel;
}

// What the summary view asks of its channel window.
class IChannelSummaryFrame {
public:
    virtual ~IChannelSummaryFrame() = default;
    // The window's presentation, resolved (no "use the default" values).
    virtual int32_t getShowFeedItemsMode() const = 0;
    virtual int32_t getShowFeedItemsWindow() const = 0;
    virtual int32_t getFeedItemDescriptionFormat() const = 0;
    // The item the item list has selected, else its first item; 0 when
    // the list is empty.
    virtual uint32_t getListedItemId() const = 0;
    // Selects the item's row in the list (made visible); false when the
    // list does not hold it.
    virtual bool selectListItem(uint32_t itemId, bool select) = 0;
    virtual void hideItemPane() = 0;
    virtual void toggleItemPane() = 0;
    virtual void showSummary() = 0;
    virtual void showNextItem() = 0;
    virtual void showPreviousItem() = 0;
    virtual CChannelDoc* getChannelDocument() const = 0;
    // The toolbar's commands that are the window's (properties, update,
    // full screen, the presentation menu); false when not run.
    virtual bool runWindowCommand(int32_t id) {
        (void)id;
        return false;
    }
};

class CChannelBrowserView : public CAppHtmlView, public UiEventHandler, public CBrowserToolbarParent {
    Q_OBJECT
public:
    // The toolbar's commands.
    enum : int32_t {
        ID_CHANNEL_PROPERTIES = 33013,
        ID_SHOW_SUMMARY = 33014,
        ID_UPDATE_CHANNEL = 33015,
        ID_TOGGLE_ITEM_PANE = 33016,
        ID_NEXT_ITEM = 33017,
        ID_PREVIOUS_ITEM = 33018,
        ID_PRESENTATION_MENU = 33053,
        ID_FULL_SCREEN = 33124,
    };
    static constexpr uint16_t kDefaultPort = 2604;

    // Everything the summary page address is made of.
    struct SummaryUrlParts {
        int32_t port = kDefaultPort;
        uint32_t channelId = 0;
        // Resolved values of the window and of the channel's own settings.
        int32_t windowMode = 0, channelMode = 0;
        int32_t windowFormat = 0, channelFormat = 0;
        int32_t windowItems = 0, channelItems = 0;
        uint32_t listedItemId = 0;  // 0: the list is empty
        bool riverOfNews = false;
        bool compactSummary = false;
        bool javascriptAvailable = false;
        bool disableAsyncItemContent = false;
        int32_t embeddedBrowserType = 0;
        std::string token;
        uint32_t targetItemId = 0;  // 0: none
        std::string anchor;
    };
    static std::string buildSummaryUrl(const SummaryUrlParts& parts);
    // The summary page port: the option unless it is unset or the default
    // one, then the port the interface listens on, else the default.
    static int32_t summaryPort(int32_t appServerPortNo, int32_t listeningPort);
    // Whether the URL is a summary page of the interface on this port.
    static bool isSummaryPageUrl(const std::string& url, int32_t port);
    // The script that rewrites the read markers of the page's items in
    // place; it answers "ok", or "missing" when the page has no item
    // markers at all.
    static std::string viewedIndicatorsScript(const std::set<uint32_t>& itemIds, bool viewed,
                                              const std::string& imageUrl);

    // What the "app:sendTo" targets do with the item (tests put their own).
    struct SendToActions {
        std::function<void(archive::Item&)> copyLink, copyUrl, copyText, email;
        std::function<void(archive::Item&, const std::string& workpad, channels::Channel* channel)> addToWorkpad;
        // False when no user tool has the name; throws what the tool throws.
        std::function<bool(archive::Item&, const std::string& tool, channels::Channel* channel)> runUserTool;
    };
    static void setSendToActions(const SendToActions* actions);  // null: the program's

    explicit CChannelBrowserView(IChannelSummaryFrame* frame, QWidget* parent = nullptr);
    ~CChannelBrowserView() override;

    void setChannel(channels::Channel* channel) { channel_ = channel; }
    channels::Channel* getChannel() const { return channel_; }
    // The window is ending: the view leaves the UI events and forgets its
    // channel, which may be gone before the view is.
    void windowGone();
    CBrowserToolbar* toolbar() const { return toolbar_; }
    void setToolbarVisible(bool visible);
    bool isToolbarVisible() const { return toolbarVisible_; }

    // The document's update: hint as CChannelDoc's, itemId for the
    // show-item hint. The page is loaded on the first update and on a
    // reload, refreshed on others (posted, so that the views are settled).
    void onDocumentUpdate(int32_t lHint, const uint32_t* itemId);
    std::string buildSummaryUrl(const std::string& anchor, const uint32_t* targetItemId) const;
    bool isSummaryPageShown() const;
    void navigateTo(const std::string& url, bool focus);
    void showItem(const std::string& anchor, const uint32_t* itemId, bool select);
    void refresh();
    void updateViewedItemIndicators(const std::set<uint32_t>& itemIds, bool viewed);
    // The latest asynchronous item-content request of the page; set by
    // the local interface's threads while they serve it. The view lets it
    // go when it closes: nothing reads it then, and it would hold its
    // page's item list until the engine's idle clean-up long after.
    void setAsyncItemContentRequestId(uint32_t requestId) { asyncItemContentRequestId_ = requestId; }
    uint32_t asyncItemContentRequestId() const { return asyncItemContentRequestId_.load(); }
    void layoutToolbar();
    bool onCommand(int32_t id);

    // UiEventHandler
    std::string getHandlerName() const override;

    // CBrowserToolbarParent
    void goBack() override;
    void goForward() override;
    void stop() override;
    void reload() override;
    void zoomOut() override;
    void restoreZoom() override;
    void zoomIn() override;
    void navigate(const std::string& url) override;

    bool onNavigationRequest(const std::string& url, bool mainFrame, bool linkClicked) override;
    // Public for the tests: what a followed "app:" link runs, and the
    // credentials the view gives for a site.
    void handleAppUrl(const std::string& rest) override;
    bool doGetAuthDetails(const std::string& url, std::string& user, std::string& password) override;

protected:
    // Offline copies are looked up among this channel's items only.
    uint32_t offlineParentId() const override;
    void autoDiscovery(bool automatic) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onShowSummary(bool load, const uint32_t* itemId);
    void runSendTo(const std::string& target, const std::string& second, const std::string& type, uint32_t itemId);

    IChannelSummaryFrame* frame_;
    channels::Channel* channel_ = nullptr;
    CBrowserToolbar* toolbar_ = nullptr;
    bool toolbarVisible_ = true;
    bool firstUpdate_ = true;
    // Among the UI handler's receivers (from the first update on).
    bool registered_ = false;
    bool gone_ = false;
    bool httpAuthGiven_ = false;
    std::atomic<uint32_t> asyncItemContentRequestId_{0};
};
