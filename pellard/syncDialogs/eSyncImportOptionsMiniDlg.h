#pragma once
// CESyncImportOptionsMiniDlg (634): the local folder that receives an
// e-sync import, chosen in a tree of the channel folders, and whether the
// store's folders are recreated below it.

#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/syncDialogs/eSyncChannelTreeSource.h"
#include "pellard/syncDialogs/eSyncImportOptions.h"
#include "pellard/widgets/appTreeCtrl.h"

class CESyncImportOptionsMiniDlg : public CMiniDialog, public CAppTreeCtrlParent, public IChannelTreeCtrl {
public:
    static constexpr int32_t kTemplateId = 634;
    static constexpr int32_t kLabel = 1285, kTree = 1131, kIgnoreFolders = 1702;

    CESyncImportOptionsMiniDlg(ESyncImportOptions& options, QWidget* parent);
    ~CESyncImportOptionsMiniDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;

    CAppTreeCtrl* getTreeCtrl() override { return tree_; }
    ChannelsTreeCtrlManager& manager() { return manager_; }

private:
    ESyncImportOptions& options_;
    ESyncChannelTreeSource source_;
    CAppTreeCtrl* tree_ = nullptr;
    ChannelsTreeCtrlManager manager_;
};
