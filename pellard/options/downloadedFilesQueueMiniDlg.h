#pragma once
// CDownloadedFilesQueueMiniDlg (dialog 665): the download manager's queue
// as it was when the Enclosures page's button was pressed, grouped by
// channel, and the removal of one queued file, a channel's, or all of
// them. It does not refresh itself while open; a queue emptied here
// closes it.

#include "download/downloadManager.h"
#include "pellard/dialogs/miniDialog.h"

#include <cstdint>
#include <map>
#include <vector>

class CAppTreeCtrl;
class QTreeWidgetItem;

class CDownloadedFilesQueueMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 665;
    static constexpr int32_t kIcon = 1348, kLabel = 1499, kTree = 1854, kRemove = 1855, kRemoveChannel = 1857,
                             kRemoveAll = 1858;
    using Queue = std::map<uint32_t, std::vector<download::DownloadRequestInfo>>;

    CDownloadedFilesQueueMiniDlg(const Queue& queue, QWidget* parent, MiniDialogSize* size = nullptr);
    ~CDownloadedFilesQueueMiniDlg() override;

    bool OnInitDialog() override;
    bool OnCommand(int32_t id) override;
    void onSelChanged();
    void onRemove();
    void onRemoveAllForChannel();
    void onRemoveAll();
    CAppTreeCtrl* tree() const { return tree_; }

private:
    void closeWhenEmpty();
    Queue queue_;
    std::map<QTreeWidgetItem*, uint32_t> channels_;
    std::map<QTreeWidgetItem*, const download::DownloadRequestInfo*> requests_;
    CAppTreeCtrl* tree_ = nullptr;
};
