#pragma once
// CControlCenterMyChannelsWnd: the My Channels tree of the Control Center.
// It shows the folder tree with every channel filed under its folders,
// marks each channel with an image for its state (search-agent match,
// error, new content, unviewed count), colours and emboldens names, and
// follows the channel events of the UI handler. Its channel manager does
// the placement; the pane answers what the manager asks of its host.
//
// Counts come from the channels' caches; a count that is not known is
// asked of the archive worker, and its answer (message 33039 with the
// channel, on the bus) updates the channel's items.
//
// After each run of the search agents the pane, on the search manager's
// thread, finds the agents that matched each channel's presented items
// (the table is guarded by its own lock) and posts itself 0x800A; the
// images change on the GUI thread.

#include "misc/threadSafety.h"
#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "search/searchEvents.h"
#include "uiLib/messageBus.h"

#include <QColor>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class IChannelTreeSource;
class CStartChannelWizardOleDropTarget;

class CControlCenterMyChannelsWnd : public CAppTreeCtrl,
                                    public IChannelTreeCtrl,
                                    public UiEventHandler,
                                    public search::EventListener,
                                    public uiLib::IMessageTarget {
    Q_OBJECT
public:
    static constexpr uiLib::MessageId kRefreshChannelImagesMsg = 0x800A, kReloadMsg = bridgeMessages::kReloadMyChannels,
                                      kGetExpandedFoldersMsg = 0x800C, kDeleteFolderMsg = 0x800D, kCountedMsg = 33039;
    static constexpr int32_t kContextMenu = 153, kCmdOpen = ::kCmdOpen;

    explicit CControlCenterMyChannelsWnd(IChannelTreeSource* source, QWidget* parent = nullptr);
    ~CControlCenterMyChannelsWnd() override;

    // Creates the tree's state and fills it.
    bool create(const std::string& settingsSection = "Control Center/My Channels") override;
    // The archive worker counted the channel's unviewed items (the main
    // window hands its 33039 on): the entry shows the new count.
    void onChannelCounted(channels::Channel* channel);
    // The channel manager has loaded its channels: the tree, filled with
    // the window before they were there, is built again with all of them.
    void onChannelsLoaded();
    void applyDisplayOptions();
    void reload(bool restoreExpandedFolders);
    void applyChannelFilter(const shared::ChannelFilter& filter, bool restoreExpandedFolders);
    void requestUnviewedItemCount(channels::Channel* channel);
    QTreeWidgetItem* selectNextChannel();
    void selectSavedItem(const std::string& path);
    std::string selectionPath() const;
    // The channels that search agents matched, highest score first (the
    // search side fills the table after each run of the agents).
    void setMatchingAgents(channels::Channel* channel, std::vector<std::string> agents);
    bool hasMatchingAgents(channels::Channel* channel) const;
    // The names of the channel's matching agents, highest score first.
    std::vector<std::string> getMatchingSearchAgents(channels::Channel* channel) const;
    // Every channel of the selected folder marked viewed (Shift: of its
    // sub-folders too); a beep when it holds none.
    void markFolderItemsViewed(int modifiers, const std::function<void(channels::Channel*)>& mark);

    // ---- Drag and drop
    // Where the pointer is against the item under it: below the last item,
    // outside the tree, over no item, on the item's icon or label, or
    // elsewhere on its row.
    enum class Hit { Below, Outside, None, Icon, Label, Row };
    enum class DropCursor { Drag, Unfile, Copy, InsertAbove, InsertBelow };
    struct DropPlace {
        QTreeWidgetItem* newParent = nullptr;    // null: out of the tree
        QTreeWidgetItem* insertAfter = nullptr;  // null: before all children
        DropCursor cursor = DropCursor::Drag;
    };
    Hit hitTest(const QPoint& at, QTreeWidgetItem** item, bool* upperHalf) const;
    // The drop rules: false refuses; true fills the place.
    bool canDropAt(QTreeWidgetItem* dragged, QTreeWidgetItem* target, Hit hit, bool upperHalf, bool ctrl,
                   DropPlace& place);
    // copy: Ctrl was held (a channel stays where it was too).
    void drop(QTreeWidgetItem* dragged, QTreeWidgetItem* newParent, QTreeWidgetItem* insertAfter, bool copy);
    bool canDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, const QPoint& at, QTreeWidgetItem** highlight,
                 intptr_t* dropValue) override;
    void onDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, intptr_t dropValue) override;

    // ---- Commands
    static constexpr uint32_t kCmdOpenAllFolders = 33071, kCmdCloseAllFolders = 33070, kCmdCloseOtherFolders = 33069,
                              kCmdHideEmptyFolders = 33077, kCmdSortFolders = 33195, kCmdOpenAllChannels = 33121,
                              kCmdUpdateAllChannels = 33226, kCmdNewChannelReport = 33173, kCmdNewChannelFilter = 33174,
                              kCmdNewFolder = 33068, kCmdRename = 33067;
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    // A folder "New folder" where the selection and the pointer say, its
    // label opened for editing; null when there is no tree.
    QTreeWidgetItem* createFolder(const QPoint* pointer = nullptr);
    QTreeWidgetItem* newFolderItem() const { return newFolderItem_; }
    bool onEndLabelEdit(QTreeWidgetItem* item, const std::string* text) override;

    ChannelsTreeCtrlManager& manager() { return manager_; }
    IChannelTreeSource* source() const { return source_; }
    uiLib::WindowHandle handle() const { return handle_; }
    // The pane's tab label and the bar's caption follow its counts.
    void setCaptionChanged(std::function<void()> f) { captionChanged_ = std::move(f); }
    void setTabLabelChanged(std::function<void(const std::string&)> f) { tabLabelChanged_ = std::move(f); }
    // Told after every filter the tree applies, whoever chose it.
    void setFilterApplied(std::function<void()> f) { filterApplied_ = std::move(f); }
    size_t channelsShown() const { return manager_.channelsShown(); }
    std::string tabLabel() const;
    // The colours of a channel item: text and background.
    std::pair<QColor, QColor> itemColours(QTreeWidgetItem* item);

    // CAppTreeCtrl
    void ensureSelection() override;
    bool canStartDrag(QTreeWidgetItem* item) override;
    bool onItemActivated(QTreeWidgetItem* item) override;
    bool onKey(int key, uint32_t modifiers) override;
    // The user's mouse map for My Channels, on the selected channel.
    bool onMiddleClick(QTreeWidgetItem* item, uint32_t modifiers) override;
    bool onMiddleDoubleClick(QTreeWidgetItem* item, uint32_t modifiers) override;
    void prepareContextMenu(QMenu* menu) override;
    // IChannelTreeCtrl
    CAppTreeCtrl* getTreeCtrl() override { return this; }
    bool getChannelItemImage(QTreeWidgetItem* item, int& image, bool& bold) override;
    void onBeforeChannelUpdate(channels::Channel* channel) override;
    void onAfterChannelUpdate(channels::Channel* channel) override;
    void onChannelItemRemoved(channels::Channel* channel) override;
    // UiEventHandler
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) override;
    void onChannelCreated(const ChannelCreatedUiEvent& event) override;
    void onChannelDeleted(const ChannelDeletedUiEvent& event) override;
    void onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) override;
    void onChannelFeedUpdated(const ChannelFeedUpdatedUiEvent& event) override;
    void onChannelViewActivated(const ChannelViewActivatedUiEvent& event) override;
    void onChannelViewDeactivated(const ChannelViewDeactivatedUiEvent& event) override;
    void onSearchAgentConfigChanged(const SearchAgentConfigChangedUiEvent& event) override;
    void onMarkFeedItemsAsViewed(const MarkFeedItemsAsViewedUiEvent& event) override;
    std::string getHandlerName() const override { return "ControlCenter/MyChannels"; }
    // search::EventListener (the search manager's thread)
    void onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent& event) override;
    // IMessageTarget
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void followFolderTree();
    std::set<channels::Channel*> selectedFolderChannels(bool withSubFolders);
    bool hasFolderBesidesRoot() const { return manager_.folderItemCount() > 1; }
    void channelsChanged();
    bool middleButton(bool doubleClick, uint32_t modifiers);
    // The ids of the folders open now, from any thread.
    std::set<std::string> expandedFoldersToKeep();

    IChannelTreeSource* source_;
    ChannelsTreeCtrlManager manager_;
    void listenToSearches();

    // Guards matchingAgents_ and analysed_; taken before the search
    // manager's lock.
    mutable CThreadSafetyEx agentsLock_;
    std::map<channels::Channel*, std::vector<std::string>> matchingAgents_;
    // The first run of the agents has been analysed: channel updates
    // analyse their channel again from then on.
    bool analysed_ = false;
    bool listening_ = false;
    // Owned by the viewport it watches.
    CStartChannelWizardOleDropTarget* dropTarget_ = nullptr;
    uiLib::WindowHandle handle_ = 0;
    QColor autoUpdateColour_, nonAutoUpdateColour_, errorColour_, folderColour_, background_;
    bool showUnread_ = false;
    bool boldFonts_ = true;
    std::function<void()> captionChanged_;
    std::function<void(const std::string&)> tabLabelChanged_;
    std::function<void()> filterApplied_;
    DropPlace pendingDrop_;
    bool pendingCopy_ = false;
    // The options ask this pane for the open folders when they save.
    bool savesExpandedFolders_ = false;
    QTreeWidgetItem* newFolderItem_ = nullptr;
};

// A stored 0x00BBGGRR colour.
QColor treeColourFromColorRef(int32_t value);
