#pragma once
// CChannelDoc: an open channel's presence in the user interface. Every
// channel has at most one document, listed in a process-wide registry by
// channel; the document knows its channel, holds the feed items its window
// shows (with an index by item id and a feed item cache lock that keeps the
// archive's lists of the channel alive meanwhile) and turns the UI events of
// its channel into updates of its window's views.
//
// Everything that shows a channel goes through openChannel, which gives the
// existing document or opens a window through the channel document template
// (set once by the program). The window is a CAppMdiChildWnd that also
// implements IChannelDocFrame: the document reaches its views through that
// interface only. The window owns the document; the document goes with it.
//
// GUI thread only, except getItemCount and findItem under itemLock().

#include "misc/threadSafety.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appMdiChildWnd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class IMainProgram;
namespace archive {
class DatabaseConn;
class FeedItemCacheLock;
class Item;
class ItemList;
}  // namespace archive
namespace channels {
class Channel;
}

// The view updates the document asks for (its UpdateAllViews hints).
inline constexpr int32_t kChannelDocRefresh = 0;         // refresh the summary where it is shown
inline constexpr int32_t kChannelDocReload = 1;          // load the summary page again
inline constexpr int32_t kChannelDocShowItem = 0x10000;  // the hint names an item to show

// What the document needs of its window: the channel window implements it
// beside CAppMdiChildWnd. Item ids are the archive's 32-bit ids.
class IChannelDocFrame {
public:
    virtual ~IChannelDocFrame() = default;
    // The document has been attached to the channel.
    virtual void setChannel(channels::Channel* channel) = 0;
    // The items shown as new in this window.
    virtual std::set<uint32_t> getNewItems() const = 0;
    // The window's own items-shown mode, as set (-1: the global default).
    virtual int32_t getRawShowFeedItemsMode() const = 0;
    // An update was deferred while the window was active; the window runs
    // updateAllViews(kChannelDocRefresh) when it is deactivated.
    virtual void setSummaryUpdatePending(bool pending) = 0;
    // Hands an update to the views: lHint one of the kChannelDoc values,
    // itemId the item named by kChannelDocShowItem (null for none).
    virtual void onDocumentUpdate(int32_t lHint, const uint32_t* itemId) = 0;
    virtual int getItemPaneSize() const = 0;
    virtual void hideItemPane() = 0;
    virtual void focusItemView() = 0;
    virtual void focusSummaryView() = 0;
    // The item view lists freshly loaded items.
    virtual void reloadItemView() = 0;
    // Selects the row of the item in the item list (false when none).
    virtual bool selectItemInList(uint32_t itemId) = 0;
    // The summary view: show the summary page, scrolled to the anchor when
    // not empty, with the item as its target (null: none).
    virtual void showSummaryItem(const std::string& anchor, const uint32_t* itemId, bool select) = 0;
    virtual void navigateSummaryView(const std::string& url, bool focus) = 0;
};

class CChannelDoc : public CAppDocument, public UiEventHandler {
public:
    CChannelDoc();
    ~CChannelDoc() override;

    // ---- Opening

    // The channel document template (not owned; null: no window can be
    // opened). Its document factory must make CChannelDoc objects.
    static void setDocTemplate(AppMultiDocTemplate* docTemplate);
    static AppMultiDocTemplate* docTemplate();
    // A template over the area whose windows the factory makes, pairing
    // them with CChannelDoc documents.
    static std::unique_ptr<AppMultiDocTemplate> makeDocTemplate(AppMdiArea* area, AppMultiDocTemplate::Factory frames);

    // The channel's document, or a new window for it when create is true
    // and the channel manager knows the channel; null otherwise. An existing
    // document is returned as it is (not activated, its views not updated).
    // hint: an item id the views are to show when showItemHint.
    static CChannelDoc* openChannel(channels::Channel* channel, bool create, bool background = false,
                                    bool showItemHint = false, const uint32_t* hint = nullptr);
    // The document of the channel's open window, or null; never opens one.
    static CChannelDoc* findDocument(const channels::Channel* channel);
    // Any thread: runs f with the document of the channel's open window
    // while the registry's lock keeps it (and its window) alive; false,
    // f not called, when the channel has no window or its window is going.
    static bool withOpenWindow(const channels::Channel* channel, const std::function<void(CChannelDoc&)>& f);
    static size_t openDocumentCount();
    // The window layout openChannel read from the channel's settings for
    // the window being created (-1: the default layout).
    static int32_t nextChannelWindowLayout();
    // The last channel whose window closed (the frame's reopen command);
    // the window sets it when it goes.
    static void setLastClosedChannel(channels::Channel* channel);
    static channels::Channel* lastClosedChannel();

    // openChannel (create, in front, hint), then showItem; a beep when no
    // document results.
    static void openAndShowItem(channels::Channel* channel, uint32_t itemId, bool reloadItems);
    // openChannel, then showItemPage.
    static void openAndShowItemPage(channels::Channel* channel, uint32_t itemId, const std::string& url);
    // Opens the item's URL in the browser (marking it read, telling the
    // windows) and counts it in the channel's usage counters.
    static void openItemExternally(IMainProgram& program, const std::string& url, uint32_t itemId,
                                   channels::Channel* channel);
    // The ids of the channel's items as its window would show them, from
    // the archive; an archive error is logged and leaves what was found.
    static void getFeedItemIdsFromArchive(channels::Channel* channel, std::vector<uint32_t>& itemIds);

    // ---- The open document

    channels::Channel* getChannel() const { return channel_; }
    // The window (null before the document has one).
    CAppMdiChildWnd* getFrameWnd() const { return frame_; }
    IChannelDocFrame* getFrame() const { return frameApi_; }
    void setFrame(CAppMdiChildWnd* frame);
    // The window has been closed and is about to go (with the document).
    bool isClosing() const;
    // The window is about to lose its parts: waits until no other thread
    // is inside withOpenWindow for it, and lets none in from here on.
    void windowGoing();
    // Drops the channel's cached feed items, this window's own lock on
    // them not holding the clear back. Any thread, inside withOpenWindow.
    bool clearCachedFeedItems(uint32_t localChannelId) const;

    void attachChannel(channels::Channel* channel);
    // Views update: the window's onDocumentUpdate.
    void updateAllViews(int32_t lHint, const uint32_t* hint);
    void setInitialFocus(bool reloadItems);
    void showSummary();
    void showItem(uint32_t itemId, bool reloadItems);
    void showItemPage(uint32_t itemId, const std::string& url);

    // Rebuilds the items from the archive: the window's mode and new items,
    // the time window given (resolved), and the item that must be listed
    // (null: none). An item that the display rule leaves out but the
    // archive has is then listed alone (isSingleItemShown); one the archive
    // does not have leaves the rule's list.
    void loadItems(int32_t itemsWindow, const uint32_t* itemHint);
    size_t getItemCount() const;
    // With itemLock() held (shared) while the result is used; null when
    // the document does not hold the item.
    archive::Item* findItem(uint32_t itemId) const;
    // The loaded items' ids in display order.
    std::vector<uint32_t> getItemIds() const;
    bool isSingleItemShown() const { return singleItemShown_ != 0; }
    CThreadSafetyEx& itemLock() const { return itemLock_; }
    const archive::FeedItemCacheLock* feedItemCacheLock() const;

    // ---- UI events
    void onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) override;
    void onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent& event) override;
    void onChannelDeleted(const ChannelDeletedUiEvent& event) override;
    std::string getHandlerName() const override;

private:
    void detach();
    // The title (and every tab) take the channel's name as it is now.
    void followChannelName();
    // The load itself, under a wait cursor; errors reported, not thrown.
    void loadFeedItems(archive::ItemList& items, int32_t itemsWindow, const uint32_t* itemHint);

    channels::Channel* channel_ = nullptr;
    CAppMdiChildWnd* frame_ = nullptr;
    IChannelDocFrame* frameApi_ = nullptr;
    mutable CThreadSafetyEx cacheLockGuard_;
    std::unique_ptr<archive::ItemList> items_;
    std::map<uint32_t, archive::Item*> itemIndex_;
    mutable CThreadSafetyEx itemLock_;
    std::unique_ptr<archive::FeedItemCacheLock> itemCacheLock_;
    int32_t singleItemShown_ = 0;
    bool registered_ = false;
    // Under the registry's lock.
    bool windowGone_ = false;
};
