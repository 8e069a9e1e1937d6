#pragma once
// CESyncImportDlg2 (633): the second page of the e-sync import. The channel
// store the first page read shows as a tree of folders and channels with
// check boxes; channels that already sit where the import would put them
// cannot be unticked and always go along. "&Import" hands the ticked
// channels to the channel import task and closes the page.

#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/common/feedPreviewer.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/syncDialogs/eSyncChannelTreeSource.h"
#include "pellard/syncDialogs/eSyncImportOptions.h"
#include "pellard/syncDialogs/importChannelsBackgroundTask.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "pellard/widgets/appTreeCtrl.h"

#include <map>
#include <memory>

namespace channels {
class ChannelUrlIndex;
}
namespace esync {
class ChannelStore;
class ESyncService;
struct ChannelEntry;
}  // namespace esync

class CESyncImportDlg2 : public CAppDialog, public CAppTreeCtrlParent, public IChannelTreeCtrl {
public:
    static constexpr int32_t kTemplateId = 633;
    static constexpr int32_t kIcon = 1348, kCaption = 1398, kGroup = 1696, kTree = 1131, kPreview = 1287,
                             kSelectAll = 1331, kSelectNone = 1332, kOptions = 1701, kImport = 3, kHelp = 57670;
    // The tree's context menu and its commands.
    static constexpr int32_t kContextMenu = 631;
    static constexpr uint32_t kCmdOpenAllFolders = 33153, kCmdCloseAllFolders = 33154, kCmdCloseOtherFolders = 33155,
                              kCmdSelectFolder = 33156, kCmdUnselectFolder = 33157, kCmdPreviewChannel = 33158;
    static constexpr int kImagePresent = 29;

    CESyncImportDlg2(esync::ESyncService& service, const esync::ChannelStore& store,
                     std::unique_ptr<ESyncImportOptions> options, bool askBeforeClosing, int pageIcon,
                     SyncDialogContext context, QWidget* parent);
    ~CESyncImportDlg2() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    // Hands the store (the ticked channels), the URL index and the options
    // to the channel import task and starts it.
    void startImport(std::unique_ptr<esync::ChannelStore> store);
    bool isChannelAlreadyPresent(QTreeWidgetItem* item);
    void updateCounts();

    // IChannelTreeCtrl
    CAppTreeCtrl* getTreeCtrl() override { return tree_; }
    bool canCheckChannelItem(QTreeWidgetItem* item, bool interactive) override;
    bool getChannelItemImage(QTreeWidgetItem* item, int& image, bool& bold) override;
    void onChannelItemChecked(channels::Channel* channel, bool checked) override;
    // CAppTreeCtrlParent
    bool onTreeCommand(CAppTreeCtrl* tree, uint32_t id) override;
    bool onTreeItemActivated(CAppTreeCtrl* tree, QTreeWidgetItem* item) override;
    bool onTreeKey(CAppTreeCtrl* tree, int key, uint32_t modifiers) override;

    ChannelsTreeCtrlManager& manager() { return manager_; }
    ESyncImportOptions& options() { return *options_; }

private:
    void postInit();
    void checkAll(bool checked);
    void onOptions();
    void onImport();
    // Whether a command of the tree's menu applies to the tree as it is.
    bool treeCommandApplies(uint32_t id) const;
    void previewSelected();

    esync::ESyncService& service_;
    const esync::ChannelStore& store_;
    std::unique_ptr<ESyncImportOptions> options_;
    bool askBeforeClosing_;
    int pageIcon_;
    SyncDialogContext context_;
    ESyncChannelTreeSource source_;
    CAppTreeCtrl* tree_ = nullptr;
    ChannelsTreeCtrlManager manager_;
    std::map<channels::Channel*, const esync::ChannelEntry*> entries_;
    std::unique_ptr<channels::ChannelUrlIndex> urlIndex_;
    bool suppressCounts_ = false;
    FeedPreviewer previewer_;
};
