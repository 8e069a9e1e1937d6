#pragma once
// CESyncExportWorkerThreadDlg: the export step of an e-sync export. Script
// services run it on the worker thread, with the lines of their progress
// file shown; the file services run the step at once (run directly).

#include "pellard/dialogs/workerThreadDlg.h"
#include "pellard/syncDialogs/eSyncExportOptions.h"
#include "tools/channelFolderTree.h"

namespace esync {
class ChannelStore;
class ESyncService;
}  // namespace esync

class CESyncExportWorkerThreadDlg : public CWorkerThreadDlg {
public:
    CESyncExportWorkerThreadDlg(esync::ESyncService& service, const ESyncExportOptions& options,
                                const esync::ChannelStore& store, const tools::ChannelFolderNode* startFolder,
                                QWidget* parent);
    void run() override;
    void onCancelRequested() override;
    // Logs the store and the options, then has the service write the store.
    void exportStep();

private:
    esync::ESyncService& service_;
    const ESyncExportOptions& options_;
    const esync::ChannelStore& store_;
    const tools::ChannelFolderNode* startFolder_;
};
