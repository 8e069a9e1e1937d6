#pragma once
// CChannelItemView: the item pane of a channel window. One row per feed
// item the channel document holds, in the document's order; each row shows
// whether its item is new, unread or found by a search agent (image, font,
// colours), and the list sorts by its header in a three-click cycle
// (ascending, descending, the load order) that the channel's desktop
// settings remember. Moving the selection off an item marks it read;
// activating and keys go through the UI handler, which decides between the
// summary page, the item's web page and the default browser. A row drags
// out as a workpad item and a URL.
//
// Rows carry the item id as their data: items stay in the document and are
// looked up under its item lock whenever they are used. The read state of
// the listed items is asked of the archive once per reload (one query for
// all of them) and changed only by the marking events, so painting never
// touches the archive.
//
// GUI thread only, except onSearchAgentsRunComplete (the search manager's
// thread), which only posts the reload to the GUI thread.

#include "pellard/shell/uiEventHandler.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/appListCtrl.h"
#include "pellard/widgets/imageList.h"
#include "search/searchEvents.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/commandRouter.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CChannelDoc;
class CChannelItemView;
class CChannelMdiChildWnd;
class QMimeData;
namespace archive {
class Item;
}
namespace channels {
class Channel;
}
namespace search {
struct AgentScore;
}
namespace uiLib {
class UserTool;
}

// The list of the item pane: sorting by the header's click cycle, the
// selection's read-state rule and dragging a row out.
class CChannelItemViewAppListCtrl : public CAppListCtrl {
    Q_OBJECT
public:
    explicit CChannelItemViewAppListCtrl(CChannelItemView* view, QWidget* parent = nullptr);

    // The header click cycle on column c: the column to sort by (-1 the
    // load order) with its direction, as the list library would sort next.
    void onColumnClick(int column);
    // Sorts (column -1: the load order) and stores the sort.
    void sortItems(int column, bool ascending);
    int lastClickedColumn() const { return lastColumn_; }
    void setLastClickedColumn(int column) { lastColumn_ = column; }
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return sortAscending_; }

    // The drag's data for a row: the workpad item and the URL; null when
    // the row's item is gone.
    QMimeData* dragData(int row) const;

protected:
    void startDrag(Qt::DropActions actions) override;

private:
    CChannelItemView* view_;
    int previousColumn_ = -1;
    int lastColumn_ = -1;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
};

class CChannelItemView : public QWidget,
                         public CAppListCtrlParent,
                         public UiEventHandler,
                         public search::EventListener,
                         public IChannelItemWindow,
                         public AppListModel::RowLook {
    Q_OBJECT
public:
    // The view's commands.
    enum : uint32_t {
        ID_OPEN_ITEM = 32869,
        ID_OPEN_IN_NEW_WINDOW = 32880,
        ID_OPEN_IN_NEW_TAB = 33117,
        ID_OPEN_IN_BACKGROUND_TAB = 33120,
        ID_MARK_AS_READ = 32903,
        ID_MARK_ALL_AS_READ = 32904,
        ID_DOWNLOAD_FOR_OFFLINE = 33176,
        ID_SHOW_REVISIONS = 33040,
        ID_SEND_VIA_EMAIL = 33185,
        ID_USER_TOOL_FIRST = 41000,  // the context menu's user tools
        ID_USER_TOOL_LAST = 41999,
    };
    static constexpr int kListId = 99;
    static constexpr int32_t kContextMenu = 263;
    // The context menu's item that becomes the matching search agents' sub-menu.
    static constexpr uint32_t kCmdSearchAgents = 33050;
    // Where the "Send to" sub-menu takes the main window's entries.
    static constexpr uint32_t kCmdSendToPlaceholder = 33182;
    // The row images.
    enum RowImage { kRead = 0, kNew = 1, kUnread = 2, kNewRevised = 3, kUnreadRevised = 4, kAgentMatch = 5 };
    static constexpr int kEmptyRowHeight = 15;
    // Where the "Mark all" state's scan ends when nothing is selected.
    static constexpr int kMarkAllScanLimit = 1000;

    explicit CChannelItemView(CChannelMdiChildWnd* frame, QWidget* parent = nullptr);
    ~CChannelItemView() override;

    CChannelItemViewAppListCtrl* list() const { return list_; }
    channels::Channel* getChannel() const { return channel_; }

    // The document's update: the first binds the view to the channel and
    // applies the stored pane size; every one rebuilds the rows.
    void onUpdate(const uint32_t* itemHint);
    void reloadItems(bool rebuildRows, bool sizeToFit, const uint32_t* itemHint);
    void showNextItem();
    void showPreviousItem();
    void openItemInTab(bool background);
    void updateRowImage(int row, bool viewed);
    void reloadAfterSearchAgents();
    // Before the window goes: every row deselected (the selected item is
    // marked read), the view unregistered, AutoMarkAllAsViewedOnClose.
    void onDestroy();
    // The channel was deleted: nothing of it is touched from here on.
    void forgetChannel() { channel_ = nullptr; }

    bool selectItemById(uint32_t itemId, bool scroll);
    // With the document's item lock held by the caller.
    archive::Item* getSelectedItem() const;
    uint32_t getSelectedItemId() const;
    int getRowHeight() const;
    int getWidestRowWidth() const { return widestRowWidth_; }
    void getListedItemIds(std::vector<uint32_t>& itemIds) const;
    bool getSelectedItemAgentScores(std::vector<std::pair<std::string, float>>& scores) const;
    int rowCount() const;

    // The view's commands and their states (the window routes them here).
    bool onCommand(uint32_t id);
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state);
    // The context menu as it opens: states and texts of the commands, the
    // user tools; the command chosen is run.
    void showContextMenu(const QPoint& globalPoint);
    // What "Mark all" will set, computed with its menu state.
    bool markAllViewed() const { return markAllViewed_; }

    // Row look (read by the list's model and delegate).
    QIcon icon(int row, int column, intptr_t data) const override;
    QColor textColour(int row, intptr_t data) const override;
    QColor backgroundColour(int row, intptr_t data) const override;
    QVariant sortKey(int row, int column, intptr_t data) const override;
    // The font of a row, underlined when hot.
    QFont rowFont(intptr_t data, bool hot) const;
    // The item's read state as the view last learnt it.
    bool isViewed(uint32_t itemId) const;

    // Sorting: keys of the sort column (-1 the natural order).
    void setSortKeyColumn(int column) { sortKeyColumn_ = column; }
    const std::map<std::pair<uint32_t, int>, std::string>& sortKeys() const { return sortKeys_; }
    void rebuildListedItemIds();
    void afterSort();
    bool isReloading() const { return reloading_; }
    // The selection moved: deselected rows marked read, the summary shown.
    void onSelectionChanged(const std::vector<int>& selected, const std::vector<int>& deselected);
    CChannelDoc* document() const;

    // Cell texts; public for the tests.
    static std::string columnText(archive::Item& item, const std::string& spec);
    static bool timeColumnText(const std::string& plainText, const std::string& spec, archive::Item& item,
                               std::string& key);
    // 0 empty or blank, 2 digits with blanks around, 1 anything else.
    static int classifyText(const std::string& text);
    static std::string rightAligned(const std::string& text);

    // CAppListCtrlParent
    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;
    bool onListItemMiddleClick(CAppListCtrl* list, int item, int subItem, uint32_t modifiers) override;
    bool onListItemMiddleDblClk(CAppListCtrl* list, int item, int subItem, uint32_t modifiers) override;
    bool onListKeyDown(CAppListCtrl* list, int item, int key, uint32_t modifiers) override;

    // UiEventHandler
    using UiEventHandler::onGlobalOptionsChanged;
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) override;
    void onChannelConfigChanged(const ChannelConfigChangedUiEvent&) override {}
    void onSearchAgentConfigChanged(const SearchAgentConfigChangedUiEvent& event) override;
    void onMarkFeedItemsAsViewed(const MarkFeedItemsAsViewedUiEvent& event) override;
    void onUrlOpened(const UrlOpenedUiEvent& event) override;
    std::string getHandlerName() const override;

    // search::EventListener
    void onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent& event) override;

    // IChannelItemWindow (the UI handler's side of activation and keys)
    bool useCompactChannelSummary() override;
    void navigateSummary(uint32_t itemId) override;
    void openAndUpdate(uint32_t itemId) override;
    void openItemInBrowser(uint32_t itemId) override;
    void moveToItem(bool previous) override;
    void refreshSummaryBrowser() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createFonts();
    void applyListStyle();
    void openFeedItem(uint32_t itemId, bool newWindow);
    void markViewed(uint32_t itemId, bool viewed, bool updateSummary);
    std::string itemUrl(uint32_t itemId, bool* found) const;
    void updateMarkAllState(uiLib::CommandState& state);
    void runMiddleAction(int32_t action);
    void runUserTool(const uiLib::UserTool& tool);
    void selectRow(int row);
    int selectedRow() const;
    // Reads the read state of every listed item in one archive query.
    void refreshViewedStates(const std::vector<uint32_t>& itemIds);

    CChannelItemViewAppListCtrl* list_ = nullptr;
    CChannelMdiChildWnd* frame_;
    channels::Channel* channel_ = nullptr;
    shared::ItemPaneColumns columns_;
    std::map<std::pair<uint32_t, int>, std::string> sortKeys_;
    std::vector<uint32_t> listedItemIds_;
    bool reloading_ = false;
    bool markingViewed_ = false;
    QFont rowFonts_[6];  // plain, plain underlined, bold, bold underlined, italic, italic underlined
    uiLib::ImageList images_;
    bool markAllViewed_ = true;
    int widestRowWidth_ = 0;
    int sortKeyColumn_ = 0;
    std::unordered_map<uint32_t, int> rowImages_;
    std::set<uint32_t> viewed_;
    std::vector<std::unique_ptr<uiLib::UserTool>> menuTools_;
    bool registered_ = false;
    bool destroyed_ = false;
    int loggedCount_ = -1;
};
