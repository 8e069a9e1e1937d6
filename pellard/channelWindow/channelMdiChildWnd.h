#pragma once
// CChannelMdiChildWnd: the window of one open channel. A two-pane splitter
// holds the channel's item list and its summary view, in one of four
// layouts (list above, left of, below or right of the summary). The window
// sizes the item pane (to fit, remembered, hidden and shown again), keeps
// its own presentation choices (which items, which time window, which
// description format) that may differ from the channel's stored ones,
// remembers which items were new when it opened, and closes itself when its
// channel is deleted.
//
// The item pane is the window's CChannelItemView; the window routes the
// view's commands to it and sizes the pane from the view's rows.
//
// GUI thread only, except onConsolidatedNewFeedItems (the channel event
// thread): newItems is guarded by its lock.

#include "channels/channelEvents.h"
#include "misc/threadSafety.h"
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appMdiChildWnd.h"

#include <cstdint>
#include <set>
#include <string>

#include <functional>

namespace channels {
class ChannelSettings;
}
class CChannelItemView;
class QSplitter;

class CChannelMdiChildWnd : public CAppMdiChildWnd,
                            public IChannelDocFrame,
                            public IChannelWindowState,
                            public IChannelSummaryFrame,
                            public UiEventHandler,
                            public channels::EventListener {
    Q_OBJECT
public:
    // The window's commands.
    enum : uint32_t {
        ID_SIZE_TO_FIT = 108,
        ID_NEXT_ITEM = 32856,
        ID_PREVIOUS_ITEM = 32857,
        ID_SHOW_SUMMARY = kCmdShowSummary,
        ID_TOGGLE_ITEM_PANE = 32859,
        ID_ALL_ITEMS = 32981,
        ID_UNREAD_ONLY = 32984,
        ID_NEW_ONLY = 32985,
        ID_FULL_CONTENT = 32986,
        ID_EXCERPT = 32987,
        ID_PLAIN_TEXT = 32988,
        ID_ONE_WEEK = 33032,  // to 33037: 2 weeks, 1 month, 10, 25, 50 items
        ID_FIFTY_ITEMS = 33037,
        ID_PROPERTIES = kCmdProperties,
        ID_UPDATE_NOW = kCmdUpdateNow,
    };
    // The channel property sheet as the window opens it; false when it
    // could not be opened. The main frame sets it; unset (no main frame),
    // Properties is said in the log and beeps.
    using PropertySheetOpener = std::function<bool(channels::Channel*, QWidget* parent)>;
    static void setPropertySheetOpener(PropertySheetOpener opener);
    static constexpr int32_t kTabContextMenu = 335;
    // The fit size of an empty list's rows.
    static constexpr int kEmptyRowHeight = 15;

    CChannelMdiChildWnd(AppMdiArea* area, CAppDocument* document);
    ~CChannelMdiChildWnd() override;

    // The layout the window was made with (resolved: 0 to 3).
    int32_t getLayout() const;
    // The splitter cells: the item list is first unless the layout puts it
    // after the summary.
    QSplitter* splitter() const { return splitter_; }
    CChannelItemView* itemView() const { return itemView_; }
    CChannelBrowserView* summaryView() const { return summaryView_; }
    channels::Channel* getChannel() const { return channel_; }
    CChannelDoc* getDocument() const;

    // The window's presentation, resolved, and as set.
    int32_t getShowFeedItemsMode() const override;
    int32_t getShowFeedItemsWindow() const override;
    int32_t getFeedItemDescriptionFormat() const override;
    int32_t getRawShowFeedItemsWindow() const { return showFeedItemsWindow_; }
    int32_t getRawFeedItemDescriptionFormat() const { return feedItemDescriptionFormat_; }
    bool isNewItem(uint32_t itemId) const;

    void setItemPaneSize(int size);
    int getSavedItemPaneSize() const { return savedItemPaneSize_; }
    int getMaxItemPaneSize() const;
    int getFitItemPaneSize() const;
    void sizeItemPaneToFit(bool applyMax, bool showHint);
    // The size-to-fit command; now is the time in seconds.
    void sizeToFitCommand(int64_t now);
    void saveItemPaneSize();
    void showItem(uint32_t itemId, const std::string& url);
    void navigateSummary(uint32_t itemId, const std::string& url, bool select);
    bool isSummaryUpdatePending() const { return summaryUpdatePending_; }

    // IChannelWindowState: what the local interface's pages read of the
    // window, on their own threads (the document's withOpenWindow keeps
    // the window meanwhile).
    bool copyItemListIds(feedEngine::ItemIdList& out) override;
    void copyItemIdSet(feedEngine::ItemIdSet& out) override;
    void setAsyncItemContentRequestId(uint32_t requestId) override;

    // IChannelDocFrame
    void setChannel(channels::Channel* channel) override;
    std::set<uint32_t> getNewItems() const override;
    int32_t getRawShowFeedItemsMode() const override { return showFeedItemsMode_; }
    void setSummaryUpdatePending(bool pending) override { summaryUpdatePending_ = pending; }
    void onDocumentUpdate(int32_t lHint, const uint32_t* itemId) override;
    int getItemPaneSize() const override;
    void hideItemPane() override;
    void focusItemView() override;
    void focusSummaryView() override;
    void reloadItemView() override;
    bool selectItemInList(uint32_t itemId) override;
    void showSummaryItem(const std::string& anchor, const uint32_t* itemId, bool select) override;
    void navigateSummaryView(const std::string& url, bool focus) override;

    // IChannelSummaryFrame
    uint32_t getListedItemId() const override;
    bool selectListItem(uint32_t itemId, bool select) override;
    void toggleItemPane() override;
    void showSummary() override;
    void showNextItem() override;
    void showPreviousItem() override;
    CChannelDoc* getChannelDocument() const override { return getDocument(); }
    bool runWindowCommand(int32_t id) override;
    // The summary toolbar's "Format" button: the presentation commands in a
    // menu, checked as they stand; the chosen one is run.
    void showPresentationMenu(const QPoint& globalPoint);

    // CAppMdiChildWnd
    // The channel's property sheet; its update now; its last feed as text.
    bool showProperties() override;
    bool updateNow() override;
    bool showFeedXml() override;
    void showNavBar(bool show) override;
    std::string getTitle() const override;
    int32_t getTabContextMenuId() const override { return kTabContextMenu; }
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    void onGlobalOptionsChanged() override;
    // The item commands act on the item selected in the item list, else on
    // the window's page.
    bool getSelectedItem(std::optional<MdiSelectedItem>* item) override;

    // UiEventHandler
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) override { onGlobalOptionsChanged(); }
    void onChannelDeleted(const ChannelDeletedUiEvent& event) override;
    void onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) override;
    std::string getHandlerName() const override;

    // channels::EventListener
    void onConsolidatedNewFeedItems(const channels::ConsolidatedNewFeedItemsEvent& event) override;

    // What the window's end does (the item selected is read, the new items
    // are cleared, ...), once: at its close, or when the program ends with
    // it open, while the channels are still loaded.
    void windowGone();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setShowFeedItemsMode(int32_t mode);
    void setShowFeedItemsWindow(int32_t window);
    void setFeedItemDescriptionFormat(int32_t format);
    // After a presentation choice: the hint, and on Yes the channel's own.
    void offerAsChannelDefault(const std::function<void(channels::ChannelSettings&)>& store);
    void onActiveChanged(bool active);

    QSplitter* splitter_ = nullptr;
    CChannelItemView* itemView_ = nullptr;
    CChannelBrowserView* summaryView_ = nullptr;
    channels::Channel* channel_ = nullptr;
    std::set<uint32_t> newItems_;
    mutable CThreadSafetyEx newItemsLock_;
    int savedItemPaneSize_ = 0;
    bool summaryUpdatePending_ = false;
    int64_t lastSizeToFitTime_ = 0;
    int32_t channelShowFeedItemsMode_ = -1, showFeedItemsMode_ = -1;
    int32_t channelShowFeedItemsWindow_ = 0, showFeedItemsWindow_ = 0;
    int32_t channelFeedItemDescriptionFormat_ = -1, feedItemDescriptionFormat_ = -1;
    int32_t layout_ = -1;
    bool registered_ = false;
    bool gone_ = false;
};
