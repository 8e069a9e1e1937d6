#pragma once
// CChannelFoldersMiniDlg (475): the drop-down panel of the channel
// Configuration page that picks the folders a channel is filed in, in a
// check-box tree of the whole channel folder tree. It works on its own
// copy of the folder set; the owner copies it back after OK.

#include "pellard/dialogs/miniDialog.h"

#include <set>
#include <string>

class QTreeWidget;
namespace shared {
class ChannelFolders;
}

class CChannelFoldersMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 475;
    static constexpr int32_t kTree = 1172, kReset = 1454;

    // folders null: the global options' folder tree.
    CChannelFoldersMiniDlg(const std::set<std::string>& folderIds, QWidget* parent, MiniDialogSize* size,
                           shared::ChannelFolders* folders = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    QTreeWidget* tree() const;
    const std::set<std::string>& folderIds() const { return folderIds_; }

private:
    std::set<std::string> folderIds_;
    MiniDialogSize* size_;
    shared::ChannelFolders* folders_;
};
