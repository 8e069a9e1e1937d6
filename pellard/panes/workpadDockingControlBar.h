#pragma once
// CWorkpadDockingControlBar: the docking bar of one workpad in the main
// window: its items in a one-column list under a small tool bar. Items
// open inside the program or in the browser, are copied, mailed, removed,
// edited in the item dialog, dropped in (files, links, workpad items, at
// the row under the pointer), dragged out (a move within the list reorders
// it) and pasted from the clipboard. Every change goes to the list and the
// workpad in memory first, then to the per-user archive through the
// archive worker thread. The bars are kept in a registry by workpad GUID;
// other windows reach them through the static operations.

#include "archive2/workpadItem.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appListCtrl.h"
#include "uiLib/commandRouter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CWorkpadOleDropTarget;
class CWorkpadToolbar;
class CommandActions;
class QMainWindow;
class QMimeData;

namespace archive2 {
class WorkpadConfig;
}
namespace options {
class GlobalOptions;
}

class CWorkpadDockingControlBar : public CAppDockingControlBar,
                                  public CAppListCtrlParent,
                                  public UiEventHandler,
                                  public uiLib::ICommandTarget {
    Q_OBJECT
public:
    static constexpr int32_t kListId = 99, kContextMenu = 446, kToolbarResource = 449;
    static constexpr uint32_t kCmdOpen = 33080, kCmdOpenNewWindow = 33127, kCmdCopyUrl = 33081, kCmdEmail = 33082,
                              kCmdRemove = 33083, kCmdEditNotes = 33196, kCmdProperties = 33086,
                              kCmdAddFromClipboard = ::kCmdAddFromClipboard, kCmdOpenAll = 33187, kCmdRemoveAll = 33085,
                              kCmdWorkpadProperties = 33094, kCmdCloseAll = 33092;

    CWorkpadDockingControlBar(const std::string& guid, QWidget* parent);
    ~CWorkpadDockingControlBar() override;

    // ---- The bars of the main window
    // The bar of the workpad; unless noCheck null when the workpad has
    // gone. Without a bar and with create, a new one docked in frame (or
    // floating over the main window's lower right corner without one).
    static CWorkpadDockingControlBar* openWorkpadBar(const std::string& guid, bool create, bool noCheck,
                                                     QMainWindow* frame);
    // A bar for every workpad that has none yet, docked in the frame.
    static void createWorkpadBars(QMainWindow& frame);
    // Captions and items afresh; the bars of workpads that have gone hide.
    static void reloadAllWorkpadBars();
    // After the workpads were replaced as a whole (a sync load): a bar for
    // each workpad that came, in the frame the bars were made for, then
    // every bar afresh.
    static void rebuildWorkpadBars();
    static void reloadItems(CWorkpadDockingControlBar* bar);
    static void updateCaption(CWorkpadDockingControlBar* bar, const archive2::WorkpadConfig& workpad);
    // Adds a copy at list position index (-1 appends); unless force an item
    // already listed (same secondary id or URL) is only selected.
    // Adds the item (as the built-in item actions do) to the workpad of
    // that id or, failing that, name (empty: the first workpad), opening its
    // bar; false (with the beep) when there is no such workpad or bar.
    static bool addToNamedWorkpad(const std::string& workpad, const archive2::WorkpadItem& item);
    static void addWorkpadItem(int index, const archive2::WorkpadItem& item, CWorkpadDockingControlBar* bar, bool force,
                               bool ctrlOpensItem);
    // The main window's command 33084 (and its state): the bar that has
    // the focus, else the first workpad's bar.
    static bool routeCommand(uint32_t id);
    static bool updateRoutedCommand(uint32_t id, uiLib::CommandState& state);
    static void onNewItemFromClipboard(CWorkpadDockingControlBar* bar);
    // The clipboard's text, trimmed, when it is an http, https or file URL.
    static bool clipboardUrl(std::string& url);
    static const std::map<std::string, CWorkpadDockingControlBar*>& registry();
    // One more workpad made by the organise dialog (places floating bars).
    static void countCreatedWorkpad();

    // The options the bars read; unset: the process's.
    static void setOptions(options::GlobalOptions* options);
    static options::GlobalOptions& options();
    // Where item changes are saved; unset: the archive worker thread (or
    // at once with DisableSaveWorkpadItemsArchiveDbRequests). Throws on
    // failure.
    using ItemSaver = std::function<void(const std::string& guid, const std::vector<archive2::WorkpadItem>& items)>;
    static void setItemSaver(ItemSaver saver);
    // Where an opened item goes; unset: the program's windows and browser.
    using ItemOpener = std::function<bool(const archive2::WorkpadItem& item, bool external)>;
    static void setItemOpener(ItemOpener opener);

    // ---- One bar
    static std::string getItemLabel(const archive2::WorkpadItem& item, bool quote, bool withChannel);
    int findItemRow(const std::string& url, const std::string& secondaryId) const;
    void removeItemAt(int row);
    bool saveItems();
    void openItems(const std::vector<int>& rows, bool external);
    // The row's copy of its item (null without one).
    archive2::WorkpadItem* itemAt(int row) const;
    // The data a drag of the row carries; null for a row without item.
    QMimeData* dragData(int row) const;
    // After a drag of that copy: a move removes the row that holds it now.
    void afterDrag(const archive2::WorkpadItem* copy, Qt::DropAction result);
    void applyDisplayOptions();

    const std::string& guid() const { return guid_; }
    CAppListCtrl* list() const { return list_; }
    CWorkpadToolbar* toolbar() const { return toolbar_; }
    CWorkpadOleDropTarget* dropTarget() const { return dropTarget_; }
    // The tool bar's buttons enabled as the focus allows now.
    void updateToolbar();

    // ICommandTarget
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    // CAppListCtrlParent
    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;
    bool onListKeyDown(CAppListCtrl* list, int item, int key, uint32_t modifiers) override;
    // UiEventHandler
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) override;
    std::string getHandlerName() const override { return "CWorkpadDockingControlBar"; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    archive2::WorkpadConfig* workpad() const;
    int insertItemRow(int index, const archive2::WorkpadItem& item, bool force);
    void setRowLabel(int row);
    void deleteAllRows();
    void editItem(bool notesFirst);
    void openAll();
    void removeSelected();
    void removeAll();
    void workpadProperties();
    void postCommand(uint32_t id);
    void hideIfAutoHide();

    std::string guid_;
    CAppListCtrl* list_ = nullptr;
    CWorkpadToolbar* toolbar_ = nullptr;
    CWorkpadOleDropTarget* dropTarget_ = nullptr;
    uiLib::CommandRouter router_;
    std::unique_ptr<CommandActions> actions_;
    bool cmdMsgHackDisabled_ = false;
};
