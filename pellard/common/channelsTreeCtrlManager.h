#pragma once
// ChannelsTreeCtrlManager keeps one tree in step with the channel folder
// tree and the channels filed in its folders: which folders and channels
// have items, where each sits and in which order, with which text, image
// and bold state, and the maps from a channel or folder to its items. The
// tree belongs to a host (the My Channels pane, the e-sync dialogs), which
// implements IChannelTreeCtrl for the manager.
//
// Item texts are computed when the tree asks for them (shown items only);
// every look-up from a channel or folder to its items goes through the
// maps, never through a walk of the tree. GUI thread only.

#include "pellard/common/pointerIndex.h"
#include "shared/channelFilter.h"
#include "tools/channelFolderTree.h"

#include <QIcon>
#include <QPointer>
#include <QTreeWidgetItem>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

class CAppTreeCtrl;
class ChannelTreeItem;
class IChannelTreeSource;
class ChannelsTreeCtrlManager;

namespace channels {
class Channel;
}
namespace esync {
class ChannelStore;
struct ChannelEntry;
}  // namespace esync
namespace uiLib {
class ImageList;
}

// What the manager asks of its host. Every default is the plain answer.
class IChannelTreeCtrl {
public:
    virtual ~IChannelTreeCtrl() = default;
    virtual CAppTreeCtrl* getTreeCtrl() = 0;
    virtual bool canCheckChannelItem(QTreeWidgetItem* item, bool interactive);
    // False leaves image and bold to the manager.
    virtual bool getChannelItemImage(QTreeWidgetItem* item, int& image, bool& bold);
    virtual void onBeforeChannelUpdate(channels::Channel* channel);
    virtual void onAfterChannelUpdate(channels::Channel* channel);
    virtual void onChannelItemRemoved(channels::Channel* channel);
    virtual void onChannelItemChecked(channels::Channel* channel, bool checked);
    // An edited label (null: the edit was cancelled) reaches the host first;
    // the default hands it to the manager.
    virtual bool onEndLabelEdit(QTreeWidgetItem* item, const std::string* text);
    // Set by the manager that hosts use.
    ChannelsTreeCtrlManager* hostedManager = nullptr;
};

class ChannelsTreeCtrlManager {
public:
    // Item data: a folder item or a channel item by its kind. The tree
    // item holds it itself (no block of its own per row).
    struct ItemInfo {
        enum Kind { Other, Folder, Channel };
        explicit ItemInfo(Kind k = Other) : kind(k) {}
        Kind kind;
    };
    struct FolderItemInfo : ItemInfo {
        explicit FolderItemInfo(tools::ChannelFolderNode* f) : ItemInfo(Folder), folder(f), key(f->getData().first) {}
        tools::ChannelFolderNode* folder;
        // The folder's GUID as the row was made: what keeps the selection
        // and the open folders across a rebuild once the options have
        // loaded a new folder tree and freed the one the rows name.
        std::string key;
    };
    struct ChannelItemInfo : ItemInfo {
        explicit ChannelItemInfo(channels::Channel* c) : ItemInfo(Channel), channel(c) {}
        channels::Channel* channel;
    };

    // Where an item keeps its image index (as the tree does).
    static constexpr int kImageIndexRole = Qt::UserRole + 1;
    // Images of the tree strip.
    static constexpr int kImageNone = 0, kImageRoot = 1, kImageClosedFolder = 2, kImageOpenFolder = 3,
                         kImageNewContent = 4, kImageError = 5, kImageSearchMatch = 6, kImageUnread1 = 7,
                         kImageUnread20 = 26, kImageUnchecked = 27, kImageChecked = 28;

    ChannelsTreeCtrlManager(IChannelTreeCtrl* host, IChannelTreeSource* source);
    virtual ~ChannelsTreeCtrlManager();
    ChannelsTreeCtrlManager(const ChannelsTreeCtrlManager&) = delete;
    ChannelsTreeCtrlManager& operator=(const ChannelsTreeCtrlManager&) = delete;

    // The Debug tuning values shared by every tree.
    static void loadDebugSettings();
    static int minChannelDisplayNameLength();
    static bool disableHorzScrollBar();
    static int horzScrollBarFudgeFactor();
    // Where validation reports (the Logs bar's activity log) and whether
    // the main window has finished its start-up; unset: validation is
    // skipped.
    static void setActivityLog(std::function<void(const std::string&)> log);

    void setHideEmptyFolders(bool on) { hideEmptyFolders_ = on; }
    void setAutoToggleFolders(bool on) { autoToggleFolders_ = on; }
    void setShowFolderChannelCounts(bool on) { showFolderChannelCounts_ = on; }
    void setAlwaysShowErrorModeChannels(bool on) { alwaysShowErrorModeChannels_ = on; }
    void setBoldAllChannels() { boldAllChannels_ = true; }
    bool hideEmptyFolders() const { return hideEmptyFolders_; }

    virtual void initTreeCtrl();
    virtual void refresh();
    // expandedKeys null: the folders expanded now stay expanded.
    virtual void rebuild(const shared::ChannelFilter& filter, const std::set<std::string>* expandedKeys);
    virtual void deleteAllItems();
    virtual void load(const esync::ChannelStore& store, std::map<channels::Channel*, const esync::ChannelEntry*>* map);

    virtual QTreeWidgetItem* insertFolderItem(tools::ChannelFolderNode* folder, QTreeWidgetItem* parent,
                                              QTreeWidgetItem* after);
    virtual void deleteFolderItem(tools::ChannelFolderNode* folder);
    // Null (nothing changed) unless item and newParent are folder items
    // and after is null or a folder item.
    virtual QTreeWidgetItem* moveFolderItem(QTreeWidgetItem* folderItem, QTreeWidgetItem* newParent,
                                            QTreeWidgetItem* after);
    virtual void getExpandedFolders(std::set<std::string>& out) const;
    virtual void collectFolderChannels(QTreeWidgetItem* folderItem, bool recursive,
                                       std::set<channels::Channel*>& out) const;
    virtual QTreeWidgetItem* lastFolderChild(QTreeWidgetItem* parent, QTreeWidgetItem* byDefault) const;

    // The single entry of channel changes: places, keeps or removes the
    // channel's items.
    virtual void updateChannel(channels::Channel* channel, std::set<QTreeWidgetItem*>* outItems = nullptr);
    virtual void updateChannelItemImage(QTreeWidgetItem* item);
    virtual void updateAllChannelItemImages();
    virtual void removeChannelItem(QTreeWidgetItem* item);
    virtual void removeChannel(channels::Channel* channel);
    virtual void pruneEmptyFolders(QTreeWidgetItem* item);
    virtual int compareChannels(channels::Channel* c1, channels::Channel* c2);
    virtual bool checkSortOrder(QTreeWidgetItem* item, const ChannelItemInfo& info, bool throwOnError);

    QTreeWidgetItem* ensureFolderItem(tools::ChannelFolderNode* folder);
    QTreeWidgetItem* getFolderItemByKey(const std::string& key);
    QTreeWidgetItem* getFolderItem(const tools::ChannelFolderNode* folder) const;
    int subtreeChannelCount(const tools::ChannelFolderNode* folder) const;
    const FolderItemInfo* getFolderItemInfo(const QTreeWidgetItem* item) const;
    const ChannelItemInfo* getChannelItemInfo(const QTreeWidgetItem* item) const;
    // The item's parent; an item that the host is asked about before its
    // insertion already counts as under the folder it goes to.
    QTreeWidgetItem* parentItem(const QTreeWidgetItem* item) const;
    tools::ChannelFolderNode* getSelectedFolder() const;
    channels::Channel* getSelectedChannel(tools::ChannelFolderNode** folder = nullptr) const;
    QTreeWidgetItem* getSelectionKeys(std::string& folderKey, std::string& channelGuid) const;
    QTreeWidgetItem* selectItemByKeys(const std::string& channelGuid, const std::string& folderKey);
    std::string describeItem(const QTreeWidgetItem* item) const;
    std::set<QTreeWidgetItem*> channelItems(channels::Channel* channel) const;
    size_t countChannelInstances() const;
    size_t folderItemCount() const { return folderItems_.size(); }
    size_t channelsShown() const { return channelItems_.size(); }
    const shared::ChannelFilter& filter() const { return filter_; }
    CAppTreeCtrl* tree() const;
    IChannelTreeSource* source() const { return source_; }
    const std::set<const QTreeWidgetItem*>& veryLongNameItems() const { return veryLongNameItems_; }
    // Walks of the whole tree so far (validation and the image refresh
    // walk; placement never does).
    int treeWalks() const { return treeWalks_; }

    // Nested updates validate once, when the outermost ends.
    class UpdateGuard {
    public:
        explicit UpdateGuard(ChannelsTreeCtrlManager& m) : m_(m) { ++m_.updateDepth_; }
        ~UpdateGuard() { --m_.updateDepth_; }
        UpdateGuard(const UpdateGuard&) = delete;
        UpdateGuard& operator=(const UpdateGuard&) = delete;

    private:
        ChannelsTreeCtrlManager& m_;
    };
    int updateDepth() const { return updateDepth_; }

    // ---- Texts and label editing
    std::string itemText(const QTreeWidgetItem* item);
    std::string infoTip(const QTreeWidgetItem* item);
    virtual std::string folderItemText(const QTreeWidgetItem* item, const FolderItemInfo& info);
    virtual std::string channelItemText(const QTreeWidgetItem* item, const ChannelItemInfo& info);
    virtual std::string itemName(const QTreeWidgetItem* item) const;
    virtual void truncateDisplayName(const QTreeWidgetItem* item, std::string& text);
    virtual void refreshAncestorTexts(QTreeWidgetItem* item);
    void refreshVisibleItemTexts();
    void updateHorzScrollBarStyle();
    // The new text of an edited label (empty: the edit was cancelled);
    // true when the item takes it.
    bool onEndLabelEdit(QTreeWidgetItem* item, const std::string* text);
    // From the tree: an edited label goes through the host.
    bool labelEdited(QTreeWidgetItem* item, const std::string* text);
    bool isLabelEditing() const;
    void processPendingUpdates();
    size_t pendingUpdateCount() const { return pendingChannelUpdates_.size(); }

    // ---- Check-box mode and channel stores
    bool isChannelItemChecked(const QTreeWidgetItem* item) const;
    void setChannelItemChecked(QTreeWidgetItem* item, bool checked);
    void toggleChannelItemChecked(QTreeWidgetItem* item);
    void checkChannelItemsUnder(QTreeWidgetItem* start, bool checked, bool recursive);
    // Shift (the modifier bit 1) applies it to the sub-folders too.
    void checkSelectedFolderItems(bool checked, int modifiers);
    size_t countCheckedChannelItems(bool includeUncheckable);
    std::unique_ptr<esync::ChannelStore> getCheckedChannels(
        const std::string& rootName, std::map<std::string, tools::ChannelFolderNode*>* folderMap,
        std::map<const esync::ChannelEntry*, channels::Channel*>* entryMap, bool includeUncheckable);

    // ---- Validation and dumps
    void validate();
    void validateFolderItem(const QTreeWidgetItem* item, const FolderItemInfo& info);
    void validateChannelItem(const QTreeWidgetItem* item, const ChannelItemInfo& info);
    void dumpFolderIndex(std::ostream& out) const;
    void dumpChannelIndex(std::ostream& out) const;
    void dumpFolderChannelCounts(std::ostream& out) const;
    void dumpVeryLongDisplayNameItems(std::ostream& out) const;

    // The tree item calls this as it is destroyed.
    void onDeleteItem(QTreeWidgetItem* item);
    // The icon of an image index (null for none); the items' icons.
    const QIcon* imageIcon(int image);

protected:
    virtual void populate(const esync::ChannelStore& store, const tools::ChannelFolderNode* folder,
                          std::map<channels::Channel*, const esync::ChannelEntry*>* map);
    virtual void insertGlobalFolderTree();
    virtual void insertFolderTree(tools::ChannelFolderNode* root);
    virtual QTreeWidgetItem* insertFolderSorted(tools::ChannelFolderNode* folder, QTreeWidgetItem* parent);
    virtual void applyChannelFilter();
    virtual void insertChannel(channels::Channel* channel);
    virtual QTreeWidgetItem* insertChannelSorted(channels::Channel* channel, QTreeWidgetItem* folderItem);
    virtual QTreeWidgetItem* insertChannelItem(channels::Channel* channel, QTreeWidgetItem* folderItem,
                                               QTreeWidgetItem* after);

private:
    friend class UpdateGuard;
    QTreeWidgetItem* newItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, ChannelTreeItem* item, int image);
    void destroyItem(QTreeWidgetItem* item);
    void updateChannelItemImage(QTreeWidgetItem* item, bool refreshText);
    void setImage(QTreeWidgetItem* item, int image);
    tools::ChannelFolderNode* findFolderNode(const std::string& key) const;
    std::string folderPath(const tools::ChannelFolderNode* folder) const;
    bool folderPasses(const std::string& key) const;
    std::pair<std::string, channels::Channel*> channelItemKey(const QTreeWidgetItem* item) const;
    void collectAutoToggled();
    void reportValidationFailure(const std::string& text, bool wrap);
    void postPendingUpdates();
    void forgetBatchFolderItems();
    // An item of the channel in the folder of that key, in its place; in a
    // rebuild, the key by its index.
    void placeInFolder(channels::Channel* channel, const std::string& key);
    void placeInBatchFolder(channels::Channel* channel, uint32_t key);
    uint32_t batchKeyOf(const std::string& key);
    // The channel index in the order of the channels' addresses, each
    // channel's items in the order of theirs.
    std::vector<std::pair<channels::Channel*, std::vector<QTreeWidgetItem*>>> sortedChannelIndex() const;
    std::vector<QTreeWidgetItem*> sortedChannelItems() const;

    IChannelTreeCtrl* host_;
    IChannelTreeSource* source_;
    QPointer<CAppTreeCtrl> tree_;
    std::unique_ptr<uiLib::ImageList> imageList_;
    std::vector<QIcon> icons_;
    bool hideEmptyFolders_ = false;
    bool autoToggleFolders_ = false;
    bool showFolderChannelCounts_ = false;
    bool alwaysShowErrorModeChannels_ = true;
    bool boldAllChannels_ = false;
    bool noHorzScroll_ = false;
    shared::ChannelFilter filter_;
    std::map<const tools::ChannelFolderNode*, QTreeWidgetItem*> folderItems_;
    // A channel's first item; the items link the rest.
    PointerIndex<channels::Channel, ChannelTreeItem*> channelItems_;
    std::map<const tools::ChannelFolderNode*, int> folderChannelCounts_;
    std::set<const QTreeWidgetItem*> veryLongNameItems_;
    std::set<std::string> pendingExpandedFolders_;
    std::set<std::pair<std::string, channels::Channel*>> checkedChannels_;
    std::set<channels::Channel*> pendingChannelUpdates_;
    bool moving_ = false;
    bool buildingOutOfView_ = false;
    // A rebuild reads each channel that passes its filter once, in one pass
    // over them: whether it is deleted, its name (the sort key) and its
    // folder IDs; the placement after the sort reads only these rows. The
    // tables are kept from one rebuild to the next, their room with them.
    struct BatchRow {
        channels::Channel* channel;
        uint32_t firstKey, keyCount;
        bool deleted;
    };
    std::vector<BatchRow> batchRows_;
    // The rows' folders, as indexes into the batch's distinct folder keys:
    // a few hundred keys shared by thousands of channels.
    std::vector<uint32_t> batchKeyRefs_;
    std::vector<std::string> batchKeys_;
    std::unordered_map<std::string, uint32_t> batchKeyIndex_;
    // The folder item of each distinct key, once looked up (first: it has
    // been).
    std::vector<std::pair<bool, QTreeWidgetItem*>> batchFolderItems_;
    // The lower-cased names and the rows they belong to, sorted.
    std::vector<std::pair<std::string, uint32_t>> batchNames_;
    // The row of the channel being placed (it has passed the filter).
    const BatchRow* batchRow_ = nullptr;
    // A rebuild's channels arrive in the tree's order (by name: each one
    // goes last in its folders).
    bool sortedBatch_ = false;
    bool batchInNameOrder_ = false;
    // Every item is going: the maps are emptied at once.
    bool clearingAll_ = false;
    QTreeWidgetItem* detachedRoot_ = nullptr;
    const QTreeWidgetItem* pendingItem_ = nullptr;
    QTreeWidgetItem* pendingParent_ = nullptr;
    bool pendingPosted_ = false;
    bool committed_ = false;
    int updateDepth_ = 0;
    int treeWalks_ = 0;
    const tools::ChannelFolderNode* storeRoot_ = nullptr;
    std::map<std::string, tools::ChannelFolderNode*> storeFolderIndex_;
    std::set<channels::Channel*> ownedChannels_;
    std::shared_ptr<bool> alive_;
};

// The item of a managed tree: its text and tip are asked of the manager
// whenever the tree shows them, an edited label goes to the manager, and
// its destruction clears the manager's maps.
class ChannelTreeItem : public QTreeWidgetItem {
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 19;
    ChannelTreeItem(ChannelsTreeCtrlManager* manager, tools::ChannelFolderNode* folder);
    ChannelTreeItem(ChannelsTreeCtrlManager* manager, channels::Channel* channel);
    ~ChannelTreeItem() override;
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    // Null once the manager has let go of the item.
    const ChannelsTreeCtrlManager::ItemInfo* info() const {
        switch (info_.index()) {
            case 1:
                return &std::get<1>(info_);
            case 2:
                return &std::get<2>(info_);
            default:
                return nullptr;
        }
    }
    // The tree asks for the text (and the icon) again.
    void refreshText();
    void detach() { manager_ = nullptr; }
    // The image index without a round trip through a value; setting it
    // tells the view only of a change.
    bool hasImageIndex() const { return hasImage_; }
    int imageIndex() const { return image_; }
    void setImageIndex(int image);
    void forgetInfo() { info_.emplace<0>(); }
    // The channel's next item (a channel filed in several folders has one
    // in each): the manager's index keeps only the first.
    ChannelTreeItem* nextOfChannel = nullptr;

private:
    ChannelsTreeCtrlManager* manager_;
    std::variant<std::monostate, ChannelsTreeCtrlManager::FolderItemInfo, ChannelsTreeCtrlManager::ChannelItemInfo>
        info_;
    // The image index is the item's own: most items store nothing in the
    // tree item's value lists.
    int image_ = 0;
    bool hasImage_ = false;
};

inline ChannelTreeItem* ownItem(QTreeWidgetItem* item) {
    return item && item->type() == ChannelTreeItem::kType ? static_cast<ChannelTreeItem*>(item) : nullptr;
}
inline const ChannelTreeItem* ownItem(const QTreeWidgetItem* item) {
    return item && item->type() == ChannelTreeItem::kType ? static_cast<const ChannelTreeItem*>(item) : nullptr;
}
