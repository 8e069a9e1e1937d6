#pragma once
// CESyncExportDlg (629): exports local channels through an e-sync service.
// The user picks the service, ticks channels in the folder tree (narrowed
// by a channel filter) and sets the export options; "&Export" turns the
// ticked channels into a channel store, attaches the feed items whose
// state travels, and has the service write it (an OPML file chosen in a
// save dialog, or a script service in a progress dialog).

#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/syncDialogs/eSyncChannelTreeSource.h"
#include "pellard/syncDialogs/eSyncExportOptions.h"
#include "pellard/syncDialogs/eSyncExportOptionsMiniDlg.h"
#include "pellard/syncDialogs/syncDialogShared.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "tools/path.h"

#include <functional>
#include <map>
#include <memory>

namespace esync {
class ChannelStore;
class ESyncService;
struct ChannelEntry;
}  // namespace esync

class CESyncExportDlg : public CAppDialog, public CAppTreeCtrlParent, public IChannelTreeCtrl {
public:
    static constexpr int32_t kTemplateId = 629;
    static constexpr int32_t kToLabel = 1698, kServices = 1699, kGroup = 1696, kTree = 1131, kFilterLabel = 1547,
                             kFilter = 1176, kOptions = 1333, kSelectAll = 1331, kSelectNone = 1332, kNotes = 1145,
                             kExport = 1691, kHelp = 57670;

    // Where an OPML or SIAM export goes (the dialog's title); false: the
    // user cancelled. Unset: the save-file dialog.
    using DestinationChooser = std::function<bool(const std::string& title, tools::FilePath& path)>;
    static void setDestinationChooser(DestinationChooser chooser);

    CESyncExportDlg(SyncDialogContext context, QWidget* parent);
    ~CESyncExportDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    esync::ESyncService* selectedService() const;
    void chooseService();
    void rebuildTree();
    // The ticked channels through the service; false when nothing was
    // written (the dialog stays open).
    bool exportChannels();

    // IChannelTreeCtrl
    CAppTreeCtrl* getTreeCtrl() override { return tree_; }
    bool canCheckChannelItem(QTreeWidgetItem* item, bool interactive) override;
    // CAppTreeCtrlParent
    bool onTreeItemActivated(CAppTreeCtrl* tree, QTreeWidgetItem* item) override;
    bool onTreeKey(CAppTreeCtrl* tree, int key, uint32_t modifiers) override;

    ChannelsTreeCtrlManager& manager() { return manager_; }
    ESyncExportOptions& options() { return options_; }
    // The answers remembered for the rest of the run.
    static void forgetAnswers();

private:
    void checkAll(bool checked);
    void onOptions();
    void collectItems(const esync::ChannelStore& store, const tools::ChannelFolderNode* folder,
                      const std::map<const esync::ChannelEntry*, channels::Channel*>& entries, int64_t cutOff,
                      bool read, bool unread);
    shared::ChannelFilter selectedFilter() const;

    SyncDialogContext context_;
    ESyncChannelTreeSource source_;
    CAppTreeCtrl* tree_ = nullptr;
    ChannelsTreeCtrlManager manager_;
    CESyncExportOptionsMiniDlg optionsPanel_;
    ESyncExportOptions options_;
    std::vector<shared::ChannelFilter> filters_;
    bool selectionChanged_ = false;
};
